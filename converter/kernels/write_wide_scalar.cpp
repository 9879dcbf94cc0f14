// The writer's scalar kit for multi-byte (UTF-8) glyphs: each byte's text
// one 32-byte copy from the glyph set's table, of which its length counts.
#include "converter/kernels/write_rows.h"

namespace quorlex::kernels {
namespace {

char* wideglyphs(char* o, const unsigned char* s, size_t count, const glyphset& g) {
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(o, g.text[s[i]], 32);
        o += g.len[s[i]];
    }
    return o;
}

// The bytes are read eight in one load, since each store may alias them
// and would force a load of the next byte after it.
struct widerow : tablevaluerow {
    static constexpr bool plain = false;
    const glyphset& g;
    template <size_t N>
    char* put(char* o, const unsigned char* s) const {
        for (size_t i = 0; i < N; i += 8) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            for (size_t k = i; k < N && k < i + 8; ++k, w >>= 8) {
                std::memcpy(o, g.text[w & 255], 32);
                o += g.len[w & 255];
            }
        }
        return o;
    }
};

[[gnu::flatten]] char* widerows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                offsettext& hexof, rowcounts& counts, const glyphset& g) {
    return anyrows<wideglyphs, tablevalues>(o, s, n, count, start, hexof, counts, widerow{{}, g}, g);
}

[[gnu::flatten]] size_t widesqueeze(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                    offsettext& hexof, rowcounts& counts, const glyphset& g) {
    return anysqueeze(o, s, n, count, start, hexof, counts, widerow{{}, g}, narrow);
}

}  // namespace

constinit const styledkit scalarwidekit = {wideglyphs, widerows, widesqueeze};

}  // namespace quorlex::kernels
