// The writer's scalar kit, from the byte tables alone: the portable
// reference every other kit is held to, run on every target.
#include "converter/kernels/write_rows.h"

namespace quorlex::kernels {
namespace {

// The glyphs of one narrow row from the byte table.
struct tablerow : tablevaluerow {
    static constexpr bool plain = true;
    template <size_t N>
    static char* put(char* o, const unsigned char* s) {
        for (size_t i = 0; i < N; ++i) std::memcpy(o + 8 * i, tab.glyph[s[i]], 8);
        return o + 8 * N;
    }
};

// Flattened: the glyph and value writers are inlined into the row loop of
// each instruction set, which a template alone cannot do across targets.
[[gnu::flatten]] char* tablerows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                 offsettext& hexof, rowcounts& counts) {
    return anyrows<tableglyphs, tablevalues>(o, s, n, count, start, hexof, counts, tablerow{});
}

[[gnu::flatten]] size_t tablesqueeze(char*& o, const unsigned char* s, size_t n, size_t count,
                                     uint64_t start, offsettext& hexof, rowcounts& counts) {
    return anysqueeze(o, s, n, count, start, hexof, counts, tablerow{}, narrow);
}

}  // namespace

constinit const rowkit scalarkit = {tableglyphs, tablevalues, tablerows, tablesqueeze};

}  // namespace quorlex::kernels
