// The dump reader's kernel families and the kernels of each kernel set. A
// family's scalar kernel is its reference: every set gives its bytes and
// stops no sooner, short of its own stride.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "converter/format/bits.h"
#include "converter/format/offsets.h"
#include "converter/format/tables.h"
#include "converter/kernels/cpu.h"

namespace quorlex::kernels {

// Whole bytes of one-byte glyphs x and y from b[p, e) into out, while they
// are all glyphs and the row's gmax glyphs leave room; g, a multiple of 8,
// counts them. Returns where it stopped.
using glyphsfn = size_t (*)(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax,
                            unsigned char* out, unsigned char x, unsigned char y);

// Whether the text at q starts with the values "%d " of the n bytes at row,
// the last one's space left out; q is moved past them (of no use when they
// are not the values). The text has 4n + 8 bytes.
using valuesfn = bool (*)(const unsigned char*& q, const unsigned char* row, size_t n);

// A whole row from its first glyph: 8n one-byte glyphs, "| " and the
// values, its bytes into out; q is moved past the values (of no use when it
// is not such a row). The text has 12n + 16 bytes. The lsb kernel takes a
// row whose glyphs show each byte's least significant bit first.
using rowfn = bool (*)(const unsigned char* t, size_t n, unsigned char* out, unsigned char x, unsigned char y,
                       const unsigned char*& q);

// Complete rows of n bytes of one-byte glyphs from b[p], at most most of
// them: each the offset next shows and its ":", a blank, what rowfn takes,
// a blank or not and a line end, with len bytes of text up to end from its
// start. Their bytes to out, p and next moved past them; returns how many.
// It stops, nothing of that row taken, at any other. lsb: the rows of lsb
// glyphs.
using rowsfn = uint64_t (*)(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                            uint64_t most, size_t n, unsigned char* out, unsigned char x, unsigned char y, bool lsb);

// A glyph of one to four bytes as a word and the mask of its bytes, so that
// the word at a glyph's start, masked, is compared at once.
struct glyphword {
    uint32_t w = 0, m = 0;
};

inline glyphword wordof(const unsigned char* b, size_t len) {
    unsigned char m[4] = {};
    std::memset(m, 0xFF, len);
    glyphword k;
    std::memcpy(&k.w, b, len);
    std::memcpy(&k.m, m, 4);
    return k;
}

// Whole bytes of glyphs x and y of lx and ly bytes (one of them longer
// than a byte), from b[p] while the text up to end holds a byte's eight
// glyphs and a word at the last one's start, and the row's gmax glyphs
// leave room, into row; g, a multiple of 8, counts them. Returns where it
// stopped. A set's kernel may leave a few bytes short of the stop to the
// scalar one.
using widefn = size_t (*)(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax,
                          unsigned char* row, glyphword x, glyphword y, size_t lx, size_t ly);

// Calls a set's kernel handed to the scalar one for glyphs of a form it
// does not take: the tests hold the sets to none.
inline std::atomic<uint64_t> declined{0};

// A set's kernel for glyphs x and y of different lengths, chosen once
// for the pair (its mixed kernel chooses at each call).
using mixedforfn = widefn (*)(glyphword x, glyphword y, size_t lx, size_t ly);

// All 8n glyphs of a row of glyphs x and y of different lengths from b[p],
// its bytes into out and p moved past them; false, p as it was, where the
// text up to end does not hold them all, or not the kernel's look-ahead
// past them, which the glyph kernels then read.
using mixedrowfn = bool (*)(const unsigned char* b, size_t& p, size_t end, size_t n, unsigned char* out,
                            glyphword x, glyphword y);

// A set's whole-row kernel for the pair; none where the set has none of it.
using mixedrowforfn = mixedrowfn (*)(glyphword x, glyphword y, size_t lx, size_t ly);

// Complete rows of n bytes of glyphs x and y of different lengths from
// b[p], as rowsfn takes those of one-byte glyphs msb first: the glyphs as
// mixedrowfn takes them; windowed counts the rows of 16 bytes its fixed
// windows took (the others go the careful way). A set's rows kernel for
// the pair, none where the set has none of it.
using mixedrowsfn = uint64_t (*)(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                                 uint64_t most, size_t n, unsigned char* out, glyphword x, glyphword y,
                                 uint64_t& windowed);
using mixedrowsforfn = mixedrowsfn (*)(glyphword x, glyphword y, size_t lx, size_t ly);

struct readset {
    glyphsfn glyphs;
    valuesfn values;
    rowfn row, lsbrow;
    rowsfn rows;
    rowsfn pairrows;  // of doubled glyphs: x or y twice a bit
    widefn even[3];  // lx == ly, of 2, 3 and 4 bytes
    widefn mixed;  // lx != ly
    mixedforfn mixedfor;
    mixedrowforfn mixedrowfor;
    mixedrowsforfn mixedrowsfor;
};

// The kernels of k; the scalar ones where this build has none of k.
const readset& readers(kset k);

// Each set's kernels, from its own file: the SSE2 ones where the target has
// SSE2, the AVX2 ones on x86-64.
extern const readset scalarreaders, sse2readers, avx2readers;

// The byte of each gathering of glyph bits with glyph i in bit i, and masks
// of the bytes of each value's text that count.
struct readtables {
    unsigned char rev[256];
    unsigned char flip[256];       // each byte with its bits in the other order
    unsigned char mask[256][4];    // 0xFF for each byte of the value that counts
    unsigned char digits[256][4];  // and for each of its digits
};

constexpr readtables makereadtables() {
    readtables t{};
    for (int b = 0; b < 256; ++b) {
        t.rev[b] = format::fromglyphs(unsigned(b));
        t.flip[b] = format::reversed(static_cast<unsigned char>(b));
        const int len = tables::bytes.declen[b];
        for (int k = 0; k < len; ++k) t.mask[b][k] = 0xFF;
        for (int k = 0; k < len - 1; ++k) t.digits[b][k] = 0xFF;
    }
    return t;
}

inline constexpr readtables readtab = makereadtables();

// The glyph whose bit is bit k of a byte: a vector kernel that gathers eight
// glyphs' tests into a mask, lane k from glyph glyphofbit(k), has the byte.
constexpr unsigned glyphofbit(unsigned k) {
    unsigned i = 0;
    while (i < 8 && format::mask(i) != (1u << k)) ++i;
    return i;
}

// Each byte's value as the writer puts it, "%d " in the first len bytes of
// text and 0xFF in those of mask: one place to look a value up.
struct valuetext {
    uint32_t text, mask, len, pad;
};
inline constexpr std::array<valuetext, 256> valuetexts = [] {
    std::array<valuetext, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned len = tables::bytes.declen[b];
        for (unsigned i = 0; i < 4; ++i) t[b].text |= uint32_t(static_cast<unsigned char>(tables::bytes.dec[b][i])) << (8 * i);
        t[b].mask = len == 4 ? ~0u : (1u << (8 * len)) - 1;
        t[b].len = len;
    }
    return t;
}();

// The values' reference: the values at q of the n bytes of row (n at least
// 1), each compared with its byte's text as one word under its mask, the
// last one's blank not counted; q is left at the last one's end. Inline, so
// that the kernels that end on it for rows of few bytes do not call it. The
// bytes may be any type indexed as a pointer is (words in registers); a
// count of a type of its own (std::integral_constant) makes the loop one of
// that many steps.
// Its first n - 1 values: the bits in which they differ from their texts,
// t moved past them. The last value is left to the caller, which then has
// no choice to make in the loop.
template <class bytes, class count>
[[gnu::always_inline]] inline uint32_t leadvalues(const unsigned char*& t, bytes row, count n) {
    uint32_t diff = 0, got;
    for (size_t i = 0; i + 1 < size_t(n); ++i) {
        const valuetext& v = valuetexts[row[i]];
        std::memcpy(&got, t, 4);
        diff |= (got ^ v.text) & v.mask;
        t += v.len;
    }
    return diff;
}

template <class bytes = const unsigned char*, class count = size_t>
[[gnu::always_inline]] inline bool scalarvalues(const unsigned char*& q, bytes row, count n) {
    const unsigned char* t = q;
    uint32_t diff = leadvalues(t, row, n), got;
    const valuetext& v = valuetexts[row[size_t(n) - 1]];
    std::memcpy(&got, t, 4);
    diff |= (got ^ v.text) & v.mask >> 8;
    q = t + v.len - 1;
    return diff == 0;
}

// Up to 16 bytes held in two words, byte i in bits 8i to 8i + 7 of word
// i / 8: a row's bytes kept in registers, as scalarvalues reads them.
struct wordbytes {
    uint64_t w[2];
    unsigned char operator[](size_t i) const { return static_cast<unsigned char>(w[i / 8] >> (8 * (i % 8))); }
};

// A whole row by glyph kernel G and the values' reference; with LSB its
// bytes turned round before their values are checked.
template <glyphsfn G, bool LSB = false>
bool rowby(const unsigned char* t, size_t n, unsigned char* out, unsigned char x, unsigned char y,
           const unsigned char*& q) {
    uint64_t g = 0;
    if (G(t, 0, 8 * n, g, 8 * n, out, x, y) != 8 * n || t[8 * n] != '|' || t[8 * n + 1] != ' ') return false;
    if (LSB)
        for (size_t i = 0; i < n; ++i) out[i] = readtab.flip[out[i]];
    q = t + 8 * n + 2;
    return scalarvalues(q, out, n);
}

// Where the glyphs of the row at b[at] start, after the offset next shows,
// its ":" and a blank; 0 where it does not start so.
inline size_t rowglyphs(const unsigned char* b, size_t at, size_t end, const format::offtext& next) {
    if (!next.matches(b + at, end - at)) return 0;
    const size_t g = at + next.len() + 1;
    return b[g] == ' ' ? g + 1 : 0;
}

// Past the line end after a row's values at q, the last one's blank there
// or not; null where the line does not end so.
inline const unsigned char* pasteol(const unsigned char* q) {
    if (*q == ' ') ++q;
    if (*q == '\r') ++q;
    return *q == '\n' ? q + 1 : nullptr;
}

// The rows kernel of row kernels R and (lsb) L.
template <rowfn R, rowfn L>
uint64_t rowsby(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next, uint64_t most,
                size_t n, unsigned char* out, unsigned char x, unsigned char y, bool lsb) {
    size_t at = p;
    uint64_t k = 0;
    for (; k < most && end - at >= len; ++k) {
        const size_t g = rowglyphs(b, at, end, next);
        const unsigned char* q = nullptr;
        if (g == 0 || !(lsb ? L : R)(b + g, n, out + k * n, x, y, q) || (q = pasteol(q)) == nullptr) break;
        at = size_t(q - b);
        next.set(next.value() + n);
    }
    p = at;
    return k;
}

// The scalar kernels, which the others end on; scalareven for L of 2 to 4.
template <size_t L>
size_t scalareven(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                  glyphword x, glyphword y, size_t lx, size_t ly);
size_t scalarglyphs(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax, unsigned char* out,
                    unsigned char x, unsigned char y);
size_t scalarmixed(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                   glyphword x, glyphword y, size_t lx, size_t ly);

// The pair rows' reference: a whole row of doubled one-byte glyphs, each
// x or y twice, as rowby takes a row of single ones.
template <bool LSB>
bool pairrowby(const unsigned char* t, size_t n, unsigned char* out, unsigned char x, unsigned char y,
               const unsigned char*& q) {
    const unsigned char xx[2] = {x, x}, yy[2] = {y, y};
    uint64_t g = 0;
    // The text past the glyphs, "| " and the values, holds the word the
    // kernel looks at.
    if (scalareven<2>(t, 0, 16 * n + 4, g, 8 * n, out, wordof(xx, 2), wordof(yy, 2), 2, 2) != 16 * n ||
        t[16 * n] != '|' || t[16 * n + 1] != ' ')
        return false;
    if (LSB)
        for (size_t i = 0; i < n; ++i) out[i] = readtab.flip[out[i]];
    q = t + 16 * n + 2;
    return scalarvalues(q, out, n);
}

inline constexpr rowsfn pairrowsby = rowsby<pairrowby<false>, pairrowby<true>>;

// For the sets that have no whole-row kernel.
inline mixedrowfn norowfor(glyphword, glyphword, size_t, size_t) { return nullptr; }
inline mixedrowsfn norowsfor(glyphword, glyphword, size_t, size_t) { return nullptr; }

}  // namespace quorlex::kernels
