// The writer's AVX2 kit for multi-byte (UTF-8) glyphs: each byte's text one
// 32-byte load and store from the glyph set's table.
#include "converter/kernels/write_avx2.h"

#ifdef QUORLEX_AVX2
namespace quorlex::kernels {
namespace {

// The bytes are read eight in one load, since each store may alias them
// and would force a load of the next byte after it.
AVX2 inline char* wideone(char* o, unsigned b, const glyphset& g) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.text[b])));
    return o + g.len[b];
}

AVX2 char* wideavx2glyphs(char* o, const unsigned char* s, size_t count, const glyphset& g) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        for (int k = 0; k < 8; ++k, w >>= 8) o = wideone(o, unsigned(w & 255), g);
    }
    for (; i < count; ++i) o = wideone(o, s[i], g);
    return o;
}

// One 32-byte load and store a byte, each byte's length read before its
// store, which could alias it.
struct wideavx2row : avx2valuerow {
    static constexpr bool plain = false;
    const glyphset& g;
    template <size_t N>
    AVX2 char* put(char* o, const unsigned char* s) const {
        uint64_t w[2];
        std::memcpy(w, s, 16);
        const char* text = g.text[0];
#pragma GCC unroll 16
        for (size_t k = 0; k < N; ++k) {
            const unsigned b = unsigned(w[k / 8] >> (8 * (k % 8))) & 255;
            const size_t len = g.len[b];
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                                _mm256_load_si256(reinterpret_cast<const __m256i*>(text + 32 * b)));
            o += len;
        }
        return o;
    }
};

[[gnu::flatten]] AVX2 char* wideavx2rows(char* o, const unsigned char* s, size_t n, size_t count,
                                         uint64_t start, offsettext& hexof, rowcounts& counts,
                                         const glyphset& g) {
    return anyrows<wideavx2glyphs, avx2values>(o, s, n, count, start, hexof, counts, wideavx2row{{}, g}, g);
}

[[gnu::flatten]] AVX2 size_t wideavx2squeeze(char*& o, const unsigned char* s, size_t n, size_t count,
                                             uint64_t start, offsettext& hexof, rowcounts& counts,
                                             const glyphset& g) {
    return anysqueeze(o, s, n, count, start, hexof, counts, wideavx2row{{}, g}, narrow);
}

}  // namespace

constinit const styledkit avx2widekit = {wideavx2glyphs, wideavx2rows, wideavx2squeeze};

}  // namespace quorlex::kernels
#endif
