#include "converter/dump.h"
#include "converter/identity.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 code is built for every x86-64 target and used where the processor
// has it.
#if defined(__x86_64__)
#define QUORLEX_AVX2 1
#include <immintrin.h>
#endif

namespace quorlex {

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
    const __m128i tohash = _mm_set1_epi8('#' ^ ' ');
    const __m128i space = _mm_set1_epi8(' ');
    auto put = [&](char* p, __m128i v) {
        __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
        __m128i glyphs = _mm_or_si128(_mm_and_si128(set, tohash), space);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), glyphs);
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

// count complete rows of n bytes at s, the first starting at offset start;
// each takes at most rowtext(n) bytes at o.
template <auto glyphs, auto values>
inline char* putrows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                     offsets& hexof) {
    offsets h = hexof;  // a copy the compiler can keep in registers
    for (; count > 0; --count, s += n) {
        o = glyphs(o, s, n);
        o[0] = '|';
        o[1] = ' ';
        o = values(o + 2, s, n);
        start += n;
        o[0] = '\n';
        o = h.put(o + 1, start);
        o[0] = ':';
        o[1] = ' ';
        o += 2;
    }
    hexof = h;
    return o;
}

using rowsfn = char* (*)(char*, const unsigned char*, size_t, size_t, uint64_t, offsets&);

// Flattened: the kernels are inlined into the row loop of each
// instruction set, which a template alone cannot do across targets.
[[gnu::flatten]] char* plainrows(char* o, const unsigned char* s, size_t n, size_t count,
                                 uint64_t start, offsets& hexof) {
    return putrows<putglyphs, putvalues>(o, s, n, count, start, hexof);
}

#ifdef QUORLEX_AVX2
#define AVX2 __attribute__((target("avx2")))

// With AVX2: the glyphs of bytes 0 to 3 of each lane of v, in 32 bytes.
AVX2 void glyphs32(char* o, __m256i v) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_set1_epi64x(0x0102040810204080);
    __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, spread), bits), bits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        _mm256_blendv_epi8(_mm256_set1_epi8(' '), _mm256_set1_epi8('#'), set));
}

// With AVX2: sixteen bytes from one load, then four at a time.
AVX2 char* wideglyphs(char* o, const unsigned char* s, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16, o += 128) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m256i v = _mm256_broadcastsi128_si256(x);
        // Shifting the lanes brings the next four bytes to the front.
        glyphs32(o, v);
        glyphs32(o + 32, _mm256_srli_si256(v, 4));
        glyphs32(o + 64, _mm256_srli_si256(v, 8));
        glyphs32(o + 96, _mm256_srli_si256(v, 12));
    }
    for (; i + 4 <= count; i += 4, o += 32) {
        int32_t four;
        std::memcpy(&four, s + i, 4);
        glyphs32(o, _mm256_set1_epi32(four));
    }
    for (; i < count; ++i, o += 8) std::memcpy(o, tab.glyph[s[i]], 8);
    return o;
}

// How to pack the four-byte texts of four values: for each key, the
// unused leading bytes of the four texts (0 to 2 each) in base 4, the
// shuffle that drops them.
struct packs {
    unsigned char shuffle[256][16];
};

constexpr packs makepacks() {
    packs t{};
    for (int key = 0; key < 256; ++key) {
        int out = 0;
        for (int j = 0; j < 4; ++j)
            for (int k = std::min(key >> 2 * j & 3, 2); k < 4; ++k)
                t.shuffle[key][out++] = static_cast<unsigned char>(4 * j + k);
        for (; out < 16; ++out) t.shuffle[key][out] = 0x80;
    }
    return t;
}

constexpr packs pack = makepacks();

// Of four unused-byte counts, one a byte of w: the key, which the
// multiplication gathers weighted by 1, 4, 16 and 64 in the top byte (no
// sum of the lower products reaches it), and the bytes the four texts use.
unsigned packkey(uint32_t w) { return (w * 0x01041040u) >> 24; }
unsigned packlen(uint32_t w) { return 16 - ((w * 0x01010101u) >> 24); }

// With AVX2: sixteen values at a time. The digits come from multiplying by
// reciprocals, every byte's text is laid out as hundreds, tens, ones and a
// space, and each group of four texts is packed by one shuffle. The lengths,
// on which the next store waits, come straight from comparisons of the
// bytes, not from the digits.
AVX2 char* widevalues(char* o, const unsigned char* s, size_t count) {
    const __m256i tenth = _mm256_set1_epi16(6554);
    const __m256i hundredth = _mm256_set1_epi16(656);
    const __m128i base = _mm_set1_epi32(0x20303030);  // "000 " little-endian
    const __m128i nine = _mm_set1_epi8(9), ninetynine = _mm_set1_epi8(99);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Unused leading bytes of each text: one below 100, two below 10
        // (a true compare is -1).
        __m128i below100 = _mm_cmpeq_epi8(_mm_min_epu8(x, ninetynine), x);
        __m128i below10 = _mm_cmpeq_epi8(_mm_min_epu8(x, nine), x);
        __m128i unused = _mm_sub_epi8(zero, _mm_add_epi8(below100, below10));
        uint64_t lo = uint64_t(_mm_cvtsi128_si64(unused));
        uint64_t hi = uint64_t(_mm_extract_epi64(unused, 1));
        const uint32_t groups[4] = {uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), uint32_t(hi >> 32)};

        __m256i w = _mm256_cvtepu8_epi16(x);
        // Exact for 0 to 255: v / 10 and v / 100; times 10 is shifts and adds.
        __m256i tens = _mm256_mulhi_epu16(w, tenth);
        __m256i hundreds = _mm256_mulhi_epu16(w, hundredth);
        __m256i ones = _mm256_sub_epi16(w, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
        tens = _mm256_sub_epi16(tens, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(10)));
        // Back to bytes, in order: hundreds and tens in one register, ones
        // in the other.
        __m256i ht = _mm256_permute4x64_epi64(_mm256_packus_epi16(hundreds, tens), 0xD8);
        __m256i oo = _mm256_permute4x64_epi64(_mm256_packus_epi16(ones, ones), 0xD8);
        __m128i h = _mm256_castsi256_si128(ht);
        __m128i t = _mm256_extracti128_si256(ht, 1);
        __m128i u = _mm256_castsi256_si128(oo);
        __m128i htlo = _mm_unpacklo_epi8(h, t), hthi = _mm_unpackhi_epi8(h, t);
        __m128i uzlo = _mm_unpacklo_epi8(u, zero), uzhi = _mm_unpackhi_epi8(u, zero);
        __m128i texts[4] = {_mm_unpacklo_epi16(htlo, uzlo), _mm_unpackhi_epi16(htlo, uzlo),
                            _mm_unpacklo_epi16(hthi, uzhi), _mm_unpackhi_epi16(hthi, uzhi)};
        for (int g = 0; g < 4; ++g) {
            auto m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pack.shuffle[packkey(groups[g])]));
            __m128i text = _mm_shuffle_epi8(_mm_add_epi8(texts[g], base), m);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), text);
            o += packlen(groups[g]);
        }
    }
    return putvalues(o, s + i, count - i);
}

[[gnu::flatten]] AVX2 char* widerows(char* o, const unsigned char* s, size_t n, size_t count,
                                     uint64_t start, offsets& hexof) {
    return putrows<wideglyphs, widevalues>(o, s, n, count, start, hexof);
}
#endif

// The row writer for this processor.
rowsfn pickrows() {
#ifdef QUORLEX_AVX2
    // Called from a static initializer, which may run before the run-time
    // library has looked at the processor: look now.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return widerows;
#endif
    return plainrows;
}

const rowsfn rowwriter = pickrows();

constexpr int64_t reportstep = 65536;

static_assert(dumper::rowtext(dumper::fastrow) <= dumper::outblock);

}  // namespace

// Complete rows of bytes that were all read, written in runs that fit the
// output block, with one capacity check a run.
void dumper::rows(const unsigned char* s, size_t count, int64_t start, progress* prog,
                  int64_t& nextrep) {
    const size_t n = size_t(n_);
    const size_t most = rowtext(n);
    // Rows of fewer than four bytes get nothing from the AVX2 kernels; the
    // plain loop, with less around each row, is faster for them.
    const rowsfn fill = kernels_ == kernels::plain || n < 4 ? plainrows : rowwriter;
    offsets hexof;
    while (count > 0) {
        size_t fit = size_t(oend_ - o_) / most;
        if (fit == 0) {
            flush();
            continue;
        }
        // Up to the row that holds the next report position.
        size_t k = std::min(count, fit);
        if (nextrep >= start) k = std::min(k, size_t((nextrep - start) / int64_t(n)) + 1);
        o_ = fill(o_, s, n, k, uint64_t(start), hexof);
        s += k * n;
        start += int64_t(k * n);
        count -= k;
        for (; nextrep < start; nextrep += reportstep)
            if (prog) prog->report(nextrep);
    }
}

dumper::dumper(int64_t size, int32_t n, kernels k)
    : size_(size),
      n_(n),
      kernels_(k),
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

// Glyphs of a row not written whole (begun in an earlier block, not all
// read, or wider than fastrow), with one capacity check per call.
void dumper::glyphs(const unsigned char* s, size_t count) {
    while (count > 0) {
        size_t k = std::min(count, size_t(oend_ - o_) / 8);
        if (k == 0) {
            flush();
            continue;
        }
        o_ = putglyphs(o_, s, k);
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
        char* o = putvalues(o_, s, good);
        for (size_t i = good; i < k; ++i, o += 3) std::memcpy(o, "-1 ", 3);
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
        if (prog) prog->report(size_);  // the last report shows the whole size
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
