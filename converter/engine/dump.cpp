#include "converter/engine/dump.h"
#include "converter/format/bits.h"
#include "converter/format/glyphs.h"
#include "converter/format/header.h"
#include "converter/format/layout.h"
#include "converter/format/identity.h"
#include "converter/kernels/write_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>

namespace quorlex {

namespace {

using kernels::breaklen;
using kernels::findrun;
using kernels::overread;
using kernels::overwrite;
using kernels::putbreak;
using kernels::puthex;

constexpr int64_t reportstep = 65536;

static_assert(dumper::rowtext(dumper::fastrow) <= dumper::outblock);

// The first multiple of step in a block of step bytes more than it needs
// (null stays null).
constexpr size_t pagesize = 4096;
constexpr size_t linesize = 64;
template <class T>
T* onstep(T* p, size_t step) {
    return p == nullptr ? p : p + (step - reinterpret_cast<uintptr_t>(p) % step) % step;
}
template <class T>
T* onpage(T* p) {
    return onstep(p, pagesize);
}

// The glyph texts of every byte value: glyph i shows the bit mask(i, lsb),
// each written twice with dbl. A text of more than 32 bytes goes to big.
std::unique_ptr<kernels::glyphset> makeglyphs(const std::string& set, const std::string& clear, bool lsb, bool dbl,
                                              std::unique_ptr<char[][64]>& big) {
    auto g = std::unique_ptr<kernels::glyphset>(new (std::nothrow) kernels::glyphset);
    if (!g) return g;
    const size_t most = 8 * (dbl ? 2 : 1) * std::max(set.size(), clear.size());
    g->wide = most > 8;
    g->set = set[0];
    g->clear = clear[0];
    g->lanes = format::lanemasks(lsb);
    if (most > 32) {
        big.reset(new (std::nothrow) char[256][64]);
        if (!big) return nullptr;
        g->big = big.get();
    }
    for (int b = 0; b < 256; ++b) {
        char* text = g->big ? big[size_t(b)] : g->text[b];
        size_t at = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const std::string& t = b & format::mask(i, lsb) ? set : clear;
            for (int k = 0; k < (dbl ? 2 : 1); ++k, at += t.size()) std::memcpy(text + at, t.data(), t.size());
        }
        g->len[b] = static_cast<unsigned char>(at);
    }
    return g;
}

// The input block a dump needs: rows (or bands) that get their values are
// held whole, a row of bits with the byte its last bit shares; a smaller
// input of byte rows is read whole.
size_t inputblock(int64_t size, int32_t n, const dumpstyle& style) {
    if (style.bits)
        return n <= 8 * size ? std::max<size_t>(dumper::inblock, size_t(n) / 8 + 2) : dumper::inblock;
    // A band wider than the input is its last: past the block it waits in
    // a temporary file (see dumpbands.cpp).
    if (style.vertical) return n <= size ? std::max<size_t>(dumper::inblock, size_t(n)) : dumper::inblock;
    if (size < int64_t(dumper::inblock)) return std::max<size_t>(size_t(size), 1);
    return n <= size ? std::max<size_t>(dumper::inblock, size_t(n)) : dumper::inblock;
}

}  // namespace

dumper::dumper(int64_t size, int32_t n, kernels::kset k, const dumpstyle& style)
    : size_(size),
      n_(n),
      set_(k),
      kit_(kernels::writekit(k)),
      // Only a row that will be printed with its values has to be held
      // whole; every other byte leaves the block once its glyphs are out.
      incap_(inputblock(size, n, style)) {
    setstyle(style);
    outcap_ = outputblock(size, n);
    if (incap_ < inblock && outcap_ < outblock) {
        // A small input and its whole dump: one allocation holds both
        // blocks, on cache lines, and a run touches a page or two of the
        // heap for them, not four. Page starts pay only in copies of many
        // pages.
        const size_t inroom = (incap_ + overread + linesize - 1) / linesize * linesize;
        outmem_.reset(new (std::nothrow) char[inroom + outcap_ + overwrite + linesize]);
        char* at = onstep(outmem_.get(), linesize);
        in_ = reinterpret_cast<unsigned char*>(at);
        out_ = at == nullptr ? nullptr : at + inroom;
        return;
    }
    inmem_.reset(new (std::nothrow) unsigned char[incap_ + overread + pagesize]);
    in_ = onpage(inmem_.get());
    outmem_.reset(new (std::nothrow) char[outcap_ + overwrite + pagesize]);
    out_ = onpage(outmem_.get());
}

// A dump of byte rows known to be small gets a block that holds it whole,
// with room for the header and footer of a name of ordinary length (a
// longer one is written in parts), and still every row the writer puts
// whole. Bands, rows of bits and doubled glyphs take the full block.
size_t dumper::outputblock(int64_t size, int32_t n) const {
    if (size >= int64_t(outblock) || style_.bits || style_.vertical || style_.dbl) return outblock;
    const uint64_t most = rowtext(size_t(n)) + (glyphw_ - 8) * size_t(n);
    const uint64_t text = (uint64_t(size) / uint64_t(n) + 1) * most + rowbreak + 1024;
    return size_t(std::min<uint64_t>(text, outblock));
}

dumper::~dumper() = default;

// Makes the input block hold cap bytes, before anything is in it; false,
// with the block as it was, when the memory cannot be had.
bool dumper::growblock(size_t cap) {
    std::unique_ptr<unsigned char[]> mem(new (std::nothrow) unsigned char[cap + overread + pagesize]);
    if (!mem) return false;
    inmem_ = std::move(mem);
    in_ = onpage(inmem_.get());
    incap_ = cap;
    winpos_ = 0;
    winhave_ = 0;
    return true;
}

void dumper::setstyle(const dumpstyle& style) {
    style_ = style;
    base_ = uint64_t(style.first);
    auto oneglyph = [](const std::string& t) { return !t.empty() && t.size() <= 4; };
    if (!oneglyph(style.set) || !oneglyph(style.clear) || (style.bits && style.vertical)) {
        styleok_ = false;
        return;
    }
    const format::glyph x = format::glyph::of(style.set), y = format::glyph::of(style.clear);
    const int times = style.dbl ? 2 : 1;
    for (int k = 0; k < times; ++k) {
        endtext_ += format::endtext(x);
        bittext_[1] += style.set;
        bittext_[0] += style.clear;
    }
    // A band's lines are bytes made of one bit of each of eight bytes,
    // first byte highest: their glyphs are in the default order.
    const bool lsb = style.lsb && !style.vertical;
    if (!(x == format::setglyph && y == format::clearglyph) || lsb || style.dbl) {
        gs_ = makeglyphs(style.set, style.clear, lsb, style.dbl, big_);
        if (!gs_) {
            styleok_ = false;
            return;
        }
        skit_ = kernels::stylekit(set_, gs_->wide, gs_->big != nullptr);
        if (gs_->wide) {
            glyphw_ = gs_->big ? 64 : sizeof gs_->text[0];
            wholerow_ = int64_t((outblock - 2 - rowbreak) / (glyphw_ + 4));
        }
    }
    if (!gs_) {
        fixed_ = kernels::tab.glyph[0];
        fixedstride_ = fixedcopy_ = 8;
        fixedw_ = 1;
    } else if (style.set.size() == style.clear.size()) {
        fixed_ = gs_->big ? big_[0] : gs_->text[0];
        fixedstride_ = gs_->big ? 64 : 32;
        fixedw_ = style.set.size() * size_t(times);
        fixedcopy_ = std::bit_ceil(std::max<size_t>(8, 8 * fixedw_));
    }
    if (fixed_) {
        // A band: 8 lines of a break, the glyphs of n bytes copied 8 a
        // copy, the bar; the values. A row of bits: the same of one line.
        const size_t groups = (size_t(n_) + 7) / 8;
        const size_t line = rowbreak + 2 + groups * fixedcopy_ + 2;
        const size_t most = (style.bits ? line + 4 * groups : 8 * line + 4 * size_t(n_)) + 4;
        if (most <= outblock / 2) fastline_ = most + 32;  // a band of one byte copies 32 at a time
        // A tail: ".a: ", up to 4 glyphs, "| " and a value of up to 2 digits.
        if (style.bits && (n_ == 1 || n_ == 2 || n_ == 4) && 4 + 4 * fixedw_ + 5 <= 32) {
            tails_.reset(new (std::nothrow) char[32][32]);
            if (!tails_) styleok_ = false;
            else maketails();
        }
        if (style.vertical && n_ >= 2 && n_ <= 8) {
            // The table and the 32 bytes the first line's glyphs are copied
            // with from its last entry.
            lines_.reset(new (std::nothrow) char[32 * 256 + 32]);
            if (!lines_) styleok_ = false;
        }
        if (style.vertical && n_ == 1) {
            columns_.reset(new (std::nothrow) char[256 * 256]);
            if (!columns_) styleok_ = false;
        }
    }
    // The row before, for a row that gets its values; written from like the
    // input block, so with the same room to read past its end.
    const int64_t unit = style.bits ? (int64_t(n_) + 7) / 8 : n_;
    if (style.squeeze && (style.bits ? n_ <= 8 * size_ : n_ <= size_)) {
        prev_.reset(new (std::nothrow) unsigned char[size_t(unit) + overread]);
        if (!prev_) styleok_ = false;
    }
    if (style.bits || style.vertical) {
        // A complete row of bits is held for its values; without one only
        // pieces of the last row are.
        const bool held = style.bits && n_ <= 8 * size_;
        const size_t most = held ? size_t(unit) : style.bits ? size_t(std::min<int64_t>(size_ + 1, linechunk)) : linechunk / 8;
        unitcap_ = most;
        unit_.reset(new (std::nothrow) unsigned char[most + overread]);
        if (!unit_) styleok_ = false;
    }
}

void dumper::reports(int64_t upto) {
    for (; nextrep_ < upto; nextrep_ += reportstep)
        if (prog_) prog_->report(nextrep_);
}

// Complete rows of bytes that were all read, written in runs that fit the
// output block, with one capacity check a run.
void dumper::rows(const unsigned char* s, size_t count, int64_t start) {
    const size_t n = size_t(n_);
    const size_t most = rowtext(n) + (glyphw_ - 8) * n;
    while (count > 0) {
        size_t fit = size_t(oend_ - o_) / most;
        if (fit == 0) {
            flush();
            continue;
        }
        // Up to the row that holds the next report position.
        size_t k = std::min(count, fit);
        if (nextrep_ >= start) k = std::min(k, size_t((nextrep_ - start) / int64_t(n)) + 1);
        o_ = skit_ ? skit_->rows(o_, s, n, k, uint64_t(start) + base_, hexof_, counts_, *gs_)
                   : kit_->rows(o_, s, n, k, uint64_t(start) + base_, hexof_, counts_);
        counts_.whole += k;
        s += k * n;
        start += int64_t(k * n);
        count -= k;
        reports(start);
    }
}

void dumper::flush() {
    if (!failed_ && o_ > out_ && !sink_->write(out_, size_t(o_ - out_)))
        failed_ = true;
    o_ = out_;
}

void dumper::room(size_t need) {
    if (size_t(oend_ - o_) < need) flush();
}

void dumper::put(std::string_view s) {
    while (!s.empty()) {
        if (o_ == oend_) flush();
        size_t k = std::min(s.size(), size_t(oend_ - o_));
        std::memcpy(o_, s.data(), k);
        o_ += k;
        s.remove_prefix(k);
    }
}

// Glyphs of a row not written whole (begun in an earlier block, not all
// read, or wider than fastrow), with one capacity check per call.
void dumper::glyphs(const unsigned char* s, size_t count) {
    while (count > 0) {
        size_t k = std::min(count, size_t(oend_ - o_) / glyphw_);
        if (k == 0) {
            flush();
            continue;
        }
        o_ = skit_ ? skit_->glyphs(o_, s, k, *gs_) : kit_->glyphs(o_, s, k);
        s += k;
        count -= k;
    }
}

// The values "%d " of count bytes at positions pos onwards; positions that
// were never read show -1.
void dumper::values(const unsigned char* s, size_t count, int64_t pos) {
    while (count > 0) {
        size_t k = std::min(count, size_t(oend_ - o_) / 4);
        if (k == 0) {
            flush();
            continue;
        }
        size_t good = size_t(std::clamp<int64_t>(badfrom_ - pos, 0, int64_t(k)));
        char* o = kit_->values(o_, s, good);
        for (size_t i = good; i < k; ++i, o += 3) std::memcpy(o, "-1 ", 3);
        o_ = o;
        s += k;
        pos += int64_t(k);
        count -= k;
    }
}

// Ends a row after its values and starts the one at offset next.
void dumper::rowend(int64_t next) {
    room(rowbreak);
    o_ = putbreak(o_, uint64_t(next) + base_, hexof_);
}

dumpstatus dumper::write(source& in, sink& out, std::string_view infile, progress* prog) {
    sink_ = &out;
    o_ = out_;
    oend_ = o_ + outcap_;
    failed_ = false;
    badfrom_ = size_;
    prog_ = prog;
    nextrep_ = 0;
    hexof_ = {};
    counts_ = {};
    haveprev_ = false;
    held_ = 0;

    format::fields head;
    head.size = uint64_t(size_);
    head.n = uint64_t(n_);
    head.ranged = style_.ranged;
    head.start = base_;
    head.x = format::glyph::of(style_.set);
    head.y = format::glyph::of(style_.clear);
    head.bits = style_.bits;
    head.lsb = style_.lsb;
    head.vertical = style_.vertical;
    head.dbl = style_.dbl;
    head.pad = style_.pad;
    pad_ = format::padwidth(head);
    kernels::padoffsets(hexof_, pad_);
    put(format::headertext(infile, head));
    put("\n");
    if (prog) prog->start();
    put(format::barline);
    if (style_.bits || style_.vertical) {
        const bool ok = style_.bits ? writebits(in) : writebands(in);
        return finish(infile, ok);
    }
    rowend(0);

    // The input block: buf holds the input from position pos on, have
    // bytes of it. row is where in buf the current row (the first one
    // whose values are not out) starts, done where the bytes whose glyphs
    // are out end: row <= done <= have. Everything before position
    // pos + row is written whole; the glyphs of [row, done) are out too.
    // left counts the bytes not yet read.
    unsigned char* buf = in_;
    const int64_t n = n_;
    int64_t pos = 0;
    size_t have = 0;
    size_t row = 0;
    size_t done = 0;
    int64_t left = size_;
    bool readfailed = false;

    // Glyphs of buf[from, to), with a report after each report position.
    auto emit = [&](size_t from, size_t to) {
        while (nextrep_ < pos + int64_t(to)) {
            size_t cut = size_t(nextrep_ - pos) + 1;
            glyphs(buf + from, cut - from);
            from = cut;
            reports(pos + int64_t(cut));
        }
        glyphs(buf + from, to - from);
    };

    for (;;) {
        size_t want = size_t(std::min<int64_t>(int64_t(incap_ - have), left));
        if (want > 0) {
            std::ptrdiff_t got = readfailed ? 0 : in.read(buf + have, want);
            if (got <= 0) {
                // A failed read, or the input ended early: the rest reads -1,
                // whose low byte is 0xFF.
                if (!readfailed) badfrom_ = pos + int64_t(have);
                readfailed = true;
                std::memset(buf + have, 0xFF, want);
                got = std::ptrdiff_t(want);
            }
            have += size_t(got);
            left -= got;
        }
        for (;;) {
            if (done == row && n <= wholerow_) {
                // Complete rows whose bytes were all read, whole.
                int64_t start = pos + int64_t(row);
                int64_t end = std::min({size_, badfrom_, pos + int64_t(have)});
                size_t count = end > start ? size_t((end - start) / n) : 0;
                if (prev_) squeezed(buf + row, count, start);
                else rows(buf + row, count, start);
                row = done = row + count * size_t(n);
            }
            // Then one row piecemeal: the one begun in the last block, one
            // with bytes not read, or one wider than the rows written whole.
            int64_t start = pos + int64_t(row);
            if (start + n > size_ || int64_t(row) + n > int64_t(have)) break;
            if (prev_ && hold(buf + row, start)) {
                row = done = row + size_t(n);
                continue;
            }
            emit(done, row + size_t(n));
            put("| ");
            values(buf + row, size_t(n), start);
            rowend(start + n);
            ++counts_.piecemeal;
            row = done = row + size_t(n);
        }
        // Squeezing, a row's glyphs wait until it is known whether it folds.
        if (!prev_ || pos + int64_t(row) + n > size_) {
            emit(done, have);
            done = have;
        }
        if (left == 0 || failed_) break;
        // Keep what the unfinished row still needs for its values.
        size_t keep = pos + int64_t(row) + n <= size_ ? row : done;
        std::memmove(buf, buf + keep, have - keep);
        pos += int64_t(keep);
        have -= keep;
        row -= keep;
        done -= keep;
    }

    if (!failed_) put(endtext_);  // the end-of-file read: -1, eight "#"
    return finish(infile, !readfailed);
}

dumpstatus dumper::finish(std::string_view infile, bool readok) {
    if (!failed_) {
        if (prog_) prog_->report(size_);  // the last report shows the whole size
        put("\n");
        put(format::footertext(infile));
        put(makerurl);
        put("\n");
        flush();
    }
    if (failed_) return dumpstatus::writefailed;
    return readok ? dumpstatus::done : dumpstatus::readfailed;
}

// --- squeezed rows ----------------------------------------------------------
// A complete row equal to the row before it, bytes not read included, and
// not the last complete row, is held back: nothing of it is written. The
// row that ends a run of held rows first writes what they come to: the one
// row as usual, or a "*" line for two or more. Since nothing is written
// while rows are held, the break the row before them ended with, the first
// held row's offset, is still the last text in the output block.

// Complete rows of bytes that were all read (see rows), squeezed. Rows of
// up to 16 bytes go to the row writer's squeezing loop (fixedsqueeze) in
// runs that fit the output block; of wider rows, every stretch between two
// runs of held rows goes to rows() in one call, a row equal to the one
// before it but alone included. Here a run of held rows is followed a row
// at a time for its first rows, then a stretch at a time; runs that
// continue from the rows before and into the rows after are held here.
void dumper::squeezed(const unsigned char* s, size_t count, int64_t start) {
    if (count == 0) return;
    const size_t n = size_t(n_);
    // Rows from here on are the last complete row or after it: never held.
    const int64_t lastrow = size_ - 2 * n_ - start;
    const size_t holdable = lastrow < 0 ? 0 : std::min(count, size_t(lastrow / n_) + 1);
    // Whether row j is held: it can be, and equals the row before it.
    auto same = [&](size_t j) {
        if (j >= holdable) return false;
        if (j > 0) return std::memcmp(s + j * n, s + (j - 1) * n, n) == 0;
        return haveprev_ && prevbad_ == n_ && std::memcmp(s, prev_.get(), n) == 0;
    };
    // The first row from j on that is not held.
    auto runend = [&](size_t j) {
        for (size_t k = 0; k < 4; ++k, ++j)
            if (!same(j)) return j;
        const size_t stretch = std::max<size_t>(1, 4096 / n);  // rows compared at once
        while (j < holdable) {
            size_t k = std::min(holdable - j, stretch);
            if (std::memcmp(s + j * n, s + (j - 1) * n, k * n) != 0) break;
            j += k;
        }
        while (same(j)) ++j;
        return j;
    };
    size_t i = 0;     // the first row not yet looked at
    size_t from = 0;  // the first row not yet written
    if (held_ > 0) {
        // A run held from the rows before these.
        i = from = runend(0);
        held_ += int64_t(i);
        reports(start + int64_t(i * n));
        if (i < count) unhold(i > 0 ? s + (i - 1) * n : prev_.get(), start + int64_t(i * n));
    }
    // Rows narrow enough for the writers at compile-time widths go to
    // them in runs that fit the output block and end at the row that holds
    // the next report position, as in rows().
    const bool narrowrows = n_ <= 16;
    const size_t most = rowtext(n) + (glyphw_ - 8) * n;
    while (i < count) {
        if (same(i) && (i + 1 == count || same(i + 1))) {
            // A run of held rows: two or more, or one at the end that may
            // go on in the rows after these.
            rows(s + from * n, i - from, start + int64_t(from * n));
            const size_t e = runend(i + 1);
            held_ = int64_t(e - i);
            firstheld_ = start + int64_t(i * n);
            reports(start + int64_t(e * n));
            i = from = e;
            if (i < count) unhold(s + (i - 1) * n, start + int64_t(i * n));
        } else if (narrowrows && i < holdable) {
            const size_t fit = size_t(oend_ - o_) / most;
            if (fit == 0) {
                flush();
                continue;
            }
            const int64_t at = start + int64_t(i * n);
            size_t k = std::min(holdable - i, fit);
            if (nextrep_ >= at) k = std::min(k, size_t((nextrep_ - at) / n_) + 1);
            const uint64_t off = uint64_t(at) + base_;
            const size_t done = skit_ ? skit_->squeeze(o_, s + i * n, n, k, off, hexof_, counts_, *gs_)
                                      : kit_->squeeze(o_, s + i * n, n, k, off, hexof_, counts_);
            counts_.whole += done;
            i = from = i + done;
            reports(start + int64_t(i * n));
        } else {
            // Wider rows: up to the next run, or to the end.
            i = i + 1 < holdable ? findrun<0>(s, n, i + 1, holdable) : count;
        }
    }
    rows(s + from * n, count - from, start + int64_t(from * n));
    std::memcpy(prev_.get(), s + (count - 1) * n, n);
    prevbad_ = n_;
    haveprev_ = true;
}

// Whether the complete row s at start is held back; when it is not, what
// was held is written and s becomes the row before.
bool dumper::hold(const unsigned char* s, int64_t start) {
    const int64_t n = n_;
    int64_t bad = std::clamp<int64_t>(badfrom_ - start, 0, n);
    if (haveprev_ && bad == prevbad_ && start + 2 * n <= size_ && std::memcmp(s, prev_.get(), size_t(n)) == 0) {
        if (held_++ == 0) firstheld_ = start;
        reports(start + n);
        return true;
    }
    if (held_ > 0) unhold(prev_.get(), start);
    std::memcpy(prev_.get(), s, size_t(n));
    prevbad_ = bad;
    haveprev_ = true;
    return false;
}

// Writes the rows held back, each equal to row, before the row at next.
void dumper::unhold(const unsigned char* row, int64_t next) {
    if (held_ == 1) {
        putrow(row, firstheld_);
    } else {
        size_t len = breaklen(uint64_t(firstheld_) + base_, pad_);
        if (size_t(o_ - out_) >= len) o_ -= len;
        put("\n*");
        rowend(next);
    }
    held_ = 0;
}

// One complete row at start whose break is out, with its values and the
// next row's break.
void dumper::putrow(const unsigned char* s, int64_t start) {
    glyphs(s, size_t(n_));
    put("| ");
    values(s, size_t(n_), start);
    rowend(start + n_);
    ++counts_.piecemeal;
}

}  // namespace quorlex
