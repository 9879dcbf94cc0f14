// The tables of the fast way of rows of one and two bytes. A byte is found
// from its glyphs by looking at one byte of each, and the row's text is then
// compared whole with the text the writer gives that byte: a row the writer
// did not make to the byte is left to the other ways.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/format/glyphs.h"

namespace quorlex::rev {

// Indexed by key: a byte's eight glyphs as bits, glyph i in bit i.
struct narrowtab {
    // For rows of n bytes of glyphs x and y as a row shows them (doubled
    // with double), bits least significant first with lsb; false where
    // the rows are not for this way.
    bool make(const format::glyph& x, const format::glyph& y, bool lsb, uint64_t n);

    // Text compared as words under masks of the bytes that count, sixteen
    // bytes of each together.
    struct text {
        struct piece {
            alignas(16) uint64_t t[2] = {};
            uint64_t m[2] = {};
        } p[3];
        uint64_t word(size_t k) const { return p[k / 2].t[k % 2]; }
        uint64_t mask(size_t k) const { return p[k / 2].m[k % 2]; }
    };
    enum kind { single, even, mixed } shape = single;  // glyphs of a byte, of one length, of two
    size_t lx = 1, ly = 1, lmax = 1;
    size_t at = 0;       // the byte of a glyph that tells x from y
    uint64_t xat = 0;    // x's byte there, in every byte of a word
    // By the bits of a group of glyphs' text that are x's byte (a group of
    // 8, 4 or 2 glyphs as they are longer): the group's glyphs as bits, and
    // its text's length << 8.
    uint16_t step[4096] = {};
    unsigned char out[256] = {};   // the byte
    unsigned char glen[256] = {};  // its glyphs' bytes
    // n = 1: the glyphs, "| ", the value and "\n"; n = 2: the glyphs.
    text row[256];
    // n = 2: "| " and the first value, the second value and "\n".
    uint64_t bar[256] = {}, barmask[256] = {}, last[256] = {}, lastmask[256] = {};
    unsigned char barlen[256] = {};
    size_t nlfrom = 0;  // where the "\n" may be first, from the first glyph
    size_t margin = 0;               // the text a row's reading looks at, from its offset, at most

    // Rows of one byte whose text from the first glyph to the line end is
    // at most 32 bytes, under the vector kernel sets: the byte from the
    // bytes of that text that are x's telling byte, at the glyphs' starts
    // (fixed with glyphs of one length, those that are either glyph's
    // first byte with two); the text then compared with the byte's at
    // once, and the next row found from the same vector's "\n".
    bool whole = false;
    unsigned char ylead = 0;  // y's first byte
    uint32_t starts = 0;      // the telling bytes of glyphs of one length
    struct alignas(32) wholetext {
        unsigned char b[32] = {};
    } wtext[256];
    uint32_t wcover[256] = {};  // its bytes, through the "\n"
    size_t wmax = 0;            // the most of them
    // Where the text from the offset fits too: the text after it, in place
    // after fulllen digits and ": ", and the bytes of both; made by the
    // loop as the offsets' length changes.
    mutable wholetext full[256];
    mutable uint32_t fullcover[256] = {};
    mutable size_t fulllen = 0;
    // Glyphs of one length, and in every byte's text the first byte from
    // nlfrom without bit 5 (0x20) is the "\n", within 8: the line end can
    // be found in one word.
    bool nlword = false;

    // Rows of two bytes of glyphs of one byte, or of one byte doubled,
    // under the vector kernel sets: the glyphs' 16 or 32 bytes told by
    // compares, the values by a table of the key.
    bool two = false;
    unsigned char px = 0, py = 0;  // x's byte and y's
    // Left unmade but for those rows, so that a dump of others does not
    // touch their pages.
    struct alignas(16) line {
        unsigned char b[16];
    };
    // By key, the text after the glyphs: "| " and the first value; the
    // second value and "\n" after a first of 2 + l bytes (second[256 *
    // (l - 2) + key]), secondat the first's 256 * (l - 2). Past the "\n",
    // the byte: of the first in byte 14, of the second in 15.
    line first[256], second[3 * 256];
    uint16_t secondat[256] = {};
    // A byte's two digits, the last of an offset's lowlen, in place (of
    // one digit, its last), and those before them; made by the loop as the
    // length changes.
    mutable line low[256], mid[256];
    mutable size_t lowlen = 0;
};

}  // namespace quorlex::rev
