// The texts of the 256 byte values in a dump, made at compile time: a
// byte's eight glyphs, its decimal value with the space after it, and its
// two upper-case hexadecimal digits. The writer copies them instead of
// formatting; a reader can look a text up in them. Header only.
#pragma once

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
        for (int bit = 0; bit < 8; ++bit) t.glyph[b][bit] = (b >> (7 - bit)) & 1 ? '#' : ' ';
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

}  // namespace quorlex::tables
