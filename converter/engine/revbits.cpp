// The fast way of rows of bits: a row's glyphs gathered into bits by the
// glyph kernels straight into the row's window, its group values checked,
// its bits appended to the stream. It stops, with nothing of that row
// taken, at any row it cannot read whole, which the careful way then reads
// and, where it is wrong, reports.
#include <cstring>

#include "converter/engine/revreader.h"
#include "converter/format/bits.h"
#include "converter/format/layout.h"

namespace quorlex::rev {

// The text a row needs in the block, its offset, values and their
// look-ahead with it; 0 when a row is too wide for the fast way.
size_t reader::bitrowlen() {
    const uint64_t n = n_, per = (n + 7) / 8, lmax = std::max(rx_.len, ry_.len);
    const uint64_t len = n * lmax + 4 * per + 96;
    return rowfast_ && per <= window_ && len <= cap_ / 2 ? size_t(len) : 0;
}

// Complete rows of bits from row k on, of the total complete rows, each
// one's whole text (len bytes) in the block: their bits go to the stream
// and the last one stays in the row's window for "*". Returns how many.
uint64_t reader::wholebits(format::bitcount k, format::bitcount total, size_t len) {
    const size_t n = size_t(n_), per = (n + 7) / 8;
    const unsigned r = unsigned(n % 8);
    const unsigned width = format::padwidth(f_);
    unsigned char* const row = row_.get();
    unsigned char* const gv = vals_.get();
    std::string off;
    uint64_t offbyte = ~uint64_t(0);
    uint64_t taken = 0;
    begin();
    while (k + taken < total && need(len) >= len) {
        const format::bitpos at = format::rowstart(f_, k + taken);
        if (at.byte != offbyte) {
            off = format::offsettext(at.byte, width, true, 0);
            offbyte = at.byte;
        }
        off.back() = char('0' + at.bit);
        const unsigned char* const b = b_;
        const size_t ol = off.size();
        if (std::memcmp(b + pos_, off.data(), ol) != 0 || b[pos_ + ol] != ':' || b[pos_ + ol + 1] != ' ') break;
        const size_t e = linebits(pos_ + ol + 2, row);
        if (e == 0 || b[e] != '|' || b[e + 1] != ' ') break;
        // The groups' values in the bit order, the last one what is left.
        for (size_t i = 0; i < per; ++i) gv[i] = f_.lsb ? reversal[row[i]] : row[i];
        if (r != 0) {
            const unsigned v = gv[per - 1];
            gv[per - 1] = static_cast<unsigned char>(f_.lsb ? v & ((1u << r) - 1) : v >> (8 - r));
        }
        const unsigned char* v = b + e + 2;
        if (!(per < 16 ? kernels::scalarvalues(v, gv, per) : k_.values(v, gv, per))) break;
        if (*v == ' ') ++v;
        if (*v == '\r') ++v;
        if (*v != '\n') break;
        pos_ = size_t(v - b) + 1;
        if (!putbits(row, n)) return taken;
        ++line_;
        linestart_ = base_ + pos_;
        ++taken;
    }
    if (taken > 0 && !settle(per)) nospill();
    r_.counts.wholerows += int64_t(taken);
    return taken;
}

}  // namespace quorlex::rev
