#include "converter/engine/reverse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "converter/engine/revreader.h"
#include "converter/format/bits.h"
#include "converter/format/glyphs.h"
#include "converter/format/header.h"
#include "converter/format/offsets.h"
#include "converter/format/tables.h"
#include "converter/kernels/read.h"


namespace quorlex {

namespace rev {

// Takes a line end, "\n" or "\r\n", if one is here.
bool reader::takeeol() {
    const size_t avail = need(2);
    if (avail >= 1 && b_[pos_] == '\n') {
        ++pos_;
    } else if (avail >= 2 && b_[pos_] == '\r' && b_[pos_ + 1] == '\n') {
        pos_ += 2;
    } else {
        return false;
    }
    newline();
    return true;
}

// Whether a line ends here or the text does.
bool reader::ateol() {
    const size_t avail = need(2);
    return avail == 0 || b_[pos_] == '\n' || (avail >= 2 && b_[pos_] == '\r' && b_[pos_ + 1] == '\n');
}

bool reader::fail(int64_t line, int64_t col, std::string what) {
    faulted_ = true;
    r_.fault = {line, col, std::move(what)};
    return false;
}

// Makes room in the window for the first bytes of the row, at most n.
bool reader::room(uint64_t bytes) {
    if (!grow(bytes, rowmax_)) {
        nomemory_ = true;
        return false;
    }
    rowbuf_ = row_.get();
    return true;
}

// The settled row's first len bytes to the output: from the window, or
// read back from the file a window at a time.
bool reader::putrow(uint64_t len) {
    if (!spilled()) {
        put(row_.get(), size_t(len));
        return true;
    }
    const uint64_t piece = rowcap_;
    for (uint64_t i = 0; i < len && !writefailed_; i += piece) {
        const size_t k = size_t(std::min(piece, len - i));
        const unsigned char* p = rowat(i, k);
        if (p == nullptr) return nospill();
        put(p, k);
    }
    return true;
}

// The header, up to the ":|" of its last line. The text is taken into t
// until one of its ", Size:" starts the fields; t holds at most headermax
// bytes, so what it took past the header is still in the input block.
bool reader::header() {
    std::string t;
    auto take = [&] {
        if (t.size() >= headermax || !more()) return false;
        const size_t k = std::min(end_ - pos_, headermax - t.size());
        t.append(reinterpret_cast<const char*>(b_) + pos_, k);
        pos_ += k;
        return true;
    };
    auto failat = [&](size_t i, std::string what) {
        const int64_t line = 1 + std::count(t.begin(), t.begin() + ptrdiff_t(i), '\n');
        const size_t nl = i == 0 ? std::string::npos : t.rfind('\n', i - 1);
        return fail(line, int64_t(i - (nl == std::string::npos ? 0 : nl + 1)) + 1, std::move(what));
    };
    const std::string_view file = format::filefield;
    const std::string nofile = "expected \"" + std::string(file) + "\"";
    bool last = !take();
    size_t from = file.size();         // where to look for the next ", Size:"
    size_t occ = std::string::npos;    // the ", Size:" being tried
    size_t worstat = 0;                // the furthest fault of those tried
    std::string worst;
    for (;; last = !take()) {
        if (t.size() < file.size() && !last) continue;
        if (t.empty()) return fail(1, 1, "the dump is empty");
        for (size_t i = 0; i < file.size(); ++i) {
            if (i == t.size()) return failat(i, "the dump ends inside the header");
            if (t[i] != file[i])
                return failat(0, t.rfind("\xef\xbb\xbf", 0) == 0 ? nofile + ", found a byte order mark" : nofile);
        }
        for (;;) {
            if (occ == std::string::npos) {
                occ = t.find(format::sizefield, from);
                if (occ == std::string::npos) {
                    from = std::max(from, t.size() - std::min(t.size(), format::sizefield.size() - 1));
                    break;
                }
            }
            format::fields f;
            format::fieldfault bad;
            size_t end = 0;
            const format::got g = format::parsefields(t, occ, last, f, end, bad);
            if (g == format::got::more) break;
            if (g == format::got::ok) {
                pos_ -= t.size() - end;
                r_.name.reserve(occ - file.size());
                for (size_t i = file.size(); i < occ; ++i)
                    if (!(t[i] == '\r' && i + 1 < occ && t[i + 1] == '\n')) r_.name += t[i];
                n_ = f.n;
                size_ = f.size;
                start_ = f.start;
                x_ = f.x;
                y_ = f.y;
                single_ = x_.len == 1 && y_.len == 1;
                // A doubled glyph is one of twice its bytes, where that fits a word.
                rowfast_ = !f.dbl || std::max(x_.len, y_.len) <= 2;
                rx_ = rowfast_ && f.dbl ? format::glyph::of(x_.text() + x_.text()) : x_;
                ry_ = rowfast_ && f.dbl ? format::glyph::of(y_.text() + y_.text()) : y_;
                rxw_ = kernels::wordof(rx_.b, rx_.len);
                ryw_ = kernels::wordof(ry_.b, ry_.len);
                rowmixed_ = rx_.len != ry_.len ? k_.mixedfor(rxw_, ryw_, rx_.len, ry_.len) : k_.mixed;
                rowlsb_ = f.lsb;
                padw_ = format::padwidth(f);
                r_.width = int32_t(f.n);
                r_.bits = f.bits;
                r_.start = int64_t(f.start);
                r_.ranged = f.ranged;
                f_ = f;
                laid_ = f.bits || f.lsb || f.vertical || f.dbl || f.pad;
                rowmax_ = f.bits ? f.n / 8 + 2 : f.n;
                line_ = 1 + std::count(t.begin(), t.begin() + ptrdiff_t(end), '\n');
                linestart_ = end - 2;
                return true;
            }
            if (worst.empty() || bad.at >= worstat) {
                worstat = bad.at;
                worst = bad.what;
            }
            from = occ + 1;
            occ = std::string::npos;
        }
        if (!last) continue;
        const bool full = !eof_;
        if (!worst.empty()) {
            if (full && worstat == t.size()) return fail(1, 1, "the header is longer than 64 KiB");
            return failat(worstat, worst);
        }
        const size_t nl = t.find('\n');
        if (nl != std::string::npos) return failat(nl, "expected \"" + std::string(format::sizefield) + "\"");
        if (full) return fail(1, 1, "the header is longer than 64 KiB");
        return failat(t.size(), "the dump ends inside the header");
    }
}

// The rest of the ":| " line.
bool reader::barline() {
    if (need(3) > 0 && b_[pos_] == ' ') ++pos_;
    if (need(2) == 0) return failhere("the dump ends before its end-of-data row");
    if (!takeeol()) return fail(line_, 1, "expected \"" + std::string(format::barline) + "\"");
    return true;
}

// Whole bytes of glyphs of which one is longer than a byte, from pos_,
// as far as the text in the block holds them; stops, with nothing taken of
// that byte, at the first byte of eight that are not all glyphs, which the
// careful way then reads. Only fails when row_ cannot grow.
bool reader::glyphbytes(uint64_t& g) {
    const uint64_t gmax = 8 * n_;
    const size_t lx = x_.len, ly = y_.len, lmax = std::max(lx, ly), lmin = std::min(lx, ly);
    // A byte's eight glyphs at their longest, and a word at the last one's
    // start.
    const size_t span = 8 * lmax + 4;
    const size_t avail = need(size_t(std::min<uint64_t>((gmax - g) * lmax + 4, cap_ / 2)));
    if (avail < span) return true;
    // The window moves on only for a glyph, so that it still holds the last
    // byte of a row that ends at its end.
    const bool glyph = b_[pos_] == x_.b[0] || b_[pos_] == y_.b[0];
    if (glyph && !slide(g / 8)) return nospill();
    if (!room(std::min<uint64_t>(gmax, g + avail / lmin) / 8 + 1)) return false;
    // The kernels count the glyphs of the window, and stop at its end.
    const uint64_t gbase = 8 * rowbase_, wmax = std::min(gmax, gbase + 8 * rowcap_) - gbase;
    uint64_t wg = g - gbase;
    const unsigned char* const b = b_;
    const size_t end = end_, p = pos_;
    const kernels::glyphword x = kernels::wordof(x_.b, lx), y = kernels::wordof(y_.b, ly);
    unsigned char* const row = row_.get();
    // The set's kernel, then the scalar one for what a vector kernel's
    // stride leaves of the row.
    const kernels::readset& s = kernels::scalarreaders;
    pos_ = (lx != ly ? k_.mixed : k_.even[lx - 2])(b, p, end, wg, wmax, row, x, y, lx, ly);
    if (wg < wmax) {
        const uint64_t before = wg;
        pos_ = (lx != ly ? s.mixed : s.even[lx - 2])(b, pos_, end, wg, wmax, row, x, y, lx, ly);
        r_.counts.scalartail += int64_t((wg - before) / 8);
    }
    g = wg + gbase;
    return true;
}

// The glyphs of a row, from pos_ up to the first byte that is not one
// (or the end of the text), into row_. g counts them; bytestart is where
// the glyphs of the last byte begun start.
bool reader::glyphs(uint64_t& g, uint64_t& bytestart) {
    const uint64_t gmax = 8 * n_;
    auto toolong = [&] { return failhere("the row holds more than " + bytes(n_)); };
    acc_ = 0;
    if (!single_) {
        for (;;) {
            if (g % 8 == 0 && g < gmax && !glyphbytes(g)) return false;
            if (need(4) == 0) return true;
            const unsigned char* p = b_ + pos_;
            const size_t avail = end_ - pos_;
            // Most often the "|" after a row's last glyph.
            if (p[0] != x_.b[0] && p[0] != y_.b[0]) return true;
            unsigned bit;
            size_t len;
            if (avail >= x_.len && std::memcmp(p, x_.b, x_.len) == 0) {
                bit = 1;
                len = x_.len;
            } else if (avail >= y_.len && std::memcmp(p, y_.b, y_.len) == 0) {
                bit = 0;
                len = y_.len;
            } else {
                return true;
            }
            if (g == gmax) return toolong();
            if (!fits(g / 8)) return false;
            if (g % 8 == 0) {
                bytestart = at();
                acc_ = 0;
            }
            acc_ |= bit != 0 ? format::mask(unsigned(g % 8)) : 0u;
            if (++g % 8 == 0) {
                row_[g / 8 - 1 - rowbase_] = static_cast<unsigned char>(acc_);
                ++r_.counts.glyphwise;
            }
            pos_ += len;
        }
    }
    const unsigned char x = x_.b[0], y = y_.b[0];
    // The kernel counts the glyphs of the window, and stops at its end.
    const auto gather = [&](size_t from, size_t e) {
        const uint64_t gbase = 8 * rowbase_;
        uint64_t wg = g - gbase;
        const size_t to = k_.glyphs(b_, from, e, wg, std::min(gmax, gbase + 8 * rowcap_) - gbase, row_.get(), x, y);
        g = wg + gbase;
        return to;
    };
    while (more()) {
        size_t p = pos_;
        const size_t e = end_;
        if ((b_[p] == x || b_[p] == y) && !slide(g / 8)) return nospill();  // as in glyphbytes
        if (!room(std::min(gmax, g + (e - p)) / 8 + 1)) return false;
        if (g % 8 == 0) p = gather(p, e);
        for (; p < e; ++p) {
            const unsigned char c = b_[p];
            unsigned bit;
            if (c == x) {
                bit = 1;
            } else if (c == y) {
                bit = 0;
            } else {
                pos_ = p;
                return true;
            }
            if (g == gmax) {
                pos_ = p;
                return toolong();
            }
            if (g % 8 == 0) {
                if (g / 8 == rowbase_ + rowcap_) break;  // the window is full
                bytestart = base_ + p;
                acc_ = 0;
            }
            acc_ |= bit != 0 ? format::mask(unsigned(g % 8)) : 0u;
            if (++g % 8 == 0) {
                row_[g / 8 - 1 - rowbase_] = static_cast<unsigned char>(acc_);
                ++r_.counts.glyphwise;
                if (e - p > 16) p = gather(p + 1, e) - 1;
            }
        }
        pos_ = p;
    }
    return true;
}

// From the "|" of a complete row to the end of its line: 1 when its values
// are those of its bytes, 0 when they differ, are missing or cut short,
// -1 when the text ends there.
int reader::values() {
    ++pos_;
    const size_t n = size_t(n_);
    // Most rows: the text as the writer makes it, trailing space or not,
    // compared a value at a time with the text each byte's value has, in
    // pieces of up to fastn_ values that fit in half a block; pos_ is at
    // the blank before value idx.
    uint64_t idx = 0;
    for (;;) {
        const size_t k = std::min(size_t(n - idx), size_t(fastn_));
        if (need(4 * k + 8) < 4 * k + 8 || b_[pos_] != ' ') break;
        const unsigned char* q = b_ + pos_ + 1;
        const unsigned char* row = rowat(idx, k);
        if (row == nullptr) {
            nospill();
            return -1;
        }
        // Fewer than sixteen bytes get nothing from the AVX2 kernel.
        const bool same = k < 16 ? kernels::scalarvalues(q, row, k) : k_.values(q, row, k);
        if (!same) break;
        if (idx + k < n) {
            // More follow, after the last one's blank.
            if (*q != ' ') break;
            pos_ = size_t(q - b_);
            idx += k;
            continue;
        }
        if (*q == ' ') ++q;
        size_t e = size_t(q - b_);
        if (b_[e] == '\r') ++e;  // the room asked for covers it
        if (b_[e] == '\n' && (e == size_t(q - b_) || b_[e - 1] == '\r')) {
            pos_ = e + 1;
            newline();
            ++r_.counts.inplace;
            return 1;
        }
        break;
    }
    return parsevalues(idx, n, [&](uint64_t i, unsigned v) {
        const unsigned char* b = rowat(i, 1);
        return b == nullptr ? -1 : int(v == *b);
    });
}

// Complete rows as the writer makes them, one-byte glyphs, each one's
// whole text (len bytes) in the block and at the offset next expects:
// their bytes go straight into the output block, next moves past them.
// Returns how many; it stops, with nothing of that row taken, at any other
// row, which the careful way then reads. The state it changes is kept in
// locals, so that the loop is not held up by stores and loads of it.
uint64_t reader::wholerows(offtext& next, uint64_t limit, size_t len) {
    if (need(len) < len) return 0;
    // Rows of one and two bytes go the narrow way; this one takes a few of
    // those it declines, then lets it try again.
    uint64_t most = UINT64_MAX;
    if (n_ <= 2) {
        const uint64_t k = narrowrows(next, limit);
        if (k > 0 || writefailed_) return k;
        if (need(len) < len) return 0;
        if (narrow_) most = 64;
    }
    const size_t n = size_t(n_);
    const unsigned char* const b = b_;
    const size_t end = end_;
    const unsigned char x = rx_.b[0], y = ry_.b[0];
    const bool single = rx_.len == 1 && ry_.len == 1, lsb = rowlsb_;
    const kernels::rowfn kernel = lsb ? k_.lsbrow : k_.row;
    // Glyphs longer than a byte: the set's glyph kernel, the scalar one for
    // what its stride leaves, then the values kernel.
    const size_t lx = rx_.len, ly = ry_.len;
    const kernels::widefn wide = lx != ly ? rowmixed_ : k_.even[std::clamp<size_t>(lx, 2, 4) - 2];
    const kernels::widefn widetail =
        lx != ly ? kernels::scalarreaders.mixed : kernels::scalarreaders.even[std::clamp<size_t>(lx, 2, 4) - 2];
    const kernels::glyphword xw = kernels::wordof(rx_.b, lx), yw = kernels::wordof(ry_.b, ly);
    // Of two lengths, the set's whole-row kernel first, if it has one.
    const kernels::mixedrowfn whole = lx != ly ? k_.mixedrowfor(xw, yw, lx, ly) : nullptr;
    // And its rows kernel, which takes them a run at a time.
    const kernels::mixedrowsfn mixedrun = whole != nullptr && !lsb ? k_.mixedrowsfor(xw, yw, lx, ly) : nullptr;
    uint64_t tail = 0, mixed = 0;  // bytes the scalar kernel took, rows the whole-row one
    // After a row's glyphs, from p: "| " and the values; with lsb the bytes
    // are turned round first.
    const auto rowend = [&](size_t p, unsigned char* out, const unsigned char*& q) {
        if (b[p] != '|' || b[p + 1] != ' ') return false;
        if (lsb)
            for (size_t i = 0; i < n; ++i) out[i] = reversal[out[i]];
        q = b + p + 2;
        return n < 16 ? kernels::scalarvalues(q, out, n) : k_.values(q, out, n);
    };
    // A row of longer glyphs, each byte's gathered msb first.
    const auto laidrow = [&](size_t p, unsigned char* out, const unsigned char*& q) {
        uint64_t g = 0;
        p = wide(b, p, end, g, 8 * n, out, xw, yw, lx, ly);
        if (g < 8 * n) {
            const uint64_t before = g;
            p = widetail(b, p, end, g, 8 * n, out, xw, yw, lx, ly);
            tail += (g - before) / 8;
        }
        return g == 8 * n && rowend(p, out, q);
    };
    // Of two lengths, by the whole-row kernel; what it does not take whole
    // as above.
    const auto mixedrow = [&](size_t p, unsigned char* out, const unsigned char*& q) {
        size_t wp = p;
        if (!whole(b, wp, end, n, out, xw, yw)) return laidrow(p, out, q);
        ++mixed;
        return rowend(wp, out, q);
    };
    unsigned char* const obuf = reinterpret_cast<unsigned char*>(obuf_.get());
    size_t pos = pos_, oused = oused_;
    uint64_t taken = 0;             // rows in all
    uint64_t windowed = 0;          // of the rows kernel's, from fixed windows
    uint64_t lines = 0, since = 0;  // lines and bytes since the last flush
    const auto sync = [&] {
        pos_ = pos;
        oused_ = oused;
        line_ += int64_t(lines);
        linestart_ = base_ + pos;
        written_ += int64_t(since);
        if (since > 0) lastinplace_ = true;
        lines = since = 0;
    };
    // Rows of 3 to 15 bytes of one-byte glyphs a run at a time, as far as
    // the rows kernel takes them, of 3 to 16 of them doubled by their own,
    // of glyphs of two lengths by the whole-row kernel's (its rows counted
    // with that kernel's); the loop below reads the row it stops at.
    const bool pairs = f_.dbl && single_ && n >= 3 && n <= 16;
    const bool runs = (single && n >= 3 && n < 16) || pairs || mixedrun != nullptr;
    const kernels::rowsfn rowskernel = pairs ? k_.pairrows : k_.rows;
    uint64_t run = 0;  // rows the rows kernels took
    // The loop of each way, made apart, so that each has only its own
    // code: a row at a time, with a rows kernel, with the whole-row one.
    enum { rowway, runway, mixedway };
    const auto loop = [&]<int WAY>() {
        while (end - pos >= len && taken < most) {
            if (WAY == runway && b[pos] != '*' && next.value() <= limit) {
                const uint64_t upto = std::min({(limit - next.value()) / n, (outblock - oused) / n, most - taken});
                size_t p = pos;
                uint64_t k = 0;
                if (upto > 0)
                    k = mixedrun != nullptr ? mixedrun(b, p, end, len, next, upto, n, obuf + oused, xw, yw, windowed)
                                            : rowskernel(b, p, end, len, next, upto, n, obuf + oused, x, y, lsb);
                if (k > 0) {
                    pos = p;
                    oused += size_t(k) * n;
                    since += k * n;
                    taken += k;
                    lines += k;
                    run += k;
                    continue;
                }
            }
            // A "*" after a row taken here, the copies it stands for in the
            // block, and the complete row after it: all of them or none.
            uint64_t copies = 0;
            size_t at = pos;  // the row's offset
            const uint64_t before = next.value();
            if (b[pos] == '*') {
                if (taken == 0 || end - pos < len + 24) break;
                at = pos + 1;
                if (b[at] == '\r') ++at;
                if (b[at++] != '\n') break;
                uint64_t v = 0;
                unsigned bit = 0;
                if ((padw_ > 0 ? format::offsetat(b + at, end - at, padw_, false, v, bit)
                               : format::offsetat(b + at, end - at, v)) == 0)
                    break;
                const uint64_t prev = next.value() - n;
                if (v <= next.value() || v >= endoff_) break;
                const uint64_t gap = (v - prev) / n;
                // The copies and the row fit in the block; else the careful way.
                if (gap * n != v - prev || gap > (outblock - oused) / n) break;
                copies = gap - 1;
                next.set(v);
            }
            if (copies == 0) {
                if (next.value() + n > limit) break;
                if (outblock - oused < n) {
                    sync();
                    flush();
                    if (writefailed_) return false;
                    oused = 0;
                }
            }
            const unsigned char* q = nullptr;
            bool ok = next.matches(b + at, end - at) && b[at + next.len() + 1] == ' ' &&
                      (single           ? kernel(b + at + next.len() + 2, n, obuf + oused + copies * n, x, y, q)
                       : WAY == mixedway || (WAY == runway && whole != nullptr)
                           ? mixedrow(at + next.len() + 2, obuf + oused + copies * n, q)
                           : laidrow(at + next.len() + 2, obuf + oused + copies * n, q));
            if (ok) {
                if (*q == ' ') ++q;
                if (*q == '\r') ++q;
                ok = *q == '\n';
            }
            if (!ok) {
                next.set(before);  // nothing of a "*" taken
                break;
            }
            if (copies > 0) {
                // The copies, doubling those made, from the last row.
                unsigned char* const c = obuf + oused;
                const size_t clen = size_t(copies) * n;
                std::memcpy(c, c - n, n);
                for (size_t have = n; have < clen; have *= 2) std::memcpy(c + have, c, std::min(have, clen - have));
                lines += 1;
            }
            pos = size_t(q - b) + 1;
            oused += size_t(copies + 1) * n;
            since += (copies + 1) * n;
            ++taken;
            ++lines;
            next.set(next.value() + n);
        }
        return true;
    };
    const bool done = runs              ? loop.template operator()<runway>()
                      : whole != nullptr ? loop.template operator()<mixedway>()
                                         : loop.template operator()<rowway>();
    if (!done) return 0;
    sync();
    r_.counts.wholerows += int64_t(taken);
    r_.counts.scalartail += int64_t(tail);
    if (mixedrun != nullptr) {
        r_.counts.mixedrows += int64_t(run);
        r_.counts.mixedruns += int64_t(run);
        r_.counts.mixedwindows += int64_t(windowed);
    } else {
        (pairs ? r_.counts.pairruns : r_.counts.runrows) += int64_t(run);
    }
    r_.counts.mixedrows += int64_t(mixed);
    return taken;
}

// The text wholerows needs in the block: the offset, 8n glyphs, the
// values and the room the values kernels ask for; 0 when the rows are too
// wide for it. Its rows are whole in the window, where "*" and the careful
// way find the last one. With longer glyphs a byte's text is at most 8
// four-byte glyphs and its value.
size_t reader::wholelen() {
    const uint64_t n = n_;
    const uint64_t perbyte = rx_.len == 1 && ry_.len == 1 ? 12 : 8 * std::max(rx_.len, ry_.len) + 4;
    const bool whole = n <= (cap_ / 2 - std::min<size_t>(cap_ / 2, 48)) / perbyte && n <= window_;
    return whole ? size_t(perbyte * n + 48) : 0;
}

bool reader::rows() {
    const uint64_t n = n_;
    const uint64_t limit = start_ + size_;          // just past the last byte
    const uint64_t endoff = start_ + size_ / n * n;  // the end-of-data row's offset
    endoff_ = endoff;
    rowlen_ = size_t(n);
    const std::string pair = "expected \"" + x_.text() + "\" or \"" + y_.text() + "\"";
    const std::string toomany = "the rows hold more than the header's size of " + bytes(size_);
    const char* nofull = "expected a complete row after \"*\"";
    fastn_ = std::min<uint64_t>((cap_ / 2 - 8) / 4, window_);  // a piece of the row the window holds
    const size_t wholelen = this->wholelen();
    const bool whole = wholelen > 0;
    if (whole && !room(n)) return false;
    offtext next(start_);
    uint64_t prev = 0;  // the offset of the last complete row
    bool havefull = false, afterstar = false;
    auto isfooter = [&](const unsigned char* p, size_t avail) {
        return avail >= format::footerstart.size() &&
               std::memcmp(p, format::footerstart.data(), format::footerstart.size()) == 0;
    };
    for (;;) {
        if (whole && wholerows(next, limit, wholelen) > 0) {
            prev = next.value() - n;
            havefull = true;
            afterstar = false;
            continue;
        }
        if (writefailed_) return false;
        // The careful way reads into row_.
        keeplast();
        const int64_t rowline = line_;
        const size_t avail = need(20);
        if (avail == 0) return failhere("the dump ends before its end-of-data row");
        const unsigned char* p = b_ + pos_;
        if (p[0] == '*') {
            if (!havefull) return failhere("\"*\" with no row before it");
            ++pos_;
            if (avail > 1 && !takeeol()) return failhere("expected the end of the line after \"*\"");
            afterstar = true;
            // The next row's offset is checked here, and the run's copies
            // made, so that the row itself may be read the fast way.
            const size_t left = need(20);
            if (left == 0) return failhere("the dump ends before its end-of-data row");
            const unsigned char* o = b_ + pos_;
            if (o[0] == '*') return failhere(nofull);
            uint64_t v = 0;
            if (format::offsetat(o, left, v) == 0) {
                if (isfooter(o, left)) return failhere(nofull);
                return failhere("expected an offset in upper-case hexadecimal");
            }
            const uint64_t gap = v > prev ? (v - prev) / n : 0;  // rows, one division
            if (v <= prev || gap * n != v - prev)
                return failhere("the gap after \"*\" is not a whole number of rows");
            if (gap == 1) return failhere("\"*\" stands for no rows");
            if (v == endoff) return failhere(nofull);
            if (v > endoff) return failhere(toomany);
            if (spilled()) {
                // The row is in the file: each copy is read back from it.
                for (uint64_t c = 1; c < gap && !writefailed_; ++c)
                    if (!putrow(n)) return false;
            } else {
                repeat(gap - 1);
            }
            if (writefailed_) return false;
            next.set(v);
            continue;
        }
        // The offset, which after a "*" is checked already.
        if (!next.matches(p, avail)) {
            if (isfooter(p, avail)) return failhere("the end-of-data row is missing");
            if (avail <= next.len() && std::memcmp(p, next.digits().data(), avail) == 0) {
                pos_ = end_;
                return failhere("the dump ends inside a row");
            }
            return failhere("expected offset " + next.digits());
        }
        const uint64_t off = next.value();
        pos_ += next.len() + 1;

        begin();
        uint64_t g = 0, bytestart = at();
        if (need(1) > 0 && b_[pos_] == ' ') {
            ++pos_;
            if (!glyphs(g, bytestart)) return false;
        } else if (!ateol()) {
            return failhere("expected \": \" after the offset");
        }
        // A row cut short, unless it is a whole end-of-data row.
        const bool cut = need(1) == 0;
        const auto faultat = [&](int64_t col, std::string what) {
            return cut ? failhere("the dump ends inside a row") : fail(rowline, col, std::move(what));
        };
        const auto notwhole = [&] { return faultat(colof(bytestart), "the glyphs are not a whole number of bytes"); };

        if (!cut && b_[pos_] == '|') {
            if (g % 8 != 0) return notwhole();
            if (g < 8 * n) return failhere("the row holds " + bytes(g / 8) + ", not " + std::to_string(n));
            if (off + n > limit) return fail(rowline, 1, toomany);
            if (!settle(n)) return nospill();
            const int same = values();
            if (same < 0) return false;
            ++r_.counts.carefulrows;
            if (same == 0 && r_.mismatched++ == 0) r_.firstmismatch = rowline;
            if (!putrow(n) || writefailed_) return false;
            prev = off;
            next.set(off + n);
            havefull = true;
            afterstar = false;
            continue;
        }
        if (!ateol()) return failhere(pair);

        // The end-of-data row: the bytes of a partial row, if any, then
        // eight set glyphs.
        if (afterstar) return faultat(1, nofull);
        if (x_.len == 1 && x_.b[0] == ' ' && off == endoff) {
            // Set glyphs trimmed from the end of the line.
            const uint64_t want = 8 * (limit - off) + 8;
            for (; g < want; ++g) {
                acc_ = (g % 8 == 0 ? 0u : acc_) | format::mask(unsigned(g % 8));
                if ((g + 1) % 8 == 0) {
                    if (!fits(g / 8)) return false;
                    row_[g / 8 - rowbase_] = static_cast<unsigned char>(acc_);
                }
            }
        }
        if (g % 8 != 0) return notwhole();
        if (g == 0 || row_[g / 8 - 1 - rowbase_] != 0xFF)
            return faultat(colof(at()), "expected \"|\" or the end-of-data glyphs");
        const uint64_t held = off - start_ + g / 8 - 1;
        if (held != size_)
            return faultat(1, "the rows hold " + bytes(held) + ", but the header's size is " + std::to_string(size_));
        if (!settle(g / 8 - 1)) return nospill();
        if (!putrow(g / 8 - 1) || writefailed_) return false;
        takeeol();
        return true;
    }
}

// The three footer lines; the last one's web address may be any.
bool reader::footer() {
    const std::string want = format::footertext(r_.name);
    const int64_t first = line_;
    const size_t namefrom = format::footerstart.size(), nameto = namefrom + r_.name.size() + 2;
    for (size_t i = 0; i < want.size(); ++i) {
        const size_t avail = need(2);
        if (avail == 0)
            return failhere(i == 0 ? "the dump ends before its footer" : "the dump ends inside its footer");
        unsigned char c = b_[pos_];
        size_t step = 1;
        if (c == '\r' && avail >= 2 && b_[pos_ + 1] == '\n') {
            c = '\n';
            step = 2;
        }
        if (c != static_cast<unsigned char>(want[i])) {
            if (i >= namefrom && i < nameto) return fail(first, int64_t(namefrom) + 1, "the footer names another file");
            return failhere("expected the footer");
        }
        pos_ += step;
        if (c == '\n') newline();
    }
    // The address: at most addressmax bytes of text, then a line end or the
    // end of the dump. A control byte (a NUL of padding) is text after it.
    for (size_t len = 0;; ++len) {
        const size_t avail = need(2);
        if (avail == 0) return true;
        const unsigned char c = b_[pos_];
        if (c == '\n' || (c == '\r' && avail >= 2 && b_[pos_ + 1] == '\n')) {
            pos_ += c == '\n' ? 1 : 2;
            newline();
            break;
        }
        if (c < 0x20 || c == 0x7F || len == format::addressmax) return failhere("text after the footer");
        ++pos_;
    }
    if (more()) return failhere("text after the footer");
    return true;
}

revresult reader::run() {
    clearspill();
    if (!revinput::ready() || !revoutput::ready()) {
        r_.status = revresult::nomemory;
        return r_;
    }
    const bool ok = header() && barline() && (laid_ ? layrows() : rows()) && footer();
    if (ok) flush();
    r_.size = written_;
    r_.counts.spilled = int64_t(spilledbytes_);
    if (readfailed_)
        r_.status = revresult::readfailed;
    else if (faulted_)
        r_.status = revresult::faulty;
    else if (nomemory_)
        r_.status = spillfault() ? revresult::nospill : revresult::nomemory;
    else if (writefailed_)
        r_.status = revresult::writefailed;
    else
        r_.status = revresult::done;
    return r_;
}

}  // namespace rev

revresult reversedump(source& in, sink& out, size_t block, kernels::kset k, size_t window) {
    rev::reader rd(in, out, block, window, k);
    return rd.run();
}

std::string mismatchnote(const revresult& r) {
    if (r.mismatched == 0) return {};
    const std::string line = std::to_string(r.firstmismatch);
    if (r.mismatched == 1)
        return "1 row has values that differ from their glyphs; the glyphs were used; it is line " + line;
    return std::to_string(r.mismatched) +
           " rows have values that differ from their glyphs; the glyphs were used; the first is line " + line;
}

std::string faulttext(const std::string& dumpfile, const revfault& f) {
    return dumpfile + ":" + std::to_string(f.line) + ":" + std::to_string(f.col) + ": " + f.what;
}

}  // namespace quorlex
