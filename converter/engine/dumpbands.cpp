// The writer's bands: n bytes a band of 8 text lines, line k showing bit k
// of each byte in the stream's order (see docs/format.md). A line's glyphs
// come from line bytes, each gathering one bit of eight input bytes, first
// byte highest, through the row kits' glyph writers.
#include "converter/engine/dump.h"
#include "converter/engine/bandruns.h"
#include "converter/format/bits.h"
#include "converter/format/layout.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "converter/kernels/write_rows.h"
#include "converter/platform/spool.h"

namespace quorlex {

namespace {

// The byte of bit b of each of the eight bytes at s, the first byte's
// highest: the bits, one a byte of the word, gathered by one product
// into its top byte (byte i's bit lands on bit 63 - i, no two terms
// meeting).
inline unsigned linebyte(const unsigned char* s, unsigned b) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return unsigned(((w >> b) & 0x0101010101010101u) * 0x8040201008040201u >> 56);
}

// The blanks that start a band's lines 1 to 7: blanklen bytes, "\n",
// spaces, ": ".
std::string blanks(size_t blanklen) {
    std::string b(blanklen, ' ');
    b[0] = '\n';
    b[blanklen - 2] = ':';
    return b;
}

// The glyph texts of the fast lines (see dumper::fixed_), as locals: the
// stores of the text may alias anything, the writer's members included.
struct texts {
    const char* table;
    size_t stride, w;
    bool lsb;
};

// The 8 lines of a complete band of n bytes after its first break (at o,
// blanklen bytes, blank the others'): the glyphs of each line from the
// glyph texts of its line bytes, C bytes a copy, and the values, of which
// the first good are read.
template <size_t C>
char* bandtext(char* o, const unsigned char* s, size_t n, const texts t, const char* blank, size_t blanklen,
               size_t good, kernels::valuesfn values) {
    // The blanks as four words, which stay in registers.
    uint64_t bl[4];
    std::memcpy(bl, blank, sizeof bl);
    auto line = [&](unsigned k) {
        const unsigned b = t.lsb ? k : 7 - k;
        size_t j = 0;
        for (; j + 8 <= n; j += 8, o += 8 * t.w) std::memcpy(o, t.table + t.stride * linebyte(s + j, b), C);
        if (j < n) {
            std::memcpy(o, t.table + t.stride * linebyte(s + j, b), C);
            o += (n - j) * t.w;
        }
    };
    line(0);
    std::memcpy(o, "| ", 2);
    o += 2;
    if (good == n && n <= 8) {
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(o, kernels::tab.dec[s[i]], 4);
            o += kernels::tab.declen[s[i]];
        }
    } else {
        o = values(o, s, good);
        for (size_t i = good; i < n; ++i, o += 3) std::memcpy(o, "-1 ", 3);
    }
    for (unsigned k = 1; k < 8; ++k) {
        std::memcpy(o, bl, sizeof bl);
        o += blanklen;
        line(k);
        *o++ = '|';
    }
    return o;
}

}  // namespace

// A complete band whose bytes fit the fast lines (fastline_): one room
// check, the glyphs of each line from the fixed-width glyph texts.
void dumper::putfastband(const unsigned char* s, int64_t start) {
    room(fastline_);
    const size_t n = size_t(n_);
    char* o = kernels::putbreak(o_, uint64_t(start) + base_, hexof_);
    // The other lines' start: as many blanks as the offset has digits.
    char blank[32];
    const size_t blanklen = size_t(o - o_);
    std::memset(blank, ' ', sizeof blank);
    blank[0] = '\n';
    std::memcpy(blank + blanklen - 2, ": ", 2);
    const texts t = {fixed_, fixedstride_, fixedw_, style_.lsb};
    const size_t good = size_t(std::clamp<int64_t>(badfrom_ - start, 0, n_));
    if (columns_) {
        // A band of one byte: its text but the offset one copy of the
        // byte's entry in the columns table; not read, its lines 1 to 7.
        if (blanklen != columnsfor_) makecolumns(blanklen);
        const unsigned v = s[0];
        const char* c = columns_.get() + v * columnstride_;
        if (good == 1) {
            for (size_t i = 0; i < columnstride_; i += 32) std::memcpy(o + i, c + i, 32);
            o_ = o + columnlen_ + kernels::tab.declen[v];
        } else {
            std::memcpy(o, c, fixedw_);
            std::memcpy(o + fixedw_, "| -1 ", 5);
            o += fixedw_ + 5;
            c += fixedw_ + 2 + kernels::tab.declen[v];
            const size_t rest = columnlen_ - fixedw_ - 2;
            for (size_t i = 0; i < rest; i += 32) std::memcpy(o + i, c + i, 32);
            o_ = o + rest;
        }
        ++counts_.fixed;
        return;
    }
    if (lines_ && blanklen + n * fixedw_ + 1 <= 32) {
        // A band of up to 8 bytes: each line's blanks, glyphs and bar one
        // copy from the lines table, by its line byte (byte i's bit as
        // bit i).
        if (blanklen != linesfor_) makelines(blanklen);
        uint64_t w;
        std::memcpy(&w, s, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        auto text = [&](unsigned k) {
            const unsigned b = style_.lsb ? k : 7 - k;
            return lines_.get() + 32 * (((w >> b) & 0x0101010101010101u) * 0x0102040810204080u >> 56);
        };
        std::memcpy(o, text(0) + blanklen, 32);
        o += n * fixedw_;
        std::memcpy(o, "| ", 2);
        o += 2;
        for (size_t i = 0; i < n; ++i) {
            if (i < good) {
                std::memcpy(o, kernels::tab.dec[s[i]], 4);
                o += kernels::tab.declen[s[i]];
            } else {
                std::memcpy(o, "-1 ", 3);
                o += 3;
            }
        }
        const size_t len = blanklen + n * fixedw_ + 1;
        for (unsigned k = 1; k < 8; ++k, o += len) std::memcpy(o, text(k), 32);
        o_ = o;
        ++counts_.fixed;
        return;
    }
    switch (fixedcopy_) {
        case 8: o_ = bandtext<8>(o, s, n, t, blank, blanklen, good, kit_->values); break;
        case 16: o_ = bandtext<16>(o, s, n, t, blank, blanklen, good, kit_->values); break;
        case 32: o_ = bandtext<32>(o, s, n, t, blank, blanklen, good, kit_->values); break;
        default: o_ = bandtext<64>(o, s, n, t, blank, blanklen, good, kit_->values); break;
    }
    ++counts_.fixed;
}

// The text of a band of one byte but its offset, for each byte value (see
// bandtables::columns), after row breaks of blanklen bytes.
void dumper::makecolumns(size_t blanklen) {
    const std::string blank = blanks(blanklen);
    columnsfor_ = blanklen;
    columnlen_ = fixedw_ + 2 + 7 * (blanklen + fixedw_ + 1);
    columnstride_ = (columnlen_ + 4 + 31) / 32 * 32;
    for (unsigned v = 0; v < 256; ++v) {
        char* c = columns_.get() + v * columnstride_;
        std::memcpy(c, bittext_[(v & format::mask(0, style_.lsb)) != 0].data(), fixedw_);
        c += fixedw_;
        std::memcpy(c, "| ", 2);
        std::memcpy(c + 2, kernels::tab.dec[v], 4);
        c += 2 + kernels::tab.declen[v];
        for (unsigned k = 1; k < 8; ++k) {
            std::memcpy(c, blank.data(), blanklen);
            c += blanklen;
            std::memcpy(c, bittext_[(v & format::mask(k, style_.lsb)) != 0].data(), fixedw_);
            c += fixedw_;
            *c++ = '|';
        }
    }
}

// A line of a band of up to 8 bytes for each line byte: the blanks of a
// row break of blanklen bytes, the glyphs of the line byte's first n bits,
// "|".
void dumper::makelines(size_t blanklen) {
    const std::string blank = blanks(blanklen);
    linesfor_ = blanklen;
    for (unsigned v = 0; v < 256; ++v) {
        char* c = lines_.get() + 32 * v;
        std::memcpy(c, blank.data(), blanklen);
        c += blanklen;
        for (unsigned i = 0; i < unsigned(n_); ++i, c += fixedw_) std::memcpy(c, bittext_[v >> i & 1].data(), fixedw_);
        *c = '|';
    }
    const size_t n = size_t(n_), len = blanklen + n * fixedw_ + 1;
    groupsok_ = false;
    if (n == 2 && 4 * len <= 64) {
        if (!groups_) groups_.reset(new (std::nothrow) char[64 * (64 + 256)]);
        if (groups_) {
            makegroup(groups_.get(), 1, 3, len);
            makegroup(groups_.get() + 64 * 64, 4, 4, len);
            groupsok_ = true;
        }
    }
    pairsok_ = false;
    if (n < 3 || n > maxpairs || 2 * len > 32) return;
    if (!pairs_) pairs_.reset(new (std::nothrow) char[size_t(32) << (2 * n)]);
    if (!pairs_) return;
    for (size_t a = 0; a < size_t(1) << n; ++a) {
        for (size_t b = 0; b < size_t(1) << n; ++b) {
            char* p = pairs_.get() + 32 * (a | b << n);
            std::memcpy(p, lines_.get() + 32 * a, len);
            std::memcpy(p + len, lines_.get() + 32 * b, len);
        }
    }
    pairsok_ = true;
}

// Lines k0 to k0 + l - 1 of a band of two bytes for each of their
// groupindex, 64 bytes each at at, from the lines table (lines len bytes).
void dumper::makegroup(char* at, unsigned k0, unsigned l, size_t len) {
    const unsigned lo = grouplow(k0, l, style_.lsb);
    for (size_t i = 0; i < size_t(1) << (2 * l); ++i) {
        const size_t b0 = i & ((size_t(1) << l) - 1), b1 = i >> l;
        char* c = at + 64 * i;
        for (unsigned k = k0; k < k0 + l; ++k, c += len) {
            const unsigned bit = (style_.lsb ? k : 7 - k) - lo;
            std::memcpy(c, lines_.get() + 32 * ((b0 >> bit & 1) | (b1 >> bit & 1) << 1), len);
        }
    }
}

// The lines of a band of 16 bytes for each line byte: of the first eight,
// the blanks of a row break of blanklen bytes and their glyphs; of the
// others their glyphs and "|".
void dumper::makehalves(size_t blanklen) {
    const std::string blank = blanks(blanklen);
    halvesfor_ = blanklen;
    char* rest = halves_.get() + 32 * 256 + 32;
    for (unsigned v = 0; v < 256; ++v) {
        char* c = halves_.get() + 32 * v;
        char* r = rest + 32 * v;
        std::memcpy(c, blank.data(), blanklen);
        c += blanklen;
        for (unsigned i = 0; i < 8; ++i, c += fixedw_, r += fixedw_) {
            std::memcpy(c, bittext_[v >> i & 1].data(), fixedw_);
            std::memcpy(r, bittext_[v >> i & 1].data(), fixedw_);
        }
        *r = '|';
    }
}

// Whether a run of bands whose row breaks take blanklen bytes can be had,
// and its tables in t, made for blanklen when they are not.
bool dumper::tablesfor(size_t blanklen, bandtables& t) {
    const size_t n = size_t(n_);
    t.glyphw = fixedw_;
    t.blanklen = blanklen;
    t.lsb = style_.lsb;
    if (style_.set.size() == 1 && style_.clear.size() == 1) {
        t.set = style_.set[0];
        t.clear = style_.clear[0];
    }
    if (columns_) {
        if (blanklen != columnsfor_) makecolumns(blanklen);
        t.columns = columns_.get();
        t.stride = columnstride_;
        t.columnlen = columnlen_;
        return true;
    }
    if (n <= 8) {
        if (!lines_ || blanklen + n * fixedw_ + 1 > 32) return false;
        if (blanklen != linesfor_) makelines(blanklen);
        t.lines = lines_.get();
        if (pairsok_) t.pairs = pairs_.get();
        if (groupsok_) t.groups = groups_.get();
        return true;
    }
    if (n != 16 || blanklen + 8 * fixedw_ > 32 || 8 * fixedw_ + 1 > 32) return false;
    if (!halves_) halves_.reset(new (std::nothrow) char[2 * 32 * 256 + 32]);
    if (!halves_) return false;
    if (blanklen != halvesfor_) makehalves(blanklen);
    t.lines = halves_.get();
    t.rest = halves_.get() + 32 * 256 + 32;
    return true;
}

// One band of count bytes at start (count may be 0 for the last band):
// complete, with the bar and the values on its first line; else with the
// end-of-file read's column of set glyphs.
void dumper::putband(const unsigned char* s, size_t count, int64_t start, bool complete) {
    const uint64_t off = uint64_t(start) + base_;
    const size_t offlen = std::max<size_t>(pad_, format::hexdigits(off));
    for (unsigned k = 0; k < 8; ++k) {
        room(1 + 16 + 2);
        *o_++ = '\n';
        if (k == 0) putoffset(off);
        else o_ = static_cast<char*>(std::memset(o_, ' ', offlen)) + offlen;
        std::memcpy(o_, ": ", 2);
        o_ += 2;
        const unsigned b = style_.lsb ? k : 7 - k;
        for (size_t at = 0; at < count; at += linechunk) {
            const size_t m = std::min(linechunk, count - at);
            const size_t whole = m / 8;
            for (size_t j = 0; j < whole; ++j) unit_[j] = static_cast<unsigned char>(linebyte(s + at + 8 * j, b));
            glyphs(unit_.get(), whole);
            if (m % 8 != 0) {
                room(8 * 8);
                bitglyphs(linebyte(s + at + 8 * whole, b), unsigned(m % 8));
            }
        }
        if (!complete) {
            put(bittext_[1]);
        } else if (k == 0) {
            put("| ");
            values(s, count, start);
        } else {
            put("|");
        }
    }
    if (complete) ++counts_.piecemeal;
}

// The last band when it is the whole input and more than the block: each
// of its 8 lines needs every byte, and the input is read once, so the bytes
// wait in f, a temporary file, read back a line at a time. With no f, or
// past what f could keep, the bytes show as not read.
void dumper::putspooledband(source& in, std::FILE* f) {
    const int64_t step = int64_t(incap_) / 8 * 8;
    int64_t kept = 0;
    for (int64_t at = 0; at < size_; at += step) {
        const int64_t k = std::min(step, size_ - at);
        const unsigned char* s = fetch(in, at, at + k);
        if (f != nullptr && kept == at && std::fwrite(s, 1, size_t(k), f) == size_t(k)) kept += k;
    }
    if (kept < size_) {
        badfrom_ = std::min(badfrom_, kept);
        readfailed_ = true;
    }
    const size_t offlen = std::max<size_t>(pad_, format::hexdigits(base_));
    for (unsigned k = 0; k < 8; ++k) {
        room(1 + 16 + 2);
        *o_++ = '\n';
        if (k == 0) putoffset(base_);
        else o_ = static_cast<char*>(std::memset(o_, ' ', offlen)) + offlen;
        std::memcpy(o_, ": ", 2);
        o_ += 2;
        const unsigned b = style_.lsb ? k : 7 - k;
        if (f != nullptr && std::fseek(f, 0, SEEK_SET) != 0) kept = 0;
        for (int64_t at = 0; at < size_; at += int64_t(linechunk)) {
            const size_t m = size_t(std::min<int64_t>(int64_t(linechunk), size_ - at));
            // Past what was kept, the bytes not read: all bits set.
            const size_t good = size_t(std::clamp<int64_t>(kept - at, 0, int64_t(m)));
            if (good > 0 && std::fread(in_, 1, good, f) != good) {
                kept = at;
                badfrom_ = std::min(badfrom_, at);
                readfailed_ = true;
                std::memset(in_, 0xFF, good);
            }
            std::memset(in_ + good, 0xFF, m - good + 8);
            const size_t whole = m / 8;
            for (size_t j = 0; j < whole; ++j) unit_[j] = static_cast<unsigned char>(linebyte(in_ + 8 * j, b));
            glyphs(unit_.get(), whole);
            if (m % 8 != 0) {
                room(8 * 8);
                bitglyphs(linebyte(in_ + 8 * whole, b), unsigned(m % 8));
            }
        }
        put(bittext_[1]);
    }
    if (f != nullptr) std::fclose(f);
    winhave_ = 0;
}

bool dumper::writebands(source& in) {
    winpos_ = 0;
    winhave_ = 0;
    winleft_ = size_;
    readfailed_ = false;
    const int64_t n = n_;
    const int64_t full = size_ / n;
    // As many complete bands at once as the block holds.
    const int64_t most = std::max<int64_t>(1, int64_t(incap_) / n);
    const unsigned char* s = nullptr;
    const bool runs = !prev_ && fastline_ && (n_ <= 8 || n_ == 16);
    for (int64_t band = 0, fetched = 0; band < full && !failed_; ++band, s += n) {
        const int64_t start = band * n;
        if (band == fetched) {
            fetched = std::min(full, band + most);
            s = fetch(in, start, fetched * n);
        }
        if (runs) {
            // Bands all read up to the one that holds the next report
            // position, in the room of the output block, their offsets of
            // one width: the tables are made for it.
            const uint64_t off = uint64_t(start) + base_;
            const unsigned digits = std::max(pad_, format::hexdigits(off));
            const size_t blanklen = 3 + digits;
            bandtables t;
            if (tablesfor(blanklen, t)) {
                int64_t end = std::min({fetched, badfrom_ / n, std::max(nextrep_ / n + 1, band + 1)});
                if (digits < 16) end = std::min(end, int64_t(((uint64_t(1) << (4 * digits)) - base_ + uint64_t(n) - 1) / uint64_t(n)));
                if (end > band) {
                    const size_t run = size_t(std::min<int64_t>(end - band, int64_t((outblock / 2) / fastline_)));
                    room(run * fastline_);
                    o_ = bandrun(o_, s, size_t(n), run, off, hexof_, t, set_);
                    counts_.banded += run;
                    band += int64_t(run) - 1;
                    s += (int64_t(run) - 1) * n;
                    reports((band + 1) * n);
                    continue;
                }
            }
        }
        if (prev_) {
            // As hold() does for rows: a complete band equal to the one
            // before, bytes not read included, and not the last, is held.
            const int64_t bad = std::clamp<int64_t>(badfrom_ - start, 0, n);
            if (haveprev_ && bad == prevbad_ && band + 1 < full && std::memcmp(s, prev_.get(), size_t(n)) == 0) {
                if (held_++ == 0) firstheld_ = start;
                reports(start + n);
                continue;
            }
            if (held_ > 0) {
                if (held_ == 1) fastline_ ? putfastband(prev_.get(), firstheld_) : putband(prev_.get(), size_t(n), firstheld_, true);
                else put("\n*");
                held_ = 0;
            }
            std::memcpy(prev_.get(), s, size_t(n));
            prevbad_ = bad;
            haveprev_ = true;
        }
        if (fastline_) putfastband(s, start);
        else putband(s, size_t(n), start, true);
        reports(start + n);
    }
    if (!failed_) {
        const int64_t start = full * n;
        if (size_ - start > int64_t(incap_)) {
            // Where no temporary file can be had, the band is held whole,
            // as the block would hold it.
            spooled sp;
            std::FILE* f = spoolstream(sp);
            if (f != nullptr || !growblock(size_t(size_))) {
                putspooledband(in, f);
                reports(size_);
                return !readfailed_;
            }
        }
        putband(fetch(in, start, size_), size_t(size_ - start), start, false);
        reports(size_);
    }
    return !readfailed_;
}

}  // namespace quorlex
