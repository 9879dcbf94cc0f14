// The dump reader's inner class, shared by its files: reverse.cpp reads
// the header, today's rows and the footer; revlayout.cpp reads the rows
// of a dump whose header states a layout, revbands.cpp whole bands,
// revbits.cpp whole rows of bits, revnarrow.cpp whole rows of one or two
// bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "converter/engine/reverse.h"
#include "converter/engine/revinput.h"
#include "converter/engine/revnarrow.h"
#include "converter/engine/revoutput.h"
#include "converter/engine/revrow.h"
#include "converter/format/bits.h"
#include "converter/format/glyphs.h"
#include "converter/format/header.h"
#include "converter/format/layout.h"
#include "converter/format/offsets.h"
#include "converter/kernels/read.h"

namespace quorlex::rev {

inline constexpr size_t headermax = 64 * 1024;
inline constexpr size_t outblock = revout;

// Each byte with its bits in the other order: lsb glyphs gathered as msb
// ones make the reversed byte.
inline constexpr std::array<unsigned char, 256> reversal = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = format::reversed(static_cast<unsigned char>(b));
    return t;
}();

inline std::string bytes(uint64_t k) { return std::to_string(k) + (k == 1 ? " byte" : " bytes"); }

using format::glyph;
using format::offtext;

// The text comes through revinput, a row gathers in revrow, the bytes
// leave through revoutput.
class reader : revinput, revoutput, revrow {
public:
    reader(source& in, sink& out, size_t block, size_t window, kernels::kset k)
        : revinput(in, std::max<size_t>(block, 64)),
          revoutput(out),
          revrow(std::max<size_t>(window, 64)),
          k_(kernels::readers(k)) {}
    revresult run();

private:
    int64_t colof(uint64_t abs) const { return int64_t(abs - linestart_) + 1; }
    void newline() {
        ++line_;
        linestart_ = at();
    }
    bool takeeol();
    bool ateol();
    bool fail(int64_t line, int64_t col, std::string what);
    bool failhere(std::string what) { return fail(line_, colof(at()), std::move(what)); }

    bool room(uint64_t bytes);
    bool nospill() {
        nomemory_ = true;
        return false;
    }
    bool fits(uint64_t i) { return (slide(i) && room(i + 1)) || nospill(); }
    bool putrow(uint64_t len);

    bool header();
    bool barline();
    bool rows();
    size_t wholelen();
    uint64_t wholerows(offtext& next, uint64_t limit, size_t len);
    // Rows of one and two bytes by their tables (revnarrow.cpp), made at the first.
    uint64_t narrowrows(offtext& next, uint64_t limit);
    std::unique_ptr<narrowtab> narrow_;
    bool narrowmade_ = false;
    bool glyphs(uint64_t& g, uint64_t& bytestart);
    bool glyphbytes(uint64_t& g);
    int values();
    template <class F>
    int parsevalues(uint64_t idx, uint64_t n, F same);
    bool footer();

    // The rows of a dump with a layout, the careful way (revlayout.cpp).
    bool layrows();
    bool bands();
    int glyphat(size_t& len);
    bool laidglyphs(int line, uint64_t gmax, uint64_t& g, uint64_t& bytestart, uint64_t& over, unsigned& run);
    bool storebit(int line, uint64_t g, int bit, uint64_t& bytestart);
    bool laidoffset(const std::string& want, unsigned line, const std::string& off);
    bool laidstar(format::bitcount& k, format::bitcount total, uint64_t per);
    bool putbits(const unsigned char* p, uint64_t nbits);
    bool putrowbits(uint64_t nbits);
    bool repeatbits(format::bitcount k);
    int groupvalues();
    std::string holdsmore() const;
    std::string shown(const glyph& g) const;

    const kernels::readset& k_;
    int64_t line_ = 1;
    uint64_t linestart_ = 0;  // the text's position of the line's first byte
    bool nomemory_ = false, faulted_ = false;

    unsigned acc_ = 0;                 // the bits of a byte not yet whole
    uint64_t fastn_ = 0;               // values checked in place at a time

    uint64_t n_ = 1, size_ = 0, start_ = 0;
    uint64_t endoff_ = 0;  // the end-of-data row's offset
    glyph x_, y_;
    bool single_ = true;  // both glyphs one byte long
    // A byte row's glyphs as its text shows them (doubled with dbl), which
    // the fast way reads; its bytes come out reversed with lsb.
    glyph rx_, ry_;
    kernels::glyphword rxw_, ryw_;
    bool rowfast_ = true, rowlsb_ = false;
    kernels::widefn rowmixed_ = nullptr;
    unsigned padw_ = 0;  // the offsets' width with pad
    format::fields f_;    // the header's, the layout with them
    bool laid_ = false;   // the header states a layout
    uint64_t rowmax_ = 1;  // the bytes a row may take in the window
    unsigned ph_ = 0, pend_ = 0;  // bits of a byte not yet whole, in glyph order from the top
    std::unique_ptr<unsigned char[]> vals_;  // a band's values, read before its bytes are whole
    // A band wider than the window: its lines and values go to files, a
    // line's bits gather in lb_ from its glyph lbase_ on.
    bool wide_ = false;
    revlines lines_;
    std::unique_ptr<unsigned char[]> lb_;
    uint64_t lbase_ = 0;
    bool endline(unsigned line, uint64_t g);
    // The fast way of bands (revbands.cpp): a band's lines' bits in lines8_,
    // its bytes after them.
    size_t bandlen();
    size_t linebits(size_t p, unsigned char* out);
    size_t gatheredband(size_t p, size_t ol, unsigned char* row, size_t& q, size_t& eol0);
    uint64_t wholebands(offtext& next, format::bitcount k, format::bitcount total, size_t len);
    std::unique_ptr<unsigned char[]> lines8_;
    // The fast way of rows of bits (revbits.cpp); a row's group values in vals_.
    size_t bitrowlen();
    uint64_t wholebits(format::bitcount k, format::bitcount total, size_t len);
    uint64_t narrowbits(format::bitcount k, format::bitcount total, size_t len);
    void leavebits(size_t p, uint64_t taken, unsigned ph, unsigned pend, const unsigned char* last, size_t per);
    std::unique_ptr<uint64_t[]> tails_;  // the texts of rows of up to 3 bits after their offsets
    std::unique_ptr<uint64_t[]> vtab_;   // the texts of the values of rows of 4 to 16 bits
    bool bandbytes(uint64_t len, bool compare, bool& differ);
    revresult r_;
};

// The values of a row a number at a time, blanks between them as they
// come, from value idx on: same(i, v) tells whether value i is v (-1: the
// row cannot be read back). 1 when all n are there and the same, 0 when
// not, -1 when the text ends first.
template <class F>
int reader::parsevalues(uint64_t idx, uint64_t n, F same) {
    ++r_.counts.parsed;
    unsigned v = 0;
    bool in = false, bad = false;
    for (;;) {
        if (!more()) {
            failhere("the dump ends inside a row");
            return -1;
        }
        if (bad) {
            const unsigned char* b = b_;
            const void* nl = std::memchr(b + pos_, '\n', end_ - pos_);
            if (nl == nullptr) {
                pos_ = end_;
                continue;
            }
            pos_ = size_t(static_cast<const unsigned char*>(nl) - b) + 1;
            newline();
            return 0;
        }
        const unsigned char c = b_[pos_];
        if (c >= '0' && c <= '9') {
            v = std::min(v * 10 + unsigned(c - '0'), 1000u);
            in = true;
            ++pos_;
            continue;
        }
        if (in) {
            if (idx >= n) {
                bad = true;
            } else {
                const int s = same(idx, v);
                if (s < 0) {
                    nospill();
                    return -1;
                }
                bad = s == 0;
            }
            ++idx;
            in = false;
            v = 0;
        }
        if (c == '\n' || (c == '\r' && need(2) >= 2 && b_[pos_ + 1] == '\n')) {
            takeeol();
            return !bad && idx == n ? 1 : 0;
        }
        if (c != ' ' && c != '\t') bad = true;
        ++pos_;
    }
}

}  // namespace quorlex::rev
