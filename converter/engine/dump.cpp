#include "converter/engine/dump.h"
#include "converter/format/bits.h"
#include "converter/format/glyphs.h"
#include "converter/format/header.h"
#include "converter/format/identity.h"
#include "converter/format/tables.h"
#include "converter/kernels/simd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <utility>


namespace quorlex {

namespace {

constexpr const tables::bytetexts& tab = tables::bytes;

// Upper-case hexadecimal without leading zeros; writes at most 16 bytes.
char* puthex(char* o, uint64_t v) {
    int digits = std::max(1, (int(std::bit_width(v)) + 3) / 4);
    for (int i = digits - 1; i >= 0; --i) {
        o[i] = tables::hexdigits[v & 15];
        v >>= 4;
    }
    return o + digits;
}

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

constexpr breaktails breaktail = maketails();

// Makes h the text of the offsets whose digits above the last two are
// those of high (1 or more).
inline void sethigh(detail::offsettext& h, uint64_t high) {
    // Below 2^56: at most 14 digits, with the newline 15 bytes of 16.
    h.high = high;
    h.text[0] = '\n';
    h.len = unsigned(puthex(h.text + 1, high) - h.text);
}

// The row break before the row at offset v: "\n", v in upper-case
// hexadecimal without leading zeros, ": ". Writes at most dumper::rowbreak
// bytes. From 256 on, the digits above the last two change once every 256
// bytes and are kept as text in h.
inline char* putbreak(char* o, uint64_t v, detail::offsettext& h) {
    if (v < 256) {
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
inline size_t breaklen(uint64_t v) { return 3 + size_t(std::max(1, (int(std::bit_width(v)) + 3) / 4)); }

static_assert(1 + 14 + 4 <= dumper::rowbreak && 16 <= dumper::rowbreak);

// The glyph writers: the glyphs of count bytes, 8 * count bytes at o.
char* tableglyphs(char* o, const unsigned char* s, size_t count) {
    for (size_t i = 0; i < count; ++i, o += 8) std::memcpy(o, tab.glyph[s[i]], 8);
    return o;
}

// The value writers: "%d " of count bytes, at most 4 * count bytes at o.
char* tablevalues(char* o, const unsigned char* s, size_t count) {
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

// count complete rows of n bytes at s, the first starting at offset start,
// each with the break before the next; each takes at most rowtext(n) bytes
// at o. Chosen glyphs come as the glyph writer's last argument.
template <auto glyphs, auto values, class... chosen>
inline char* putrows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                     detail::offsettext& hexof, const chosen&... g) {
    detail::offsettext h = hexof;  // a copy the compiler can keep in registers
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

constexpr onebyterows onebyte = makeonebyte();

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
                       detail::offsettext& hexof, const G& g) {
    static_assert(N <= 16 && 16 <= dumper::rowtext(N));
    detail::offsettext h = hexof;
    while (count > 0) {
        // The first row's break offset, and the rows from it whose breaks
        // share the digits above the last two: those are copied once into
        // text, and each break is that copy and the last two digits.
        const uint64_t v = start + N;
        const size_t run = v < 256 ? 1 : std::min<size_t>(count, (255 - (v & 255)) / N + 1);
        if (v >= 256 && v >> 8 != h.high) sethigh(h, v >> 8);
        const unsigned len = h.len;
        char text[16];
        std::memcpy(text, h.text, 16);
        for (size_t r = 0; r < run; ++r, s += N) {
            o = fixedrow<N>(o, s, g);
            if (v < 256) {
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
                       detail::offsettext& hexof, const G& g, std::index_sequence<K...>) {
    return ((n == K + 1 && (o = fixedrows<K + 1>(o, s, count, start, hexof, g), true)) || ...);
}

// The rows of a writer: fixed widths up to 16 bytes, then the general loop;
// chosen glyphs are both in g and the general glyph writer's last argument.
template <auto glyphs, auto values, class G, class... chosen>
inline char* anyrows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                     detail::offsettext& hexof, const G& g, const chosen&... c) {
    if (fixedwidth(o, s, n, count, start, hexof, g, std::make_index_sequence<16>())) return o;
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
size_t findrun(const unsigned char* s, size_t n, size_t a, size_t b) {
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
                           detail::offsettext& hexof, const G& g) {
    auto same = [s](size_t r) { return std::memcmp(s + r * N, s + (r - 1) * N, N) == 0; };
    detail::offsettext h = hexof;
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
// none done at any other width.
template <class G, size_t... K>
inline size_t anysqueeze(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                         detail::offsettext& hexof, const G& g, std::index_sequence<K...>) {
    size_t done = 0;
    ((n == K + 1 && (done = fixedsqueeze<K + 1>(o, s, count, start, hexof, g), true)) || ...);
    return done;
}

// The glyphs of one narrow row from the byte table.
struct tablerow {
    static constexpr bool plain = true;
    template <size_t N>
    static char* put(char* o, const unsigned char* s) {
        for (size_t i = 0; i < N; ++i) std::memcpy(o + 8 * i, tab.glyph[s[i]], 8);
        return o + 8 * N;
    }
    template <size_t N>
    static char* values(char* o, const unsigned char* s) {
        return tablevalues(o, s, N);
    }
};

// The 16-byte copy of a one-byte row stays within the row's room.
static_assert(16 <= dumper::rowtext(1));

using glyphsfn = char* (*)(char*, const unsigned char*, size_t);
using valuesfn = char* (*)(char*, const unsigned char*, size_t);
using rowsfn = char* (*)(char*, const unsigned char*, size_t, size_t, uint64_t, detail::offsettext&);
using squeezefn = size_t (*)(char*&, const unsigned char*, size_t, size_t, uint64_t, detail::offsettext&);
constexpr auto narrow = std::make_index_sequence<16>();

// Flattened: the glyph and value writers are inlined into the row loop of
// each instruction set, which a template alone cannot do across targets.
[[gnu::flatten]] char* tablerows(char* o, const unsigned char* s, size_t n, size_t count,
                                 uint64_t start, detail::offsettext& hexof) {
    return anyrows<tableglyphs, tablevalues>(o, s, n, count, start, hexof, tablerow{});
}

[[gnu::flatten]] size_t tablesqueeze(char*& o, const unsigned char* s, size_t n, size_t count,
                                     uint64_t start, detail::offsettext& hexof) {
    return anysqueeze(o, s, n, count, start, hexof, tablerow{}, narrow);
}

#if defined(__SSE2__)
// With SSE2, the glyphs of a row of N bytes (up to 16): its bytes loaded
// in one (the input block has room for the load past its end), each byte
// spread to the eight lanes of its glyphs, and in each lane the bit of
// that lane tested; 16 glyphs a store.
// A set lane gets clear ^ flip, flip being set ^ clear.
struct sse2row {
    static constexpr bool plain = true;
    template <size_t N>
    static char* put(char* o, const unsigned char* s) {
        return putxy<N>(o, s, _mm_set1_epi8('#' ^ ' '), _mm_set1_epi8(' '));
    }
    template <size_t N>
    static char* putxy(char* o, const unsigned char* s, __m128i flip, __m128i clear) {
        const __m128i bits = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        auto put16 = [&](char* p, __m128i v) {
            __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_xor_si128(_mm_and_si128(set, flip), clear));
        };
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i twice[2] = {_mm_unpacklo_epi8(x, x), _mm_unpackhi_epi8(x, x)};
        // Each store holds the glyphs of two bytes, from byte 8 * h + 2 * j.
        for (size_t h = 0; h < 2 && 8 * h < N; ++h) {
            __m128i lo = _mm_unpacklo_epi16(twice[h], twice[h]);
            __m128i hi = _mm_unpackhi_epi16(twice[h], twice[h]);
            const __m128i quarter[4] = {_mm_unpacklo_epi32(lo, lo), _mm_unpackhi_epi32(lo, lo),
                                        _mm_unpacklo_epi32(hi, hi), _mm_unpackhi_epi32(hi, hi)};
            for (size_t j = 0; j < 4 && 8 * h + 2 * j < N; ++j) put16(o + 64 * h + 16 * j, quarter[j]);
        }
        return o + 8 * N;
    }
    template <size_t N>
    static char* values(char* o, const unsigned char* s) {
        return tablevalues(o, s, N);
    }
};

// With SSE2: the glyphs sixteen bytes at a time.
char* sse2glyphs(char* o, const unsigned char* s, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16, o += 128) sse2row::put<16>(o, s + i);
    return tableglyphs(o, s + i, count - i);
}

[[gnu::flatten]] char* sse2rows(char* o, const unsigned char* s, size_t n, size_t count,
                                uint64_t start, detail::offsettext& hexof) {
    return anyrows<sse2glyphs, tablevalues>(o, s, n, count, start, hexof, sse2row{});
}

[[gnu::flatten]] size_t sse2squeeze(char*& o, const unsigned char* s, size_t n, size_t count,
                                    uint64_t start, detail::offsettext& hexof) {
    return anysqueeze(o, s, n, count, start, hexof, sse2row{}, narrow);
}
#endif

#ifdef QUORLEX_AVX2

// With AVX2: the glyphs of bytes 0 to 3 of each lane of v, in 32 bytes.
AVX2 void glyphs32(char* o, __m256i v) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_set1_epi64x(int64_t(format::lanemasks()));
    __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, spread), bits), bits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        _mm256_blendv_epi8(_mm256_set1_epi8(' '), _mm256_set1_epi8('#'), set));
}

using tables::pack;
using tables::packkey;
using tables::packlen;
using tables::packsum;

// With AVX2: the values of s[0, 16), of which the first k (1 to 16) count.
// The digits come from multiplying by reciprocals, every byte's text is laid
// out as hundreds, tens, ones and a space, and each group of four texts is
// packed by one shuffle. The lengths, on which the next store waits, come
// straight from comparisons of the bytes, not from the digits. A group past
// the k-th value is not stored; the one it ends in is stored whole and
// counted to its k-th text. The input block has room for the load, the
// output block for the store.
AVX2 char* avx2sixteen(char* o, const unsigned char* s, size_t k) {
    const __m256i tenth = _mm256_set1_epi16(6554);
    const __m256i hundredth = _mm256_set1_epi16(656);
    const __m128i base = _mm_set1_epi32(0x20303030);  // "000 " little-endian
    const __m128i nine = _mm_set1_epi8(9), ninetynine = _mm_set1_epi8(99);
    const __m128i zero = _mm_setzero_si128();
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // Unused leading bytes of each text: one below 100, two below 10
    // (a true compare is -1).
    __m128i below100 = _mm_cmpeq_epi8(_mm_min_epu8(x, ninetynine), x);
    __m128i below10 = _mm_cmpeq_epi8(_mm_min_epu8(x, nine), x);
    __m128i unused = _mm_sub_epi8(zero, _mm_add_epi8(below100, below10));
    uint64_t lo = uint64_t(_mm_cvtsi128_si64(unused));
    uint64_t hi = uint64_t(_mm_extract_epi64(unused, 1));
    const uint32_t groups[4] = {uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), uint32_t(hi >> 32)};

    __m256i w = _mm256_cvtepu8_epi16(x);
    // Exact for 0 to 255: v / 10 and v / 100; times 10 is shifts and adds.
    __m256i tens = _mm256_mulhi_epu16(w, tenth);
    __m256i hundreds = _mm256_mulhi_epu16(w, hundredth);
    __m256i ones = _mm256_sub_epi16(w, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    tens = _mm256_sub_epi16(tens, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(10)));
    // Back to bytes, in order: hundreds and tens in one register, ones
    // in the other.
    __m256i ht = _mm256_permute4x64_epi64(_mm256_packus_epi16(hundreds, tens), 0xD8);
    __m256i oo = _mm256_permute4x64_epi64(_mm256_packus_epi16(ones, ones), 0xD8);
    __m128i h = _mm256_castsi256_si128(ht);
    __m128i t = _mm256_extracti128_si256(ht, 1);
    __m128i u = _mm256_castsi256_si128(oo);
    __m128i htlo = _mm_unpacklo_epi8(h, t), hthi = _mm_unpackhi_epi8(h, t);
    __m128i uzlo = _mm_unpacklo_epi8(u, zero), uzhi = _mm_unpackhi_epi8(u, zero);
    __m128i texts[4] = {_mm_unpacklo_epi16(htlo, uzlo), _mm_unpackhi_epi16(htlo, uzlo),
                        _mm_unpacklo_epi16(hthi, uzhi), _mm_unpackhi_epi16(hthi, uzhi)};
    for (size_t g = 0; g < 4 && 4 * g < k; ++g) {
        auto m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pack.shuffle[packkey(groups[g])]));
        __m128i text = _mm_shuffle_epi8(_mm_add_epi8(texts[g], base), m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), text);
        const size_t take = std::min<size_t>(4, k - 4 * g);
        o += take == 4 ? packlen(groups[g])
                       : 4 * take - packsum(groups[g] & uint32_t((uint64_t(1) << (8 * take)) - 1));
    }
    return o;
}

// With AVX2: the values sixteen at a time.
AVX2 char* avx2values(char* o, const unsigned char* s, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) o = avx2sixteen(o, s + i, 16);
    // Eight or fewer left are quicker from the table.
    return count - i > 8 ? avx2sixteen(o, s + i, count - i) : tablevalues(o, s + i, count - i);
}

// With AVX2, the glyphs of a row of N bytes (up to 16): its bytes from one
// load (the input block has room for the load past its end), 32 glyphs a
// store; shifting the lanes brings the next four bytes to the front.
struct avx2row {
    static constexpr bool plain = true;
    template <size_t N>
    AVX2 static char* put(char* o, const unsigned char* s) {
        __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        glyphs32(o, v);
        if constexpr (N > 4) glyphs32(o + 32, _mm256_srli_si256(v, 4));
        if constexpr (N > 8) glyphs32(o + 64, _mm256_srli_si256(v, 8));
        if constexpr (N > 12) glyphs32(o + 96, _mm256_srli_si256(v, 12));
        return o + 8 * N;
    }
    template <size_t N>
    AVX2 static char* values(char* o, const unsigned char* s) {
        return avx2sixteen(o, s, N);
    }
};

// With AVX2: the glyphs sixteen bytes at a time, then four.
AVX2 char* avx2glyphs(char* o, const unsigned char* s, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16, o += 128) avx2row::put<16>(o, s + i);
    // Four at a time, the last one or more past the bytes asked for: the
    // input block has room for the load, the output block for the store.
    for (; i < count; i += 4) {
        int32_t four;
        std::memcpy(&four, s + i, 4);
        glyphs32(o, _mm256_set1_epi32(four));
        o += 8 * std::min<size_t>(4, count - i);
    }
    return o;
}

[[gnu::flatten]] AVX2 char* avx2rows(char* o, const unsigned char* s, size_t n, size_t count,
                                     uint64_t start, detail::offsettext& hexof) {
    return anyrows<avx2glyphs, avx2values>(o, s, n, count, start, hexof, avx2row{});
}

[[gnu::flatten]] AVX2 size_t avx2squeeze(char*& o, const unsigned char* s, size_t n, size_t count,
                                         uint64_t start, detail::offsettext& hexof) {
    return anysqueeze(o, s, n, count, start, hexof, avx2row{}, narrow);
}

// Called from a static initializer, which may run before the run-time
// library has looked at the processor: look now.
const bool hasavx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

constexpr int64_t reportstep = 65536;

// The row writers' loads and stores that go past the bytes asked for: 16
// input bytes (a value writer's load), 32 output bytes (a glyph store).
constexpr size_t overread = 16;
constexpr size_t overwrite = 32;

static_assert(dumper::rowtext(dumper::fastrow) <= dumper::outblock);

// The first page boundary in a block of pagesize bytes more than it needs
// (null stays null).
constexpr size_t pagesize = 4096;
template <class T>
T* onpage(T* p) {
    return p == nullptr ? p : p + (pagesize - reinterpret_cast<uintptr_t>(p) % pagesize) % pagesize;
}

}  // namespace

// A row writer: its glyph and value writers, for rows written piecemeal,
// its loop of whole rows and its loop of whole rows squeezed.
struct detail::rowkit {
    glyphsfn glyphs;
    valuesfn values;
    rowsfn rows;
    squeezefn squeeze;
};

namespace {
constexpr detail::rowkit tablekit = {tableglyphs, tablevalues, tablerows, tablesqueeze};
#if defined(__SSE2__)
constexpr detail::rowkit sse2kit = {sse2glyphs, tablevalues, sse2rows, sse2squeeze};
#endif
#ifdef QUORLEX_AVX2
constexpr detail::rowkit avx2kit = {avx2glyphs, avx2values, avx2rows, avx2squeeze};
#endif
}  // namespace

// --- chosen glyphs ----------------------------------------------------------
// The same row writers with the two glyphs as parameters: one-byte glyphs
// through the table, SSE2 and AVX2 writers, multi-byte UTF-8 glyphs through
// a table of each byte's text.

struct detail::glyphset {
    char set = '#', clear = ' ';  // one-byte glyphs, when not wide
    bool wide = false;            // a glyph of more than one byte
    // A byte's eight glyphs, len[b] bytes of text[b]; each is copied whole,
    // so a byte takes 32 bytes of room. Aligned, so that no copy's load
    // spans two cache lines.
    unsigned char len[256] = {};
    alignas(64) char text[256][32] = {};
};

namespace {

using xyglyphsfn = char* (*)(char*, const unsigned char*, size_t, const detail::glyphset&);
using xyrowsfn = char* (*)(char*, const unsigned char*, size_t, size_t, uint64_t, detail::offsettext&,
                           const detail::glyphset&);
using xysqueezefn = size_t (*)(char*&, const unsigned char*, size_t, size_t, uint64_t, detail::offsettext&,
                               const detail::glyphset&);

char* tableglyphsxy(char* o, const unsigned char* s, size_t count, const detail::glyphset& g) {
    for (size_t i = 0; i < count; ++i, o += 8) std::memcpy(o, g.text[s[i]], 8);
    return o;
}

char* wideglyphs(char* o, const unsigned char* s, size_t count, const detail::glyphset& g) {
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(o, g.text[s[i]], 32);
        o += g.len[s[i]];
    }
    return o;
}

// The narrow rows of chosen glyphs, as fixedrows takes them.
struct tablerowxy {
    static constexpr bool plain = false;
    const detail::glyphset& g;
    template <size_t N>
    char* put(char* o, const unsigned char* s) const {
        for (size_t i = 0; i < N; ++i) std::memcpy(o + 8 * i, g.text[s[i]], 8);
        return o + 8 * N;
    }
    template <size_t N>
    static char* values(char* o, const unsigned char* s) {
        return tablevalues(o, s, N);
    }
};

// Multi-byte glyphs: each byte's text one 32-byte copy from the table. The
// bytes are read eight in one load, since each store may alias them and
// would force a load of the next byte after it.
struct widerow {
    static constexpr bool plain = false;
    const detail::glyphset& g;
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
    template <size_t N>
    static char* values(char* o, const unsigned char* s) {
        return tablevalues(o, s, N);
    }
};

[[gnu::flatten]] char* tablerowsxy(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                   detail::offsettext& hexof, const detail::glyphset& g) {
    return anyrows<tableglyphsxy, tablevalues>(o, s, n, count, start, hexof, tablerowxy{g}, g);
}

[[gnu::flatten]] size_t tablesqueezexy(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                       detail::offsettext& hexof, const detail::glyphset& g) {
    return anysqueeze(o, s, n, count, start, hexof, tablerowxy{g}, narrow);
}

[[gnu::flatten]] char* widerows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                detail::offsettext& hexof, const detail::glyphset& g) {
    return anyrows<wideglyphs, tablevalues>(o, s, n, count, start, hexof, widerow{g}, g);
}

[[gnu::flatten]] size_t widesqueeze(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                    detail::offsettext& hexof, const detail::glyphset& g) {
    return anysqueeze(o, s, n, count, start, hexof, widerow{g}, narrow);
}

#if defined(__SSE2__)
// sse2glyphs with the glyphs as a parameter: a set lane gets clear ^ (set ^
// clear).
char* sse2glyphsxy(char* o, const unsigned char* s, size_t count, const detail::glyphset& g) {
    size_t i = 0;
    const __m128i flip = _mm_set1_epi8(char(g.set ^ g.clear));
    const __m128i clear = _mm_set1_epi8(g.clear);
    for (; i + 16 <= count; i += 16) o = sse2row::putxy<16>(o, s + i, flip, clear);
    return tableglyphsxy(o, s + i, count - i, g);
}

struct sse2rowxy {
    static constexpr bool plain = false;
    __m128i flip, clear;
    template <size_t N>
    char* put(char* o, const unsigned char* s) const {
        return sse2row::putxy<N>(o, s, flip, clear);
    }
    template <size_t N>
    static char* values(char* o, const unsigned char* s) {
        return tablevalues(o, s, N);
    }
};

[[gnu::flatten]] char* sse2rowsxy(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                  detail::offsettext& hexof, const detail::glyphset& g) {
    const sse2rowxy row = {_mm_set1_epi8(char(g.set ^ g.clear)), _mm_set1_epi8(g.clear)};
    return anyrows<sse2glyphsxy, tablevalues>(o, s, n, count, start, hexof, row, g);
}

[[gnu::flatten]] size_t sse2squeezexy(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                                      detail::offsettext& hexof, const detail::glyphset& g) {
    const sse2rowxy row = {_mm_set1_epi8(char(g.set ^ g.clear)), _mm_set1_epi8(g.clear)};
    return anysqueeze(o, s, n, count, start, hexof, row, narrow);
}
#endif

#ifdef QUORLEX_AVX2
// glyphs32 with the glyphs as a parameter.
AVX2 void glyphs32xy(char* o, __m256i v, __m256i set, __m256i clear) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_set1_epi64x(int64_t(format::lanemasks()));
    __m256i on = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, spread), bits), bits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_blendv_epi8(clear, set, on));
}

AVX2 char* avx2glyphsxy(char* o, const unsigned char* s, size_t count, const detail::glyphset& g) {
    const __m256i set = _mm256_set1_epi8(g.set), clear = _mm256_set1_epi8(g.clear);
    size_t i = 0;
    for (; i + 16 <= count; i += 16, o += 128) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m256i v = _mm256_broadcastsi128_si256(x);
        glyphs32xy(o, v, set, clear);
        glyphs32xy(o + 32, _mm256_srli_si256(v, 4), set, clear);
        glyphs32xy(o + 64, _mm256_srli_si256(v, 8), set, clear);
        glyphs32xy(o + 96, _mm256_srli_si256(v, 12), set, clear);
    }
    for (; i + 4 <= count; i += 4, o += 32) {
        int32_t four;
        std::memcpy(&four, s + i, 4);
        glyphs32xy(o, _mm256_set1_epi32(four), set, clear);
    }
    return tableglyphsxy(o, s + i, count - i, g);
}

struct avx2rowxy {
    static constexpr bool plain = false;
    __m256i set, clear;
    template <size_t N>
    AVX2 char* put(char* o, const unsigned char* s) const {
        __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        glyphs32xy(o, v, set, clear);
        if constexpr (N > 4) glyphs32xy(o + 32, _mm256_srli_si256(v, 4), set, clear);
        if constexpr (N > 8) glyphs32xy(o + 64, _mm256_srli_si256(v, 8), set, clear);
        if constexpr (N > 12) glyphs32xy(o + 96, _mm256_srli_si256(v, 12), set, clear);
        return o + 8 * N;
    }
    template <size_t N>
    AVX2 static char* values(char* o, const unsigned char* s) {
        return avx2sixteen(o, s, N);
    }
};

[[gnu::flatten]] AVX2 char* avx2rowsxy(char* o, const unsigned char* s, size_t n, size_t count,
                                       uint64_t start, detail::offsettext& hexof, const detail::glyphset& g) {
    const avx2rowxy row = {_mm256_set1_epi8(g.set), _mm256_set1_epi8(g.clear)};
    return anyrows<avx2glyphsxy, avx2values>(o, s, n, count, start, hexof, row, g);
}

[[gnu::flatten]] AVX2 size_t avx2squeezexy(char*& o, const unsigned char* s, size_t n, size_t count,
                                           uint64_t start, detail::offsettext& hexof, const detail::glyphset& g) {
    const avx2rowxy row = {_mm256_set1_epi8(g.set), _mm256_set1_epi8(g.clear)};
    return anysqueeze(o, s, n, count, start, hexof, row, narrow);
}

// With AVX2, the texts of multi-byte glyphs: each byte's text one 32-byte
// copy from the table. The bytes are read eight in one load, since each
// store may alias them and would force a load of the next byte after it.
AVX2 inline char* wideone(char* o, unsigned b, const detail::glyphset& g) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.text[b])));
    return o + g.len[b];
}

AVX2 char* wideavx2glyphs(char* o, const unsigned char* s, size_t count, const detail::glyphset& g) {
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
struct wideavx2row : widerow {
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
    template <size_t N>
    AVX2 static char* values(char* o, const unsigned char* s) {
        return avx2sixteen(o, s, N);
    }
};

[[gnu::flatten]] AVX2 char* wideavx2rows(char* o, const unsigned char* s, size_t n, size_t count,
                                         uint64_t start, detail::offsettext& hexof, const detail::glyphset& g) {
    return anyrows<wideavx2glyphs, avx2values>(o, s, n, count, start, hexof, wideavx2row{{g}}, g);
}

[[gnu::flatten]] AVX2 size_t wideavx2squeeze(char*& o, const unsigned char* s, size_t n, size_t count,
                                             uint64_t start, detail::offsettext& hexof, const detail::glyphset& g) {
    return anysqueeze(o, s, n, count, start, hexof, wideavx2row{{g}}, narrow);
}
#endif

}  // namespace

struct detail::styledkit {
    xyglyphsfn glyphs;
    xyrowsfn rows;
    xysqueezefn squeeze;
};

namespace {
constexpr detail::styledkit tablexykit = {tableglyphsxy, tablerowsxy, tablesqueezexy};
constexpr detail::styledkit widekit = {wideglyphs, widerows, widesqueeze};
#if defined(__SSE2__)
constexpr detail::styledkit sse2xykit = {sse2glyphsxy, sse2rowsxy, sse2squeezexy};
#endif
#ifdef QUORLEX_AVX2
constexpr detail::styledkit avx2xykit = {avx2glyphsxy, avx2rowsxy, avx2squeezexy};
constexpr detail::styledkit wideavx2kit = {wideavx2glyphs, wideavx2rows, wideavx2squeeze};
#endif

// The styled writer that goes with the default one chosen: the same
// instruction set, the same value writer.
const detail::styledkit* styledfor(const detail::rowkit* kit, bool wide) {
#ifdef QUORLEX_AVX2
    if (kit == &avx2kit) return wide ? &wideavx2kit : &avx2xykit;
#endif
#if defined(__SSE2__)
    if (kit == &sse2kit) return wide ? &widekit : &sse2xykit;
#endif
    return wide ? &widekit : &tablexykit;
}

std::unique_ptr<detail::glyphset> makeglyphs(const std::string& set, const std::string& clear) {
    auto g = std::unique_ptr<detail::glyphset>(new (std::nothrow) detail::glyphset);
    if (!g) return g;
    g->wide = set.size() != 1 || clear.size() != 1;
    g->set = set[0];
    g->clear = clear[0];
    for (int b = 0; b < 256; ++b) {
        size_t at = 0;
        for (int bit = 7; bit >= 0; --bit) {
            const std::string& t = (b >> bit) & 1 ? set : clear;
            std::memcpy(g->text[b] + at, t.data(), t.size());
            at += t.size();
        }
        g->len[b] = static_cast<unsigned char>(at);
    }
    return g;
}
}  // namespace

bool dumper::canrun(rowwriter w) {
    switch (w) {
        case rowwriter::best:
        case rowwriter::table: return true;
#if defined(__SSE2__)
        case rowwriter::sse2: return true;
#endif
#ifdef QUORLEX_AVX2
        case rowwriter::avx2: return hasavx2;
#endif
        default: return false;
    }
}

dumper::dumper(int64_t size, int32_t n, rowwriter w, const dumpstyle& style)
    : size_(size),
      n_(n),
      kit_(&tablekit),
      // Only a row that will be printed with its values has to be held
      // whole; every other byte leaves the block once its glyphs are out.
      incap_(n <= size ? std::max<size_t>(inblock, size_t(n)) : inblock),
      inmem_(new (std::nothrow) unsigned char[incap_ + overread + pagesize]),
      outmem_(new (std::nothrow) char[outblock + overwrite + pagesize]),
      in_(onpage(inmem_.get())),
      out_(onpage(outmem_.get())) {
#if defined(__SSE2__)
    if (w == rowwriter::sse2) kit_ = &sse2kit;
#endif
#ifdef QUORLEX_AVX2
    if (w == rowwriter::avx2) kit_ = &avx2kit;
#endif
    if (w == rowwriter::best) {
#if defined(__SSE2__)
        kit_ = &sse2kit;
#endif
#ifdef QUORLEX_AVX2
        if (hasavx2) kit_ = &avx2kit;
#endif
    }
    setstyle(style);
}

dumper::~dumper() = default;

void dumper::setstyle(const dumpstyle& style) {
    style_ = style;
    base_ = uint64_t(style.first);
    auto oneglyph = [](const std::string& t) { return !t.empty() && t.size() <= 4; };
    if (!oneglyph(style.set) || !oneglyph(style.clear)) {
        styleok_ = false;
        return;
    }
    const format::glyph x = format::glyph::of(style.set), y = format::glyph::of(style.clear);
    endtext_ = format::endtext(x);
    if (!(x == format::setglyph && y == format::clearglyph)) {
        gs_ = makeglyphs(style.set, style.clear);
        if (!gs_) {
            styleok_ = false;
            return;
        }
        skit_ = styledfor(kit_, gs_->wide);
        if (gs_->wide) {
            glyphw_ = sizeof gs_->text[0];
            wholerow_ = int64_t((outblock - 2 - rowbreak) / (glyphw_ + 4));
        }
    }
    // The row before, for a row that gets its values; written from like the
    // input block, so with the same room to read past its end.
    if (style.squeeze && n_ <= size_) {
        prev_.reset(new (std::nothrow) unsigned char[size_t(n_) + overread]);
        if (!prev_) styleok_ = false;
    }
}

void dumper::reports(int64_t upto) {
    for (; nextrep_ < upto; nextrep_ += reportstep)
        if (prog_) prog_->report(nextrep_);
}

// Complete rows of bytes that were all read, written in runs that fit the
// output block, with one capacity check a run.
void dumper::rows(const unsigned char* s, size_t count, int64_t start) {
    const size_t n = size_t(n_);
    const size_t most = rowtext(n) + (glyphw_ - 8) * n;
    while (count > 0) {
        size_t fit = size_t(oend_ - o_) / most;
        if (fit == 0) {
            flush();
            continue;
        }
        // Up to the row that holds the next report position.
        size_t k = std::min(count, fit);
        if (nextrep_ >= start) k = std::min(k, size_t((nextrep_ - start) / int64_t(n)) + 1);
        o_ = skit_ ? skit_->rows(o_, s, n, k, uint64_t(start) + base_, hexof_, *gs_)
                   : kit_->rows(o_, s, n, k, uint64_t(start) + base_, hexof_);
        s += k * n;
        start += int64_t(k * n);
        count -= k;
        reports(start);
    }
}

void dumper::flush() {
    if (!failed_ && o_ > out_ && !sink_->write(out_, size_t(o_ - out_)))
        failed_ = true;
    o_ = out_;
}

void dumper::room(size_t need) {
    if (size_t(oend_ - o_) < need) flush();
}

void dumper::put(std::string_view s) {
    while (!s.empty()) {
        if (o_ == oend_) flush();
        size_t k = std::min(s.size(), size_t(oend_ - o_));
        std::memcpy(o_, s.data(), k);
        o_ += k;
        s.remove_prefix(k);
    }
}

// Glyphs of a row not written whole (begun in an earlier block, not all
// read, or wider than fastrow), with one capacity check per call.
void dumper::glyphs(const unsigned char* s, size_t count) {
    while (count > 0) {
        size_t k = std::min(count, size_t(oend_ - o_) / glyphw_);
        if (k == 0) {
            flush();
            continue;
        }
        o_ = skit_ ? skit_->glyphs(o_, s, k, *gs_) : kit_->glyphs(o_, s, k);
        s += k;
        count -= k;
    }
}

// The values "%d " of count bytes at positions pos onwards; positions that
// were never read show -1.
void dumper::values(const unsigned char* s, size_t count, int64_t pos) {
    while (count > 0) {
        size_t k = std::min(count, size_t(oend_ - o_) / 4);
        if (k == 0) {
            flush();
            continue;
        }
        size_t good = size_t(std::clamp<int64_t>(badfrom_ - pos, 0, int64_t(k)));
        char* o = kit_->values(o_, s, good);
        for (size_t i = good; i < k; ++i, o += 3) std::memcpy(o, "-1 ", 3);
        o_ = o;
        s += k;
        pos += int64_t(k);
        count -= k;
    }
}

// Ends a row after its values and starts the one at offset next.
void dumper::rowend(int64_t next) {
    room(rowbreak);
    o_ = putbreak(o_, uint64_t(next) + base_, hexof_);
}

dumpstatus dumper::write(source& in, sink& out, std::string_view infile, progress* prog) {
    sink_ = &out;
    o_ = out_;
    oend_ = o_ + outblock;
    failed_ = false;
    badfrom_ = size_;
    prog_ = prog;
    nextrep_ = 0;
    hexof_ = {};
    haveprev_ = false;
    held_ = 0;

    format::fields head;
    head.size = uint64_t(size_);
    head.n = uint64_t(n_);
    head.ranged = style_.ranged;
    head.start = base_;
    if (gs_) {
        head.x = format::glyph::of(style_.set);
        head.y = format::glyph::of(style_.clear);
    }
    put(format::headertext(infile, head));
    put("\n");
    if (prog) prog->start();
    put(format::barline);
    rowend(0);

    // The input block: buf holds the input from position pos on, have
    // bytes of it. row is where in buf the current row (the first one
    // whose values are not out) starts, done where the bytes whose glyphs
    // are out end: row <= done <= have. Everything before position
    // pos + row is written whole; the glyphs of [row, done) are out too.
    // left counts the bytes not yet read.
    unsigned char* buf = in_;
    const int64_t n = n_;
    int64_t pos = 0;
    size_t have = 0;
    size_t row = 0;
    size_t done = 0;
    int64_t left = size_;
    bool readfailed = false;

    // Glyphs of buf[from, to), with a report after each report position.
    auto emit = [&](size_t from, size_t to) {
        while (nextrep_ < pos + int64_t(to)) {
            size_t cut = size_t(nextrep_ - pos) + 1;
            glyphs(buf + from, cut - from);
            from = cut;
            reports(pos + int64_t(cut));
        }
        glyphs(buf + from, to - from);
    };

    for (;;) {
        size_t want = size_t(std::min<int64_t>(int64_t(incap_ - have), left));
        if (want > 0) {
            std::ptrdiff_t got = readfailed ? 0 : in.read(buf + have, want);
            if (got <= 0) {
                // A failed read, or the input ended early: the rest reads -1,
                // whose low byte is 0xFF.
                if (!readfailed) badfrom_ = pos + int64_t(have);
                readfailed = true;
                std::memset(buf + have, 0xFF, want);
                got = std::ptrdiff_t(want);
            }
            have += size_t(got);
            left -= got;
        }
        for (;;) {
            if (done == row && n <= wholerow_) {
                // Complete rows whose bytes were all read, whole.
                int64_t start = pos + int64_t(row);
                int64_t end = std::min({size_, badfrom_, pos + int64_t(have)});
                size_t count = end > start ? size_t((end - start) / n) : 0;
                if (prev_) squeezed(buf + row, count, start);
                else rows(buf + row, count, start);
                row = done = row + count * size_t(n);
            }
            // Then one row piecemeal: the one begun in the last block, one
            // with bytes not read, or one wider than the rows written whole.
            int64_t start = pos + int64_t(row);
            if (start + n > size_ || int64_t(row) + n > int64_t(have)) break;
            if (prev_ && hold(buf + row, start)) {
                row = done = row + size_t(n);
                continue;
            }
            emit(done, row + size_t(n));
            put("| ");
            values(buf + row, size_t(n), start);
            rowend(start + n);
            row = done = row + size_t(n);
        }
        // Squeezing, a row's glyphs wait until it is known whether it folds.
        if (!prev_ || pos + int64_t(row) + n > size_) {
            emit(done, have);
            done = have;
        }
        if (left == 0 || failed_) break;
        // Keep what the unfinished row still needs for its values.
        size_t keep = pos + int64_t(row) + n <= size_ ? row : done;
        std::memmove(buf, buf + keep, have - keep);
        pos += int64_t(keep);
        have -= keep;
        row -= keep;
        done -= keep;
    }

    if (!failed_) {
        // The end-of-file read: -1, eight "#".
        put(endtext_);
        if (prog) prog->report(size_);  // the last report shows the whole size
        put("\n");
        put(format::footertext(infile));
        put(makerurl);
        put("\n");
        flush();
    }
    if (failed_) return dumpstatus::writefailed;
    return readfailed ? dumpstatus::readfailed : dumpstatus::done;
}

// --- squeezed rows ----------------------------------------------------------
// A complete row equal to the row before it, bytes not read included, and
// not the last complete row, is held back: nothing of it is written. The
// row that ends a run of held rows first writes what they come to: the one
// row as usual, or a "*" line for two or more. Since nothing is written
// while rows are held, the break the row before them ended with, the first
// held row's offset, is still the last text in the output block.

// Complete rows of bytes that were all read (see rows), squeezed. Rows of
// up to 16 bytes go to the row writer's squeezing loop (fixedsqueeze) in
// runs that fit the output block; of wider rows, every stretch between two
// runs of held rows goes to rows() in one call, a row equal to the one
// before it but alone included. Here a run of held rows is followed a row
// at a time for its first rows, then a stretch at a time; runs that
// continue from the rows before and into the rows after are held here.
void dumper::squeezed(const unsigned char* s, size_t count, int64_t start) {
    if (count == 0) return;
    const size_t n = size_t(n_);
    // Rows from here on are the last complete row or after it: never held.
    const int64_t lastrow = size_ - 2 * n_ - start;
    const size_t holdable = lastrow < 0 ? 0 : std::min(count, size_t(lastrow / n_) + 1);
    // Whether row j is held: it can be, and equals the row before it.
    auto same = [&](size_t j) {
        if (j >= holdable) return false;
        if (j > 0) return std::memcmp(s + j * n, s + (j - 1) * n, n) == 0;
        return haveprev_ && prevbad_ == n_ && std::memcmp(s, prev_.get(), n) == 0;
    };
    // The first row from j on that is not held.
    auto runend = [&](size_t j) {
        for (size_t k = 0; k < 4; ++k, ++j)
            if (!same(j)) return j;
        const size_t stretch = std::max<size_t>(1, 4096 / n);  // rows compared at once
        while (j < holdable) {
            size_t k = std::min(holdable - j, stretch);
            if (std::memcmp(s + j * n, s + (j - 1) * n, k * n) != 0) break;
            j += k;
        }
        while (same(j)) ++j;
        return j;
    };
    size_t i = 0;     // the first row not yet looked at
    size_t from = 0;  // the first row not yet written
    if (held_ > 0) {
        // A run held from the rows before these.
        i = from = runend(0);
        held_ += int64_t(i);
        reports(start + int64_t(i * n));
        if (i < count) unhold(i > 0 ? s + (i - 1) * n : prev_.get(), start + int64_t(i * n));
    }
    // Rows narrow enough for the writers at compile-time widths go to
    // them in runs that fit the output block and end at the row that holds
    // the next report position, as in rows().
    const bool narrowrows = n_ <= 16;
    const size_t most = rowtext(n) + (glyphw_ - 8) * n;
    while (i < count) {
        if (same(i) && (i + 1 == count || same(i + 1))) {
            // A run of held rows: two or more, or one at the end that may
            // go on in the rows after these.
            rows(s + from * n, i - from, start + int64_t(from * n));
            const size_t e = runend(i + 1);
            held_ = int64_t(e - i);
            firstheld_ = start + int64_t(i * n);
            reports(start + int64_t(e * n));
            i = from = e;
            if (i < count) unhold(s + (i - 1) * n, start + int64_t(i * n));
        } else if (narrowrows && i < holdable) {
            const size_t fit = size_t(oend_ - o_) / most;
            if (fit == 0) {
                flush();
                continue;
            }
            const int64_t at = start + int64_t(i * n);
            size_t k = std::min(holdable - i, fit);
            if (nextrep_ >= at) k = std::min(k, size_t((nextrep_ - at) / n_) + 1);
            const uint64_t off = uint64_t(at) + base_;
            i = from = i + (skit_ ? skit_->squeeze(o_, s + i * n, n, k, off, hexof_, *gs_)
                                  : kit_->squeeze(o_, s + i * n, n, k, off, hexof_));
            reports(start + int64_t(i * n));
        } else {
            // Wider rows: up to the next run, or to the end.
            i = i + 1 < holdable ? findrun<0>(s, n, i + 1, holdable) : count;
        }
    }
    rows(s + from * n, count - from, start + int64_t(from * n));
    std::memcpy(prev_.get(), s + (count - 1) * n, n);
    prevbad_ = n_;
    haveprev_ = true;
}

// Whether the complete row s at start is held back; when it is not, what
// was held is written and s becomes the row before.
bool dumper::hold(const unsigned char* s, int64_t start) {
    const int64_t n = n_;
    int64_t bad = std::clamp<int64_t>(badfrom_ - start, 0, n);
    if (haveprev_ && bad == prevbad_ && start + 2 * n <= size_ && std::memcmp(s, prev_.get(), size_t(n)) == 0) {
        if (held_++ == 0) firstheld_ = start;
        reports(start + n);
        return true;
    }
    if (held_ > 0) unhold(prev_.get(), start);
    std::memcpy(prev_.get(), s, size_t(n));
    prevbad_ = bad;
    haveprev_ = true;
    return false;
}

// Writes the rows held back, each equal to row, before the row at next.
void dumper::unhold(const unsigned char* row, int64_t next) {
    if (held_ == 1) {
        putrow(row, firstheld_);
    } else {
        size_t len = breaklen(uint64_t(firstheld_) + base_);
        if (size_t(o_ - out_) >= len) o_ -= len;
        put("\n*");
        rowend(next);
    }
    held_ = 0;
}

// One complete row at start whose break is out, with its values and the
// next row's break.
void dumper::putrow(const unsigned char* s, int64_t start) {
    glyphs(s, size_t(n_));
    put("| ");
    values(s, size_t(n_), start);
    rowend(start + n_);
}

}  // namespace quorlex
