// The SSE2 glyph writer of a row of up to 16 bytes, which the SSE2 kits
// (default and chosen glyphs) share: 16 glyphs a store, the bit order that
// of format/bits.h.
#pragma once

#include <cstddef>

#include "converter/format/bits.h"
#include "converter/kernels/simd.h"

#if defined(__SSE2__)
namespace quorlex::kernels {

// The glyphs of a row of N bytes (up to 16): its bytes loaded in one (the
// input block has room for the load past its end), each byte spread to
// the eight lanes of its glyphs, and in each lane the bit of that lane
// tested with bits (format::lanemasks of the order). A set lane gets
// clear ^ flip, flip being set ^ clear.
template <size_t N>
inline char* sse2put(char* o, const unsigned char* s, __m128i flip, __m128i clear,
                     __m128i bits = _mm_set1_epi64x(int64_t(format::lanemasks()))) {
    auto put16 = [&](char* p, __m128i v) {
        __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_xor_si128(_mm_and_si128(set, flip), clear));
    };
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i twice[2] = {_mm_unpacklo_epi8(x, x), _mm_unpackhi_epi8(x, x)};
    // Each store holds the glyphs of two bytes, from byte 8 * h + 2 * j.
    for (size_t h = 0; h < 2 && 8 * h < N; ++h) {
        __m128i lo = _mm_unpacklo_epi16(twice[h], twice[h]);
        __m128i hi = _mm_unpackhi_epi16(twice[h], twice[h]);
        const __m128i quarter[4] = {_mm_unpacklo_epi32(lo, lo), _mm_unpackhi_epi32(lo, lo),
                                    _mm_unpacklo_epi32(hi, hi), _mm_unpackhi_epi32(hi, hi)};
        for (size_t j = 0; j < 4 && 8 * h + 2 * j < N; ++j) put16(o + 64 * h + 16 * j, quarter[j]);
    }
    return o + 8 * N;
}

}  // namespace quorlex::kernels
#endif
