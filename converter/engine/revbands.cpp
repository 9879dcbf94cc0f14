// The fast way of vertical bands: a band's eight lines, each line's glyphs
// gathered into bits by the glyph kernels, then each eight lines' bytes
// turned by an 8x8 bit transpose into eight of the band's bytes. It stops,
// with nothing of that band taken, at any band it cannot read whole, which
// the careful way then reads and, where it is wrong, reports.
#include <bit>
#include <cstring>

#include "converter/engine/revreader.h"
#include "converter/format/bits.h"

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

// Complete bands as the writer makes them from band k on, of the total
// the header's size holds, each one's whole text (len bytes) in the block
// and at the offset next expects: their bytes go straight into the output
// block. Returns how many.
uint64_t reader::wholebands(offtext& next, format::bitcount k, format::bitcount total, size_t len) {
    const size_t n = size_t(n_), per = (n + 7) / 8;
    unsigned char* const lb = lines8_.get();
    unsigned char* const obuf = reinterpret_cast<unsigned char*>(obuf_.get());
    uint64_t taken = 0;
    while (k + taken < total && need(len) >= len) {
        const unsigned char* const b = b_;
        size_t p = pos_;
        const size_t ol = next.len();
        if (!next.matches(b + p, end_ - p) || b[p + ol + 1] != ' ') break;
        size_t q = 0, eol0 = 0;  // line 0's values, and its line end
        bool ok = true;
        for (unsigned j = 0; j < 8 && ok; ++j) {
            if (j > 0) {
                ok = blanks(b + p, ol) && b[p + ol] == ':' && b[p + ol + 1] == ' ';
            }
            const size_t e = ok ? linebits(p + ol + 2, lb + j * per) : 0;
            if (e == 0 || b[e] != '|') {
                ok = false;
                break;
            }
            if (j == 0) {
                if (b[e + 1] != ' ') {
                    ok = false;
                    break;
                }
                q = e + 2;
                const void* nl = std::memchr(b + q, '\n', end_ - q);
                if (nl == nullptr) {
                    ok = false;
                    break;
                }
                eol0 = size_t(static_cast<const unsigned char*>(nl) - b);
                p = eol0 + 1;
            } else {
                p = e + 1;
                if (b[p] == '\r') ++p;
                ok = b[p] == '\n';
                ++p;
            }
        }
        if (!ok) break;
        if (outblock - oused_ < n) {
            flush();
            if (writefailed_) return taken;
        }
        unsigned char* const out = obuf + oused_;
        for (size_t c = 0; c < per; ++c) {
            uint64_t w = 0;
            for (unsigned j = 0; j < 8; ++j) w = w << 8 | lb[j * per + c];
            w = transpose(w);
            const size_t m = std::min<size_t>(8, n - 8 * c);
            for (size_t t = 0; t < m; ++t) {
                const unsigned char v = static_cast<unsigned char>(w >> (56 - 8 * t));
                out[8 * c + t] = f_.lsb ? reversal[v] : v;
            }
        }
        const unsigned char* v = b + q;
        if (!(n < 16 ? kernels::scalarvalues(v, out, n) : k_.values(v, out, n))) break;
        if (*v == ' ') ++v;
        if (*v == '\r') ++v;
        if (size_t(v - b) != eol0) break;
        pos_ = p;
        oused_ += n;
        written_ += int64_t(n);
        lastinplace_ = true;
        line_ += 8;
        linestart_ = base_ + p;
        ++taken;
        next.set(next.value() + n);
    }
    r_.counts.wholerows += int64_t(taken);
    return taken;
}

}  // namespace quorlex::rev
