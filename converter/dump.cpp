#include "converter/dump.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>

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

constexpr int64_t reportstep = 65536;

}  // namespace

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
