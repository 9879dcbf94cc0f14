// The fast ways of rows of bits. A row of up to 56 bits is gathered into
// one word, its bits stored from it into the output block: rows of 1 bit
// matched whole eight at a time, a byte's offset made once, rows of up to 3
// bits matched whole with the text their glyphs pick, rows of 4 to 16 bits
// of one-byte glyphs as the writer puts them matched whole with their
// values' texts from a table, rows of one-byte glyphs (alone or doubled) a
// word of glyphs at a time, any other a glyph at a time. A wider row's
// line end is found first, its glyphs go through the glyph kernels into a
// row of its own, and its bits into the output block a word at a time.
// Each keeps the offset's text as the rows move on, and stops, with
// nothing of that row taken, at any row it cannot read whole, which the
// careful way then reads and, where it is wrong, reports.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <utility>

#include "converter/engine/revreader.h"
#include "converter/format/bits.h"
#include "converter/format/layout.h"
#include "converter/kernels/simd.h"

namespace quorlex::rev {

namespace {

constexpr bool big = std::endian::native == std::endian::big;

// The eight bytes at p, the first in the low byte.
inline uint64_t low8(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (big) w = __builtin_bswap64(w);
    return w;
}

// 0x80 in each byte of w that is the byte every byte of c holds.
inline uint64_t sameas(uint64_t w, uint64_t c) {
    constexpr uint64_t lo = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t v = w ^ c;
    return ~(((v & lo) + lo) | v | lo);
}

// The top bits of the bytes of z, byte i's in bit 7 - i: the glyph order.
inline unsigned tops(uint64_t z) { return unsigned(((z >> 7) * 0x8040201008040201ull) >> 56); }

// Each byte's bits in the other order.
inline uint64_t flipbytes(uint64_t x) {
    x = (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
    x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
    return (x >> 4 & 0x0F0F0F0F0F0F0F0Full) | (x & 0x0F0F0F0F0F0F0F0Full) << 4;
}

// A row's offset and ".b: " as three words to compare with the text's, the
// bit's digit added per row: the digits are made again where the byte
// changes, the last four alone, in a register, while the rest and their
// number stay.
struct head {
    explicit head(unsigned width) : width_(width) {}

    void move(uint64_t byte) {
        const unsigned d = std::max(width_, format::hexdigits(byte));
        if (d == digits_ && d >= 4 && (byte >> 16) == (byte_ >> 16)) {
            const unsigned low = unsigned(byte & 0xFFFF);
            const uint64_t four = format::hex.pair[low >> 8] | uint64_t(format::hex.pair[low & 255]) << 16;
            w_[lw_] = (w_[lw_] & lk_[0]) | four << ls_;
            if (ls_ > 32) w_[lw_ + 1] = (w_[lw_ + 1] & lk_[1]) | four >> (64 - ls_);
        } else {
            remake(byte, d);
        }
        byte_ = byte;
    }
    uint64_t byte() const { return byte_; }
    size_t digits() const { return digits_; }
    size_t len() const { return digits_ + 4; }
    // Whether p starts with the offset, ".", the bit and ": ".
    bool matches(const unsigned char* p, unsigned bit) const {
        return (((low8(p) ^ (w_[0] + bit * u_[0])) & m_[0]) | ((low8(p + 8) ^ (w_[1] + bit * u_[1])) & m_[1]) |
                ((low8(p + 16) ^ (w_[2] + bit * u_[2])) & m_[2])) == 0;
    }
    // Not 0 where p does not start with the offset's digits (at most 16).
    uint64_t digitsdiff(const unsigned char* p) const {
        return ((low8(p) ^ w_[0]) & dm_[0]) | ((low8(p + 8) ^ w_[1]) & dm_[1]);
    }

private:
    __attribute__((noinline)) void remake(uint64_t byte, unsigned d) {
        unsigned char t[24] = {};
        char h[16];
        const size_t k = size_t(format::puthex(h, byte) - h);
        std::memset(t, '0', d - k);
        std::memcpy(t + d - k, h, k);
        std::memcpy(t + d, ".0: ", 4);
        digits_ = d;
        const auto upto = [](size_t n, size_t i) {
            const size_t in = std::min<size_t>(8, n > 8 * i ? n - 8 * i : 0);
            return in == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * in)) - 1;
        };
        for (size_t i = 0; i < 3; ++i) {
            w_[i] = low8(t + 8 * i);
            m_[i] = upto(len(), i);
            if (i < 2) dm_[i] = upto(d, i);
            u_[i] = (d + 1) / 8 == i ? uint64_t(1) << (8 * ((d + 1) % 8)) : 0;
        }
        // The last four digits' place in the words.
        const unsigned at = d >= 4 ? d - 4 : 0;
        lw_ = at / 8;
        ls_ = 8 * (at % 8);
        lk_[0] = ~(uint64_t(0xFFFFFFFF) << ls_);
        lk_[1] = ls_ > 32 ? ~(uint64_t(0xFFFFFFFF) >> (64 - ls_)) : ~uint64_t(0);
    }

    const unsigned width_;
    uint64_t byte_ = ~uint64_t(0);
    unsigned digits_ = 0, lw_ = 0, ls_ = 0;
    uint64_t w_[3] = {}, m_[3] = {}, dm_[2] = {}, u_[3] = {}, lk_[2] = {};
};

// Rows of w bits (1 to 3) after their offsets' digits: one of 8 times 2^w
// texts, by their place in the byte and their bits, which the glyphs'
// distinct bytes (at dx of each) tell.
struct tailtexts {
    const uint64_t* t;  // 8 words a text: 3 of it, their masks, its length
    size_t dx, lx, ly;
    unsigned char xd;
    bool lsb, long3;  // long3: some text is longer than 2 words
    size_t len;       // every text's length, where the glyphs have one
};

// Rows of W bits from b[p] on, each compared whole with the text its
// glyphs pick, up to the first that is not one, at most count and while p
// is at most stop and o at most ostop: their bits go out at o, a byte as
// it is whole, acc the row's byte so far (its first bit bits at the top).
// Returns how many; last is the last one's bits. With F the glyphs have
// one length, and so the texts: the next row's start need not wait for
// this one's glyphs.
// The values of a row's groups (its bits from the top of g; the last group
// the r bits left, unless r is 0) in the bit order, against the text at v,
// each compared with its text as one word, as scalarvalues does. Nonzero
// where they differ; v ends one past the last value's space.
inline uint32_t groupsdiff(const unsigned char*& v, uint64_t g, unsigned per, unsigned r, bool lsb) {
    uint32_t diff = 0;
    for (unsigned j = 0; j < per; ++j) {
        const unsigned c = unsigned(g >> (56 - 8 * j)) & 255;
        const unsigned e = lsb ? reversal[c] : j + 1 < per || r == 0 ? c : c >> (8 - r);
        uint32_t got, want, mask;
        std::memcpy(&got, v, 4);
        std::memcpy(&want, tables::bytes.dec[e], 4);
        std::memcpy(&mask, j + 1 < per ? kernels::readtab.mask[e] : kernels::readtab.digits[e], 4);
        diff |= (got ^ want) & mask;
        v += tables::bytes.declen[e];
    }
    return diff;
}

template <unsigned W, bool F>
uint64_t tailrows(const tailtexts& x, const unsigned char* b, size_t& p, size_t stop, head& h, uint64_t& byte,
                  unsigned& bits, uint64_t& acc, unsigned char*& o, const unsigned char* ostop, uint64_t count,
                  unsigned& last) {
    size_t at = p;
    uint64_t by = byte, a = acc, n = 0;
    unsigned bit = bits, g = 0;
    unsigned char* out = o;
    for (; n < count && at <= stop && out <= ostop; ++n) {
        if (by != h.byte()) h.move(by);
        const unsigned char* const t = b + at;
        const size_t dg = h.digits();
        const unsigned char* q = t + dg + 4 + x.dx;
        unsigned v = 0;
        for (unsigned i = 0; i < W; ++i) {
            const unsigned one = *q == x.xd;
            v = v << 1 | one;
            q += x.ly ^ ((x.lx ^ x.ly) & (size_t(0) - one));  // no branch: the bits are random
        }
        const uint64_t* const e = x.t + 8 * (bit << W | v);
        const unsigned char* const s = t + dg;
        uint64_t diff = ((low8(s) ^ e[0]) & e[3]) | ((low8(s + 8) ^ e[1]) & e[4]) | h.digitsdiff(t);
        if (x.long3) diff |= (low8(s + 16) ^ e[2]) & e[5];
        if (diff != 0) break;
        at += dg + (F ? x.len : size_t(e[6]));
        g = v;
        a |= uint64_t(v) << (64 - W - bit);
        bit += W;
        if (bit >= 8) {
            const unsigned c = unsigned(a >> 56);
            *out++ = x.lsb ? reversal[c] : static_cast<unsigned char>(c);
            a <<= 8;
            bit -= 8;
            ++by;
        }
    }
    if (n > 0) last = g;
    p = at;
    byte = by;
    bits = bit;
    acc = a;
    o = out;
    return n;
}

// Rows of 1 bit, eight a byte, each compared whole with its text: the
// byte's offset digits as words made once a byte (while the byte's top
// stays, its last two digits alone), and after them one of the 16 texts
// that the row's place in the byte and its glyph pick, made again when
// the digits grow. The rows are the writer's text, line ends and all;
// any byte with a row that is not is left to tailrows.
struct bytetexts {
    uint64_t t[16][4] = {}, m[2][4] = {};  // by place and bit: ".b: ", glyph, "| v \n" after the digits; by bit, the row's bytes
    size_t len[2] = {};                    // the row's length by its bit
    uint64_t base = 0, pm = 0, d1 = 0;     // the digits' words, the last two digits' place in the first
    uint64_t until = 0;                    // the first byte whose digits need make
    unsigned sh = 0, d = 0, k = 0;         // the last two digits' shift, the digits, the words a row takes
    size_t ahead = 0;                      // the text past a byte's first row that its rows read
    size_t at = 0;                         // the glyphs' distinct byte in the row
    const glyph* x = nullptr;  // the set glyph and the clear one, as a row shows them
    const glyph* y = nullptr;
    size_t dx = 0;             // their distinct byte
    unsigned pad = 0;

    void make(uint64_t byte) {
        const unsigned n = std::max(pad, format::hexdigits(byte));
        if (n != d) {
            d = n;
            for (unsigned i = 0; i < 16; ++i) {
                const unsigned v = i & 1;
                const glyph& g = v ? *x : *y;
                unsigned char c[40] = {};
                unsigned char* q = c + d;
                q = std::copy_n(".0: ", 4, q);
                q[-3] = static_cast<unsigned char>('0' + (i >> 1));
                q = std::copy_n(g.b, g.len, q);
                q = std::copy_n("| 0 \n", 5, q);
                q[-3] = static_cast<unsigned char>('0' + v);
                len[v] = size_t(q - c);
                for (unsigned j = 0; j < 4; ++j) t[i][j] = low8(c + 8 * j);
            }
            const size_t most = std::max(len[0], len[1]);
            k = most <= 16 ? 2 : 4;
            ahead = 7 * most + 8 * k;
            for (unsigned v = 0; v < 2; ++v) {
                for (unsigned j = 0; j < 4; ++j) {
                    const size_t in = std::min<size_t>(8, len[v] > 8 * j ? len[v] - 8 * j : 0);
                    m[v][j] = in == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * in)) - 1;
                }
            }
            at = d + 4 + dx;
        }
        unsigned char c[16] = {};
        char h[16];
        const size_t e = size_t(format::puthex(h, byte) - h);
        std::memset(c, '0', d - e);
        std::memcpy(c + d - e, h, e);
        d1 = low8(c + 8);
        // Past 255 and within a word the last two digits alone change up to the byte's top.
        const bool two = byte >= 256 && d <= 8;
        until = two ? (byte | 255) + 1 : byte + 1;
        sh = two ? 8 * (d - 2) : 0;
        pm = two ? ~uint64_t(0) : 0;
        base = low8(c) & ~(pm & uint64_t(0xFFFF) << sh);
    }
};

// Whole bytes of rows of 1 bit from b[p] on (its first row at bit 0), at
// most count rows and while their text is in the block (up to end) and o
// at most ostop: each byte's bits at o. K: the words a row's text takes;
// F: the glyphs have one length. Returns how many rows; last the last's bit.
template <unsigned K, bool F>
uint64_t bytebits(bytetexts& x, const unsigned char* b, size_t& p, size_t end, uint64_t& byte, bool lsb,
                  unsigned char*& o, const unsigned char* ostop, uint64_t count, uint64_t& last) {
    const unsigned char* t = b + p;
    const unsigned char* const tend = b + end;
    uint64_t by = byte, n = 0, row = last;
    unsigned char* out = o;
    for (; n + 8 <= count && out <= ostop; n += 8) {
        if (by >= x.until) {
            x.make(by);
            if (x.k != K) break;
        }
        if (size_t(tend - t) < x.ahead) break;
        const uint64_t d0 = x.base | (uint64_t(format::hex.pair[by & 255]) << x.sh & x.pm), d1 = x.d1;
        uint64_t diff = 0;
        unsigned g = 0;
        const unsigned char* r = t;
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned v = r[x.at] == x.x->b[x.dx];
            const uint64_t* const e = x.t[2 * i + v];
            const uint64_t* const m = x.m[F ? 0 : v];
            diff |= ((low8(r) ^ d0 ^ e[0]) & m[0]) | ((low8(r + 8) ^ d1 ^ e[1]) & m[1]);
            if constexpr (K > 2) diff |= ((low8(r + 16) ^ e[2]) & m[2]) | ((low8(r + 24) ^ e[3]) & m[3]);
            g = g << 1 | v;
            r += x.len[F ? 0 : v];
        }
        if (diff != 0) break;
        t = r;
        *out++ = static_cast<unsigned char>(lsb ? reversal[g] : g);
        row = uint64_t(g & 1) << 63;
        ++by;
    }
    last = row;
    p = size_t(t - b);
    byte = by;
    o = out;
    return n;
}

// Rows of w bits (4 to 56) of one-byte glyphs, alone or doubled: the
// glyphs as words, the bytes of each word of them that are the row's
// glyphs' (the first of each pair doubled), where the line end is looked
// for.
struct wordglyphs {
    uint64_t xs, ys;  // every byte the set glyph, the clear one
    uint64_t in[14];
    unsigned w;
    bool lsb;
    size_t least, words;  // the least text after the offset, and the words past it
};

// The first byte of w that is a line end: 0x80 in it, and maybe in later ones.
inline uint64_t lineend(uint64_t w) {
    constexpr uint64_t nl = 0x0A0A0A0A0A0A0A0Aull, ones = 0x0101010101010101ull, tops8 = 0x8080808080808080ull;
    const uint64_t v = w ^ nl;
    return (v - ones) & ~v & tops8;
}

// Puts a row's w bits, at the top of g, after the bit bits pending at the
// top of a: the whole bytes to out (by counts them), the rest kept in a.
inline void putrow(uint64_t g, unsigned w, bool lsb, uint64_t& a, unsigned& bit, unsigned char*& out, uint64_t& by) {
    a |= g >> bit;
    bit += w;
    uint64_t word = lsb ? flipbytes(a) : a;
    if constexpr (!big) word = __builtin_bswap64(word);
    std::memcpy(out, &word, 8);
    const unsigned whole = bit / 8;
    out += whole;
    by += whole;
    a <<= 8 * whole;
    bit %= 8;
}

// Rows of P groups of one-byte glyphs from b[p] on, as tailrows takes its
// rows: each row's bits at the top of a word (last), its groups' values
// compared with their texts, its line end found first, so that the next
// row need not wait for the checks.
template <unsigned P, unsigned D>
uint64_t wordrows(const wordglyphs& x, const unsigned char* b, size_t& p, size_t stop, head& h, uint64_t& byte,
                  unsigned& bits, uint64_t& acc, unsigned char*& o, const unsigned char* ostop, uint64_t count,
                  uint64_t& last) {
    const unsigned w = x.w, r = w % 8;
    size_t at = p;
    uint64_t by = byte, a = acc, n = 0, row = 0;
    unsigned bit = bits;
    unsigned char* out = o;
    for (; n < count && at <= stop && out <= ostop; ++n) {
        if (by != h.byte()) h.move(by);
        const unsigned char* const t = b + at;
        const size_t hl = h.len();
        const unsigned char* s = t + hl + x.least;
        uint64_t z = lineend(low8(s));
        for (size_t i = 1; z == 0 && i < x.words; ++i) z = lineend(low8(s += 8));
        if (z == 0) break;
        const unsigned char* const nl = s + std::countr_zero(z) / 8;
        const unsigned char* const q = t + hl;
        uint64_t g = 0, bad = 0;
        for (unsigned j = 0; j < P * D; ++j) {
            const uint64_t c = low8(q + 8 * j);
            uint64_t zx = sameas(c, x.xs), zy = sameas(c, x.ys);
            if constexpr (D == 2) {
                // A doubled glyph's halves both the one glyph, in the first's place.
                zx &= zx >> 8;
                zy &= zy >> 8;
                // Its four glyphs' bits, the first highest of the top four.
                g |= ((zx & x.in[j]) >> 7) * 0x8000400020001000ull >> 60 << (60 - 4 * j);
            } else {
                g |= uint64_t(tops(zx & x.in[j])) << (56 - 8 * j);
            }
            bad |= ~(zx | zy) & x.in[j];
        }
        const unsigned char* v = q + D * w;
        if ((bad | uint64_t(v[0] ^ '|') | uint64_t(v[1] ^ ' ')) != 0 || !h.matches(t, bit)) break;
        v += 2;
        const uint32_t diff = groupsdiff(v, g, P, r, x.lsb);
        --v;
        if (*v == ' ') ++v;
        if (*v == '\r') ++v;
        if (diff != 0 || v != nl) break;
        at = size_t(nl - b) + 1;
        row = g;
        putrow(g, w, x.lsb, a, bit, out, by);
    }
    if (n > 0) last = row;
    p = at;
    byte = by;
    bits = bit;
    acc = a;
    o = out;
    return n;
}

// Rows of 4 to 16 bits of one-byte glyphs as the writer puts them, each
// compared whole: the offset's last four digits and ".b: " as one word
// made from the byte's low digits a row (the others stay while the byte's
// top does), the glyphs told apart by one bit where the two differ and
// held to the text those bits make, and "| ", the values and the line end
// to the texts of a table made once. Any row that is not one (blanks
// trimmed, a CR, another glyph) is left to wordrows.
struct tablerow {
    const uint64_t* vt;  // by a group's bits: 4 words an entry, its text, their mask, its length, its byte
    uint64_t xys, ys, flip, in[2], win[2];
    unsigned k;          // the bit where the glyphs differ
    unsigned w, pad;
    unsigned char gx, gy;  // the glyphs, for the vector compares
    // With vectors, rows of 10 and 12 bits: by a row's bits in the glyph
    // order, "| ", both values and the line end as 16 bytes, then their
    // lengths' masks, two bytes each.
    const unsigned char* pairs;
};

// A row's bits from the glyph order (the first in bit 0, as a vector's
// compares give them) to the top of a word, the first highest.
inline uint64_t tohigh(uint64_t m) {
    return uint64_t(reversal[m & 255]) << 56 | uint64_t(reversal[m >> 8 & 255]) << 48;
}

// The texts of tablerow's table for rows of w bits: from vt on "| " and a
// row's one value and its line end, by the group's bits at the top of a
// byte (low, the first glyph's in bit 0: the vectors' order); for rows of
// two groups "| " and the first's value, and from vt + 1024 on the last's
// and the line end.
void makevalues(uint64_t* vt, unsigned w, bool lsb, bool low) {
    const unsigned r = w % 8;
    const auto put = [](uint64_t* e, const std::string& t) {
        const size_t n = std::min<size_t>(t.size(), 7);  // "| 255 \n" at the most
        unsigned char c[8] = {};
        std::memcpy(c, t.data(), n);
        e[0] = low8(c);
        e[1] = (uint64_t(1) << (8 * n)) - 1;
        e[2] = n;
    };
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned c = low ? reversal[i] : i;
        const unsigned last = lsb ? reversal[c] : r == 0 ? c : c >> (8 - r), full = lsb ? reversal[c] : c;
        put(vt + 4 * i, w <= 8 ? "| " + std::to_string(last) + " \n" : "| " + std::to_string(full) + " ");
        put(vt + 1024 + 4 * i, std::to_string(last) + " \n");
        // The byte as the stream has it, for rows of whole bytes.
        vt[4 * i + 3] = vt[1024 + 4 * i + 3] = full;
    }
}

// The texts of tablerow's pairs for rows of w bits (9 to 12), at p: those
// of 2^w rows, then their masks.
void makepairs(unsigned char* p, unsigned w, bool lsb) {
    const unsigned r = w % 8;
    unsigned char* const masks = p + (size_t(16) << w);
    for (unsigned m = 0; m < 1u << w; ++m) {
        const unsigned first = lsb ? m & 255 : reversal[m & 255];
        const unsigned last = lsb ? m >> 8 : unsigned(reversal[m >> 8]) >> (8 - r);
        const std::string t = "| " + std::to_string(first) + " " + std::to_string(last) + " \n";
        std::memset(p + 16 * m, 0, 16);
        std::memcpy(p + 16 * m, t.data(), t.size());
        const auto mask = static_cast<uint16_t>((1u << t.size()) - 1);
        std::memcpy(masks + 2 * m, &mask, 2);
    }
}

// The offset's text while the byte's top stays (up to until): the word
// that ends at ".b: " (its digits those but the last four's), compared
// under its mask, and the digits before it.
struct offsetwords {
    uint64_t until = 0;  // the first byte whose offset needs the words made again
    uint64_t base = 0, mask = 0, top = 0, topmask = 0;
    size_t at = 0, len = 0;  // the word's place in the row, the offset's length with ".b: "
    unsigned shift = 0, bitshift = 0;

    // False where the offset has more digits than the words hold.
    bool make(uint64_t byte, unsigned pad) {
        const unsigned d = std::max(pad, format::hexdigits(byte));
        if (d > 12) return false;
        unsigned char t[24] = {};
        char h[16];
        const size_t n = size_t(format::puthex(h, byte) - h);
        std::memset(t, '0', d - n);
        std::memcpy(t + d - n, h, n);
        // Below 256 the digits grow within the byte's top.
        until = byte >= 256 ? (byte | 255) + 1 : std::min<uint64_t>(256, uint64_t(1) << (4 * n));
        len = d + 4;
        at = d >= 4 ? d - 4 : 0;
        shift = 8 * (4 - std::min(d, 4u));
        bitshift = 40 - shift;
        base = uint64_t(format::hex.pair[byte >> 8 & 255]) | uint64_t(0x203A302E) << 32;  // ".0: "
        mask = len >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * len)) - 1;
        top = low8(t);
        topmask = d >= 12 ? ~uint64_t(0) : d > 4 ? (uint64_t(1) << (8 * (d - 4))) - 1 : 0;
        return true;
    }
    // Not 0 where the row at t does not start with byte's offset and bit,
    // but for the digits before the last four: not 0 in topdiff(t) under
    // topmask where those are not the offset's.
    uint64_t diff(const unsigned char* t, uint64_t byte, unsigned bit) const {
        const uint64_t want = ((base | uint64_t(format::hex.pair[byte & 255]) << 16) >> shift) + (uint64_t(bit) << bitshift);
        return (low8(t + at) ^ want) & mask;
    }
    // As diff, for offsets of four digits or more (shift 0) and a bit known.
    template <unsigned B>
    uint64_t diffat(const unsigned char* t, uint64_t byte) const {
        const uint64_t want = base | uint64_t(format::hex.pair[byte & 255]) << 16 | uint64_t(B) << 40;
        return low8(t + at) ^ want;
    }
    uint64_t topdiff(const unsigned char* t) const { return low8(t) ^ top; }
};

// Each row's end is where its table's texts end: the row is the writer's
// text whole, line end and all, where they match. The rows go in runs that
// need no look at the block's ends or the offset's words between them.
// Rows of W bits (W not 0) go, from a byte's first bit on, in groups whose
// bits fill whole bytes: each row's offset bit and byte known, the group's
// bits stored as one word. A group any row of which does not match is left
// to the rows one at a time, which stop at that row. With V the glyphs go
// by a vector's compares, their bits in the glyph order until stored.
template <unsigned P, bool L, unsigned W, bool V>
uint64_t tablerows(const tablerow& x, const unsigned char* b, size_t& p, size_t stop, uint64_t& byte,
                   unsigned& bits, uint64_t& acc, unsigned char*& o, const unsigned char* ostop, uint64_t count,
                   uint64_t& last, uint64_t& grouped) {
    constexpr uint64_t gather = 0x8040201008040201ull;
    constexpr unsigned G = W == 0 ? 0 : 8 / std::gcd(W, 8u);  // rows a group
    constexpr bool pairs = V && (W == 10 || W == 12);
    const unsigned w = W != 0 ? W : x.w, k = x.k;
    const uint64_t flip = x.flip, ys = x.ys, xys = x.xys;
    const uint64_t in[2] = {x.in[0], x.in[1]}, win[2] = {x.win[0], x.win[1]};
    const uint64_t* const vt = x.vt;
#if defined(__SSE2__)
    const __m128i vx = _mm_set1_epi8(static_cast<char>(x.gx)), vy = _mm_set1_epi8(static_cast<char>(x.gy));
    const unsigned wm = (1u << w) - 1;
#endif
    const unsigned char* t = b + p;
    const unsigned char* const tstop = b + stop;
    uint64_t by = byte, a = acc, n = 0, row = last, groups = 0;
    unsigned bit = bits;
    unsigned char* out = o;
    offsetwords off;
    bool stopped = false, declined = false;
    // What the rows' checks leave to be told once for all of a group: the
    // offsets' top digits' differences, and (with V) each glyph's place
    // matching either glyph.
    struct held {
        uint64_t top = 0;
#if defined(__SSE2__)
        __m128i either = _mm_set1_epi8(-1);
#endif
    };
    // Not 0 where held h's rows are not the table's texts.
    const auto settled = [&](const held& h) __attribute__((always_inline)) {
        uint64_t diff = h.top & off.topmask;
#if defined(__SSE2__)
        if constexpr (V) diff |= (unsigned(_mm_movemask_epi8(h.either)) & wm) ^ wm;
#endif
        return diff;
    };
    // The row at s of byte rb and bit rbit: its bits at the top of the
    // word returned, not 0 in diff or in what it leaves in h where it is
    // not the table's text, and where the next row starts.
    const auto rowat = [&]<int B = -1, bool Z = false>(const unsigned char* s, uint64_t rb, unsigned rbit, uint64_t& diff,
                                                       held& h, const unsigned char*& next) __attribute__((always_inline)) {
        const unsigned char* const q = s + off.len;
        // A value's row: the next row's start from its digits alone, so
        // that it need not wait for the glyphs and the table; where the
        // row is the table's text, that text ends there.
        const unsigned char* nx = q + w + 3;  // past the value's first digit
        if constexpr (P == 1) {
            nx += 2 + (nx[0] >= '0') + (nx[1] >= '0');
        } else {
            // Past the line end, the first byte without 0x20 of the at
            // most eight after: digits and blanks have it. The next row
            // waits for this alone, so it is kept short.
            nx += std::countr_zero(~low8(nx) & 0x2020202020202020ull) / 8 + 1;
        }
        uint64_t g = 0;
        if constexpr (Z) {
            diff |= off.diffat<unsigned(B)>(s, rb);
        } else {
            diff |= off.diff(s, rb, B < 0 ? rbit : unsigned(B));
        }
        h.top |= off.topdiff(s);
        unsigned lo = 0, hi = 0;  // the table's indexes of the groups
#if defined(__SSE2__)
        if constexpr (V) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i ex = _mm_cmpeq_epi8(c, vx);
            h.either = _mm_and_si128(h.either, _mm_or_si128(ex, _mm_cmpeq_epi8(c, vy)));
            g = unsigned(_mm_movemask_epi8(ex)) & wm;
            lo = unsigned(g) & 255;
            hi = unsigned(g) >> 8;
        }
#endif
        if constexpr (!V) {
            for (unsigned j = 0; j < P; ++j) {
                const uint64_t c = low8(q + 8 * j);
                const uint64_t one = ((c >> k) ^ flip) & in[j];
                diff |= (c ^ (ys ^ (one * 255 & xys))) & win[j];
                g |= (one * gather) >> 56 << (56 - 8 * j);
            }
            lo = unsigned(g >> 56);
            hi = unsigned(g >> 48) & 255;
        }
        const unsigned char* v = q + w;
        if constexpr (pairs) {
#if defined(__SSE2__)
            // Both values at once: the second need not wait for the first's length.
            const __m128i want = _mm_load_si128(reinterpret_cast<const __m128i*>(x.pairs) + g);
            const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
            uint16_t m;
            std::memcpy(&m, x.pairs + (size_t(16) << W) + 2 * g, 2);
            diff |= (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(got, want))) & m) ^ m;
#endif
        } else {
            const uint64_t* const e = vt + 4 * lo;
            diff |= (low8(v) ^ e[0]) & e[1];
            if constexpr (P == 2) {
                // The last value where the table's first ends.
                v += e[2];
                const uint64_t* const f = vt + 1024 + 4 * hi;
                diff |= (low8(v) ^ f[0]) & f[1];
            }
        }
        next = nx;
        return g;
    };
    while (!stopped && n < count && t <= tstop && out <= ostop) {
        if (by >= off.until && !off.make(by, x.pad)) break;
        // The rows that may follow with no look at the block's end, the
        // output block's or the offset's words: each at most "| 255 \n" a
        // value past its glyphs, its bits at most P bytes on.
        const size_t maxrow = off.len + w + 4 * P + 3;
        const uint64_t upto = n + std::min({count - n, uint64_t(tstop - t) / maxrow + 1, uint64_t(ostop - out) / P + 1,
                                            (off.until - by - 1) / P + 1});
        while (n < upto) {
            if constexpr (G > 0) {
                if (bit == 0 && !declined && upto - n >= G) {
                    uint64_t diff = 0, word = a, g = 0;
                    const unsigned char* s = t;
                    held h;
                    // Z: the offset has four digits or more.
                    const auto rows = [&]<bool Z, unsigned... i>(std::integer_sequence<unsigned, i...>)
                                          __attribute__((always_inline)) {
                        ((g = rowat.template operator()<int(W * i % 8), Z>(s, by + W * i / 8, W * i % 8, diff, h, s),
                          word |= V ? g << (W * i) : g >> (W * i)),
                         ...);
                    };
                    if (off.shift == 0) {
                        rows.template operator()<true>(std::make_integer_sequence<unsigned, G>{});
                    } else {
                        rows.template operator()<false>(std::make_integer_sequence<unsigned, G>{});
                    }
                    if ((diff | settled(h)) != 0) {
                        declined = true;
                        continue;
                    }
                    if constexpr (W == 16) {
                        // A row's two bytes from the table: no bits to turn.
                        const unsigned lo = V ? unsigned(g) & 255 : unsigned(g >> 56);
                        const unsigned hi = V ? unsigned(g) >> 8 : unsigned(g >> 48) & 255;
                        out[0] = static_cast<unsigned char>(vt[4 * lo + 3]);
                        out[1] = static_cast<unsigned char>(vt[1024 + 4 * hi + 3]);
                    } else {
                        // The vectors' bits are the stream's in the glyph order from bit 0.
                        if constexpr (L != V) word = flipbytes(word);
                        if constexpr (V ? big : !big) word = __builtin_bswap64(word);
                        std::memcpy(out, &word, 8);
                    }
                    out += G * W / 8;
                    by += G * W / 8;
                    a = 0;
                    t = s;
                    row = g;
                    n += G;
                    ++groups;
                    continue;
                }
            }
            uint64_t diff = 0;
            const unsigned char* nx;
            held h;
            const uint64_t m = rowat(t, by, bit, diff, h, nx);
            if ((diff | settled(h)) != 0) {
                stopped = true;
                break;
            }
            const uint64_t g = V ? tohigh(m) : m;
            t = nx;
            row = m;
            putrow(g, w, L, a, bit, out, by);
            ++n;
        }
    }
    last = V && n > 0 ? tohigh(row) : row;
    p = size_t(t - b);
    byte = by;
    bits = bit;
    acc = a;
    o = out;
    grouped += groups * G;
    return n;
}

// tablerows for rows of P bytes: msb first and lsb first, by words and by vectors.
using tableways = std::array<decltype(&tablerows<1, false, 0, false>), 4>;
template <unsigned P, unsigned W>
constexpr tableways tablewaysof() {
#if defined(__SSE2__)
    return {tablerows<P, false, W, false>, tablerows<P, true, W, false>, tablerows<P, false, W, true>,
            tablerows<P, true, W, true>};
#else
    return {tablerows<P, false, W, false>, tablerows<P, true, W, false>, nullptr, nullptr};
#endif
}

// The texts of tailrows for rows of w bits of glyphs x and y (as a row
// shows them): at (a << w | g) the row at bit a of a byte whose glyphs are
// g's bits, the first highest, ".a: ", the glyphs, "| ", the value and the
// line end the writer puts.
void maketails(uint64_t* tails, unsigned w, const glyph& x, const glyph& y, bool lsb) {
    for (unsigned a = 0; a < 8; ++a) {
        for (unsigned g = 0; g < 1u << w; ++g) {
            std::string t = ".0: ";
            t[1] = char('0' + a);
            unsigned v = 0;
            for (unsigned i = 0; i < w; ++i) {
                const unsigned one = g >> (w - 1 - i) & 1;
                t += (one ? x : y).text();
                v |= one << (lsb ? i : w - 1 - i);
            }
            t += "| " + std::to_string(v) + " \n";
            unsigned char c[24] = {};
            std::memcpy(c, t.data(), t.size());
            uint64_t* const e = tails + 8 * (a << w | g);
            for (size_t i = 0; i < 3; ++i) {
                const size_t m = std::min<size_t>(8, t.size() > 8 * i ? t.size() - 8 * i : 0);
                e[i] = low8(c + 8 * i);
                e[3 + i] = m == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * m)) - 1;
            }
            e[6] = t.size();
        }
    }
}

}  // namespace

// The text a row needs in the block, its offset, values and their
// look-ahead with it; 0 when a row is too wide for the fast way.
size_t reader::bitrowlen() {
    const uint64_t n = n_, per = (n + 7) / 8, lmax = std::max(rx_.len, ry_.len);
    const uint64_t len = n * lmax + 4 * per + 96;
    return rowfast_ && per <= window_ && len <= cap_ / 2 ? size_t(len) : 0;
}

// Where a fast way of rows of bits leaves the careful one: after taken
// rows up to p, with the stream's pending bits (ph of them, in pend) and
// its last row's per bytes as the row the next may repeat.
void reader::leavebits(size_t p, uint64_t taken, unsigned ph, unsigned pend, const unsigned char* last, size_t per) {
    ph_ = ph;
    pend_ = pend;
    pos_ = p;
    line_ += int64_t(taken);
    linestart_ = base_ + p;
    if (taken > 0) {
        begin();
        std::memcpy(row_.get(), last, per);
        if (!settle(per)) nospill();
    }
    r_.counts.wholerows += int64_t(taken);
}

// Complete rows of bits from row k on, of the total complete rows, each
// one's whole text (len bytes) in the block: their bits go to the stream
// and the last one stays in the row's window for "*". Returns how many.
// A row wider than a word: its line end found first (of rows of few
// values), so that the next row need not wait for them, its glyphs by the glyph kernels
// into a row of its own with a word of zeros after it, and its bits
// shifted into the output block a word at a time after those pending.
uint64_t reader::wholebits(format::bitcount k, format::bitcount total, size_t len) {
    if (n_ <= 56) return narrowbits(k, total, len);
    const size_t n = size_t(n_), per = (n + 7) / 8, whole = n / 8, words8 = (per + 7) / 8;
    const unsigned r = unsigned(n % 8);
    const bool lsb = f_.lsb;
    const size_t lx = rx_.len, ly = ry_.len;
    const format::bitpos at = format::rowstart(f_, k);
    if (ph_ != at.bit) return 0;
    // As in narrowbits: the least text after the offset, and the words
    // past it that hold the line end.
    const size_t least = n * std::min(lx, ly) + 2 + 2 * per - 1;
    const size_t words = (n * (std::max(lx, ly) - std::min(lx, ly)) + 2 * per + 3) / 8 + 1;
    const bool ahead = per < 16 && words <= 8;
    // The words' bytes, of the line ends found sixteen bytes at a time.
    [[maybe_unused]] const uint64_t endsin = words >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * words)) - 1;
    const std::unique_ptr<unsigned char[]> rowbuf(new (std::nothrow) unsigned char[8 * words8 + 8]());
    if (!rowbuf) return 0;
    unsigned char* const row = rowbuf.get();
    unsigned char* const gv = vals_.get();
    const bool one = lx == 1 && ly == 1;
    const unsigned char x = rx_.b[0], y = ry_.b[0];
    const uint64_t xs = 0x0101010101010101ull * x, ys = 0x0101010101010101ull * y;
    const uint64_t lastin = 0x8080808080808080ull & ((uint64_t(1) << (8 * r)) - 1);
    uint64_t byte = at.byte;
    unsigned bit = at.bit;
    head h(format::padwidth(f_));
    unsigned char* const obuf = reinterpret_cast<unsigned char*>(obuf_.get());
    unsigned char* o = obuf + oused_;
    unsigned char* const ostop = obuf + outblock - 8 * words8 - 8;  // room for a row's words and one more
    // The stream's bits not yet a whole byte, s of them, at the top of a word.
    unsigned s = ph_;
    uint64_t carry = uint64_t(pend_) << 56;
    const auto sync = [&] {
        written_ += int64_t(size_t(o - obuf) - oused_);
        oused_ = size_t(o - obuf);
    };
    const format::bitcount left = total - k;
    const uint64_t most = left > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(left);
    const unsigned char* b = b_;
    size_t p = pos_;
    uint64_t taken = 0;
    bool failed = false;
    for (; taken < most; ++taken) {
        if (!needat(b, p, len)) break;
        if (byte != h.byte()) h.move(byte);
        const unsigned char* const t = b + p;
        const size_t hl = h.len();
        // Every word looked at, the first line end kept, with no branch
        // on which: the values' lengths are random. Rows of many values
        // have work enough of their own to wait for.
        const unsigned char* nl = nullptr;
        if (ahead) {
            const unsigned char* const z8 = t + hl + least;
#if defined(__SSE2__)
            // Sixteen bytes a compare, the line ends a bit each.
            const __m128i nls = _mm_set1_epi8('\n');
            uint64_t ends = 0;
            for (size_t i = 0; 16 * i < 8 * words; ++i) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z8 + 16 * i));
                ends |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(c, nls)))) << (16 * i);
            }
            ends &= endsin;
            if (ends == 0) break;
            nl = z8 + std::countr_zero(ends);
#else
            size_t end = ~size_t(0);
            for (size_t i = words; i-- > 0;) {
                const uint64_t z = lineend(low8(z8 + 8 * i));
                end = z != 0 ? 8 * i + size_t(std::countr_zero(z)) / 8 : end;
            }
            if (end == ~size_t(0)) break;
            nl = z8 + end;
#endif
        }
        if (!h.matches(t, bit)) break;
        size_t e;
        if (one) {
            // The glyphs of the last byte a word at once, as wordrows has them.
            uint64_t g = 0;
            e = whole > 0 ? k_.glyphs(b, p + hl, p + hl + 8 * whole, g, 8 * whole, row, x, y) : p + hl;
            if (g < 8 * whole) break;
            if (r != 0) {
                const uint64_t c = low8(b + e);
                const uint64_t zx = sameas(c, xs) & lastin, zy = sameas(c, ys) & lastin;
                if ((zx | zy) != lastin) break;
                row[whole] = static_cast<unsigned char>(tops(zx));
                e += r;
            }
        } else {
            e = linebits(p + hl, row);
            if (e == 0) break;
        }
        if (b[e] != '|' || b[e + 1] != ' ') break;
        // The groups' values in the bit order, the last one what is left,
        // each compared with its text as one word, as scalarvalues does.
        const unsigned char* v = b + e + 2;
        if (per < 16) {
            uint32_t diff = 0;
            for (size_t j = 0; j < per; ++j) {
                const unsigned c = lsb ? reversal[row[j]] : row[j];
                const unsigned g = j + 1 < per || r == 0 ? c : lsb ? c & ((1u << r) - 1) : c >> (8 - r);
                uint32_t got, want, mask;
                std::memcpy(&got, v, 4);
                std::memcpy(&want, tables::bytes.dec[g], 4);
                std::memcpy(&mask, j + 1 < per ? kernels::readtab.mask[g] : kernels::readtab.digits[g], 4);
                diff |= (got ^ want) & mask;
                v += tables::bytes.declen[g];
            }
            --v;
            if (diff != 0) break;
        } else {
            for (size_t i = 0; i < per; ++i) gv[i] = lsb ? reversal[row[i]] : row[i];
            if (r != 0) {
                const unsigned c = gv[per - 1];
                gv[per - 1] = static_cast<unsigned char>(lsb ? c & ((1u << r) - 1) : c >> (8 - r));
            }
            if (!k_.values(v, gv, per)) break;
        }
        if (*v == ' ') ++v;
        if (*v == '\r') ++v;
        if (ahead ? v != nl : *v != '\n') break;
        p = size_t(v - b) + 1;
        const unsigned bits = s + unsigned(r);
        if (o <= ostop) [[likely]] {
            // The row's words and the pending bits' last one; the bits
            // past the row are the zeros after it.
            for (size_t i = 0; i < words8; ++i) {
                uint64_t u;
                std::memcpy(&u, row + 8 * i, 8);
                if constexpr (!big) u = __builtin_bswap64(u);
                uint64_t w = carry | u >> s;
                carry = u << (63 - s) << 1;
                if (lsb) w = flipbytes(w);
                if constexpr (!big) w = __builtin_bswap64(w);
                std::memcpy(o + 8 * i, &w, 8);
            }
            uint64_t w = lsb ? flipbytes(carry) : carry;
            if constexpr (!big) w = __builtin_bswap64(w);
            std::memcpy(o + 8 * words8, &w, 8);
            o += whole + bits / 8;
            s = bits % 8;
            carry = uint64_t(lsb ? reversal[*o] : *o) << 56;
        } else {
            // The block's last bytes: putbits fills it whole before it leaves.
            sync();
            ph_ = s;
            pend_ = unsigned(carry >> 56);
            failed = !putbits(row, n);
            s = ph_;
            carry = uint64_t(pend_) << 56;
            o = obuf + oused_;
        }
        byte += whole + (bit + r) / 8;
        bit = (bit + r) % 8;
        if (failed) {
            ++taken;
            break;
        }
    }
    sync();
    leavebits(p, taken, s, unsigned(carry >> 56), row, per);
    r_.counts.widebits += int64_t(taken);
    return taken;
}

// Rows of up to 56 bits, as wholebits, each row's bits at the top of a
// word: rows of 1 bit by bytebits from a byte's first on, rows of up to 3
// bits (and the bytes bytebits declines) by tailrows, of one-byte glyphs by tablerows
// where they are the writer's text and of up to 16 bits, else by wordrows,
// and any row those decline (at the block's end, of longer glyphs, with a
// CR) one at a time, a word at a glyph. The stream's bits not yet a
// whole byte (ph_ and pend_, as many as the row's first bit says) are kept
// with the next row's in a word whose whole bytes are stored at once.
uint64_t reader::narrowbits(format::bitcount k, format::bitcount total, size_t len) {
    const unsigned w = unsigned(n_), per = (w + 7) / 8, r = w % 8;
    const bool lsb = f_.lsb;
    const size_t lx = rx_.len, ly = ry_.len;
    const kernels::glyphword xw = rxw_, yw = ryw_;
    const format::bitpos at = format::rowstart(f_, k);
    if (ph_ != at.bit) return 0;
    // The least text after the offset (the shorter glyphs, "| " and the
    // values of one digit each), and the words past it that hold the line
    // end: the longer glyphs' bytes, the values' other digits, a blank, a CR.
    const size_t least = w * std::min(lx, ly) + 2 + 2 * per - 1;
    const size_t words = (w * (std::max(lx, ly) - std::min(lx, ly)) + 2 * per + 3) / 8 + 1;
    wordglyphs wg = {0x0101010101010101ull * rx_.b[0], 0x0101010101010101ull * ry_.b[0], {}, w, lsb, least, words};
    // Glyphs of one byte, or doubled: two of one byte each.
    const unsigned d = lx == 1 && ly == 1 ? 1 : f_.dbl && lx == 2 && ly == 2 && rx_.b[1] == rx_.b[0] && ry_.b[1] == ry_.b[0] ? 2 : 0;
    for (unsigned j = 0; d > 0 && j < per * d; ++j) {
        const unsigned c = std::min(8 / d, w > 8 / d * j ? w - 8 / d * j : 0);
        const uint64_t tops8 = d == 1 ? 0x8080808080808080ull : 0x0080008000800080ull;
        wg.in[j] = tops8 & (c == 8 / d ? ~uint64_t(0) : (uint64_t(1) << (8 * d * c)) - 1);
    }
    // The glyphs' distinct byte: where two of one length first differ.
    size_t dx = 0;
    while (lx == ly && dx + 1 < lx && rx_.b[dx] == ry_.b[dx]) ++dx;
    if (w <= 3 && !tails_) {
        tails_.reset(new (std::nothrow) uint64_t[8 * (8u << w)]);
        if (!tails_) return 0;
        maketails(tails_.get(), w, rx_, ry_, lsb);
    }
    const tailtexts tx = {tails_.get(), dx, lx, ly, rx_.b[dx], lsb, 4 + w * std::max(lx, ly) + 5 > 16, 4 + w * lx + 5};
    const auto tailway = lx == ly ? (w == 1 ? tailrows<1, true> : w == 2 ? tailrows<2, true> : tailrows<3, true>)
                                  : (w == 1 ? tailrows<1, false> : w == 2 ? tailrows<2, false> : tailrows<3, false>);
    bytetexts bt;
    bt.x = &rx_;
    bt.y = &ry_;
    bt.dx = dx;
    bt.pad = format::padwidth(f_);
    const auto byteway = lx == ly ? std::array{bytebits<2, true>, bytebits<4, true>}
                                  : std::array{bytebits<2, false>, bytebits<4, false>};
    using wordway = uint64_t (*)(const wordglyphs&, const unsigned char*, size_t&, size_t, head&, uint64_t&,
                                 unsigned&, uint64_t&, unsigned char*&, const unsigned char*, uint64_t, uint64_t&);
    static constexpr wordway wordways[2][7] = {
        {wordrows<1, 1>, wordrows<2, 1>, wordrows<3, 1>, wordrows<4, 1>, wordrows<5, 1>, wordrows<6, 1>, wordrows<7, 1>},
        {wordrows<1, 2>, wordrows<2, 2>, wordrows<3, 2>, wordrows<4, 2>, wordrows<5, 2>, wordrows<6, 2>, wordrows<7, 2>}};
    const bool words1 = d > 0 && w > 3;
    // Rows of 4 to 16 bits of two one-byte glyphs, by tablerows first.
    const unsigned char gx = rx_.b[0], gy = ry_.b[0];
    bool tabled = d == 1 && w >= 4 && w <= 16 && gx != gy;
    // Glyphs by a vector's compares but under the scalar kernel set.
#if defined(__SSE2__)
    const bool vectors = &k_ != &kernels::scalarreaders;
#else
    const bool vectors = false;
#endif
    // With vectors, rows of 10 and 12 bits have their pairs after the table.
    const bool paired = vectors && (w == 10 || w == 12);
    if (tabled && !vtab_) {
        vtab_.reset(new (std::nothrow) uint64_t[paired ? 2048 + (size_t(18) << w) / 8 : 2048]);
        if (vtab_) makevalues(vtab_.get(), w, lsb, vectors);
        if (vtab_ && paired) makepairs(reinterpret_cast<unsigned char*>(vtab_.get() + 2048), w, lsb);
    }
    tabled = tabled && vtab_;
    tablerow tr{};
    if (tabled) {
        constexpr uint64_t ones = 0x0101010101010101ull;
        tr.vt = vtab_.get();
        tr.k = unsigned(std::countr_zero(unsigned(gx ^ gy)));
        tr.flip = (gx >> tr.k & 1) != 0 ? 0 : ones;
        tr.xys = ones * unsigned(gx ^ gy);
        tr.ys = ones * gy;
        for (unsigned j = 0; j < 2; ++j) {
            const unsigned c = std::min(8u, w > 8 * j ? w - 8 * j : 0);
            tr.win[j] = c == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * c)) - 1;
            tr.in[j] = tr.win[j] & ones;
        }
        tr.w = w;
        tr.pad = format::padwidth(f_);
        tr.gx = gx;
        tr.gy = gy;
        tr.pairs = paired ? reinterpret_cast<const unsigned char*>(vtab_.get() + 2048) : nullptr;
    }
    // Widths whose groups of rows (one row of 16 bits) fill a word's whole bytes at most.
    const tableways tableway = w == 4    ? tablewaysof<1, 4>()
                               : w == 5  ? tablewaysof<1, 5>()
                               : w == 6  ? tablewaysof<1, 6>()
                               : w == 7  ? tablewaysof<1, 7>()
                               : w == 10 ? tablewaysof<2, 10>()
                               : w == 12 ? tablewaysof<2, 12>()
                               : w == 14 ? tablewaysof<2, 14>()
                               : w == 16 ? tablewaysof<2, 16>()
                               : per == 1 ? tablewaysof<1, 0>()
                                          : tablewaysof<2, 0>();
    const format::bitcount left = total - k;
    const uint64_t most = left > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(left);
    uint64_t byte = at.byte;
    unsigned bit = at.bit;
    head h(format::padwidth(f_));
    unsigned char* const obuf = reinterpret_cast<unsigned char*>(obuf_.get());
    unsigned char* o = obuf + oused_;
    unsigned char* const ostop = obuf + outblock - 8;  // room to store a word
    uint64_t acc = bit == 0 ? 0 : uint64_t(pend_) << 56 & ~uint64_t(0) << (64 - bit), last = 0, taken = 0;
    int64_t tailed = 0, worded = 0, matched = 0, bytewise = 0;
    uint64_t grouping = 0;
    const unsigned char* b = b_;
    size_t p = pos_;
    const auto sync = [&] {
        written_ += int64_t(size_t(o - obuf) - oused_);
        oused_ = size_t(o - obuf);
    };
    while (taken < most) {
        // The rows the fast loops take while the block holds their text
        // and the output block their bytes; the first they decline goes
        // the way of any row below.
        if (end_ >= len && (w <= 3 || words1)) {
            if (w <= 3) {
                for (;;) {
                    // Rows of 1 bit a byte at a time, and the byte that way declines by tailrows.
                    uint64_t run = most - taken;
                    if (w == 1 && bit == 0) {
                        // Again where the digits grew to take more words a row.
                        unsigned rowwords = 0;
                        do {
                            if (byte >= bt.until) bt.make(byte);
                            rowwords = bt.k;
                            const uint64_t got = byteway[rowwords > 2](bt, b, p, end_, byte, lsb, o, ostop, most - taken, last);
                            taken += got;
                            tailed += int64_t(got);
                            bytewise += int64_t(got);
                        } while (bt.k != rowwords);
                        run = std::min<uint64_t>(most - taken, 8);
                        if (run == 0) break;
                    } else if (w == 1) {
                        run = std::min<uint64_t>(run, 8 - bit);
                    }
                    unsigned g = 0;
                    const uint64_t got = tailway(tx, b, p, end_ - len, h, byte, bit, acc, o, ostop, run, g);
                    if (got > 0) last = uint64_t(g) << (64 - w);
                    taken += got;
                    tailed += int64_t(got);
                    if (w != 1 || got < run || taken == most) break;
                }
            } else {
                if (tabled) {
                    const uint64_t got =
                        tableway[2 * vectors + lsb](tr, b, p, end_ - len, byte, bit, acc, o, ostop, most - taken, last, grouping);
                    taken += got;
                    matched += int64_t(got);
                    worded += int64_t(got);
                    if (taken == most) break;
                }
                // What the table way declines, and a run of rows after it.
                const uint64_t run = tabled ? std::min<uint64_t>(most - taken, 256) : most - taken;
                const uint64_t got = wordways[d - 1][per - 1](wg, b, p, end_ - len, h, byte, bit, acc, o, ostop, run, last);
                taken += got;
                worded += int64_t(got);
                if (taken < most && got == run) continue;
            }
            if (taken == most) break;
        }
        if (!needat(b, p, len)) break;
        if (byte != h.byte()) h.move(byte);
        const unsigned char* const t = b + p;
        const size_t hl = h.len();
        // The row's end, found first, so that the next row need not wait
        // for the glyphs of this one.
        const unsigned char* s = t + hl + least;
        uint64_t z = lineend(low8(s));
        for (size_t i = 1; z == 0 && i < words; ++i) z = lineend(low8(s += 8));
        if (z == 0 || !h.matches(t, bit)) break;
        const unsigned char* const nl = s + std::countr_zero(z) / 8;
        // The glyphs a word at each, as the careful way tells them, with
        // no branch on which one it is: the bits are random.
        const unsigned char* v = t + hl;
        uint64_t bits = 0;
        unsigned bad = 0;
        for (unsigned i = 0; i < w; ++i) {
            uint32_t c;
            std::memcpy(&c, v, 4);
            const unsigned one = ((c ^ xw.w) & xw.m) == 0, zero = ((c ^ yw.w) & yw.m) == 0;
            bad |= (one | zero) ^ 1;
            bits |= uint64_t(one) << (63 - i);
            v += ly ^ ((lx ^ ly) & (size_t(0) - one));
        }
        if (bad != 0 || v[0] != '|' || v[1] != ' ') break;
        v += 2;
        const uint32_t diff = groupsdiff(v, bits, per, r, lsb);
        --v;
        if (*v == ' ') ++v;
        if (*v == '\r') ++v;
        if (diff != 0 || v != nl) break;
        p = size_t(nl - b) + 1;
        last = bits;
        acc |= bits >> bit;
        bit += w;
        const unsigned whole = bit / 8;
        uint64_t out = lsb ? flipbytes(acc) : acc;
        if constexpr (!big) out = __builtin_bswap64(out);
        if (o <= ostop) [[likely]] {
            std::memcpy(o, &out, 8);
            o += whole;
        } else {
            // The block's last bytes: put fills it whole before it leaves.
            sync();
            unsigned char tail[8];
            std::memcpy(tail, &out, 8);
            put(tail, whole);
            o = obuf + oused_;
        }
        acc <<= 8 * whole;
        byte += whole;
        bit %= 8;
        ++taken;
        if (writefailed_) break;
    }
    sync();
    unsigned char lastrow[8];
    for (unsigned j = 0; j < per; ++j) lastrow[j] = static_cast<unsigned char>(last >> (56 - 8 * j));
    leavebits(p, taken, bit, unsigned(acc >> 56), lastrow, per);
    r_.counts.narrowbits += int64_t(taken);
    r_.counts.tailbits += tailed;
    r_.counts.bytebits += bytewise;
    r_.counts.wordbits += worded;
    r_.counts.tablebits += matched;
    r_.counts.groupbits += int64_t(grouping);
    return taken;
}

}  // namespace quorlex::rev
