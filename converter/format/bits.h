// The bit order of a dump, in one place: glyph i of a byte (0 the leftmost)
// shows the bit that mask(i) selects, the most significant first, or with
// the lsb layout the least significant first. The writer's tables, the
// reader's and every vector kernel take it from here.
#pragma once

#include <cstdint>

namespace quorlex::format {

// The bit that glyph i (0 to 7) of a byte shows.
constexpr unsigned char mask(unsigned i, bool lsb = false) {
    return static_cast<unsigned char>(lsb ? 1u << i : 0x80u >> i);
}

// The masks of glyphs 0 to 7 as the bytes of one word, glyph 0 in the
// lowest byte: a vector kernel that spreads a byte to eight lanes tests
// lane i with byte i of this.
constexpr uint64_t lanemasks(bool lsb = false) {
    uint64_t w = 0;
    for (unsigned i = 0; i < 8; ++i) w |= uint64_t(mask(i, lsb)) << (8 * i);
    return w;
}

// The byte whose glyphs, read left to right, are the bits of g from the
// lowest up (a reader's glyph run gathered first glyph lowest).
constexpr unsigned char fromglyphs(unsigned g, bool lsb = false) {
    unsigned b = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (g >> i & 1) b |= mask(i, lsb);
    return static_cast<unsigned char>(b);
}

// The byte with the bits of b in the other order: the lsb glyphs of b are
// the msb glyphs of reversed(b).
constexpr unsigned char reversed(unsigned char b) { return fromglyphs(fromglyphs(b), true); }

static_assert(lanemasks() == 0x0102040810204080u && lanemasks(true) == 0x8040201008040201u);
static_assert(reversed(0x01) == 0x80 && reversed(0x60) == 0x06);

}  // namespace quorlex::format
