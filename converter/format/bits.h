// The bit order of a dump, in one place: glyph i of a byte (0 the leftmost)
// shows the bit that mask(i) selects, the most significant first. The
// writer's tables, the reader's and every vector kernel take it from here.
#pragma once

#include <cstdint>

namespace quorlex::format {

// The bit that glyph i (0 to 7) of a byte shows.
constexpr unsigned char mask(unsigned i) { return static_cast<unsigned char>(0x80u >> i); }

// The masks of glyphs 0 to 7 as the bytes of one word, glyph 0 in the
// lowest byte: a vector kernel that spreads a byte to eight lanes tests
// lane i with byte i of this.
constexpr uint64_t lanemasks() {
    uint64_t w = 0;
    for (unsigned i = 0; i < 8; ++i) w |= uint64_t(mask(i)) << (8 * i);
    return w;
}

// The byte whose glyphs, read left to right, are the bits of g from the
// lowest up (a reader's glyph run gathered first glyph lowest).
constexpr unsigned char fromglyphs(unsigned g) {
    unsigned b = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (g >> i & 1) b |= mask(i);
    return static_cast<unsigned char>(b);
}

static_assert(lanemasks() == 0x0102040810204080u);

}  // namespace quorlex::format
