// The writer's rows of bits: the input as one stream of bits in the
// stream's order, cut into rows of n bits (see docs/format.md). A row that
// starts on a byte and is whole bytes takes its glyphs and values straight
// from the input block; any other is gathered first into groups of eight
// bits from its first, packed in the stream's order, whose glyphs and
// values the row kits write as they do a byte's.
#include "converter/engine/dump.h"
#include "converter/format/bits.h"
#include "converter/format/layout.h"
#include "converter/kernels/write_rows.h"

#include <algorithm>
#include <cstring>

namespace quorlex {

namespace {

using format::bitcount;

// The groups of width bits from bit at (0 to 7) of s on, into g: group j
// the bits at + 8j onwards, its first bit the highest (msb) or bit 0 (lsb);
// a last group of fewer than eight bits has the rest clear. Reads the byte
// after the last one the bits touch.
void gather(unsigned char* g, const unsigned char* s, unsigned at, uint64_t width, bool lsb) {
    const size_t groups = size_t((width + 7) / 8);
    if (at == 0) {
        std::memcpy(g, s, groups);
    } else if (lsb) {
        for (size_t j = 0; j < groups; ++j) g[j] = static_cast<unsigned char>((s[j] >> at | s[j + 1] << (8 - at)) & 255);
    } else {
        for (size_t j = 0; j < groups; ++j) g[j] = static_cast<unsigned char>((s[j] << at | s[j + 1] >> (8 - at)) & 255);
    }
    if (const unsigned m = unsigned(width % 8); m != 0)
        g[groups - 1] &= static_cast<unsigned char>(lsb ? (1u << m) - 1 : 0xFF00u >> m);
}

}  // namespace

// The row of width bits whose groups are g, starting at bit bit of byte
// start: complete, with the bar and the values of its groups (the first
// good bits read, the groups past them -1); else the last row, with the
// end-of-file read's glyphs.
void dumper::putbitrow(const unsigned char* g, int64_t start, unsigned bit, uint64_t width, bool complete,
                       int64_t good) {
    room(1 + 16 + 4);
    *o_++ = '\n';
    putoffset(uint64_t(start) + base_);
    o_[0] = '.';
    o_[1] = char('0' + bit);
    std::memcpy(o_ + 2, ": ", 2);
    o_ += 4;
    const size_t whole = size_t(width / 8);
    const unsigned m = unsigned(width % 8);
    glyphs(g, whole);
    if (m != 0) {
        room(8 * 8);
        bitglyphs(g[whole], m, style_.lsb);
    }
    if (!complete) {
        put(endtext_);
        return;
    }
    put("| ");
    const size_t goodwhole = size_t(std::min<int64_t>(good / 8, int64_t(whole)));
    for (size_t at = 0; at < whole;) {
        const size_t k = std::min(linechunk, whole - at);
        room(4 * k);
        const size_t ok = std::clamp(goodwhole, at, at + k) - at;
        o_ = kit_->values(o_, g + at, ok);
        for (size_t i = ok; i < k; ++i, o_ += 3) std::memcpy(o_, "-1 ", 3);
        at += k;
    }
    if (m != 0) {
        room(4);
        if (good < int64_t(width)) {
            std::memcpy(o_, "-1 ", 3);
            o_ += 3;
        } else {
            const unsigned v = style_.lsb ? g[whole] : unsigned(g[whole]) >> (8 - m);
            std::memcpy(o_, kernels::tab.dec[v], 4);
            o_ += kernels::tab.declen[v];
        }
    }
}

bool dumper::writebits(source& in) {
    winpos_ = 0;
    winhave_ = 0;
    winleft_ = size_;
    readfailed_ = false;
    const uint64_t w = uint64_t(n_);
    const bitcount total = bitcount(size_) * 8;
    const bitcount rows = total / w;
    const size_t groups = size_t((w + 7) / 8);
    bitcount firstheld = 0;  // the first held row's first bit
    auto at = [](bitcount p) { return int64_t(p >> 3); };
    // The bits of the row at p that were read: 0 to w.
    auto goodbits = [&](bitcount p) {
        const bitcount bad = bitcount(badfrom_) * 8;
        return int64_t(bad <= p ? 0 : std::min<bitcount>(bad - p, w));
    };
    for (bitcount k = 0; k < rows && !failed_; ++k) {
        const bitcount p = k * w;
        const bitcount e = p + w;
        const unsigned bit = unsigned(p & 7);
        const unsigned char* s = fetch(in, at(p), int64_t((e + 7) >> 3));
        const unsigned char* g = s;
        if (bit != 0 || w % 8 != 0) {
            gather(unit_.get(), s, bit, w, style_.lsb);
            g = unit_.get();
        } else {
            ++counts_.straight;
        }
        const int64_t good = goodbits(p);
        if (prev_) {
            // As hold() does for rows, bit for bit.
            if (haveprev_ && good == prevbad_ && k + 1 < rows && std::memcmp(g, prev_.get(), groups) == 0) {
                if (held_++ == 0) firstheld = p;
                reports(int64_t(e >> 3));
                continue;
            }
            if (held_ > 0) {
                if (held_ == 1) putbitrow(prev_.get(), at(firstheld), unsigned(firstheld & 7), w, true, prevbad_);
                else put("\n*");
                held_ = 0;
            }
            std::memcpy(prev_.get(), g, groups);
            prevbad_ = good;
            haveprev_ = true;
        }
        putbitrow(g, at(p), bit, w, true, good);
        reports(int64_t(e >> 3));
    }
    if (!failed_) {
        const bitcount p = rows * w;
        const uint64_t last = uint64_t(total - p);
        const unsigned char* s = fetch(in, at(p), size_);
        gather(unit_.get(), s, unsigned(p & 7), last, style_.lsb);
        putbitrow(unit_.get(), at(p), unsigned(p & 7), last, false, 0);
        reports(size_);
    }
    return !readfailed_;
}

}  // namespace quorlex
