// The writer's AVX2 kit for chosen one-byte glyphs.
#include "converter/kernels/write_avx2.h"

#ifdef QUORLEX_AVX2
namespace quorlex::kernels {
namespace {

// Sixteen input bytes a pass become 128 glyphs, then four a pass become 32, and the table takes
// the last three at most. With count 23 that is one pass of sixteen, one of four and three bytes
// left for the table.
AVX2 char* avx2glyphsxy(char* o, const unsigned char* s, size_t count, const glyphset& g) {
    const __m256i set = _mm256_set1_epi8(g.set), clear = _mm256_set1_epi8(g.clear);
    const __m256i bits = _mm256_set1_epi64x(int64_t(g.lanes));
    size_t i = 0;
    for (; i + 16 <= count; i += 16, o += 128) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m256i v = _mm256_broadcastsi128_si256(x);
        // Both 128-bit halves hold the same sixteen bytes, since the byte shifts below work within
        // each half: a shift by 4 brings bytes 4 to 7 to the bottom of both.
        glyphs32xy(o, v, set, clear, bits);
        glyphs32xy(o + 32, _mm256_srli_si256(v, 4), set, clear, bits);
        glyphs32xy(o + 64, _mm256_srli_si256(v, 8), set, clear, bits);
        glyphs32xy(o + 96, _mm256_srli_si256(v, 12), set, clear, bits);
    }
    // Only four bytes are loaded, so nothing past s + count is read.
    for (; i + 4 <= count; i += 4, o += 32) {
        int32_t four;
        std::memcpy(&four, s + i, 4);
        glyphs32xy(o, _mm256_set1_epi32(four), set, clear, bits);
    }
    return tableglyphsxy(o, s + i, count - i, g);
}

// The three vectors are made once for a call and reused for each row, so put is a const member and
// not static as in the plain kits.
struct avx2rowxy : avx2valuerow {
    static constexpr bool plain = false;
    __m256i set, clear, bits;
    template <size_t N>
    AVX2 char* put(char* o, const unsigned char* s) const {
        // Sixteen bytes are loaded whatever N is, so s must have that many readable even for a
        // shorter row.
        __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        glyphs32xy(o, v, set, clear, bits);
        if constexpr (N > 4) glyphs32xy(o + 32, _mm256_srli_si256(v, 4), set, clear, bits);
        if constexpr (N > 8) glyphs32xy(o + 64, _mm256_srli_si256(v, 8), set, clear, bits);
        if constexpr (N > 12) glyphs32xy(o + 96, _mm256_srli_si256(v, 12), set, clear, bits);
        return o + 8 * N;
    }
};

[[gnu::flatten]] AVX2 char* avx2rowsxy(char* o, const unsigned char* s, size_t n, size_t count,
                                       uint64_t start, offsettext& hexof, rowcounts& counts,
                                       const glyphset& g) {
    const avx2rowxy row = {{}, _mm256_set1_epi8(g.set), _mm256_set1_epi8(g.clear),
                           _mm256_set1_epi64x(int64_t(g.lanes))};
    return anyrows<avx2glyphsxy, avx2values>(o, s, n, count, start, hexof, counts, row, g);
}

[[gnu::flatten]] AVX2 size_t avx2squeezexy(char*& o, const unsigned char* s, size_t n, size_t count,
                                           uint64_t start, offsettext& hexof, rowcounts& counts,
                                           const glyphset& g) {
    const avx2rowxy row = {{}, _mm256_set1_epi8(g.set), _mm256_set1_epi8(g.clear),
                           _mm256_set1_epi64x(int64_t(g.lanes))};
    return anysqueeze(o, s, n, count, start, hexof, counts, row, narrow);
}

}  // namespace

// The entries are positional: glyphs, rows, squeeze.
constinit const styledkit avx2styledkit = {avx2glyphsxy, avx2rowsxy, avx2squeezexy};

}  // namespace quorlex::kernels
#endif
