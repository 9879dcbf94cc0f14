// The reader's AVX2 kernels, built for every x86-64 target and run only
// where the processor has AVX2: one-byte glyphs thirty-two at a time,
// values sixteen at a time, whole rows, multi-byte glyphs of one length by
// planes, and of different lengths 64 bytes of text at a time.
#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "converter/kernels/cpu.h"
#include "converter/kernels/decimal_avx2.h"
#include "converter/kernels/read.h"
#include "converter/kernels/read_mixed.h"
#include "converter/kernels/simd.h"

#ifdef QUORLEX_AVX2

// Every processor with AVX2 counts bits in one instruction.
#define AVX2POP __attribute__((target("avx2,popcnt")))

namespace quorlex::kernels {

namespace {
// The shuffle that puts each eight glyphs in bit order: lane k of each
// eight takes the glyph that bit k of its byte shows.
struct byteshuffle {
    signed char s[32];
};

constexpr byteshuffle makebitorder() {
    byteshuffle t{};
    for (unsigned j = 0; j < 32; ++j) t.s[j] = static_cast<signed char>((j & ~7u) + glyphofbit(j & 7));
    return t;
}

constexpr byteshuffle bitorder = makebitorder();

// Thirty-two glyphs at a time. Each eight are put in bit order first, so
// that the mask of the set ones is the four bytes themselves.
AVX2 size_t avx2glyphs(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax,
                       unsigned char* out, unsigned char x, unsigned char y) {
    const __m256i vx = _mm256_set1_epi8(char(x));
    const __m256i vy = _mm256_set1_epi8(char(y));
    const __m256i rev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bitorder.s));
    // A hundred and twenty-eight at a time, their sixteen bytes stored at
    // once: the values kernel loads them so, and a load that several
    // smaller stores make up waits for them.
    while (e - p >= 128 && gmax - g >= 128) {
        uint32_t m[4];
        uint32_t all = 0xFFFFFFFFu;
        for (int k = 0; k < 4; ++k) {
            const __m256i v =
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p + 32 * k)), rev);
            m[k] = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vx)));
            all &= m[k] | uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vy)));
        }
        if (all != 0xFFFFFFFFu) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g / 8),
                         _mm_setr_epi32(int(m[0]), int(m[1]), int(m[2]), int(m[3])));
        g += 128;
        p += 128;
    }
    while (e - p >= 32 && gmax - g >= 32) {
        const __m256i v =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p)), rev);
        const uint32_t mx = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vx)));
        const uint32_t my = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vy)));
        if ((mx | my) != 0xFFFFFFFFu) break;
        std::memcpy(out + g / 8, &mx, 4);
        g += 32;
        p += 32;
    }
    // Then eight at a time.
    const __m128i rev8 = _mm256_castsi256_si128(rev);
    while (e - p >= 8 && gmax - g >= 8) {
        const __m128i v = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + p)), rev8);
        const unsigned mx = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm256_castsi256_si128(vx)))) & 255;
        const unsigned my = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm256_castsi256_si128(vy)))) & 255;
        if ((mx | my) != 255) break;
        out[g / 8] = static_cast<unsigned char>(mx);
        g += 8;
        p += 8;
    }
    return p;
}

// Sixteen values, the bytes x, checked against the text at t: their texts
// made as the writer makes them (decimal16), each four compared with the
// text at once. t moves past them, spaces and all; the result has a bit set
// for each byte of text that differs, the last value's space compared only
// where more follow.
AVX2 __attribute__((always_inline)) inline unsigned values16(__m128i x, const unsigned char*& t, bool more) {
    const dec16 d = decimal16(x);
    unsigned bad = 0;
    for (size_t g = 0; g < 4; ++g) {
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const unsigned len = d.len(g);
        const unsigned eq = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(d.packed(g), got)));
        const unsigned want = (1u << (len - (g == 3 && !more ? 1 : 0))) - 1;
        bad |= ~eq & want;
        t += len;
    }
    return bad;
}

// The values of any row of sixteen bytes or more, sixteen at a time.
AVX2 __attribute__((always_inline)) inline bool valuesin(const unsigned char*& q, const unsigned char* row,
                                                         size_t n) {
    const unsigned char* t = q;
    size_t i = 0;
    unsigned bad = 0;
    for (; i + 16 <= n; i += 16)
        bad |= values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)), t, i + 16 != n);
    if (i == n) {
        q = t - 1;
        return bad == 0;
    }
    q = t;
    return scalarvalues(q, row + i, n - i) && bad == 0;
}

AVX2 bool avx2values(const unsigned char*& q, const unsigned char* row, size_t n) { return valuesin(q, row, n); }

// The bytes of r whole bytes' glyphs at s, a byte's eight at a time, into
// out; false where one is not a glyph. LSB: the glyphs in their own order,
// which is the bits'.
template <bool LSB>
AVX2 __attribute__((always_inline)) inline bool eachbyte(const unsigned char* s, size_t r, unsigned char* out,
                                                         __m256i vx, __m256i vy, __m256i rev) {
    const __m128i rev8 = _mm256_castsi256_si128(rev);
    const __m128i x8 = _mm256_castsi256_si128(vx), y8 = _mm256_castsi256_si128(vy);
    for (size_t k = 0; k < r; ++k) {
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * k));
        if (!LSB) v = _mm_shuffle_epi8(v, rev8);
        const unsigned mx = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, x8))) & 255;
        const unsigned my = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, y8))) & 255;
        if ((mx | my) != 255) return false;
        out[k] = static_cast<unsigned char>(mx);
    }
    return true;
}

// A whole row, the kernels above inlined; LSB as in eachbyte.
template <bool LSB>
AVX2 __attribute__((always_inline)) inline bool avx2rowof(const unsigned char* t, size_t n, unsigned char* out, unsigned char x, unsigned char y,
                    const unsigned char*& q) {
    const __m256i vx = _mm256_set1_epi8(char(x));
    const __m256i vy = _mm256_set1_epi8(char(y));
    const __m256i rev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bitorder.s));
    // Sixteen bytes at a time, every glyph checked with one mask for all.
    size_t i = 0;
    __m128i last = _mm_setzero_si128();  // the last sixteen bytes
    for (; i + 16 <= n; i += 16) {
        const unsigned char* s = t + 8 * i;
        __m256i ok = _mm256_set1_epi8(-1);
        uint32_t m[4];
        for (int k = 0; k < 4; ++k) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * k));
            if (!LSB) v = _mm256_shuffle_epi8(v, rev);
            const __m256i set = _mm256_cmpeq_epi8(v, vx);
            ok = _mm256_and_si256(ok, _mm256_or_si256(set, _mm256_cmpeq_epi8(v, vy)));
            m[k] = uint32_t(_mm256_movemask_epi8(set));
        }
        if (uint32_t(_mm256_movemask_epi8(ok)) != 0xFFFFFFFFu) return false;
        last = _mm_setr_epi32(int(m[0]), int(m[1]), int(m[2]), int(m[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), last);
    }
    if (n == 16) {
        // The commonest width: its bytes are at hand, not loaded again.
        if (t[128] != '|' || t[129] != ' ') return false;
        const unsigned char* v = t + 130;
        const unsigned bad = values16(last, v, false);
        q = v - 1;
        return bad == 0;
    }
    if (n < 16) {
        // Narrow rows: a byte's eight glyphs at a time, here, not in a
        // call that readies itself for long runs of them.
        if (!eachbyte<LSB>(t, n, out, vx, vy, rev) || t[8 * n] != '|' || t[8 * n + 1] != ' ') return false;
        q = t + 8 * n + 2;
        // Rows of fewer than sixteen bytes get nothing from the AVX2 kernel.
        return scalarvalues(q, out, n);
    }
    if (i < n) {
        uint64_t g = 8 * i;
        if (LSB ? !eachbyte<LSB>(t + 8 * i, n - i, out + i, vx, vy, rev)
                : avx2glyphs(t, 8 * i, 8 * n, g, 8 * n, out, x, y) != 8 * n)
            return false;
    }
    if (t[8 * n] != '|' || t[8 * n + 1] != ' ') return false;
    q = t + 8 * n + 2;
    return avx2values(q, out, n);
}

// Rows a run at a time, as rowsby takes them, the row kernel inlined.
template <bool LSB>
AVX2 uint64_t avx2rowsof(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                         uint64_t most, size_t n, unsigned char* out, unsigned char x, unsigned char y) {
    size_t at = p;
    uint64_t k = 0;
    for (; k < most && end - at >= len; ++k) {
        const size_t g = rowglyphs(b, at, end, next);
        const unsigned char* q = nullptr;
        if (g == 0 || !avx2rowof<LSB>(b + g, n, out + k * n, x, y, q) || (q = pasteol(q)) == nullptr) break;
        at = size_t(q - b);
        next.set(next.value() + n);
    }
    p = at;
    return k;
}

// The first n bytes of w, w[0]'s first, to o, in stores of whole words.
template <size_t n>
__attribute__((always_inline)) inline void putbytes(unsigned char* o, const uint64_t* w) {
    if constexpr (n >= 8) {
        std::memcpy(o, w, 8);
        putbytes<n - 8>(o + 8, w + 1);
    } else if constexpr (n >= 4) {
        const uint32_t h = uint32_t(w[0]);
        std::memcpy(o, &h, 4);
        const uint64_t r = w[0] >> 32;
        putbytes<n - 4>(o + 4, &r);
    } else if constexpr (n >= 2) {
        const uint16_t h = uint16_t(w[0]);
        std::memcpy(o, &h, 2);
        const uint64_t r = w[0] >> 16;
        putbytes<n - 2>(o + 2, &r);
    } else if constexpr (n == 1) {
        *o = static_cast<unsigned char>(w[0]);
    }
}

// From the first glyph at t of a row of N bytes: its bytes to o and the
// end of its line; null where it is not a whole row.
template <size_t N, bool LSB>
AVX2 __attribute__((always_inline)) inline const unsigned char* rown(const unsigned char* t, unsigned char* o,
                                                                     __m256i vx, __m256i vy, __m256i rev) {
    constexpr size_t vecs = (N + 3) / 4;  // of 32 glyphs
    constexpr uint32_t lastmask = N % 4 == 0 ? ~0u : uint32_t((uint64_t(1) << (8 * (N % 4))) - 1);
    uint32_t m[4] = {}, bad = 0;
    for (size_t v = 0; v < vecs; ++v) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 32 * v));
        if (!LSB) c = _mm256_shuffle_epi8(c, rev);
        const uint32_t mx = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, vx)));
        const uint32_t my = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, vy)));
        const uint32_t keep = v + 1 == vecs ? lastmask : ~0u;
        bad |= ~(mx | my) & keep;
        m[v] = mx & keep;
    }
    if (bad != 0 || t[8 * N] != '|' || t[8 * N + 1] != ' ') return nullptr;
    const wordbytes got{{uint64_t(m[0]) | uint64_t(m[1]) << 32, uint64_t(m[2]) | uint64_t(m[3]) << 32}};
    const unsigned char* q = t + 8 * N + 2;
    if (!scalarvalues(q, got, std::integral_constant<size_t, N>{}) || (q = pasteol(q)) == nullptr) return nullptr;
    putbytes<N>(o, got.w);
    return q;
}

// Rows of n bytes a run at a time, as rowsby takes them, each from its
// first glyph by row (its bytes to out, the end of its line or null).
// Offsets of 5 to 12 digits are matched in registers while their digits
// above the last four stay, the last four made from the value; others as
// next matches them.
template <class rowof>
AVX2 __attribute__((always_inline)) inline uint64_t offsetruns(const unsigned char* b, size_t& p, size_t end,
                                                               size_t len, format::offtext& next, uint64_t most,
                                                               size_t n, unsigned char* out, rowof row) {
    size_t at = p;
    uint64_t k = 0;
    bool on = true;
    while (on && k < most && end - at >= len) {
        const size_t ol = next.len();
        if (ol > 4 && ol <= 12) {
            const std::string d = next.digits();
            uint64_t top = 0, topmask = 0;
            std::memcpy(&top, d.data(), ol - 4);
            std::memset(&topmask, 0xFF, ol - 4);
            uint64_t v = next.value();
            const uint64_t high = v >> 16;
            for (; k < most && end - at >= len && v >> 16 == high; ++k) {
                uint64_t w, lw;
                std::memcpy(&w, b + at, 8);
                std::memcpy(&lw, b + at + ol - 4, 8);
                const uint64_t low = uint64_t(format::hex.pair[v >> 8 & 255]) |
                                     uint64_t(format::hex.pair[v & 255]) << 16 | uint64_t(':') << 32 |
                                     uint64_t(' ') << 40;
                const unsigned char* q = nullptr;
                if (((w ^ top) & topmask) != 0 || (lw & 0xFFFFFFFFFFFFu) != low ||
                    (q = row(b + at + ol + 2, out + k * n)) == nullptr) {
                    on = false;
                    break;
                }
                at = size_t(q - b);
                v += n;
            }
            next.set(v);
            continue;
        }
        const size_t g = rowglyphs(b, at, end, next);
        const unsigned char* q = nullptr;
        if (g == 0 || (q = row(b + g, out + k * n)) == nullptr) break;
        at = size_t(q - b);
        next.set(next.value() + n);
        ++k;
    }
    p = at;
    return k;
}

// Rows of N bytes (3 to 15) a run at a time, as avx2rowsof takes them: the
// 8N glyphs in whole vectors (the text past them is the row's, which the
// room asked for holds), the bytes kept in registers for their values and
// stored once, N bytes, so that no load waits on a store.
template <size_t N, bool LSB>
AVX2 uint64_t avx2rowsn(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                        uint64_t most, unsigned char* out, unsigned char x, unsigned char y) {
    static_assert(N >= 3 && N < 16);
    const __m256i vx = _mm256_set1_epi8(char(x));
    const __m256i vy = _mm256_set1_epi8(char(y));
    const __m256i rev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bitorder.s));
    return offsetruns(b, p, end, len, next, most, N, out,
                      [&](const unsigned char* t, unsigned char* o) AVX2 __attribute__((always_inline)) {
                          return rown<N, LSB>(t, o, vx, vy, rev);
                      });
}

// The shuffle that splits each sixteen bytes of doubled glyphs: the first
// glyph of each pair to lanes 0 to 7, the second to 8 to 15, both in bit
// order (LSB: in their own).
constexpr byteshuffle makepairorder(bool lsb) {
    byteshuffle t{};
    for (unsigned j = 0; j < 32; ++j) {
        const unsigned k = j & 7, i = lsb ? k : glyphofbit(k);
        t.s[j] = static_cast<signed char>((j & 16) + 2 * i + (j >> 3 & 1));
    }
    return t;
}

constexpr byteshuffle pairorder = makepairorder(false), pairorderlsb = makepairorder(true);

// From the first glyph at t of a row of N bytes of doubled glyphs, as rown
// takes one of single ones: each 32 bytes of text two bytes, whose pairs'
// halves must agree.
template <size_t N, bool LSB>
AVX2 __attribute__((always_inline)) inline const unsigned char* pairrown(const unsigned char* t, unsigned char* o,
                                                                         __m256i vx, __m256i vy, __m256i split) {
    constexpr size_t vecs = (N + 1) / 2;
    uint64_t w[2] = {}, bad = 0;
    for (size_t v = 0; v < vecs; ++v) {
        const __m256i c = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 32 * v)), split);
        const uint32_t mx = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, vx)));
        const uint32_t my = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, vy)));
        // The last of an odd width holds one byte, in the low lane.
        const bool one = 2 * v + 1 == N;
        bad |= (~(mx | my) | ((mx ^ mx >> 8) & 0x00FF00FFu)) & (one ? 0xFFFFu : ~0u);
        const uint64_t two = (mx & 0xFFu) | (one ? 0 : mx >> 8 & 0xFF00u);
        w[v / 4] |= two << (16 * (v % 4));
    }
    if (bad != 0 || t[16 * N] != '|' || t[16 * N + 1] != ' ') return nullptr;
    const unsigned char* q = t + 16 * N + 2;
    if constexpr (N == 16) {
        const __m128i got = _mm_set_epi64x(int64_t(w[1]), int64_t(w[0]));
        if (values16(got, q, false) != 0) return nullptr;
        --q;
        if ((q = pasteol(q)) == nullptr) return nullptr;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), got);
        return q;
    } else {
        const wordbytes got{{w[0], w[1]}};
        if (!scalarvalues(q, got, std::integral_constant<size_t, N>{}) || (q = pasteol(q)) == nullptr) return nullptr;
        putbytes<N>(o, got.w);
        return q;
    }
}

// Rows of N bytes (3 to 16) of doubled glyphs a run at a time, as
// avx2rowsn takes those of single ones.
template <size_t N, bool LSB>
AVX2 uint64_t avx2pairrowsn(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                            uint64_t most, unsigned char* out, unsigned char x, unsigned char y) {
    static_assert(N >= 3 && N <= 16);
    const __m256i vx = _mm256_set1_epi8(char(x));
    const __m256i vy = _mm256_set1_epi8(char(y));
    const __m256i split = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((LSB ? pairorderlsb : pairorder).s));
    return offsetruns(b, p, end, len, next, most, N, out,
                      [&](const unsigned char* t, unsigned char* o) AVX2 __attribute__((always_inline)) {
                          return pairrown<N, LSB>(t, o, vx, vy, split);
                      });
}

// The kernel of each width of 3 and more, of single glyphs (to 15) or
// doubled ones (to 16), msb and lsb.
template <bool PAIRS, bool LSB, size_t... N>
constexpr std::array<rowsfn, 17> makerowsn(std::index_sequence<N...>) {
    std::array<rowsfn, 17> t{};
    ((t[N + 3] = [](const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                    uint64_t most, size_t, unsigned char* out, unsigned char x, unsigned char y, bool) {
         if constexpr (PAIRS)
             return avx2pairrowsn<N + 3, LSB>(b, p, end, len, next, most, out, x, y);
         else
             return avx2rowsn<N + 3, LSB>(b, p, end, len, next, most, out, x, y);
     }),
     ...);
    return t;
}

constexpr std::array<rowsfn, 17> pairmsb = makerowsn<true, false>(std::make_index_sequence<14>{}),
                                 pairlsb = makerowsn<true, true>(std::make_index_sequence<14>{}),
                                 rowsmsb = makerowsn<false, false>(std::make_index_sequence<13>{}),
                                 rowslsb = makerowsn<false, true>(std::make_index_sequence<13>{});

// Other widths as the reference takes them.
uint64_t avx2pairrows(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                      uint64_t most, size_t n, unsigned char* out, unsigned char x, unsigned char y, bool lsb) {
    if (n >= 3 && n <= 16) return (lsb ? pairlsb : pairmsb)[n](b, p, end, len, next, most, n, out, x, y, lsb);
    return pairrowsby(b, p, end, len, next, most, n, out, x, y, lsb);
}

uint64_t avx2rows(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next, uint64_t most,
                  size_t n, unsigned char* out, unsigned char x, unsigned char y, bool lsb) {
    if (n >= 3 && n < 16) return (lsb ? rowslsb : rowsmsb)[n](b, p, end, len, next, most, n, out, x, y, lsb);
    return (lsb ? avx2rowsof<true> : avx2rowsof<false>)(b, p, end, len, next, most, n, out, x, y);
}

// For sixteen glyphs of L bytes, the shuffles that gather the j-th byte of
// each from the r-th sixteen bytes of their text, in the order that makes
// the mask of a plane's bytes the glyphs' two bytes themselves (the first
// glyph in the most significant bit).
struct planeshuffles {
    signed char s[4][4][16];
};

constexpr planeshuffles makeshuffles(size_t len) {
    planeshuffles t{};
    for (size_t j = 0; j < len; ++j)
        for (size_t r = 0; r < len; ++r)
            for (size_t k = 0; k < 16; ++k) {
                const size_t i = 8 * (k / 8) + glyphofbit(unsigned(k % 8));
                const size_t at = len * i + j;
                t.s[j][r][k] = static_cast<signed char>(at / 16 == r ? int(at % 16) : -128);
            }
    return t;
}

constexpr planeshuffles shuffles2 = makeshuffles(2), shuffles3 = makeshuffles(3), shuffles4 = makeshuffles(4);

// Sixteen glyphs of L bytes at a time, their bytes gathered into
// L planes and each plane compared with the glyphs' bytes at once; then
// eight. It stops where the reference does.
template <size_t L>
AVX2 size_t planeglyphs(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax,
                        unsigned char* row, glyphword x, glyphword y, size_t, size_t) {
    const planeshuffles& sh = L == 2 ? shuffles2 : L == 3 ? shuffles3 : shuffles4;
    __m128i shuf[L][L], vx[L], vy[L];
    for (size_t j = 0; j < L; ++j) {
        for (size_t r = 0; r < L; ++r) shuf[j][r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sh.s[j][r]));
        vx[j] = _mm_set1_epi8(char(x.w >> (8 * j)));
        vy[j] = _mm_set1_epi8(char(y.w >> (8 * j)));
    }
    while (end - p >= 16 * L && gmax - g >= 16) {
        __m128i t[L];
        for (size_t r = 0; r < L; ++r) t[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p + 16 * r));
        __m128i isx = _mm_set1_epi8(-1), isy = isx;
        for (size_t j = 0; j < L; ++j) {
            __m128i plane = _mm_shuffle_epi8(t[0], shuf[j][0]);
            for (size_t r = 1; r < L; ++r) plane = _mm_or_si128(plane, _mm_shuffle_epi8(t[r], shuf[j][r]));
            isx = _mm_and_si128(isx, _mm_cmpeq_epi8(plane, vx[j]));
            isy = _mm_and_si128(isy, _mm_cmpeq_epi8(plane, vy[j]));
        }
        if (_mm_movemask_epi8(_mm_or_si128(isx, isy)) != 0xFFFF) break;
        const unsigned m = unsigned(_mm_movemask_epi8(isx));
        row[g / 8] = static_cast<unsigned char>(m);
        row[g / 8 + 1] = static_cast<unsigned char>(m >> 8);
        g += 16;
        p += 16 * L;
    }
    // Then one byte's eight, as narrow rows have them, from no more text
    // than they take: lanes 8 to 15 gather nothing.
    if (end - p >= 8 * L && gmax - g >= 8) {
        __m128i t[L];
        t[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        if (L == 3) t[1] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + p + 16));
        if (L == 4) t[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p + 16));
        __m128i isx = _mm_set1_epi8(-1), isy = isx;
        for (size_t j = 0; j < L; ++j) {
            __m128i plane = _mm_shuffle_epi8(t[0], shuf[j][0]);
            if (L > 2) plane = _mm_or_si128(plane, _mm_shuffle_epi8(t[1], shuf[j][1]));
            isx = _mm_and_si128(isx, _mm_cmpeq_epi8(plane, vx[j]));
            isy = _mm_and_si128(isy, _mm_cmpeq_epi8(plane, vy[j]));
        }
        if ((_mm_movemask_epi8(_mm_or_si128(isx, isy)) & 0xFF) == 0xFF) {
            row[g / 8] = static_cast<unsigned char>(_mm_movemask_epi8(isx));
            g += 8;
            p += 8 * L;
        }
    }
    return p;
}

// For each mask of eight bytes the places of its set bits, first first,
// and the same for the upper eight of sixteen.
struct packtable {
    signed char lo[256][8], hi[256][8];
};

constexpr packtable makepacks() {
    packtable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (m >> i & 1) {
                t.lo[m][k] = static_cast<signed char>(i);
                t.hi[m][k++] = static_cast<signed char>(i + 8);
            }
        for (; k < 8; ++k) t.lo[m][k] = t.hi[m][k] = -128;
    }
    return t;
}

constexpr packtable packs = makepacks();

// Of the sixteen bytes of h, those at the set bits of m, in order: which
// of them are x (the bits of the result from the lowest), their count
// added to n.
AVX2POP __attribute__((always_inline)) inline uint32_t pick16(__m128i h, unsigned m, __m128i x, unsigned& n) {
    const __m128i sh = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(packs.lo[m & 255])),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packs.hi[m >> 8])));
    const unsigned is = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(h, sh), x)));
    const unsigned lo = unsigned(__builtin_popcount(m & 255));
    const uint32_t bits = (is & 255) | (is >> 8) << lo;
    n += lo + unsigned(__builtin_popcount(m >> 8));
    return bits;
}

// What 32 bytes of text v hold of glyphs of characters of CX and CY
// bytes: the leads mark where characters start, each must be followed by
// the rest of its character (which may go on in the next 32: carry), and
// every byte must be one of them. The characters that count end before the
// first byte that is not (f, 32 where none is).
struct scanned {
    uint32_t ends, starts, xs;
    unsigned f;
};

template <size_t CX, size_t CY>
AVX2POP __attribute__((always_inline)) inline scanned scan32(__m256i v, const __m256i* vx, const __m256i* vy,
                                                             uint64_t* carryx, uint64_t* carryy,
                                                             uint64_t& carryend) {
    const uint64_t sx = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vx[0])));
    const uint64_t sy = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vy[0])));
    uint64_t cover = sx | sy, wrong = 0;
    for (size_t j = 1; j < CX; ++j) {
        const uint64_t want = sx << j | carryx[j];
        wrong |= want & ~uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vx[j]))));
        cover |= want;
        carryx[j] = want >> 32;
    }
    for (size_t j = 1; j < CY; ++j) {
        const uint64_t want = sy << j | carryy[j];
        wrong |= want & ~uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vy[j]))));
        cover |= want;
        carryy[j] = want >> 32;
    }
    const unsigned f = unsigned(__builtin_ctzll(((wrong | ~cover) & 0xFFFFFFFFu) | uint64_t(1) << 32));
    const uint64_t allends = sx << (CX - 1) | sy << (CY - 1) | carryend;
    carryend = allends >> 32;
    return {uint32_t(allends & ((uint64_t(1) << f) - 1)), uint32_t(sx | sy), uint32_t(sx), f};
}

// The bits of m at the set bits of s, in order, by the instruction made
// for it: written out, as the file is built for AVX2 alone and this runs
// only where the processor has it, and has it fast.
inline uint32_t pext32(uint32_t m, uint32_t s) {
    uint32_t r;
    asm("{pextl %2, %1, %0|pext %0, %1, %2}" : "=r"(r) : "r"(m), "rm"(s));
    return r;
}

// The bits of the characters that start in v at s.starts, x or not, in
// order; k counts them. PEXT: gathered from s.xs in one instruction, not
// picked out of the text sixteen bytes at a time.
template <bool PEXT>
AVX2POP __attribute__((always_inline)) inline uint64_t bits32(__m256i v, const scanned& s, __m128i x0, unsigned& k) {
    if constexpr (PEXT) {
        k = unsigned(__builtin_popcount(s.starts));
        return pext32(s.xs, s.starts);
    }
    const uint32_t lo = pick16(_mm256_castsi256_si128(v), s.starts & 0xFFFF, x0, k);
    const unsigned half = k;
    return lo | uint64_t(pick16(_mm256_extracti128_si256(v, 1), s.starts >> 16, x0, k)) << half;
}

// What 64 bytes of text, v0 then v1, hold, as scan32 finds it of 32: one
// window of the gatherer's where there would be two, its masks whole
// words. f is 64 where no byte is wrong.
struct scanned64 {
    uint64_t ends, starts, xs;
    unsigned f;
};

// The bytes of v0 then v1 that are c's.
AVX2 __attribute__((always_inline)) inline uint64_t is64(__m256i v0, __m256i v1, __m256i c) {
    return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, c)))) |
           uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, c)))) << 32;
}

template <size_t CX, size_t CY>
AVX2POP __attribute__((always_inline)) inline scanned64 scan64(__m256i v0, __m256i v1, const __m256i* vx,
                                                               const __m256i* vy, uint64_t* carryx,
                                                               uint64_t* carryy, uint64_t& carryend) {
    const uint64_t sx = is64(v0, v1, vx[0]), sy = is64(v0, v1, vy[0]);
    uint64_t cover = sx | sy, wrong = 0;
    for (size_t j = 1; j < CX; ++j) {
        const uint64_t want = sx << j | carryx[j];
        wrong |= want & ~is64(v0, v1, vx[j]);
        cover |= want;
        carryx[j] = sx >> (64 - j);
    }
    for (size_t j = 1; j < CY; ++j) {
        const uint64_t want = sy << j | carryy[j];
        wrong |= want & ~is64(v0, v1, vy[j]);
        cover |= want;
        carryy[j] = sy >> (64 - j);
    }
    const uint64_t bad = wrong | ~cover;
    const unsigned f = bad == 0 ? 64 : unsigned(__builtin_ctzll(bad));
    const uint64_t allends = sx << (CX - 1) | sy << (CY - 1) | carryend;
    carryend = (CX > 1 ? sx >> ((64 - (CX - 1)) & 63) : 0) | (CY > 1 ? sy >> ((64 - (CY - 1)) & 63) : 0);
    return {f == 64 ? allends : allends & ((uint64_t(1) << f) - 1), sx | sy, sx, f};
}

// As pext32, and bits32, of 64.
inline uint64_t pext64(uint64_t m, uint64_t s) {
    uint64_t r;
    asm("{pextq %2, %1, %0|pext %0, %1, %2}" : "=r"(r) : "r"(m), "rm"(s));
    return r;
}

template <bool PEXT>
AVX2POP __attribute__((always_inline)) inline uint64_t bits64(__m256i v0, __m256i v1, const scanned64& s,
                                                              __m128i x0, unsigned& k) {
    if constexpr (PEXT) {
        k = unsigned(__builtin_popcountll(s.starts));
        return pext64(s.xs, s.starts);
    }
    uint64_t bits = 0;
    const __m128i h[4] = {_mm256_castsi256_si128(v0), _mm256_extracti128_si256(v0, 1), _mm256_castsi256_si128(v1),
                          _mm256_extracti128_si256(v1, 1)};
    for (unsigned q = 0; q < 4; ++q) {
        const unsigned before = k;
        bits |= uint64_t(pick16(h[q], unsigned(s.starts >> (16 * q)) & 0xFFFF, x0, k)) << before;
    }
    return bits;
}

// Glyphs of different lengths, each one character of CX or CY bytes, or
// (TWICE) each two, 64 bytes of text at a time, then 32. Each character counts once
// the byte it ends at is reached with none wrong before it; its bit, x or
// not, is taken at its lead, in order. Each 32 of those make four bytes
// (two of doubled glyphs).
template <size_t CX, size_t CY, bool TWICE, bool PEXT>
AVX2POP size_t mixedby(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax,
                       unsigned char* row, glyphword x, glyphword y) {
    __m256i vx[CX], vy[CY];
    for (size_t j = 0; j < CX; ++j) vx[j] = _mm256_set1_epi8(char(x.w >> (8 * j)));
    for (size_t j = 0; j < CY; ++j) vy[j] = _mm256_set1_epi8(char(y.w >> (8 * j)));
    const __m128i x0 = _mm256_castsi256_si128(vx[0]);
    uint64_t carryx[CX] = {}, carryy[CY] = {}, carryend = 0;  // from the 32 before
    if (gmax - g == 8) {
        // A row of one byte, whose glyphs fit the first 32 bytes: no more
        // than those looked at, nothing kept.
        constexpr unsigned perbyte = TWICE ? 16 : 8;
        if (end - p < 32) return p;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p));
        const scanned s = scan32<CX, CY>(v, vx, vy, carryx, carryy, carryend);
        if (unsigned(__builtin_popcount(s.ends)) < perbyte) return p;
        unsigned k = 0;
        const uint32_t bits = uint32_t(bits32<PEXT>(v, s, x0, k));
        if (TWICE ? pairbytes(bits, perbyte, 1, row + g / 8) == 0 : singlebytes(bits, perbyte, 1, row + g / 8) == 0)
            return p;
        g += 8;
        return p + nthbit(s.ends, perbyte - 1) + 1;
    }
    gatherer<TWICE, true> got{row + g / 8, (gmax - g) / 8};
    size_t w = p;
    bool on = true;
    for (; on && end - w >= 64; w += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + w));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + w + 32));
        const scanned64 s = scan64<CX, CY>(v0, v1, vx, vy, carryx, carryy, carryend);
        unsigned k = 0;
        const uint64_t bits = bits64<PEXT>(v0, v1, s, x0, k);
        on = got.add(w, s.ends, unsigned(__builtin_popcountll(s.ends)), bits, k) && s.f == 64;
    }
    for (; on && end - w >= 32; w += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + w));
        const scanned s = scan32<CX, CY>(v, vx, vy, carryx, carryy, carryend);
        unsigned k = 0;
        const uint64_t bits = bits32<PEXT>(v, s, x0, k);
        on = got.add(w, s.ends, unsigned(__builtin_popcount(s.ends)), bits, k) && s.f == 32;
    }
    return got.stop(p, g);
}

// As pext64: the bits of m put at the set bits of s, in order.
inline uint64_t pdep64(uint64_t m, uint64_t s) {
    uint64_t r;
    asm("{pdepq %2, %1, %0|pdep %0, %1, %2}" : "=r"(r) : "r"(m), "rm"(s));
    return r;
}

// What 64 bytes of text, v0 then v1, hold, as scan64 finds it, but with
// the bytes that are right left in vectors, told only where a caller needs
// it: each byte is compared with the one the leads before it say it must
// be, a continuation byte where a lead a few bytes back wants one (over
// any lead), else the lead it is, else y's. The leads of the 32 bytes
// before are carried (none at a row's start).
struct late64 {
    uint64_t starts, xs;
    __m256i ok0, ok1;  // the right bytes of v0 and of v1
};

// Whether the byte j back (1 to 3) is a lead of the glyph whose leads are
// is, pb the lanes before them.
AVX2 __attribute__((always_inline)) inline __m256i leadback(__m256i is, __m256i pb, size_t j) {
    switch (j) {
        case 1: return _mm256_alignr_epi8(is, pb, 15);
        case 2: return _mm256_alignr_epi8(is, pb, 14);
        default: return _mm256_alignr_epi8(is, pb, 13);
    }
}

template <size_t CX, size_t CY>
AVX2 __attribute__((always_inline)) inline __m256i late32(__m256i v, const __m256i* vx, const __m256i* vy,
                                                          __m256i& isx, __m256i& isy) {
    const __m256i px = _mm256_permute2x128_si256(isx, _mm256_cmpeq_epi8(v, vx[0]), 0x21);
    const __m256i py = _mm256_permute2x128_si256(isy, _mm256_cmpeq_epi8(v, vy[0]), 0x21);
    isx = _mm256_cmpeq_epi8(v, vx[0]);
    isy = _mm256_cmpeq_epi8(v, vy[0]);
    __m256i e = _mm256_blendv_epi8(vy[0], vx[0], isx);
    for (size_t j = 1; j < CY; ++j) e = _mm256_blendv_epi8(e, vy[j], leadback(isy, py, j));
    for (size_t j = 1; j < CX; ++j) e = _mm256_blendv_epi8(e, vx[j], leadback(isx, px, j));
    return _mm256_cmpeq_epi8(v, e);
}

template <size_t CX, size_t CY>
AVX2POP __attribute__((always_inline)) inline late64 scanlate64(__m256i v0, __m256i v1, __m256i& isx,
                                                                __m256i& isy, const __m256i* vx, const __m256i* vy) {
    late64 s;
    s.ok0 = late32<CX, CY>(v0, vx, vy, isx, isy);
    const uint64_t x0 = uint32_t(_mm256_movemask_epi8(isx));
    const uint64_t s0 = uint32_t(_mm256_movemask_epi8(_mm256_or_si256(isx, isy)));
    s.ok1 = late32<CX, CY>(v1, vx, vy, isx, isy);
    s.xs = x0 | uint64_t(uint32_t(_mm256_movemask_epi8(isx))) << 32;
    s.starts = s0 | uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_or_si256(isx, isy)))) << 32;
    return s;
}

// A whole row of single glyphs of CX and CY bytes, 64 bytes of text at a
// time as mixedby reads them, but with no window kept: the row's glyphs
// are counted as they come, and where the last one starts is found once,
// in the 64 that hold it; its bytes up to there must all be right. The
// glyphs' bytes go out sixteen at a time, as the values kernel loads them
// (a load that two stores make up waits for both), the rest at the end.
// LATE: the text's faults gathered as scanlate64 leaves them and told
// once, at the row's last glyph.
template <size_t CX, size_t CY, bool PEXT, bool LATE = false>
AVX2POP __attribute__((always_inline)) inline bool mixedrowin(const unsigned char* b, size_t& p, size_t end,
                                                              size_t n, unsigned char* out, glyphword x,
                                                              glyphword y, const __m256i* vx, const __m256i* vy) {
    const __m128i x0 = _mm256_castsi256_si128(vx[0]);
    uint64_t carryx[CX] = {}, carryy[CY] = {}, carryend = 0;
    const uint64_t want = 8 * uint64_t(n);
    uint64_t c = 0, acc = 0;  // the glyphs so far, and the bits not yet out
    unsigned held = 0;        // of acc
    uint64_t first = 0;       // the bytes of a word made, while the next is not
    bool pending = false;
    unsigned char* o = out;
    // The k bits of m after those held; two words of bytes out once there
    // are two.
    const auto add = [&](uint64_t m, unsigned k) AVX2POP __attribute__((always_inline)) {
        acc |= m << held;
        const uint64_t over = held == 0 ? 0 : m >> (64 - held);
        held += k;
        if (held >= 64) {
            if (pending) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm_set_epi64x(int64_t(bytesof(acc)), int64_t(first)));
                o += 16;
            } else {
                first = bytesof(acc);
            }
            pending = !pending;
            acc = over;
            held -= 64;
        }
    };
    // LATE: the leads of the 32 before, and the bytes before this 64 right.
    __m256i isx = _mm256_setzero_si256(), isy = isx, ok = _mm256_set1_epi8(-1);
    for (size_t w = p; end - w >= 64; w += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + w));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + w + 32));
        scanned64 s;
        late64 l;
        if constexpr (LATE) {
            l = scanlate64<CX, CY>(v0, v1, isx, isy, vx, vy);
            s = {0, l.starts, l.xs, 64};
        } else {
            s = scan64<CX, CY>(v0, v1, vx, vy, carryx, carryy, carryend);
        }
        unsigned k = 0;
        const uint64_t bits = bits64<PEXT>(v0, v1, s, x0, k);
        if (c + k < want) {
            if constexpr (LATE)
                ok = _mm256_and_si256(ok, _mm256_and_si256(l.ok0, l.ok1));
            else if (s.f < 64)
                return false;
            add(bits, k);
            c += k;
            continue;
        }
        // The last glyph starts here: its lead, and its length.
        const unsigned r = unsigned(want - c);  // 1 to k
        const unsigned at = PEXT ? unsigned(__builtin_ctzll(pdep64(uint64_t(1) << (r - 1), s.starts)))
                                 : nthbit64(s.starts, r - 1);
        const bool lastx = (s.xs >> at & 1) != 0;
        const size_t len = lastx ? CX : CY;
        if constexpr (LATE) {
            const uint64_t wrong = ~(uint64_t(uint32_t(_mm256_movemask_epi8(l.ok0))) |
                                     uint64_t(uint32_t(_mm256_movemask_epi8(l.ok1))) << 32);
            s.f = wrong == 0 ? 64 : unsigned(__builtin_ctzll(wrong));
            if (!_mm256_testc_si256(ok, _mm256_set1_epi8(-1))) return false;
        }
        if (s.f < std::min<size_t>(at + len, 64)) return false;
        if (at + len > 64) {
            // Its bytes in the next 64, compared whole.
            if (end - w < at + 4) return false;
            const glyphword gw = lastx ? x : y;
            uint32_t t;
            std::memcpy(&t, b + w + at, 4);
            if (((t ^ gw.w) & gw.m) != 0) return false;
        }
        add(r == 64 ? bits : bits & ((uint64_t(1) << r) - 1), r);
        if (pending) {
            std::memcpy(o, &first, 8);
            o += 8;
        }
        if (held > 0) {
            const uint64_t last = bytesof(acc);
            std::memcpy(o, &last, held / 8);
        }
        p = w + at + len;
        return true;
    }
    return false;
}

// A row of sixteen bytes of such glyphs, as mixedrowin<..., true> takes
// it, its bytes to got: from a fixed number of windows, enough for all but
// the rarest rows of random bytes (which mixedrowin then takes), so that
// no branch waits on where the row ends, which random bytes make a guess.
template <size_t CX, size_t CY, bool PEXT>
AVX2POP __attribute__((always_inline)) inline bool mixed16(const unsigned char* b, size_t& p, size_t end,
                                                           unsigned char* out, glyphword x, glyphword y,
                                                           const __m256i* vx, const __m256i* vy, __m128i& got,
                                                           uint64_t& windowed) {
    // 128 glyphs' bytes on average, and five times their spread.
    constexpr size_t spread = 29 * (CX > CY ? CX - CY : CY - CX), W = (64 * (CX + CY) + spread + 63) / 64;
    const auto careful = [&]() AVX2POP __attribute__((always_inline)) {
        if (!mixedrowin<CX, CY, PEXT, true>(b, p, end, 16, out, x, y, vx, vy)) return false;
        got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        return true;
    };
    if (end - p < 64 * W + 4) return careful();
    const __m128i x0 = _mm256_castsi256_si128(vx[0]);
    __m256i isx = _mm256_setzero_si256(), isy = isx;
    uint64_t bits[W], starts[W], xs[W], wrong[W];
    unsigned before[W + 1];  // the glyphs before each window
    before[0] = 0;
    for (size_t i = 0; i < W; ++i) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p + 64 * i));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p + 64 * i + 32));
        const late64 l = scanlate64<CX, CY>(v0, v1, isx, isy, vx, vy);
        unsigned k = 0;
        bits[i] = bits64<PEXT>(v0, v1, scanned64{0, l.starts, l.xs, 64}, x0, k);
        starts[i] = l.starts;
        xs[i] = l.xs;
        wrong[i] = ~(uint64_t(uint32_t(_mm256_movemask_epi8(l.ok0))) |
                     uint64_t(uint32_t(_mm256_movemask_epi8(l.ok1))) << 32);
        before[i + 1] = before[i] + k;
    }
    // The window of the last glyph: those before it hold fewer.
    size_t last = 0;
    for (size_t i = 1; i < W; ++i) last += before[i] < 128;
    if (before[last + 1] < 128) return careful();
    uint64_t bad = 0;
    for (size_t i = 0; i < W; ++i) bad |= i < last ? wrong[i] : 0;
    const unsigned r = 128 - before[last];  // 1 to 64
    const unsigned at = PEXT ? unsigned(__builtin_ctzll(pdep64(uint64_t(1) << (r - 1), starts[last])))
                             : nthbit64(starts[last], r - 1);
    const bool lastx = (xs[last] >> at & 1) != 0;
    const size_t len = lastx ? CX : CY, upto = std::min<size_t>(at + len, 64);
    bad |= wrong[last] & (upto == 64 ? ~uint64_t(0) : (uint64_t(1) << upto) - 1);
    if (bad != 0) return false;
    const size_t w = p + 64 * last;
    if (at + len > 64) {
        // Its bytes in the next 64, compared whole.
        const glyphword gw = lastx ? x : y;
        uint32_t t;
        std::memcpy(&t, b + w + at, 4);
        if (((t ^ gw.w) & gw.m) != 0) return false;
    }
    widebits acc = 0;
    for (size_t i = 0; i < W; ++i) acc |= before[i] < 128 ? widebits(bits[i]) << before[i] : 0;
    got = _mm_set_epi64x(int64_t(bytesof(uint64_t(acc >> 64))), int64_t(bytesof(uint64_t(acc))));
    p = w + at + len;
    ++windowed;
    return true;
}

template <size_t CX, size_t CY, bool PEXT>
AVX2POP bool mixedrowby(const unsigned char* b, size_t& p, size_t end, size_t n, unsigned char* out, glyphword x,
                        glyphword y) {
    __m256i vx[CX], vy[CY];
    for (size_t j = 0; j < CX; ++j) vx[j] = _mm256_set1_epi8(char(x.w >> (8 * j)));
    for (size_t j = 0; j < CY; ++j) vy[j] = _mm256_set1_epi8(char(y.w >> (8 * j)));
    return mixedrowin<CX, CY, PEXT>(b, p, end, n, out, x, y, vx, vy);
}

// Rows of such glyphs a run at a time, as offsetruns takes them: each
// row's glyphs as mixedrowby reads them, its values from the bytes just
// stored, the glyphs' vectors made once a run.
template <size_t CX, size_t CY, bool PEXT>
AVX2POP uint64_t mixedrowsby(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                             uint64_t most, size_t n, unsigned char* out, glyphword x, glyphword y,
                             uint64_t& windowed) {
    __m256i vx[CX], vy[CY];
    for (size_t j = 0; j < CX; ++j) vx[j] = _mm256_set1_epi8(char(x.w >> (8 * j)));
    for (size_t j = 0; j < CY; ++j) vy[j] = _mm256_set1_epi8(char(y.w >> (8 * j)));
    return offsetruns(b, p, end, len, next, most, n, out,
                      [&](const unsigned char* t, unsigned char* o)
                          AVX2POP __attribute__((always_inline)) -> const unsigned char* {
                          size_t e = size_t(t - b);
                          if (n == 16) {
                              // The commonest width: its bytes kept for their values, stored once.
                              __m128i got;
                              if (!mixed16<CX, CY, PEXT>(b, e, end, o, x, y, vx, vy, got, windowed) || b[e] != '|' ||
                                  b[e + 1] != ' ')
                                  return nullptr;
                              const unsigned char* v = b + e + 2;
                              if (values16(got, v, false) != 0) return nullptr;
                              _mm_storeu_si128(reinterpret_cast<__m128i*>(o), got);
                              return pasteol(v - 1);
                          }
                          if (!mixedrowin<CX, CY, PEXT, true>(b, e, end, n, o, x, y, vx, vy) || b[e] != '|' ||
                              b[e + 1] != ' ')
                              return nullptr;
                          const unsigned char* q = b + e + 2;
                          return (n < 16 ? scalarvalues(q, o, n) : valuesin(q, o, n)) ? pasteol(q) : nullptr;
                      });
}

// The kernels K<CX, CY>::run of type fn, one for each form of a pair of
// single glyphs the glyph kernels take, and the one of a pair.
template <class fn, template <size_t, size_t> class K>
struct singleforms {
    static constexpr fn no = nullptr;
    static constexpr fn t[4][4] = {{no, K<1, 2>::run, K<1, 3>::run, K<1, 4>::run},
                                   {K<2, 1>::run, no, K<2, 3>::run, K<2, 4>::run},
                                   {K<3, 1>::run, K<3, 2>::run, no, K<3, 4>::run},
                                   {K<4, 1>::run, K<4, 2>::run, K<4, 3>::run, no}};
    static fn of(glyphword x, glyphword y, size_t lx, size_t ly) {
        const mixedform f = formof(x, y, lx, ly);
        return f.cx == 0 || f.twice ? nullptr : t[f.cx - 1][f.cy - 1];
    }
};

// The whole-row kernels, and the rows kernels.
template <bool PEXT>
struct wholeof {
    template <size_t CX, size_t CY>
    struct row {
        AVX2POP static bool run(const unsigned char* b, size_t& p, size_t end, size_t n, unsigned char* out,
                                glyphword x, glyphword y) {
            return mixedrowby<CX, CY, PEXT>(b, p, end, n, out, x, y);
        }
    };
    template <size_t CX, size_t CY>
    struct rows {
        AVX2POP static uint64_t run(const unsigned char* b, size_t& p, size_t end, size_t len, format::offtext& next,
                                    uint64_t most, size_t n, unsigned char* out, glyphword x, glyphword y,
                                    uint64_t& windowed) {
            return mixedrowsby<CX, CY, PEXT>(b, p, end, len, next, most, n, out, x, y, windowed);
        }
    };
};

template <bool PEXT>
using mixedrowof = singleforms<mixedrowfn, wholeof<PEXT>::template row>;
template <bool PEXT>
using mixedrowsof = singleforms<mixedrowsfn, wholeof<PEXT>::template rows>;

template <bool PEXT>
struct mixedof {
    template <size_t CX, size_t CY, bool TWICE>
    struct k {
        AVX2POP static size_t run(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax,
                                  unsigned char* row, glyphword x, glyphword y, size_t, size_t) {
            return mixedby<CX, CY, TWICE, PEXT>(b, p, end, g, gmax, row, x, y);
        }
    };
};

constexpr mixedtable mixedkernels = makemixed<mixedof<true>::k>(),
                     mixedpicked = makemixed<mixedof<false>::k>();

}  // namespace

widefn avx2mixedpicking(glyphword x, glyphword y, size_t lx, size_t ly) {
    return mixedin(mixedpicked, x, y, lx, ly);
}

mixedrowfn avx2mixedrowpicking(glyphword x, glyphword y, size_t lx, size_t ly) {
    return mixedrowof<false>::of(x, y, lx, ly);
}

mixedrowsfn avx2mixedrowspicking(glyphword x, glyphword y, size_t lx, size_t ly) {
    return mixedrowsof<false>::of(x, y, lx, ly);
}

namespace {

// Glyphs of different lengths, by the form of the pair.
widefn avx2mixedfor(glyphword x, glyphword y, size_t lx, size_t ly) {
    static const bool pext = fastpext();
    return pext ? mixedin(mixedkernels, x, y, lx, ly) : avx2mixedpicking(x, y, lx, ly);
}

mixedrowfn avx2mixedrowfor(glyphword x, glyphword y, size_t lx, size_t ly) {
    static const bool pext = fastpext();
    return pext ? mixedrowof<true>::of(x, y, lx, ly) : avx2mixedrowpicking(x, y, lx, ly);
}

mixedrowsfn avx2mixedrowsfor(glyphword x, glyphword y, size_t lx, size_t ly) {
    static const bool pext = fastpext();
    return pext ? mixedrowsof<true>::of(x, y, lx, ly) : avx2mixedrowspicking(x, y, lx, ly);
}

AVX2 size_t avx2mixed(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                      glyphword x, glyphword y, size_t lx, size_t ly) {
    return avx2mixedfor(x, y, lx, ly)(b, p, end, g, gmax, row, x, y, lx, ly);
}

}  // namespace

const readset avx2readers{avx2glyphs, avx2values, avx2rowof<false>, avx2rowof<true>, avx2rows, avx2pairrows,
                          {planeglyphs<2>, planeglyphs<3>, planeglyphs<4>},
                          avx2mixed, avx2mixedfor, avx2mixedrowfor, avx2mixedrowsfor};

}  // namespace quorlex::kernels

#endif
