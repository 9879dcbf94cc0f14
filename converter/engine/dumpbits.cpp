// The writer's rows of bits: the input as one stream of bits in the
// stream's order, cut into rows of n bits (see docs/format.md). A row that
// starts on a byte and is whole bytes takes its glyphs and values straight
// from the input block; any other is gathered first into groups of eight
// bits from its first, packed in the stream's order, whose glyphs and
// values the row kits write as they do a byte's. Complete rows not
// squeezed go in runs, each row from loads of the block: of up to 12 bits
// a copy of its text from a table made once, of 1, 2 or 4 bits a byte's
// rows at a time, others of up to 56 bits by a loop of their whole groups'
// count, and wider ones not of whole bytes gathered as their glyphs go.
#include "converter/engine/dump.h"
#include "converter/format/bits.h"
#include "converter/format/layout.h"
#include "converter/kernels/write_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace quorlex {

namespace {

using format::bitcount;

// The groups of width bits from bit at (0 to 7) of s on, into g: group j
// the bits at + 8j onwards, its first bit the highest (msb) or bit 0 (lsb);
// a last group of fewer than eight bits has the rest clear. Seven groups
// from each load of eight bytes, stored eight at a time: s has room to
// read past the bytes the bits touch, g to store past the groups.
inline void gather(unsigned char* g, const unsigned char* s, unsigned at, uint64_t width, bool lsb) {
    const size_t groups = size_t((width + 7) / 8);
    for (size_t j = 0; j < groups; j += 7) {
        uint64_t x;
        std::memcpy(&x, s + j, 8);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        x = lsb ? x >> at : __builtin_bswap64(__builtin_bswap64(x) << at);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        std::memcpy(g + j, &x, 8);
    }
    if (const unsigned m = unsigned(width % 8); m != 0)
        g[groups - 1] &= static_cast<unsigned char>(lsb ? (1u << m) - 1 : 0xFF00u >> m);
}

// The glyph texts of the fast rows (see dumper::fixed_), as locals: the
// stores of the text may alias anything, the writer's members included.
struct texts {
    const char* table;
    size_t stride, w;
    bool lsb;
};

// A complete row of width bits, all read, after its offset: the glyphs of
// its groups g, C bytes a copy, the bar and the values.
// Kept inline in the row writer, which takes it once a row, now that the
// table of narrow rows calls it too.
template <size_t C>
[[gnu::always_inline]] inline char* bitstext(char* o, const unsigned char* g, uint64_t width, const texts t,
                                             kernels::valuesfn values) {
    const size_t whole = size_t(width / 8);
    const unsigned m = unsigned(width % 8);
    for (size_t j = 0; j < whole; ++j, o += 8 * t.w) std::memcpy(o, t.table + t.stride * g[j], C);
    if (m != 0) {
        std::memcpy(o, t.table + t.stride * g[whole], C);
        o += m * t.w;
    }
    std::memcpy(o, "| ", 2);
    o += 2;
    if (whole <= 8) {
        for (size_t j = 0; j < whole; ++j) {
            std::memcpy(o, kernels::tab.dec[g[j]], 4);
            o += kernels::tab.declen[g[j]];
        }
    } else {
        o = values(o, g, whole);
    }
    if (m != 0) {
        const unsigned v = t.lsb ? g[whole] : unsigned(g[whole]) >> (8 - m);
        std::memcpy(o, kernels::tab.dec[v], 4);
        o += kernels::tab.declen[v];
    }
    return o;
}

// A value's text and its length in one word, so that one load gets both:
// "%d " (first) or "| %d " (bar, for a row's first value) from byte 0,
// the bytes that count in byte 7. A copy of the whole word writes up to
// three bytes past the text, which what follows overwrites.
struct valuewords {
    uint64_t first[256], bar[256];
};

constexpr bool big = std::endian::native == std::endian::big;

constexpr uint64_t packvalue(const char* text, unsigned len) {
    uint64_t w = big ? len : uint64_t(len) << 56;
    for (unsigned i = 0; i < len; ++i) w |= uint64_t(static_cast<unsigned char>(text[i])) << (big ? 56 - 8 * i : 8 * i);
    return w;
}

constexpr valuewords makevaluewords() {
    valuewords t{};
    for (unsigned b = 0; b < 256; ++b) {
        const char* d = kernels::tab.dec[b];
        const unsigned n = kernels::tab.declen[b];
        t.first[b] = packvalue(d, n);
        char bar[6] = {'|', ' '};
        for (unsigned i = 0; i < n; ++i) bar[2 + i] = d[i];
        t.bar[b] = packvalue(bar, n + 2);
    }
    return t;
}

inline constexpr valuewords valueword = makevaluewords();

inline char* putvalue(char* o, uint64_t word) {
    std::memcpy(o, &word, 8);
    return o + (big ? word & 255 : word >> 56);
}

// The values of count groups at g, eight from a load.
inline char* wordvalues(char* o, const unsigned char* g, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t x;
        std::memcpy(&x, g + i, 8);
        if constexpr (big) x = __builtin_bswap64(x);
        for (unsigned k = 0; k < 8; ++k, x >>= 8) o = putvalue(o, valueword.first[x & 255]);
    }
    for (; i < count; ++i) o = putvalue(o, valueword.first[g[i]]);
    return o;
}

// The row break's text kept in registers: the stores of the rows may alias
// anything, and would make the compiler load an offsettext's text anew
// for each row.
struct headtext {
    uint64_t lo = 0, hi = 0;  // h.text's 16 bytes
    // The offsets >> 8 that the text is for; none while the offsets are
    // written whole (below h.small).
    uint64_t high = ~uint64_t(0);
    unsigned len = 0;

    void take(const kernels::offsettext& h) {
        std::memcpy(&lo, h.text, 8);
        std::memcpy(&hi, h.text + 8, 8);
        high = h.small > 0 && h.high == 0 ? ~uint64_t(0) : h.high;
        len = h.len;
    }
    // Makes the text that of the break before offset v; false while the
    // offsets are written whole.
    bool follow(uint64_t v, kernels::offsettext& h) {
        if (v >> 8 == high) [[likely]] return true;
        if (v < h.small) return false;
        kernels::sethigh(h, v >> 8);
        take(h);
        return true;
    }
    // The break before the row at offset v, up to its last two digits,
    // and those digits and a row's ".at: " (a row of bits, at its bit at
    // of the byte): two copies of 16 and 8 bytes, one compare.
    char* put(char* o, uint64_t v, unsigned at, kernels::offsettext& h) {
        if (!follow(v, h)) [[unlikely]] {
            o = kernels::putbreak(o, v, h) - 2;
            const char dot[4] = {'.', char('0' + at), ':', ' '};
            std::memcpy(o, dot, 4);
            return o + 4;
        }
        std::memcpy(o, &lo, 8);
        std::memcpy(o + 8, &hi, 8);
        o += len;
        if constexpr (!big) {
            uint16_t pair;
            std::memcpy(&pair, kernels::tab.hexpair[v & 255], 2);
            const uint64_t word = pair | uint64_t(0x203a302eu + (at << 8)) << 16;
            std::memcpy(o, &word, 8);
        } else {
            std::memcpy(o, kernels::tab.hexpair[v & 255], 2);
            const char dot[4] = {'.', char('0' + at), ':', ' '};
            std::memcpy(o + 2, dot, 4);
        }
        return o + 6;
    }
};

// count complete rows of w bits (8G to 8G + 7, up to 56), all read, the
// first at bit bit of s, whose byte 0 is at offset off: each row's bits
// from one load of the eight bytes from its first (the block has room
// past its end; bits past the row are dropped), the first bit highest
// (msb, not L) or lowest (L), and the offsets from the row break's text.
// The whole groups' count and the bit order as constants make the
// groups' shifts constants and their loops straight code; A says every
// row is G whole bytes from a byte's first bit.
template <unsigned G, size_t C, bool L, bool A>
char* narrowrows(char* o, const unsigned char* s, uint64_t bit, size_t count, uint64_t w, uint64_t off,
                 kernels::offsettext& hexof, const texts t) {
    kernels::offsettext h = hexof;
    headtext head;
    head.take(h);
    const unsigned m = A ? 0 : unsigned(w - 8 * G);
    const size_t gw = C == 8 ? 1 : C == 16 ? 2 : t.w;  // a glyph's bytes
    const uint64_t vmask = (uint64_t(1) << m) - 1;
    const uint64_t gmask = L ? vmask : 0xFF00u >> m & 255;
    const char* table = t.table;
    const unsigned stride = unsigned(std::countr_zero(t.stride));
    for (; count > 0; --count, bit += w) {
        const uint64_t byte = bit >> 3;
        const unsigned at = A ? 0 : unsigned(bit & 7);
        uint64_t x;
        std::memcpy(&x, s + byte, 8);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        // The row's bits from bit 0 (L) or bit 63 (msb) of z on.
        const uint64_t z = L ? x >> at : __builtin_bswap64(x) << at;
        o = head.put(o, off + byte, at, h);
        auto group = [&](unsigned j) { return unsigned(L ? z >> (8 * j) & 255 : z >> (56 - 8 * j) & 255); };
        for (unsigned j = 0; j < G; ++j, o += 8 * gw) std::memcpy(o, table + (size_t(group(j)) << stride), C);
        if (m != 0) {
            std::memcpy(o, table + (size_t((L ? z >> (8 * G) : z >> (56 - 8 * G)) & gmask) << stride), C);
            o += m * gw;
        }
        const unsigned last = unsigned((L ? z >> (8 * G & 63) : z >> ((64 - 8 * G - m) & 63)) & vmask);
        if constexpr (G > 0) {
            o = putvalue(o, valueword.bar[group(0)]);
            for (unsigned j = 1; j < G; ++j) o = putvalue(o, valueword.first[group(j)]);
            if (m != 0) o = putvalue(o, valueword.first[last]);
        } else {
            o = putvalue(o, valueword.bar[last]);
        }
    }
    hexof = h;
    return o;
}

// count complete rows of w bits (up to 12), as narrowrows, each row's text
// after its ".at: " copied from rows, E bytes an entry: the row's bits,
// first highest (msb, not L) or lowest (L), pick the entry.
template <size_t E, bool L>
char* tablerows(char* o, const unsigned char* s, uint64_t bit, size_t count, uint64_t w, uint64_t off,
                kernels::offsettext& hexof, const char* rows) {
    kernels::offsettext h = hexof;
    headtext head;
    head.take(h);
    const uint64_t keep = (uint64_t(1) << w) - 1;
    const unsigned drop = unsigned(64 - w);
    for (; count > 0; --count, bit += w) {
        const uint64_t byte = bit >> 3;
        const unsigned at = unsigned(bit & 7);
        uint64_t x;
        std::memcpy(&x, s + byte, 8);
        if constexpr (big) x = __builtin_bswap64(x);
        const uint64_t y = L ? x >> at & keep : __builtin_bswap64(x) << at >> drop;
        o = head.put(o, off + byte, at, h);
        const char* e = rows + y * E;
        std::memcpy(o, e, E);
        o += static_cast<unsigned char>(e[E - 1]);
    }
    hexof = h;
    return o;
}

// count complete rows of w bits (over 56, not whole bytes), all read, as
// narrowrows: the groups of each row from its loads of eight bytes, seven
// a load, stored at g (with room for eight past them); the default glyphs
// of the whole groups by the kit's glyphs, when given, else straight from
// the loads; the values from g, those of a row of many groups by the
// kit's vector code.
template <size_t C, bool L>
char* widerows(char* o, const unsigned char* s, uint64_t bit, size_t count, uint64_t w, uint64_t off,
               kernels::offsettext& hexof, const texts t, unsigned char* g, kernels::valuesfn values,
               kernels::glyphsfn glyphs) {
    kernels::offsettext h = hexof;
    headtext head;
    head.take(h);
    const size_t whole = size_t(w / 8), groups = size_t((w + 7) / 8);
    const unsigned m = unsigned(w % 8);
    const size_t gw = C == 8 ? 1 : C == 16 ? 2 : t.w;
    const unsigned stride = unsigned(std::countr_zero(t.stride));
    const char* table = t.table;
    const unsigned lastmask = L ? (1u << m) - 1 : 0xFF00u >> m & 255;
    for (; count > 0; --count, bit += w) {
        const unsigned char* r = s + (bit >> 3);
        const unsigned at = unsigned(bit & 7);
        o = head.put(o, off + (bit >> 3), at, h);
        for (size_t j = 0; j < groups; j += 7) {
            uint64_t x;
            std::memcpy(&x, r + j, 8);
            if constexpr (big) x = __builtin_bswap64(x);
            // Group i of this load from bit 8i (L) or 56 - 8i of z on.
            const uint64_t z = L ? x >> at : __builtin_bswap64(x) << at;
            uint64_t kept = L ? z : __builtin_bswap64(z);
            if constexpr (big) kept = __builtin_bswap64(kept);
            std::memcpy(g + j, &kept, 8);
            if (glyphs) continue;
            auto glyph = [&](unsigned i) {
                std::memcpy(o, table + (size_t(L ? z >> (8 * i) & 255 : z >> (56 - 8 * i) & 255) << stride), C);
                o += 8 * gw;
            };
            if (j + 7 <= whole) {
                for (unsigned i = 0; i < 7; ++i) glyph(i);
            } else {
                for (unsigned i = 0; i < whole - j; ++i) glyph(i);
            }
        }
        if (glyphs) o = glyphs(o, g, whole);
        if (m != 0) {
            g[whole] = static_cast<unsigned char>(g[whole] & lastmask);
            std::memcpy(o, table + (size_t(g[whole]) << stride), C);
            o += m * gw;
        }
        o = putvalue(o, valueword.bar[g[0]]);
        o = whole <= 32 ? wordvalues(o, g + 1, whole - 1) : values(o, g + 1, whole - 1);
        if (m != 0) o = putvalue(o, valueword.first[L ? g[whole] : unsigned(g[whole]) >> (8 - m)]);
    }
    hexof = h;
    return o;
}

using narrowfn = char* (*)(char*, const unsigned char*, uint64_t, size_t, uint64_t, uint64_t, kernels::offsettext&,
                           texts);

template <size_t C, bool L, bool A, unsigned... G>
narrowfn narrowpick(unsigned g, std::integer_sequence<unsigned, G...>) {
    constexpr narrowfn fns[] = {narrowrows<G, C, L, A>...};
    return fns[g];
}

template <size_t C, bool A>
narrowfn narrowpick(unsigned g, bool lsb) {
    constexpr auto groups = std::make_integer_sequence<unsigned, 8>{};
    return lsb ? narrowpick<C, true, A>(g, groups) : narrowpick<C, false, A>(g, groups);
}

// The narrowrows for rows of w bits (up to 56) copying C glyph bytes at
// once; rows of whole bytes of one-byte glyphs, once or twice, by the
// kernels of aligned rows.
narrowfn narrowfor(uint64_t w, size_t copy, bool lsb) {
    const unsigned g = unsigned(w / 8);
    const bool aligned = w % 8 == 0;
    switch (copy) {
        case 8: return aligned ? narrowpick<8, true>(g, lsb) : narrowpick<8, false>(g, lsb);
        case 16: return aligned ? narrowpick<16, true>(g, lsb) : narrowpick<16, false>(g, lsb);
        case 32: return narrowpick<32, false>(g, lsb);
        default: return narrowpick<64, false>(g, lsb);
    }
}

using tablefn = char* (*)(char*, const unsigned char*, uint64_t, size_t, uint64_t, uint64_t, kernels::offsettext&,
                          const char*);

// The tablerows for entries of entry bytes.
tablefn tablefor(size_t entry, bool lsb) {
    if (entry == 32) return lsb ? tablerows<32, true> : tablerows<32, false>;
    return lsb ? tablerows<64, true> : tablerows<64, false>;
}

using widefn = char* (*)(char*, const unsigned char*, uint64_t, size_t, uint64_t, uint64_t, kernels::offsettext&,
                         texts, unsigned char*, kernels::valuesfn, kernels::glyphsfn);

// The widerows copying C glyph bytes at once.
widefn widefor(size_t copy, bool lsb) {
    switch (copy) {
        case 8: return lsb ? widerows<8, true> : widerows<8, false>;
        case 16: return lsb ? widerows<16, true> : widerows<16, false>;
        case 32: return lsb ? widerows<32, true> : widerows<32, false>;
        default: return lsb ? widerows<64, true> : widerows<64, false>;
    }
}

// count complete rows of w bits, w 1, 2 or 4, as narrowrows: each row
// its byte's offset (from the row break's text, made once a byte) and its
// tail, looked up by its place in the byte and its value.
char* splitrows(char* o, const unsigned char* s, uint64_t bit, size_t count, uint64_t w, uint64_t off,
                kernels::offsettext& hexof, const char (*tails)[32], const unsigned char* taillen, bool lsb) {
    kernels::offsettext h = hexof;
    char head[32];
    size_t headlen = 0;
    uint64_t headfor = ~uint64_t(0);
    const unsigned per = unsigned(1u << w);
    for (; count > 0; --count, bit += w) {
        const uint64_t byte = bit >> 3;
        if (byte != headfor) {
            headfor = byte;
            headlen = size_t(kernels::putbreak(head, off + byte, h) - head) - 2;
        }
        const unsigned at = unsigned(bit & 7);
        // The row's tail: its place in the byte and the byte itself pick it.
        const unsigned k = unsigned(at / w) * per + (s[byte] >> (lsb ? at : 8 - w - at) & (per - 1));
        std::memcpy(o, head, sizeof head);
        std::memcpy(o + headlen, tails[k], 32);
        o += headlen + taillen[k];
    }
    hexof = h;
    return o;
}

// Rows of W bits (1, 2 or 4) of count whole bytes from s on, byte 0 at
// offset off, as splitrows: each byte's break text made once, in
// registers, and its 8 / W rows each a copy of it, of its last two digits
// and of its tail (T bytes of 32 copied), the place in the byte (and so
// the shift, the bit order L's) a constant.
template <unsigned W, size_t T, bool L>
char* splitbytes(char* o, const unsigned char* s, size_t count, uint64_t off, kernels::offsettext& hexof,
                 const char (*tails)[32], const unsigned char* taillen, uint64_t& done) {
    constexpr unsigned per = 1u << W;
    kernels::offsettext h = hexof;
    headtext head;
    head.take(h);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t v = off + i;
        if (!head.follow(v, h)) [[unlikely]] {
            o = splitrows(o, s, 8 * i, 8 / W, W, off, h, tails, taillen, L);
            continue;
        }
        done += 8 / W;
        const char* pair = kernels::tab.hexpair[v & 255];
        const unsigned b = s[i];
#pragma GCC unroll 8
        for (unsigned r = 0; r < 8 / W; ++r) {
            const unsigned k = r * per + (b >> (L ? r * W : 8 - W - r * W) & (per - 1));
            std::memcpy(o, &head.lo, 8);
            std::memcpy(o + 8, &head.hi, 8);
            o += head.len;
            std::memcpy(o + 2, tails[k], T);
            std::memcpy(o, pair, 2);
            o += 2 + taillen[k];
        }
    }
    hexof = h;
    return o;
}

using splitfn = char* (*)(char*, const unsigned char*, size_t, uint64_t, kernels::offsettext&, const char (*)[32],
                          const unsigned char*, uint64_t&);

template <size_t T, bool L>
splitfn splitpick(uint64_t w) {
    return w == 1 ? splitbytes<1, T, L> : w == 2 ? splitbytes<2, T, L> : splitbytes<4, T, L>;
}

// count complete rows of w bits (1, 2 or 4), as splitrows: those of whole
// bytes by splitbytes (counted in done), tails of up to 16 bytes copied 16
// at a time.
char* splitrun(char* o, const unsigned char* s, uint64_t bit, size_t count, uint64_t w, uint64_t off,
               kernels::offsettext& hexof, const char (*tails)[32], const unsigned char* taillen, bool lsb,
               uint64_t& done) {
    const size_t lead = bit % 8 == 0 ? 0 : std::min<size_t>(count, size_t((8 - bit % 8) / w));
    o = splitrows(o, s, bit, lead, w, off, hexof, tails, taillen, lsb);
    bit += lead * w;
    count -= lead;
    const size_t per = size_t(8 / w), bytes = count / per;
    const bool short16 = *std::max_element(taillen, taillen + (8 / w) * (1u << w)) <= 16;
    const splitfn f = short16 ? (lsb ? splitpick<16, true>(w) : splitpick<16, false>(w))
                              : (lsb ? splitpick<32, true>(w) : splitpick<32, false>(w));
    o = f(o, s + bit / 8, bytes, off + bit / 8, hexof, tails, taillen, done);
    bit += 8 * bytes;
    return splitrows(o, s, bit, count - bytes * per, w, off, hexof, tails, taillen, lsb);
}

}  // namespace

// The tails of the rows of w bits (1, 2 or 4) that splitrows looks up: the
// row at bit a of a byte, ".a: ", its glyphs, "| " and its value v (the w
// bits from a on in the stream's order, the first highest with msb and
// lowest with lsb, as the row's value reads them), at (a / w) * 2^w + v.
void dumper::maketails() {
    const unsigned w = unsigned(n_), per = 1u << w;
    for (unsigned a = 0; a < 8; a += w) {
        for (unsigned v = 0; v < per; ++v) {
            std::string t = ".0: ";
            t[1] = char('0' + a);
            for (unsigned i = 0; i < w; ++i) t += bittext_[v >> (style_.lsb ? i : w - 1 - i) & 1];
            t += "| " + std::to_string(v) + " ";
            const unsigned k = (a / w) * per + v;
            std::memcpy(tails_[k], t.data(), t.size());
            taillen_[k] = static_cast<unsigned char>(t.size());
        }
    }
}

// The rows of n_ bits (up to 12) that tablerows copies: for each row's
// bits as it reads them, the row's text after its ".a: " (its glyphs, "| "
// and its values) and in an entry's last byte its length. None when an
// entry would take over 64 bytes or the table over 128 KiB, which would
// crowd the caches the rows are written through.
void dumper::makerowtable() {
    const uint64_t w = uint64_t(n_);
    const size_t whole = size_t(w / 8);
    const unsigned m = unsigned(w % 8);
    const texts t = {fixed_, fixedstride_, fixedw_, style_.lsb};
    auto text = [&](char* o, uint64_t y) {
        unsigned char g[2];
        for (size_t j = 0; j < whole; ++j)
            g[j] = static_cast<unsigned char>(t.lsb ? y >> (8 * j) : y >> (w - 8 - 8 * j));
        if (m != 0) g[whole] = static_cast<unsigned char>(t.lsb ? y >> (8 * whole) & ((1u << m) - 1) : y << (8 - m));
        switch (fixedcopy_) {
            case 8: return bitstext<8>(o, g, w, t, kit_->values);
            case 16: return bitstext<16>(o, g, w, t, kit_->values);
            case 32: return bitstext<32>(o, g, w, t, kit_->values);
            default: return bitstext<64>(o, g, w, t, kit_->values);
        }
    };
    char buf[2 * 64 + 2 + 8];
    // Every bit set gives the longest text: the largest values.
    const size_t most = size_t(text(buf, (uint64_t(1) << w) - 1) - buf);
    const size_t e = most < 32 ? 32 : most < 64 ? 64 : 0;
    if (e == 0 || (e << w) > 128 * 1024 || rowbreak + 6 + e > fastline_) return;
    rowtab_.reset(new (std::nothrow) char[e << w]());
    if (!rowtab_) return;
    rowtabentry_ = e;
    for (uint64_t y = 0; y < (uint64_t(1) << w); ++y) {
        char* entry = rowtab_.get() + y * e;
        const size_t len = size_t(text(buf, y) - buf);
        std::memcpy(entry, buf, len);
        entry[e - 1] = static_cast<char>(len);
    }
}

// A complete row of bits, all read, that fits the fast lines (fastline_):
// one room check, the offset from the row break's text.
void dumper::putfastbitrow(const unsigned char* g, int64_t start, unsigned bit) {
    room(fastline_);
    char* o = kernels::putbreak(o_, uint64_t(start) + base_, hexof_) - 2;
    std::memcpy(o, ".0: ", 4);
    o[1] = char('0' + bit);
    o += 4;
    const texts t = {fixed_, fixedstride_, fixedw_, style_.lsb};
    const uint64_t w = uint64_t(n_);
    switch (fixedcopy_) {
        case 8: o_ = bitstext<8>(o, g, w, t, kit_->values); break;
        case 16: o_ = bitstext<16>(o, g, w, t, kit_->values); break;
        case 32: o_ = bitstext<32>(o, g, w, t, kit_->values); break;
        default: o_ = bitstext<64>(o, g, w, t, kit_->values); break;
    }
    ++counts_.fixed;
}

// The row of width bits whose groups are g, starting at bit bit of byte
// start: complete, with the bar and the values of its groups (the first
// good bits read, the groups past them -1); else the last row, with the
// end-of-file read's glyphs.
void dumper::putbitrow(const unsigned char* g, int64_t start, unsigned bit, uint64_t width, bool complete,
                       int64_t good) {
    room(1 + 16 + 4);
    *o_++ = '\n';
    putoffset(uint64_t(start) + base_);
    o_[0] = '.';
    o_[1] = char('0' + bit);
    std::memcpy(o_ + 2, ": ", 2);
    o_ += 4;
    const size_t whole = size_t(width / 8);
    const unsigned m = unsigned(width % 8);
    glyphs(g, whole);
    if (m != 0) {
        room(8 * 8);
        bitglyphs(g[whole], m, style_.lsb);
    }
    if (!complete) {
        put(endtext_);
        return;
    }
    ++counts_.piecemeal;
    put("| ");
    const size_t goodwhole = size_t(std::min<int64_t>(good / 8, int64_t(whole)));
    for (size_t at = 0; at < whole;) {
        const size_t k = std::min(linechunk, whole - at);
        room(4 * k);
        const size_t ok = std::clamp(goodwhole, at, at + k) - at;
        o_ = kit_->values(o_, g + at, ok);
        for (size_t i = ok; i < k; ++i, o_ += 3) std::memcpy(o_, "-1 ", 3);
        at += k;
    }
    if (m != 0) {
        room(4);
        if (good < int64_t(width)) {
            std::memcpy(o_, "-1 ", 3);
            o_ += 3;
        } else {
            const unsigned v = style_.lsb ? g[whole] : unsigned(g[whole]) >> (8 - m);
            std::memcpy(o_, kernels::tab.dec[v], 4);
            o_ += kernels::tab.declen[v];
        }
    }
}

bool dumper::writebits(source& in) {
    winpos_ = 0;
    winhave_ = 0;
    winleft_ = size_;
    readfailed_ = false;
    const uint64_t w = uint64_t(n_);
    const bitcount total = bitcount(size_) * 8;
    const bitcount rows = total / w;
    const size_t groups = size_t((w + 7) / 8);
    bitcount firstheld = 0;  // the first held row's first bit
    auto at = [](bitcount p) { return int64_t(p >> 3); };
    // The bits of the row at p that were read: 0 to w.
    auto goodbits = [&](bitcount p) {
        const bitcount bad = bitcount(badfrom_) * 8;
        return int64_t(bad <= p ? 0 : std::min<bitcount>(bad - p, w));
    };
    // As many complete rows at once as the block holds, with the byte
    // after their last one that gather reads.
    // Rows of 1, 2 or 4 bits, a whole byte's rows at a time, get blocks
    // and runs of whole bytes.
    const bitcount per = tails_ ? 8 / w : 1;
    const bitcount most = std::max<bitcount>(per, (bitcount(incap_) * 8 - 14) / w / per * per);
    const unsigned char* block = nullptr;
    const bool narrow = !prev_ && fastline_ && w <= 56;
    const bool wide = !prev_ && fastline_ && w > 56 && w % 8 != 0;
    const narrowfn rowsof = narrow ? narrowfor(w, fixedcopy_, style_.lsb) : nullptr;
    if (narrow && !tails_ && !rowtab_ && w <= 12) makerowtable();
    const tablefn tabled = narrow && rowtab_ ? tablefor(rowtabentry_, style_.lsb) : nullptr;
    const widefn widerun = wide ? widefor(fixedcopy_, style_.lsb) : nullptr;
    const kernels::glyphsfn kitglyphs = gs_ ? nullptr : kit_->glyphs;
    int64_t from = 0;
    bitcount fetched = 0;
    bitcount p = 0;
    for (bitcount k = 0; k < rows && !failed_; ++k, p += w) {
        const bitcount e = p + w;
        if (k == fetched) {
            fetched = std::min(rows, k + most);
            from = at(p);
            block = fetch(in, from, int64_t((fetched * w + 7) >> 3));
        }
        if (narrow || wide) {
            // Rows of up to 56 bits, or wider ones not of whole bytes, none
            // squeezed: a run of those all read, up to the one that holds
            // the next report position, in the room of the output block.
            const bitcount read = bitcount(badfrom_) * 8 / w;
            const bitcount next = (bitcount(nextrep_ + 1) * 8 + w - 1) / w;
            const bitcount end = std::min({fetched, read, std::max(next, k + 1)});
            const bitcount count = end > k ? end - k : 0;
            if (count > 0) {
                size_t run = size_t(std::min<bitcount>(count, (outblock / 2) / fastline_));
                if (run > per) run -= run % size_t(per);
                room(run * fastline_);
                const texts t = {fixed_, fixedstride_, fixedw_, style_.lsb};
                const uint64_t off = uint64_t(from) + base_;
                const uint64_t bit0 = uint64_t(p - bitcount(from) * 8);
                if (wide) {
                    o_ = widerun(o_, block, bit0, run, w, off, hexof_, t, unit_.get(), kit_->values, kitglyphs);
                    counts_.fixed += run;
                    counts_.wide += run;
                } else if (tails_) {
                    o_ = splitrun(o_, block, bit0, run, w, off, hexof_, tails_.get(), taillen_, style_.lsb,
                                  counts_.split);
                } else if (tabled) {
                    o_ = tabled(o_, block, bit0, run, w, off, hexof_, rowtab_.get());
                    counts_.tabled += run;
                } else {
                    o_ = rowsof(o_, block, bit0, run, w, off, hexof_, t);
                }
                if (narrow) counts_.narrow += run;
                k += run - 1;
                p += bitcount(run - 1) * w;
                reports(int64_t((p + w) >> 3));
                continue;
            }
        }
        const unsigned bit = unsigned(p & 7);
        const unsigned char* s = block + (at(p) - from);
        const unsigned char* g = s;
        if (bit != 0 || w % 8 != 0) {
            gather(unit_.get(), s, bit, w, style_.lsb);
            g = unit_.get();
        } else {
            ++counts_.straight;
        }
        const int64_t good = goodbits(p);
        if (prev_) {
            // As hold() does for rows, bit for bit.
            if (haveprev_ && good == prevbad_ && k + 1 < rows && std::memcmp(g, prev_.get(), groups) == 0) {
                if (held_++ == 0) firstheld = p;
                reports(int64_t(e >> 3));
                continue;
            }
            if (held_ > 0) {
                if (held_ == 1 && fastline_ && prevbad_ == int64_t(w))
                    putfastbitrow(prev_.get(), at(firstheld), unsigned(firstheld & 7));
                else if (held_ == 1)
                    putbitrow(prev_.get(), at(firstheld), unsigned(firstheld & 7), w, true, prevbad_);
                else put("\n*");
                held_ = 0;
            }
            std::memcpy(prev_.get(), g, groups);
            prevbad_ = good;
            haveprev_ = true;
        }
        if (fastline_ && good == int64_t(w)) putfastbitrow(g, at(p), bit);
        else putbitrow(g, at(p), bit, w, true, good);
        reports(int64_t(e >> 3));
    }
    if (!failed_) {
        // The last row gets no values, so it is never held: its bits go
        // out in pieces of whole bytes that fit the unit and the block, and
        // a row wider than both streams as a row of bytes does.
        room(1 + 16 + 4);
        *o_++ = '\n';
        putoffset(uint64_t(at(p)) + base_);
        o_[0] = '.';
        o_[1] = char('0' + unsigned(p & 7));
        std::memcpy(o_ + 2, ": ", 2);
        o_ += 4;
        const uint64_t piece = 8 * uint64_t(std::max<size_t>(1, std::min(unitcap_, incap_) - 1));
        for (bitcount q = p; q < total;) {
            const uint64_t len = uint64_t(std::min<bitcount>(total - q, piece));
            const unsigned char* s = fetch(in, at(q), int64_t((q + len + 7) >> 3));
            gather(unit_.get(), s, unsigned(q & 7), len, style_.lsb);
            glyphs(unit_.get(), size_t(len / 8));
            if (len % 8 != 0) {
                room(8 * 8);
                bitglyphs(unit_[len / 8], unsigned(len % 8), style_.lsb);
            }
            q += len;
        }
        put(endtext_);
        reports(size_);
    }
    return !readfailed_;
}

}  // namespace quorlex
