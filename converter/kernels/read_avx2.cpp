// The reader's AVX2 kernels, built for every x86-64 target and run only
// where the processor has AVX2: one-byte glyphs thirty-two at a time,
// values sixteen at a time, whole rows, and multi-byte glyphs by planes or
// by their first bytes' masks.
#include "converter/kernels/decimal_avx2.h"
#include "converter/kernels/read.h"
#include "converter/kernels/simd.h"

#ifdef QUORLEX_AVX2

namespace quorlex::kernels {

namespace {

// The shuffle that puts each eight glyphs in bit order: lane k of each
// eight takes the glyph that bit k of its byte shows.
struct byteshuffle {
    signed char s[32];
};

constexpr byteshuffle makebitorder() {
    byteshuffle t{};
    for (unsigned j = 0; j < 32; ++j) t.s[j] = static_cast<signed char>((j & ~7u) + glyphofbit(j & 7));
    return t;
}

constexpr byteshuffle bitorder = makebitorder();

// Thirty-two glyphs at a time. Each eight are put in bit order first, so
// that the mask of the set ones is the four bytes themselves.
AVX2 size_t avx2glyphs(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax,
                       unsigned char* out, unsigned char x, unsigned char y) {
    const __m256i vx = _mm256_set1_epi8(char(x));
    const __m256i vy = _mm256_set1_epi8(char(y));
    const __m256i rev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bitorder.s));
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

// Sixteen values, the bytes x, checked against the text at t: their texts
// made as the writer makes them (decimal16), each four compared with the
// text at once. t moves past them, spaces and all; the result has a bit set
// for each byte of text that differs, the last value's space compared only
// where more follow.
AVX2 __attribute__((always_inline)) inline unsigned values16(__m128i x, const unsigned char*& t, bool more) {
    const dec16 d = decimal16(x);
    unsigned bad = 0;
    for (size_t g = 0; g < 4; ++g) {
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const unsigned len = d.len(g);
        const unsigned eq = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(d.packed(g), got)));
        const unsigned want = (1u << (len - (g == 3 && !more ? 1 : 0))) - 1;
        bad |= ~eq & want;
        t += len;
    }
    return bad;
}

// The values of any row of sixteen bytes or more, sixteen at a time.
AVX2 bool avx2values(const unsigned char*& q, const unsigned char* row, size_t n) {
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
    return scalarvalues(q, row + i, n - i) && bad == 0;
}

// A whole row, the kernels above inlined.
AVX2 bool avx2row(const unsigned char* t, size_t n, unsigned char* out, unsigned char x, unsigned char y,
                  const unsigned char*& q) {
    const __m256i vx = _mm256_set1_epi8(char(x));
    const __m256i vy = _mm256_set1_epi8(char(y));
    const __m256i rev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bitorder.s));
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
        return scalarvalues(q, out, n);
    }
    uint64_t g = 8 * i;
    if ((i < n && avx2glyphs(t, 8 * i, 8 * n, g, 8 * n, out, x, y) != 8 * n) || t[8 * n] != '|' ||
        t[8 * n + 1] != ' ')
        return false;
    q = t + 8 * n + 2;
    return avx2values(q, out, n);
}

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
                const size_t i = 8 * (k / 8) + glyphofbit(unsigned(k % 8));
                const size_t at = len * i + j;
                t.s[j][r][k] = static_cast<signed char>(at / 16 == r ? int(at % 16) : -128);
            }
    return t;
}

constexpr planeshuffles shuffles2 = makeshuffles(2), shuffles3 = makeshuffles(3), shuffles4 = makeshuffles(4);

// Sixteen glyphs of L bytes at a time, their bytes gathered into
// L planes and each plane compared with the glyphs' bytes at once.
template <size_t L>
AVX2 size_t planeglyphs(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax,
                        unsigned char* row, glyphword x, glyphword y, size_t, size_t) {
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

// For glyphs of different lengths: the text of a byte's eight
// glyphs is at most 32 bytes, one load. The two glyphs' first bytes, which
// differ, mark where glyphs start (in UTF-8 no byte that goes on a
// character is one that starts one); the eight first starts give the
// byte, and the text up to the eighth glyph's end must be those glyphs and
// nothing else: each start followed by its glyph's other bytes, and every
// byte one of them.
AVX2 size_t avx2mixed(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax,
                      unsigned char* row, glyphword x, glyphword y, size_t lx, size_t ly) {
    const __m256i fx = _mm256_set1_epi8(char(x.w)), fy = _mm256_set1_epi8(char(y.w));
    while (end - p >= 32 && g < gmax) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p));
        const uint64_t sx = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, fx)));
        const uint64_t sy = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, fy)));
        uint64_t starts = sx | sy;
        unsigned byte = 0, last = 0;
        for (unsigned i = 0; i < 8; ++i) {
            last = unsigned(__builtin_ctzll(starts | uint64_t(1) << 63));  // 63: too few starts
            byte |= (sx >> last & 1) != 0 ? format::mask(i) : 0u;
            starts &= starts - 1;
        }
        const size_t len = last + ((sx >> last & 1) != 0 ? lx : ly);
        if (len > 32) break;
        const uint64_t want = (uint64_t(1) << len) - 1;
        uint64_t cover = sx | sy, wrong = 0;
        for (size_t j = 1; j < lx; ++j) {
            const uint64_t e = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(x.w >> (8 * j))))));
            wrong |= (sx << j) & ~e;
            cover |= sx << j;
        }
        for (size_t j = 1; j < ly; ++j) {
            const uint64_t e = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(y.w >> (8 * j))))));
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


}  // namespace

const readset avx2readers{avx2glyphs, avx2values, avx2row, {planeglyphs<2>, planeglyphs<3>, planeglyphs<4>}, avx2mixed};

}  // namespace quorlex::kernels

#endif
