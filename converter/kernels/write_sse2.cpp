// The writer's SSE2 kit: the glyphs from vector compares, the values from
// the byte table.
#include "converter/kernels/glyphs_sse2.h"
#include "converter/kernels/write_rows.h"

#if defined(__SSE2__)
namespace quorlex::kernels {
namespace {

struct sse2row : tablevaluerow {
    static constexpr bool plain = true;
    template <size_t N>
    static char* put(char* o, const unsigned char* s) {
        return sse2put<N>(o, s, _mm_set1_epi8('#' ^ ' '), _mm_set1_epi8(' '));
    }
};

// The glyphs sixteen bytes at a time.
char* sse2glyphs(char* o, const unsigned char* s, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16, o += 128) sse2row::put<16>(o, s + i);
    return tableglyphs(o, s + i, count - i);
}

[[gnu::flatten]] char* sse2rows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                offsettext& hexof, rowcounts& counts) {
    return anyrows<sse2glyphs, tablevalues>(o, s, n, count, start, hexof, counts, sse2row{});
}

[[gnu::flatten]] size_t sse2squeeze(char*& o, const unsigned char* s, size_t n, size_t count,
                                    uint64_t start, offsettext& hexof, rowcounts& counts) {
    return anysqueeze(o, s, n, count, start, hexof, counts, sse2row{}, narrow);
}

}  // namespace

constinit const rowkit sse2kit = {sse2glyphs, tablevalues, sse2rows, sse2squeeze};

}  // namespace quorlex::kernels
#endif
