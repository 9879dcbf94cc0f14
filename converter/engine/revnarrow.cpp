// The fast way of rows of one and two bytes, whose cost is all in what is
// done once a row. A row's byte is told by one byte of each glyph, found
// in words a row at a time; the row's text, offset to line end, is then
// compared with the writer's text of that byte under masks, and the next
// row is found from the "\n", so that rows do not wait on each other's
// tables. Word arithmetic under the scalar kernel set, SSE2 under the others;
// under those, rows of one byte whose text fits a vector are read whole
// from it (vecrow), with pext under AVX2 where it is fast, and those whose
// text from the offset fits 32 bytes compared whole from there (fullrow).
// Rows of one byte are read in two streams at once, the second from
// halfway through the block, as a row's start waits on the line end before
// it (pairrows), where they are read whole. Rows of two bytes of one-byte
// glyphs, single or doubled, are told by compares alone under those sets
// (tworow), in a loop of nothing but them.
#include "converter/engine/revnarrow.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "converter/engine/revreader.h"
#include "converter/format/bits.h"
#include "converter/format/offsets.h"
#include "converter/format/tables.h"
#include "converter/kernels/simd.h"

namespace quorlex::rev {

namespace {

constexpr uint64_t ones = 0x0101010101010101u, low7 = 0x7F7F7F7F7F7F7F7Fu;

inline uint64_t wordat(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// 0x80 in each byte of w that is 0, exactly.
inline uint64_t zeros(uint64_t w) { return ~(((w & low7) + low7) | w | low7); }

// 0x80 in the first byte of w that is 0, and maybe in bytes after it.
inline uint64_t firstzero(uint64_t w) { return (w - ones) & ~w & ~low7; }

// Bit i: byte i of the word at p is the byte c holds in each of its own.
inline unsigned eqbits(const unsigned char* p, uint64_t c) {
    return unsigned(((zeros(wordat(p) ^ c) >> 7) * 0x0102040810204080u) >> 56);
}

// The glyphs a step of the walk takes, for glyphs of at most l bytes: so
// that its table is at most 4096 entries.
constexpr unsigned groupof(size_t l) { return l == 1 ? 8 : l <= 3 ? 4 : 2; }

// Bit i of a mask: byte i of the text at p is c. Differs: whether the text
// at p differs from t's. Each for b bytes; they may read up to the next 16.
struct words {
    template <size_t B>
    static uint64_t mask(const unsigned char* p, unsigned char c) {
        uint64_t m = 0;
        for (size_t k = 0; k < (B + 7) / 8; ++k) m |= uint64_t(eqbits(p + 8 * k, c * ones)) << (8 * k);
        return m;
    }
    template <size_t B>
    static bool differs(const unsigned char* p, const narrowtab::text& t) {
        uint64_t d = 0;
        for (size_t k = 0; k < (B + 7) / 8; ++k) d |= (wordat(p + 8 * k) ^ t.word(k)) & t.mask(k);
        return d != 0;
    }
};

#if defined(__SSE2__)
struct vectors {
    template <size_t B>
    static uint64_t mask(const unsigned char* p, unsigned char c) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(c));
        if constexpr (B <= 8)
            return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), v)));
        uint64_t m = 0;
        for (size_t k = 0; k < (B + 15) / 16; ++k) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            m |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(w, v)))) << (16 * k);
        }
        return m;
    }
    template <size_t B>
    static bool differs(const unsigned char* p, const narrowtab::text& t) {
        if constexpr (B <= 8) return ((wordat(p) ^ t.word(0)) & t.mask(0)) != 0;
        __m128i d = _mm_setzero_si128();
        for (size_t k = 0; k < (B + 15) / 16; ++k) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i want = _mm_load_si128(reinterpret_cast<const __m128i*>(t.p[k].t));
            const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(t.p[k].m));
            d = _mm_or_si128(d, _mm_and_si128(_mm_xor_si128(w, want), m));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) != 0xFFFF;
    }
};
#endif

// The key of glyphs of at most L bytes whose telling bytes are x where m
// has bits (bit i: byte i from the first glyph's telling byte), and their
// text's length. Those of one length are looked up a group at a time each
// on its own; of two, each group's length tells where the next starts.
template <narrowtab::kind K, size_t L>
inline unsigned walk(const narrowtab& t, uint64_t m, size_t& len) {
    if constexpr (K == narrowtab::single) {
        len = 8;
        return unsigned(m & 0xFF);
    } else {
        constexpr unsigned group = groupof(L), bits = group * unsigned(L);
        constexpr uint64_t km = (uint64_t(1) << bits) - 1;
        unsigned key = 0;
        if constexpr (K == narrowtab::even) {
            for (unsigned j = 0; j < 8 / group; ++j) key |= unsigned(t.step[(m >> (j * bits)) & km] & 0xFF) << (j * group);
            len = 8 * L;
        } else {
            size_t s = 0;
            for (unsigned j = 0; j < 8 / group; ++j) {
                const unsigned e = t.step[(m >> s) & km];
                key |= (e & 0xFF) << (j * group);
                s += e >> 8;
            }
            len = s;
        }
        return key;
    }
}

// The key of the glyphs at g, where byte at of each is x for x.
template <narrowtab::kind K, size_t L, class P>
inline unsigned keyof(const narrowtab& t, unsigned char x, size_t at, const unsigned char* g, size_t& len) {
    if constexpr (K == narrowtab::single)
        return walk<K, L>(t, P::template mask<8>(g, x), len);
    else
        return walk<K, L>(t, P::template mask<8 * L>(g + at, x), len);
}

// The digits of the text of offset v (padded to padw) where rows of n
// bytes may go on from it under limit, 0 where none may; and the first
// offset past those from v whose bits above low are v's, or past those
// the size allows.
inline size_t offlen(uint64_t v, uint64_t n, uint64_t limit, unsigned padw, unsigned& digits) {
    if (v > limit || limit - v < n) return 0;
    digits = std::max(1u, unsigned(std::bit_width(v) + 3) / 4);
    const size_t len = std::max<size_t>(padw, digits);
    return len > 12 ? 0 : len;
}

inline uint64_t offstop(uint64_t v, unsigned digits, uint64_t low, uint64_t n, uint64_t limit) {
    uint64_t next = (v | low) + 1;
    if (digits < 16) next = std::min(next, uint64_t(1) << (4 * digits));
    return std::min(next, limit - n + 1);
}

// The offsets of a run of rows that have as many digits and the same ones
// above the last four: those as a word, the last four made a row at a
// time, each compared with ": " after them.
struct offrun {
    offrun() = default;
    explicit offrun(const narrowtab&) {}
    size_t len = 0, hl = 0;  // digits, of them above the last four
    uint64_t hiw = 0, him = 0, tail = 0, lowmask = 0;
    unsigned shift = 0;
    uint64_t stop = 0;  // the first offset past the run, or past the rows the size allows

    bool set(uint64_t v, uint64_t n, uint64_t limit, unsigned padw) {
        unsigned digits = 0;
        len = offlen(v, n, limit, padw, digits);
        if (len == 0) return false;
        const size_t lowd = std::min<size_t>(len, 4);
        hl = len - lowd;
        unsigned char h[8] = {};
        for (size_t i = 0; i < hl; ++i)
            h[hl - 1 - i] = static_cast<unsigned char>(tables::hexdigits[(v >> (16 + 4 * i)) & 15]);
        hiw = wordat(h);
        him = hl == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * hl)) - 1;
        shift = unsigned(8 * (4 - lowd));
        tail = (uint64_t(':') | uint64_t(' ') << 8) << (8 * lowd);
        lowmask = (uint64_t(1) << (8 * (lowd + 2))) - 1;
        stop = offstop(v, digits, 0xFFFF, n, limit);
        return true;
    }
    uint64_t diff(const unsigned char* p, uint64_t v) const {
        const uint64_t low =
            ((uint64_t(format::hex.pair[(v >> 8) & 255]) | uint64_t(format::hex.pair[v & 255]) << 16) >> shift) | tail;
        return ((wordat(p) ^ hiw) & him) | ((wordat(p + hl) ^ low) & lowmask);
    }
};

}  // namespace

// What the loop takes of the reader and gives back.
struct narrowrun {
    const unsigned char* b;
    size_t pos, end;
    unsigned char* obuf;
    size_t oused;
    uint64_t v, limit, endoff;
    unsigned padw;
    uint64_t taken, stars, lines;
    uint64_t first, second;  // rows each of two streams took, where they joined
    bool full;               // stopped at a row for a full output block
};

namespace {

// Whether the row at p, of offset off in run r, is the writer's text of
// the bytes of its keys, found by one byte of each glyph; len is where the
// next row starts, found from its "\n".
template <size_t N, narrowtab::kind K, size_t L, class P>
struct walkrow {
    using run = offrun;
    // The bytes compared: a row of one byte from its first glyph, or the
    // glyphs of one of two; where its "\n" may be.
    static constexpr size_t rowbytes = N == 1 ? 8 * L + 7 : 8 * L;
    static constexpr size_t nlbytes = K == narrowtab::mixed ? 8 * N * (L - 1) + 2 * N + 1 : 2 * N + 1;
    const narrowtab& t;
    // In members of a local, as the stores of the bytes might change the table.
    const size_t at, nlfrom;
    const unsigned char x;
    explicit walkrow(const narrowtab& tab)
        : t(tab), at(tab.at), nlfrom(tab.nlfrom), x(static_cast<unsigned char>(tab.xat)) {}

    bool operator()(const offrun& r, const unsigned char* p, uint64_t off, unsigned (&key)[N], size_t& len) const {
        bool diff = r.diff(p, off) != 0;
        const unsigned char* g = p + r.len + 2;
        size_t g0 = 0;
        key[0] = keyof<K, L, P>(t, x, at, g, g0);
        diff |= P::template differs<rowbytes>(g, t.row[key[0]]);
        if constexpr (N == 2) {
            size_t g1 = 0;
            key[1] = keyof<K, L, P>(t, x, at, g + g0, g1);
            diff |= P::template differs<rowbytes>(g + g0, t.row[key[1]]);
            const unsigned char* q = g + g0 + g1;
            diff |= (((wordat(q) ^ t.bar[key[0]]) & t.barmask[key[0]]) |
                     ((wordat(q + t.barlen[key[0]]) ^ t.last[key[1]]) & t.lastmask[key[1]])) != 0;
        }
        const unsigned char* e = g + nlfrom;
        if constexpr (nlbytes <= 8)
            len = size_t(e - p) + size_t(std::countr_zero(firstzero(wordat(e) ^ ('\n' * ones)))) / 8 + 1;
        else
            len = size_t(e - p) + size_t(std::countr_zero(P::template mask<nlbytes>(e, '\n'))) + 1;
        return !diff;
    }
};

// Text from which two streams of rows of one byte are worth starting.
constexpr size_t pairspan = 2048;

// Rows of one byte in two streams at once, so that their chains, each from
// a row's "\n" to the next row's start, overlap: the first from pos, the
// second from the row after a "\n" halfway to last, at the offset its text
// shows, its bytes stored where that offset puts them. The second's rows
// count only where the first ends exactly at its first row, at its offset;
// then those up to the first it could not take are kept. Each stops at a
// row it cannot take, untouched, for the loop of one stream.
template <class R>
inline void pairrows(const R& row, const narrowtab& t, const typename R::run& r, narrowrun& s, size_t last, size_t& pos,
                     size_t& oused, uint64_t& v) {
    const unsigned char* const b = s.b;
    unsigned char* const obuf = s.obuf;
    if (last - pos < pairspan) return;
    const size_t mid = pos + (last - pos) / 2;
    const void* nl = std::memchr(b + mid, '\n', last - mid);
    if (nl == nullptr) return;
    const size_t cut = size_t(static_cast<const unsigned char*>(nl) - b) + 1;
    uint64_t cv = 0;
    unsigned bit = 0;
    if ((s.padw > 0 ? format::offsetat(b + cut, s.end - cut, s.padw, false, cv, bit)
                    : format::offsetat(b + cut, s.end - cut, cv)) == 0)
        return;
    if (cv <= v || cv >= r.stop || cv - v >= outblock - oused) return;
    const size_t ob = oused + size_t(cv - v);
    // Rows each stream may take; the streams' text and bytes by pointers
    // and a count, so that the loop's state stays in registers.
    const uint64_t na = cv - v, nb = std::min<uint64_t>(r.stop, cv + (outblock - ob)) - cv;
    const unsigned char *qa = b + pos, *qb = b + cut;
    const unsigned char *const qcut = qb, *const qlast = b + last;
    unsigned char *const oa = obuf + oused, *const obb = obuf + ob;
    uint64_t ia = 0, ib = 0;  // the rows each has taken
    unsigned ka[1], kb[1];
    size_t la = 0, lb = 0;
    const auto first = [&] {
        pos = size_t(qa - b);
        oused += ia;
        v += ia;
    };
    // Both, in steps of as many rows as the second's text holds at the
    // most a row can be, so that it does not pass last within a step, and
    // in which neither's offsets cross a multiple of 256, their texts but
    // the last two digits made once a step. No row taken ends past its
    // first "\n", so that the first stops at cut, which one ends.
    const uint64_t both = std::min(na, nb);
    const size_t most = row.most(r);
    uint64_t i = 0;
    bool stopped = false;  // the second, at a row the first has passed
    while (!stopped && i < both && qb <= qlast) {
        const uint64_t e = std::min({both, i + size_t(qlast - qb) / most + 1, i + 256 - ((v + i) & 255),
                                     i + 256 - ((cv + i) & 255)});
        const auto ta = r.from(v + i), tb = r.from(cv + i);
        for (size_t j = 0; i < e; ++i, ++j) {
            // One test of both, so that the loop's state stays in registers.
            const bool x = row(r, qa, ta.at(j), ka, la), y = row(r, qb, tb.at(j), kb, lb);
            if (!(x & y)) [[unlikely]] {
                if (!x) {
                    ia = i;
                    return first();
                }
                oa[i] = t.out[ka[0]];
                qa += la;
                stopped = true;
                break;
            }
            oa[i] = t.out[ka[0]];
            obb[i] = t.out[kb[0]];
            qa += la;
            qb += lb;
        }
    }
    ia = i + stopped;
    ib = i;
    for (; qa < qcut && ia < na; ++ia) {
        if (!row(r, qa, v + ia, ka, la)) return first();
        oa[ia] = t.out[ka[0]];
        qa += la;
    }
    if (qa != qcut || ia != na) return first();
    for (; qb <= qlast && ib < nb && row(r, qb, cv + ib, kb, lb); ++ib) {
        obb[ib] = t.out[kb[0]];
        qb += lb;
    }
    s.first += na;
    s.second += ib;
    pos = size_t(qb - b);
    oused = ob + ib;
    v = cv + ib;
}

// Rows of N bytes as row reads them, from s.pos while the block holds a
// row's margin; in two streams where Two (rows read whole: the walk's rows
// were measured slower so).
template <size_t N, bool Two, class R>
inline void narrowloop(const R& row, const narrowtab& t, narrowrun& s) {
    // In locals, as the stores of the bytes might change anything else.
    const unsigned char* const b = s.b;
    const size_t end = s.end, margin = t.margin;
    unsigned char* const obuf = s.obuf;
    size_t pos = s.pos, oused = s.oused;
    uint64_t v = s.v, lines = 0, stars = 0;
    typename R::run o(t);
    bool more = true;
    // A run of offsets at a time, its text in registers.
    while (more && end - pos >= margin && o.set(v, N, s.limit, s.padw)) {
        const typename R::run r = o;
        const size_t last = end - margin;
        more = false;
        if constexpr (Two) {
            const uint64_t from = v;
            pairrows(row, t, r, s, last, pos, oused, v);
            lines += v - from;
        }
        if constexpr (requires { &R::rows; }) row.rows(r, b, pos, last, v, obuf, oused, lines);
        while (v < r.stop && pos <= last) {
            unsigned key[N];
            size_t len;
            if (!row(r, b + pos, v, key, len)) [[unlikely]] {
                // A "*" after a row taken here, with the copies it stands
                // for and the row after it in the block: all or none.
                if (b[pos] != '*' || lines == 0 || oused < N || end - pos < margin + 24) break;
                size_t from = pos + 1;
                if (b[from] == '\r') ++from;
                if (b[from++] != '\n') break;
                uint64_t sv = 0;
                unsigned bit = 0;
                if ((s.padw > 0 ? format::offsetat(b + from, end - from, s.padw, false, sv, bit)
                                : format::offsetat(b + from, end - from, sv)) == 0)
                    break;
                const uint64_t prev = v - N;
                if (sv <= v || sv >= s.endoff) break;
                const uint64_t gap = (sv - prev) / N;
                if (gap * N != sv - prev || gap > (outblock - oused) / N) break;
                if (!o.set(sv, N, s.limit, s.padw) || !row(o, b + from, sv, key, len)) break;
                // The copies, doubling those made, from the last row.
                unsigned char* const c = obuf + oused;
                const size_t clen = size_t(gap - 1) * N;
                std::memcpy(c, c - N, N);
                for (size_t have = N; have < clen; have *= 2) std::memcpy(c + have, c, std::min(have, clen - have));
                oused += clen;
                ++lines;
                ++stars;
                pos = from;
                v = sv;
                more = true;  // the row's run is another
            } else if (outblock - oused < N) {
                s.full = true;
                break;
            }
            obuf[oused] = t.out[key[0]];
            if constexpr (N == 2) obuf[oused + 1] = t.out[key[1]];
            oused += N;
            pos += len;
            v += N;
            ++lines;
            if (more) break;
        }
        more = more || (v >= r.stop && !s.full);
    }
    s.pos = pos;
    s.oused = oused;
    s.v = v;
    s.taken += lines - stars;
    s.stars += stars;
    s.lines = lines;
}

using loopfn = void (*)(const narrowtab&, narrowrun&);

template <size_t N, narrowtab::kind K, size_t L, class P>
void walkloop(const narrowtab& t, narrowrun& s) {
    narrowloop<N, false>(walkrow<N, K, L, P>(t), t, s);
}

template <size_t N, class P>
loopfn loopof(narrowtab::kind k, size_t l) {
    using enum narrowtab::kind;
    if (k == single) return walkloop<N, single, 1, P>;
    if (k == even) return l == 2 ? walkloop<N, even, 2, P> : l == 3 ? walkloop<N, even, 3, P> : walkloop<N, even, 4, P>;
    return l == 2 ? walkloop<N, mixed, 2, P> : l == 3 ? walkloop<N, mixed, 3, P> : walkloop<N, mixed, 4, P>;
}

#if defined(__SSE2__)
// As offrun, in a vector: the text but the last D digits (2 or 4) made
// once a run, those from tables of their bytes; runs of at most 256
// offsets, or 65536.
template <unsigned D>
struct lowrun {
    explicit lowrun(const narrowtab& tab) : t(tab) {}
    const narrowtab& t;
    size_t len = 0;
    __m128i text = _mm_setzero_si128();
    unsigned mask = 0;  // the bytes of the digits and ": "
    uint64_t stop = 0;  // the first offset past the run, or past the rows the size allows

    bool set(uint64_t v, uint64_t n, uint64_t limit, unsigned padw) {
        unsigned digits = 0;
        len = offlen(v, n, limit, padw, digits);
        if (len == 0) return false;
        unsigned char h[16] = {};
        for (size_t i = D; i < len; ++i) h[len - 1 - i] = static_cast<unsigned char>(tables::hexdigits[(v >> (4 * i)) & 15]);
        h[len] = ':';
        h[len + 1] = ' ';
        text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
        mask = (1u << (len + 2)) - 1;
        // Made for the offsets' length when it changes, a few times a dump.
        if (t.lowlen != len) {
            t.lowlen = len;
            for (unsigned i = 0; i < 256; ++i) {
                t.low[i] = t.mid[i] = narrowtab::line{};
                if (len == 1)
                    t.low[i].b[0] = static_cast<unsigned char>(tables::hexdigits[i & 15]);
                else
                    std::memcpy(t.low[i].b + len - 2, &format::hex.pair[i], 2);
                if (len == 3)
                    t.mid[i].b[0] = static_cast<unsigned char>(tables::hexdigits[i & 15]);
                else if (len > 3)
                    std::memcpy(t.mid[i].b + len - 4, &format::hex.pair[i], 2);
            }
        }
        stop = offstop(v, digits, D == 2 ? 0xFF : 0xFFFF, n, limit);
        return true;
    }
    // The texts of offset v and ": " and of those after it up to the
    // next multiple of 256, zeros after: all but the last two digits, and
    // those by the offsets' low byte from v's.
    struct texts {
        __m128i high;
        const narrowtab::line* low;
        __m128i at(size_t i) const { return _mm_or_si128(high, _mm_load_si128(reinterpret_cast<const __m128i*>(low[i].b))); }
    };
    texts from(uint64_t v) const {
        if constexpr (D == 2) return {text, &t.low[v & 255]};
        return {_mm_or_si128(text, _mm_load_si128(reinterpret_cast<const __m128i*>(t.mid[(v >> 8) & 255].b))),
                &t.low[v & 255]};
    }
    __m128i want(uint64_t v) const { return from(v).at(0); }
    // The bytes at p that differ from offset text w.
    unsigned diff(const unsigned char* p, __m128i w) const {
        return ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), w))) & mask;
    }
    unsigned diff(const unsigned char* p, uint64_t v) const { return diff(p, want(v)); }
};

// As lowrun<4>, for rows of one byte whose text from the offset fits 32
// bytes: the rest of each byte's text placed after the run's offsets, made
// as their length changes; the first glyph's place and the telling bytes'.
struct fullrun : lowrun<4> {
    explicit fullrun(const narrowtab& tab) : lowrun<4>(tab) {}
    unsigned at = 0;      // the first glyph, from the offset
    uint32_t starts = 0;  // narrowtab::starts from there

    bool set(uint64_t v, uint64_t n, uint64_t limit, unsigned padw) {
        if (!lowrun<4>::set(v, n, limit, padw) || len + 2 + t.wmax > sizeof(narrowtab::wholetext::b)) return false;
        at = unsigned(len) + 2;
        starts = t.starts << at;
        if (t.fulllen != len) {
            t.fulllen = len;
            for (unsigned k = 0; k < 256; ++k) {
                t.full[k] = narrowtab::wholetext{};
                std::memcpy(t.full[k].b + at, t.wtext[k].b, sizeof(t.full[k].b) - at);
                t.fullcover[k] = t.wcover[k] << at | mask;
            }
        }
        return true;
    }
};

// W bytes of text, 16 a vector: the bits of those that are c, of those that
// are the text at t (aligned).
template <size_t W>
struct sse2text {
    using lane = __m128i;
    // x's and y's bytes and the "\n" in every byte.
    struct bytes {
        lane x, y, nl;
        bytes(unsigned char cx, unsigned char cy)
            : x(_mm_set1_epi8(static_cast<char>(cx))), y(_mm_set1_epi8(static_cast<char>(cy))), nl(_mm_set1_epi8('\n')) {}
    };
    __m128i v[W / 16];
    explicit sse2text(const unsigned char* p) {
        for (size_t k = 0; k < W / 16; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    }
    uint32_t is(const lane& c) const {
        uint32_t m = 0;
        for (size_t k = 0; k < W / 16; ++k) m |= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], c))) << (16 * k);
        return m;
    }
    uint32_t same(const unsigned char* t) const { return same(_mm_setzero_si128(), t); }
    // With head or-ed into the text's first 16 bytes.
    uint32_t same(__m128i head, const unsigned char* t) const {
        uint32_t m = 0;
        for (size_t k = 0; k < W / 16; ++k) {
            __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16 * k));
            if (k == 0) w = _mm_or_si128(w, head);
            m |= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], w))) << (16 * k);
        }
        return m;
    }
    // The first byte of w without bit 5 (0x20), 8 if none.
    static size_t nlat(uint64_t w) { return size_t(std::countr_zero(~w & 0x2020202020202020u)) >> 3; }
};

#if defined(QUORLEX_AVX2)
// As sse2text of 32 bytes, in one vector; and the bits of m at the set bits
// of s, in order, where the processor has pext fast (the walk's table is
// the others' way).
struct avx2text {
    using lane = __m256i;
    struct bytes {
        lane x, y, nl;
        AVX2 bytes(unsigned char cx, unsigned char cy)
            : x(_mm256_set1_epi8(static_cast<char>(cx))),
              y(_mm256_set1_epi8(static_cast<char>(cy))),
              nl(_mm256_set1_epi8('\n')) {}
    };
    __m256i v;
    AVX2 explicit avx2text(const unsigned char* p) : v(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))) {}
    AVX2 uint32_t is(const lane& c) const { return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c))); }
    AVX2 uint32_t same(const unsigned char* t) const {
        return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(t)))));
    }
    AVX2 uint32_t same(__m128i head, const unsigned char* t) const {
        const __m256i w = _mm256_or_si256(_mm256_zextsi128_si256(head), _mm256_load_si256(reinterpret_cast<const __m256i*>(t)));
        return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, w)));
    }
    __attribute__((target("bmi2"))) static uint32_t gather(uint32_t m, uint32_t s) { return _pext_u32(m, s); }
    // The first byte of w without bit 5, 8 if none: BMI1, there wherever
    // BMI2 is.
    __attribute__((target("bmi"))) static size_t nlat(uint64_t w) {
        return size_t(_tzcnt_u64(_andn_u64(w, 0x2020202020202020u))) >> 3;
    }
};
#endif

// As walkrow, of rows of one byte of glyphs of more than a byte whose text
// from the first glyph to the line end fits the W bytes of V: the glyphs'
// telling bytes all found by one compare, their starts by another with
// glyphs of two lengths; the byte's bits gathered from them by pext (PEXT)
// or the walk's table; the row compared at once; the "\n" found in the
// same text.
template <narrowtab::kind K, size_t L, class V, bool PEXT, bool NLW>
struct vecrow {
    using run = lowrun<4>;
    const narrowtab& t;
    const typename V::bytes c;
    const uint32_t starts;
    const unsigned at;
    const size_t nlfrom;
    explicit vecrow(const narrowtab& tab)
        : t(tab),
          c(static_cast<unsigned char>(tab.xat), tab.ylead),
          starts(tab.starts),
          at(unsigned(tab.at)),
          nlfrom(tab.nlfrom) {}

    bool operator()(const run& r, const unsigned char* p, uint64_t off, unsigned (&key)[1], size_t& len) const {
        return (*this)(r, p, r.want(off), key, len);
    }
    // As the row of offset text off.
    bool operator()(const run& r, const unsigned char* p, __m128i off, unsigned (&key)[1], size_t& len) const {
        const unsigned char* g = p + r.len + 2;
        const V w(g);
        const uint32_t xs = w.is(c.x);
        unsigned k;
        if constexpr (PEXT) {
            k = V::gather(xs, K == narrowtab::even ? starts : xs | w.is(c.y));
        } else {
            size_t glen = 0;
            k = walk<K, L>(t, xs >> at, glen);
        }
        key[0] = k & 0xFF;
        // Never 0, so that no test of it waits on the line end. From a word
        // (nlword) the next row waits on a load, not on a vector's mask.
        if constexpr (NLW) {
            const unsigned char* e = g + nlfrom;
            len = size_t(e - p) + V::nlat(wordat(e)) + 1;
        } else {
            len = size_t(g - p) + size_t(__builtin_ctz(w.is(c.nl) | uint32_t(1) << 31)) + 1;
        }
        return (r.diff(p, off) | (~w.same(t.wtext[key[0]].b) & t.wcover[key[0]])) == 0;
    }
    // The most text a row taken has.
    static size_t most(const run& r) { return r.len + 2 + sizeof(narrowtab::wholetext::b); }
};

// As vecrow, of rows whose text from the offset fits the 32 bytes of V:
// the text from the offset compared at once, the offset's from its run,
// the rest by the key; the telling bytes and the "\n" found in the same
// text.
template <narrowtab::kind K, size_t L, class V, bool PEXT, bool NLW>
struct fullrow {
    using run = fullrun;
    const narrowtab& t;
    const typename V::bytes c;
    const unsigned at;
    const size_t nlfrom;
    explicit fullrow(const narrowtab& tab)
        : t(tab), c(static_cast<unsigned char>(tab.xat), tab.ylead), at(unsigned(tab.at)), nlfrom(tab.nlfrom) {}

    bool operator()(const run& r, const unsigned char* p, uint64_t off, unsigned (&key)[1], size_t& len) const {
        return (*this)(r, p, r.want(off), key, len);
    }
    bool operator()(const run& r, const unsigned char* p, __m128i off, unsigned (&key)[1], size_t& len) const {
        const V w(p);
        const uint32_t xs = w.is(c.x);
        unsigned k;
        if constexpr (K == narrowtab::single) {
            k = xs >> r.at;
        } else if constexpr (PEXT) {
            // Bytes of the offset that are x's or y's are not the glyphs'.
            k = V::gather(xs, K == narrowtab::even ? r.starts : (xs | w.is(c.y)) >> r.at << r.at);
        } else {
            size_t glen = 0;
            k = walk<K, L>(t, xs >> (r.at + at), glen);
        }
        key[0] = k & 0xFF;
        // No "\n": 32, and the row differs from its text, which has one.
        if constexpr (NLW)
            len = r.at + nlfrom + V::nlat(wordat(p + r.at + nlfrom)) + 1;
        else
            len = size_t(std::countr_zero(w.is(c.nl))) + 1;
        return (~w.same(off, t.full[key[0]].b) & t.fullcover[key[0]]) == 0;
    }
    static size_t most(const run&) { return sizeof(narrowtab::wholetext::b); }
};

template <narrowtab::kind K, size_t L, size_t W>
__attribute__((flatten)) void sse2loop(const narrowtab& t, narrowrun& s) {
    narrowloop<1, true>(vecrow<K, L, sse2text<W>, false, false>(t), t, s);
}

template <narrowtab::kind K, size_t L, bool NLW>
__attribute__((flatten)) void fullsse(const narrowtab& t, narrowrun& s) {
    narrowloop<1, true>(fullrow<K, L, sse2text<32>, false, NLW>(t), t, s);
}

#if defined(QUORLEX_AVX2)
template <narrowtab::kind K, size_t L, bool NLW>
__attribute__((target("avx2,bmi,bmi2"), flatten)) void pextloop(const narrowtab& t, narrowrun& s) {
    narrowloop<1, true>(vecrow<K, L, avx2text, true, NLW>(t), t, s);
}

template <narrowtab::kind K, size_t L, bool PEXT, bool NLW>
__attribute__((target("avx2,bmi,bmi2"), flatten)) void fullavx(const narrowtab& t, narrowrun& s) {
    narrowloop<1, true>(fullrow<K, L, avx2text, PEXT, NLW>(t), t, s);
}
#endif

// The loop of rows of one byte read whole, under the SSE2 kernels or the
// AVX2 ones: those with fast pext gather with it, the others walk the
// table as the SSE2 ones do. Where pext gathers glyphs of one length, the
// line end is found in a word (nlw) where the table allows: only there was
// that measured faster than the vector's mask.
loopfn wholeloop(const narrowtab& t, bool avx2, bool& nlw) {
    using tab = narrowtab;  // named in full: clang 14 takes no using-enum name as a template argument
    nlw = false;
#if defined(QUORLEX_AVX2)
    if (avx2 && kernels::fastpext()) {
        if (t.shape == tab::even) {
            nlw = t.nlword;
            if (nlw) return t.lmax == 2 ? pextloop<tab::even, 2, true> : pextloop<tab::even, 3, true>;
            return t.lmax == 2 ? pextloop<tab::even, 2, false> : pextloop<tab::even, 3, false>;
        }
        return t.lmax == 2 ? pextloop<tab::mixed, 2, false> : pextloop<tab::mixed, 3, false>;
    }
#else
    (void)avx2;
#endif
    return t.shape == tab::even ? (t.lmax == 2 ? sse2loop<tab::even, 2, 32> : sse2loop<tab::even, 3, 32>)
                                : (t.lmax == 2 ? sse2loop<tab::mixed, 2, 32> : sse2loop<tab::mixed, 3, 32>);
}

// The loop of rows of one byte compared whole from their offsets, where
// the text of the last offset the rows may have and its row fit 32 bytes;
// null where not. Gathered and its line end found as in wholeloop.
loopfn fullloop(const narrowtab& t, bool avx2, uint64_t limit, unsigned padw, bool& nlw) {
    using tab = narrowtab;
    nlw = false;
    if (t.lmax > 2) return nullptr;
    // Glyphs of a byte fit after any offset a row may have, of 12 digits.
    if (t.shape != tab::single) {
        const size_t len = std::max<size_t>(padw, std::max(1u, unsigned(std::bit_width(limit - 1) + 3) / 4));
        if (limit == 0 || len + 2 + t.wmax > sizeof(tab::wholetext::b)) return nullptr;
    }
    nlw = t.nlword;
#if defined(QUORLEX_AVX2)
    if (avx2 && t.shape == tab::single)
        return nlw ? fullavx<tab::single, 1, false, true> : fullavx<tab::single, 1, false, false>;
    if (avx2 && kernels::fastpext()) {
        if (t.shape == tab::mixed) return fullavx<tab::mixed, 2, true, false>;
        return nlw ? fullavx<tab::even, 2, true, true> : fullavx<tab::even, 2, true, false>;
    }
#else
    (void)avx2;
#endif
    if (t.shape == tab::single) return nlw ? fullsse<tab::single, 1, true> : fullsse<tab::single, 1, false>;
    if (t.shape == tab::even) return nlw ? fullsse<tab::even, 2, true> : fullsse<tab::even, 2, false>;
    return fullsse<tab::mixed, 2, false>;
}
#endif

#if defined(__SSE2__)
// As walkrow, of rows of two bytes of glyphs of one byte (D: doubled): the
// glyphs' W bytes told by compares, bytes or their pairs, the key in one
// mask; "| ", the values and "\n" compared in a vector with the key's text
// from two tables, whose last bytes are the row's two. The next row waits
// on a word's load alone, as in walkrow.
template <bool D>
struct tworow {
    using run = lowrun<2>;
    static constexpr size_t W = D ? 32 : 16;
    const __m128i x, y, nl;
    // The tables by one pointer, so that the loop keeps them in a register.
    const narrowtab& t;
    explicit tworow(const narrowtab& tab)
        : x(D ? _mm_set1_epi16(static_cast<short>(tab.px * 0x101)) : _mm_set1_epi8(static_cast<char>(tab.px))),
          y(D ? _mm_set1_epi16(static_cast<short>(tab.py * 0x101)) : _mm_set1_epi8(static_cast<char>(tab.py))),
          nl(_mm_set1_epi8('\n')),
          t(tab) {}

    bool operator()(const run& r, const unsigned char* p, uint64_t off, unsigned (&key)[2], size_t& len) const {
        unsigned m;
        uint16_t bytes;
        const bool ok = row(r, p, off, len, m, bytes);
        key[0] = m & 0xFF;
        key[1] = m >> 8;
        return ok;
    }

    // The rows from pos up to the first not taken, within the run, the
    // block's look-ahead and room rows' bytes: a loop of nothing but them.
    void rows(const run& r, const unsigned char* b, size_t& pos, size_t last, uint64_t& v, unsigned char* obuf,
              size_t& oused, uint64_t& lines) const {
        const uint64_t stop = std::min<uint64_t>(r.stop, v + (outblock - oused) / 2 * 2);
        const unsigned char *q = b + pos, *const qlast = b + last;
        uint64_t w = v;
        unsigned char* o = obuf + oused;
        size_t len;
        unsigned m;
        uint16_t bytes;
        while (w < stop && q <= qlast && row(r, q, w, len, m, bytes)) {
            std::memcpy(o, &bytes, 2);
            o += 2;
            q += len;
            w += 2;
        }
        lines += (w - v) / 2;
        oused = size_t(o - obuf);
        pos = size_t(q - b);
        v = w;
    }

    // m: the key's bits; bytes: the two bytes, from the texts' last bytes.
    bool row(const run& r, const unsigned char* p, uint64_t off, size_t& len, unsigned& m, uint16_t& bytes) const {
        const unsigned char* g = p + r.len + 2;
        // The next row waits on the line end, found in a word as the first
        // byte after the shortest values without bit 5 (0x20), which their
        // digits and blanks have: a mask of a vector's compare comes later.
        const size_t from = r.len + 2 + W + 6;
        len = from + size_t(__builtin_ctzll((~wordat(p + from) & 0x2020202020202020u) | uint64_t(1) << 63)) / 8 + 1;
        // "| ", the values and the line end.
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + W));
        const unsigned nls = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(tail, nl))) | 1u << 16;
        unsigned bad;
        if constexpr (D) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 16));
            const __m128i xa = _mm_cmpeq_epi16(a, x), xb = _mm_cmpeq_epi16(b, x);
            const __m128i ok = _mm_and_si128(_mm_or_si128(xa, _mm_cmpeq_epi16(a, y)), _mm_or_si128(xb, _mm_cmpeq_epi16(b, y)));
            m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(xa, xb)));
            bad = unsigned(_mm_movemask_epi8(ok)) ^ 0xFFFF;
        } else {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
            const __m128i xa = _mm_cmpeq_epi8(a, x);
            m = unsigned(_mm_movemask_epi8(xa));
            bad = unsigned(_mm_movemask_epi8(_mm_or_si128(xa, _mm_cmpeq_epi8(a, y)))) ^ 0xFFFF;
        }
        // The tail's text by the key, compared through its first "\n" as
        // written: a "\n" anywhere else differs, and no byte before it lacks
        // bit 5, so that the line end found is that one.
        const unsigned k0 = m & 0xFF;
        const __m128i want =
            _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(t.first[k0].b)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(t.second[t.secondat[k0] + (m >> 8)].b)));
        bad |= ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(tail, want))) & (nls ^ (nls - 1));
        bytes = uint16_t(_mm_extract_epi16(want, 7));
        return (bad | r.diff(p, off)) == 0;
    }
};

template <bool D>
__attribute__((flatten)) void twoloop(const narrowtab& t, narrowrun& s) {
    narrowloop<2, false>(tworow<D>(t), t, s);
}

#if defined(QUORLEX_AVX2)
// The same in three-operand forms, whose fewer copies of the tables'
// vectors were measured faster.
template <bool D>
__attribute__((target("avx2,bmi"), flatten)) void twoloopavx(const narrowtab& t, narrowrun& s) {
    narrowloop<2, false>(tworow<D>(t), t, s);
}
#endif
#endif

template <class P>
unsigned keyfor(const narrowtab& t, const unsigned char* g, size_t& len) {
    using enum narrowtab::kind;
    const unsigned char c = static_cast<unsigned char>(t.xat);
    switch (t.shape) {
        case single: return keyof<single, 1, P>(t, c, t.at, g, len);
        case even:
            return t.lmax == 2 ? keyof<even, 2, P>(t, c, t.at, g, len)
                   : t.lmax == 3 ? keyof<even, 3, P>(t, c, t.at, g, len) : keyof<even, 4, P>(t, c, t.at, g, len);
        case mixed: break;
    }
    return t.lmax == 2 ? keyof<mixed, 2, P>(t, c, t.at, g, len)
           : t.lmax == 3 ? keyof<mixed, 3, P>(t, c, t.at, g, len) : keyof<mixed, 4, P>(t, c, t.at, g, len);
}

void put(narrowtab::text& t, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        narrowtab::text::piece& p = t.p[i / 16];
        p.t[i / 8 % 2] |= uint64_t(static_cast<unsigned char>(s[i])) << (8 * (i % 8));
        p.m[i / 8 % 2] |= uint64_t(0xFF) << (8 * (i % 8));
    }
}

}  // namespace

bool narrowtab::make(const glyph& x, const glyph& y, bool lsb, uint64_t n) {
    if constexpr (std::endian::native != std::endian::little) return false;
    if (n < 1 || n > 2 || x == y || x.len > 4 || y.len > 4) return false;
    for (const glyph* gl : {&x, &y})
        if (std::memchr(gl->b, '\n', gl->len) != nullptr) return false;
    lx = x.len;
    ly = y.len;
    lmax = std::max(lx, ly);
    const size_t lmin = std::min(lx, ly);
    shape = lmax == 1 ? single : lx == ly ? even : mixed;
    // A byte at which the glyphs differ, the same in both from their start.
    at = 0;
    while (at < lmin && x.b[at] == y.b[at]) ++at;
    if (at == lmin) return false;
    xat = x.b[at] * ones;
    const unsigned group = groupof(lmax), keybits = group * unsigned(lmax);
    for (unsigned k = 0; k < (1u << keybits); ++k) {
        unsigned bits = 0;
        size_t s = 0;
        for (unsigned j = 0; j < group; ++j) {
            const unsigned bit = (k >> s) & 1;
            bits |= bit << j;
            s += bit ? lx : ly;
        }
        step[k] = static_cast<uint16_t>(bits | s << 8);
    }
    // Glyphs of two lengths are told apart at their first bytes, which none
    // of their other bytes may be.
    whole = n == 1 && 8 * lmax + 7 <= sizeof(wholetext::b);
    if (shape == mixed) {
        whole = whole && at == 0;
        for (const glyph* gl : {&x, &y})
            for (size_t i = 1; i < gl->len; ++i) whole = whole && gl->b[i] != x.b[0] && gl->b[i] != y.b[0];
    }
    nlfrom = 8 * n * lmin + 2 + 2 * n;
    nlword = whole && shape != mixed;
    ylead = y.b[0];
    starts = 0;
    wmax = 0;
    fulllen = 0;
    if (shape == even)
        for (unsigned i = 0; i < 8; ++i) starts |= uint32_t(1) << (at + lmax * i);
    const std::string xt = x.text(), yt = y.text();
    for (unsigned k = 0; k < 256; ++k) {
        std::string g;
        for (unsigned i = 0; i < 8; ++i) g += (k >> i & 1) ? xt : yt;
        out[k] = format::fromglyphs(k, lsb);
        glen[k] = static_cast<unsigned char>(g.size());
        const unsigned char v = out[k];
        const std::string val(tables::bytes.dec[v], tables::bytes.declen[v]);
        if (n == 1) {
            if (g.size() + 3 + val.size() > sizeof(text::p[0].t) * 3) return false;
            const std::string rt = g + "| " + val + "\n";
            put(row[k], rt);
            if (whole) {
                std::memcpy(wtext[k].b, rt.data(), rt.size());
                wcover[k] = rt.size() == 32 ? ~uint32_t(0) : (uint32_t(1) << rt.size()) - 1;
                wmax = std::max(wmax, rt.size());
                size_t nl = nlfrom;
                while (nl < rt.size() && (rt[nl] & 0x20) != 0) ++nl;
                nlword = nlword && nl + 1 == rt.size() && nl - nlfrom < 8;
            }
        } else {
            put(row[k], g);
            text bt, lt;
            put(bt, "| " + val);
            put(lt, val + "\n");
            bar[k] = bt.word(0);
            barmask[k] = bt.mask(0);
            last[k] = lt.word(0);
            lastmask[k] = lt.mask(0);
            barlen[k] = static_cast<unsigned char>(2 + val.size());
        }
        // The key the loop finds in the text is the byte's.
        g += std::string(64, '|');
        const auto* p = reinterpret_cast<const unsigned char*>(g.data());
        size_t len = 0;
        if (keyfor<words>(*this, p, len) != k || len != glen[k]) return false;
#if defined(__SSE2__)
        if (keyfor<vectors>(*this, p, len) != k || len != glen[k]) return false;
#endif
    }
    two = n == 2 && (lmax == 1 || (shape == even && lmax == 2 && x.b[0] == x.b[1] && y.b[0] == y.b[1]));
    px = x.b[0];
    py = y.b[0];
    for (unsigned k = 0; k < 256 && two; ++k) {
        const unsigned char v = out[k];
        const unsigned vl = tables::bytes.declen[v];
        first[k] = line{};
        std::memcpy(first[k].b, "| ", 2);
        std::memcpy(first[k].b + 2, tables::bytes.dec[v], vl);
        first[k].b[14] = v;
        secondat[k] = static_cast<uint16_t>(256 * (vl - 2));
        for (unsigned l = 2; l <= 4; ++l) {
            line& s = second[256 * (l - 2) + k];
            s = line{};
            std::memcpy(s.b + 2 + l, tables::bytes.dec[v], vl);
            s.b[2 + l + vl] = '\n';
            s.b[15] = v;
        }
    }
    margin = 16 + 2 * n * (8 * lmax + 4) + 64;
    return true;
}

// Rows of one or two bytes as the writer makes them, from pos_ at the
// offset next expects, while the block holds a row's margin; it stops,
// with nothing of that row taken, at any other row. Returns how many.
uint64_t reader::narrowrows(offtext& next, uint64_t limit) {
    if (!narrowmade_) {
        narrowmade_ = true;
        auto t = std::unique_ptr<narrowtab>(new (std::nothrow) narrowtab);
        if (t && t->make(rx_, ry_, rowlsb_, n_)) narrow_ = std::move(t);
    }
    if (!narrow_) return 0;
    const narrowtab& t = *narrow_;
    if (need(t.margin) < t.margin) return 0;
    // The scalar kernel set's way is word arithmetic alone.
    loopfn loop = n_ == 1 ? loopof<1, words>(t.shape, t.lmax) : loopof<2, words>(t.shape, t.lmax);
    bool whole = false, full = false, nlw = false, two = false;
#if defined(__SSE2__)
    if (&k_ != &kernels::scalarreaders) {
        loop = n_ == 1 ? loopof<1, vectors>(t.shape, t.lmax) : loopof<2, vectors>(t.shape, t.lmax);
        if (t.whole) {
#if defined(QUORLEX_AVX2)
            const bool avx2 = &k_ == &kernels::avx2readers;
#else
            const bool avx2 = false;
#endif
            loop = fullloop(t, avx2, limit, padw_, nlw);
            full = loop != nullptr;
            if (!full) loop = wholeloop(t, avx2, nlw);
            whole = true;
        } else if (t.two) {
            loop = t.lmax == 1 ? twoloop<false> : twoloop<true>;
#if defined(QUORLEX_AVX2)
            if (&k_ == &kernels::avx2readers) loop = t.lmax == 1 ? twoloopavx<false> : twoloopavx<true>;
#endif
            two = true;
        }
    }
#endif
    narrowrun s{b_, pos_, end_, reinterpret_cast<unsigned char*>(obuf_.get()), oused_, next.value(), limit,
                endoff_, padw_, 0, 0, 0, 0, 0, false};
    for (;;) {
        const size_t before = oused_;
        s.pos = pos_;
        s.oused = oused_;
        s.full = false;
        loop(t, s);
        pos_ = s.pos;
        oused_ = s.oused;
        if (s.lines > 0) {
            line_ += int64_t(s.lines);
            linestart_ = base_ + pos_;
            written_ += int64_t(oused_ - before);
            lastinplace_ = true;
        }
        if (!s.full) break;
        flush();
        if (writefailed_) return 0;
    }
    next.set(s.v);
    r_.counts.wholerows += int64_t(s.taken);
    r_.counts.narrowrows += int64_t(s.taken);
    r_.counts.narrowstars += int64_t(s.stars);
    if (whole) r_.counts.wholenarrow += int64_t(s.taken);
    if (full) r_.counts.fullnarrow += int64_t(s.taken);
    if (nlw) r_.counts.nlwords += int64_t(s.taken);
    if (two) r_.counts.tworows += int64_t(s.taken);
    r_.counts.pairfirst += int64_t(s.first);
    r_.counts.pairsecond += int64_t(s.second);
    return s.taken;
}

}  // namespace quorlex::rev
