// The writer's AVX2 kit: 32 glyphs a store, the values from decimal16.
#include "converter/kernels/write_avx2.h"

#ifdef QUORLEX_AVX2
namespace quorlex::kernels {
namespace {

// The glyphs of a row of N bytes (up to 16): its bytes from one load (the
// input block has room for the load past its end), 32 glyphs a store;
// shifting the lanes brings the next four bytes to the front.
struct avx2row : avx2valuerow {
    static constexpr bool plain = true;
    template <size_t N>
    AVX2 static char* put(char* o, const unsigned char* s) {
        __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        glyphs32(o, v);
        if constexpr (N > 4) glyphs32(o + 32, _mm256_srli_si256(v, 4));
        if constexpr (N > 8) glyphs32(o + 64, _mm256_srli_si256(v, 8));
        if constexpr (N > 12) glyphs32(o + 96, _mm256_srli_si256(v, 12));
        return o + 8 * N;
    }
};

// The glyphs sixteen bytes at a time, then four.
AVX2 char* avx2glyphs(char* o, const unsigned char* s, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16, o += 128) avx2row::put<16>(o, s + i);
    // Four at a time, the last one or more past the bytes asked for: the
    // input block has room for the load, the output block for the store.
    for (; i < count; i += 4) {
        int32_t four;
        std::memcpy(&four, s + i, 4);
        glyphs32(o, _mm256_set1_epi32(four));
        o += 8 * std::min<size_t>(4, count - i);
    }
    return o;
}

[[gnu::flatten]] AVX2 char* avx2rows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                     offsettext& hexof, rowcounts& counts) {
    return anyrows<avx2glyphs, avx2values>(o, s, n, count, start, hexof, counts, avx2row{});
}

[[gnu::flatten]] AVX2 size_t avx2squeeze(char*& o, const unsigned char* s, size_t n, size_t count,
                                         uint64_t start, offsettext& hexof, rowcounts& counts) {
    return anysqueeze(o, s, n, count, start, hexof, counts, avx2row{}, narrow);
}

}  // namespace

constinit const rowkit avx2kit = {avx2glyphs, avx2values, avx2rows, avx2squeeze};

}  // namespace quorlex::kernels
#endif
