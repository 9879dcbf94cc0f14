// The reader's SSE2 kernels: one-byte glyphs sixteen at a time, glyphs of
// two and four bytes eight at a time, glyphs of different lengths sixteen
// bytes of text at a time; the values and glyphs of three bytes are the
// scalar kernels'.
#include "converter/kernels/read.h"
#include "converter/kernels/read_mixed.h"
#include "converter/kernels/simd.h"

#if defined(__SSE2__)

namespace quorlex::kernels {

namespace {

// The masks have glyph i in bit i, which the table turns into the byte.
size_t sse2glyphs(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax, unsigned char* out,
                  unsigned char x, unsigned char y) {
    const __m128i vx = _mm_set1_epi8(char(x));
    const __m128i vy = _mm_set1_epi8(char(y));
    while (e - p >= 16 && gmax - g >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        const unsigned mx = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vx)));
        const unsigned my = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vy)));
        if ((mx | my) != 0xFFFF) break;
        out[g / 8] = readtab.rev[mx & 255];
        out[g / 8 + 1] = readtab.rev[mx >> 8];
        g += 16;
        p += 16;
    }
    if (e - p >= 8 && gmax - g >= 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + p));
        const unsigned mx = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vx))) & 255;
        const unsigned my = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vy))) & 255;
        if ((mx | my) == 255) {
            out[g / 8] = readtab.rev[mx];
            g += 8;
            p += 8;
        }
    }
    return p;
}

// Glyphs of two or four bytes, each compared whole as a lane of that
// width, a byte's eight at a time; it stops where the reference does.
template <size_t L>
size_t sse2even(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                glyphword x, glyphword y, size_t, size_t) {
    const auto lanes = [](uint32_t w) {
        return L == 2 ? _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(w))) : _mm_set1_epi32(int(w));
    };
    const __m128i vx = lanes(x.w), vy = lanes(y.w);
    while (end - p >= 8 * L && gmax - g >= 8) {
        const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        __m128i isx, isy;
        if (L == 2) {
            isx = _mm_cmpeq_epi16(t0, vx);
            isy = _mm_cmpeq_epi16(t0, vy);
        } else {
            const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p + 16));
            isx = _mm_packs_epi32(_mm_cmpeq_epi32(t0, vx), _mm_cmpeq_epi32(t1, vx));
            isy = _mm_packs_epi32(_mm_cmpeq_epi32(t0, vy), _mm_cmpeq_epi32(t1, vy));
        }
        const unsigned m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(isx, isy)));
        if (((m | m >> 8) & 0xFF) != 0xFF) break;
        row[g / 8] = readtab.rev[m & 0xFF];
        g += 8;
        p += 8 * L;
    }
    return p;
}

// For four bytes of text, the mask of those that start a character (high
// nibble of the index) and of those that start x (low): the bits of the
// characters, x or not, in order, and (high nibble) how many.
struct picktable {
    unsigned char t[256];
};

constexpr picktable makepicks() {
    picktable p{};
    for (unsigned s = 0; s < 16; ++s)
        for (unsigned x = 0; x < 16; ++x) {
            unsigned bits = 0, k = 0;
            for (unsigned i = 0; i < 4; ++i)
                if (s >> i & 1) bits |= (x >> i & 1) << k++;
            p.t[s << 4 | x] = static_cast<unsigned char>(bits | k << 4);
        }
    return p;
}

constexpr picktable picks = makepicks();

// Glyphs of different lengths as the AVX2 kernel reads them, sixteen bytes
// of text at a time, the bits of the characters gathered four bytes at a
// time from a table.
template <size_t CX, size_t CY, bool TWICE>
size_t mixedby(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
               glyphword x, glyphword y) {
    __m128i vx[CX], vy[CY];
    for (size_t j = 0; j < CX; ++j) vx[j] = _mm_set1_epi8(char(x.w >> (8 * j)));
    for (size_t j = 0; j < CY; ++j) vy[j] = _mm_set1_epi8(char(y.w >> (8 * j)));
    gatherer<TWICE> got(row + g / 8, (gmax - g) / 8);
    uint32_t carryx[CX] = {}, carryy[CY] = {}, carryend = 0;  // from the 16 before
    for (size_t w = p; end - w >= 16; w += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + w));
        const uint32_t sx = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vx[0])));
        const uint32_t sy = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vy[0])));
        uint32_t cover = sx | sy, wrong = 0;
        for (size_t j = 1; j < CX; ++j) {
            const uint32_t want = sx << j | carryx[j];
            wrong |= want & ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vx[j])));
            cover |= want;
            carryx[j] = want >> 16;
        }
        for (size_t j = 1; j < CY; ++j) {
            const uint32_t want = sy << j | carryy[j];
            wrong |= want & ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vy[j])));
            cover |= want;
            carryy[j] = want >> 16;
        }
        const unsigned f = unsigned(__builtin_ctz(((wrong | ~cover) & 0xFFFFu) | 1u << 16));
        const uint32_t allends = sx << (CX - 1) | sy << (CY - 1) | carryend;
        carryend = allends >> 16;
        const uint32_t ends = allends & ((1u << f) - 1);
        const uint32_t starts = sx | sy;
        uint32_t bits = 0;
        unsigned k = 0;
        for (unsigned q = 0; q < 16; q += 4) {
            const unsigned e = picks.t[(starts >> q & 15) << 4 | (sx >> q & 15)];
            bits |= (e & 15) << k;
            k += e >> 4;
        }
        if (!got.add(w, ends, unsigned(bytetab.ones[ends & 255] + bytetab.ones[ends >> 8]), bits, k) || f < 16) break;
    }
    return got.stop(p, g);
}

template <size_t CX, size_t CY, bool TWICE>
struct mixedof {
    static size_t run(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                      glyphword x, glyphword y, size_t, size_t) {
        return mixedby<CX, CY, TWICE>(b, p, end, g, gmax, row, x, y);
    }
};

constexpr mixedtable mixedkernels = makemixed<mixedof>();

// Glyphs of different lengths, by the form of the pair.
widefn sse2mixedfor(glyphword x, glyphword y, size_t lx, size_t ly) { return mixedin(mixedkernels, x, y, lx, ly); }

size_t sse2mixed(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                 glyphword x, glyphword y, size_t lx, size_t ly) {
    return sse2mixedfor(x, y, lx, ly)(b, p, end, g, gmax, row, x, y, lx, ly);
}

}  // namespace

const readset sse2readers{sse2glyphs, scalarvalues<>, rowby<sse2glyphs>, rowby<sse2glyphs, true>,
                          rowsby<rowby<sse2glyphs>, rowby<sse2glyphs, true>>, pairrowsby,
                          {sse2even<2>, scalareven<3>, sse2even<4>}, sse2mixed, sse2mixedfor, norowfor,
                          norowsfor};

}  // namespace quorlex::kernels

#endif
