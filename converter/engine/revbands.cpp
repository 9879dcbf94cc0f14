// The fast ways of vertical bands. Glyphs of one length (1, 2 or 4 bytes)
// make a band of a fixed shape once its first line ends: its eight lines'
// glyphs are compared a word of lanes at a time, and each lane's test is
// shifted straight into its byte's bit; under the vector kernel sets,
// lines of 2 to 32 bytes of glyphs a vector or two a line, each lane's
// tests shifted into its column's byte the same way, and up to 14 bytes of
// one-byte glyphs or 16 of two-byte ones in runs of bands, each line's
// glyphs and frame in one vector (or a vector and a word), the offset
// made in a register and a band's values checked after the next band's
// bytes are made (bands of one or two bytes turned by interleaving their
// lines' tests; under AVX2 the later lines of bands of two bytes, or of
// one byte of glyphs of a byte single or doubled, in three loads, and the
// latter's line 0 where its value's digits end it, compared whole with
// the writer's text of the byte). Narrow bands of other glyphs go a glyph at a time,
// without a branch on which glyph; wider ones gather each line into bits
// by the glyph kernels and turn each eight lines' bytes by an 8x8 bit
// transpose, as do lines that end in a carriage return. All stop, with nothing of that band taken, at any band they
// cannot read whole, which the careful way then reads and, where it is
// wrong, reports.
#include <array>
#include <bit>
#include <cstring>

#include "converter/engine/revreader.h"
#include "converter/format/bits.h"
#include "converter/format/tables.h"
#include "converter/kernels/simd.h"

namespace quorlex::rev {

namespace {

// Eight bytes, row r of an 8x8 bit matrix in byte r of w from the top, its
// columns most significant bit first: the transpose, packed the same way.
uint64_t transpose(uint64_t w) {
    uint64_t t = (w ^ (w >> 7)) & 0x00AA00AA00AA00AAull;
    w ^= t ^ (t << 7);
    t = (w ^ (w >> 14)) & 0x0000CCCC0000CCCCull;
    w ^= t ^ (t << 14);
    t = (w ^ (w >> 28)) & 0x00000000F0F0F0F0ull;
    return w ^ t ^ (t << 28);
}

// Whether the k bytes at p are blanks, a word at a time; the text goes on
// for at least eight bytes past them.
bool blanks(const unsigned char* p, size_t k) {
    constexpr uint64_t sp = 0x2020202020202020ull;
    uint64_t w;
    for (; k >= 8; k -= 8, p += 8) {
        std::memcpy(&w, p, 8);
        if (w != sp) return false;
    }
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return k == 0 || ((w ^ sp) & ((uint64_t(1) << (8 * k)) - 1)) == 0;
}

// A word of lanes of gl bytes, 1 in each lane's lowest bit.
constexpr uint64_t laneone(unsigned gl) {
    return gl == 1 ? 0x0101010101010101ull : gl == 2 ? 0x0001000100010001ull : 0x0000000100000001ull;
}

// A band's glyphs, each of gl bytes: y in every lane of a word, d what
// makes it x (x ^ y of one glyph) and k a bit where they differ.
struct shape {
    unsigned gl = 0, k = 0;
    uint64_t y = 0, d = 0;
};

// A band's lines' glyphs: line 0's at g0, line j's (1 to 7) l1 bytes a
// line on from g1.
struct glyphsat {
    const unsigned char *g0, *g1;
    size_t l1;
    const unsigned char* line(unsigned j) const { return j == 0 ? g0 : g1 + (j - 1) * l1; }
};

// A band's glyphs of gl bytes: the n columns of its lines into row (with
// room for 8 more bytes), or false when one is neither glyph. Bit k of
// each lane tells which glyph it should be, which the lane is then
// compared with. The text goes on for 8 bytes past each line's glyphs.
template <unsigned gl>
bool gather(const glyphsat& at, size_t n, const shape& s, bool lsb, unsigned char* row) {
    constexpr size_t lanes = 8 / gl;
    constexpr uint64_t one = laneone(gl);
    const unsigned k = s.k;
    const uint64_t y = s.y, d = s.d;
    uint64_t bad = 0;
    for (size_t c = 0; c < n; c += lanes) {
        uint64_t acc = 0, diff = 0;
        for (unsigned j = 0; j < 8; ++j) {
            uint64_t w;
            std::memcpy(&w, at.line(j) + c * gl, 8);
            const uint64_t z = w ^ y, sel = (z >> k) & one;  // 1 in the lanes of x
            diff |= z ^ sel * d;
            acc |= sel << (8 * gl - 8 + (lsb ? j : 7 - j));  // line j is bit 7 - j, or with lsb bit j
        }
        const size_t m = std::min(lanes, n - c);
        bad |= m < lanes ? diff & ((uint64_t(1) << (8 * gl * m)) - 1) : diff;
        // Each lane's byte is its top one.
        if constexpr (gl == 2) {
            acc = (acc >> 8) & 0x00FF00FF00FF00FFull;
            acc = (acc | acc >> 8) & 0x0000FFFF0000FFFFull;
            acc = (acc | acc >> 16) & 0xFFFFFFFFull;
        } else if constexpr (gl == 4) {
            acc = (acc >> 24) & 0x000000FF000000FFull;
            acc = (acc | acc >> 24) & 0xFFFFull;
        }
        std::memcpy(row + c, &acc, 8);
    }
    return bad == 0;
}

// The top bit of each byte of z that is zero, exactly.
uint64_t zerolanes(uint64_t z) {
    constexpr uint64_t lo = 0x7F7F7F7F7F7F7F7Full;
    return ~(((z & lo) + lo) | z | lo);
}

// Where the first line end in the k bytes at p is (k when none), a word at
// a time; the text goes on for 8 bytes past them.
size_t lineend(const unsigned char* p, size_t k) {
    for (size_t i = 0; i < k; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (const uint64_t z = zerolanes(w ^ 0x0A0A0A0A0A0A0A0Aull); z != 0) {
            return std::min(k, i + size_t(std::countr_zero(z)) / 8);
        }
    }
    return k;
}

}  // namespace

// The text a band needs in the block, its values and their look-ahead
// with it; 0 when a band is too wide for the fast way.
size_t reader::bandlen() {
    const uint64_t n = n_, lmax = std::max(rx_.len, ry_.len);
    const uint64_t len = 8 * (n * lmax + 24) + 4 * n + 48;
    return n <= window_ && len <= cap_ / 2 ? size_t(len) : 0;
}

// The n glyphs of a band's line from b[p] into bits, glyph i in bit
// mask(i % 8) of out[i / 8]: where they end, or 0 when one is not a glyph.
size_t reader::linebits(size_t p, unsigned char* out) {
    const unsigned char* const b = b_;
    const size_t end = end_, n = size_t(n_), whole = n / 8 * 8;
    uint64_t g = 0;
    unsigned acc = 0;
    if (rx_.len == 1 && ry_.len == 1) {
        const unsigned char x = rx_.b[0], y = ry_.b[0];
        if (whole > 0) p = k_.glyphs(b, p, p + whole, g, whole, out, x, y);
        if (g < whole) return 0;
        // The glyphs of the last byte, as a narrow band has them all.
        for (; g < n; ++g, ++p) {
            const unsigned char c = b[p];
            if (c != x && c != y) return 0;
            acc |= c == x ? format::mask(unsigned(g % 8)) : 0u;
        }
        if (n % 8 != 0) out[n / 8] = static_cast<unsigned char>(acc);
        return p;
    } else {
        const size_t lx = rx_.len, ly = ry_.len;
        const kernels::glyphword xw = rxw_, yw = ryw_;
        const kernels::readset& s = kernels::scalarreaders;
        const size_t e = std::clamp<size_t>(lx, 2, 4) - 2;
        if (whole > 0) p = (lx != ly ? rowmixed_ : k_.even[e])(b, p, end, g, whole, out, xw, yw, lx, ly);
        if (g < whole) p = (lx != ly ? s.mixed : s.even[e])(b, p, end, g, whole, out, xw, yw, lx, ly);
    }
    if (g < whole) return 0;
    const kernels::glyphword xw = rxw_, yw = ryw_;
    for (; g < n; ++g) {
        uint32_t w;
        std::memcpy(&w, b + p, 4);
        if (((w ^ xw.w) & xw.m) == 0) {
            acc |= format::mask(unsigned(g % 8));
            p += rx_.len;
        } else if (((w ^ yw.w) & yw.m) == 0) {
            p += ry_.len;
        } else {
            return 0;
        }
    }
    if (n % 8 != 0) out[n / 8] = static_cast<unsigned char>(acc);
    return p;
}

namespace {

// The shape of glyphs x and y (gl 0: not of one length that fits a lane,
// or the same glyph).
shape shapeof(const glyph& x, const glyph& y) {
    shape s;
    if (std::endian::native != std::endian::little || x.len != y.len || x.len == 3 || x.len > 4) return s;
    uint32_t wx = 0, wy = 0;
    std::memcpy(&wx, x.b, x.len);
    std::memcpy(&wy, y.b, y.len);
    if (wx == wy) return s;
    s.gl = unsigned(x.len);
    s.k = unsigned(std::countr_zero(wx ^ wy));
    s.y = wy * laneone(s.gl);
    s.d = wx ^ wy;
    return s;
}

// Sixteen bytes as two words, taken and compared at once.
using pair64 = uint64_t __attribute__((vector_size(16)));

// A band's later lines, as words to compare and their masks (0 at the
// glyphs): the seven lines whole when they are short and of a fixed
// length (glyphs bytes of glyphs, 0: not fixed), else a line's start, its
// blanks and ": ".
struct frame {
    static constexpr size_t most = 32;
    size_t ol = SIZE_MAX, pairs = 0;
    bool whole = false;
    pair64 w[most / 2] = {}, m[most / 2] = {};
    // Offsets of up to 12 digits, for the vector kernel sets: the 16 bytes
    // before a later line's glyphs, whose last are the line before's "|"
    // and line end, the blanks and ": ", and the bytes of them not to
    // compare (set), before line 1's blanks (lead1) and before the "|"
    // (lead).
    bool near = false;
    alignas(16) unsigned char before[16] = {}, lead1[16] = {}, lead[16] = {};
    void set(size_t len, size_t glyphs) {
        ol = len;
        const size_t l1 = ol + 2 + glyphs + 2;
        whole = glyphs > 0 && 7 * l1 <= 8 * most;
        near = glyphs > 0 && ol <= 12;
        if (near) {
            std::memset(before, ' ', 16);
            std::memcpy(before + 12 - ol, "|\n", 2);
            before[14] = ':';
            for (size_t i = 0; i < 16; ++i) {
                lead1[i] = i < 14 - ol ? 0xFF : 0;
                lead[i] = i < 12 - ol ? 0xFF : 0;
            }
        }
        unsigned char t[8 * most] = {}, k[8 * most] = {};
        for (size_t j = 0, at = 0; j < (whole ? 7 : 1); ++j, at += l1) {
            std::memset(t + at, ' ', ol);
            t[at + ol] = ':';
            t[at + ol + 1] = ' ';
            std::memset(k + at, 0xFF, ol + 2);
            if (!whole) break;
            std::memcpy(t + at + l1 - 2, "|\n", 2);
            std::memset(k + at + l1 - 2, 0xFF, 2);
        }
        pairs = ((whole ? 7 * l1 : ol + 2) + 15) / 16;
        std::memcpy(w, t, sizeof w);
        std::memcpy(m, k, sizeof m);
    }
};

// Whether the words at t are the frame's, masked (the text goes on for 16
// bytes past them).
bool framed(const unsigned char* t, const frame& f) {
    pair64 d = {0, 0};
    for (size_t i = 0; i < f.pairs; ++i) {
        pair64 w;
        std::memcpy(&w, t + 16 * i, 16);
        d |= (w ^ f.w[i]) & f.m[i];
    }
    return (d[0] | d[1]) == 0;
}

// The byte of a column of glyphs of gl bytes, or -1 when one is neither
// glyph. One-byte glyphs are gathered into a word and tested at once.
template <unsigned gl>
int column(const glyphsat& at, const shape& s, bool lsb) {
    if constexpr (gl == 1) {
        uint64_t w = 0;
        for (unsigned j = 0; j < 8; ++j) w |= uint64_t(*at.line(j)) << (8 * j);
        const uint64_t z = w ^ s.y, sel = (z >> s.k) & laneone(1);
        if ((z ^ sel * s.d) != 0) return -1;
        // Byte j's bit to bit 7 - j (with lsb bit j) of the top byte.
        return int((sel * (lsb ? 0x0102040810204080ull : 0x8040201008040201ull)) >> 56);
    } else {
        using word = std::conditional_t<gl == 2, uint16_t, uint32_t>;
        const word y = word(s.y), d = word(s.d);
        unsigned v = 0, bad = 0;
        for (unsigned j = 0; j < 8; ++j) {
            word w;
            std::memcpy(&w, at.line(j), gl);
            const unsigned z = unsigned(w ^ y), sel = (z >> s.k) & 1u;
            bad |= z ^ (sel * d);
            v |= sel << (lsb ? j : 7 - j);
        }
        return bad == 0 ? int(v) : -1;
    }
}

#if defined(__SSE2__)
constexpr bool vectors = true;

// As lineend, 16 bytes at a time, for k up to 80 (the values of 16 bytes
// past their first 64 bytes, seldom); the text goes on for 16 bytes past
// them.
size_t vectorlineend(const unsigned char* p, size_t k) {
    const __m128i nl = _mm_set1_epi8('\n');
    const auto at = [&](size_t i) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        return uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(w, nl))));
    };
    uint64_t m = 0;
    for (size_t i = 0; i < std::min<size_t>(k, 64); i += 16) m |= at(i) << i;
    if (m != 0) return std::min(k, size_t(std::countr_zero(m)));
    const uint64_t m4 = k > 64 ? at(64) : 0;
    return m4 == 0 ? k : std::min(k, 64 + size_t(std::countr_zero(m4)));
}
#else
constexpr bool vectors = false;
size_t vectorlineend(const unsigned char* p, size_t k) { return lineend(p, k); }
#endif

#if defined(__SSE2__)
// A near frame's bytes, from the 16 bytes before each later line's glyphs
// (line j's at t), compared as the lines are gathered.
struct nearframe {
    __m128i all = _mm_set1_epi8(-1);
    [[gnu::always_inline]] inline void line(const unsigned char* t, unsigned j, const frame& f) {
        const auto at16 = [](const unsigned char* a) { return _mm_load_si128(reinterpret_cast<const __m128i*>(a)); };
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t - 16));
        all = _mm_and_si128(all, _mm_or_si128(_mm_cmpeq_epi8(w, at16(f.before)), at16(j == 1 ? f.lead1 : f.lead)));
    }
    // Whether they were all the frame's, and the last line's "|" and line
    // end follow its glyphs bytes.
    [[gnu::always_inline]] inline bool whole(const glyphsat& at, size_t glyphs) const {
        uint16_t end;
        std::memcpy(&end, at.line(7) + glyphs, 2);
        return _mm_movemask_epi8(all) == 0xFFFF && end == ('|' | '\n' << 8);
    }
};

// A band's glyphs of gl bytes, 2 to 32 bytes a line, as v vectors a line
// (16 bytes each), lane c of every line column c: each lane compared whole
// with both glyphs, and its test of x shifted into the lane's low byte,
// line 0 its top bit (with lsb its lowest), which is then the column's
// byte. The n bytes into row (with room for 8 more), or false when one is
// neither glyph. The text goes on for 16v bytes past each line's glyphs.
// With near, the frame f's bytes are compared too, from the 16 bytes before
// each later line's glyphs and the last line's "|" and line end.
template <unsigned gl, unsigned v, bool near>
bool vectorgather(const glyphsat& at, size_t n, const shape& s, bool lsb, unsigned char* row, const frame& f) {
    const __m128i y = _mm_set1_epi64x(int64_t(s.y)), x = _mm_set1_epi64x(int64_t(s.y ^ s.d * laneone(gl)));
    nearframe framed;
    const auto eq = [](__m128i a, __m128i b) {
        return gl == 1 ? _mm_cmpeq_epi8(a, b) : gl == 2 ? _mm_cmpeq_epi16(a, b) : _mm_cmpeq_epi32(a, b);
    };
    __m128i acc[v], ok[v];
    for (unsigned h = 0; h < v; ++h) {
        acc[h] = _mm_setzero_si128();
        ok[h] = _mm_set1_epi8(-1);
    }
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned j = lsb ? 7 - i : i;
        const unsigned char* const t = at.line(j);
        if (near && j > 0) framed.line(t, j, f);
        for (unsigned h = 0; h < v; ++h) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16 * h));
            const __m128i ex = eq(w, x);
            ok[h] = _mm_and_si128(ok[h], _mm_or_si128(ex, eq(w, y)));
            // acc * 2 + 1 where x: the lanes' tests of x are all ones.
            acc[h] = gl == 1 ? _mm_sub_epi8(_mm_add_epi8(acc[h], acc[h]), ex)
                     : gl == 2 ? _mm_sub_epi16(_mm_add_epi16(acc[h], acc[h]), ex)
                               : _mm_sub_epi32(_mm_add_epi32(acc[h], acc[h]), ex);
        }
    }
    const auto store = [](unsigned char* to, __m128i w, bool wide) {
        if (wide) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), w);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), w);
        }
    };
    const __m128i last = acc[v - 1];
    if constexpr (gl == 1) {
        if (v == 2) store(row, acc[0], true);
        store(row + 16 * (v - 1), last, n > 16 * (v - 1) + 8);
    } else if constexpr (gl == 2) {
        store(row, _mm_packus_epi16(acc[0], last), v == 2);
    } else {
        store(row, _mm_packus_epi16(_mm_packs_epi32(acc[0], last), last), false);
    }
    uint64_t m = unsigned(_mm_movemask_epi8(ok[0]));
    if constexpr (v == 2) m |= uint64_t(unsigned(_mm_movemask_epi8(ok[1]))) << 16;
    const uint64_t lanes = (uint64_t(1) << (n * gl)) - 1;
    return (m & lanes) == lanes && (!near || framed.whole(at, n * gl));
}

// As vectorgather for lines of 17 to 32 bytes of glyphs of one or two
// bytes under AVX2: a line a vector.
template <unsigned gl, bool near>
__attribute__((target("avx2"))) bool widegather(const glyphsat& at, size_t n, const shape& s, bool lsb,
                                                unsigned char* row, const frame& f) {
    const __m256i y = _mm256_set1_epi64x(int64_t(s.y)), x = _mm256_set1_epi64x(int64_t(s.y ^ s.d * laneone(gl)));
    __m256i acc = _mm256_setzero_si256(), ok = _mm256_set1_epi8(-1);
    nearframe framed;
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned j = lsb ? 7 - i : i;
        const unsigned char* const t = at.line(j);
        if (near && j > 0) framed.line(t, j, f);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
        const __m256i ex = gl == 1 ? _mm256_cmpeq_epi8(w, x) : _mm256_cmpeq_epi16(w, x);
        const __m256i ey = gl == 1 ? _mm256_cmpeq_epi8(w, y) : _mm256_cmpeq_epi16(w, y);
        ok = _mm256_and_si256(ok, _mm256_or_si256(ex, ey));
        // acc * 2 + 1 where x: the lanes' tests of x are all ones.
        acc = gl == 1 ? _mm256_sub_epi8(_mm256_add_epi8(acc, acc), ex) : _mm256_sub_epi16(_mm256_add_epi16(acc, acc), ex);
    }
    if constexpr (gl == 1) {
        // Row has room for 8 bytes past the n.
        const __m128i hi = _mm256_extracti128_si256(acc, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(acc));
        if (n > 24) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), hi);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 16), hi);
        }
    } else {
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), bytes);
    }
    const uint64_t m = uint32_t(_mm256_movemask_epi8(ok)), lanes = (uint64_t(1) << (n * gl)) - 1;
    return (m & lanes) == lanes && (!near || framed.whole(at, n * gl));
}
#endif

// The band at b[p] of glyphs of shape s, its offset (ol bytes, a frame's)
// and ": " matched: its n bytes into row, its first line's values at q and
// that line's end at eol0. Returns where the band ends, or 0 when it is
// not of that shape. Later lines end in a bare line feed.
size_t shapedband(const unsigned char* b, size_t p, const frame& f, size_t n, const shape& s, bool lsb, bool vec,
                  bool avx, unsigned char* row, size_t& q, size_t& eol0) {
    const size_t ol = f.ol, g0 = p + ol + 2, glyphs = n * s.gl;
    uint16_t end;
    std::memcpy(&end, b + g0 + glyphs, 2);
    if (end != ('|' | ' ' << 8)) return 0;
    q = g0 + glyphs + 2;
    // The values, their last space and a carriage return: at most 4n + 1 bytes.
    const size_t k = 4 * n + 2, e = vec && k <= 80 ? vectorlineend(b + q, k) : lineend(b + q, k);
    if (e == k) return 0;
    eol0 = q + e;
    const size_t l1 = ol + 2 + glyphs + 2, s1 = eol0 + 1;
    const glyphsat at{b + g0, b + s1 + ol + 2, l1};
    // A near frame is compared with the glyphs; at offsets of a digit or
    // two the 16 bytes before line 1's glyphs can start before the band,
    // which may be the block's first byte.
    const bool near = vec && f.near && s1 + ol + 2 >= 16;
    if (!near && f.whole) {
        if (!framed(b + s1, f)) return 0;
    } else if (!near) {
        uint64_t diff = 0;
        for (unsigned j = 1; j < 8; ++j) {
            diff |= !framed(at.line(j) - ol - 2, f);
            std::memcpy(&end, at.line(j) + glyphs, 2);
            diff |= end ^ ('|' | '\n' << 8);
        }
        if (diff != 0) return 0;
    }
    // The narrowest a column at a time: fewer steps than a word of lanes.
    const auto col = [&](size_t c) {
        const glyphsat ac{at.g0 + c * s.gl, at.g1 + c * s.gl, l1};
        const int v = s.gl == 1 ? column<1>(ac, s, lsb) : s.gl == 2 ? column<2>(ac, s, lsb) : column<4>(ac, s, lsb);
        row[c] = static_cast<unsigned char>(v);
        return v;
    };
#if defined(__SSE2__)
    if (vec) {
        const auto by = [&]<bool with>() {
            const bool two = glyphs > 16;
            if (avx && two && s.gl <= 2)
                return s.gl == 1 ? widegather<1, with>(at, n, s, lsb, row, f) : widegather<2, with>(at, n, s, lsb, row, f);
            return s.gl == 1   ? (two ? vectorgather<1, 2, with>(at, n, s, lsb, row, f)
                                      : vectorgather<1, 1, with>(at, n, s, lsb, row, f))
                   : s.gl == 2 ? (two ? vectorgather<2, 2, with>(at, n, s, lsb, row, f)
                                      : vectorgather<2, 1, with>(at, n, s, lsb, row, f))
                               : (two ? vectorgather<4, 2, with>(at, n, s, lsb, row, f)
                                      : vectorgather<4, 1, with>(at, n, s, lsb, row, f));
        };
        const bool ok = near ? by.template operator()<true>() : by.template operator()<false>();
        return ok ? s1 + 7 * l1 : 0;
    }
#endif
    if (n == 1) return col(0) >= 0 ? s1 + 7 * l1 : 0;
    if (n == 2) return (col(0) | col(1)) >= 0 ? s1 + 7 * l1 : 0;
    const bool ok = s.gl == 1 ? gather<1>(at, n, s, lsb, row)
                    : s.gl == 2 ? gather<2>(at, n, s, lsb, row)
                                : gather<4>(at, n, s, lsb, row);
    return ok ? s1 + 7 * l1 : 0;
}

#if defined(__SSE2__)
// The bytes a run's vector of a line holds before its glyphs: where the
// glyphs, "|" and the line end leave room, the blanks and ": " before
// them too, so that one vector holds all the line.
constexpr size_t runlead(size_t glyphs) { return glyphs <= 6 ? 8 : 0; }

// The most bytes of glyphs of gl bytes a line of a run (its line 0's
// values' end is looked for in four vectors).
constexpr size_t runmost(size_t gl) { return gl == 1 ? 14 : 16; }

// A run of bands of glyphs of gl bytes (1 or 2), up to runmost bytes of
// them a line, offsets of ol digits (at most 7): what the run compares
// each band with, made once for its ol. A line's glyphs and its "|" and line end are
// one vector, compared with x and y at the glyphs and the frame's bytes
// elsewhere, so that the loads that read the glyphs test the frame; the
// blanks and ": " before them a word of their own where the vector has
// no room for them.
struct runshape {
    size_t ol = SIZE_MAX, l1 = 0;
    uint64_t below = 0;              // offsets of ol digits are below this
    unsigned shift = 0;              // eight digits of an offset to its ol
    uint64_t colon = 0, omask = 0;   // ": " after the digits (":" at 7), and the mask of them all
    uint64_t fw = 0, fm = 0;         // the word before a later line's glyphs, its mask
    unsigned known0 = 0, known = 0;  // the lanes of line 0's vector and a later line's to test
    __m128i x0, y0, x, y;            // line 0's and the later lines' vectors, all x or all y
    __m128i bit[8];                  // line j's bit in each lane of its glyphs
    uint64_t low[256];               // an offset's last two digits, in place: its low byte's
    // Bands of two bytes of one-byte glyphs, and of one byte of one-byte
    // glyphs or doubled ones, under AVX2: lines 1 to 7 (7 * l1 bytes) in
    // three loads at at[i] from line 1's start, each compared with its
    // text, all x or all y at the glyphs; sh[i] takes each glyph byte's
    // test of x to where its bit goes in the band's 16 (sh0 line 0's), a
    // doubled glyph's second byte's to the bits of a second byte.
    size_t at[3] = {};
    alignas(32) unsigned char tx3[3][32] = {}, ty3[3][32] = {}, sh[3][32] = {};
    alignas(16) unsigned char sh0[16] = {};
    // Bands of one byte under AVX2 (one: their glyphs' bytes, 0 for none):
    // line 0 from the blank after its colon to its line end as the writer
    // makes it for each byte, and the mask of its bytes.
    size_t one = 0;
    unsigned char gx = 0;
    alignas(16) unsigned char line0[256][16];
    uint32_t mask0[256];

    // The offset's text but its last two digits, ": " after it, in place.
    uint64_t high(uint64_t v) const {
        return ((uint64_t(format::hex.pair[(v >> 24) & 255]) | uint64_t(format::hex.pair[(v >> 16) & 255]) << 16 |
                 uint64_t(format::hex.pair[(v >> 8) & 255]) << 32) >>
                shift) | colon;
    }

    void set(size_t digits, size_t n, const shape& s, bool lsb) {
        ol = digits;
        for (unsigned j = 0; j < 8; ++j) {
            const unsigned v = 1u << (lsb ? j : 7 - j);
            bit[j] = s.gl == 1 ? _mm_set1_epi8(char(v)) : _mm_set1_epi16(short(v));
        }
        const size_t glyphs = n * s.gl, lead = runlead(glyphs);
        l1 = ol + 2 + glyphs + 2;
        below = uint64_t(1) << (4 * ol);
        shift = unsigned(8 * (8 - ol));
        colon = uint64_t(':') << (8 * ol) | (ol < 7 ? uint64_t(' ') << (8 * ol + 8) : 0);
        for (unsigned i = 0; i < 256; ++i) low[i] = (uint64_t(format::hex.pair[i]) << 48) >> shift;
        omask = ol >= 6 ? ~uint64_t(0) : (uint64_t(1) << (8 * ol + 16)) - 1;
        fw = 0;
        for (size_t i = 0; i < 8; ++i) fw |= uint64_t(i < 6 ? ' ' : i == 6 ? ':' : ' ') << (8 * i);
        fm = ol >= 6 ? ~uint64_t(0) : ~uint64_t(0) << (8 * (6 - ol));
        known0 = (1u << std::min<size_t>(glyphs + 2, 16)) - 1;
        // The frame's bytes in a later line's vector: all but the first blank of seven digits'.
        const size_t inlead = std::min(ol + 2, lead);
        known = lead > 0 ? known0 << lead | (((1u << inlead) - 1) << (lead - inlead)) : known0;
        // Line 0's vector at its glyphs, the block's first bytes perhaps.
        unsigned char tx[8 + 16 + 2] = {}, ty[8 + 16 + 2] = {};
        for (size_t c = 0; c < glyphs; ++c) {
            tx[8 + c] = static_cast<unsigned char>((s.y ^ s.d) >> (8 * (c % s.gl)));
            ty[8 + c] = static_cast<unsigned char>(s.y >> (8 * (c % s.gl)));
        }
        tx[8 + glyphs] = ty[8 + glyphs] = '|';
        tx[8 + glyphs + 1] = ty[8 + glyphs + 1] = ' ';
        x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx + 8));
        y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ty + 8));
        tx[8 + glyphs + 1] = ty[8 + glyphs + 1] = '\n';
        for (size_t i = 0; i < 8; ++i) tx[i] = ty[i] = static_cast<unsigned char>(fw >> (8 * i));
        // The line end before a shorter frame, which shares a lane of two-byte glyphs with it.
        if (ol < 6) tx[5 - ol] = ty[5 - ol] = '\n';
        x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx + 8 - lead));
        y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ty + 8 - lead));
        const auto gy = static_cast<unsigned char>(s.y);
        gx = static_cast<unsigned char>(s.y ^ s.d);
        // A glyph of two bytes is taken a byte at a time when both are one.
        const bool twice = s.gl == 2 && (s.y >> 8 & 255) == gy && ((s.y ^ s.d) >> 8 & 255) == gx;
        one = n == 1 && (s.gl == 1 || twice) ? s.gl : 0;
        if ((s.gl == 1 && n == 2) || one != 0) setthree(glyphs, lsb, gx, gy);
        if (one != 0) setline0(lsb, gy);
    }

    // The texts and shuffles of lines 1 to 7 of glyphs bytes of glyphs,
    // each byte gx or gy, at most 2 of them.
    void setthree(size_t glyphs, bool lsb, unsigned char gx1, unsigned char gy) {
        const size_t len = 7 * l1;
        unsigned char lx[7 * 16], ly[7 * 16];
        std::memset(lx, ' ', len);
        std::memset(ly, ' ', len);
        std::memset(sh0, 0x80, 16);
        std::memset(sh, 0x80, sizeof sh);
        const auto bitat = [&](size_t j, size_t c) { return c * 8 + (lsb ? j : 7 - j); };
        for (size_t c = 0; c < glyphs; ++c) sh0[bitat(0, c)] = static_cast<unsigned char>(c);
        for (size_t j = 0; j < 7; ++j) {
            unsigned char* const tl[2] = {lx + j * l1, ly + j * l1};
            for (unsigned char* t : tl) {
                t[ol] = ':';
                t[l1 - 2] = '|';
                t[l1 - 1] = '\n';
            }
            for (size_t c = 0; c < glyphs; ++c) {
                tl[0][ol + 2 + c] = gx1;
                tl[1][ol + 2 + c] = gy;
            }
        }
        // Loads end at the band's end; past 64 bytes the middle one overlaps neither.
        at[0] = 0;
        at[2] = len - 32;
        at[1] = std::min<size_t>(32, at[2]);
        for (size_t i = 0; i < 3; ++i) {
            std::memcpy(tx3[i], lx + at[i], 32);
            std::memcpy(ty3[i], ly + at[i], 32);
            for (size_t j = 0; j < 7; ++j) {
                for (size_t c = 0; c < glyphs; ++c) {
                    const size_t g = j * l1 + ol + 2 + c;
                    if (g < at[i] || g >= at[i] + 32) continue;
                    const size_t lane = (g - at[i]) / 16, pos = bitat(j + 1, c);
                    sh[i][16 * lane + pos] = static_cast<unsigned char>((g - at[i]) % 16);
                }
            }
        }
    }

    // Line 0 of a band of one byte v from the blank before its glyph: the
    // glyph of its line 0 bit, "| ", its value, " " and the line end.
    void setline0(bool lsb, unsigned char gy) {
        for (unsigned v = 0; v < 256; ++v) {
            unsigned char* t = line0[v];
            *t++ = ' ';
            const bool set = (v >> (lsb ? 0 : 7) & 1) != 0;
            for (size_t h = 0; h < one; ++h) *t++ = set ? gx : gy;
            *t++ = '|';
            *t++ = ' ';
            std::memcpy(t, tables::bytes.dec[v], tables::bytes.declen[v]);
            t += tables::bytes.declen[v];
            *t++ = '\n';
            mask0[v] = (1u << (t - line0[v])) - 1;
        }
    }
};

// Lines 1 to 7 of a band of two bytes of one-byte glyphs from s1, tested
// whole against the run's texts, and the band's bytes from their tests of
// x and line 0's (e0): the bytes, or -1 when a byte is not the text's.
__attribute__((target("avx2"))) int64_t threelines(const unsigned char* s1, __m128i e0, const runshape& r) {
    const auto at = [](const unsigned char* a) { return reinterpret_cast<const __m256i*>(a); };
    __m256i ok = _mm256_set1_epi8(-1), bits = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (size_t i = 0; i < 3; ++i) {
        const __m256i t = _mm256_loadu_si256(at(s1 + r.at[i]));
        const __m256i ex = _mm256_cmpeq_epi8(t, _mm256_load_si256(at(r.tx3[i])));
        ok = _mm256_and_si256(ok, _mm256_or_si256(ex, _mm256_cmpeq_epi8(t, _mm256_load_si256(at(r.ty3[i])))));
        bits = _mm256_or_si256(bits, _mm256_shuffle_epi8(ex, _mm256_load_si256(at(r.sh[i]))));
    }
    if (_mm256_movemask_epi8(ok) != -1) return -1;
    const __m128i sh0 = _mm_load_si128(reinterpret_cast<const __m128i*>(r.sh0));
    const __m128i all = _mm_or_si128(_mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1)),
                                     _mm_shuffle_epi8(e0, sh0));
    return int64_t(unsigned(_mm_movemask_epi8(all)));
}

// Where a run of bands is, told back to the reader when it stops.
struct runat {
    size_t p = 0, oused = 0;
    uint64_t v = 0;        // the next band's offset
    uint64_t written = 0;  // bands of one byte whose line 0 was the writer's text where its digits end it
};

// Each byte's value as the writer ends a line with it, "%d \n" in the
// first bytes of text and 0xFF in those of mask.
struct lastvalue {
    uint64_t text, mask;
};
constexpr std::array<lastvalue, 256> lastvalues = [] {
    std::array<lastvalue, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned len = tables::bytes.declen[b];
        for (unsigned i = 0; i < len; ++i) t[b].text |= uint64_t(static_cast<unsigned char>(tables::bytes.dec[b][i])) << (8 * i);
        t[b].text |= uint64_t('\n') << (8 * len);
        t[b].mask = (uint64_t(1) << (8 * len + 8)) - 1;
    }
    return t;
}();

// Whether the values at q are those of bytes got ending their line as the
// writer ends it, the last one's blank and the line end compared with its
// digits: then they are what the values' reference takes, up to the line
// end the band found first (nothing before this one is a line end).
template <size_t n>
[[gnu::always_inline]] inline bool endedvalues(const unsigned char* q, const kernels::wordbytes& got,
                                               std::integral_constant<size_t, n>) {
    const uint64_t diff = kernels::leadvalues(q, got, std::integral_constant<size_t, n>{});
    const lastvalue& v = lastvalues[got[n - 1]];
    uint64_t w;
    std::memcpy(&w, q, 8);
    return (diff | ((w ^ v.text) & v.mask)) == 0;
}

// Bands read whole as the shaped way reads them, from at.p on, while the
// block holds len bytes ahead (end), up to most of them, their bytes to
// out from at.oused on (room for at least n more): the offset is made in
// a register from its value, the frame tested with the glyphs. Stops,
// with nothing of it taken, at the first band not of the run's shape.
// Returns how many.
template <unsigned gl, size_t n, bool lsb, bool avx>
[[gnu::always_inline]] inline uint64_t runbody(const unsigned char* b, size_t end, size_t len, uint64_t most,
                                               const runshape& r, unsigned char* out, size_t room, runat& at) {
    const auto eq = [](__m128i a, __m128i c) { return gl == 1 ? _mm_cmpeq_epi8(a, c) : _mm_cmpeq_epi16(a, c); };
    const __m128i nl = _mm_set1_epi8('\n');
    constexpr size_t glyphs = n * gl, k = 4 * n + 2, lead = runlead(glyphs);
    const size_t ol = r.ol, l1 = r.l1;
    const unsigned known0 = r.known0, known = r.known;
    size_t p = at.p, oused = at.oused;
    uint64_t v = at.v;
    if (end < len || room < n || oused > room - n) return 0;
    // Where the block's look-ahead, the offsets of ol digits, most bands
    // and the room for their bytes end: the bytes made, the held band's
    // with them, grow as the offset does, so the room bounds it too.
    const size_t plast = end - len;
    const uint64_t vend = std::min({r.below, v + most * n, v + (room - n - oused) + 1});
    // A band's values are checked once the next band's bytes are made
    // (or the run stops): the check is the end of a long chain, which
    // would otherwise hold the next band back.
    struct pending {
        const unsigned char *q, *eol;
        size_t p;
        kernels::wordbytes got;
    } hold{};
    bool held = false;
    const auto valuesok = [](const pending& h) {
        if (endedvalues(h.q, h.got, std::integral_constant<size_t, n>{})) return true;
        const unsigned char* vt = h.q;
        if (!kernels::scalarvalues(vt, h.got, std::integral_constant<size_t, n>{})) return false;
        if (*vt == ' ') ++vt;
        if (*vt == '\r') ++vt;
        return vt == h.eol;
    };
    // The offset's digits but its last two change when its low byte
    // wraps round, once in 256 / n bands.
    uint64_t high = r.high(v);
    while (p <= plast && v < vend) {
        uint64_t w;
        std::memcpy(&w, b + p, 8);
        if ((v & 255) < n) high = r.high(v);
        if (((w ^ (high | r.low[v & 255])) & r.omask) != 0) break;
        const unsigned char* const g0 = b + p + ol + 2;
        const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g0));
        const __m128i e0 = eq(l0, r.x0);
        if ((unsigned(_mm_movemask_epi8(_mm_or_si128(e0, eq(l0, r.y0)))) & known0) != known0) break;
        uint16_t bars = 0;  // "|" and the line end past a vector of glyphs
        if constexpr (glyphs + 2 > 16) {
            std::memcpy(&bars, g0 + glyphs, 2);
            bars ^= '|' | ' ' << 8;
        }
        // Line 0's end: its values, their last blank and a carriage return are at most k bytes.
        const unsigned char* const q = g0 + glyphs + 2;
        uint64_t m = uint64_t(1) << k;  // none found: k
#pragma GCC unroll 4
        for (size_t i = 0; i < k; i += 16) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
            m |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(t, nl)))) << i;
        }
        const size_t e = size_t(__builtin_ctzll(m));
        if (e >= k) break;
        const unsigned char* const g1 = q + e + 1 + ol + 2;
        // The bytes after the band before, whose values are not yet checked.
        const size_t o = oused + (held ? n : 0);
        kernels::wordbytes got;
        const auto putword = [&] {
            if (o + 8 <= room) {
                std::memcpy(out + o, &got.w[0], 8);
            } else {
                std::memcpy(out + o, &got.w[0], n);
            }
        };
        // Two one-byte glyphs a line: lines 1 to 7 tested whole in three
        // loads, fewer than a load of each line takes; seven digits leave
        // line 0's blank after the colon past its word.
        if constexpr (avx && gl == 1 && n == 2) {
            const int64_t w3 = threelines(q + e + 1, e0, r);
            if (w3 < 0 || (ol > 6 && b[p + 8] != ' ')) break;
            got = {{uint64_t(w3), 0}};
            putword();
        } else {
            __m128i ex[8], ok = _mm_set1_epi8(-1);
            ex[0] = lead > 0 ? _mm_slli_si128(e0, lead) : e0;
            uint64_t fd = 0;
#pragma GCC unroll 7
            for (unsigned j = 1; j < 8; ++j) {
                const unsigned char* const g = g1 + (j - 1) * l1;
                const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g - lead));
                ex[j] = eq(t, r.x);
                ok = _mm_and_si128(ok, _mm_or_si128(ex[j], eq(t, r.y)));
                if constexpr (lead == 0) {
                    uint64_t f;
                    std::memcpy(&f, g - 8, 8);
                    fd |= f ^ r.fw;
                }
                if constexpr (glyphs + 2 > 16) {
                    uint16_t f;
                    std::memcpy(&f, g + glyphs, 2);
                    bars |= f ^ ('|' | '\n' << 8);
                }
            }
            if ((unsigned(_mm_movemask_epi8(ok)) & known) != known || (fd & r.fm) != 0 || bars != 0) break;
            if (ol > 6) {
                // Seven digits: the blank after line 0's colon, past its word,
                // and each later line's first blank, before its vector.
                unsigned d = b[p + 8] ^ unsigned(' ');
                const unsigned char* const s1 = g1 - 9;
#pragma GCC unroll 7
                for (size_t j = 0; j < 7; ++j) d |= s1[j * l1] ^ unsigned(' ');
                if (d != 0) break;
            }
            if constexpr (lead == 8 && n <= 2) {
                // The lines' tests of their glyphs' first bytes (8 and 9, or 8
                // and 10) side by side, each column's in a group of eight
                // bytes, at where its line's bit goes: their top bits are the
                // bytes.
                constexpr auto line = [](unsigned i) { return lsb ? i : 7 - i; };  // the line whose bit is bit i
                const __m128i u0 = _mm_unpackhi_epi8(ex[line(0)], ex[line(1)]);
                const __m128i u1 = _mm_unpackhi_epi8(ex[line(2)], ex[line(3)]);
                const __m128i u2 = _mm_unpackhi_epi8(ex[line(4)], ex[line(5)]);
                const __m128i u3 = _mm_unpackhi_epi8(ex[line(6)], ex[line(7)]);
                const __m128i w0 = _mm_unpacklo_epi16(u0, u1), w1 = _mm_unpacklo_epi16(u2, u3);
                __m128i t = _mm_unpacklo_epi32(w0, w1);
                if constexpr (gl == 2 && n == 2) t = _mm_unpacklo_epi64(t, _mm_unpackhi_epi32(w0, w1));
                got.w[0] = unsigned(_mm_movemask_epi8(t)) & ((uint64_t(1) << (8 * n)) - 1);
                got.w[1] = 0;
                putword();
            } else {
                // Each line's bit in its lanes, gathered as a tree: a chain of
                // eight would hold the band's later work back.
                __m128i bit[8];
#pragma GCC unroll 8
                for (unsigned j = 0; j < 8; ++j) bit[j] = _mm_and_si128(ex[j], r.bit[j]);
                const __m128i acc4[4] = {_mm_or_si128(bit[0], bit[1]), _mm_or_si128(bit[2], bit[3]),
                                         _mm_or_si128(bit[4], bit[5]), _mm_or_si128(bit[6], bit[7])};
                __m128i acc = _mm_or_si128(_mm_or_si128(acc4[0], acc4[1]), _mm_or_si128(acc4[2], acc4[3]));
                if constexpr (lead > 0) acc = _mm_srli_si128(acc, lead);
                if constexpr (gl == 2) acc = _mm_packus_epi16(acc, acc);
                got = {{uint64_t(_mm_cvtsi128_si64(acc)),
                        n > 8 ? uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc))) : 0}};
                if (o + 16 <= room) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), acc);
                } else {
                    unsigned char row[16];
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), acc);
                    std::memcpy(out + o, row, n);
                }
            }
        }
        if (held) {
            if (!valuesok(hold)) {
                held = false;
                p = hold.p;
                v -= n;
                break;
            }
            oused += n;
        }
        held = true;
        hold = {q, q + e, p, got};
        p = size_t(g1 + 7 * l1 - ol - 2 - b);
        v += n;
    }
    if (held) {
        if (valuesok(hold)) {
            oused += n;
        } else {
            p = hold.p;
            v -= n;
        }
    }
    const uint64_t taken = (v - at.v) / n;
    at = {p, oused, v, 0};
    return taken;
}

// The run as SSE2 has it, and as the AVX2 kernel set's, whose three-operand
// forms of the same instructions spare it copies and loads; lsb for the
// widths whose bits go by where each line is put (at most two bytes).
template <unsigned gl, size_t n, bool lsb>
uint64_t runbands(const unsigned char* b, size_t end, size_t len, uint64_t most, const runshape& r,
                  unsigned char* out, size_t room, runat& at) {
    return runbody<gl, n, lsb, false>(b, end, len, most, r, out, room, at);
}
template <unsigned gl, size_t n, bool lsb>
__attribute__((target("avx2"))) uint64_t runbandsavx(const unsigned char* b, size_t end, size_t len, uint64_t most,
                                                       const runshape& r, unsigned char* out, size_t room,
                                                       runat& at) {
    return runbody<gl, n, lsb, true>(b, end, len, most, r, out, room, at);
}

// Line 0 of a band of one byte v, from the blank after its colon (z) to
// its line end (z[e]), as the careful way takes it where the writer's
// text is not it: its glyph, "| " and its value.
[[gnu::noinline, gnu::cold]] bool otherline0(const unsigned char* z, size_t e, unsigned char v, const runshape& r) {
    const unsigned char* const g0 = r.line0[v];
    if (std::memcmp(z, g0, 1 + r.one + 2) != 0) return false;
    const unsigned char* q = z + 1 + r.one + 2;
    if (!kernels::scalarvalues(q, &v, 1)) return false;
    if (*q == ' ') ++q;
    if (*q == '\r') ++q;
    return q == z + e;
}

// The run's texts of lines 1 to 7 in registers.
struct threetexts {
    __m256i tx[3], ty[3], sh[3];
    size_t at[3];
};

// Lines 1 to 7 of a band of one byte of glyphs of gw bytes from s1, tested
// whole against the run's texts (tx, ty, and sh their shuffles): their
// bits of the byte, or -1 when a byte is not the text's or a doubled
// glyph's bytes differ.
template <size_t gw>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) int onelines(const unsigned char* s1,
                                                                         const threetexts& r) {
    __m256i ok = _mm256_set1_epi8(-1), bits = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (size_t i = 0; i < 3; ++i) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + r.at[i]));
        const __m256i ex = _mm256_cmpeq_epi8(t, r.tx[i]);
        ok = _mm256_and_si256(ok, _mm256_or_si256(ex, _mm256_cmpeq_epi8(t, r.ty[i])));
        bits = _mm256_or_si256(bits, _mm256_shuffle_epi8(ex, r.sh[i]));
    }
    const unsigned m = unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1))));
    if (_mm256_movemask_epi8(ok) != -1 || (gw == 2 && (m >> 8) != (m & 255))) return -1;
    return int(m & 255);
}

// Bands of one byte of glyphs of gw bytes (one, or one doubled) under
// AVX2, from at.p on as runbody takes them. Line 0's end is where the
// writer puts it after the value's digits, told by whether its second
// and third bytes are digits (a short chain from one band's start to the
// next's), and line 0 from the blank after its colon to that end is then
// compared in one vector with the writer's text of the byte that lines 1
// to 7 (three loads) and its glyph make; a band that is not so is read
// again from the line end it has.
template <size_t gw, bool lsb>
__attribute__((target("avx2"))) uint64_t onebands(const unsigned char* b, size_t end, size_t len, uint64_t most,
                                                    const runshape& r, unsigned char* out, size_t room,
                                                    runat& at) {
    size_t p = at.p, oused = at.oused;
    uint64_t v = at.v;
    if (end < len || room < 1 || oused > room - 1) return 0;
    const size_t ol = r.ol, plast = end - len, lines = 7 * r.l1;
    const uint64_t vend = std::min({r.below, v + most, v + (room - 1 - oused) + 1});
    // The run's fields in locals, which the bytes' stores cannot alias.
    const unsigned char gx = r.gx;
    const uint64_t omask = r.omask;
    const uint64_t* const low = r.low;
    const uint32_t* const mask0 = r.mask0;
    const unsigned char(*const text0)[16] = r.line0;
    threetexts t3;
    for (size_t i = 0; i < 3; ++i) {
        t3.tx[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.tx3[i]));
        t3.ty[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.ty3[i]));
        t3.sh[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.sh[i]));
        t3.at[i] = r.at[i];
    }
    // The offset's digits but its last two change when its low byte wraps round.
    uint64_t high = r.high(v);
    const uint64_t from = v;
    uint64_t written = 0;
    // The band's blank after its colon, the loop's one chain; the value's
    // first digit is at z + 3 + gw.
    const unsigned char* z = b + p + ol + 1;
    const unsigned char* const zlast = b + plast + ol + 1;
    const size_t step = lines + ol + 1;  // from line 1 to the next band's z
    while (z <= zlast && v < vend) {
        uint64_t w;
        std::memcpy(&w, z - ol - 1, 8);
        if ((v & 255) == 0) high = r.high(v);
        if (((w ^ (high | low[v & 255])) & omask) != 0) break;
        uint16_t u;
        std::memcpy(&u, z + 4 + gw, 2);
        const unsigned char* s1 = z + 6 + gw + size_t(std::popcount(uint64_t(u & 0x1010u)));
        const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z));
        const auto top = [&] { return unsigned(z[1] == gx) << (lsb ? 0 : 7); };
        const auto line0 = [&](int c) {
            const unsigned mk = mask0[c];
            const __m128i t0 = _mm_load_si128(reinterpret_cast<const __m128i*>(text0[c]));
            return (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(l0, t0))) & mk) == mk;
        };
        int c = onelines<gw>(s1, t3);
        if (c >= 0 && line0(c |= int(top()))) {
            ++written;
        } else {
            // The first line end past the glyph and "| ", within the value's k bytes.
            const unsigned e =
                unsigned(__builtin_ctz(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(l0, _mm_set1_epi8('\n')))) | 0x10000u));
            if (e - (3 + gw) >= 6) break;
            s1 = z + e + 1;
            if ((c = onelines<gw>(s1, t3)) < 0) break;
            c |= int(top());
            if (!otherline0(z, e, static_cast<unsigned char>(c), r)) break;
        }
        out[oused++] = static_cast<unsigned char>(c);
        z = s1 + step;
        ++v;
    }
    at = {size_t(z - b) - ol - 1, oused, v, written};
    return v - from;
}

using runfn = uint64_t (*)(const unsigned char*, size_t, size_t, uint64_t, const runshape&, unsigned char*, size_t,
                           runat&);
// Bands of one byte by their glyphs' bytes (1 or 2) and lsb.
constexpr runfn onebandways[2][2] = {{&onebands<1, false>, &onebands<1, true>}, {&onebands<2, false>, &onebands<2, true>}};
// The runs of each width, by n; none is made for widths it does not take.
template <unsigned gl, bool avx, bool lsb, size_t i>
constexpr runfn runof() {
    constexpr bool l = lsb && i <= 2;
    if constexpr (i >= 1 && i * gl <= runmost(gl))
        return avx ? &runbandsavx<gl, i, l> : &runbands<gl, i, l>;
    else
        return nullptr;
}
template <unsigned gl, bool avx, bool lsb, size_t... i>
constexpr std::array<runfn, 15> runsof(std::index_sequence<i...>) {
    return {runof<gl, avx, lsb, i>()...};
}
template <unsigned gl, bool avx>
constexpr std::array<runfn, 15> runsof(bool lsb) {
    return lsb ? runsof<gl, avx, true>(std::make_index_sequence<15>{}) : runsof<gl, avx, false>(std::make_index_sequence<15>{});
}
// By glyph length, kernel set (SSE2, AVX2) and lsb.
constexpr std::array<runfn, 15> runways[2][2][2] = {
    {{runsof<1, false>(false), runsof<1, false>(true)}, {runsof<1, true>(false), runsof<1, true>(true)}},
    {{runsof<2, false>(false), runsof<2, false>(true)}, {runsof<2, true>(false), runsof<2, true>(true)}}};
#endif

// The widest bands read a glyph at a time, past which the glyph kernels
// gather faster.
constexpr size_t glyphmost = 7;

// Glyphs of other lengths (up to 4 bytes), a glyph at a time without a
// branch on which it is: x and y as words and masks of lx and ly bytes.
struct glyphpair {
    kernels::glyphword x, y;
    size_t lx = 0, ly = 0;
};

// The n glyphs of a band's line j from b[p] into bit 7 - j (with lsb bit
// j) of row's bytes: where they end, or 0 when one is not a glyph. The
// text goes on for 4 bytes past them.
size_t glyphline(const unsigned char* b, size_t p, size_t n, const glyphpair& g, unsigned j, bool lsb,
                 unsigned char* row) {
    const unsigned sh = lsb ? j : 7 - j;
    uint32_t bad = 0;
    for (size_t t = 0; t < n; ++t) {
        uint32_t w;
        std::memcpy(&w, b + p, 4);
        const bool isx = ((w ^ g.x.w) & g.x.m) == 0, isy = ((w ^ g.y.w) & g.y.m) == 0;
        bad |= !(isx || isy);
        p += isx ? g.lx : g.ly;
        row[t] = static_cast<unsigned char>((j == 0 ? 0u : row[t]) | unsigned(isx) << sh);
    }
    return bad == 0 ? p : 0;
}

// The band at b[p] of glyphs g, its offset (ol bytes, a frame's start of a
// line) and ": " matched: its n bytes into row, its first line's values at
// q and that line's end at eol0. Returns where the band ends, or 0 when a
// line is not a glyph's way. Later lines end in a bare line feed.
size_t glyphband(const unsigned char* b, size_t p, const frame& f, size_t n, const glyphpair& g, bool lsb,
                 unsigned char* row, size_t& q, size_t& eol0) {
    const size_t ol = f.ol;
    size_t e = glyphline(b, p + ol + 2, n, g, 0, lsb, row);
    if (e == 0 || b[e] != '|' || b[e + 1] != ' ') return 0;
    q = e + 2;
    const size_t k = 4 * n + 2, z = lineend(b + q, k);
    if (z == k) return 0;
    eol0 = q + z;
    e = eol0 + 1;
    for (unsigned j = 1; j < 8; ++j) {
        if (!framed(b + e, f)) return 0;
        e = glyphline(b, e + ol + 2, n, g, j, lsb, row);
        if (e == 0) return 0;
        uint16_t end;
        std::memcpy(&end, b + e, 2);
        if (end != ('|' | '\n' << 8)) return 0;
        e += 2;
    }
    return e;
}

}  // namespace

// The band at b_[p], its offset (ol bytes) and ": " matched, a line at a
// time by the glyph kernels: its n bytes into row, its first line's values
// at q and that line's end at eol0. Returns where the band ends, or 0.
size_t reader::gatheredband(size_t p, size_t ol, unsigned char* row, size_t& q, size_t& eol0) {
    const unsigned char* const b = b_;
    const size_t n = size_t(n_), per = (n + 7) / 8;
    unsigned char* const lb = lines8_.get();
    for (unsigned j = 0; j < 8; ++j) {
        if (j > 0 && !(blanks(b + p, ol) && b[p + ol] == ':' && b[p + ol + 1] == ' ')) return 0;
        const size_t e = linebits(p + ol + 2, lb + j * per);
        if (e == 0 || b[e] != '|') return 0;
        if (j == 0) {
            if (b[e + 1] != ' ') return 0;
            q = e + 2;
            const void* nl = std::memchr(b + q, '\n', end_ - q);
            if (nl == nullptr) return 0;
            eol0 = size_t(static_cast<const unsigned char*>(nl) - b);
            p = eol0 + 1;
        } else {
            p = e + 1;
            if (b[p] == '\r') ++p;
            if (b[p] != '\n') return 0;
            ++p;
        }
    }
    for (size_t c = 0; c < per; ++c) {
        uint64_t w = 0;
        for (unsigned j = 0; j < 8; ++j) w = w << 8 | lb[j * per + c];
        w = transpose(w);
        const size_t m = std::min<size_t>(8, n - 8 * c);
        for (size_t t = 0; t < m; ++t) {
            const unsigned char v = static_cast<unsigned char>(w >> (56 - 8 * t));
            row[8 * c + t] = f_.lsb ? reversal[v] : v;
        }
    }
    return p;
}

// Complete bands as the writer makes them from band k on, of the total
// the header's size holds, each one's whole text (len bytes) in the block
// and at the offset next expects: their bytes go straight into the output
// block. Returns how many.
uint64_t reader::wholebands(offtext& next, format::bitcount k, format::bitcount total, size_t len) {
    const size_t n = size_t(n_);
    unsigned char* const row = lines8_.get() + 8 * ((n + 7) / 8);
    unsigned char* const obuf = reinterpret_cast<unsigned char*>(obuf_.get());
    // Past a few words of glyphs a line, the glyph kernels' vectors gather faster.
    shape s = shapeof(rx_, ry_);
    if (n * s.gl > 128) s.gl = 0;
    const glyphpair g{rxw_, ryw_, rx_.len, ry_.len};
    const bool glyphwise = s.gl == 0 && n <= glyphmost && g.lx <= 4 && g.ly <= 4;
    // A line of glyphs in a vector (but a single byte, whose column is a
    // word); the scalar kernel set's way is words alone.
    const bool vec = vectors && s.gl != 0 && n * s.gl >= 2 && n * s.gl <= 32 && &k_ != &kernels::scalarreaders;
    frame f;
    uint64_t taken = 0, shaped = 0, glyphed = 0, vectored = 0, run = 0, one = 0;
    // The block's and the output's places in locals, told to the members
    // before anything that reads them: the bands' bytes, stored through a
    // byte pointer, would otherwise have every member loaded again.
    const unsigned char* b = b_;
    size_t p = pos_, end = end_, oused = oused_;
    uint64_t told = 0;
    const auto tell = [&] {
        pos_ = p;
        oused_ = oused;
        if (const uint64_t t = taken - told; t > 0) {
            written_ += int64_t(t * n);
            lastinplace_ = true;
            line_ += int64_t(8 * t);
            linestart_ = base_ + p;
            told = taken;
        }
    };
    const uint64_t left = k < total ? uint64_t(total - k) : 0;
#if defined(__SSE2__)
    // Narrow lines of glyphs of one or two bytes a run of bands at a time.
    const bool runs =
        vectors && (s.gl == 1 || s.gl == 2) && n * s.gl <= runmost(s.gl) && &k_ != &kernels::scalarreaders;
    runshape rs;
    const auto runof = [&](runat& a, uint64_t most) {
        const bool avx = &k_ == &kernels::avx2readers;
        const runfn fn = avx && rs.one != 0 ? onebandways[rs.one - 1][f_.lsb] : runways[s.gl - 1][avx][f_.lsb][n];
        return fn(b, end, len, most, rs, obuf, outblock, a);
    };
#endif
    while (taken < left) {
        if (end - p < len) {
            tell();
            const size_t got = need(len);
            b = b_;
            p = pos_;
            end = end_;
            if (got < len) break;
        }
        const size_t ol = next.len();
        if (!next.matches(b + p, end - p) || b[p + ol + 1] != ' ') break;
#if defined(__SSE2__)
        if (runs && ol <= 7) {
            if (rs.ol != ol) rs.set(ol, n, s, f_.lsb);
            // A full output block goes out before the run, as before a band
            // whose bytes it lacks room for.
            if (outblock - oused < n) {
                tell();
                flush();
                oused = oused_;
                if (writefailed_) break;
            }
            runat a{p, oused, next.value(), 0};
            if (const uint64_t m = runof(a, left - taken); m > 0) {
                p = a.p;
                oused = a.oused;
                taken += m;
                shaped += m;
                vectored += vec ? m : 0;
                run += m;
                one += a.written;
                next.set(a.v);
                continue;
            }
        }
#endif
        size_t q = 0, eol0 = 0;  // line 0's values, and its line end
        // The bytes straight into the output block when it has room for
        // the words a band's bytes are stored in, else by way of row.
        unsigned char* const to = outblock - oused >= n + 8 ? obuf + oused : row;
        if ((s.gl != 0 || glyphwise) && f.ol != ol && ol <= 22) f.set(ol, n * s.gl);
        size_t e = 0;
        if (f.ol == ol) {
            e = s.gl != 0 ? shapedband(b, p, f, n, s, f_.lsb, vec, &k_ == &kernels::avx2readers, to, q, eol0)
                          : glyphwise ? glyphband(b, p, f, n, g, f_.lsb, to, q, eol0) : 0;
        }
        const bool fast = e != 0;
        if (!fast && (e = gatheredband(p, ol, to, q, eol0)) == 0) break;
        const unsigned char* v = b + q;
        if (!(n < 16 ? kernels::scalarvalues(v, to, n) : k_.values(v, to, n))) break;
        if (*v == ' ') ++v;
        if (*v == '\r') ++v;
        if (size_t(v - b) != eol0) break;
        if (to == row) {
            if (outblock - oused < n) {
                tell();
                flush();
                oused = oused_;
                if (writefailed_) break;
            }
            std::memcpy(obuf + oused, row, n);
        }
        p = e;
        oused += n;
        ++taken;
        (s.gl != 0 ? shaped : glyphed) += fast;
        vectored += fast && vec;
        next.set(next.value() + n);
    }
    tell();
    r_.counts.wholerows += int64_t(taken);
    r_.counts.shapedbands += int64_t(shaped);
    r_.counts.glyphbands += int64_t(glyphed);
    r_.counts.vectorbands += int64_t(vectored);
    r_.counts.runbands += int64_t(run);
    r_.counts.onebands += int64_t(one);
    return taken;
}

}  // namespace quorlex::rev
