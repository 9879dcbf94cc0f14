// The dump reader: round trips through the writer and through dumps made
// here with every option, what editors do to the text, edited values, and a
// table of broken dumps with the line, column and text of each fault.
#include "converter/engine/reverse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "converter/engine/dump.h"
#include "converter/format/header.h"
#include "converter/format/identity.h"
#include "converter/platform/filesource.h"
#include "kernelsets.h"
#include "support.h"

namespace quorlex::test {
namespace {

struct reversed {
    revresult r;
    std::string bytes;
};

// Shows the text in place, a window of at least window bytes at a time,
// each window a copy of exactly the bytes it shows: a look past its end is
// caught by the sanitizer build. A view that would reach position failat
// fails.
class viewsource final : public source {
public:
    viewsource(std::string text, size_t window, size_t failat = SIZE_MAX)
        : text_(std::move(text)), window_(std::max<size_t>(window, 1)), failat_(failat) {}
    std::ptrdiff_t read(unsigned char*, size_t) override {
        ++reads;
        return -1;
    }
    bool views() const override { return true; }
    std::ptrdiff_t view(uint64_t at, size_t want, const unsigned char*& p) override {
        EXPECT_GE(at, last_) << "a view went back";
        last_ = at;
        shown_.reset();
        if (at >= text_.size()) return 0;
        const size_t len = std::min(text_.size() - size_t(at), std::max(want, window_));
        if (at + len > failat_) {
            ++failures;
            return -1;
        }
        shown_.reset(new unsigned char[len]);
        std::memcpy(shown_.get(), text_.data() + at, len);
        p = shown_.get();
        return std::ptrdiff_t(len);
    }
    size_t reads = 0, failures = 0;

private:
    const std::string text_;
    const size_t window_, failat_;
    uint64_t last_ = 0;
    std::unique_ptr<unsigned char[]> shown_;
};

void expectsame(const reversed& got, const reversed& want) {
    EXPECT_EQ(got.r.status, want.r.status);
    EXPECT_EQ(faulttext("", got.r.fault), faulttext("", want.r.fault));
    EXPECT_EQ(got.r.name, want.r.name);
    EXPECT_EQ(got.r.start, want.r.start);
    EXPECT_EQ(got.r.ranged, want.r.ranged);
    EXPECT_EQ(got.r.size, want.r.size);
    EXPECT_EQ(got.r.width, want.r.width);
    EXPECT_EQ(got.r.mismatched, want.r.mismatched);
    EXPECT_EQ(got.r.firstmismatch, want.r.firstmismatch);
    EXPECT_TRUE(got.bytes == want.bytes) << "the bytes differ";
}

// The text read in pieces of chunk bytes, and shown in place in windows
// of as many: the two must come to the same.
reversed reverse(const std::string& text, size_t block = revblock, size_t chunk = SIZE_MAX,
                 kernels::kset k = kernels::chosen()) {
    memsource in(text, chunk);
    stringsink out;
    reversed got{reversedump(in, out, block, k), ""};
    got.bytes = out.text;
    viewsource shown(text, chunk);
    stringsink viewout;
    reversed viewed{reversedump(shown, viewout, block, k), ""};
    viewed.bytes = viewout.text;
    EXPECT_EQ(shown.reads, 0u) << "read from a source that shows its bytes";
    expectsame(viewed, got);
    return got;
}

std::string written(const std::string& data, const std::string& name, int n) {
    dumper d(int64_t(data.size()), n);
    memsource in(data);
    stringsink out;
    EXPECT_EQ(d.write(in, out, name), dumpstatus::done);
    return out.text;
}

std::string randombytes(std::mt19937& rng, size_t len) {
    std::string s(len, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

void expectbytes(const reversed& got, const std::string& data) {
    ASSERT_EQ(got.r.status, revresult::done) << faulttext("dump", got.r.fault);
    EXPECT_EQ(got.bytes, data);
    EXPECT_EQ(got.r.size, int64_t(data.size()));
    EXPECT_EQ(got.r.mismatched, 0);
}

TEST(Reverse, WriterDumpsComeBackWhole) {
    std::mt19937 rng(2024);
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[size_t(i)] = char(i);
    for (int n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        for (const std::string& data : {all, randombytes(rng, rng() % 2000), randombytes(rng, size_t(n) * 3),
                                        randombytes(rng, size_t(n) - 1), std::string()}) {
            const std::string text = written(data, "r.bin", n);
            // Whole blocks, then rows cut across small blocks and small reads.
            expectbytes(reverse(text), data);
            expectbytes(reverse(text, 64), data);
            expectbytes(reverse(text, 100, 1 + rng() % 50), data);
            for (kernels::kset k : kernelsets()) expectbytes(reverse(text, revblock, SIZE_MAX, k), data);
            const reversed got = reverse(text);
            EXPECT_EQ(got.r.name, "r.bin");
            EXPECT_EQ(got.r.width, n);
            EXPECT_FALSE(got.r.ranged);
        }
    }
    // Rows wider than half a block, and than the whole of one; a partial
    // row after rows that fill the output's blocks.
    const struct {
        size_t size;
        int n;
        size_t block;
    } wide[] = {{300000, 4096, revblock},   {200003, 40000, revblock}, {100, 1000, 64},
                {dumper::inblock + 7, int(dumper::inblock), revblock}, {50, 7, 64}, {5000, 333, 1000},
                {65536 + 5, 16, revblock},  {131072 + 3, 4, revblock}};
    for (auto w : wide) {
        SCOPED_TRACE(testing::Message() << w.size << " bytes in rows of " << w.n << ", block " << w.block);
        const std::string data = randombytes(rng, w.size);
        expectbytes(reverse(written(data, "w", w.n), w.block), data);
        for (kernels::kset k : kernelsets())
            expectbytes(reverse(written(data, "w", w.n), w.block, SIZE_MAX, k), data);
    }
}

TEST(Reverse, RangesSqueezesAndGlyphs) {
    std::mt19937 rng(99);
    const std::string five("\0\0\0\0\5", 5), four(4, '\0'), three(3, '\0');
    const struct {
        const char* what;
        std::string text;  // the dump, as formats fix it
        std::string data;
    } given[] = {
        {"a run in the middle",
         "File:s, Size:5, bytes per line:1 (8 bits)\n:| \n0:         | 0 \n*\n4:      # #| 5 \n"
         "5: ########" + footer("s"),
         five},
        {"a run up to the last complete row",
         "File:s, Size:4, bytes per line:1 (8 bits)\n:| \n0:         | 0 \n*\n3:         | 0 \n"
         "4: ########" + footer("s"),
         four},
        {"a run of one row is not folded",
         "File:s, Size:3, bytes per line:1 (8 bits)\n:| \n0:         | 0 \n1:         | 0 \n"
         "2:         | 0 \n3: ########" + footer("s"),
         three},
        {"a range",
         "File:font.bin, Size:2, bytes per line:1 (8 bits), from:414\n:| \n414:  #     #| 65 \n"
         "415:  #    # | 66 \n416: ########" + footer("font.bin"),
         "AB"},
        {"glyphs",
         "File:a.bin, Size:2, bytes per line:2 (16 bits), glyphs:@.\n:| \n0: .@.....@.@....@.| 65 66 \n"
         "2: @@@@@@@@" + footer("a.bin"),
         "AB"},
        {"a range with glyphs", "File:r, Size:1, bytes per line:4 (32 bits), from:FF, glyphs:X-\n:| \n"
                                "FF: -X-----XXXXXXXXX" + footer("r"),
         "A"},
        {"a star for one row",
         "File:s, Size:4, bytes per line:1 (8 bits)\n:| \n0:         | 0 \n*\n2:         | 0 \n"
         "3:         | 0 \n4: ########" + footer("s"),
         four},
    };
    for (const auto& g : given) {
        SCOPED_TRACE(g.what);
        expectbytes(reverse(g.text), g.data);
        expectbytes(reverse(g.text, 64, 3), g.data);
    }
    {
        const reversed got = reverse(given[3].text);
        EXPECT_TRUE(got.r.ranged);
        EXPECT_EQ(got.r.start, 0x414);
    }

    // Runs at the start, in the middle and at the end, with every option.
    const std::string row(5, '\x3c'), other("ABCDE");
    const std::string runs[] = {
        row + row + row + row + other + other,        // at the start
        other + row + row + row + row + other,        // in the middle
        other + row + row + row + row + "xy",         // at the end, then a partial row
        other + row + row + row + row,                // the last complete row ends the run
        row + row + row + row + row + row + row + row,  // all alike
        std::string(5000, 'q') + "r",
    };
    const shape shapes[] = {{-1, "#", " ", true},     {0, "#", " ", true},        {0x1234, "@", ".", true},
                            {-1, "\u2588", " ", true}, {7, " ", "@", true},        {-1, "\u2588", "\u2591", true},
                            {-1, " ", "\u2591", true}, {0x7FFFFFFFFFFF, "#", " ", false}};
    for (const auto& s : shapes) {
        for (const auto& data : runs) {
            for (int n : {1, 2, 5, 7}) {
                SCOPED_TRACE(testing::Message() << "glyphs \"" << s.x << s.y << "\", n " << n << ", start "
                                                << s.start << ", " << data.size() << " bytes");
                const std::string text = picture(data, "p", n, s);
                expectbytes(reverse(text), data);
                expectbytes(reverse(text, 64, 1 + rng() % 9), data);
            }
        }
    }
    // The squeezed picture is the one the examples show.
    EXPECT_EQ(picture(five, "s", 1, {-1, "#", " ", true}), given[0].text);
    EXPECT_EQ(picture(four, "s", 1, {-1, "#", " ", true}), given[1].text);
    EXPECT_EQ(picture(three, "s", 1, {-1, "#", " ", true}), given[2].text);
}

// Keeps the length of every write.
class countsink final : public sink {
public:
    bool write(const char* data, size_t len) override {
        text.append(data, len);
        lens.push_back(len);
        return true;
    }
    std::string text;
    std::vector<size_t> lens;
};

// The writer's dump in a style.
std::string styled(const std::string& data, int n, const dumpstyle& st) {
    dumper d(int64_t(data.size()), n, kernels::chosen(), st);
    memsource in(data);
    stringsink out;
    EXPECT_EQ(d.write(in, out, "s"), dumpstatus::done);
    return out.text;
}

// Rows of n random bytes, each times times over (2 or 3 at random for 0),
// until there are at least len bytes; then a partial row.
std::string repeatedrows(std::mt19937& rng, size_t len, int n, int times) {
    std::string data;
    while (data.size() < len) {
        std::string row = randombytes(rng, size_t(n));
        if (data.size() >= row.size() && data.compare(data.size() - row.size(), row.size(), row) == 0)
            continue;  // a run of exactly times rows
        for (int k = times > 0 ? times : 2 + int(rng() % 2); k > 0; --k) data += row;
    }
    return data + randombytes(rng, size_t(n) - 1);
}

TEST(Reverse, ShortRunsLeaveInWholeBlocks) {
    std::mt19937 rng(7);
    dumpstyle squeeze;
    squeeze.squeeze = true;
    for (int n : {1, 7, 16}) {
        for (int times : {2, 3, 0}) {
            SCOPED_TRACE(testing::Message() << "rows of " << n << ", " << times << " times");
            // Several output blocks, runs across their ends.
            const std::string data = repeatedrows(rng, 3 * revout + 1000, n, times);
            const std::string text = styled(data, n, squeeze);
            // Two alike rows are both shown; three fold into a "*".
            ASSERT_EQ(text.find("\n*\n") != std::string::npos, times != 2);
            for (size_t block : {revblock, size_t(1000)}) {
                for (size_t chunk : {SIZE_MAX, size_t(1 + rng() % 50)}) {
                    SCOPED_TRACE(testing::Message() << "block " << block << ", reads of " << chunk);
                    memsource in(text, chunk);
                    countsink out;
                    const revresult r = reversedump(in, out, block);
                    ASSERT_EQ(r.status, revresult::done) << faulttext("dump", r.fault);
                    EXPECT_TRUE(out.text == data) << "the bytes differ";
                    ASSERT_FALSE(out.lens.empty());
                    size_t small = 0;
                    for (size_t i = 0; i + 1 < out.lens.size(); ++i)
                        if (out.lens[i] + size_t(n) <= revout || out.lens[i] > revout) ++small;
                    EXPECT_EQ(small, 0u) << "of " << out.lens.size() << " writes, " << small
                                         << " were not a whole block";
                }
            }
            expectbytes(reverse(text, 64, 1 + rng() % 9), data);
        }
    }
}

// Glyph pairs of which at least one is longer than a byte: of the same
// length, with the same first bytes or not, and of different lengths.
const struct {
    const char* x;
    const char* y;
} multibyte[] = {
    {"\u2588", "\u2591"},          // E2 96 88, E2 96 91: the same first two bytes
    {"\u2588", "\u2593"},          // E2 96 88, E2 96 93
    {"\U0001F600", "\U0001F636"},  // four bytes each, three alike
    {"\u00e9", "\u00fc"},          // two bytes each
    {"\u2588", " "},                // three and one
    {" ", "\u2591"},                // one and three
    {"\u00e9", "#"},                // two and one
    {"\U0001F600", "\u2591"},      // four and three
    {"x", "\U0001F636"},            // one and four
};

TEST(Reverse, MultiByteGlyphs) {
    std::mt19937 rng(31);
    for (const auto& gl : multibyte) {
        dumpstyle st;
        st.set = gl.x;
        st.clear = gl.y;
        for (int n : {1, 2, 3, 7, 8, 16, 17, 33, 100}) {
            for (size_t size : {size_t(0), size_t(n) * 5 + 3, size_t(3000)}) {
                SCOPED_TRACE(testing::Message() << "glyphs \"" << gl.x << gl.y << "\", n " << n << ", " << size
                                                << " bytes");
                const std::string data = randombytes(rng, size);
                const std::string text = styled(data, n, st);
                expectbytes(reverse(text), data);
                // Rows across the ends of the input block and of reads.
                expectbytes(reverse(text, 64, 1 + rng() % 9), data);
                expectbytes(reverse(text, 1000, 1 + rng() % 300), data);
                for (kernels::kset k : kernelsets()) expectbytes(reverse(text, 1000, SIZE_MAX, k), data);
            }
        }
    }
}

// Where a fault in a row of multi-byte glyphs is told: the glyphs before it
// are read a byte's eight at a time.
TEST(Reverse, MultiByteGlyphFaults) {
    std::mt19937 rng(5);
    const std::string data = randombytes(rng, 40);
    for (const auto& gl : multibyte) {
        const std::string x = gl.x, y = gl.y;
        const std::string pair = "expected \"" + x + "\" or \"" + y + "\"";
        dumpstyle st;
        st.set = x;
        st.clear = y;
        const std::string good = styled(data, 16, st);
        // The second row, line 4, and its glyphs from column 5 ("10: ").
        const size_t rowat = good.find("\n10: ") + 1, from = rowat + 4;
        std::vector<size_t> at;  // each glyph's place in the text
        for (size_t p = from; at.size() < 128;) {
            at.push_back(p);
            p += good.compare(p, x.size(), x) == 0 ? x.size() : y.size();
        }
        const size_t bar = good.find('|', from);
        ASSERT_EQ(good.compare(at.back(), bar - at.back(), x) == 0 || good.compare(at.back(), bar - at.back(), y) == 0,
                  true);
        const auto col = [&](size_t p) { return int64_t(p - rowat) + 1; };
        struct fault {
            std::string text;
            int64_t col;
            std::string what;
        };
        std::vector<fault> faults;
        for (size_t k : {size_t(0), size_t(5), size_t(8), size_t(63), size_t(64), size_t(100), size_t(127)}) {
            std::string t = good;
            t.replace(at[k], 1, "?");  // a stray byte, or a glyph's first byte wrong
            faults.push_back({t, col(at[k]), pair});
            const std::string& g = good.compare(at[k], x.size(), x) == 0 ? x : y;
            if (g.size() > 1) {
                t = good;
                t.erase(at[k] + g.size() - 1, 1);  // a glyph cut short
                faults.push_back({t, col(at[k]), pair});
            }
        }
        for (size_t k : {size_t(3), size_t(13), size_t(65), size_t(127)}) {
            std::string t = good;
            t.erase(at[k], bar - at[k]);  // a row that stops inside a byte
            faults.push_back({t, col(at[k / 8 * 8]), "the glyphs are not a whole number of bytes"});
        }
        {
            std::string t = good;
            t.insert(bar, good.substr(at[0], at[8] - at[0]));  // a byte too many
            faults.push_back({t, col(bar), "the row holds more than 16 bytes"});
        }
        for (const auto& f : faults) {
            SCOPED_TRACE(testing::Message() << "glyphs \"" << x << y << "\": " << f.what << " at " << f.col);
            for (size_t block : {revblock, size_t(64), size_t(1000)}) {
                for (kernels::kset k : kernelsets()) {
                    const reversed got = reverse(f.text, block, 1 + rng() % 40, k);
                    ASSERT_EQ(got.r.status, revresult::faulty) << "read without a fault";
                    EXPECT_EQ(faulttext("d", got.r.fault), "d:4:" + std::to_string(f.col) + ": " + f.what);
                }
            }
        }
    }
}

// The writer's dump with a glyph --glyphs refuses, which the writer itself
// does not check: read as a fault at the header's glyph, as --glyphs would
// refuse it, not as the bytes it shows.
TEST(Reverse, GlyphsThatGlyphsRefusesAreFaults) {
    const struct {
        const char *x, *y;
        int64_t col;
        const char* what;
    } cases[] = {
        {"\u200b", "#", 51, "U+200B"},       // zero-width space
        {"#", "\u0301", 52, "U+0301"},       // combining acute accent
        {"\u0600", "#", 51, "U+0600"},       // format characters the C library
        {"#", "\U000110bd", 52, "U+110BD"},  // counts as printable
        {"\u2065", "#", 51, "U+2065"},       // unassigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dumpstyle st;
        st.set = c.x;
        st.clear = c.y;
        const reversed got = reverse(styled("AB", 1, st));
        ASSERT_EQ(got.r.status, revresult::faulty) << "read without a fault";
        EXPECT_EQ(faulttext("s", got.r.fault),
                  "s:1:" + std::to_string(c.col) + ": not a glyph a dump can use: " + c.what);
    }
}

// The complete rows a dump shows: the lines that start with an offset and
// have the "|" before their values.
int64_t shownrows(const std::string& text) {
    int64_t rows = 0;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        const size_t nl = text.find('\n', at);
        if (std::isxdigit(static_cast<unsigned char>(text[at])) && text.find('|', at) < nl) ++rows;
        if (nl == std::string::npos) break;
    }
    return rows;
}

// The writer's dumps, whole and squeezed, in one-byte and multi-byte glyphs,
// read at every kernel set: each fast way takes the rows it is for, so that
// one that declines them, or a kernel that finds right rows wrong, leaves
// the careful way counts it cannot have.
TEST(Reverse, FastWaysTakeTheirRows) {
    std::mt19937 rng(41);
    const struct {
        const char* x;
        const char* y;
        bool squeeze;
    } looks[] = {{"#", " ", false},         {"#", " ", true},          {"@", ".", false},
                 {"\u2588", "\u2591", false}, {"\u00e9", "\u00fc", true}, {"\U0001F600", "\U0001F636", false},
                 {"\u2588", " ", false},     {"x", "\U0001F636", true}};
    std::vector<int> widths;
    for (int n = 1; n <= 40; ++n) widths.push_back(n);
    for (int n : {100, 1000, 4096}) widths.push_back(n);
    for (const auto& look : looks) {
        dumpstyle st;
        st.set = look.x;
        st.clear = look.y;
        st.squeeze = look.squeeze;
        const bool single = st.set.size() == 1 && st.clear.size() == 1;
        for (int n : widths) {
            const size_t len = n > 40 ? size_t(3 * n + 7) : size_t(n) * (5 + rng() % 30) + rng() % size_t(n);
            const std::string data = look.squeeze ? repeatedrows(rng, len, n, 0) : randombytes(rng, len);
            const std::string text = styled(data, n, st);
            const int64_t rows = shownrows(text);
            for (kernels::kset k : kernelsets()) {
                SCOPED_TRACE(testing::Message() << "glyphs \"" << look.x << look.y << "\", squeezed " << look.squeeze
                                                << ", rows of " << n << ", " << kernels::name(k));
                memsource in(text);
                stringsink out;
                const revresult r = reversedump(in, out, revblock, k);
                ASSERT_EQ(r.status, revresult::done) << faulttext("dump", r.fault);
                ASSERT_TRUE(out.text == data) << "the bytes differ";
                const revcounts& c = r.counts;
                EXPECT_EQ(c.wholerows + c.carefulrows, rows);
                EXPECT_EQ(c.inplace + c.parsed, c.carefulrows);
                // The last row of a wide one, or of longer glyphs, may lack
                // the text that the row kernel and the values kernel look
                // ahead at; a row that would not fit in half a block with
                // it is read the careful way.
                const int64_t last = n > 40 || !single ? 1 : 0;
                const size_t perbyte = single ? 12 : 8 * std::max(st.set.size(), st.clear.size()) + 4;
                const bool fits = perbyte * size_t(n) + 48 <= revblock / 2;
                EXPECT_LE(c.parsed, last) << "values read a number at a time";
                EXPECT_EQ(c.glyphwise, 0) << "bytes gathered a glyph at a time";
                // Glyphs of any length: complete rows whole, by the row
                // kernel or by the glyph kernels and the values kernel.
                EXPECT_LE(c.carefulrows, fits ? last : rows) << "rows read the careful way";
                if (single) {
                    EXPECT_EQ(c.scalartail, 0);
                } else {
                    // Sixteen glyphs of a length at a time leave a row of
                    // an odd number of bytes one, the end-of-data row too.
                    const bool pairs = k == kernels::kset::avx2 && st.set.size() == st.clear.size();
                    EXPECT_LE(c.scalartail, pairs ? rows + 1 : 0) << "bytes left to the scalar kernel";
                }
                // Glyphs of two lengths: the AVX2 set's whole-row kernel
                // takes the rows the narrow way does not, but for the last
                // (short of its look-ahead).
                if (k == kernels::kset::avx2 && st.set.size() != st.clear.size()) {
                    EXPECT_GE(c.mixedrows, c.wholerows - c.narrowrows - 1) << "rows the whole-row kernel left";
                    // Of those, its rows kernel takes all of 3 bytes or more
                    // but those after a "*" and the last.
                    if (n >= 3 && fits) {
                        EXPECT_GE(c.mixedruns, look.squeeze ? 1 : c.wholerows - 1) << "rows the rows kernel left";
                    }
                } else {
                    EXPECT_EQ(c.mixedrows, 0);
                }
                EXPECT_LE(c.mixedruns, c.mixedrows);
                // Rows of 3 to 15 bytes of one-byte glyphs: the rows kernel
                // takes them a run at a time, all but those after a "*"
                // and the last.
                EXPECT_LE(c.runrows, c.wholerows);
                if (single && n >= 3 && n < 16 && fits) {
                    EXPECT_GE(c.runrows, look.squeeze ? 1 : c.wholerows - 1) << "rows the rows kernel left";
                } else {
                    EXPECT_EQ(c.runrows, 0);
                }
            }
        }
    }
    // Rows too wide for the row kernel's look-ahead in half a block: read
    // the careful way, every glyph by the glyph kernel, the values in place
    // (the long end-of-data row after them gives the values kernel its
    // look-ahead).
    const int n = int(revblock / 24) + 100;
    const std::string data = randombytes(rng, 2 * size_t(n) - 1);
    for (kernels::kset k : kernelsets()) {
        SCOPED_TRACE(kernels::name(k));
        memsource in(written(data, "w", n));
        stringsink out;
        const revresult r = reversedump(in, out, revblock, k);
        ASSERT_EQ(r.status, revresult::done) << faulttext("dump", r.fault);
        ASSERT_TRUE(out.text == data) << "the bytes differ";
        EXPECT_EQ(r.counts.wholerows, 0);
        EXPECT_EQ(r.counts.carefulrows, 1);
        EXPECT_EQ(r.counts.inplace, 1);
        EXPECT_EQ(r.counts.glyphwise, 0) << "bytes gathered a glyph at a time";
    }
}

// A "*" in the middle of a long dump, where rows are read many at a time:
// each fault after it is told as where it stands alone.
TEST(Reverse, FaultsAfterAStarAmongManyRows) {
    std::mt19937 rng(23);
    dumpstyle squeeze;
    squeeze.squeeze = true;
    const int n = 4;
    const std::string data = repeatedrows(rng, 20000, n, 3);
    const std::string text = styled(data, n, squeeze);
    const size_t star = text.find("\n*\n", text.size() / 2) + 1;
    const size_t rowat = text.rfind('\n', star - 2) + 1, offat = star + 2, colon = text.find(':', offat);
    const uint64_t prev = std::stoull(text.substr(rowat, text.find(':', rowat) - rowat), nullptr, 16);
    const int64_t line = 1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(offat), '\n');
    const uint64_t endoff = data.size() / n * n;
    const auto hex = [](uint64_t v) {
        char t[20];
        std::snprintf(t, sizeof t, "%llX", static_cast<unsigned long long>(v));
        return std::string(t);
    };
    const auto withoffset = [&](const std::string& digits) {
        return text.substr(0, offat) + digits + text.substr(colon);
    };
    const std::string pair = "expected \"#\" or \" \"";
    const std::string hexbad = "expected an offset in upper-case hexadecimal";
    std::string strayglyph = text;
    strayglyph[colon + 5] = '?';
    const struct {
        const char* what;
        std::string text;
        int64_t col;
        std::string fault;
    } cases[] = {
        {"a gap not of whole rows", withoffset(hex(prev + 2 * n + 1)), 1,
         "the gap after \"*\" is not a whole number of rows"},
        {"a gap back", withoffset(hex(prev)), 1, "the gap after \"*\" is not a whole number of rows"},
        {"a gap of one row", withoffset(hex(prev + n)), 1, "\"*\" stands for no rows"},
        {"a leading zero", withoffset("0" + hex(prev + 3 * n)), 1, hexbad},
        {"no offset", withoffset(""), 1, hexbad},
        {"the end-of-data row's offset", withoffset(hex(endoff)), 1, "expected a complete row after \"*\""},
        {"past the size", withoffset(hex(endoff + n)), 1,
         "the rows hold more than the header's size of " + std::to_string(data.size()) + " bytes"},
        {"a stray glyph in the row after it", strayglyph, int64_t(colon + 5 - offat) + 1, pair},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t block : {revblock, size_t(1000)}) {
            for (kernels::kset k : kernelsets()) {
                const reversed got = reverse(c.text, block, SIZE_MAX, k);
                ASSERT_EQ(got.r.status, revresult::faulty) << "read without a fault";
                EXPECT_EQ(faulttext("d", got.r.fault),
                          "d:" + std::to_string(line) + ":" + std::to_string(c.col) + ": " + c.fault);
            }
        }
    }
}

// A fault or an edited value in one row among runs of rows of 3 to 15
// bytes, or of 3 to 16 of doubled glyphs, which the rows kernels take many
// a call: told, counted and read as the careful way (a block too small for
// the fast ways) tells, counts and reads it, under every kernel set, with
// the rows before it taken a run at a time.
TEST(Reverse, FaultsAmongRunsOfRows) {
    std::mt19937 rng(24);
    for (const bool dbl : {false, true})
    for (int n : {3, 5, 8, 15, 16}) {
        if (n == 16 && !dbl) continue;
        dumpstyle st;
        st.dbl = dbl;
        const std::string data = randombytes(rng, size_t(n) * 300 + 2);
        const std::string good = styled(data, n, st);
        // A row near the middle: its offset, glyphs and values.
        const size_t rowat = good.find('\n', good.size() / 2) + 1, colon = good.find(':', rowat);
        const size_t bar = good.find('|', rowat), nl = good.find('\n', rowat);
        std::vector<std::pair<std::string, std::string>> cs;
        for (size_t at : {colon + 2, colon + 2 + size_t(rng() % size_t((dbl ? 16 : 8) * n)), bar - 1}) {
            std::string t = good;
            t[at] = '?';
            cs.emplace_back(t, "a stray byte at " + std::to_string(at - rowat));
        }
        cs.emplace_back(good.substr(0, colon - 1) + (good[colon - 1] == 'F' ? "E" : "F") + good.substr(colon),
                        "an offset wrong");
        cs.emplace_back(good.substr(0, bar + 2) + (good[bar + 2] == '9' ? "8" : "9") + good.substr(bar + 3),
                        "a value edited");
        cs.emplace_back(good.substr(0, nl) + "1" + good.substr(nl), "a digit after the values");
        cs.emplace_back(good.substr(0, bar) + good.substr(bar + 1), "no bar");
        for (const auto& [text, why] : cs) {
            SCOPED_TRACE(testing::Message() << "rows of " << n << (dbl ? " doubled" : "") << ", " << why);
            const reversed careful = reverse(text, 64, SIZE_MAX, kernels::kset::scalar);
            for (kernels::kset k : kernelsets()) {
                SCOPED_TRACE(kernels::name(k));
                const reversed got = reverse(text, revblock, SIZE_MAX, k);
                EXPECT_EQ(got.r.status, careful.r.status);
                EXPECT_EQ(faulttext("d", got.r.fault), faulttext("d", careful.r.fault));
                EXPECT_EQ(got.r.mismatched, careful.r.mismatched);
                EXPECT_EQ(got.r.firstmismatch, careful.r.firstmismatch);
                EXPECT_TRUE(got.bytes == careful.bytes) << "the bytes differ";
                EXPECT_GE(dbl ? got.r.counts.pairruns : got.r.counts.runrows, 100) << "rows the rows kernel took";
            }
        }
    }
}

// Runs of rows of 3 to 15 bytes at offsets of every length to 16 digits,
// plain, padded and lsb, across the changes of their digits above the last
// four (and of their number): the rows kernel takes all of them but the
// last, under every kernel set; a fault in one row, in any digit of its
// offset too, is told, counted and read as the careful way does it.
TEST(Reverse, RunsOfRowsAtLongOffsets) {
    std::mt19937 rng(29);
    const uint64_t starts[] = {0xFF80, 0x7FFFFF00, 0xFFFFFFFFFF80, 0xFFFFFFFFFFFFF80, 0x7EDCBA9876543200};
    for (int n = 3; n < 16; ++n) {
        for (const uint64_t start : starts) {
            for (int look = 0; look < 3; ++look) {
                dumpstyle st;
                st.first = int64_t(start - uint64_t(n) * (rng() % 8));
                st.ranged = true;
                st.lsb = look == 1;
                st.pad = look == 2;
                const std::string data = randombytes(rng, size_t(n) * (30 + rng() % 20) + rng() % size_t(n));
                const std::string good = styled(data, n, st);
                const int64_t rows = shownrows(good);
                // A row near the middle: a digit of its offset, a glyph, a value.
                const size_t rowat = good.find('\n', good.size() / 2) + 1, colon = good.find(':', rowat);
                const size_t bar = good.find('|', rowat);
                std::vector<std::pair<std::string, std::string>> cs{{good, "none"}};
                for (size_t at : {rowat + size_t(rng()) % (colon - rowat), colon + 2 + size_t(rng() % (8 * size_t(n))),
                                  bar + 2}) {
                    std::string t = good;
                    t[at] = t[at] == '9' ? '8' : '9';
                    cs.emplace_back(t, "a byte changed at " + std::to_string(at - rowat));
                }
                for (const auto& [text, why] : cs) {
                    SCOPED_TRACE(testing::Message() << "rows of " << n << " from " << std::hex << st.first
                                                    << std::dec << (st.lsb ? ", lsb" : "") << (st.pad ? ", pad" : "")
                                                    << ", " << why);
                    const reversed careful = reverse(text, 64, SIZE_MAX, kernels::kset::scalar);
                    if (text == good) {
                        ASSERT_EQ(careful.r.status, revresult::done) << faulttext("d", careful.r.fault);
                        ASSERT_TRUE(careful.bytes == data) << "the careful way's bytes differ";
                    }
                    for (kernels::kset k : kernelsets()) {
                        SCOPED_TRACE(kernels::name(k));
                        const reversed got = reverse(text, revblock, SIZE_MAX, k);
                        expectsame(got, careful);
                        const revcounts& c = got.r.counts;
                        if (text == good) {
                            EXPECT_EQ(c.wholerows, rows);
                            EXPECT_GE(c.runrows, rows - 1) << "rows the rows kernel left";
                        } else {
                            EXPECT_GE(c.runrows, rows / 3) << "rows the rows kernel took";
                        }
                    }
                }
            }
        }
    }
}

// Rows about as wide as the values a block holds in half of it, which are
// compared in place at a time: (block / 2 - 8) / 4 of them. Wider rows are
// compared in pieces; an edit in any piece, or at a piece's end, sends the
// rest of the row the careful way.
TEST(Reverse, RowsAroundTheWideRowLimit) {
    std::mt19937 rng(17);
    for (size_t block : {revblock, size_t(1000)}) {
        const int lim = int((block / 2 - 8) / 4);
        for (int n : {lim - 1, lim, lim + 1, 2 * lim, 2 * lim + 3}) {
            SCOPED_TRACE(testing::Message() << "block " << block << ", rows of " << n);
            const std::string data = randombytes(rng, size_t(2 * n + 5));
            const std::string text = written(data, "w", n);
            expectbytes(reverse(text, block), data);
            for (kernels::kset k : kernelsets()) expectbytes(reverse(text, block, 1 + rng() % 5000, k), data);
            // The first row's values: where each starts.
            const size_t bar = text.find("| ", text.find("\n0: ")) + 2;
            std::vector<size_t> at{bar};
            for (size_t p = bar; at.size() < size_t(n);) at.push_back(p = text.find(' ', p) + 1);
            for (size_t j : {size_t(0), size_t(lim - 1), size_t(lim), size_t(n - 1)}) {
                if (j >= size_t(n)) continue;
                SCOPED_TRACE(testing::Message() << "value " << j);
                const unsigned v = static_cast<unsigned char>(data[j]);
                const size_t len = std::to_string(v).size();
                struct edit {
                    std::string text;
                    int64_t mismatched;
                };
                std::vector<edit> edits;
                std::string t = text;
                edits.push_back({t.replace(at[j], len, std::to_string((v + 1) % 256)), 1});
                if (j + 1 < size_t(n)) {
                    t = text;
                    edits.push_back({t.erase(at[j] + len, 1), 1});  // two values run together
                    t = text;
                    edits.push_back({t.insert(at[j] + len, " "), 0});  // two blanks between them
                }
                for (const auto& e : edits) {
                    const reversed got = reverse(e.text, block, 1 + rng() % 5000);
                    ASSERT_EQ(got.r.status, revresult::done) << faulttext("dump", got.r.fault);
                    EXPECT_TRUE(got.bytes == data) << "the bytes differ";
                    EXPECT_EQ(got.r.mismatched, e.mismatched);
                    if (e.mismatched > 0) {
                        EXPECT_EQ(got.r.firstmismatch, 3);
                    }
                }
            }
        }
    }
}

TEST(Reverse, NamesThatLookLikeFields) {
    for (const std::string& name : std::vector<std::string>{"x, Size:3, bytes per line:1 (8 bits)", "two\nlines", "a\n:| \n0: b",
                                   "-", ", Size:", "%s %n", std::string("nul\0byte", 8)}) {
        SCOPED_TRACE(name);
        const std::string data = "name";
        const reversed got = reverse(written(data, name, 3));
        expectbytes(got, data);
        EXPECT_EQ(got.r.name, name);
    }
}

// Trailing blanks trimmed, CRLF line ends, no newline at the end.
std::string trimmed(const std::string& text) {
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(from, nl - from);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        if (nl < text.size()) out += '\n';
        from = nl + 1;
    }
    return out;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string nofinal(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

TEST(Reverse, WhatEditorsDoIsAllowed) {
    std::mt19937 rng(5);
    const shape shapes[] = {{},
                            {-1, " ", "@", false},        // the set glyph is the space
                            {-1, "\u2588", " ", false},   // trimming eats the clear glyph of the header
                            {3, " ", "\u2591", true}};
    const std::string datas[] = {std::string("\xff\x0f\xf0", 3), std::string("\x0f", 1), std::string(4, '\xff'),
                                 "", randombytes(rng, 300), std::string(6, '\xff') + "\x01"};
    for (const auto& s : shapes) {
        for (const auto& data : datas) {
            for (int n : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << "glyphs \"" << s.x << s.y << "\", n " << n << ", "
                                                << data.size() << " bytes");
                const std::string text = picture(data, "e", n, s);
                for (const std::string& edited : {trimmed(text), crlf(text), nofinal(text),
                                                  nofinal(crlf(trimmed(text))), crlf(nofinal(trimmed(text)))}) {
                    expectbytes(reverse(edited), data);
                    expectbytes(reverse(edited, 64, 1 + rng() % 5), data);
                }
            }
        }
    }
    // A name with a newline, its line end converted too.
    const std::string data = "crlf";
    expectbytes(reverse(crlf(written(data, "a\nb", 2))), data);
    // The space a trimmed end-of-data row lost is what the header's size
    // asks for, no more.
    const std::string cut = "File:c, Size:1, bytes per line:2 (16 bits), glyphs: @\n:|\n0: @@@@" + footer("c");
    expectbytes(reverse(cut), "\x0f");
}

TEST(Reverse, EditedValuesAreCountedNotUsed) {
    const std::string data = "ABCDEF";  // 65 .. 70
    const std::string head = "File:v, Size:6, bytes per line:2 (16 bits)\n:| \n";
    const std::string r0 = "0:  #     # #    # ", r2 = "2:  #    ## #   #  ", r4 = "4:  #   # # #   ## ";
    const std::string tail = "\n6: ########" + footer("v");
    const struct {
        const char* what;
        std::string v0, v2, v4;  // each row's text after the "|"
        int64_t mismatched, first;
    } cases[] = {
        {"as written", " 65 66 ", " 67 68 ", " 69 70 ", 0, 0},
        {"blanks and zeros that change no number", "  065   66", "\t67 68\t", "69 70", 0, 0},
        {"a value edited", " 65 66 ", " 67 99 ", " 69 70 ", 1, 4},
        {"values missing", "", " 67 68 ", " ", 2, 3},
        {"values cut short", " 65", " 67 68 ", " 69 7", 2, 3},
        {"a value too many", " 65 66 ", " 67 68 ", " 69 70 71 ", 1, 5},
        {"not numbers", " 65 66 x", " A B ", " -69 70 ", 3, 3},
        {"the read-failure value", " 65 66 ", " -1 68 ", " 69 70 ", 1, 4},
        {"a stray carriage return", " 65 66\r ", " 67 68 ", " 69 70 ", 1, 3},
        {"a huge number", " 65 66 ", " 67 68 ", " 69 70000000000000000000000 ", 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = head + r0 + "|" + c.v0 + "\n" + r2 + "|" + c.v2 + "\n" + r4 + "|" + c.v4 + tail;
        for (size_t block : {revblock, size_t(64)}) {
            const reversed got = reverse(text, block, 7);
            ASSERT_EQ(got.r.status, revresult::done) << faulttext("v", got.r.fault);
            EXPECT_EQ(got.bytes, data);
            EXPECT_EQ(got.r.mismatched, c.mismatched);
            EXPECT_EQ(got.r.firstmismatch, c.first);
        }
    }
    revresult r;
    EXPECT_EQ(mismatchnote(r), "");
    r.mismatched = 3;
    r.firstmismatch = 17;
    EXPECT_EQ(mismatchnote(r), "3 rows have values that differ from their glyphs; the glyphs were used; the first is line 17");
    r.mismatched = 1;
    r.firstmismatch = 4;
    EXPECT_EQ(mismatchnote(r), "1 row has values that differ from their glyphs; the glyphs were used; it is line 4");

    // A wide row's values are read piece by piece.
    std::mt19937 rng(3);
    const std::string wide = randombytes(rng, 40000);
    std::string text = written(wide, "w", 40000);
    const size_t bar = text.find("| ", text.find("\n0: "));
    text[text.find(' ', bar + 40000) + 1] = 'x';
    const reversed got = reverse(text);
    ASSERT_EQ(got.r.status, revresult::done) << faulttext("w", got.r.fault);
    EXPECT_EQ(got.bytes, wide);
    EXPECT_EQ(got.r.mismatched, 1);

    // A change to any one value of a wide row is seen, whatever the
    // lengths of the values before it.
    for (int n : {16, 17, 33, 48}) {
        std::string rows3 = randombytes(rng, 3 * size_t(n));
        for (size_t i = 0; i < rows3.size(); i += 3) rows3[i] = char(rng() % 10);  // some one-digit values
        const std::string dump = written(rows3, "v", n);
        char off[32];
        std::snprintf(off, sizeof off, "\n%X: ", n);
        const size_t from = dump.find("| ", dump.find(off)) + 2, to = dump.find('\n', from);
        size_t at = from;
        for (int j = 0; j < n; ++j) {
            const size_t end = dump.find(' ', at);
            for (size_t edit : {at, end - 1}) {
                SCOPED_TRACE(testing::Message() << "n " << n << ", value " << j << ", byte " << edit - at);
                std::string edited = dump;
                edited[edit] = edited[edit] == '9' ? '8' : char(edited[edit] + 1);
                const reversed back = reverse(edited);
                ASSERT_EQ(back.r.status, revresult::done) << faulttext("v", back.r.fault);
                EXPECT_TRUE(back.bytes == rows3) << "the bytes differ";
                EXPECT_EQ(back.r.mismatched, 1);
                EXPECT_EQ(back.r.firstmismatch, 4);
            }
            at = end + 1;
        }
        EXPECT_EQ(at, to);
    }

    // One edited row among many, read the careful way between rows read
    // in place: where the output fills its blocks (each a whole number of
    // rows of 1 or 16 bytes), at the end, and before and after a "*".
    for (int n : {1, 16}) {
        const size_t w = size_t(n);
        std::string squeezed = randombytes(rng, 20 * w);
        squeezed.replace(3 * w, 3 * w, std::string(3 * w, '\0'));  // rows 4 and 5 fold
        const struct {
            std::string data;
            std::vector<size_t> rows;  // each edited alone
        } given[] = {{randombytes(rng, 5000 * w), {4094, 4095, 4096, 4097, 4999}}, {squeezed, {3, 6, 19}}};
        for (const auto& g : given) {
            const std::string dump = picture(g.data, "e", n, {-1, "#", " ", true});
            for (size_t row : g.rows) {
                SCOPED_TRACE(testing::Message() << "n " << n << ", row " << row);
                char off[32];
                std::snprintf(off, sizeof off, "\n%zX: ", row * w);
                const size_t line = dump.find(off);
                ASSERT_NE(line, std::string::npos);
                std::string edited = dump;
                edited.insert(edited.find("| ", line) + 2, "9");
                for (size_t block : {revblock, size_t(1000)}) {
                    const reversed back = reverse(edited, block);
                    ASSERT_EQ(back.r.status, revresult::done) << faulttext("e", back.r.fault);
                    EXPECT_TRUE(back.bytes == g.data) << "the bytes differ";
                    EXPECT_EQ(back.r.mismatched, 1);
                }
            }
        }
    }
}

std::string header(const std::string& fields = ", Size:3, bytes per line:2 (16 bits)") {
    return "File:f.bin" + fields + "\n";
}

// The good dump of "ABC" in rows of 2 is header() + ":| \n" + goodrows() + footer("f.bin").
const std::string goodrows = "0:  #     # #    # | 65 66 \n2:  #    ##########";

struct broken {
    const char* what;
    std::string text;
    int64_t line, col;
    std::string fault;
};

TEST(Reverse, BrokenDumpsSayWhereAndWhat) {
    const std::string good = header() + ":| \n" + goodrows + footer("f.bin");
    ASSERT_EQ(reverse(good).r.status, revresult::done);
    const std::string foot = footer("f.bin");
    const std::string body = ":| \n" + goodrows + foot;
    // The dump without its last newline; the column just past its address.
    const std::string unended = good.substr(0, good.size() - 1);
    const int64_t lastcol = int64_t(unended.size() - unended.rfind('\n'));
    const std::string longest = unended.substr(0, unended.size() - std::strlen(makerurl)) +
                                std::string(format::addressmax, 'a');
    for (const std::string& ok : {unended, longest, longest + "\r\n"}) {
        SCOPED_TRACE(ok.size());
        EXPECT_EQ(reverse(ok).r.status, revresult::done);
    }
    // n = 2, the 8 zero bytes, "AB", "C": rows 2 to 6 fold into "*".
    const std::string sq = header(", Size:11, bytes per line:2 (16 bits)") + ":| \n0:                 | 0 0 \n*\n";
    const std::string ab = ":  #     # #    # | 65 66 \nA:  #    ##########" + foot;
    const std::string s1 = header(", Size:5, bytes per line:1 (8 bits)") + ":| \n0:         | 0 \n";
    const std::string seventeen = picture("ABCDEFGHIJKLMNOPQ", "f.bin", 1);
    std::string lower = picture("ABCDEFGHIJK", "f.bin", 1);
    lower.replace(lower.find("\nA:"), 3, "\na:");
    const broken cases[] = {
        // The header, field by field.
        {"empty", "", 1, 1, "the dump is empty"},
        {"not a dump", "hello\n", 1, 1, "expected \"File:\""},
        {"lower case", "file:f.bin, Size:3", 1, 1, "expected \"File:\""},
        {"an editor's byte order mark", "\xef\xbb\xbf" "File:f.bin, Size:3", 1, 1,
         "expected \"File:\", found a byte order mark"},
        {"no size", "File:f.bin Size:3, bytes per line:2 (16 bits)\n" + body, 1, 46, "expected \", Size:\""},
        {"size not a number", header(", Size:x, bytes per line:2 (16 bits)") + body, 1, 18,
         "expected the size in decimal"},
        {"size too large", header(", Size:9223372036854775808, bytes per line:2 (16 bits)") + body, 1, 18,
         "the size is too large"},
        {"width field misspelt", header(", Size:3, bytes per row:2 (16 bits)") + body, 1, 19,
         "expected \", bytes per line:\""},
        {"width not a number", header(", Size:3, bytes per line:two (16 bits)") + body, 1, 36,
         "expected the bytes per line in decimal"},
        {"width zero", header(", Size:3, bytes per line:0 (0 bits)") + body, 1, 36,
         "bytes per line must be from 1 to 2147483647"},
        {"width too large", header(", Size:3, bytes per line:2147483648 (17179869184 bits)") + body, 1, 36,
         "bytes per line must be from 1 to 2147483647"},
        {"bits wrong", header(", Size:3, bytes per line:2 (15 bits)") + body, 1, 39,
         "the bit count is not 8 times the bytes per line"},
        {"bits misspelt", header(", Size:3, bytes per line:2 (16 bit)") + body, 1, 41, "expected \" bits)\""},
        {"width without bits", header(", Size:3, bytes per line:2") + body, 1, 37, "expected \" (\""},
        {"text after the fields", header(", Size:3, bytes per line:2 (16 bits)!") + body, 1, 47,
         "expected the end of the header line"},
        {"from not hexadecimal", header(", Size:3, bytes per line:2 (16 bits), from:x") + body, 1, 54,
         "expected the range's start in upper-case hexadecimal"},
        {"from in lower case", header(", Size:3, bytes per line:2 (16 bits), from:1a") + body, 1, 55,
         "expected the end of the header line"},
        {"from too long", header(", Size:3, bytes per line:2 (16 bits), from:10000000000000000") + body, 1, 54,
         "the range's start is too large"},
        {"range past the largest offset", header(", Size:3, bytes per line:2 (16 bits), from:7FFFFFFFFFFFFFFD") + body,
         1, 54, "the range's start is too large"},
        {"glyphs missing", header(", Size:3, bytes per line:2 (16 bits), glyphs:") + body, 1, 56,
         "expected two glyphs"},
        {"glyphs the same", header(", Size:3, bytes per line:2 (16 bits), glyphs:@@") + body, 1, 57,
         "the two glyphs are the same"},
        {"glyph a bar", header(", Size:3, bytes per line:2 (16 bits), glyphs:|.") + body, 1, 56,
         "not a glyph a dump can use: '|'"},
        {"glyph a digit", header(", Size:3, bytes per line:2 (16 bits), glyphs:.0") + body, 1, 57,
         "not a glyph a dump can use: '0'"},
        {"glyph a tab", header(", Size:3, bytes per line:2 (16 bits), glyphs:\t.") + body, 1, 56,
         "not a glyph a dump can use: U+0009"},
        {"glyph not UTF-8", header(", Size:3, bytes per line:2 (16 bits), glyphs:\xe2\x96.") + body, 1, 56,
         "not a glyph a dump can use"},
        {"glyph an ideographic space", header(", Size:3, bytes per line:2 (16 bits), glyphs:\u3000.") + body, 1, 56,
         "not a glyph a dump can use: U+3000"},
        // Glyphs --glyphs refuses: a zero-width space, a combining mark, a
        // format character the C library counts as printable.
        {"glyph a zero-width space", header(", Size:3, bytes per line:2 (16 bits), glyphs:\u200b.") + body, 1, 56,
         "not a glyph a dump can use: U+200B"},
        {"glyph a combining mark", header(", Size:3, bytes per line:2 (16 bits), glyphs:.\u0301") + body, 1, 57,
         "not a glyph a dump can use: U+0301"},
        {"glyph a format character", header(", Size:3, bytes per line:2 (16 bits), glyphs:\U000110bd.") + body, 1, 56,
         "not a glyph a dump can use: U+110BD"},
        {"three glyphs", header(", Size:3, bytes per line:2 (16 bits), glyphs:@.,") + body, 1, 58,
         "expected the end of the header line"},
        {"glyphs before from", header(", Size:3, bytes per line:2 (16 bits), glyphs:@., from:1") + body, 1, 58,
         "expected the end of the header line"},
        {"from twice", header(", Size:3, bytes per line:2 (16 bits), from:0, from:0") + body, 1, 55,
         "expected the end of the header line"},
        // A field this reader does not know, where a field or the end of the
        // line is expected.
        {"an unknown field", header(", Size:3, bytes per line:2 (16 bits), word:1") + body, 1, 49,
         "unknown header field \"word\"; a newer version of the program may have written it"},
        {"an unknown field after from", header(", Size:3, bytes per line:2 (16 bits), from:0, line ends:LF") + body, 1,
         57, "unknown header field \"line ends\"; a newer version of the program may have written it"},
        {"an unknown field before glyphs", header(", Size:3, bytes per line:2 (16 bits), x-y:1, glyphs:@.") + body, 1,
         49, "unknown header field \"x-y\"; a newer version of the program may have written it"},
        {"an unknown field after glyphs", header(", Size:3, bytes per line:2 (16 bits), glyphs:@., Version:2") + body, 1,
         60, "unknown header field \"Version\"; a newer version of the program may have written it"},
        {"an unknown field in place of the width", header(", Size:3, word:1, bytes per line:2 (16 bits)") + body, 1,
         19, "expected \", bytes per line:\""},
        {"no name before the colon", header(", Size:3, bytes per line:2 (16 bits), :1") + body, 1, 47,
         "expected the end of the header line"},
        {"ends in an unknown field's name", "File:f.bin, Size:3, bytes per line:2 (16 bits), wor", 1, 52,
         "the dump ends inside the header"},
        {"a name with \", Size:\" and a broken header",
         "File:x, Size:1, bytes per line:1 (8 bits)y, Size:3, bytes per line:2 (16 bit)\n" + body, 1, 73,
         "expected \" bits)\""},
        {"header too long", "File:" + std::string(70000, 'n') + ", Size:3, bytes per line:2 (16 bits)\n" + body, 1,
         1, "the header is longer than 64 KiB"},
        // The ":| " line.
        {"no \":| \" line", header() + goodrows + foot, 2, 1, "expected \":| \""},
        {"\":| \" spelt otherwise", header() + ":|x\n" + goodrows + foot, 2, 1, "expected \":| \""},
        {"\": \" for \":| \"", header() + ": \n" + goodrows + foot, 2, 1, "expected \":| \""},
        // Truncation at every kind of line.
        {"ends in the header", "File:f.bin, Size:3, bytes", 1, 26, "the dump ends inside the header"},
        {"ends in a name", "File:f.b", 1, 9, "the dump ends inside the header"},
        {"ends after the header line", header(), 2, 1, "the dump ends inside the header"},
        {"ends after \":|\"", header() + ":|", 2, 3, "the dump ends before its end-of-data row"},
        {"ends after \":| \"", header() + ":| \n", 3, 1, "the dump ends before its end-of-data row"},
        {"ends in an offset", header() + ":| \n0", 3, 2, "the dump ends inside a row"},
        {"ends in a longer offset", seventeen.substr(0, seventeen.find("\n10:") + 2), 19, 2,
         "the dump ends inside a row"},
        {"ends after an offset", header() + ":| \n0:", 3, 3, "the dump ends inside a row"},
        {"ends in the glyphs", header() + ":| \n0:  #  ", 3, 8, "the dump ends inside a row"},
        {"ends before the values", header() + ":| \n0:  #     # #    # |", 3, 21, "the dump ends inside a row"},
        {"ends in the values", header() + ":| \n0:  #     # #    # | 65 6", 3, 26, "the dump ends inside a row"},
        {"ends before the end-of-data row", header() + ":| \n0:  #     # #    # | 65 66 \n", 4, 1,
         "the dump ends before its end-of-data row"},
        {"ends in the end-of-data row", header() + ":| \n0:  #     # #    # | 65 66 \n2:  #    ###", 4, 13,
         "the dump ends inside a row"},
        {"ends before the footer", header() + body.substr(0, body.find('\n', body.find("2:"))), 4, 20,
         "the dump ends before its footer"},
        {"ends in the footer", header() + ":| \n" + goodrows + "\nEnd of fi", 5, 10, "the dump ends inside its footer"},
        {"ends in the footer's name", header() + ":| \n" + goodrows + "\nEnd of file f.b", 5, 16,
         "the dump ends inside its footer"},
        {"ends in the second footer line", header() + ":| \n" + goodrows + "\nEnd of file f.bin.\nThis file", 6, 10,
         "the dump ends inside its footer"},
        // Offsets.
        {"first offset wrong", header() + ":| \n1:  #     # #    # | 65 66 \n2:  #    ##########" + foot, 3, 1,
         "expected offset 0"},
        {"a row skipped", header() + ":| \n2:  #    ##########" + foot, 3, 1, "expected offset 0"},
        {"a row lost", header(", Size:5, bytes per line:2 (16 bits)") + ":| \n" +
                           "0:  #     # #    # | 65 66 \n4:  #    ##########" + foot,
         4, 1, "expected offset 2"},
        {"offset in lower case", lower, 13, 1, "expected offset A"},
        {"offset with a leading zero", header() + ":| \n00:  #     # #    # | 65 66 \n" + goodrows.substr(27) + foot, 3,
         1, "expected offset 0"},
        {"offset without its space", header() + ":| \n0:# #     # #    # | 65 66 \n" + goodrows.substr(27) + foot, 3, 3,
         "expected \": \" after the offset"},
        {"end-of-data row missing", header() + ":| \n0:  #     # #    # | 65 66 " + foot, 4, 1,
         "the end-of-data row is missing"},
        {"a blank line", header() + ":| \n\n" + goodrows + foot, 3, 1, "expected offset 0"},
        {"\"*\" first", s1.substr(0, s1.find("0:")) + "*\n4:      # #| 5 \n5: ########" + foot, 3, 1,
         "\"*\" with no row before it"},
        {"\"*\" after \"*\"", s1 + "*\n*\n4:      # #| 5 \n5: ########" + foot, 5, 1,
         "expected a complete row after \"*\""},
        {"\"*\" and more", s1 + "*x\n4:      # #| 5 \n5: ########" + foot, 4, 2,
         "expected the end of the line after \"*\""},
        {"\"*\" as the last row", s1 + "*\n5: ########" + foot, 5, 1, "expected a complete row after \"*\""},
        {"\"*\" before the footer", s1 + "*" + foot, 5, 1, "expected a complete row after \"*\""},
        {"\"*\" at the end", s1 + "*", 4, 2, "the dump ends before its end-of-data row"},
        {"the gap after \"*\" is not whole rows", sq + "7" + ab, 5, 1,
         "the gap after \"*\" is not a whole number of rows"},
        {"the gap after \"*\" goes back", sq + "0" + ab, 5, 1, "the gap after \"*\" is not a whole number of rows"},
        {"\"*\" for no rows", sq + "2" + ab, 5, 1, "\"*\" stands for no rows"},
        {"\"*\" past the size", sq + "C" + ab, 5, 1, "the rows hold more than the header's size of 11 bytes"},
        {"\"*\" offset in lower case", sq + "8" + ab.substr(0, ab.find('A')) + "a:  #    ##########" + foot, 6, 1,
         "expected offset A"},
        {"the offset after \"*\" in lower case", sq + "a" + ab, 5, 1, "expected an offset in upper-case hexadecimal"},
        {"the offset after \"*\" with a leading zero", sq + "08" + ab, 5, 1,
         "expected an offset in upper-case hexadecimal"},
        {"the offset after \"*\" without its colon", sq + "8 " + ab.substr(1), 5, 1,
         "expected an offset in upper-case hexadecimal"},
        // Glyphs and widths.
        {"a stray character", header() + ":| \n0:  #  x  # #    # | 65 66 \n" + goodrows.substr(27) + foot, 3, 8,
         "expected \"#\" or \" \""},
        {"a tab among the glyphs", header() + ":| \n0:  #\t    # #    # | 65 66 \n" + goodrows.substr(27) + foot, 3, 6,
         "expected \"#\" or \" \""},
        {"a carriage return alone", header() + ":| \n0:  #     # #    # \r| 65 66 \n" + goodrows.substr(27) + foot, 3,
         20, "expected \"#\" or \" \""},
        {"the other glyphs", header(", Size:3, bytes per line:2 (16 bits), glyphs:@.") + body, 3, 4,
         "expected \"@\" or \".\""},
        {"a glyph short", header() + ":| \n0:  #     # #    | 65 66 \n" + goodrows.substr(27) + foot, 3, 12,
         "the glyphs are not a whole number of bytes"},
        {"a byte short", header() + ":| \n0:  #     #| 65 66 \n" + goodrows.substr(27) + foot, 3, 12,
         "the row holds 1 byte, not 2"},
        {"no glyphs", header() + ":| \n0: | 65 66 \n" + goodrows.substr(27) + foot, 3, 4,
         "the row holds 0 bytes, not 2"},
        {"a glyph too many", header() + ":| \n0:  #     # #    #  | 65 66 \n" + goodrows.substr(27) + foot, 3, 20,
         "the row holds more than 2 bytes"},
        {"a byte too many", header() + ":| \n0:  #     # #    #  #     #| 65 66 \n" + goodrows.substr(27) + foot, 3,
         20, "the row holds more than 2 bytes"},
        {"end-of-data row too long", header() + ":| \n" + goodrows + "#" + foot, 4, 20,
         "the row holds more than 2 bytes"},
        {"end-of-data glyphs broken", header() + ":| \n" + goodrows.substr(0, 39) + "###### #" + foot, 4, 20,
         "expected \"|\" or the end-of-data glyphs"},
        {"end-of-data glyphs short", header() + ":| \n" + goodrows.substr(0, 39) + "#######" + foot, 4, 12,
         "the glyphs are not a whole number of bytes"},
        {"end-of-data row empty", header() + ":| \n0:  #     # #    # | 65 66 \n2: " + foot, 4, 4,
         "expected \"|\" or the end-of-data glyphs"},
        {"a complete row without values", header(", Size:5, bytes per line:2 (16 bits)") + ":| \n" +
                                               "0:  #     # #    # \n2:  #    ##########" + foot,
         3, 20, "expected \"|\" or the end-of-data glyphs"},
        // The size.
        {"size larger than the rows", header(", Size:4, bytes per line:2 (16 bits)") + body, 4, 1,
         "the rows hold 3 bytes, but the header's size is 4"},
        {"size smaller than the rows", header(", Size:2, bytes per line:2 (16 bits)") + body, 4, 1,
         "the rows hold 3 bytes, but the header's size is 2"},
        {"size smaller than a row", header(", Size:1, bytes per line:2 (16 bits)") + body, 3, 1,
         "the rows hold more than the header's size of 1 byte"},
        {"a range's size differs", header(", Size:4, bytes per line:2 (16 bits), from:10") + ":| \n10" +
                                       goodrows.substr(1, 27) + "12" + goodrows.substr(29) + foot,
         4, 1, "the rows hold 3 bytes, but the header's size is 4"},
        // The footer.
        {"another file's footer", header() + ":| \n" + goodrows + footer("g.bin"), 5, 13,
         "the footer names another file"},
        {"a longer name in the footer", header() + ":| \n" + goodrows + footer("f.bin2"), 5, 13,
         "the footer names another file"},
        {"a shorter name in the footer", header() + ":| \n" + goodrows + footer("f.bi"), 5, 13,
         "the footer names another file"},
        {"no footer", header() + ":| \n" + goodrows + "\n0:", 5, 1, "expected the footer"},
        {"a row after the end-of-data row", header() + ":| \n" + goodrows + "\n" + goodrows + foot, 5, 1,
         "expected the footer"},
        {"the second footer line changed", header() + ":| \n" + goodrows + "\nEnd of file f.bin.\nThis file has been made", 6,
         20, "expected the footer"},
        {"text after the footer", good + "more", 8, 1, "text after the footer"},
        {"a blank line after the footer", good + "\n", 8, 1, "text after the footer"},
        // The last line ends at its address, with or without its newline.
        {"NUL bytes after the address", unended + std::string(3, '\0'), 7, lastcol, "text after the footer"},
        {"a control byte in the address", unended + "\x7F", 7, lastcol, "text after the footer"},
        {"a lone CR after the address", unended + "\r", 7, lastcol, "text after the footer"},
        {"an address too long", longest + "x", 7, lastcol + int64_t(format::addressmax) - int64_t(std::strlen(makerurl)), "text after the footer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t block : {revblock, size_t(64)}) {
            const reversed got = reverse(c.text, block, 5);
            ASSERT_EQ(got.r.status, revresult::faulty) << "read without a fault";
            EXPECT_EQ(faulttext("d.txt", got.r.fault),
                      "d.txt:" + std::to_string(c.line) + ":" + std::to_string(c.col) + ": " + c.fault);
        }
    }
}

TEST(Reverse, ReadAndWriteFailures) {
    const std::string data(200000, 'z');
    const std::string text = written(data, "f", 16);
    for (size_t at : {size_t(0), size_t(10), size_t(100000), text.size() - 1}) {
        SCOPED_TRACE(at);
        memsource in(text, 1000, at);
        stringsink out;
        EXPECT_EQ(reversedump(in, out).status, revresult::readfailed);
        EXPECT_EQ(in.reads, 1u) << "read again after a failed read";
        viewsource shown(text, 1000, at);
        stringsink viewout;
        EXPECT_EQ(reversedump(shown, viewout).status, revresult::readfailed);
        EXPECT_EQ(shown.failures, 1u) << "viewed again after a failed view";
    }
    for (size_t limit : {size_t(0), size_t(70000)}) {
        SCOPED_TRACE(limit);
        memsource in(text);
        stringsink out(limit);
        EXPECT_EQ(reversedump(in, out).status, revresult::writefailed);
        EXPECT_EQ(out.failures, 1u) << "wrote on after a failed write";
    }
    // A long run of "*" rows stops at the first failed write too.
    const std::string huge = "File:h, Size:1000000000000, bytes per line:1 (8 bits)\n:| \n0:         | 0 \n*\n"
                             "E8D4A50FFF:         | 0 \nE8D4A51000: ########" + footer("h");
    memsource in(huge);
    stringsink out(1 << 20);
    EXPECT_EQ(reversedump(in, out).status, revresult::writefailed);
    EXPECT_EQ(out.failures, 1u);
    EXPECT_GT(out.text.size(), size_t(1) << 19);
    EXPECT_EQ(out.text.find_first_not_of('\0'), std::string::npos);
}

// The dump of data, a whole number of pages long by the length of its name
// (each byte of it adds two) and, for an odd count, ":|" without its space.
std::string pagedump(const std::string& data, int n, size_t page) {
    const size_t pad = (page - written(data, "p", n).size() % page) % page;
    std::string name(1 + (pad + 1) / 2, 'q');
    name[0] = 'p';
    std::string text = written(data, name, n);
    if (pad % 2 == 1) text.erase(text.find(":| \n") + 2, 1);
    return text;
}

TEST(Reverse, FilesReadInBlocksFromTheirOffset) {
    tempdir dir;
    std::mt19937 rng(77);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const struct {
        size_t size;
        int n;
        size_t window;
    } cases[] = {{0, 1, 1},          {1, 1, 1},          {5000, 1, page},      {30000, 16, page},
                 {30000, 16, 3 * page}, {20000, 7, page}, {50000, 4096, page}, {70000, 40000, page},
                 {30000, 16, fileblock}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes in rows of " << c.n << ", blocks of " << c.window);
        const std::string data = randombytes(rng, c.size);
        for (const std::string& text : {written(data, "m", c.n), crlf(written(data, "m", c.n))}) {
            // The text after bytes that are not the dump's, from the offset
            // where it starts.
            const std::string before = "not the dump";
            writefile(dir / "d.txt", before + text);
            const int fd = open((dir / "d.txt").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(lseek(fd, off_t(before.size()), SEEK_SET), off_t(before.size()));
            {
                const std::unique_ptr<source> src = filesource(fd, c.window);
                EXPECT_TRUE(src->views());
                stringsink out;
                const revresult r = reversedump(*src, out);
                ASSERT_EQ(r.status, revresult::done) << faulttext("d.txt", r.fault);
                EXPECT_TRUE(out.text == data) << "the bytes differ";
                EXPECT_EQ(r.mismatched, 0);
            }
            // Left at the end, where reads would have left it.
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t(before.size() + text.size()));
            close(fd);
        }
    }
}

TEST(Reverse, FilesEndingAtABlockEnd) {
    tempdir dir;
    std::mt19937 rng(78);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (int n : {1, 16, 1000}) {
        SCOPED_TRACE(n);
        const std::string data = randombytes(rng, 3 * page);
        const std::string padded = pagedump(data, n, page);
        ASSERT_EQ(padded.size() % page, 0u);
        writefile(dir / "d.txt", padded);
        const int fd = open((dir / "d.txt").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        for (size_t window : {page, 2 * page}) {
            ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
            const std::unique_ptr<source> src = filesource(fd, window);
            EXPECT_TRUE(src->views());
            stringsink out;
            const revresult r = reversedump(*src, out);
            ASSERT_EQ(r.status, revresult::done) << faulttext("d.txt", r.fault);
            EXPECT_TRUE(out.text == data) << "the bytes differ";
        }
        close(fd);
    }
}

// Makes change (another program's work on the file) once the first block
// is shown.
class meddler final : public source {
public:
    meddler(std::unique_ptr<source> in, std::function<bool()> change)
        : in_(std::move(in)), change_(std::move(change)) {}
    std::ptrdiff_t read(unsigned char*, size_t) override { return -1; }
    bool views() const override { return true; }
    std::ptrdiff_t view(uint64_t at, size_t want, const unsigned char*& p) override {
        std::ptrdiff_t got = in_->view(at, want, p);
        if (!done_ && change_()) done_ = true;
        return got;
    }

private:
    std::unique_ptr<source> in_;
    std::function<bool()> change_;
    bool done_ = false;
};

// Cuts the file at path to keep bytes.
std::function<bool()> cut(const std::string& path, size_t keep) {
    return [path, keep] { return truncate(path.c_str(), off_t(keep)) == 0; };
}

// Another program cuts the file short while the reader holds part of it:
// the reader goes on past the new end, and the run must end with a broken
// or failed read, never with a signal.
TEST(Reverse, FileCutShortUnderTheReader) {
    tempdir dir;
    std::mt19937 rng(79);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const std::string data = randombytes(rng, 2 * page);
    writefile(dir / "d.txt", written(data, "c", 16));
    const int fd = open((dir / "d.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        meddler src(filesource(fd, 8 * page), cut(dir / "d.txt", page));
        stringsink out;
        const revresult r = reversedump(src, out);
        EXPECT_TRUE(r.status == revresult::faulty || r.status == revresult::readfailed)
            << "status " << int(r.status);
    }
    close(fd);
    // A file after it reads as usual again.
    writefile(dir / "e.txt", written(data, "e", 16));
    const int again = open((dir / "e.txt").c_str(), O_RDONLY);
    ASSERT_GE(again, 0);
    {
        const std::unique_ptr<source> src = filesource(again, page);
        stringsink out;
        EXPECT_EQ(reversedump(*src, out).status, revresult::done);
        EXPECT_TRUE(out.text == data);
    }
    close(again);
}

// A file cut short between two blocks ends before the size it had: a
// failed read, never a dump that ends too soon.
TEST(Reverse, FileCutShortBetweenBlocks) {
    tempdir dir;
    std::mt19937 rng(80);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const std::string text = written(randombytes(rng, 3 * page), "c", 16);
    for (size_t keep : {page, 2 * page, 5 * page}) {
        SCOPED_TRACE(keep);
        writefile(dir / "d.txt", text);
        const int fd = open((dir / "d.txt").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            meddler src(filesource(fd, page), cut(dir / "d.txt", keep));
            stringsink out;
            EXPECT_EQ(reversedump(src, out).status, revresult::readfailed);
        }
        close(fd);
    }
}

// A file that grows while it is read is read to its new end, whatever part
// of the text it had when it was opened.
TEST(Reverse, FileGrowingUnderTheReader) {
    tempdir dir;
    std::mt19937 rng(81);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const std::string data = randombytes(rng, 3 * page);
    const std::string text = written(data, "g", 16);
    for (size_t had : {size_t(1), page, 2 * page + 5, text.size() - 1}) {
        SCOPED_TRACE(had);
        writefile(dir / "d.txt", text.substr(0, had));
        const int fd = open((dir / "d.txt").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            const std::string path = dir / "d.txt", rest = text.substr(had);
            meddler src(filesource(fd, page), [&] {
                FILE* f = std::fopen(path.c_str(), "ab");
                const bool put = f != nullptr && std::fwrite(rest.data(), 1, rest.size(), f) == rest.size();
                return f != nullptr && std::fclose(f) == 0 && put;
            });
            stringsink out;
            const revresult r = reversedump(src, out);
            ASSERT_EQ(r.status, revresult::done) << faulttext("d.txt", r.fault);
            EXPECT_TRUE(out.text == data) << "the bytes differ";
        }
        close(fd);
    }
}

// Only regular files that state their size are shown; the rest are read.
TEST(Reverse, OtherInputsAreRead) {
    tempdir dir;
    const std::string data = "read";
    const std::string text = written(data, "r", 2);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], text.data(), text.size()), ssize_t(text.size()));
    close(p[1]);
    {
        const std::unique_ptr<source> src = filesource(p[0]);
        EXPECT_FALSE(src->views());
        stringsink out;
        EXPECT_EQ(reversedump(*src, out).status, revresult::done);
        EXPECT_EQ(out.text, data);
    }
    close(p[0]);
    writefile(dir / "empty", "");
    for (const std::string& path : {dir / "empty", std::string("/proc/self/status")}) {
        SCOPED_TRACE(path);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(filesource(fd)->views());
        close(fd);
    }
}

// Rows wider than the row window, which go through the temporary file,
// and then their values, "*" copies and end-of-data bytes read back from
// it, come to what the same rows held whole in memory come to: the same
// bytes, mismatches and faults, at every cut of the text.
TEST(Reverse, WideRowsReadBackFromTheFile) {
    std::mt19937 rng(5);
    dumpstyle plain, squeeze, wide, blankset;
    squeeze.squeeze = true;
    wide.set = "\u2588";
    wide.clear = "\u2591";
    blankset.set = " ";
    blankset.clear = "#";
    // Line i of the text, as [from, to).
    const auto line = [](const std::string& text, int i) {
        size_t from = 0;
        for (; i > 1; --i) from = text.find('\n', from) + 1;
        return std::pair<size_t, size_t>{from, text.find('\n', from)};
    };
    const struct {
        const char* what;
        std::string (*edit)(std::string text, std::pair<size_t, size_t> row);  // row: the second row's line
    } edits[] = {
        {"as written", [](std::string t, std::pair<size_t, size_t>) { return t; }},
        {"a value changed", [](std::string t, std::pair<size_t, size_t> r) {
             const size_t d = t.find_last_of("0123456789", r.second);
             t[d] = t[d] == '9' ? '8' : char(t[d] + 1);
             return t;
         }},
        {"a stray glyph", [](std::string t, std::pair<size_t, size_t> r) {
             t[t.find('|', r.first) - 9] = 'z';
             return t;
         }},
        {"a glyph more", [](std::string t, std::pair<size_t, size_t> r) {
             const size_t bar = t.find('|', r.first);
             return t.substr(0, bar) + "#" + t.substr(bar);
         }},
        {"a glyph less",
         [](std::string t, std::pair<size_t, size_t> r) { return t.erase(t.find('|', r.first) - 1, 1); }},
        {"cut among the glyphs",
         [](std::string t, std::pair<size_t, size_t> r) { return t.substr(0, (r.first + t.find('|', r.first)) / 2); }},
        {"cut among the values", [](std::string t, std::pair<size_t, size_t> r) { return t.substr(0, r.second - 5); }},
    };
    // Last rows of 70 bytes, and of 63 and 127, whose end-of-data byte
    // ends a window.
    for (const auto& [n, last] : {std::pair{65, 70}, {300, 70}, {1000, 70}, {300, 63}, {1000, 127}}) {
        for (const dumpstyle* st : {&plain, &squeeze, &wide, &blankset}) {
            std::string data = st == &squeeze ? repeatedrows(rng, size_t(4 * n), n, 3)
                                              : randombytes(rng, size_t(3 * n + last));
            // Set glyphs, which the editor trims off the last row.
            if (st == &blankset) data.replace(data.size() - 20, 20, 20, '\xff');
            std::string text = styled(data, n, *st);
            if (st == &blankset) {
                const auto tail = line(text, 3 + int(data.size()) / n);
                const size_t keep = text.find_last_not_of(' ', tail.second - 1) + 1;
                text.erase(keep, tail.second - keep);
            }
            for (const auto& e : edits) {
                const std::string t = e.edit(text, line(text, 4));
                for (size_t block : {revblock, size_t(64)}) {
                    for (size_t chunk : {SIZE_MAX, size_t(1 + rng() % 700)}) {
                        SCOPED_TRACE(testing::Message() << "rows of " << n << ", glyphs \"" << st->set << st->clear
                                                        << "\", " << e.what << ", block " << block << ", reads of "
                                                        << chunk);
                        memsource held(t, chunk);
                        stringsink heldout;
                        reversed want{reversedump(held, heldout, block, kernels::chosen()), heldout.text};
                        EXPECT_EQ(want.r.counts.spilled, 0);
                        memsource in(t, chunk);
                        stringsink out;
                        reversed got{reversedump(in, out, block, kernels::chosen(), 64), out.text};
                        expectsame(got, want);
                        EXPECT_GE(got.r.counts.spilled, n) << "no row went to the file";
                        viewsource shown(t, chunk);
                        stringsink viewout;
                        reversed viewed{reversedump(shown, viewout, block, kernels::chosen(), 64), viewout.text};
                        expectsame(viewed, want);
                        if (e.edit == edits[0].edit) expectbytes(got, data);
                    }
                }
            }
        }
    }
}

TEST(Reverse, FaultText) {
    EXPECT_EQ(faulttext("a.txt", {17, 4, "expected offset 10"}), "a.txt:17:4: expected offset 10");
}

}  // namespace
}  // namespace quorlex::test
