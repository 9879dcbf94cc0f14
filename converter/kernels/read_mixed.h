// What the vector kernels of glyphs of different lengths share: the form
// of a pair of glyphs they take (each one UTF-8 character, or each two of
// the same one, as the doubled layout makes them), and where in the text
// the k-th character of a run ends, from the windows that found them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

inline size_t leadlen(unsigned c) {
    return c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
}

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
// at: no more than 31 characters (7 of single glyphs) before the last
// window, in windows of at least 8 (4); of 64 bytes, no more than 95 in
// windows of at least 16.
struct window {
    size_t at;
    uint64_t before;
    uint64_t ends;
};

constexpr size_t kept = 8;

// The set bits of each byte, and the place of the r-th of them: a kernel
// built for a processor that may lack a popcount counts from these.
struct bytetables {
    unsigned char ones[256];
    unsigned char nth[256][8];
};

constexpr bytetables makebytetables() {
    bytetables t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned k = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (b >> i & 1) t.nth[b][k++] = static_cast<unsigned char>(i);
        t.ones[b] = static_cast<unsigned char>(k);
    }
    return t;
}

inline constexpr bytetables bytetab = makebytetables();

// The place of set bit r of m (0 the lowest), which has more; without a
// branch, as the byte of it is found from the counts of the bytes so far.
inline unsigned nthbit(uint32_t m, unsigned r) {
    uint32_t c = m - (m >> 1 & 0x55555555u);
    c = (c & 0x33333333u) + (c >> 2 & 0x33333333u);
    c = (c + (c >> 4)) & 0x0F0F0F0Fu;
    const uint32_t upto = c * 0x01010101u;  // byte i: the bits of bytes 0 to i
    const uint32_t past = ((upto | 0x80808080u) - (r + 1) * 0x01010101u) & 0x80808080u;
    const unsigned i = unsigned(__builtin_ctz(past)) / 8;
    const unsigned before = unsigned(uint64_t(upto) << 8 >> (8 * i)) & 255;
    return 8 * i + bytetab.nth[m >> (8 * i) & 255][r - before];
}

// The same of 64 bits.
inline unsigned nthbit64(uint64_t m, unsigned r) {
    const unsigned lo = unsigned(std::popcount(uint32_t(m)));
    return r < lo ? nthbit(uint32_t(m), r) : 32 + nthbit(uint32_t(m >> 32), r - lo);
}

// Where the text goes on after character k - 1 (k at least 1) of the run
// the windows found, nw of them, the last kept in w[i % kept].
inline size_t endof(const window* w, size_t nw, uint64_t k) {
    size_t i = nw - 1;
    while (w[i % kept].before >= k) --i;
    const window& v = w[i % kept];
    return v.at + nthbit64(v.ends, unsigned(k - v.before - 1)) + 1;
}

// The four (or eight) bytes whose glyphs are the 32 (64) bits of m, glyph
// i of each byte in its bit i.
template <class word>
[[gnu::always_inline]] inline word bytesof(word m) {
    static_assert(format::fromglyphs(1) == 0x80, "glyph 0 shows the top bit");
    constexpr word k1 = word(0x5555555555555555u), k2 = word(0x3333333333333333u), k4 = word(0x0F0F0F0F0F0F0F0Fu);
    m = (m >> 1 & k1) | (m & k1) << 1;
    m = (m >> 2 & k2) | (m & k2) << 2;
    return (m >> 4 & k4) | (m & k4) << 4;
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

// The characters a kernel finds, window by window: a bit each, x or not,
// in order, put out as bytes 32 at a time once they count (all of their
// bytes reached with none wrong before them), with room for room bytes
// at out. The caller is the kernel: g and where it stops. WIDE: windows
// of up to 64 characters, whose bits may go past a word's.
__extension__ using widebits = unsigned __int128;

template <bool TWICE, bool WIDE = false>
struct gatherer {
    static constexpr uint32_t perbyte = TWICE ? 16 : 8, step = 32 / perbyte;
    using bitsof = std::conditional_t<WIDE, widebits, uint64_t>;
    gatherer(unsigned char* o, uint64_t r) : out(o), room(r) {}
    unsigned char* out;
    uint64_t room;
    window win[kept];  // written before read
    size_t nw = 0;
    bitsof acc = 0;
    uint64_t c = 0, took = 0;  // the characters that count, bytes out
    unsigned n = 0, ok = 0;             // bits in acc, and of them those that count
    bool done = false;                  // no room, or a pair not the same glyph

    uint32_t put(uint32_t m, uint32_t count) {
        const uint32_t most = uint32_t(std::min<uint64_t>(room - took, step));
        const uint32_t got = TWICE ? pairbytes(m, count, most, out + took) : singlebytes(m, count, most, out + took);
        took += got;
        return got;
    }

    // The window at w: the ends of the characters that count, e of them,
    // and the bits of the k characters that start in it. Whether to go on.
    bool add(size_t w, uint64_t ends, unsigned e, uint64_t bits, unsigned k) {
        win[nw++ % kept] = {w, c, ends};
        c += e;
        ok += e;
        acc |= bitsof(bits) << n;
        n += k;
        do {
            if (ok < 32) break;
            if (put(uint32_t(acc), 32) < step) {
                done = true;
                return false;
            }
            acc >>= 32;
            n -= 32;
            ok -= 32;
        } while (WIDE);
        return took + ok / perbyte < room;
    }

    // Where the run that started at p stops, its bytes counted in g.
    size_t stop(size_t p, uint64_t& g) {
        if (!done) put(uint32_t(acc), ok);
        if (took == 0) return p;
        g += 8 * took;
        return endof(win, nw, took * perbyte);
    }
};

// The kernels K<cx, cy, twice>::run of a set, for each form its table
// [twice][cx - 1][cy - 1] has (none for a doubled glyph of more than two
// bytes, which the reader takes a glyph at a time). Each set makes its own
// in its own file, K being of that file alone.
struct mixedtable {
    widefn t[2][4][4];
};

template <template <size_t, size_t, bool> class K>
constexpr mixedtable makemixed() {
    constexpr widefn no = nullptr;
    return {{{{no, K<1, 2, false>::run, K<1, 3, false>::run, K<1, 4, false>::run},
              {K<2, 1, false>::run, no, K<2, 3, false>::run, K<2, 4, false>::run},
              {K<3, 1, false>::run, K<3, 2, false>::run, no, K<3, 4, false>::run},
              {K<4, 1, false>::run, K<4, 2, false>::run, K<4, 3, false>::run, no}},
             {{no, K<1, 2, true>::run, no, no}, {K<2, 1, true>::run, no, no, no}, {no, no, no, no}, {no, no, no, no}}}};
}

// The kernel of a set for the form of x and y, from its table; the
// reference's, counted, where it has none.
inline widefn mixedin(const mixedtable& kernels, glyphword x, glyphword y, size_t lx, size_t ly) {
    const mixedform f = formof(x, y, lx, ly);
    const widefn k = f.cx == 0 ? nullptr : kernels.t[f.twice][f.cx - 1][f.cy - 1];
    if (k != nullptr) return k;
    ++declined;
    return scalarmixed;
}

// The AVX2 set's kernel for the pair on a processor whose bit gathering is
// slow (or missing), which picks each character's bit out of the text: the
// set takes it there, and the tests take it everywhere.
widefn avx2mixedpicking(glyphword x, glyphword y, size_t lx, size_t ly);

// The same of its whole-row kernel.
mixedrowfn avx2mixedrowpicking(glyphword x, glyphword y, size_t lx, size_t ly);
mixedrowsfn avx2mixedrowspicking(glyphword x, glyphword y, size_t lx, size_t ly);

}  // namespace quorlex::kernels
