// The AVX2 parts the writer's AVX2 kits share: 32 glyphs from four bytes
// (the bit order that of format/bits.h), and the values sixteen at a time
// from decimal16.
#pragma once

#include <algorithm>
#include <cstring>

#include "converter/format/bits.h"
#include "converter/kernels/decimal_avx2.h"
#include "converter/kernels/write_rows.h"

#ifdef QUORLEX_AVX2
namespace quorlex::kernels {

// The glyphs of bytes 0 to 3 of each lane of v, in 32 bytes: set where the
// bit is, clear elsewhere; bits holds format::lanemasks of the order.
AVX2 inline void glyphs32xy(char* o, __m256i v, __m256i set, __m256i clear,
                            __m256i bits = _mm256_set1_epi64x(int64_t(format::lanemasks()))) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    __m256i on = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, spread), bits), bits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_blendv_epi8(clear, set, on));
}

AVX2 inline void glyphs32(char* o, __m256i v) {
    glyphs32xy(o, v, _mm256_set1_epi8('#'), _mm256_set1_epi8(' '));
}

// The values of s[0, 16), of which the first k (1 to 16) count. A group
// past the k-th value is not stored; the one it ends in is stored whole
// and counted to its k-th text. The input block has room for the load, the
// output block for the store.
AVX2 inline char* avx2sixteen(char* o, const unsigned char* s, size_t k) {
    const dec16 d = decimal16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    for (size_t g = 0; g < 4 && 4 * g < k; ++g) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), d.packed(g));
        o += d.len(g, std::min<size_t>(4, k - 4 * g));
    }
    return o;
}

// The values sixteen at a time.
AVX2 inline char* avx2values(char* o, const unsigned char* s, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) o = avx2sixteen(o, s + i, 16);
    // Eight or fewer left are quicker from the table.
    return count - i > 8 ? avx2sixteen(o, s + i, count - i) : tablevalues(o, s + i, count - i);
}

// The values of a narrow row of more than eight bytes with AVX2, as
// fixedrow takes them: a base of the AVX2 kits' row types.
struct avx2valuerow {
    template <size_t N>
    AVX2 static char* values(char* o, const unsigned char* s) {
        return avx2sixteen(o, s, N);
    }
};

}  // namespace quorlex::kernels
#endif
