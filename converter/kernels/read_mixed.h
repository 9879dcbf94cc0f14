// What the vector kernels of glyphs of different lengths share: the form
// of a pair of glyphs they take (each one UTF-8 character, or each two of
// the same one, as the doubled layout makes them), and where in the text
// the k-th character of a run ends, from the windows that found them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "converter/kernels/read.h"

namespace quorlex::kernels {

// The lengths of the characters x and y are made of (0 where the pair is
// not of a form the kernels take), and whether each glyph is two of them.
// Different lengths mean different lead bytes, and no byte that goes on a
// character is a lead: a character starts exactly where one lead is.
struct mixedform {
    size_t cx = 0, cy = 0;
    bool twice = false;
};

inline size_t leadlen(unsigned c) { return c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0; }

// Whether the len bytes of w are one character of c bytes, or two of it.
inline bool charword(glyphword w, size_t c, size_t len) {
    const uint32_t one = uint32_t(0xFFFFFFFFu >> (32 - 8 * c)), rest = one & ~0xFFu;
    const uint32_t first = w.w & one;
    if ((first & 0xC0C0C0C0u & rest) != (0x80808080u & rest)) return false;
    return len == c || (len == 2 * c && w.w >> (8 * c) == first);
}

inline mixedform formof(glyphword x, glyphword y, size_t lx, size_t ly) {
    const size_t cx = leadlen(x.w & 0xFF), cy = leadlen(y.w & 0xFF);
    if (cx == 0 || cy == 0 || cx == cy || (x.w & 0xFF) == 0 || (y.w & 0xFF) == 0 || lx * cy != ly * cx ||
        !charword(x, cx, lx) || !charword(y, cy, ly))
        return {};
    return {cx, cy, lx != cx};
}

// One window of the text a kernel looked at: where it starts, how many
// characters came before it, and the mask of the last bytes of those it
// holds whole. A kernel keeps the last few, which hold the place it stops
// at.
struct window {
    size_t at;
    uint64_t before;
    uint32_t ends;
};

constexpr size_t kept = 8;

// The place of set bit r of m (0 the lowest), which has more.
inline unsigned nthbit(uint32_t m, unsigned r) {
    unsigned at = 0;
    for (;;) {
        const unsigned k = unsigned(__builtin_popcount(m & 255));
        if (r < k) break;
        r -= k;
        m >>= 8;
        at += 8;
    }
    for (; r > 0; --r) m &= m - 1;
    return at + unsigned(__builtin_ctz(m));
}

// Where the text goes on after character k - 1 (k at least 1) of the run
// the windows found, nw of them, the last kept in w[i % kept].
inline size_t endof(const window* w, size_t nw, uint64_t k) {
    size_t i = nw - 1;
    while (w[i % kept].before >= k) --i;
    const window& v = w[i % kept];
    return v.at + nthbit(v.ends, unsigned(k - v.before - 1)) + 1;
}

// The four bytes whose glyphs are the 32 bits of m, glyph i of each byte
// in its bit i.
inline uint32_t bytesof(uint32_t m) {
    static_assert(format::fromglyphs(1) == 0x80, "glyph 0 shows the top bit");
    m = (m >> 1 & 0x55555555u) | (m & 0x55555555u) << 1;
    m = (m >> 2 & 0x33333333u) | (m & 0x33333333u) << 2;
    return (m >> 4 & 0x0F0F0F0Fu) | (m & 0x0F0F0F0Fu) << 4;
}

// Doubled glyphs: of the n of the 32 characters of m (each a bit, as
// above), the whole bytes of those that come in pairs, at most k, into
// out; returns how many.
inline uint32_t pairbytes(uint32_t m, uint32_t n, uint32_t k, unsigned char* out) {
    k = std::min(k, n / 16);
    const uint32_t even = m & 0x55555555u;
    const uint64_t diff = (even ^ (m >> 1 & 0x55555555u)) & ((uint64_t(1) << (16 * k)) - 1);
    if (diff != 0) k = unsigned(__builtin_ctzll(diff)) / 16;
    uint32_t v = (even | even >> 1) & 0x33333333u;
    v = (v | v >> 2) & 0x0F0F0F0Fu;
    v = bytesof((v | v >> 4) & 0x00FF00FFu);
    if (k > 0) out[0] = static_cast<unsigned char>(v);
    if (k > 1) out[1] = static_cast<unsigned char>(v >> 16);
    return k;
}

// Single glyphs: the whole bytes of the n characters of m, at most k,
// into out; returns how many.
inline uint32_t singlebytes(uint32_t m, uint32_t n, uint32_t k, unsigned char* out) {
    k = std::min(k, n / 8);
    const uint32_t v = bytesof(m);
    if (k == 4) {
        std::memcpy(out, &v, 4);
    } else {
        for (uint32_t i = 0; i < k; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    return k;
}

}  // namespace quorlex::kernels
