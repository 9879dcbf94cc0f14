// The band runs: every shift and length of a band's lines known at compile
// time for each n, the tables' bases and the offset's text in locals (the
// text's stores may alias anything); 32-byte copies as one store with AVX2.
#include "converter/engine/bandruns.h"

#include <bit>
#include <cstring>
#include <utility>

#include "converter/kernels/simd.h"
#include "converter/kernels/write_avx2.h"
#include "converter/kernels/write_rows.h"

namespace quorlex {
namespace {

// Bit b of each byte of w (eight input bytes), byte i's as bit i: one
// product gathers them into its top byte (byte i's bit lands on bit 56 + i,
// no two terms meeting).
inline size_t linebyte(uint64_t w, unsigned b) {
    return size_t(((w >> b) & 0x0101010101010101u) * 0x0102040810204080u >> 56);
}

// The line bytes of a band of up to 8 bytes (w), line k's by lines(k).
template <bool Lsb>
struct productlines {
    uint64_t w;
    size_t operator()(unsigned k) const { return linebyte(w, Lsb ? k : 7 - k); }
};

// The values of the first N bytes of w.
template <size_t N>
inline char* valuesof(char* o, uint64_t w) {
    for (size_t i = 0; i < N; ++i, w >>= 8) {
        std::memcpy(o, kernels::tab.dec[w & 255], 4);
        o += kernels::tab.declen[w & 255];
    }
    return o;
}

// A set's 32-byte copy and the values of 16 bytes (the input has room for
// a 16-byte load, the output for a 16-byte store past them).
struct plaincopy {
    template <bool Lsb>
    static productlines<Lsb> lines(uint64_t w) { return {w}; }
    static void copy32(char* o, const char* s) { std::memcpy(o, s, 32); }
    static char* values16(char* o, const unsigned char*, uint64_t w0, uint64_t w1) {
        return valuesof<8>(valuesof<8>(o, w0), w1);
    }
};

#ifdef QUORLEX_AVX2
// The same from the top bits of each byte of w shifted by each line's
// bit: lines 0 to 3 in the four bytes of m[0], 4 to 7 in m[1].
struct masklines {
    uint32_t m[2];
    size_t operator()(unsigned k) const { return m[k / 4] >> (8 * (k % 4)) & 255; }
};

struct avx2copy {
    template <bool Lsb>
    AVX2 static masklines lines(uint64_t w) {
        const __m256i v = _mm256_set1_epi64x(int64_t(w));
        const __m256i lo = Lsb ? _mm256_setr_epi64x(7, 6, 5, 4) : _mm256_setr_epi64x(0, 1, 2, 3);
        const __m256i hi = Lsb ? _mm256_setr_epi64x(3, 2, 1, 0) : _mm256_setr_epi64x(4, 5, 6, 7);
        return {{uint32_t(_mm256_movemask_epi8(_mm256_sllv_epi64(v, lo))),
                 uint32_t(_mm256_movemask_epi8(_mm256_sllv_epi64(v, hi)))}};
    }
    AVX2 static void copy32(char* o, const char* s) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    }
    AVX2 static char* values16(char* o, const unsigned char* s, uint64_t, uint64_t) {
        return kernels::avx2sixteen(o, s, 16);
    }
};
#endif

template <class C, size_t N, bool Lsb, bool Pairs>
char* runof(char* o, const unsigned char* s, size_t count, uint64_t off, kernels::offsettext& hexof,
            const bandtables& t) {
    kernels::offsettext h = hexof;
    if constexpr (N == 1) {
        const char* columns = t.columns;
        const size_t stride = t.stride, len = t.columnlen;
        for (; count > 0; --count, ++s, ++off) {
            const unsigned v = s[0];
            o = kernels::putbreak(o, off, h);
            const char* c = columns + v * stride;
            for (size_t i = 0; i < stride; i += 32) C::copy32(o + i, c + i);
            o += len + kernels::tab.declen[v];
        }
    } else if constexpr (N > 8) {
        // Each line in two copies: the blanks and the first eight bytes'
        // glyphs, then the others' and the bar.
        const char* first = t.lines;
        const char* rest = t.rest;
        const size_t skip = t.blanklen, wa = 8 * t.glyphw, wb = (N - 8) * t.glyphw, len = skip + wa + wb + 1;
        constexpr size_t keep = (size_t(1) << (N - 8)) - 1;
        for (; count > 0; --count, s += N, off += N) {
            uint64_t w0, w1;
            std::memcpy(&w0, s, 8);
            std::memcpy(&w1, s + 8, 8);
            if constexpr (std::endian::native == std::endian::big) {
                w0 = __builtin_bswap64(w0);
                w1 = __builtin_bswap64(w1);
            }
            o = kernels::putbreak(o, off, h);
            C::copy32(o, first + 32 * linebyte(w0, Lsb ? 0 : 7) + skip);
            C::copy32(o + wa, rest + 32 * (linebyte(w1, Lsb ? 0 : 7) & keep));
            o += wa + wb;
            std::memcpy(o, "| ", 2);
            o += 2;
            o = C::values16(o, s, w0, w1);
            [&]<unsigned... K>(std::integer_sequence<unsigned, K...>) {
                ((C::copy32(o, first + 32 * linebyte(w0, Lsb ? K + 1 : 6 - K)),
                  C::copy32(o + skip + wa, rest + 32 * (linebyte(w1, Lsb ? K + 1 : 6 - K) & keep)), o += len), ...);
            }(std::make_integer_sequence<unsigned, 7>());
        }
    } else {
        const char* lines = t.lines;
        const char* pairs = t.pairs;
        const size_t skip = t.blanklen, glyphs = N * t.glyphw, len = skip + glyphs + 1;
        // The line byte's bits of the band alone, so that the lines of a
        // narrow band take few entries of the cache.
        constexpr size_t keep = (size_t(1) << N) - 1;
        for (; count > 0; --count, s += N, off += N) {
            uint64_t w;
            std::memcpy(&w, s, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            o = kernels::putbreak(o, off, h);
            const auto lb = C::template lines<Lsb>(w);
            auto line = [&](unsigned k) { return lines + 32 * (lb(k) & keep); };
            C::copy32(o, line(0) + skip);
            o += glyphs;
            std::memcpy(o, "| ", 2);
            o += 2;
            o = valuesof<N>(o, w);
            if constexpr (Pairs) {
                // Lines k and k + 1.
                for (unsigned k = 1; k < 7; k += 2, o += 2 * len)
                    C::copy32(o, pairs + 32 * ((lb(k) & keep) | (lb(k + 1) & keep) << N));
                C::copy32(o, line(7));
                o += len;
            } else {
                [&]<unsigned... K>(std::integer_sequence<unsigned, K...>) {
                    ((C::copy32(o, line(K + 1)), o += len), ...);
                }(std::make_integer_sequence<unsigned, 7>());
            }
        }
    }
    hexof = h;
    return o;
}

// Bands of two bytes: lines 1 to 3 and 4 to 7 each two copies of a group.
template <class C, bool Lsb>
char* tworun(char* o, const unsigned char* s, size_t count, uint64_t off, kernels::offsettext& hexof,
             const bandtables& t) {
    kernels::offsettext h = hexof;
    const char* lines = t.lines;
    const char* first = t.groups;
    const char* last = t.groups + 64 * 64;
    const size_t skip = t.blanklen, glyphs = 2 * t.glyphw, len = skip + glyphs + 1;
    for (; count > 0; --count, s += 2, off += 2) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        o = kernels::putbreak(o, off, h);
        C::copy32(o, lines + 32 * groupindex(w, 0, 1, Lsb) + skip);
        o += glyphs;
        std::memcpy(o, "| ", 2);
        o += 2;
        o = valuesof<2>(o, w);
        const char* a = first + 64 * groupindex(w, 1, 3, Lsb);
        const char* b = last + 64 * groupindex(w, 4, 4, Lsb);
        C::copy32(o, a);
        C::copy32(o + 32, a + 32);
        o += 3 * len;
        C::copy32(o, b);
        C::copy32(o + 32, b + 32);
        o += 4 * len;
    }
    hexof = h;
    return o;
}

template <class C>
inline char* anyrun(char* o, const unsigned char* s, size_t n, size_t count, uint64_t off,
                    kernels::offsettext& hexof, const bandtables& t) {
    auto of = [&]<size_t N>() {
        if constexpr (N == 2) {
            if (t.groups)
                return t.lsb ? tworun<C, true>(o, s, count, off, hexof, t) : tworun<C, false>(o, s, count, off, hexof, t);
        }
        if constexpr (N >= 3 && N <= maxpairs) {
            if (t.pairs)
                return t.lsb ? runof<C, N, true, true>(o, s, count, off, hexof, t)
                             : runof<C, N, false, true>(o, s, count, off, hexof, t);
        }
        return t.lsb ? runof<C, N, true, false>(o, s, count, off, hexof, t)
                     : runof<C, N, false, false>(o, s, count, off, hexof, t);
    };
    switch (n) {
        case 1: return of.template operator()<1>();
        case 2: return of.template operator()<2>();
        case 3: return of.template operator()<3>();
        case 4: return of.template operator()<4>();
        case 5: return of.template operator()<5>();
        case 6: return of.template operator()<6>();
        case 7: return of.template operator()<7>();
        case 8: return of.template operator()<8>();
        default: return of.template operator()<16>();
    }
}

char* plainrun(char* o, const unsigned char* s, size_t n, size_t count, uint64_t off, kernels::offsettext& hexof,
               const bandtables& t) {
    return anyrun<plaincopy>(o, s, n, count, off, hexof, t);
}

#ifdef QUORLEX_AVX2
#define INLINE2 AVX2 __attribute__((always_inline)) inline

// The glyphs of x's bytes: set where the bits of m are, clear elsewhere.
INLINE2 __m256i glyphsof(__m256i x, __m256i m, __m256i set, __m256i clear) {
    return _mm256_blendv_epi8(clear, set, _mm256_cmpeq_epi8(_mm256_and_si256(x, m), m));
}

INLINE2 void store(char* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
INLINE2 void store(char* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }

template <bool Lsb>
constexpr char bitof(unsigned k) {
    return char(1u << (Lsb ? k : 7 - k));
}

// Bands of 16 bytes of one-byte glyphs, W bytes a bit (1 or 2), made in
// registers: the input's 16 bytes in each lane (each byte twice for W 2),
// a line's glyph set where its bit is; before each line's glyphs, one
// store of the bar before and its blanks.
template <size_t W, bool Lsb>
AVX2 char* sixteens(char* o, const unsigned char* s, size_t count, uint64_t off, kernels::offsettext& hexof,
                    const bandtables& t) {
    kernels::offsettext h = hexof;
    const size_t blanklen = t.blanklen, g = 16 * W, len = blanklen + g + 1;
    char between[33];
    std::memset(between, ' ', sizeof between);
    between[0] = '|';
    between[1] = '\n';
    std::memcpy(between + blanklen - 1, ": ", 2);
    const __m256i bar = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(between));
    const __m256i blank = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(between + 1));
    const __m256i set = _mm256_set1_epi8(t.set), clear = _mm256_set1_epi8(t.clear);
    for (; count > 0; --count, s += 16, off += 16) {
        const __m256i x = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        o = kernels::putbreak(o, off, h);
        // Line 0, "| ", the values; line k (1 to 7) at p + (k - 1) * len,
        // its blanks (and the bar before) stored before its glyphs.
        char* p;
        if constexpr (W == 1) {
            __m256i v = glyphsof(x, _mm256_setr_m128i(_mm_set1_epi8(bitof<Lsb>(0)), _mm_set1_epi8(bitof<Lsb>(1))), set, clear);
            store(o, _mm256_castsi256_si128(v));
            std::memcpy(o + g, "| ", 2);
            p = kernels::avx2sixteen(o + g + 2, s, 16);
            store(p, blank);
            store(p + blanklen, _mm256_extracti128_si256(v, 1));
#pragma GCC unroll 4
            for (unsigned k = 2; k < 8; k += 2) {
                v = glyphsof(x, _mm256_setr_m128i(_mm_set1_epi8(bitof<Lsb>(k)), _mm_set1_epi8(bitof<Lsb>(k + 1))), set, clear);
                char* at = p + (k - 1) * len;
                store(at - 1, bar);
                store(at + blanklen, _mm256_castsi256_si128(v));
                store(at + len - 1, bar);
                store(at + len + blanklen, _mm256_extracti128_si256(v, 1));
            }
        } else {
            const __m256i twice = _mm256_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7,
                                                   8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
            const __m256i xx = _mm256_shuffle_epi8(x, twice);
            store(o, glyphsof(xx, _mm256_set1_epi8(bitof<Lsb>(0)), set, clear));
            std::memcpy(o + g, "| ", 2);
            p = kernels::avx2sixteen(o + g + 2, s, 16);
            store(p, blank);
            store(p + blanklen, glyphsof(xx, _mm256_set1_epi8(bitof<Lsb>(1)), set, clear));
#pragma GCC unroll 8
            for (unsigned k = 2; k < 8; ++k) {
                char* at = p + (k - 1) * len;
                store(at - 1, bar);
                store(at + blanklen, glyphsof(xx, _mm256_set1_epi8(bitof<Lsb>(k)), set, clear));
            }
        }
        o = p + 7 * len;
        o[-1] = '|';
    }
    hexof = h;
    return o;
}

#undef INLINE2

[[gnu::flatten]] AVX2 char* avx2run(char* o, const unsigned char* s, size_t n, size_t count, uint64_t off,
                                    kernels::offsettext& hexof, const bandtables& t) {
    return anyrun<avx2copy>(o, s, n, count, off, hexof, t);
}
#endif

}  // namespace

char* bandrun(char* o, const unsigned char* s, size_t n, size_t count, uint64_t off, kernels::offsettext& hexof,
              const bandtables& t, kernels::kset k) {
#ifdef QUORLEX_AVX2
    if (k == kernels::kset::avx2 && n == 16 && t.set != 0) {
        if (t.glyphw == 1) return t.lsb ? sixteens<1, true>(o, s, count, off, hexof, t) : sixteens<1, false>(o, s, count, off, hexof, t);
        if (t.glyphw == 2) return t.lsb ? sixteens<2, true>(o, s, count, off, hexof, t) : sixteens<2, false>(o, s, count, off, hexof, t);
    }
    if (k == kernels::kset::avx2) return avx2run(o, s, n, count, off, hexof, t);
#endif
    (void)k;
    return plainrun(o, s, n, count, off, hexof, t);
}

}  // namespace quorlex
