#include "converter/engine/reverse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "converter/format/bits.h"
#include "converter/format/glyphs.h"
#include "converter/format/header.h"
#include "converter/format/offsets.h"
#include "converter/format/tables.h"
#include "converter/kernels/simd.h"


namespace quorlex {

namespace {

// The header, up to the end of its ":|", is at most this long.
constexpr size_t headermax = 64 * 1024;
constexpr size_t outblock = revout;

// The writer's byte texts: a value "%d " is dec, of which declen bytes count.
constexpr const quorlex::tables::bytetexts& bytetext = quorlex::tables::bytes;

// A byte's glyph bits, first glyph in the lowest bit, turned into the byte;
// and masks of the bytes of each value's text that count.
struct readtables {
    unsigned char rev[256];
    unsigned char mask[256][4];    // 0xFF for each byte of the value that counts
    unsigned char digits[256][4];  // and for each of its digits
};

constexpr readtables maketables() {
    readtables t{};
    for (int b = 0; b < 256; ++b) {
        t.rev[b] = format::fromglyphs(unsigned(b));
        const int len = bytetext.declen[b];
        for (int k = 0; k < len; ++k) t.mask[b][k] = 0xFF;
        for (int k = 0; k < len - 1; ++k) t.digits[b][k] = 0xFF;
    }
    return t;
}

constexpr readtables tab = maketables();

std::string bytes(uint64_t k) { return std::to_string(k) + (k == 1 ? " byte" : " bytes"); }

using format::glyph;
using format::offtext;

// Whole bytes of one-byte glyphs x and y from b[p, e) into out, while
// they are all glyphs and the row's gmax glyphs leave room; g, a multiple
// of 8, counts them. Returns where it stopped.
using glyphsfn = size_t (*)(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax,
                            unsigned char* out, unsigned char x, unsigned char y);

// Sixteen glyphs, then eight, at a time.
size_t plainglyphs(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax, unsigned char* out,
                   unsigned char x, unsigned char y) {
#if defined(__SSE2__)
    const __m128i vx = _mm_set1_epi8(char(x));
    const __m128i vy = _mm_set1_epi8(char(y));
    while (e - p >= 16 && gmax - g >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        const unsigned mx = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vx)));
        const unsigned my = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vy)));
        if ((mx | my) != 0xFFFF) break;
        out[g / 8] = tab.rev[mx & 255];
        out[g / 8 + 1] = tab.rev[mx >> 8];
        g += 16;
        p += 16;
    }
    if (e - p >= 8 && gmax - g >= 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + p));
        const unsigned mx = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vx))) & 255;
        const unsigned my = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vy))) & 255;
        if ((mx | my) == 255) {
            out[g / 8] = tab.rev[mx];
            g += 8;
            p += 8;
        }
    }
#else
    (void)b, (void)e, (void)gmax, (void)out, (void)x, (void)y;
#endif
    return p;
}

#ifdef QUORLEX_AVX2

// With AVX2: thirty-two glyphs at a time. Each eight are put in reverse
// first, so that the mask of the set ones is the four bytes themselves.
AVX2 size_t wideglyphs(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax,
                       unsigned char* out, unsigned char x, unsigned char y) {
    const __m256i vx = _mm256_set1_epi8(char(x));
    const __m256i vy = _mm256_set1_epi8(char(y));
    const __m256i rev = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                         1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // A hundred and twenty-eight at a time, their sixteen bytes stored at
    // once: the values kernel loads them so, and a load that several
    // smaller stores make up waits for them.
    while (e - p >= 128 && gmax - g >= 128) {
        uint32_t m[4];
        uint32_t all = 0xFFFFFFFFu;
        for (int k = 0; k < 4; ++k) {
            const __m256i v =
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p + 32 * k)), rev);
            m[k] = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vx)));
            all &= m[k] | uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vy)));
        }
        if (all != 0xFFFFFFFFu) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g / 8),
                         _mm_setr_epi32(int(m[0]), int(m[1]), int(m[2]), int(m[3])));
        g += 128;
        p += 128;
    }
    while (e - p >= 32 && gmax - g >= 32) {
        const __m256i v =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p)), rev);
        const uint32_t mx = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vx)));
        const uint32_t my = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vy)));
        if ((mx | my) != 0xFFFFFFFFu) break;
        std::memcpy(out + g / 8, &mx, 4);
        g += 32;
        p += 32;
    }
    // Then eight at a time.
    const __m128i rev8 = _mm256_castsi256_si128(rev);
    while (e - p >= 8 && gmax - g >= 8) {
        const __m128i v = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + p)), rev8);
        const unsigned mx = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm256_castsi256_si128(vx)))) & 255;
        const unsigned my = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm256_castsi256_si128(vy)))) & 255;
        if ((mx | my) != 255) break;
        out[g / 8] = static_cast<unsigned char>(mx);
        g += 8;
        p += 8;
    }
    return p;
}
#endif

// Whether the text at q starts with the values "%d " of the n bytes at
// row, the last one's space left out; q is moved past them. The text has
// 4n + 8 bytes.
using valuesfn = bool (*)(const unsigned char*& q, const unsigned char* row, size_t n);

// A value at a time, each compared with its byte's text as one word.
bool plainvalues(const unsigned char*& q, const unsigned char* row, size_t n) {
    const unsigned char* t = q;
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned b = row[i];
        uint32_t got, want, mask;
        std::memcpy(&got, t, 4);
        std::memcpy(&want, bytetext.dec[b], 4);
        std::memcpy(&mask, i + 1 < n ? tab.mask[b] : tab.digits[b], 4);
        diff |= (got ^ want) & mask;
        t += bytetext.declen[b];
    }
    q = t - 1;
    return diff == 0;
}

#ifdef QUORLEX_AVX2
using quorlex::tables::pack;
using quorlex::tables::packkey;
using quorlex::tables::packlen;

// With AVX2: sixteen values, the bytes x, checked against the text at t,
// their texts made the way the writer makes them (digits from multiplying
// by reciprocals, four texts packed by one shuffle) and each four compared
// with the text at once. t moves past them, spaces and all; the result has
// a bit set for each byte of text that differs, the last value's space
// compared only where more follow.
AVX2 __attribute__((always_inline)) inline unsigned values16(__m128i x, const unsigned char*& t, bool more) {
    const __m256i tenth = _mm256_set1_epi16(6554);
    const __m256i hundredth = _mm256_set1_epi16(656);
    const __m128i base = _mm_set1_epi32(0x20303030);  // "000 " little-endian
    const __m128i nine = _mm_set1_epi8(9), ninetynine = _mm_set1_epi8(99);
    const __m128i zero = _mm_setzero_si128();
    const __m128i below100 = _mm_cmpeq_epi8(_mm_min_epu8(x, ninetynine), x);
    const __m128i below10 = _mm_cmpeq_epi8(_mm_min_epu8(x, nine), x);
    const __m128i unused = _mm_sub_epi8(zero, _mm_add_epi8(below100, below10));
    const uint64_t lo = uint64_t(_mm_cvtsi128_si64(unused));
    const uint64_t hi = uint64_t(_mm_extract_epi64(unused, 1));
    const uint32_t groups[4] = {uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), uint32_t(hi >> 32)};
    const __m256i w = _mm256_cvtepu8_epi16(x);
    __m256i tens = _mm256_mulhi_epu16(w, tenth);
    const __m256i hundreds = _mm256_mulhi_epu16(w, hundredth);
    const __m256i ones = _mm256_sub_epi16(w, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    tens = _mm256_sub_epi16(tens, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(10)));
    const __m256i ht = _mm256_permute4x64_epi64(_mm256_packus_epi16(hundreds, tens), 0xD8);
    const __m256i oo = _mm256_permute4x64_epi64(_mm256_packus_epi16(ones, ones), 0xD8);
    const __m128i h = _mm256_castsi256_si128(ht);
    const __m128i te = _mm256_extracti128_si256(ht, 1);
    const __m128i u = _mm256_castsi256_si128(oo);
    const __m128i htlo = _mm_unpacklo_epi8(h, te), hthi = _mm_unpackhi_epi8(h, te);
    const __m128i uzlo = _mm_unpacklo_epi8(u, zero), uzhi = _mm_unpackhi_epi8(u, zero);
    const __m128i texts[4] = {_mm_unpacklo_epi16(htlo, uzlo), _mm_unpackhi_epi16(htlo, uzlo),
                              _mm_unpacklo_epi16(hthi, uzhi), _mm_unpackhi_epi16(hthi, uzhi)};
    unsigned bad = 0;
    for (int g = 0; g < 4; ++g) {
        const auto m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pack.shuffle[packkey(groups[g])]));
        const __m128i text = _mm_shuffle_epi8(_mm_add_epi8(texts[g], base), m);
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const unsigned len = packlen(groups[g]);
        const unsigned eq = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(text, got)));
        const unsigned want = (1u << (len - (g == 3 && !more ? 1 : 0))) - 1;
        bad |= ~eq & want;
        t += len;
    }
    return bad;
}

// The values of any row of sixteen bytes or more, sixteen at a time.
AVX2 bool widevalues(const unsigned char*& q, const unsigned char* row, size_t n) {
    const unsigned char* t = q;
    size_t i = 0;
    unsigned bad = 0;
    for (; i + 16 <= n; i += 16)
        bad |= values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)), t, i + 16 != n);
    if (i == n) {
        q = t - 1;
        return bad == 0;
    }
    q = t;
    return plainvalues(q, row + i, n - i) && bad == 0;
}
#endif

// The values kernel for this processor.
valuesfn pickvalues() {
#ifdef QUORLEX_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return widevalues;
#endif
    return plainvalues;
}

const valuesfn samevalues = pickvalues();

// The glyph kernel for this processor.
glyphsfn pickglyphs() {
#ifdef QUORLEX_AVX2
    // Called from a static initializer, which may run before the run-time
    // library has looked at the processor: look now.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return wideglyphs;
#endif
    return plainglyphs;
}

const glyphsfn fastglyphs = pickglyphs();

// A whole row from its first glyph: 8n glyphs, "| " and the values, its
// bytes into out; q is moved past the values. The text has 12n + 16 bytes.
using rowfn = bool (*)(const unsigned char* t, size_t n, unsigned char* out, unsigned char x, unsigned char y,
                       const unsigned char*& q);

bool plainrow(const unsigned char* t, size_t n, unsigned char* out, unsigned char x, unsigned char y,
              const unsigned char*& q) {
    uint64_t g = 0;
    if (plainglyphs(t, 0, 8 * n, g, 8 * n, out, x, y) != 8 * n || t[8 * n] != '|' || t[8 * n + 1] != ' ')
        return false;
    q = t + 8 * n + 2;
    return plainvalues(q, out, n);
}

#ifdef QUORLEX_AVX2
// The same, the AVX2 kernels inlined.
AVX2 bool widerow(const unsigned char* t, size_t n, unsigned char* out, unsigned char x, unsigned char y,
                  const unsigned char*& q) {
    const __m256i vx = _mm256_set1_epi8(char(x));
    const __m256i vy = _mm256_set1_epi8(char(y));
    const __m256i rev = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                         1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // Sixteen bytes at a time, every glyph checked with one mask for all.
    size_t i = 0;
    __m128i last = _mm_setzero_si128();  // the last sixteen bytes
    for (; i + 16 <= n; i += 16) {
        const unsigned char* s = t + 8 * i;
        __m256i ok = _mm256_set1_epi8(-1);
        uint32_t m[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * k)), rev);
            const __m256i set = _mm256_cmpeq_epi8(v, vx);
            ok = _mm256_and_si256(ok, _mm256_or_si256(set, _mm256_cmpeq_epi8(v, vy)));
            m[k] = uint32_t(_mm256_movemask_epi8(set));
        }
        if (uint32_t(_mm256_movemask_epi8(ok)) != 0xFFFFFFFFu) return false;
        last = _mm_setr_epi32(int(m[0]), int(m[1]), int(m[2]), int(m[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), last);
    }
    if (n == 16) {
        // The commonest width: its bytes are at hand, not loaded again.
        if (t[128] != '|' || t[129] != ' ') return false;
        const unsigned char* v = t + 130;
        const unsigned bad = values16(last, v, false);
        q = v - 1;
        return bad == 0;
    }
    if (n < 16) {
        // Narrow rows: a byte's eight glyphs at a time, here, not in a
        // call that readies itself for long runs of them.
        const __m128i rev8 = _mm256_castsi256_si128(rev);
        const __m128i x8 = _mm256_castsi256_si128(vx), y8 = _mm256_castsi256_si128(vy);
        for (size_t k = 0; k < n; ++k) {
            const __m128i v = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 8 * k)), rev8);
            const unsigned mx = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, x8))) & 255;
            const unsigned my = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, y8))) & 255;
            if ((mx | my) != 255) return false;
            out[k] = static_cast<unsigned char>(mx);
        }
        if (t[8 * n] != '|' || t[8 * n + 1] != ' ') return false;
        q = t + 8 * n + 2;
        // Rows of fewer than sixteen bytes get nothing from the AVX2 kernel.
        return plainvalues(q, out, n);
    }
    uint64_t g = 8 * i;
    if ((i < n && wideglyphs(t, 8 * i, 8 * n, g, 8 * n, out, x, y) != 8 * n) || t[8 * n] != '|' ||
        t[8 * n + 1] != ' ')
        return false;
    q = t + 8 * n + 2;
    return widevalues(q, out, n);
}
#endif

rowfn pickrow() {
#ifdef QUORLEX_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return widerow;
#endif
    return plainrow;
}

const rowfn fastrow = pickrow();

// A glyph of one to four bytes as a word and the mask of its bytes, so
// that the word at a glyph's start, masked, is compared at once.
struct glyphword {
    uint32_t w = 0, m = 0;
};

glyphword wordof(const unsigned char* b, size_t len) {
    unsigned char m[4] = {};
    std::memset(m, 0xFF, len);
    glyphword k;
    std::memcpy(&k.w, b, len);
    std::memcpy(&k.m, m, 4);
    return k;
}

// Whole bytes of glyphs x and y of L bytes each, from b[p] while the text
// up to end holds a byte's eight glyphs and a word at the last one's start,
// and the row's gmax glyphs leave room, into row; g, a multiple of 8,
// counts them. The eight words of a byte are compared independently of
// each other. Returns where it stopped, at the first byte of eight that are
// not all glyphs.
template <size_t L>
size_t evenglyphs(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                  glyphword x, glyphword y) {
    while (end - p >= 7 * L + 4 && g < gmax) {
        unsigned mx = 0, my = 0;
        for (unsigned i = 0; i < 8; ++i) {
            uint32_t w;
            std::memcpy(&w, b + p + L * i, 4);
            mx |= unsigned(((w ^ x.w) & x.m) == 0) << (7 - i);
            my |= unsigned(((w ^ y.w) & y.m) == 0) << (7 - i);
        }
        if ((mx | my) != 255) break;
        row[g / 8] = static_cast<unsigned char>(mx);
        g += 8;
        p += 8 * L;
    }
    return p;
}

// The same for glyphs of lx and ly bytes, lx != ly: each glyph's length
// tells where the next one starts.
size_t mixedglyphs(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                   glyphword x, glyphword y, size_t lx, size_t ly) {
    const size_t span = 7 * std::max(lx, ly) + 4;
    while (end - p >= span && g < gmax) {
        unsigned byte = 0, ok = 1;
        size_t q = p;
        for (int i = 0; i < 8; ++i) {
            uint32_t w;
            std::memcpy(&w, b + q, 4);
            const unsigned isx = ((w ^ x.w) & x.m) == 0, isy = ((w ^ y.w) & y.m) == 0;
            ok &= isx | isy;
            byte = byte << 1 | isx;
            q += isx ? lx : ly;
        }
        if (!ok) break;
        row[g / 8] = static_cast<unsigned char>(byte);
        g += 8;
        p = q;
    }
    return p;
}

#ifdef QUORLEX_AVX2
// For sixteen glyphs of L bytes, the shuffles that gather the j-th byte of
// each from the r-th sixteen bytes of their text, in the order that makes
// the mask of a plane's bytes the glyphs' two bytes themselves (the first
// glyph in the most significant bit).
struct planeshuffles {
    signed char s[4][4][16];
};

constexpr planeshuffles makeshuffles(size_t len) {
    planeshuffles t{};
    for (size_t j = 0; j < len; ++j)
        for (size_t r = 0; r < len; ++r)
            for (size_t k = 0; k < 16; ++k) {
                const size_t i = k < 8 ? 7 - k : 23 - k;
                const size_t at = len * i + j;
                t.s[j][r][k] = static_cast<signed char>(at / 16 == r ? int(at % 16) : -128);
            }
    return t;
}

constexpr planeshuffles shuffles2 = makeshuffles(2), shuffles3 = makeshuffles(3), shuffles4 = makeshuffles(4);

// With AVX2: sixteen glyphs of L bytes at a time, their bytes gathered into
// L planes and each plane compared with the glyphs' bytes at once; the
// scalar kernel takes what is left.
template <size_t L>
AVX2 size_t planeglyphs(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax,
                        unsigned char* row, glyphword x, glyphword y) {
    const planeshuffles& sh = L == 2 ? shuffles2 : L == 3 ? shuffles3 : shuffles4;
    __m128i shuf[L][L], vx[L], vy[L];
    for (size_t j = 0; j < L; ++j) {
        for (size_t r = 0; r < L; ++r) shuf[j][r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sh.s[j][r]));
        vx[j] = _mm_set1_epi8(char(x.w >> (8 * j)));
        vy[j] = _mm_set1_epi8(char(y.w >> (8 * j)));
    }
    while (end - p >= 16 * L && gmax - g >= 16) {
        __m128i t[L];
        for (size_t r = 0; r < L; ++r) t[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p + 16 * r));
        __m128i isx = _mm_set1_epi8(-1), isy = isx;
        for (size_t j = 0; j < L; ++j) {
            __m128i plane = _mm_shuffle_epi8(t[0], shuf[j][0]);
            for (size_t r = 1; r < L; ++r) plane = _mm_or_si128(plane, _mm_shuffle_epi8(t[r], shuf[j][r]));
            isx = _mm_and_si128(isx, _mm_cmpeq_epi8(plane, vx[j]));
            isy = _mm_and_si128(isy, _mm_cmpeq_epi8(plane, vy[j]));
        }
        if (_mm_movemask_epi8(_mm_or_si128(isx, isy)) != 0xFFFF) break;
        const unsigned m = unsigned(_mm_movemask_epi8(isx));
        row[g / 8] = static_cast<unsigned char>(m);
        row[g / 8 + 1] = static_cast<unsigned char>(m >> 8);
        g += 16;
        p += 16 * L;
    }
    return p;
}

// With AVX2, for glyphs of different lengths: the text of a byte's eight
// glyphs is at most 32 bytes, one load. The two glyphs' first bytes, which
// differ, mark where glyphs start (in UTF-8 no byte that goes on a
// character is one that starts one); the eight first starts give the
// byte, and the text up to the eighth glyph's end must be those glyphs and
// nothing else: each start followed by its glyph's other bytes, and every
// byte one of them. The scalar kernel takes what is left.
AVX2 size_t maskglyphs(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax,
                       unsigned char* row, const glyph& xg, const glyph& yg) {
    const size_t lx = xg.len, ly = yg.len;
    const __m256i fx = _mm256_set1_epi8(char(xg.b[0])), fy = _mm256_set1_epi8(char(yg.b[0]));
    while (end - p >= 32 && g < gmax) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p));
        const uint64_t sx = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, fx)));
        const uint64_t sy = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, fy)));
        uint64_t starts = sx | sy;
        unsigned byte = 0, last = 0;
        for (int i = 0; i < 8; ++i) {
            last = unsigned(__builtin_ctzll(starts | uint64_t(1) << 63));  // 63: too few starts
            byte = byte << 1 | unsigned(sx >> last & 1);
            starts &= starts - 1;
        }
        const size_t len = last + ((sx >> last & 1) != 0 ? lx : ly);
        if (len > 32) break;
        const uint64_t want = (uint64_t(1) << len) - 1;
        uint64_t cover = sx | sy, wrong = 0;
        for (size_t j = 1; j < lx; ++j) {
            const uint64_t e = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(xg.b[j])))));
            wrong |= (sx << j) & ~e;
            cover |= sx << j;
        }
        for (size_t j = 1; j < ly; ++j) {
            const uint64_t e = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(yg.b[j])))));
            wrong |= (sy << j) & ~e;
            cover |= sy << j;
        }
        if ((wrong & want) != 0 || (cover & want) != want) break;
        row[g / 8] = static_cast<unsigned char>(byte);
        g += 8;
        p += len;
    }
    return p;
}
#endif

class reader {
public:
    reader(source& in, sink& out, size_t block, revkernels k)
        : in_(in),
          out_(out),
          cap_(std::max<size_t>(block, 64)),
          glyphs_(k == revkernels::plain ? plainglyphs : fastglyphs),
          values_(k == revkernels::plain ? plainvalues : samevalues),
          wholek_(k == revkernels::plain ? plainrow : fastrow),
          viewing_(in.views()),
          wide_(k != revkernels::plain && fastrow != plainrow) {}
    revresult run();

private:
    // The text: b_[pos_, end_) is what is read and not yet taken; b_ is
    // own_, or the source's view where it shows its bytes in place.
    size_t need(size_t k) { return end_ - pos_ >= k || eof_ ? end_ - pos_ : refill(k); }
    size_t refill(size_t k);
    bool more() { return pos_ < end_ || need(1) > 0; }
    uint64_t at() const { return base_ + pos_; }
    int64_t colof(uint64_t abs) const { return int64_t(abs - linestart_) + 1; }
    void newline() {
        ++line_;
        linestart_ = at();
    }
    bool takeeol();
    bool ateol();
    bool fail(int64_t line, int64_t col, std::string what);
    bool failhere(std::string what) { return fail(line_, colof(at()), std::move(what)); }

    // The bytes.
    bool room(uint64_t bytes);
    void put(const unsigned char* s, size_t len);
    void flush();
    void repeat(uint64_t k);
    void keeplast();

    bool header();
    bool barline();
    bool rows();
    uint64_t wholerows(offtext& next, uint64_t limit, size_t len);
    bool glyphs(uint64_t& g, uint64_t& bytestart);
    bool glyphbytes(uint64_t& g);
    int values();
    bool footer();

    source& in_;
    sink& out_;
    const size_t cap_;
    const glyphsfn glyphs_;
    const valuesfn values_;
    const rowfn wholek_;
    const bool viewing_;
    const bool wide_;  // the AVX2 kernels run here
    std::unique_ptr<unsigned char[]> own_;
    const unsigned char* b_ = nullptr;
    size_t pos_ = 0, end_ = 0;
    uint64_t base_ = 0;  // the text's position of b_[0]
    bool eof_ = false, readfailed_ = false;
    int64_t line_ = 1;
    uint64_t linestart_ = 0;  // the text's position of the line's first byte

    std::unique_ptr<char[]> obuf_;
    size_t oused_ = 0;
    bool writefailed_ = false, nomemory_ = false, faulted_ = false;

    std::unique_ptr<unsigned char[]> row_;  // the row's bytes so far
    uint64_t rowcap_ = 0;
    unsigned acc_ = 0;                 // the bits of a byte not yet whole
    uint64_t fastn_ = 0;               // values checked in place at a time
    bool lastinplace_ = false;         // the last complete row is the output block's last n_ bytes

    uint64_t n_ = 1, size_ = 0, start_ = 0;
    uint64_t endoff_ = 0;  // the end-of-data row's offset
    glyph x_, y_;
    bool single_ = true;  // both glyphs one byte long
    revresult r_;
};

size_t reader::refill(size_t k) {
    if (viewing_) {
        base_ += pos_;
        pos_ = end_ = 0;
        const unsigned char* p = nullptr;
        const std::ptrdiff_t got = in_.view(base_, k, p);
        if (got < 0) {
            // Nothing is left to take: the read has failed.
            eof_ = readfailed_ = true;
            return 0;
        }
        eof_ = size_t(got) < k;
        if (got > 0) b_ = p;
        end_ = size_t(got);
        return end_;
    }
    unsigned char* const buf = own_.get();
    if (pos_ > 0) {
        std::memmove(buf, buf + pos_, end_ - pos_);
        base_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < k && !eof_) {
        const std::ptrdiff_t got = in_.read(buf + end_, cap_ - end_);
        if (got <= 0) {
            eof_ = true;
            readfailed_ = got < 0;
        } else {
            end_ += size_t(got);
        }
    }
    return end_ - pos_;
}

// Takes a line end, "\n" or "\r\n", if one is here.
bool reader::takeeol() {
    const size_t avail = need(2);
    if (avail >= 1 && b_[pos_] == '\n') {
        ++pos_;
    } else if (avail >= 2 && b_[pos_] == '\r' && b_[pos_ + 1] == '\n') {
        pos_ += 2;
    } else {
        return false;
    }
    newline();
    return true;
}

// Whether a line ends here or the text does.
bool reader::ateol() {
    const size_t avail = need(2);
    return avail == 0 || b_[pos_] == '\n' || (avail >= 2 && b_[pos_] == '\r' && b_[pos_ + 1] == '\n');
}

bool reader::fail(int64_t line, int64_t col, std::string what) {
    faulted_ = true;
    r_.fault = {line, col, std::move(what)};
    return false;
}

// Makes room for the first bytes of the row, at most n.
bool reader::room(uint64_t bytes) {
    bytes = std::min(bytes, n_);
    if (bytes <= rowcap_) return true;
    const uint64_t cap = std::min(n_, std::max({bytes, 2 * rowcap_, uint64_t(4096)}));
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[cap]);
    if (!grown) {
        nomemory_ = true;
        return false;
    }
    if (rowcap_ > 0) std::memcpy(grown.get(), row_.get(), rowcap_);
    row_ = std::move(grown);
    rowcap_ = cap;
    return true;
}

// The last complete row into row_, before the output block moves on.
void reader::keeplast() {
    if (!lastinplace_) return;
    std::memcpy(row_.get(), obuf_.get() + oused_ - n_, size_t(n_));
    lastinplace_ = false;
}

void reader::flush() {
    keeplast();
    if (oused_ > 0 && !writefailed_ && !out_.write(obuf_.get(), oused_)) writefailed_ = true;
    oused_ = 0;
}

void reader::put(const unsigned char* s, size_t len) {
    while (len > 0 && !writefailed_) {
        if (oused_ == outblock) flush();
        const size_t k = std::min(len, outblock - oused_);
        std::memcpy(obuf_.get() + oused_, s, k);
        oused_ += k;
        r_.size += int64_t(k);
        s += k;
        len -= k;
    }
}

// k more copies of the row, for a "*": they go into the output block like
// any row, which leaves only when full. Copies are made by doubling what is
// already there, and a block of nothing but copies is written as often as
// the run needs without being made again.
void reader::repeat(uint64_t k) {
    const size_t n = size_t(n_);
    keeplast();
    if (n > outblock / 2) {
        for (; k > 0 && !writefailed_; --k) put(row_.get(), n);
        return;
    }
    char* const o = obuf_.get();
    // c copies after what the block holds; they fit.
    const auto append = [&](uint64_t c) {
        const size_t len = size_t(c) * n;
        if (len == 0) return;
        char* const at = o + oused_;
        std::memcpy(at, row_.get(), n);
        for (size_t have = n; have < len; have *= 2) std::memcpy(at + have, at, std::min(have, len - have));
        oused_ += len;
        r_.size += int64_t(len);
    };
    const uint64_t fit = (outblock - oused_) / n;
    if (k <= fit) {
        append(k);
        return;
    }
    append(fit);
    k -= fit;
    flush();
    const uint64_t full = outblock / n;
    const uint64_t first = std::min(k, full);
    append(first);
    k -= first;
    // The block now holds copies only.
    while (k > 0 && !writefailed_) {
        flush();
        const uint64_t c = std::min(k, full);
        oused_ = size_t(c) * n;
        r_.size += int64_t(oused_);
        k -= c;
    }
}

// The header, up to the ":|" of its last line. The text is taken into t
// until one of its ", Size:" starts the fields; t holds at most headermax
// bytes, so what it took past the header is still in the input block.
bool reader::header() {
    std::string t;
    auto take = [&] {
        if (t.size() >= headermax || !more()) return false;
        const size_t k = std::min(end_ - pos_, headermax - t.size());
        t.append(reinterpret_cast<const char*>(b_) + pos_, k);
        pos_ += k;
        return true;
    };
    auto failat = [&](size_t i, std::string what) {
        const int64_t line = 1 + std::count(t.begin(), t.begin() + ptrdiff_t(i), '\n');
        const size_t nl = i == 0 ? std::string::npos : t.rfind('\n', i - 1);
        return fail(line, int64_t(i - (nl == std::string::npos ? 0 : nl + 1)) + 1, std::move(what));
    };
    const std::string_view file = format::filefield;
    const std::string nofile = "expected \"" + std::string(file) + "\"";
    bool last = !take();
    size_t from = file.size();         // where to look for the next ", Size:"
    size_t occ = std::string::npos;    // the ", Size:" being tried
    size_t worstat = 0;                // the furthest fault of those tried
    std::string worst;
    for (;; last = !take()) {
        if (t.size() < file.size() && !last) continue;
        if (t.empty()) return fail(1, 1, "the dump is empty");
        for (size_t i = 0; i < file.size(); ++i) {
            if (i == t.size()) return failat(i, "the dump ends inside the header");
            if (t[i] != file[i])
                return failat(0, t.rfind("\xef\xbb\xbf", 0) == 0 ? nofile + ", found a byte order mark" : nofile);
        }
        for (;;) {
            if (occ == std::string::npos) {
                occ = t.find(format::sizefield, from);
                if (occ == std::string::npos) {
                    from = std::max(from, t.size() - std::min(t.size(), format::sizefield.size() - 1));
                    break;
                }
            }
            format::fields f;
            format::fieldfault bad;
            size_t end = 0;
            const format::got g = format::parsefields(t, occ, last, f, end, bad);
            if (g == format::got::more) break;
            if (g == format::got::ok) {
                pos_ -= t.size() - end;
                r_.name.reserve(occ - file.size());
                for (size_t i = file.size(); i < occ; ++i)
                    if (!(t[i] == '\r' && i + 1 < occ && t[i + 1] == '\n')) r_.name += t[i];
                n_ = f.n;
                size_ = f.size;
                start_ = f.start;
                x_ = f.x;
                y_ = f.y;
                single_ = x_.len == 1 && y_.len == 1;
                r_.width = int32_t(f.n);
                r_.start = int64_t(f.start);
                r_.ranged = f.ranged;
                line_ = 1 + std::count(t.begin(), t.begin() + ptrdiff_t(end), '\n');
                linestart_ = end - 2;
                return true;
            }
            if (worst.empty() || bad.at >= worstat) {
                worstat = bad.at;
                worst = bad.what;
            }
            from = occ + 1;
            occ = std::string::npos;
        }
        if (!last) continue;
        const bool full = !eof_;
        if (!worst.empty()) {
            if (full && worstat == t.size()) return fail(1, 1, "the header is longer than 64 KiB");
            return failat(worstat, worst);
        }
        const size_t nl = t.find('\n');
        if (nl != std::string::npos) return failat(nl, "expected \"" + std::string(format::sizefield) + "\"");
        if (full) return fail(1, 1, "the header is longer than 64 KiB");
        return failat(t.size(), "the dump ends inside the header");
    }
}

// The rest of the ":| " line.
bool reader::barline() {
    if (need(3) > 0 && b_[pos_] == ' ') ++pos_;
    if (need(2) == 0) return failhere("the dump ends before its end-of-data row");
    if (!takeeol()) return fail(line_, 1, "expected \"" + std::string(format::barline) + "\"");
    return true;
}

// Whole bytes of glyphs of which one is longer than a byte, from pos_,
// as far as the text in the block holds them; stops, with nothing taken of
// that byte, at the first byte of eight that are not all glyphs, which the
// careful way then reads. Only fails when row_ cannot grow.
bool reader::glyphbytes(uint64_t& g) {
    const uint64_t gmax = 8 * n_;
    const size_t lx = x_.len, ly = y_.len, lmax = std::max(lx, ly), lmin = std::min(lx, ly);
    // A byte's eight glyphs at their longest, and a word at the last one's
    // start.
    const size_t span = 8 * lmax + 4;
    const size_t avail = need(size_t(std::min<uint64_t>((gmax - g) * lmax + 4, cap_ / 2)));
    if (avail < span) return true;
    if (!room(std::min<uint64_t>(gmax, g + avail / lmin) / 8 + 1)) return false;
    const unsigned char* const b = b_;
    const size_t end = end_, p = pos_;
    const glyphword x = wordof(x_.b, lx), y = wordof(y_.b, ly);
    unsigned char* const row = row_.get();
    size_t q = p;  // where the AVX2 kernels stop
#ifdef QUORLEX_AVX2
    if (wide_)
        q = lx != ly  ? maskglyphs(b, p, end, g, gmax, row, x_, y_)
            : lx == 2 ? planeglyphs<2>(b, p, end, g, gmax, row, x, y)
            : lx == 3 ? planeglyphs<3>(b, p, end, g, gmax, row, x, y)
                      : planeglyphs<4>(b, p, end, g, gmax, row, x, y);
#endif
    pos_ = lx != ly  ? mixedglyphs(b, q, end, g, gmax, row, x, y, lx, ly)
           : lx == 2 ? evenglyphs<2>(b, q, end, g, gmax, row, x, y)
           : lx == 3 ? evenglyphs<3>(b, q, end, g, gmax, row, x, y)
                     : evenglyphs<4>(b, q, end, g, gmax, row, x, y);
    return true;
}

// The glyphs of a row, from pos_ up to the first byte that is not one
// (or the end of the text), into row_. g counts them; bytestart is where
// the glyphs of the last byte begun start.
bool reader::glyphs(uint64_t& g, uint64_t& bytestart) {
    const uint64_t gmax = 8 * n_;
    auto toolong = [&] { return failhere("the row holds more than " + bytes(n_)); };
    acc_ = 0;
    if (!single_) {
        for (;;) {
            if (g % 8 == 0 && g < gmax && !glyphbytes(g)) return false;
            if (need(4) == 0) return true;
            const unsigned char* p = b_ + pos_;
            const size_t avail = end_ - pos_;
            // Most often the "|" after a row's last glyph.
            if (p[0] != x_.b[0] && p[0] != y_.b[0]) return true;
            unsigned bit;
            size_t len;
            if (avail >= x_.len && std::memcmp(p, x_.b, x_.len) == 0) {
                bit = 1;
                len = x_.len;
            } else if (avail >= y_.len && std::memcmp(p, y_.b, y_.len) == 0) {
                bit = 0;
                len = y_.len;
            } else {
                return true;
            }
            if (g == gmax) return toolong();
            if (!room(g / 8 + 1)) return false;
            if (g % 8 == 0) bytestart = at();
            acc_ = acc_ << 1 | bit;
            if (++g % 8 == 0) row_[g / 8 - 1] = static_cast<unsigned char>(acc_);
            pos_ += len;
        }
    }
    const unsigned char x = x_.b[0], y = y_.b[0];
    while (more()) {
        size_t p = pos_;
        const size_t e = end_;
        if (!room(std::min(gmax, g + (e - p)) / 8 + 1)) return false;
        if (g % 8 == 0) p = glyphs_(b_, p, e, g, gmax, row_.get(), x, y);
        for (; p < e; ++p) {
            const unsigned char c = b_[p];
            unsigned bit;
            if (c == x) {
                bit = 1;
            } else if (c == y) {
                bit = 0;
            } else {
                pos_ = p;
                return true;
            }
            if (g == gmax) {
                pos_ = p;
                return toolong();
            }
            if (g % 8 == 0) bytestart = base_ + p;
            acc_ = acc_ << 1 | bit;
            if (++g % 8 == 0) {
                row_[g / 8 - 1] = static_cast<unsigned char>(acc_);
                if (e - p > 16) p = glyphs_(b_, p + 1, e, g, gmax, row_.get(), x, y) - 1;
            }
        }
        pos_ = p;
    }
    return true;
}

// From the "|" of a complete row to the end of its line: 1 when its values
// are those of its bytes, 0 when they differ, are missing or cut short,
// -1 when the text ends there.
int reader::values() {
    ++pos_;
    const size_t n = size_t(n_);
    const unsigned char* row = row_.get();
    // Most rows: the text as the writer makes it, trailing space or not,
    // compared a value at a time with the text each byte's value has, in
    // pieces of up to fastn_ values that fit in half a block; pos_ is at
    // the blank before value idx.
    uint64_t idx = 0;
    for (;;) {
        const size_t k = std::min(size_t(n - idx), size_t(fastn_));
        if (need(4 * k + 8) < 4 * k + 8 || b_[pos_] != ' ') break;
        const unsigned char* q = b_ + pos_ + 1;
        // Fewer than sixteen bytes get nothing from the AVX2 kernel.
        const bool same = k < 16 ? plainvalues(q, row + idx, k) : values_(q, row + idx, k);
        if (!same) break;
        if (idx + k < n) {
            // More follow, after the last one's blank.
            if (*q != ' ') break;
            pos_ = size_t(q - b_);
            idx += k;
            continue;
        }
        if (*q == ' ') ++q;
        size_t e = size_t(q - b_);
        if (b_[e] == '\r') ++e;  // the room asked for covers it
        if (b_[e] == '\n' && (e == size_t(q - b_) || b_[e - 1] == '\r')) {
            pos_ = e + 1;
            newline();
            return 1;
        }
        break;
    }
    // Otherwise the numbers are read, blanks between them as they come,
    // from the first not yet compared.
    unsigned v = 0;
    bool in = false, bad = false;
    for (;;) {
        if (!more()) {
            failhere("the dump ends inside a row");
            return -1;
        }
        if (bad) {
            const unsigned char* b = b_;
            const void* nl = std::memchr(b + pos_, '\n', end_ - pos_);
            if (nl == nullptr) {
                pos_ = end_;
                continue;
            }
            pos_ = size_t(static_cast<const unsigned char*>(nl) - b) + 1;
            newline();
            return 0;
        }
        const unsigned char c = b_[pos_];
        if (c >= '0' && c <= '9') {
            v = std::min(v * 10 + unsigned(c - '0'), 1000u);
            in = true;
            ++pos_;
            continue;
        }
        if (in) {
            if (idx >= n || v != row[idx]) bad = true;
            ++idx;
            in = false;
            v = 0;
        }
        if (c == '\n' || (c == '\r' && need(2) >= 2 && b_[pos_ + 1] == '\n')) {
            takeeol();
            return !bad && idx == n ? 1 : 0;
        }
        if (c != ' ' && c != '\t') bad = true;
        ++pos_;
    }
}

// Complete rows as the writer makes them, one-byte glyphs, each one's
// whole text (len bytes) in the block and at the offset next expects:
// their bytes go straight into the output block, next moves past them.
// Returns how many; it stops, with nothing of that row taken, at any other
// row, which the careful way then reads. The state it changes is kept in
// locals, so that the loop is not held up by stores and loads of it.
uint64_t reader::wholerows(offtext& next, uint64_t limit, size_t len) {
    if (need(len) < len) return 0;
    const size_t n = size_t(n_);
    const unsigned char* const b = b_;
    const size_t end = end_;
    const unsigned char x = x_.b[0], y = y_.b[0];
    const rowfn kernel = wholek_;
    unsigned char* const obuf = reinterpret_cast<unsigned char*>(obuf_.get());
    size_t pos = pos_, oused = oused_;
    uint64_t taken = 0;             // rows in all
    uint64_t lines = 0, since = 0;  // lines and bytes since the last flush
    const auto sync = [&] {
        pos_ = pos;
        oused_ = oused;
        line_ += int64_t(lines);
        linestart_ = base_ + pos;
        r_.size += int64_t(since);
        if (since > 0) lastinplace_ = true;
        lines = since = 0;
    };
    while (end - pos >= len) {
        // A "*" after a row taken here, the copies it stands for in the
        // block, and the complete row after it: all of them or none.
        uint64_t copies = 0;
        size_t at = pos;  // the row's offset
        const uint64_t before = next.value();
        if (b[pos] == '*') {
            if (taken == 0 || end - pos < len + 24) break;
            at = pos + 1;
            if (b[at] == '\r') ++at;
            if (b[at++] != '\n') break;
            uint64_t v = 0;
            if (format::offsetat(b + at, end - at, v) == 0) break;
            const uint64_t prev = next.value() - n;
            if (v <= next.value() || v >= endoff_) break;
            const uint64_t gap = (v - prev) / n;
            // The copies and the row fit in the block; else the careful way.
            if (gap * n != v - prev || gap > (outblock - oused) / n) break;
            copies = gap - 1;
            next.set(v);
        }
        if (copies == 0) {
            if (next.value() + n > limit) break;
            if (outblock - oused < n) {
                sync();
                flush();
                if (writefailed_) return 0;
                oused = 0;
            }
        }
        const unsigned char* q = nullptr;
        bool ok = next.matches(b + at, end - at) && b[at + next.len() + 1] == ' ' &&
                  kernel(b + at + next.len() + 2, n, obuf + oused + copies * n, x, y, q);
        if (ok) {
            if (*q == ' ') ++q;
            if (*q == '\r') ++q;
            ok = *q == '\n';
        }
        if (!ok) {
            next.set(before);  // nothing of a "*" taken
            break;
        }
        if (copies > 0) {
            // The copies, doubling those made, from the last row.
            unsigned char* const c = obuf + oused;
            const size_t clen = size_t(copies) * n;
            std::memcpy(c, c - n, n);
            for (size_t have = n; have < clen; have *= 2) std::memcpy(c + have, c, std::min(have, clen - have));
            lines += 1;
        }
        pos = size_t(q - b) + 1;
        oused += size_t(copies + 1) * n;
        since += (copies + 1) * n;
        ++taken;
        ++lines;
        next.set(next.value() + n);
    }
    sync();
    return taken;
}

bool reader::rows() {
    const uint64_t n = n_;
    const uint64_t limit = start_ + size_;          // just past the last byte
    const uint64_t endoff = start_ + size_ / n * n;  // the end-of-data row's offset
    endoff_ = endoff;
    const std::string pair = "expected \"" + x_.text() + "\" or \"" + y_.text() + "\"";
    const std::string toomany = "the rows hold more than the header's size of " + bytes(size_);
    const char* nofull = "expected a complete row after \"*\"";
    fastn_ = (cap_ / 2 - 8) / 4;
    // The text wholerow needs in the block: the offset, 8n glyphs, the
    // values and the room the values kernels ask for.
    const bool whole = single_ && n <= (cap_ / 2 - std::min<size_t>(cap_ / 2, 48)) / 12;
    const size_t wholelen = whole ? size_t(12 * n + 48) : 0;
    if (whole && !room(n)) return false;
    offtext next(start_);
    uint64_t prev = 0;  // the offset of the last complete row
    bool havefull = false, afterstar = false;
    auto isfooter = [&](const unsigned char* p, size_t avail) {
        return avail >= format::footerstart.size() &&
               std::memcmp(p, format::footerstart.data(), format::footerstart.size()) == 0;
    };
    for (;;) {
        if (whole && wholerows(next, limit, wholelen) > 0) {
            prev = next.value() - n;
            havefull = true;
            afterstar = false;
            continue;
        }
        if (writefailed_) return false;
        // The careful way reads into row_.
        keeplast();
        const int64_t rowline = line_;
        const size_t avail = need(20);
        if (avail == 0) return failhere("the dump ends before its end-of-data row");
        const unsigned char* p = b_ + pos_;
        if (p[0] == '*') {
            if (!havefull) return failhere("\"*\" with no row before it");
            ++pos_;
            if (avail > 1 && !takeeol()) return failhere("expected the end of the line after \"*\"");
            afterstar = true;
            // The next row's offset is checked here, and the run's copies
            // made, so that the row itself may be read the fast way.
            const size_t left = need(20);
            if (left == 0) return failhere("the dump ends before its end-of-data row");
            const unsigned char* o = b_ + pos_;
            if (o[0] == '*') return failhere(nofull);
            uint64_t v = 0;
            if (format::offsetat(o, left, v) == 0) {
                if (isfooter(o, left)) return failhere(nofull);
                return failhere("expected an offset in upper-case hexadecimal");
            }
            const uint64_t gap = v > prev ? (v - prev) / n : 0;  // rows, one division
            if (v <= prev || gap * n != v - prev)
                return failhere("the gap after \"*\" is not a whole number of rows");
            if (gap == 1) return failhere("\"*\" stands for no rows");
            if (v == endoff) return failhere(nofull);
            if (v > endoff) return failhere(toomany);
            repeat(gap - 1);
            if (writefailed_) return false;
            next.set(v);
            continue;
        }
        // The offset, which after a "*" is checked already.
        if (!next.matches(p, avail)) {
            if (isfooter(p, avail)) return failhere("the end-of-data row is missing");
            if (avail <= next.len() && std::memcmp(p, next.digits().data(), avail) == 0) {
                pos_ = end_;
                return failhere("the dump ends inside a row");
            }
            return failhere("expected offset " + next.digits());
        }
        const uint64_t off = next.value();
        pos_ += next.len() + 1;

        uint64_t g = 0, bytestart = at();
        if (need(1) > 0 && b_[pos_] == ' ') {
            ++pos_;
            if (!glyphs(g, bytestart)) return false;
        } else if (!ateol()) {
            return failhere("expected \": \" after the offset");
        }
        // A row cut short, unless it is a whole end-of-data row.
        const bool cut = need(1) == 0;
        const auto faultat = [&](int64_t col, std::string what) {
            return cut ? failhere("the dump ends inside a row") : fail(rowline, col, std::move(what));
        };
        const auto notwhole = [&] { return faultat(colof(bytestart), "the glyphs are not a whole number of bytes"); };

        if (!cut && b_[pos_] == '|') {
            if (g % 8 != 0) return notwhole();
            if (g < 8 * n) return failhere("the row holds " + bytes(g / 8) + ", not " + std::to_string(n));
            if (off + n > limit) return fail(rowline, 1, toomany);
            const int same = values();
            if (same < 0) return false;
            if (same == 0 && r_.mismatched++ == 0) r_.firstmismatch = rowline;
            put(row_.get(), size_t(n));
            if (writefailed_) return false;
            prev = off;
            next.set(off + n);
            havefull = true;
            afterstar = false;
            continue;
        }
        if (!ateol()) return failhere(pair);

        // The end-of-data row: the bytes of a partial row, if any, then
        // eight set glyphs.
        if (afterstar) return faultat(1, nofull);
        if (x_.len == 1 && x_.b[0] == ' ' && off == endoff) {
            // Set glyphs trimmed from the end of the line.
            const uint64_t want = 8 * (limit - off) + 8;
            if (g < want && !room(want / 8)) return false;
            for (; g < want; ++g) {
                acc_ = acc_ << 1 | 1;
                if ((g + 1) % 8 == 0) row_[g / 8] = static_cast<unsigned char>(acc_);
            }
        }
        if (g % 8 != 0) return notwhole();
        if (g == 0 || row_[g / 8 - 1] != 0xFF) return faultat(colof(at()), "expected \"|\" or the end-of-data glyphs");
        const uint64_t held = off - start_ + g / 8 - 1;
        if (held != size_)
            return faultat(1, "the rows hold " + bytes(held) + ", but the header's size is " + std::to_string(size_));
        put(row_.get(), size_t(g / 8 - 1));
        if (writefailed_) return false;
        takeeol();
        return true;
    }
}

// The three footer lines; the last one's web address may be any.
bool reader::footer() {
    const std::string want = format::footertext(r_.name);
    const int64_t first = line_;
    const size_t namefrom = format::footerstart.size(), nameto = namefrom + r_.name.size() + 2;
    for (size_t i = 0; i < want.size(); ++i) {
        const size_t avail = need(2);
        if (avail == 0)
            return failhere(i == 0 ? "the dump ends before its footer" : "the dump ends inside its footer");
        unsigned char c = b_[pos_];
        size_t step = 1;
        if (c == '\r' && avail >= 2 && b_[pos_ + 1] == '\n') {
            c = '\n';
            step = 2;
        }
        if (c != static_cast<unsigned char>(want[i])) {
            if (i >= namefrom && i < nameto) return fail(first, int64_t(namefrom) + 1, "the footer names another file");
            return failhere("expected the footer");
        }
        pos_ += step;
        if (c == '\n') newline();
    }
    while (more()) {
        const unsigned char* b = b_;
        const void* nl = std::memchr(b + pos_, '\n', end_ - pos_);
        if (nl != nullptr) {
            pos_ = size_t(static_cast<const unsigned char*>(nl) - b) + 1;
            newline();
            break;
        }
        pos_ = end_;
    }
    if (more()) return failhere("text after the footer");
    return true;
}

revresult reader::run() {
    // Sixteen bytes more than a block, so that a wide load near its end
    // stays inside.
    if (!viewing_) {
        own_.reset(new (std::nothrow) unsigned char[cap_ + 16]);
        b_ = own_.get();
    }
    obuf_.reset(new (std::nothrow) char[outblock]);
    if ((!viewing_ && !own_) || !obuf_) {
        r_.status = revresult::nomemory;
        return r_;
    }
    const bool ok = header() && barline() && rows() && footer();
    if (ok) flush();
    if (readfailed_)
        r_.status = revresult::readfailed;
    else if (faulted_)
        r_.status = revresult::faulty;
    else if (nomemory_)
        r_.status = revresult::nomemory;
    else if (writefailed_)
        r_.status = revresult::writefailed;
    else
        r_.status = revresult::done;
    return r_;
}

}  // namespace

revresult reversedump(source& in, sink& out, size_t block, revkernels k) {
    reader rd(in, out, block, k);
    return rd.run();
}

std::string mismatchnote(const revresult& r) {
    if (r.mismatched == 0) return {};
    const std::string line = std::to_string(r.firstmismatch);
    if (r.mismatched == 1)
        return "1 row has values that differ from their glyphs; the glyphs were used; it is line " + line;
    return std::to_string(r.mismatched) +
           " rows have values that differ from their glyphs; the glyphs were used; the first is line " + line;
}

std::string faulttext(const std::string& dumpfile, const revfault& f) {
    return dumpfile + ":" + std::to_string(f.line) + ":" + std::to_string(f.col) + ": " + f.what;
}

}  // namespace quorlex
