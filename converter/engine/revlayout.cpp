// The rows of a dump whose header states a layout: bits least significant
// first, glyphs doubled, offsets padded, rows of bits, vertical bands. Byte
// rows, bands and rows of bits go the fast ways (reverse.cpp's wholerows,
// revbands.cpp, revbits.cpp) while they can; what those decline is read
// here the careful way, a glyph at a time, with today's faults and the few
// a layout adds.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <numeric>

#include "converter/engine/revreader.h"
#include "converter/format/bits.h"
#include "converter/format/layout.h"

namespace quorlex::rev {

namespace {

using format::bitcount;

// "2 bytes", or with bits left over "2 bytes and 3 bits".
std::string heldtext(bitcount bits) {
    const std::string whole = bytes(uint64_t(bits / 8));
    return bits % 8 == 0 ? whole : whole + " and " + std::to_string(unsigned(bits % 8)) + " bits";
}

constexpr const char* nofull = "expected a complete row after \"*\"";

bool isfooter(const unsigned char* p, size_t avail) {
    return avail >= format::footerstart.size() &&
           std::memcmp(p, format::footerstart.data(), format::footerstart.size()) == 0;
}

}  // namespace

// The glyph at pos_: 1 for the set one, 0 for the clear one, each twice
// with dbl, len its bytes; -1 for none, -2 for the halves of two.
int reader::glyphat(size_t& len) {
    const size_t avail = need(8);
    const unsigned char* p = b_ + pos_;
    const auto is = [&](const glyph& gl, size_t at) {
        return avail >= at + gl.len && std::memcmp(p + at, gl.b, gl.len) == 0;
    };
    int bit;
    if (is(x_, 0))
        bit = 1;
    else if (is(y_, 0))
        bit = 0;
    else
        return -1;
    const glyph& gl = bit ? x_ : y_;
    len = gl.len;
    if (!f_.dbl) return bit;
    if (is(gl, len)) {
        len *= 2;
        return bit;
    }
    return is(bit ? y_ : x_, len) ? -2 : -1;
}

// Stores glyph g's bit: in a row, bit g % 8 of byte g / 8 (the byte's own
// bit with lsb in bytes mode, the stream's glyph order in bits mode); in
// line k of a band, bit k of byte g.
bool reader::storebit(int line, uint64_t g, int bit, uint64_t& bytestart) {
    if (line >= 0 && wide_) {
        if (g - lbase_ == 8 * uint64_t(window_)) {
            if (!lines_.write(unsigned(line), lb_.get(), window_)) return nospill();
            lbase_ = g;
            std::memset(lb_.get(), 0, window_);
        }
        if (bit) lb_[(g - lbase_) / 8] |= format::mask(unsigned((g - lbase_) % 8));
        return true;
    }
    if (line >= 0) {
        unsigned char& b = row_[g];
        const unsigned m = bit ? format::mask(unsigned(line), f_.lsb) : 0u;
        b = static_cast<unsigned char>((line == 0 ? 0u : b) | m);
        return true;
    }
    if (!fits(g / 8)) return false;
    if (g % 8 == 0) {
        bytestart = at();
        acc_ = 0;
    }
    if (bit) acc_ |= format::mask(unsigned(g % 8), f_.lsb && !f_.bits);
    row_[g / 8 - rowbase_] = static_cast<unsigned char>(acc_);
    return true;
}

// The glyphs from pos_ up to the first text that is not one, at most gmax;
// run counts the set ones at their end, over is where glyph n_ starts.
bool reader::laidglyphs(int line, uint64_t gmax, uint64_t& g, uint64_t& bytestart, uint64_t& over, unsigned& run) {
    for (;;) {
        if (need(1) == 0) return true;
        size_t len = 0;
        const int bit = glyphat(len);
        if (bit == -2) return failhere("the two halves of a doubled glyph differ");
        if (bit < 0) return true;
        if (g == gmax) return f_.bits ? fail(line_, colof(over), holdsmore()) : failhere(holdsmore());
        if (g == n_) over = at();
        if (!storebit(line, g, bit, bytestart)) return false;
        run = bit ? run + 1 : 0;
        ++g;
        pos_ += len;
    }
}

std::string reader::holdsmore() const {
    return "the row holds more than " + (f_.bits ? std::to_string(n_) + " bits" : bytes(n_));
}

// The line's start: want and ":", where a row or a band starts (line 0)
// or line `line` of the band at offset off.
bool reader::laidoffset(const std::string& want, unsigned line, const std::string& off) {
    const size_t avail = need(want.size() + 1);
    const unsigned char* p = b_ + pos_;
    if (avail > want.size() && std::memcmp(p, want.data(), want.size()) == 0 && p[want.size()] == ':') {
        pos_ += want.size() + 1;
        return true;
    }
    // A band's later lines start with blanks: the footer there is a line missing.
    if (want[0] != ' ' && isfooter(p, avail)) return failhere("the end-of-data row is missing");
    if (avail <= want.size() && std::memcmp(p, want.data(), avail) == 0) {
        pos_ = end_;
        return failhere("the dump ends inside a row");
    }
    if (line == 0) return failhere("expected offset " + want);
    return failhere("expected line " + std::to_string(line + 1) + " of the band at " + off);
}

// nbits of the stream from p, in glyph order from each byte's top, after
// the ph_ bits pending.
bool reader::putbits(const unsigned char* p, uint64_t nbits) {
    unsigned char o[512];
    size_t k = 0;
    const auto emit = [&](unsigned b) {
        o[k++] = f_.lsb ? reversal[b & 255] : static_cast<unsigned char>(b);
        if (k == sizeof o) {
            put(o, k);
            k = 0;
        }
    };
    const uint64_t whole = nbits / 8;
    if (ph_ == 0 && !f_.lsb) {
        put(p, size_t(whole));
    } else {
        for (uint64_t i = 0; i < whole; ++i) {
            const unsigned b = p[i];
            emit(pend_ | b >> ph_);
            pend_ = (b << (8 - ph_)) & 255;
        }
    }
    if (const unsigned r = unsigned(nbits % 8)) {
        const unsigned b = p[whole] & (0xFF00u >> r) & 255;
        if (ph_ + r >= 8) {
            emit(pend_ | b >> ph_);
            pend_ = (b << (8 - ph_)) & 255;
            ph_ = ph_ + r - 8;
        } else {
            pend_ |= b >> ph_;
            ph_ += r;
        }
    }
    if (k > 0) put(o, k);
    return !writefailed_;
}

// The settled row's first nbits to the stream, read back from the file a
// window at a time where the row is in one.
bool reader::putrowbits(uint64_t nbits) {
    if (!spilled()) return putbits(row_.get(), nbits);
    const uint64_t piece = rowcap_;
    for (uint64_t i = 0; 8 * i < nbits && !writefailed_; i += piece) {
        const size_t k = size_t(std::min(piece, (nbits + 7) / 8 - i));
        const unsigned char* p = rowat(i, k);
        if (p == nullptr) return nospill();
        if (!putbits(p, std::min<uint64_t>(8 * uint64_t(k), nbits - 8 * i))) return false;
    }
    return !writefailed_;
}

// k more copies of the last complete row of bits: one at a time until the
// stream is at a byte's start, then the bytes of the copies that bring it
// back there, repeated as a byte row is.
bool reader::repeatbits(bitcount k) {
    const uint64_t w = n_;
    const uint64_t m = 8 / std::gcd(w, uint64_t(8)), len = w * m / 8;  // copies, and their bytes
    const auto one = [&] {
        --k;
        return putrowbits(w);
    };
    while (k > 0 && ph_ != 0)
        if (!one()) return false;
    if (k >= 2 * m && len <= outblock / 2 && !spilled()) {
        std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[len]());
        if (!p) return nospill();
        for (uint64_t j = 0; j < m * w; ++j) {
            const uint64_t i = j % w;
            if (row_[i / 8] & format::mask(unsigned(i % 8))) p[j / 8] |= format::mask(unsigned(j % 8));
        }
        if (f_.lsb)
            for (uint64_t i = 0; i < len; ++i) p[i] = reversal[p[i]];
        unsigned char* const keep = rowbuf_;
        const size_t keeplen = rowlen_;
        rowbuf_ = p.get();
        rowlen_ = size_t(len);
        repeat(uint64_t(k / m));
        rowbuf_ = keep;
        rowlen_ = keeplen;
        k %= m;
    }
    while (k > 0 && !writefailed_)
        if (!one()) return false;
    return !writefailed_;
}

// A "*" line and the offset of the row after it, of rows (or bands) of
// per bits, k the number of the row after the last complete one; the
// copies go out and k becomes the number of the row after the run.
bool reader::laidstar(bitcount& k, bitcount total, uint64_t per) {
    const size_t avail = need(2);
    ++pos_;
    if (avail > 1 && !takeeol()) return failhere("expected the end of the line after \"*\"");
    const size_t left = need(40);
    if (left == 0) return failhere("the dump ends before its end-of-data row");
    const unsigned char* o = b_ + pos_;
    if (o[0] == '*') return failhere(nofull);
    uint64_t v = 0;
    unsigned bit = 0;
    if (format::offsetat(o, left, format::padwidth(f_), f_.bits, v, bit) == 0) {
        if (isfooter(o, left)) return failhere(nofull);
        return failhere("expected an offset in upper-case hexadecimal");
    }
    const bitcount to = v < start_ ? 0 : bitcount(v - start_) * 8 + bit, prev = (k - 1) * per;
    const bitcount gap = to > prev ? (to - prev) / per : 0;
    if (v < start_ || to <= prev || gap * per != to - prev)
        return failhere("the gap after \"*\" is not a whole number of rows");
    if (gap == 1) return failhere("\"*\" stands for no rows");
    if (k - 1 + gap == total) return failhere(nofull);
    if (k - 1 + gap > total) return failhere("the rows hold more than the header's size of " + bytes(size_));
    const bitcount copies = gap - 1;
    if (f_.bits) {
        if (!repeatbits(copies)) return false;
    } else if (spilled()) {
        for (bitcount c = 0; c < copies && !writefailed_; ++c)
            if (!putrow(n_)) return false;
    } else {
        repeat(uint64_t(copies));
    }
    if (writefailed_) return false;
    k += copies;
    return true;
}

// The text of a glyph as a row shows it: twice with dbl.
std::string reader::shown(const glyph& g) const { return f_.dbl ? g.text() + g.text() : g.text(); }

bool reader::layrows() {
    fastn_ = std::min<uint64_t>((cap_ / 2 - 8) / 4, window_);
    if (f_.vertical) return bands();
    const bool bits = f_.bits;
    const uint64_t n = n_;
    const unsigned width = format::padwidth(f_);
    const bitcount total = format::rows(f_);
    const uint64_t last = format::lastcount(f_);
    const uint64_t per = bits ? n : 8 * n;  // the glyphs of a complete row
    rowlen_ = size_t(n);
    const std::string pair = "expected \"" + shown(x_) + "\" or \"" + shown(y_) + "\"";
    const std::string toomany = "the rows hold more than the header's size of " + bytes(size_);
    const bool xspace = x_.len == 1 && x_.b[0] == ' ';
    bitcount k = 0;  // the row the next line starts
    bool havefull = false, afterstar = false;
    // Byte rows go the fast way of today's rows while they can; the careful
    // way below reads the first row it declines.
    const size_t wlen = bits || !rowfast_ ? 0 : wholelen();
    if (wlen > 0 && !room(n)) return false;
    // Rows of bits go their own fast way, gathered in the row's window.
    const size_t blen = bits ? bitrowlen() : 0;
    if (blen > 0) {
        vals_.reset(new (std::nothrow) unsigned char[(n + 7) / 8]);
        if (!vals_) return nospill();
        if (!room((n + 7) / 8)) return false;
    }
    endoff_ = start_ + size_ / n * n;
    offtext next(start_, width);
    for (;;) {
        if (wlen > 0) {
            next.set(start_ + uint64_t(k) * n);
            if (wholerows(next, start_ + size_, wlen) > 0) {
                k = (next.value() - start_) / n;
                havefull = true;
                afterstar = false;
                continue;
            }
            if (writefailed_) return false;
            keeplast();
        }
        if (blen > 0) {
            if (const uint64_t t = wholebits(k, total, blen); t > 0) {
                k += t;
                havefull = true;
                afterstar = false;
                continue;
            }
            if (writefailed_ || nomemory_) return false;
        }
        const int64_t rowline = line_;
        const size_t avail = need(20);
        if (avail == 0) return failhere("the dump ends before its end-of-data row");
        if (b_[pos_] == '*') {
            if (!havefull) return failhere("\"*\" with no row before it");
            if (!laidstar(k, total, per)) return false;
            afterstar = true;
            continue;
        }
        const format::bitpos start = format::rowstart(f_, k);
        const std::string want = format::offsettext(start.byte, width, bits, start.bit);
        if (!laidoffset(want, 0, want)) return false;

        begin();
        uint64_t g = 0, bytestart = at(), over = 0;
        unsigned run = 0;
        if (need(1) > 0 && b_[pos_] == ' ') {
            ++pos_;
            if (!laidglyphs(-1, bits ? n + 8 : 8 * n, g, bytestart, over, run)) return false;
        } else if (!ateol()) {
            return failhere("expected \": \" after the offset");
        }
        const bool cut = need(1) == 0;
        const auto faultat = [&](int64_t col, std::string what) {
            return cut ? failhere("the dump ends inside a row") : fail(rowline, col, std::move(what));
        };
        const auto notwhole = [&] { return faultat(colof(bytestart), "the glyphs are not a whole number of bytes"); };

        if (!cut && b_[pos_] == '|') {
            if (bits && g > n) return fail(rowline, colof(over), holdsmore());
            if (!bits && g % 8 != 0) return notwhole();
            if (g < per)
                return failhere(bits ? "the row holds " + std::to_string(g) + " bits, not " + std::to_string(n)
                                     : "the row holds " + bytes(g / 8) + ", not " + std::to_string(n));
            if (k >= total) return fail(rowline, 1, toomany);
            if (!settle(bits ? (n + 7) / 8 : n)) return nospill();
            const int same = bits ? groupvalues() : values();
            if (same < 0) return false;
            ++r_.counts.carefulrows;
            if (same == 0 && r_.mismatched++ == 0) r_.firstmismatch = rowline;
            if (!(bits ? putrowbits(n) : putrow(n)) || writefailed_) return false;
            ++k;
            havefull = true;
            afterstar = false;
            continue;
        }
        if (!ateol()) return failhere(pair);

        // The end-of-data row: the partial row, then eight set glyphs, of
        // which trimmed blanks may have taken some.
        if (afterstar) return faultat(1, nofull);
        if (xspace && k == total) {
            for (const uint64_t all = (bits ? last : 8 * last) + 8; g < all; ++g, ++run)
                if (!storebit(-1, g, 1, bytestart)) return false;
        }
        if (!bits && g % 8 != 0) return notwhole();
        if (g < 8 || run < 8) return faultat(colof(at()), "expected \"|\" or the end-of-data glyphs");
        if (bits && g - 8 >= n) return fail(rowline, colof(over), holdsmore());
        const bitcount held = k * per + (g - 8);
        if (held != bitcount(size_) * 8)
            return faultat(1, "the rows hold " + heldtext(held) + ", but the header's size is " + std::to_string(size_));
        if (!settle(bits ? (g - 8 + 7) / 8 : g / 8 - 1)) return nospill();
        if (!(bits ? putrowbits(g - 8) : putrow(g / 8 - 1)) || writefailed_) return false;
        takeeol();
        return true;
    }
}

// Values of a row of bits: the row's bits in groups of eight, the last
// one what is left, each read in the bit order.
int reader::groupvalues() {
    ++pos_;
    const uint64_t groups = (n_ + 7) / 8;
    const unsigned r = unsigned(n_ % 8);
    return parsevalues(0, groups, [&](uint64_t i, unsigned v) {
        const unsigned char* b = rowat(i, 1);
        if (b == nullptr) return -1;
        unsigned want = f_.lsb ? reversal[*b] : *b;
        if (i + 1 == groups && r != 0) want = f_.lsb ? want & ((1u << r) - 1) : want >> (8 - r);
        return int(v == want);
    });
}

// The rest of a wide band's line, g glyphs, to its file.
bool reader::endline(unsigned line, uint64_t g) {
    return !wide_ || lines_.write(line, lb_.get(), size_t((g - lbase_ + 7) / 8)) || nospill();
}

// A wide band's first len bytes made from its lines' files, into the row
// as any row's bytes go; differ is set where compare holds and a byte is
// not the value read for it.
bool reader::bandbytes(uint64_t len, bool compare, bool& differ) {
    if (!lines_.rewind()) return nospill();
    begin();
    const size_t c = window_ / 2 / 8 * 8, cb = c / 8;  // bytes at a time, and their bits' bytes a line
    unsigned char* const b = lb_.get();
    for (uint64_t i = 0; i < len; i += c) {
        const size_t k = size_t(std::min<uint64_t>(c, len - i)), kb = (k + 7) / 8;
        for (unsigned j = 0; j < 8; ++j)
            if (!lines_.read(j, b + j * cb, kb)) return nospill();
        if (compare && !lines_.read(8, b + c, k)) return nospill();
        for (size_t q = 0; q < k; ++q) {
            unsigned v = 0;
            for (unsigned j = 0; j < 8; ++j)
                if (b[j * cb + q / 8] & format::mask(unsigned(q % 8))) v |= format::mask(j, f_.lsb);
            if (!fits(i + q)) return false;
            row_[i + q - rowbase_] = static_cast<unsigned char>(v);
            if (compare && v != b[c + q]) differ = true;
        }
    }
    return settle(len) || nospill();
}

// Bands of 8 lines, each line bit k of the band's bytes, which the window
// holds whole; line 0's values wait in vals_ for the band's last line. A
// band wider than the window goes through files, a line at a time.
bool reader::bands() {
    const uint64_t n = n_;
    wide_ = n > window_;
    if (!wide_ && !room(n)) return false;
    vals_.reset(new (std::nothrow) unsigned char[wide_ ? window_ : n]);
    if (wide_) lb_.reset(new (std::nothrow) unsigned char[window_]);
    if (!vals_ || (wide_ && !lb_)) return nospill();
    rowlen_ = size_t(n);
    const unsigned width = format::padwidth(f_);
    const bitcount total = format::rows(f_);
    const uint64_t last = format::lastcount(f_);
    const std::string pair = "expected \"" + shown(x_) + "\" or \"" + shown(y_) + "\"";
    const std::string toomany = "the rows hold more than the header's size of " + bytes(size_);
    const bool xspace = x_.len == 1 && x_.b[0] == ' ';
    bitcount k = 0;
    bool havefull = false, afterstar = false;
    // Bands go the fast way while they can; the careful way below reads
    // the first band it declines.
    const size_t blen = wide_ || !rowfast_ ? 0 : bandlen();
    if (blen > 0) {
        lines8_.reset(new (std::nothrow) unsigned char[8 * ((n + 7) / 8) + n + 8]);
        if (!lines8_) return nospill();
    }
    offtext next(start_, width);
    for (;;) {
        if (blen > 0) {
            next.set(start_ + uint64_t(k) * n);
            if (const uint64_t t = wholebands(next, k, total, blen); t > 0) {
                k += t;
                havefull = true;
                afterstar = false;
                continue;
            }
            if (writefailed_) return false;
            keeplast();
        }
        const int64_t bandline = line_;
        if (need(20) == 0) return failhere("the dump ends before its end-of-data row");
        if (b_[pos_] == '*') {
            if (!havefull) return failhere("\"*\" with no row before it");
            if (!laidstar(k, total, 8 * n)) return false;
            afterstar = true;
            continue;
        }
        const std::string off = format::offsettext(format::rowstart(f_, k).byte, width, false, 0);
        const std::string blank(off.size(), ' ');
        bool complete = false;
        int same = 1;
        if (wide_ && !lines_.restart()) return nospill();
        for (unsigned j = 0; j < 8; ++j) {
            if (wide_) {
                lbase_ = 0;
                std::memset(lb_.get(), 0, window_);
            }
            const int64_t rowline = line_;
            if (!laidoffset(j == 0 ? off : blank, j, off)) return false;
            uint64_t g = 0, bytestart = 0, over = 0;
            unsigned run = 0;
            if (need(1) > 0 && b_[pos_] == ' ') {
                ++pos_;
                if (!laidglyphs(int(j), n, g, bytestart, over, run)) return false;
            } else if (!ateol()) {
                return failhere("expected \": \" after the offset");
            }
            const bool cut = need(1) == 0;
            const auto faultat = [&](int64_t col, std::string what) {
                return cut ? failhere("the dump ends inside a row") : fail(rowline, col, std::move(what));
            };
            if (!cut && b_[pos_] == '|' && (j == 0 || complete)) {
                if (!endline(j, g)) return false;
                if (g < n) return failhere("the row holds " + bytes(g) + ", not " + std::to_string(n));
                if (j == 0) {
                    if (k >= total) return fail(rowline, 1, toomany);
                    complete = true;
                    ++pos_;
                    bool over255 = false;
                    same = parsevalues(0, n, [&](uint64_t i, unsigned v) {
                        over255 |= v > 255;
                        if (!wide_) {
                            vals_[i] = static_cast<unsigned char>(v);
                            return 1;
                        }
                        vals_[i % window_] = static_cast<unsigned char>(v);
                        return (i + 1) % window_ != 0 || lines_.write(8, vals_.get(), window_) ? 1 : -1;
                    });
                    if (same < 0) return false;
                    if (over255) same = 0;
                    if (same == 1 && wide_ && !lines_.write(8, vals_.get(), size_t(n % window_))) return nospill();
                } else {
                    ++pos_;
                    if (!takeeol()) {
                        if (need(1) == 0) continue;  // the dump's last line, unended
                        return failhere("expected the end of the line after \"|\"");
                    }
                }
                continue;
            }
            if (complete) return ateol() ? failhere(g < n ? "the row holds " + bytes(g) + ", not " + std::to_string(n) : "expected \"|\"") : failhere(pair);
            if (!ateol()) return failhere(pair);
            // A line of the last band: its bytes' glyphs and one set glyph.
            if (afterstar) return faultat(1, nofull);
            if (xspace && k == total)
                for (; g < last + 1; ++g, ++run)
                    if (!storebit(int(j), g, 1, bytestart)) return false;
            if (g == 0 || run < 1) return faultat(colof(at()), "expected \"|\" or the end-of-data glyphs");
            if (!endline(j, g)) return false;
            const bitcount held = k * n + g - 1;
            if (held != size_)
                return faultat(1, "the rows hold " + heldtext(8 * held) + ", but the header's size is " +
                                      std::to_string(size_));
            takeeol();
        }
        bool differ = false;
        if (!complete) {
            if (wide_ ? !bandbytes(last, false, differ) : !settle(last)) return false;
            return putrow(last) && !writefailed_;
        }
        if (wide_ ? !bandbytes(n, same == 1, differ) : !settle(n)) return false;
        if (!wide_) differ = std::memcmp(vals_.get(), row_.get(), size_t(n)) != 0;
        ++r_.counts.carefulrows;
        if ((same == 0 || differ) && r_.mismatched++ == 0) r_.firstmismatch = bandline;
        if (!putrow(n) || writefailed_) return false;
        ++k;
        havefull = true;
        afterstar = false;
    }
}

}  // namespace quorlex::rev
