// Runs of complete bands of 1 to 8 or 16 bytes, all read, none squeezed,
// whose offsets all take one width: a band's lines copied from the writer's
// line tables (a line a copy or two; a band of one byte whole but its offset).
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/kernels/cpu.h"
#include "converter/kernels/write.h"

namespace quorlex {

constexpr size_t maxpairs = 4;

// The tables a run copies from, made for its offsets' width (blanklen, the
// bytes of a row break).
struct bandtables {
    // Bands of 2 to 8 bytes: for each line byte (the bit of byte i as bit
    // i), 32 bytes: the blanks, the glyphs of its first n bits, "|".
    // Bands of 16 bytes: the same of the first eight bytes without the
    // bar, and in rest the glyphs of the other eight and the bar.
    const char* lines = nullptr;
    const char* rest = nullptr;
    // Bands of 3 to maxpairs bytes whose two lines fit 32 bytes, or null:
    // lines k and k + 1 at 32 * (a | b << n), a and b the low n bits of
    // their line bytes.
    const char* pairs = nullptr;
    // Bands of 2 bytes whose four lines fit 64 bytes, or null: lines 1 to
    // 3 at 64 * groupindex(w, 1, 3), then lines 4 to 7 at 64 * (64 +
    // groupindex(w, 4, 4)), w the band's bytes.
    const char* groups = nullptr;
    // Bands of one byte: for each byte value, stride bytes: line 0's glyph,
    // "| ", its value, lines 1 to 7; columnlen bytes but the value's.
    const char* columns = nullptr;
    size_t stride = 0;
    size_t columnlen = 0;
    size_t glyphw = 0;  // the bytes of a bit's glyphs
    // The glyphs of a set and a clear bit when each is one byte (glyphw
    // of them), else 0.
    char set = 0, clear = 0;
    size_t blanklen = 0;
    bool lsb = false;
};

// The lines k0 to k0 + l - 1 of a band of two bytes (w, the first lowest)
// show these bits of each: l of them from lo up, byte 0's lowest.
constexpr unsigned grouplow(unsigned k0, unsigned l, bool lsb) { return lsb ? k0 : 8 - k0 - l; }
constexpr size_t groupindex(uint64_t w, unsigned k0, unsigned l, bool lsb) {
    const unsigned lo = grouplow(k0, l, lsb);
    const uint64_t m = (uint64_t(1) << l) - 1;
    return size_t((w >> lo & m) | (w >> (8 + lo) & m) << l);
}

// count bands of n bytes (1 to 8, or 16) at s, the first at offset off, each with
// the break before it, written by set k. The input has room for an 8-byte
// load past its last band, the output for a 32-byte store past the text.
char* bandrun(char* o, const unsigned char* s, size_t n, size_t count, uint64_t off, kernels::offsettext& hexof,
              const bandtables& t, kernels::kset k);

}  // namespace quorlex
