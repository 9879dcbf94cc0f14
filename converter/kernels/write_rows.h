// The row text the writer's kernels share: offsets and row breaks, the
// byte-table glyph and value writers, and the row loops every kit
// instantiates with its own glyph writer (fixed widths up to 16 bytes, any
// width, squeezed). Header only: each kit's file inlines them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "converter/format/offsets.h"
#include "converter/format/tables.h"
#include "converter/kernels/write.h"

namespace quorlex::kernels {

inline constexpr const tables::bytetexts& tab = tables::bytes;

using format::puthex;

// The last two digits of an offset and the ": " after them, one 4-byte copy.
struct breaktails {
    char tail[256][4];
};

constexpr breaktails maketails() {
    breaktails t{};
    for (int b = 0; b < 256; ++b) {
        t.tail[b][0] = tab.hexpair[b][0];
        t.tail[b][1] = tab.hexpair[b][1];
        t.tail[b][2] = ':';
        t.tail[b][3] = ' ';
    }
    return t;
}

inline constexpr breaktails breaktail = maketails();

// v in upper-case hexadecimal, at least digits digits (leading zeros); 0
// takes no digit of its own.
inline char* putpadded(char* o, uint64_t v, unsigned digits) {
    const unsigned len = std::max<unsigned>(digits, (unsigned(std::bit_width(v)) + 3) / 4);
    for (unsigned i = len; i-- > 0; v >>= 4) o[i] = tables::hexdigits[v & 15];
    return o + len;
}

// Makes h the text of the offsets whose digits above the last two are
// those of high (1 or more; 0 too with padding, as h.pad - 2 digits).
inline void sethigh(offsettext& h, uint64_t high) {
    // Below 2^56: at most 14 digits, with the newline 15 bytes of 16.
    h.high = high;
    h.text[0] = '\n';
    h.len = unsigned(putpadded(h.text + 1, high, h.pad > 2 ? h.pad - 2 : 0) - h.text);
}

// Offsets zero-padded to digits digits from here on (2 or more; fewer
// need no padding).
inline void padoffsets(offsettext& h, unsigned digits) {
    if (digits < 2) return;
    h.pad = digits;
    h.small = 0;
    sethigh(h, 0);
}

// The row break before the row at offset v: "\n", v in upper-case
// hexadecimal without leading zeros (or padded, see padoffsets), ": ".
// Writes at most rowbreak bytes. From h.small on, the digits above the
// last two change once every 256 bytes and are kept as text in h.
inline char* putbreak(char* o, uint64_t v, offsettext& h) {
    if (v < h.small) {
        o[0] = '\n';
        o = puthex(o + 1, v);
        std::memcpy(o, ": ", 2);
        return o + 2;
    }
    if (v >> 8 != h.high) sethigh(h, v >> 8);
    std::memcpy(o, h.text, 16);
    o += h.len;
    std::memcpy(o, breaktail.tail[v & 255], 4);
    return o + 4;
}

// The bytes an offset's row break takes: "\n", the digits, ": ".
inline size_t breaklen(uint64_t v, unsigned pad = 0) {
    return 3 + size_t(std::max(int(pad), std::max(1, (int(std::bit_width(v)) + 3) / 4)));
}

static_assert(1 + 14 + 4 <= rowbreak && 16 <= rowbreak);

// The glyph writers: the glyphs of count bytes, 8 * count bytes at o.
inline char* tableglyphs(char* o, const unsigned char* s, size_t count) {
    for (size_t i = 0; i < count; ++i, o += 8) std::memcpy(o, tab.glyph[s[i]], 8);
    return o;
}

// The value writers: "%d " of count bytes, at most 4 * count bytes at o.
inline char* tablevalues(char* o, const unsigned char* s, size_t count) {
    auto one = [&](unsigned b) {
        std::memcpy(o, tab.dec[b], 4);
        o += tab.declen[b];
    };
    size_t i = 0;
    // Eight bytes read as one word, so that the stores, which may alias
    // anything, do not force a load of each byte after them.
    for (; i + 8 <= count; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        for (int k = 0; k < 8; ++k, w >>= 8) one(unsigned(w & 255));
    }
    for (; i < count; ++i) one(s[i]);
    return o;
}

// tableglyphs with chosen one-byte glyphs.
inline char* tableglyphsxy(char* o, const unsigned char* s, size_t count, const glyphset& g) {
    for (size_t i = 0; i < count; ++i, o += 8) std::memcpy(o, g.text[s[i]], 8);
    return o;
}

// count complete rows of n bytes at s, the first starting at offset start,
// each with the break before the next; each takes at most rowtext(n) bytes
// at o. Chosen glyphs come as the glyph writer's last argument.
template <auto glyphs, auto values, class... chosen>
inline char* putrows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                     offsettext& hexof, const chosen&... g) {
    offsettext h = hexof;  // a copy the compiler can keep in registers
    for (; count > 0; --count, s += n) {
        o = glyphs(o, s, n, g...);
        std::memcpy(o, "| ", 2);
        o = values(o + 2, s, n);
        start += n;
        o = putbreak(o, start, h);
    }
    hexof = h;
    return o;
}

// A row of one byte whole, up to its value's space: its glyphs, "| " and
// "%d ", one 16-byte copy of which len bytes count.
struct onebyterows {
    char text[256][16];
    unsigned char len[256];
};

constexpr onebyterows makeonebyte() {
    onebyterows t{};
    for (int b = 0; b < 256; ++b) {
        int i = 0;
        for (; i < 8; ++i) t.text[b][i] = tab.glyph[b][i];
        t.text[b][i++] = '|';
        t.text[b][i++] = ' ';
        for (int k = 0; k < tab.declen[b]; ++k) t.text[b][i++] = tab.dec[b][k];
        t.len[b] = static_cast<unsigned char>(i);
    }
    return t;
}

inline constexpr onebyterows onebyte = makeonebyte();

// One row of N bytes, N known at compile time, up to its break (see
// fixedrows).
template <size_t N, class G>
inline char* fixedrow(char* o, const unsigned char* s, const G& g) {
    // The row's bytes from one load (the input block has room past its
    // end), as the stores may alias anything and would force a load of
    // each byte after them.
    uint64_t w;
    std::memcpy(&w, s, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    if constexpr (N == 1 && G::plain) {
        std::memcpy(o, onebyte.text[w & 255], 16);
        o += onebyte.len[w & 255];
    } else {
        o = g.template put<N>(o, s);
        std::memcpy(o, "| ", 2);
        o += 2;
        if constexpr (N <= 8) {
            for (size_t i = 0; i < N; ++i, w >>= 8) {
                std::memcpy(o, tab.dec[w & 255], 4);
                o += tab.declen[w & 255];
            }
        } else {
            o = G::template values<N>(o, s);
        }
    }
    return o;
}

// Rows of N bytes, N known at compile time: for narrow rows, where the work
// around each row costs as much as the row, the loops over its bytes
// unroll and the text stores need no length arithmetic between them. The
// glyphs come from g.put<N>(o, s), which writes the glyphs of N bytes,
// returns their end and may write on past them as far as the row's room;
// what it writes there the rest of the row overwrites, or it lies past the
// end of the text. The values of up to eight bytes come from the byte
// table, of more from G::values<N>. A row of one byte of the default glyphs
// (G::plain) is one copy from onebyte.
template <size_t N, class G>
inline char* fixedrows(char* o, const unsigned char* s, size_t count, uint64_t start,
                       offsettext& hexof, const G& g) {
    static_assert(N <= 16 && 16 <= rowtext(N));
    offsettext h = hexof;
    while (count > 0) {
        // The first row's break offset, and the rows from it whose breaks
        // share the digits above the last two: those are copied once into
        // text, and each break is that copy and the last two digits.
        const uint64_t v = start + N;
        const bool small = v < h.small;
        const size_t run = small ? 1 : std::min<size_t>(count, (255 - (v & 255)) / N + 1);
        if (!small && v >> 8 != h.high) sethigh(h, v >> 8);
        const unsigned len = h.len;
        char text[16];
        std::memcpy(text, h.text, 16);
        for (size_t r = 0; r < run; ++r, s += N) {
            o = fixedrow<N>(o, s, g);
            if (small) {
                o = putbreak(o, v, h);
            } else {
                std::memcpy(o, text, 16);
                o += len;
                std::memcpy(o, breaktail.tail[(v + r * N) & 255], 4);
                o += 4;
            }
        }
        count -= run;
        start += run * N;
    }
    hexof = h;
    return o;
}

// Rows of n bytes at the compile-time width K + 1 that is n, if one is.
template <class G, size_t... K>
inline bool fixedwidth(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                       offsettext& hexof, const G& g, std::index_sequence<K...>) {
    return ((n == K + 1 && (o = fixedrows<K + 1>(o, s, count, start, hexof, g), true)) || ...);
}

// The rows of a writer: fixed widths up to 16 bytes, then the general loop;
// chosen glyphs are both in g and the general glyph writer's last argument.
template <auto glyphs, auto values, class G, class... chosen>
inline char* anyrows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                     offsettext& hexof, rowcounts& counts, const G& g, const chosen&... c) {
    if (fixedwidth(o, s, n, count, start, hexof, g, std::make_index_sequence<16>())) {
        counts.fixed += count;
        return o;
    }
    counts.general += count;
    return putrows<glyphs, values>(o, s, n, count, start, hexof, c...);
}

// Whether the row at r equals the n bytes before it; N is n when it is
// known at compile time, 0 when not, so that a narrow row is one or two
// loads and a compare.
template <size_t N>
inline bool sameasbefore(const unsigned char* r, size_t n) {
    if constexpr (N > 0) return std::memcmp(r, r - N, N) == 0;
    return std::memcmp(r, r - n, n) == 0;
}

// The first row j in [a, b - 1) of the rows of n bytes at s such that rows
// j and j + 1 each equal the row before them (a >= 1): where a run of two
// or more held rows starts. b - 1 when there is none. The rows are tested
// eight at a time into a mask, without a branch for each row, as on most
// data a row equals the row before it at random, or every other row.
template <size_t N>
inline size_t findrun(const unsigned char* s, size_t n, size_t a, size_t b) {
    if (b < a + 2) return b - 1;
    const unsigned char* r = s + a * n;
    size_t j = a;
    unsigned carry = 0;  // whether row j - 1 equals the one before it
    for (; j + 8 < b; j += 8, r += 8 * n) {
        unsigned m = 0;
        for (unsigned k = 0; k < 8; ++k) m |= unsigned(sameasbefore<N>(r + k * n, n)) << k;
        const unsigned both = (m << 1 | carry) & m;  // bit k: rows j + k - 1 and j + k
        if (both != 0) return j + size_t(std::countr_zero(both)) - 1;
        carry = m >> 7;
    }
    for (; j < b; ++j, r += n) {
        const unsigned same = sameasbefore<N>(r, n);
        if (same & carry) return j - 1;
        carry = same;
    }
    return b - 1;
}

// Rows of N bytes squeezed, N known at compile time (see dumper::squeezed):
// count complete rows at s, the first at offset start, each of which may
// be held, the first excepted, which is written whatever it is. A row is
// held when it and the one after it equal the row before them, and so on
// to the end of the run; the run's "*" line takes the place of the break
// of its first row, which was the last text written. Stops at a run that
// reaches the last of the count rows, or the last row when it equals the
// one before it: whether that run folds depends on the rows after. Returns
// the rows done; the text takes at most rowtext(N) bytes a row done.
template <size_t N, class G>
inline size_t fixedsqueeze(char*& out, const unsigned char* s, size_t count, uint64_t start,
                           offsettext& hexof, rowcounts& counts, const G& g) {
    auto same = [s](size_t r) { return std::memcmp(s + r * N, s + (r - 1) * N, N) == 0; };
    offsettext h = hexof;
    char* o = out;
    char* brk = o;      // where the last break written starts
    size_t since = 0;   // rows written since the last run
    size_t r = 0;
    while (r < count) {
        if (r > 0 && same(r)) {
            if (r + 1 == count) break;
            if (same(r + 1)) {
                size_t e = r + 2;
                while (e < count && same(e)) ++e;
                if (e == count) break;
                o = brk;
                std::memcpy(o, "\n*", 2);
                brk = o + 2;
                o = putbreak(brk, start + e * N, h);
                r = e;  // differs from the row before: written
                since = 0;
            }
        } else if (++since > 16 && r + 1 < count) {
            // Far from the last run, as in most data: the rows up to the
            // next run through the row loop, with no test of each row.
            size_t j = findrun<N>(s, N, r + 1, count);
            if (j == count - 1 && !same(j)) j = count;
            if (j - r > 1) {
                o = fixedrows<N>(o, s + r * N, j - r - 1, start + r * N, h, g);
                counts.skipped += j - r - 1;
                r = j - 1;
            }
            since = 0;
        }
        o = fixedrow<N>(o, s + r * N, g);
        brk = o;
        o = putbreak(o, start + (r + 1) * N, h);
        ++r;
    }
    hexof = h;
    out = o;
    return r;
}

// Squeezed rows at the compile-time width K + 1 that is n, if one is;
// none done at any other width. K is narrow.
template <class G, size_t... K>
inline size_t anysqueeze(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                         offsettext& hexof, rowcounts& counts, const G& g, std::index_sequence<K...>) {
    size_t done = 0;
    (void)((n == K + 1 && (done = fixedsqueeze<K + 1>(o, s, count, start, hexof, counts, g), true)) || ...);
    return done;
}

// The values of a narrow row from the byte table, as fixedrow takes them
// (G::values<N>): a base of the kits' row types.
struct tablevaluerow {
    template <size_t N>
    static char* values(char* o, const unsigned char* s) {
        return tablevalues(o, s, N);
    }
};

// The 16-byte copy of a one-byte row stays within the row's room.
static_assert(16 <= rowtext(1));

inline constexpr auto narrow = std::make_index_sequence<16>();

}  // namespace quorlex::kernels
