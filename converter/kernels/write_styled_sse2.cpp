// The writer's SSE2 kit for chosen one-byte glyphs (wide ones take the
// scalar kit's table copies).
#include "converter/kernels/glyphs_sse2.h"
#include "converter/kernels/write_rows.h"

#if defined(__SSE2__)
namespace quorlex::kernels {
namespace {

// A set lane gets clear ^ (set ^ clear).
char* sse2glyphsxy(char* o, const unsigned char* s, size_t count, const glyphset& g) {
    size_t i = 0;
    // The xor is done in int, hence the cast back to char. For '#' over a space it is 0x23 ^ 0x20
    // = 3, and 0x20 ^ 3 gives '#' again.
    const __m128i flip = _mm_set1_epi8(char(g.set ^ g.clear));
    const __m128i clear = _mm_set1_epi8(g.clear);
    const __m128i bits = _mm_set1_epi64x(int64_t(g.lanes));
    for (; i + 16 <= count; i += 16) o = sse2put<16>(o, s + i, flip, clear, bits);
    // Up to fifteen bytes are left here, as there is no smaller vector step. With count 20,
    // sixteen go through sse2put and four through the table.
    return tableglyphsxy(o, s + i, count - i, g);
}

// Holds the same three vectors that sse2glyphsxy builds, so that a row's glyphs and those of a
// loose run come out alike.
struct sse2rowxy : tablevaluerow {
    static constexpr bool plain = false;
    __m128i flip, clear, bits;
    template <size_t N>
    char* put(char* o, const unsigned char* s) const {
        return sse2put<N>(o, s, flip, clear, bits);
    }
};

[[gnu::flatten]] char* sse2rowsxy(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                  offsettext& hexof, rowcounts& counts, const glyphset& g) {
    // The empty braces stand for the base tablevaluerow; the vectors follow in the order flip,
    // clear, bits, and swapping the first two would still compile.
    const sse2rowxy row = {{}, _mm_set1_epi8(char(g.set ^ g.clear)), _mm_set1_epi8(g.clear),
                           _mm_set1_epi64x(int64_t(g.lanes))};
    return anyrows<sse2glyphsxy, tablevalues>(o, s, n, count, start, hexof, counts, row, g);
}

// The position o comes by reference, since the return value is already taken by anysqueeze's
// result.
[[gnu::flatten]] size_t sse2squeezexy(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                      offsettext& hexof, rowcounts& counts, const glyphset& g) {
    const sse2rowxy row = {{}, _mm_set1_epi8(char(g.set ^ g.clear)), _mm_set1_epi8(g.clear),
                           _mm_set1_epi64x(int64_t(g.lanes))};
    return anysqueeze(o, s, n, count, start, hexof, counts, row, narrow);
}

}  // namespace

constinit const styledkit sse2styledkit = {sse2glyphsxy, sse2rowsxy, sse2squeezexy};

}  // namespace quorlex::kernels
#endif
