// The writer's scalar kits for texts of more than eight bytes a byte
// (multi-byte UTF-8 glyphs, doubled glyphs): each byte's text one copy from
// the glyph set's table, 32 bytes (text) or 64 (big), of which its length
// counts.
#include "converter/kernels/write_rows.h"

namespace quorlex::kernels {
namespace {

// The table of W-byte texts.
template <size_t W>
const char (*texts(const glyphset& g))[W] {
    if constexpr (W == 32) return g.text;
    else return g.big;
}

template <size_t W>
char* wideglyphs(char* o, const unsigned char* s, size_t count, const glyphset& g) {
    const char (*text)[W] = texts<W>(g);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(o, text[s[i]], W);
        o += g.len[s[i]];
    }
    return o;
}

// The bytes are read eight in one load, since each store may alias them
// and would force a load of the next byte after it.
template <size_t W>
struct widerow : tablevaluerow {
    static constexpr bool plain = false;
    const glyphset& g;
    template <size_t N>
    char* put(char* o, const unsigned char* s) const {
        const char (*text)[W] = texts<W>(g);
        for (size_t i = 0; i < N; i += 8) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            for (size_t k = i; k < N && k < i + 8; ++k, w >>= 8) {
                std::memcpy(o, text[w & 255], W);
                o += g.len[w & 255];
            }
        }
        return o;
    }
};

template <size_t W>
[[gnu::flatten]] char* widerows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                offsettext& hexof, rowcounts& counts, const glyphset& g) {
    return anyrows<wideglyphs<W>, tablevalues>(o, s, n, count, start, hexof, counts, widerow<W>{{}, g}, g);
}

template <size_t W>
[[gnu::flatten]] size_t widesqueeze(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                    offsettext& hexof, rowcounts& counts, const glyphset& g) {
    return anysqueeze(o, s, n, count, start, hexof, counts, widerow<W>{{}, g}, narrow);
}

}  // namespace

constinit const styledkit scalarwidekit = {wideglyphs<32>, widerows<32>, widesqueeze<32>};
constinit const styledkit scalarbigkit = {wideglyphs<64>, widerows<64>, widesqueeze<64>};

}  // namespace quorlex::kernels
