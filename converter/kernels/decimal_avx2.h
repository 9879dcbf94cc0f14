// The decimal texts "%d " of sixteen bytes, made in AVX2 registers: in four
// groups of four, each group's texts packed into one register, and each
// group's length. A writer stores them; a reader compares a text with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/format/tables.h"
#include "converter/kernels/simd.h"

#ifdef QUORLEX_AVX2
namespace quorlex::kernels {

// The texts of sixteen bytes, made by decimal16.
struct dec16 {
    __m128i texts[4];    // group g's four texts as hundreds, tens, ones, space, before packing
    uint32_t unused[4];  // group g's unused leading bytes, one count (0 to 2) a text

    // Group g's texts, packed: its len(g) bytes lead, the rest is zero.
    AVX2 __attribute__((always_inline)) __m128i packed(size_t g) const {
        const __m128i base = _mm_set1_epi32(0x20303030);  // "000 " little-endian
        const __m128i m = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(tables::pack.shuffle[tables::packkey(unused[g])]));
        return _mm_shuffle_epi8(_mm_add_epi8(texts[g], base), m);
    }
    // The bytes of group g's texts, of its first k (1 to 4).
    unsigned len(size_t g) const { return tables::packlen(unused[g]); }
    unsigned len(size_t g, size_t k) const {
        return k == 4 ? len(g) : unsigned(4 * k) - tables::packsum(unused[g] & uint32_t((uint64_t(1) << (8 * k)) - 1));
    }
};

// The digits come from multiplying by reciprocals, every byte's text is
// laid out as hundreds, tens, ones and a space, and each group of four texts
// is packed by one shuffle. The lengths, on which a store after them waits,
// come straight from comparisons of the bytes, not from the digits.
AVX2 __attribute__((always_inline)) inline dec16 decimal16(__m128i x) {
    const __m256i tenth = _mm256_set1_epi16(6554);
    const __m256i hundredth = _mm256_set1_epi16(656);
    const __m128i nine = _mm_set1_epi8(9), ninetynine = _mm_set1_epi8(99);
    const __m128i zero = _mm_setzero_si128();
    dec16 d;
    // Unused leading bytes of each text: one below 100, two below 10
    // (a true compare is -1).
    __m128i below100 = _mm_cmpeq_epi8(_mm_min_epu8(x, ninetynine), x);
    __m128i below10 = _mm_cmpeq_epi8(_mm_min_epu8(x, nine), x);
    __m128i unused = _mm_sub_epi8(zero, _mm_add_epi8(below100, below10));
    uint64_t lo = uint64_t(_mm_cvtsi128_si64(unused));
    uint64_t hi = uint64_t(_mm_extract_epi64(unused, 1));
    d.unused[0] = uint32_t(lo);
    d.unused[1] = uint32_t(lo >> 32);
    d.unused[2] = uint32_t(hi);
    d.unused[3] = uint32_t(hi >> 32);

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
    d.texts[0] = _mm_unpacklo_epi16(htlo, uzlo);
    d.texts[1] = _mm_unpackhi_epi16(htlo, uzlo);
    d.texts[2] = _mm_unpacklo_epi16(hthi, uzhi);
    d.texts[3] = _mm_unpackhi_epi16(hthi, uzhi);
    return d;
}

}  // namespace quorlex::kernels
#endif
