// The reader's SSE2 kernels: one-byte glyphs sixteen at a time; the values
// and the multi-byte glyphs are the scalar kernels'.
#include "converter/kernels/read.h"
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

}  // namespace

const readset sse2readers{sse2glyphs, scalarvalues, rowby<sse2glyphs>,
                          {scalareven<2>, scalareven<3>, scalareven<4>}, scalarmixed};

}  // namespace quorlex::kernels

#endif
