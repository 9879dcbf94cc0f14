// The scalar row writers of texts of more than eight bytes a byte, W bytes
// a text (32: the glyph set's text, 64: its big table): each byte's text
// one copy of which its length counts. Header only: write_wide_scalar.cpp
// and write_big_scalar.cpp each make one width's kit.
#pragma once

#include "converter/kernels/write_rows.h"

namespace quorlex::kernels::wide {

// The table of W-byte texts.
template <size_t W>
inline const char (*texts(const glyphset& g))[W] {
    if constexpr (W == 32) return g.text;
    else return g.big;
}

template <size_t W>
inline char* wideglyphs(char* o, const unsigned char* s, size_t count, const glyphset& g) {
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
[[gnu::flatten]] inline char* widerows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                offsettext& hexof, rowcounts& counts, const glyphset& g) {
    return anyrows<wideglyphs<W>, tablevalues>(o, s, n, count, start, hexof, counts, widerow<W>{{}, g}, g);
}

template <size_t W>
[[gnu::flatten]] inline size_t widesqueeze(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                    offsettext& hexof, rowcounts& counts, const glyphset& g) {
    return anysqueeze(o, s, n, count, start, hexof, counts, widerow<W>{{}, g}, narrow);
}

}  // namespace quorlex::kernels::wide
