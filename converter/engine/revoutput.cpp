#include "converter/engine/revoutput.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "converter/engine/reverse.h"

namespace quorlex {

namespace {
constexpr size_t outblock = revout;
}

bool revoutput::ready() {
    obuf_.reset(new (std::nothrow) char[outblock]);
    return obuf_ != nullptr;
}

void revoutput::keeplast() {
    if (!lastinplace_) return;
    std::memcpy(rowbuf_, obuf_.get() + oused_ - rowlen_, rowlen_);
    lastinplace_ = false;
}

void revoutput::flush() {
    keeplast();
    if (oused_ > 0 && !writefailed_ && !out_.write(obuf_.get(), oused_)) writefailed_ = true;
    oused_ = 0;
}

void revoutput::put(const unsigned char* s, size_t len) {
    while (len > 0 && !writefailed_) {
        if (oused_ == outblock) flush();
        const size_t k = std::min(len, outblock - oused_);
        std::memcpy(obuf_.get() + oused_, s, k);
        oused_ += k;
        written_ += int64_t(k);
        s += k;
        len -= k;
    }
}

// The copies go into the output block like any row, which leaves only when
// full. Copies are made by doubling what is already there, and a block of
// nothing but copies is written as often as the run needs without being
// made again.
void revoutput::repeat(uint64_t k) {
    const size_t n = rowlen_;
    keeplast();
    // A run of zeros a block long or more, where the sink can leave it a
    // hole: a sparse file comes back sparse, and a huge run costs nothing.
    const auto zero = [](unsigned char c) { return c == 0; };
    if (out_.holes() && n > 0 && k >= outblock / n && std::all_of(rowbuf_, rowbuf_ + n, zero)) {
        flush();
        if (!writefailed_ && !out_.skip(k * n)) writefailed_ = true;
        written_ += int64_t(k * n);
        return;
    }
    if (n > outblock / 2) {
        for (; k > 0 && !writefailed_; --k) put(rowbuf_, n);
        return;
    }
    char* const o = obuf_.get();
    // c copies after what the block holds; they fit.
    const auto append = [&](uint64_t c) {
        const size_t len = size_t(c) * n;
        if (len == 0) return;
        char* const at = o + oused_;
        std::memcpy(at, rowbuf_, n);
        for (size_t have = n; have < len; have *= 2) std::memcpy(at + have, at, std::min(have, len - have));
        oused_ += len;
        written_ += int64_t(len);
    };
    const uint64_t fit = (outblock - oused_) / n;
    if (k <= fit) {
        append(k);
        return;
    }
    append(fit);
    k -= fit;
    flush();
    const uint64_t full = outblock / n;
    const uint64_t first = std::min(k, full);
    append(first);
    k -= first;
    // The block now holds copies only.
    while (k > 0 && !writefailed_) {
        flush();
        const uint64_t c = std::min(k, full);
        oused_ = size_t(c) * n;
        written_ += int64_t(oused_);
        k -= c;
    }
}

}  // namespace quorlex
