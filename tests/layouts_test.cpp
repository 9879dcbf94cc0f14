// The pixel layouts of the writer: small dumps written out to be checked by
// eye, and every layout against the plain reference (layoutref.h) at the
// widths and sizes where its paths part, under the kernel set of the run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "converter/engine/dump.h"
#include "fakes.h"
#include "harness.h"
#include "layoutref.h"

namespace quorlex::test {
namespace {

// A style from its option names, as the command line gives them.
dumpstyle styleof(const std::string& opts) {
    dumpstyle s;
    s.lsb = opts.find("lsb") != std::string::npos;
    s.bits = opts.find("bits") != std::string::npos;
    s.vertical = opts.find("vertical") != std::string::npos;
    s.dbl = opts.find("double") != std::string::npos;
    s.pad = opts.find("pad") != std::string::npos;
    s.squeeze = opts.find("squeeze") != std::string::npos;
    if (opts.find("wide") != std::string::npos) s.set = "\xe2\x96\x88", s.clear = ".";  // U+2588
    if (opts.find("xy") != std::string::npos) s.set = "@", s.clear = ".";
    if (opts.find("twin") != std::string::npos) s.set = "\xc3\xa9", s.clear = "\xc3\xa8";  // two bytes each
    if (opts.find("range") != std::string::npos) s.first = 0xFFF9, s.ranged = true;
    return s;
}

std::string dumpof(const std::string& data, int n, const dumpstyle& style, size_t chunk = SIZE_MAX,
                   size_t failat = SIZE_MAX, dumpstatus want = dumpstatus::done) {
    dumper d(int64_t(data.size()), n, kernels::chosen(), style);
    EXPECT_TRUE(d.ok());
    memsource in(data, chunk, failat);
    stringsink out;
    EXPECT_EQ(d.write(in, out, "t"), want);
    return out.text;
}

// The rows between the header and the footer.
std::string rowsof(const std::string& dump) {
    const size_t from = dump.find('\n') + 1;
    return dump.substr(from, dump.find("\nEnd of file ") - from);
}

std::string headerof(const std::string& dump) { return dump.substr(0, dump.find('\n')); }

struct golden {
    const char* what;
    std::string data;
    const char* opts;
    int n;
    const char* header;  // after "File:t, Size:..."
    std::string rows;
};

TEST(Layouts, GoldenOutputs) {
    // An 8x8 sprite stored as an XBM stores it: each row a byte, its
    // leftmost pixel bit 0.
    const std::string sprite("\x3c\x42\xa5\x81\xa5\x99\x42\x3c", 8);
    // A 5x7 font glyph, "A", each byte a column, its top pixel bit 0.
    const std::string font("\x7e\x09\x09\x09\x7e", 5);
    // A 12-pixel-wide glyph of four rows, rows of 12 bits one after the
    // other.
    const std::string wide("\xf0\xf3\xfc\x3f\xcf\x0f", 6);
    const golden cases[] = {
        {"an XBM sprite, lsb", sprite, "lsb", 1, ", bytes per line:1 (8 bits), layout:lsb",
         ":| \n0:   ####  | 60 \n1:  #    # | 66 \n2: # #  # #| 165 \n3: #      #| 129 "
         "\n4: # #  # #| 165 \n5: #  ##  #| 153 \n6:  #    # | 66 \n7:   ####  | 60 \n8: ########"},
        {"the sprite, lsb and double", sprite, "lsb double", 1, ", bytes per line:1 (8 bits), layout:lsb double",
         ":| \n0:     ########    | 60 \n1:   ##        ##  | 66 \n2: ##  ##    ##  ##| 165 "
         "\n3: ##            ##| 129 \n4: ##  ##    ##  ##| 165 \n5: ##    ####    ##| 153 "
         "\n6:   ##        ##  | 66 \n7:     ########    | 60 \n8: ################"},
        {"a 5x7 font glyph, vertical and lsb", font, "vertical lsb", 5,
         ", bytes per line:5 (40 bits), layout:lsb vertical",
         ":| \n0:  ### | 126 9 9 9 126 \n : #   #|\n : #   #|\n : #####|\n : #   #|\n : #   #|\n : #   #|"
         "\n :      |\n5: #\n : #\n : #\n : #\n : #\n : #\n : #\n : #"},
        {"a 12-bit-wide glyph", wide, "bits", 12, ", bits per line:12",
         ":| \n0.0: ####    ####| 240 15 \n1.4:   ########  | 63 12 \n3.0:   ########  | 63 12 "
         "\n4.4: ####    ####| 240 15 \n6.0: ########"},
        {"a 10-bit stream", std::string("\xff\x00\xaa", 3), "bits", 10, ", bits per line:10",
         ":| \n0.0: ########  | 255 0 \n1.2:       # # | 2 2 \n2.4: # # " "########"},
        {"a 10-bit stream, lsb", std::string("\xff\x00\xaa", 3), "bits lsb", 10, ", bits per line:10, layout:lsb",
         ":| \n0.0: ########  | 255 0 \n1.2:        # #| 128 2 \n2.4:  # #" "########"},
        {"double", std::string("\x81", 1), "double", 1, ", bytes per line:1 (8 bits), layout:double",
         ":| \n0: ##" + std::string(12, ' ') + "##| 129 \n1: ################"},
        {"pad at 0xF", std::string(0xF, '\x01'), "pad", 5, ", bytes per line:5 (40 bits), layout:pad",
         ":| \n0:        #       #       #       #       #| 1 1 1 1 1 "
         "\n5:        #       #       #       #       #| 1 1 1 1 1 "
         "\nA:        #       #       #       #       #| 1 1 1 1 1 \nF: ########"},
        {"pad at 0x10", std::string(0x10, '\x01'), "pad", 8, ", bytes per line:8 (64 bits), layout:pad",
         ":| \n00:        #       #       #       #       #       #       #       #| 1 1 1 1 1 1 1 1 "
         "\n08:        #       #       #       #       #       #       #       #| 1 1 1 1 1 1 1 1 "
         "\n10: ########"},
        {"bits and pad", std::string(0x20, '\x00'), "bits pad squeeze", 64, ", bits per line:64, layout:pad",
         ":| \n00.0: " + std::string(64, ' ') + "| 0 0 0 0 0 0 0 0 \n*\n18.0: " + std::string(64, ' ') +
             "| 0 0 0 0 0 0 0 0 \n20.0: ########"},
        {"one bit a row", std::string("\x80", 1), "bits", 1, ", bits per line:1",
         ":| \n0.0: #| 1 \n0.1:  | 0 \n0.2:  | 0 \n0.3:  | 0 \n0.4:  | 0 \n0.5:  | 0 \n0.6:  | 0 \n0.7:  | 0 "
         "\n1.0: ########"},
        {"a band of bits not dividing 8", std::string("\xff\x01\x80", 3), "vertical", 3,
         ", bytes per line:3 (24 bits), layout:vertical",
         ":| \n0: # #| 255 1 128 \n : #  |\n : #  |\n : #  |\n : #  |\n : #  |\n : #  |\n : ## |"
         "\n3: #\n : #\n : #\n : #\n : #\n : #\n : #\n : #"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const dumpstyle style = styleof(c.opts);
        const std::string got = dumpof(c.data, c.n, style);
        EXPECT_EQ(headerof(got), "File:t, Size:" + std::to_string(c.data.size()) + c.header);
        EXPECT_EQ(rowsof(got), c.rows);
        EXPECT_EQ(got, layoutref(c.data, "t", c.n, style));
    }
}

// The padded offsets where the digits change: 0xFF and 0x100 bytes of
// zeros squeezed down to their first and last rows.
TEST(Layouts, PaddedOffsetsAtTheDigitChange) {
    auto zerorow = [](int n) {
        std::string t = std::string(size_t(8 * n), ' ') + "| ";
        for (int i = 0; i < n; ++i) t += "0 ";
        return t;
    };
    EXPECT_EQ(rowsof(dumpof(std::string(0xFF, '\0'), 0x33, styleof("pad squeeze"))),
              ":| \n00: " + zerorow(0x33) + "\n*\nCC: " + zerorow(0x33) + "\nFF: ########");
    EXPECT_EQ(rowsof(dumpof(std::string(0x100, '\0'), 0x40, styleof("pad squeeze"))),
              ":| \n000: " + zerorow(0x40) + "\n*\n0C0: " + zerorow(0x40) + "\n100: ########");
}

// Every layout, and the layouts together, with and without squeezing, a
// range, chosen and multi-byte glyphs.
const char* const layouts[] = {
    "lsb", "double", "pad", "lsb double pad", "vertical", "vertical lsb", "vertical lsb double",
    "vertical pad range", "bits", "bits lsb", "bits double", "bits lsb double pad range",
    "lsb xy", "double wide", "lsb double wide range", "vertical double wide", "bits lsb double wide",
    "bits pad xy", "bits twin", "bits lsb double twin",
};

// Random bytes with runs of repeated rows, to squeeze.
std::string patchy(size_t len, unsigned seed) {
    std::string s = randombytes(len, seed);
    std::mt19937 rng(seed);
    for (size_t at = 0; at < len;) {
        const size_t run = rng() % 300;
        if (rng() % 2) std::fill(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(std::min(len, at + run)), '\0');
        at += run;
    }
    return s;
}

TEST(Layouts, MatchTheReference) {
    const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 15, 16, 17, 24, 31, 40, 56, 57, 63, 64, 100, 300, 1000};
    std::mt19937 rng(99);
    for (const char* opts : layouts) {
        for (bool squeeze : {false, true}) {
            dumpstyle style = styleof(opts);
            style.squeeze = squeeze;
            for (int n : widths) {
                for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(300), size_t(4099)}) {
                    SCOPED_TRACE(testing::Message() << opts << (squeeze ? " squeeze" : "") << ", n " << n
                                                    << ", size " << size);
                    const std::string data = patchy(size, unsigned(n + size));
                    const std::string want = layoutref(data, "t", n, style);
                    ASSERT_TRUE(sametext(dumpof(data, n, style), want));
                    ASSERT_TRUE(sametext(dumpof(data, n, style, 1 + rng() % 700), want));
                }
            }
        }
    }
}

// Rows and bands across the input blocks, and wider than one; rows of bits
// wider than the whole input, whose one row streams.
TEST(Layouts, AcrossTheInputBlocks) {
    const std::string data = patchy(3 * dumper::inblock + 777, 5);
    const int allbits = int(8 * data.size());
    for (const char* opts : {"vertical", "vertical lsb double", "bits", "bits lsb", "lsb double"}) {
        for (int n : {7, 4096, 65536, 100003, 800009, allbits - 1, allbits + 1, INT32_MAX}) {
            const dumpstyle style = styleof(opts);
            if (!style.bits && n > 100003) continue;
            SCOPED_TRACE(testing::Message() << opts << ", n " << n);
            ASSERT_TRUE(sametext(dumpof(data, n, style, 40000), layoutref(data, "t", n, style)));
        }
    }
}

// A band wider than the whole input, and more than the block: its bytes
// are kept aside and read back once a line; reads failing on the way too.
TEST(Layouts, BandsWiderThanTheInput) {
    const std::string data = patchy(3 * dumper::inblock + 777, 5);
    const int size = int(data.size());
    for (const char* opts : {"vertical", "vertical lsb double", "vertical squeeze pad range", "vertical wide"}) {
        for (int n : {size + 1, INT32_MAX}) {
            for (size_t at : {SIZE_MAX, size_t(0), size_t(4099), size_t(size - 1)}) {
                SCOPED_TRACE(testing::Message() << opts << ", n " << n << ", fails at " << at);
                const dumpstyle style = styleof(opts);
                const dumpstatus want = at == SIZE_MAX ? dumpstatus::done : dumpstatus::readfailed;
                ASSERT_TRUE(sametext(dumpof(data, n, style, 40000, at, want), layoutref(data, "t", n, style, at)));
            }
        }
    }
}

// Offsets of sixteen digits, padded or not, in every path of the rows of
// bits (the tables of rows of 1, 2 and 4 bits copy a row's offset whole).
TEST(Layouts, SixteenDigitOffsets) {
    const std::string data = patchy(300, 9);
    for (const char* opts : {"bits", "bits pad", "bits double pad", "bits lsb", "vertical pad", "pad"}) {
        for (int n : {1, 2, 4, 7, 12, 16, 100, 300}) {
            dumpstyle style = styleof(opts);
            style.ranged = true;
            style.first = int64_t(0x6E7FF68000000000);
            SCOPED_TRACE(testing::Message() << opts << ", n " << n);
            EXPECT_TRUE(sametext(dumpof(data, n, style), layoutref(data, "t", n, style)));
        }
    }
}

// A read that fails (or an input that ends early) mid-row or mid-band: the
// bits of the bytes not read show set, their values -1.
TEST(Layouts, BytesNotReadAreMinusOne) {
    const std::string data = patchy(2000, 3);
    for (const char* opts : {"vertical", "vertical lsb squeeze", "bits", "bits lsb squeeze", "lsb double pad"}) {
        for (size_t at : {size_t(0), size_t(5), size_t(1001), size_t(1999)}) {
            for (int n : {1, 3, 10, 2000}) {
                SCOPED_TRACE(testing::Message() << opts << ", fails at " << at << ", n " << n);
                const dumpstyle style = styleof(opts);
                EXPECT_TRUE(sametext(dumpof(data, n, style, 300, at, dumpstatus::readfailed),
                                     layoutref(data, "t", n, style, at)));
            }
        }
    }
}

// Reports as for rows of bytes: each multiple of 65536, then the size.
TEST(Layouts, ReportsEvery65536Positions) {
    for (const char* opts : {"vertical", "bits", "bits squeeze", "vertical squeeze", "lsb double"}) {
        for (int n : {1, 16, 1000, 100000}) {
            SCOPED_TRACE(testing::Message() << opts << ", n " << n);
            const size_t size = 200001;
            dumper d(int64_t(size), n, kernels::chosen(), styleof(opts));
            memsource in(randombytes(size, 8), 5000);
            stringsink out;
            recorder rec;
            d.write(in, out, "p", &rec);
            EXPECT_EQ(rec.seen, reportsfor(int64_t(size)));
            EXPECT_EQ(rec.unstarted, 0);
        }
    }
}

// The paths the rows and bands take, each held to the reference above:
// rows of up to 56 bits from one load each (narrow) unless squeezed, of
// those rows of up to 12 bits whose texts fit a small table from it
// (tabled) and rows of 1, 2 or 4 bits a whole byte's at a time (split);
// rows of whole bytes straight from the input, others gathered, those
// wider than 56 bits in runs (wide); rows and bands of glyphs of one
// width from one room check each (fixed), others piecemeal; bands of 1 to
// 8 or 16 bytes not squeezed in runs (banded).
TEST(Layouts, EachPathTakesItsRows) {
    // No row of bytes or bits equals the row before it: none is held.
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i % 251);
    const struct {
        const char* opts;
        int n;
        uint64_t narrow, straight, fixed, piecemeal, tabled, split, wide, banded;
    } cases[] = {
        // The first 256 bytes' offsets are written whole: not split.
        {"bits", 1, 8000, 0, 0, 0, 0, 8000 - 2048, 0, 0},
        {"bits pad", 2, 4000, 0, 0, 0, 0, 4000, 0, 0},
        {"bits", 12, 666, 0, 0, 0, 666, 0, 0, 0},
        {"bits", 56, 142, 0, 0, 0, 0, 0, 0, 0},
        {"bits", 64, 0, 125, 125, 0, 0, 0, 0, 0},
        {"bits", 100, 0, 0, 80, 0, 0, 0, 80, 0},
        {"bits lsb double", 300, 0, 0, 26, 0, 0, 0, 26, 0},
        {"bits squeeze", 8, 0, 1000, 1000, 0, 0, 0, 0, 0},
        {"bits squeeze", 12, 0, 0, 666, 0, 0, 0, 0, 0},
        {"bits squeeze", 100, 0, 0, 80, 0, 0, 0, 0, 0},
        {"bits double xy", 7, 1142, 0, 0, 0, 1142, 0, 0, 0},
        {"bits lsb double twin", 7, 1142, 0, 0, 0, 1142, 0, 0, 0},
        // 4096 texts of 33 bytes: more than the table takes.
        {"bits twin", 12, 666, 0, 0, 0, 0, 0, 0, 0},
        {"bits wide", 16, 0, 500, 0, 500, 0, 0, 0, 0},
        {"bits lsb", 4, 2000, 0, 0, 0, 0, 2000 - 512, 0, 0},
        {"bits lsb squeeze", 16, 0, 500, 500, 0, 0, 0, 0, 0},
        {"vertical", 3, 0, 0, 0, 0, 0, 0, 0, 333},
        {"vertical lsb double", 16, 0, 0, 0, 0, 0, 0, 0, 62},
        {"vertical wide", 5, 0, 0, 0, 200, 0, 0, 0, 0},
        {"vertical squeeze", 4, 0, 0, 250, 0, 0, 0, 0, 0},
        {"vertical lsb", 1, 0, 0, 0, 0, 0, 0, 0, 1000},
        {"vertical double", 2, 0, 0, 0, 0, 0, 0, 0, 500},
        {"vertical lsb", 8, 0, 0, 0, 0, 0, 0, 0, 125},
        {"vertical pad range xy", 5, 0, 0, 0, 0, 0, 0, 0, 200},
        {"vertical double", 12, 0, 0, 83, 0, 0, 0, 0, 0},
        {"vertical double", 1, 0, 0, 0, 0, 0, 0, 0, 1000},
        {"vertical squeeze", 1, 0, 0, 1000, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.opts << ", n " << c.n);
        const dumpstyle style = styleof(c.opts);
        dumper d(int64_t(data.size()), c.n, kernels::chosen(), style);
        memsource in(data);
        stringsink out;
        ASSERT_EQ(d.write(in, out, "s"), dumpstatus::done);
        EXPECT_EQ(out.text, layoutref(data, "s", c.n, style));
        EXPECT_EQ(d.counts().narrow, c.narrow);
        EXPECT_EQ(d.counts().straight, c.straight);
        EXPECT_EQ(d.counts().fixed, c.fixed);
        EXPECT_EQ(d.counts().piecemeal, c.piecemeal);
        EXPECT_EQ(d.counts().tabled, c.tabled);
        EXPECT_EQ(d.counts().split, c.split);
        EXPECT_EQ(d.counts().wide, c.wide);
        EXPECT_EQ(d.counts().banded, c.banded);
    }
}

// The band runs at each width whose tables differ, their offsets short,
// crossing to nine digits (every band still in a run) and to sixteen
// (where the widest lines no longer fit one, and go band by band).
TEST(Layouts, BandRunsAtEveryOffsetWidth) {
    const std::string data = randombytes(600, 4);
    for (const char* opts : {"vertical", "vertical lsb double", "vertical xy", "vertical lsb"}) {
        for (int n : {1, 2, 3, 4, 5, 8, 16}) {
            for (uint64_t first : {uint64_t(0), uint64_t(0xFFFFFF00), uint64_t(0x0FFFFFFFFFFFFF00)}) {
                SCOPED_TRACE(testing::Message() << opts << ", n " << n << ", from " << first);
                dumpstyle style = styleof(opts);
                style.first = int64_t(first);
                style.ranged = first != 0;
                dumper d(int64_t(data.size()), n, kernels::chosen(), style);
                memsource in(data);
                stringsink out;
                ASSERT_EQ(d.write(in, out, "t"), dumpstatus::done);
                EXPECT_TRUE(sametext(out.text, layoutref(data, "t", n, style)));
                const uint64_t bands = data.size() / size_t(n);
                EXPECT_EQ(d.counts().banded + d.counts().fixed, bands);
                if (first < 0x100000000) {
                    EXPECT_EQ(d.counts().banded, bands);
                }
            }
        }
    }
}

// Rows of 8k bits show what rows of k bytes show, but for the offsets.
TEST(Layouts, RowsOfWholeBytesShowTheByteRows) {
    const std::string data = randombytes(333, 6);
    for (int k : {1, 2, 5}) {
        for (const char* opts : {"", "lsb"}) {
            SCOPED_TRACE(testing::Message() << k << " " << opts);
            std::string bytes = rowsof(dumpof(data, k, styleof(opts)));
            std::string bits = rowsof(dumpof(data, 8 * k, styleof(std::string("bits ") + opts)));
            for (size_t at; (at = bits.find(".0: ")) != std::string::npos;) bits.erase(at, 2);
            EXPECT_EQ(bits, bytes);
        }
    }
}

}  // namespace
}  // namespace quorlex::test
