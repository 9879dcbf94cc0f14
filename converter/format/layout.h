// What a dump's layout makes of its rows, computed from the header's
// fields in one place for the writer and the reader: how many glyphs a bit
// takes, where the last row line starts, and how wide padded offsets are.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "converter/format/header.h"

namespace quorlex::format {

// Counts of bits, and of rows of bits: 8 times a size can pass 2^64.
__extension__ using bitcount = unsigned __int128;

// The glyphs each bit is written as.
constexpr unsigned glyphsperbit(const fields& f) { return f.dbl ? 2 : 1; }

// A position in the input to the bit: the byte (a file offset, the range's
// start included) and the bit in it, 0 to 7, counted in the stream's order.
struct bitpos {
    uint64_t byte = 0;
    unsigned bit = 0;
    friend bool operator==(const bitpos&, const bitpos&) = default;
};

// The position of the first bit of row k (k counted from 0): rows of n
// bytes, or with f.bits of n bits.
inline bitpos rowstart(const fields& f, bitcount k) {
    if (!f.bits) return {f.start + uint64_t(k) * f.n, 0};
    const bitcount b = k * f.n;
    return {f.start + uint64_t(b >> 3), unsigned(b & 7)};
}

// The rows of a dump before its last row line: the complete rows. The last
// line (a partial row and the end-of-data glyphs, or those glyphs alone) is
// row number rows(f).
inline bitcount rows(const fields& f) {
    if (!f.bits) return f.size / f.n;
    return bitcount(f.size) * 8 / f.n;
}

// The bits of the last, partial row (0 when the end-of-data glyphs stand
// alone); bytes in bytes mode.
inline uint64_t lastcount(const fields& f) {
    if (!f.bits) return f.size % f.n;
    return uint64_t(bitcount(f.size) * 8 % f.n);
}

// The hexadecimal digits of v without leading zeros (1 for 0).
constexpr unsigned hexdigits(uint64_t v) { return unsigned(std::max(1, (int(std::bit_width(v)) + 3) / 4)); }

// The width of every row offset's byte part with pad: the digits of the
// largest, the last row line's. 0 without pad (no leading zeros).
inline unsigned padwidth(const fields& f) { return f.pad ? hexdigits(rowstart(f, rows(f)).byte) : 0; }

}  // namespace quorlex::format
