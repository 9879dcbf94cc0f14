#include "converter/dump.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorlex {

const char makerurl[] = QUORLEX_URL;

namespace {

// Per-byte texts, so that the hot loop copies instead of formatting: a
// byte's eight glyphs are one 8-byte copy, its decimal value and the space
// after it one 4-byte copy of which len bytes count.
struct tables {
    char glyph[256][8];
    char dec[256][4];
    unsigned char len[256];
};

constexpr tables maketables() {
    tables t{};
    for (int b = 0; b < 256; ++b) {
        for (int bit = 0; bit < 8; ++bit)
            t.glyph[b][bit] = (b >> (7 - bit)) & 1 ? '#' : ' ';
        int i = 0;
        if (b >= 100) t.dec[b][i++] = char('0' + b / 100);
        if (b >= 10) t.dec[b][i++] = char('0' + b / 10 % 10);
        t.dec[b][i++] = char('0' + b % 10);
        t.dec[b][i++] = ' ';
        t.len[b] = static_cast<unsigned char>(i);
    }
    return t;
}

constexpr tables tab = maketables();

constexpr char hexdigits[] = "0123456789ABCDEF";

// Upper-case hexadecimal without leading zeros; writes at most 16 bytes.
char* puthex(char* o, uint64_t v) {
    int digits = std::max(1, (int(std::bit_width(v)) + 3) / 4);
    for (int i = digits - 1; i >= 0; --i) {
        o[i] = hexdigits[v & 15];
        v >>= 4;
    }
    return o + digits;
}

// The two hexadecimal digits of every byte value.
struct hexpairs {
    char pair[256][2];
};

constexpr hexpairs makepairs() {
    hexpairs t{};
    for (int b = 0; b < 256; ++b) {
        t.pair[b][0] = hexdigits[b >> 4];
        t.pair[b][1] = hexdigits[b & 15];
    }
    return t;
}

constexpr hexpairs hex = makepairs();

// The glyphs of count bytes; writes 8 * count bytes.
char* putglyphs(char* o, const unsigned char* s, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each byte spread to the eight lanes of its
    // glyphs, and in each lane the bit of that lane tested.
    const __m128i bits = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i hash = _mm_set1_epi8('#' ^ ' ');
    const __m128i space = _mm_set1_epi8(' ');
    auto put = [&](char* p, __m128i v) {
        __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(set, hash), space));
    };
    for (; i + 16 <= count; i += 16, o += 128) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i twice[2] = {_mm_unpacklo_epi8(x, x), _mm_unpackhi_epi8(x, x)};
        for (int h = 0; h < 2; ++h) {
            __m128i lo = _mm_unpacklo_epi16(twice[h], twice[h]);
            __m128i hi = _mm_unpackhi_epi16(twice[h], twice[h]);
            char* p = o + 64 * h;
            put(p, _mm_unpacklo_epi32(lo, lo));
            put(p + 16, _mm_unpackhi_epi32(lo, lo));
            put(p + 32, _mm_unpacklo_epi32(hi, hi));
            put(p + 48, _mm_unpackhi_epi32(hi, hi));
        }
    }
#endif
    for (; i < count; ++i, o += 8) std::memcpy(o, tab.glyph[s[i]], 8);
    return o;
}

// The values "%d " of count bytes; writes 4 * count bytes at most.
char* putvalues(char* o, const unsigned char* s, size_t count) {
    auto one = [&](unsigned b) {
        std::memcpy(o, tab.dec[b], 4);
        o += tab.len[b];
    };
    size_t i = 0;
    // Eight bytes read as one word, so that the stores, which may alias
    // anything, do not force a load of each byte after them.
    for (; i + 8 <= count; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        for (int k = 0; k < 8; ++k, w >>= 8) one(unsigned(w & 255));
    }
    for (; i < count; ++i) one(s[i]);
    return o;
}

// Row offsets from 65536 on: the digits above the low 16 bits change once
// every 65536 bytes, so they are kept as text and only the last four
// digits are looked up.
class offsets {
public:
    // Writes at most 16 bytes.
    char* put(char* o, uint64_t v) {
        uint64_t top = v >> 16;
        if (top == 0) return puthex(o, v);
        if (top != top_) {
            top_ = top;
            len_ = size_t(puthex(text_, top) - text_);
        }
        // top is below 2^48: at most 12 digits, so 16 bytes are enough.
        std::memcpy(o, text_, 16);
        o += len_;
        std::memcpy(o, hex.pair[(v >> 8) & 255], 2);
        std::memcpy(o + 2, hex.pair[v & 255], 2);
        return o + 4;
    }

private:
    uint64_t top_ = 0;
    size_t len_ = 0;
    char text_[16] = {};
};

constexpr int64_t reportstep = 65536;

static_assert(dumper::rowtext(dumper::fastrow) <= dumper::outblock);

}  // namespace

// Complete rows of bytes that were all read, each written whole after one
// capacity check: glyphs, values, then the next row's offset.
void dumper::rows(const unsigned char* s, size_t count, int64_t start, progress* prog,
                  int64_t& nextrep) {
    const size_t n = size_t(n_);
    const size_t most = rowtext(n);
    offsets hexof;
    char* o = o_;
    for (; count > 0; --count, s += n) {
        if (size_t(oend_ - o) < most) {
            o_ = o;
            flush();
            o = o_;
        }
        o = putglyphs(o, s, n);
        o[0] = '|';
        o[1] = ' ';
        o += 2;
        o = putvalues(o, s, n);
        start += int64_t(n);
        *o++ = '\n';
        o = hexof.put(o, uint64_t(start));
        o[0] = ':';
        o[1] = ' ';
        o += 2;
        if (nextrep < start) {
            o_ = o;
            for (; nextrep < start; nextrep += reportstep)
                if (prog) prog->report(nextrep);
        }
    }
    o_ = o;
}

dumper::dumper(int64_t size, int32_t n)
    : size_(size),
      n_(n),
      // Only a row that will be printed with its values has to be held
      // whole; every other byte leaves the block once its glyphs are out.
      incap_(n <= size ? std::max<size_t>(inblock, size_t(n)) : inblock),
      in_(new (std::nothrow) unsigned char[incap_]),
      out_(new (std::nothrow) char[outblock]) {}

void dumper::flush() {
    if (!failed_ && o_ > out_.get() && !sink_->write(out_.get(), size_t(o_ - out_.get())))
        failed_ = true;
    o_ = out_.get();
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

// The hot loop: eight glyphs per byte, one capacity check per call.
void dumper::glyphs(const unsigned char* s, size_t count) {
    while (count > 0) {
        size_t k = std::min(count, size_t(oend_ - o_) / 8);
        if (k == 0) {
            flush();
            continue;
        }
        char* o = o_;
        for (size_t i = 0; i < k; ++i, o += 8) std::memcpy(o, tab.glyph[s[i]], 8);
        o_ = o;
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
        char* o = o_;
        int64_t good = std::clamp<int64_t>(badfrom_ - pos, 0, int64_t(k));
        for (int64_t i = 0; i < good; ++i) {
            std::memcpy(o, tab.dec[s[i]], 4);
            o += tab.len[s[i]];
        }
        for (size_t i = size_t(good); i < k; ++i, o += 3) std::memcpy(o, "-1 ", 3);
        o_ = o;
        s += k;
        pos += int64_t(k);
        count -= k;
    }
}

// Ends a row after its values and starts the one at offset next.
void dumper::rowend(int64_t next) {
    room(20);
    *o_++ = '\n';
    o_ = puthex(o_, uint64_t(next));
    *o_++ = ':';
    *o_++ = ' ';
}

dumpstatus dumper::write(source& in, sink& out, std::string_view infile, progress* prog) {
    sink_ = &out;
    o_ = out_.get();
    oend_ = o_ + outblock;
    failed_ = false;
    badfrom_ = size_;

    char num[24];
    auto putnum = [&](int64_t v) { put({num, size_t(std::to_chars(num, num + sizeof num, v).ptr - num)}); };
    put("File:");
    put(infile);
    put(", Size:");
    putnum(size_);
    put(", bytes per line:");
    putnum(n_);
    put(" (");
    putnum(int64_t(n_) * 8);
    put(" bits)\n:");
    if (prog) prog->start();
    put("| \n0: ");

    unsigned char* buf = in_.get();
    const int64_t n = n_;
    int64_t pos = 0;      // position of buf[0]
    size_t have = 0;      // bytes held in buf
    size_t row = 0;       // start of the current row in buf
    size_t done = 0;      // end of the bytes whose glyphs are out
    int64_t left = size_; // bytes still to read
    int64_t nextrep = 0;  // next position that gets a progress report
    bool readfailed = false;

    // Glyphs of buf[from, to), with a report after each report position.
    auto emit = [&](size_t from, size_t to) {
        while (nextrep < pos + int64_t(to)) {
            size_t cut = size_t(nextrep - pos) + 1;
            glyphs(buf + from, cut - from);
            from = cut;
            if (prog) prog->report(nextrep);
            nextrep += reportstep;
        }
        glyphs(buf + from, to - from);
    };

    for (;;) {
        size_t want = size_t(std::min<int64_t>(int64_t(incap_ - have), left));
        if (want > 0) {
            ssize_t got = readfailed ? 0 : in.read(buf + have, want);
            if (got <= 0) {
                // A failed read, or the input ended early: the rest reads -1,
                // whose low byte is 0xFF.
                if (!readfailed) badfrom_ = pos + int64_t(have);
                readfailed = true;
                std::memset(buf + have, 0xFF, want);
                got = ssize_t(want);
            }
            have += size_t(got);
            left -= got;
        }
        if (done == row && n <= fastrow) {
            // Complete rows whose bytes were all read; the rest, one at a time.
            int64_t start = pos + int64_t(row);
            int64_t end = std::min({size_, badfrom_, pos + int64_t(have)});
            size_t count = end > start ? size_t((end - start) / n) : 0;
            rows(buf + row, count, start, prog, nextrep);
            row = done = row + count * size_t(n);
        }
        for (;;) {
            int64_t start = pos + int64_t(row);
            if (start + n > size_ || int64_t(row) + n > int64_t(have)) break;
            emit(done, row + size_t(n));
            put("| ");
            values(buf + row, size_t(n), start);
            rowend(start + n);
            row = done = row + size_t(n);
        }
        emit(done, have);
        done = have;
        if (left == 0 || failed_) break;
        // Keep what the unfinished row still needs for its values.
        size_t keep = pos + int64_t(row) + n <= size_ ? row : done;
        std::memmove(buf, buf + keep, have - keep);
        pos += int64_t(keep);
        have -= keep;
        row -= keep;
        done -= keep;
    }

    if (!failed_) {
        // The end-of-file read: -1, eight "#".
        put("########");
        if (prog && nextrep == size_) prog->report(size_);
        put("\nEnd of file ");
        put(infile);
        put(".\nThis file has been produced by Varnok!'s Quorlex - binary representation converter\n"
            "For more useful programs look at ");
        put(makerurl);
        put("\n");
        flush();
    }
    if (failed_) return dumpstatus::writefailed;
    return readfailed ? dumpstatus::readfailed : dumpstatus::done;
}

}  // namespace quorlex
