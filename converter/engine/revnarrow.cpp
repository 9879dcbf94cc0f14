// The fast way of rows of one and two bytes, whose cost is all in what is
// done once a row. A row's byte is told by one byte of each glyph, found
// in words a row at a time; the row's text, offset to line end, is then
// compared with the writer's text of that byte under masks, and the next
// row is found from the "\n", so that rows do not wait on each other's
// tables. Portable word arithmetic, the same under every kernel set.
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

// Bit i: byte i of the word at p is the byte c holds in each of its own.
inline unsigned eqbits(const unsigned char* p, uint64_t c) {
    return unsigned(((zeros(wordat(p) ^ c) >> 7) * 0x0102040810204080u) >> 56);
}

// The first "\n" in the words at p, in bytes from p; past them when none.
inline size_t newline(const unsigned char* p, size_t words) {
    constexpr uint64_t nl = '\n' * ones;
    if (words == 1) return size_t(std::countr_zero(zeros(wordat(p) ^ nl))) / 8;
    uint64_t m = 0;
    for (size_t k = 0; k < words; ++k) m |= uint64_t(eqbits(p + 8 * k, nl)) << (8 * k);
    return size_t(std::countr_zero(m));
}

template <size_t W>
inline uint64_t differs(const unsigned char* p, const narrowtab::text& t) {
    uint64_t d = 0;
    for (size_t k = 0; k < W; ++k) d |= (wordat(p + 8 * k) ^ t.t[k]) & t.m[k];
    return d;
}

// The key of the glyphs at g, and their text's length. Those of one
// length are looked up a group at a time each on its own; of two, each
// group's length tells where the next starts.
template <narrowtab::kind K>
inline unsigned keyof(const narrowtab& t, const unsigned char* g, size_t& len) {
    if constexpr (K == narrowtab::single) {
        len = 8;
        return eqbits(g, t.xat);
    } else {
        const unsigned char* p = g + t.at;
        uint64_t m = 0;
        for (size_t k = 0; k < t.lmax; ++k) m |= uint64_t(eqbits(p + 8 * k, t.xat)) << (8 * k);
        const uint64_t km = (uint64_t(1) << t.keybits) - 1;
        const unsigned steps = 8 / t.group;
        unsigned key = 0;
        if constexpr (K == narrowtab::even) {
            for (unsigned j = 0; j < steps; ++j)
                key |= unsigned(t.step[(m >> (j * t.keybits)) & km] & 0xFF) << (j * t.group);
            len = 8 * t.lx;
        } else {
            size_t s = 0;
            for (unsigned j = 0; j < steps; ++j) {
                const unsigned e = t.step[(m >> s) & km];
                key |= (e & 0xFF) << (j * t.group);
                s += e >> 8;
            }
            len = s;
        }
        return key;
    }
}

// The offsets of a run of rows that have as many digits and the same ones
// above the last four: those as a word, the last four made a row at a
// time, each compared with ": " after them.
struct offrun {
    size_t len = 0, hl = 0;  // digits, of them above the last four
    uint64_t hiw = 0, him = 0, tail = 0, lowmask = 0;
    unsigned shift = 0;
    uint64_t stop = 0;  // the first offset past the run, or past the rows the size allows

    bool set(uint64_t v, uint64_t n, uint64_t limit, unsigned padw) {
        if (v > limit || limit - v < n) return false;
        const unsigned digits = std::max(1u, unsigned(std::bit_width(v) + 3) / 4);
        len = std::max<size_t>(padw, digits);
        if (len > 12) return false;
        const size_t lowd = std::min<size_t>(len, 4);
        hl = len - lowd;
        unsigned char h[8] = {};
        for (size_t i = 0; i < hl; ++i) h[hl - 1 - i] = tables::hexdigits[(v >> (16 + 4 * i)) & 15];
        hiw = wordat(h);
        him = hl == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * hl)) - 1;
        shift = unsigned(8 * (4 - lowd));
        tail = (uint64_t(':') | uint64_t(' ') << 8) << (8 * lowd);
        lowmask = (uint64_t(1) << (8 * (lowd + 2))) - 1;
        uint64_t next = (v | 0xFFFF) + 1;
        if (digits < 16) next = std::min(next, uint64_t(1) << (4 * digits));
        stop = std::min(next, limit - n + 1);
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
    uint64_t taken, lines;
    bool full;  // stopped at a row for a full output block
};

namespace {

template <size_t N, narrowtab::kind K>
void narrowloop(const narrowtab& t, narrowrun& s) {
    constexpr bool one = K == narrowtab::single;
    constexpr size_t rowwords = N == 1 ? (one ? 2 : 5) : (one ? 1 : 4);
    const unsigned char* const b = s.b;
    const size_t end = s.end, margin = t.margin;
    unsigned char* const obuf = s.obuf;
    size_t pos = s.pos, oused = s.oused;
    uint64_t v = s.v, taken = s.taken, lines = 0;
    offrun o;
    // Whether the row at p, of offset at, is the writer's text of the
    // bytes of its keys; len is where the next row starts.
    const auto row = [&](const unsigned char* p, uint64_t at, unsigned (&key)[N], size_t& len) {
        uint64_t diff = o.diff(p, at);
        const unsigned char* g = p + o.len + 2;
        size_t g0 = 0;
        key[0] = keyof<K>(t, g, g0);
        diff |= differs<rowwords>(g, t.row[key[0]]);
        if constexpr (N == 2) {
            size_t g1 = 0;
            key[1] = keyof<K>(t, g + g0, g1);
            diff |= differs<rowwords>(g + g0, t.row[key[1]]);
            const unsigned char* q = g + g0 + g1;
            diff |= ((wordat(q) ^ t.bar[key[0]]) & t.barmask[key[0]]) |
                    ((wordat(q + t.barlen[key[0]]) ^ t.last[key[1]]) & t.lastmask[key[1]]);
        }
        len = size_t(g - p) + t.nlfrom + newline(g + t.nlfrom, K == narrowtab::mixed ? t.nlwords : 1) + 1;
        return diff == 0;
    };
    while (end - pos >= margin) {
        if (v >= o.stop && !o.set(v, N, s.limit, s.padw)) break;
        unsigned key[N];
        size_t len;
        if (!row(b + pos, v, key, len)) [[unlikely]] {
            // A "*" after a row taken here, with the copies it stands for
            // and the row after it in the block: all of them or none.
            if (b[pos] != '*' || taken == 0 || oused < N || end - pos < margin + 24) break;
            size_t at = pos + 1;
            if (b[at] == '\r') ++at;
            if (b[at++] != '\n') break;
            uint64_t sv = 0;
            unsigned bit = 0;
            if ((s.padw > 0 ? format::offsetat(b + at, end - at, s.padw, false, sv, bit)
                            : format::offsetat(b + at, end - at, sv)) == 0)
                break;
            const uint64_t prev = v - N;
            if (sv <= v || sv >= s.endoff) break;
            const uint64_t gap = (sv - prev) / N;
            if (gap * N != sv - prev || gap > (outblock - oused) / N) break;
            if (!o.set(sv, N, s.limit, s.padw) || !row(b + at, sv, key, len)) break;
            // The copies, doubling those made, from the last row.
            unsigned char* const c = obuf + oused;
            const size_t clen = size_t(gap - 1) * N;
            std::memcpy(c, c - N, N);
            for (size_t have = N; have < clen; have *= 2) std::memcpy(c + have, c, std::min(have, clen - have));
            oused += clen;
            ++lines;
            pos = at;
            v = sv;
        }
        if (outblock - oused < N) {
            s.full = true;
            break;
        }
        obuf[oused] = t.out[key[0]];
        if constexpr (N == 2) obuf[oused + 1] = t.out[key[1]];
        oused += N;
        pos += len;
        v += N;
        ++taken;
        ++lines;
    }
    s.pos = pos;
    s.oused = oused;
    s.v = v;
    s.taken = taken;
    s.lines = lines;
}

using loopfn = void (*)(const narrowtab&, narrowrun&);

template <size_t N>
loopfn loopof(narrowtab::kind k) {
    return k == narrowtab::single ? narrowloop<N, narrowtab::single>
           : k == narrowtab::even ? narrowloop<N, narrowtab::even>
                                  : narrowloop<N, narrowtab::mixed>;
}

void put(narrowtab::text& t, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        t.t[i / 8] |= uint64_t(static_cast<unsigned char>(s[i])) << (8 * (i % 8));
        t.m[i / 8] |= uint64_t(0xFF) << (8 * (i % 8));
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
    group = lmax == 1 ? 8 : lmax <= 3 ? 4 : 2;
    keybits = group * unsigned(lmax);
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
    const std::string xt = x.text(), yt = y.text();
    for (unsigned k = 0; k < 256; ++k) {
        std::string g;
        for (unsigned i = 0; i < 8; ++i) g += (k >> i & 1) ? xt : yt;
        out[k] = format::fromglyphs(k, lsb);
        glen[k] = static_cast<unsigned char>(g.size());
        const unsigned char v = out[k];
        const std::string val(tables::bytes.dec[v], tables::bytes.declen[v]);
        if (n == 1) {
            put(row[k], g + "| " + val + "\n");
        } else {
            put(row[k], g);
            text bt, lt;
            put(bt, "| " + val);
            put(lt, val + "\n");
            bar[k] = bt.t[0];
            barmask[k] = bt.m[0];
            last[k] = lt.t[0];
            lastmask[k] = lt.m[0];
            barlen[k] = static_cast<unsigned char>(2 + val.size());
        }
        // The key the loop finds in the text is the byte's.
        g += std::string(64, '|');
        size_t len = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(g.data());
        const unsigned found = shape == single ? keyof<single>(*this, p, len)
                               : shape == even ? keyof<even>(*this, p, len)
                                               : keyof<mixed>(*this, p, len);
        if (found != k || len != glen[k]) return false;
    }
    nlfrom = 8 * n * lmin + 2 + 2 * n;
    nlwords = (8 * n * (lmax - lmin) + 2 * n + 1 + 7) / 8;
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
    const loopfn loop = n_ == 1 ? loopof<1>(t.shape) : loopof<2>(t.shape);
    narrowrun s{b_, pos_, end_, reinterpret_cast<unsigned char*>(obuf_.get()), oused_, next.value(), limit,
                endoff_, padw_, 0, 0, false};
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
    return s.taken;
}

}  // namespace quorlex::rev
