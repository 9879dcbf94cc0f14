// What the writer's bands and rows of bits share with each other: the
// input window they read through, their offsets and their glyphs of single
// bits.
#include "converter/engine/dump.h"
#include "converter/format/bits.h"
#include "converter/kernels/write_rows.h"

#include <algorithm>
#include <cstring>

namespace quorlex {

// Makes the input [from, to) (to - from at most the block, to at most the
// size) be in the block and returns where from is. The block keeps what
// it holds from from on; from never goes back. A failed read, or an input
// that ends early, gives 0xFF bytes from there on, as in write().
const unsigned char* dumper::fetch(source& in, int64_t from, int64_t to) {
    if (to > winpos_ + int64_t(winhave_)) {
        const size_t drop = size_t(from - winpos_);
        std::memmove(in_, in_ + drop, winhave_ - drop);
        winpos_ = from;
        winhave_ -= drop;
        while (winpos_ + int64_t(winhave_) < to) {
            const size_t want = size_t(std::min<int64_t>(int64_t(incap_ - winhave_), winleft_));
            std::ptrdiff_t got = readfailed_ ? 0 : in.read(in_ + winhave_, want);
            if (got <= 0) {
                if (!readfailed_) badfrom_ = winpos_ + int64_t(winhave_);
                readfailed_ = true;
                std::memset(in_ + winhave_, 0xFF, want);
                got = std::ptrdiff_t(want);
            }
            winhave_ += size_t(got);
            winleft_ -= got;
        }
    }
    return in_ + (from - winpos_);
}

// The offset v (the range's start included), zero-padded with pad; the
// caller has made room for it.
void dumper::putoffset(uint64_t v) { o_ = kernels::putpadded(o_, v, std::max(pad_, 1u)); }

// The first count glyphs (up to 8) of the byte g, its glyph i showing the
// bit format::mask(i, lsb), each from bittext_; the caller has made room
// for them.
void dumper::bitglyphs(unsigned g, unsigned count, bool lsb) {
    for (unsigned i = 0; i < count; ++i) {
        const std::string& t = bittext_[(g & format::mask(i, lsb)) != 0];
        std::memcpy(o_, t.data(), t.size());
        o_ += t.size();
    }
}

}  // namespace quorlex
