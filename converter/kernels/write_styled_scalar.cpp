// The writer's scalar kit for chosen one-byte glyphs: each byte's eight
// glyphs from the glyph set's table.
#include "converter/kernels/write_rows.h"

namespace quorlex::kernels {
namespace {

// The narrow rows of chosen glyphs, as fixedrows takes them.
struct tablerowxy : tablevaluerow {
    static constexpr bool plain = false;
    const glyphset& g;
    template <size_t N>
    char* put(char* o, const unsigned char* s) const {
        for (size_t i = 0; i < N; ++i) std::memcpy(o + 8 * i, g.text[s[i]], 8);
        return o + 8 * N;
    }
};

[[gnu::flatten]] char* tablerowsxy(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                   offsettext& hexof, rowcounts& counts, const glyphset& g) {
    return anyrows<tableglyphsxy, tablevalues>(o, s, n, count, start, hexof, counts, tablerowxy{{}, g}, g);
}

[[gnu::flatten]] size_t tablesqueezexy(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                       offsettext& hexof, rowcounts& counts, const glyphset& g) {
    return anysqueeze(o, s, n, count, start, hexof, counts, tablerowxy{{}, g}, narrow);
}

}  // namespace

constinit const styledkit scalarstyledkit = {tableglyphsxy, tablerowsxy, tablesqueezexy};

}  // namespace quorlex::kernels
