// The texts of the 256 byte values in a dump, made at compile time: a
// byte's eight glyphs, its decimal value with the space after it, and its
// two upper-case hexadecimal digits. The writer copies them instead of
// formatting; a reader can look a text up in them. Header only.
#pragma once

#include <cstdint>

#include "converter/format/bits.h"

namespace quorlex::tables {

inline constexpr char hexdigits[] = "0123456789ABCDEF";

struct bytetexts {
    // "#" for a set bit, " " for a clear one, most significant bit first.
    char glyph[256][8];
    // "%d " in the first declen bytes; the rest is zero, so that a value is
    // one 4-byte copy of which declen bytes count.
    char dec[256][4];
    unsigned char declen[256];
    // Both digits, leading zero kept: 0x0A is "0A".
    char hexpair[256][2];
};

constexpr bytetexts makebytetexts() {
    bytetexts t{};
    for (int b = 0; b < 256; ++b) {
        for (int bit = 0; bit < 8; ++bit) t.glyph[b][bit] = b & format::mask(unsigned(bit)) ? '#' : ' ';
        int i = 0;
        if (b >= 100) t.dec[b][i++] = char('0' + b / 100);
        if (b >= 10) t.dec[b][i++] = char('0' + b / 10 % 10);
        t.dec[b][i++] = char('0' + b % 10);
        t.dec[b][i++] = ' ';
        t.declen[b] = static_cast<unsigned char>(i);
        t.hexpair[b][0] = hexdigits[b >> 4];
        t.hexpair[b][1] = hexdigits[b & 15];
    }
    return t;
}

inline constexpr bytetexts bytes = makebytetexts();

// How the vector value writers pack the four-byte texts of four values: for
// each key, the unused leading bytes of the four texts (0 to 2 each) in base
// 4, the shuffle that drops them.
struct packs {
    unsigned char shuffle[256][16];
};

constexpr packs makepacks() {
    packs t{};
    for (int key = 0; key < 256; ++key) {
        int out = 0;
        for (int j = 0; j < 4; ++j)
            for (int k = (key >> 2 * j & 3) < 2 ? (key >> 2 * j & 3) : 2; k < 4; ++k)
                t.shuffle[key][out++] = static_cast<unsigned char>(4 * j + k);
        for (; out < 16; ++out) t.shuffle[key][out] = 0x80;
    }
    return t;
}

inline constexpr packs pack = makepacks();

// Of four unused-byte counts, one a byte of w: the key, which the
// multiplication gathers weighted by 1, 4, 16 and 64 in the top byte (no
// sum of the lower products reaches it), and the bytes the four texts use.
inline unsigned packkey(uint32_t w) { return (w * 0x01041040u) >> 24; }
inline unsigned packsum(uint32_t w) { return (w * 0x01010101u) >> 24; }
inline unsigned packlen(uint32_t w) { return 16 - packsum(w); }

}  // namespace quorlex::tables
