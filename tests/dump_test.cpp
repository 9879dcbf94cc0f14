#include "converter/engine/dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

#include "fakes.h"
#include "harness.h"

namespace quorlex::test {
namespace {

using kernels::kset;

std::string dump(const std::string& data, const std::string& name, int n, size_t chunk = SIZE_MAX,
                 kset w = kernels::chosen()) {
    dumper d(int64_t(data.size()), n, w);
    EXPECT_TRUE(d.ok());
    memsource in(data, chunk);
    stringsink out;
    EXPECT_EQ(d.write(in, out, name), dumpstatus::done);
    return out.text;
}

struct golden {
    const char* what;
    std::string data;
    const char* name;
    int n;
    std::string rows;  // everything between the header and the footer
};

TEST(Dump, GoldenOutputs) {
    const golden cases[] = {
        {"size a multiple of n", "AB", "ab.bin", 2,
         ":| \n0:  #     # #    # | 65 66 \n2: ########"},
        {"partial last row", "ABC", "abc.bin", 2,
         ":| \n0:  #     # #    # | 65 66 \n2:  #    ##########"},
        {"empty input", "", "e.bin", 3, ":| \n0: ########"},
        {"00 FF one a row", std::string("\x00\xff", 2), "of.bin", 1,
         ":| \n0:         | 0 \n1: ########| 255 \n2: ########"},
        {"single bits", std::string("\x80\x01", 2), "b.bin", 1,
         ":| \n0: #       | 128 \n1:        #| 1 \n2: ########"},
        {"n larger than the size", "AB", "x", 5, ":| \n0:  #     # #    # ########"},
        {"offsets from one to two hex digits", std::string(20, '\x0f'), "h", 5,
         ":| \n0:     ####    ####    ####    ####    ####| 15 15 15 15 15 "
         "\n5:     ####    ####    ####    ####    ####| 15 15 15 15 15 "
         "\nA:     ####    ####    ####    ####    ####| 15 15 15 15 15 "
         "\nF:     ####    ####    ####    ####    ####| 15 15 15 15 15 \n14: ########"},
        {"a name with spaces and directives", "A", "my %s%n file.bin", 1,
         ":| \n0:  #     #| 65 \n1: ########"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string header = "File:" + std::string(c.name) + ", Size:" + std::to_string(c.data.size()) +
                             ", bytes per line:" + std::to_string(c.n) + " (" +
                             std::to_string(8 * c.n) + " bits)\n";
        std::string want = header + c.rows + footer(c.name);
        EXPECT_EQ(dump(c.data, c.name, c.n), want);
        EXPECT_EQ(reference(c.data, c.name, c.n), want);
    }
}

TEST(Dump, RowFromTheMiddleOfAFile) {
    std::string data(0x102E8, '\0');
    data += "\xff\x06\x74\x01\x74";
    std::string out = dump(data, "m", 5);
    EXPECT_NE(out.find("\n102E8: ########     ##  ### #         # ### #  | 255 6 116 1 116 \n"),
              std::string::npos);
}

// Every byte value, widths 1 to 64 and a few large ones, sizes on both sides
// of the input block, reads cut into random pieces.
TEST(Dump, MatchesTheReference) {
    std::mt19937 rng(12345);
    auto bytes = [&](size_t len) {
        std::string s(len, '\0');
        for (auto& c : s) c = char(rng());
        return s;
    };
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[size_t(i)] = char(i);
    for (int n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(dump(all, "all", n), reference(all, "all", n));
        std::string data = bytes(rng() % 3000);
        ASSERT_EQ(dump(data, "r", n, 1 + rng() % 700), reference(data, "r", n));
    }
    const size_t block = dumper::inblock;
    const struct {
        size_t size;
        int n;
    } big[] = {{block * 2 + 5, 16}, {block * 2 + 5, int(block)}, {block * 2 + 5, int(block) + 1},
               {block * 3, int(block) + 7}, {block + 3, int(block) * 4}, {block + 3, int(block) + 3},
               {300000, 4096}, {300000, 100000}};
    for (auto b : big) {
        SCOPED_TRACE(testing::Message() << b.size << " bytes in rows of " << b.n);
        std::string data = bytes(b.size);
        ASSERT_EQ(dump(data, "big", b.n), reference(data, "big", b.n));
        ASSERT_EQ(dump(data, "big", b.n, 1 + rng() % 50000), reference(data, "big", b.n));
    }
}

TEST(Dump, BytesNotReadAreMinusOne) {
    std::mt19937 rng(7);
    std::string data(1000, '\0');
    for (auto& c : data) c = char(rng());
    for (bool shrink : {false, true}) {
        for (size_t at : {size_t(0), size_t(1), size_t(333), size_t(999)}) {
            for (int n : {1, 7, 10, 2000}) {
                SCOPED_TRACE(testing::Message() << (shrink ? "ends" : "fails") << " at " << at
                                                << ", n " << n);
                dumper d(int64_t(data.size()), n);
                memsource in(data, 100, at, shrink);
                stringsink out;
                EXPECT_EQ(d.write(in, out, "f"), dumpstatus::readfailed);
                EXPECT_EQ(out.text, reference(data, "f", n, at));
                EXPECT_EQ(in.reads, 1u) << "read again after the input gave out";
            }
        }
    }
}

TEST(Dump, NeverReadsPastTheMeasuredSize) {
    // The file grew after it was measured: the dump covers the measured size.
    std::string data = "ABCDEFGH";
    dumper d(4, 2);
    memsource in(data);
    stringsink out;
    EXPECT_EQ(d.write(in, out, "g"), dumpstatus::done);
    EXPECT_EQ(out.text, reference("ABCD", "g", 2));
}

TEST(Dump, StopsAtTheFirstFailedWrite) {
    std::string data(3 * dumper::outblock, 'x');
    for (size_t limit : {size_t(0), size_t(10), dumper::outblock + 1}) {
        SCOPED_TRACE(limit);
        dumper d(int64_t(data.size()), 16);
        memsource in(data);
        stringsink out(limit);
        EXPECT_EQ(d.write(in, out, "w"), dumpstatus::writefailed);
        EXPECT_EQ(out.failures, 1u) << "wrote on after a failure";
    }
}

TEST(Dump, ReportsEvery65536Positions) {
    const struct {
        size_t size;
        std::vector<int64_t> want;
    } cases[] = {{0, {0}},
                 {65535, {0, 65535}},
                 {65536, {0, 65536}},
                 {100000, {0, 65536, 100000}},
                 {131072, {0, 65536, 131072}},
                 {300000, {0, 65536, 131072, 196608, 262144, 300000}}};
    for (const auto& c : cases) {
        for (int n : {1, 7, 65536, 200000}) {
            SCOPED_TRACE(testing::Message() << c.size << " bytes, n " << n);
            dumper d(int64_t(c.size), n);
            memsource in(std::string(c.size, 'q'), 5000);
            stringsink out;
            recorder rec;
            d.write(in, out, "p", &rec);
            EXPECT_EQ(rec.seen, c.want);
            EXPECT_EQ(rec.starts, 1);
            EXPECT_EQ(rec.unstarted, 0) << "reported before the header was out";
        }
    }
}

// Keeps only the byte count and the tail of a long dump.
class tailsink final : public sink {
public:
    bool write(const char* data, size_t len) override {
        total += len;
        tail.append(data, len);
        if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
        return true;
    }
    uint64_t total = 0;
    std::string tail;
};

class zeros final : public source {
public:
    std::ptrdiff_t read(unsigned char* buf, size_t len) override {
        std::memset(buf, 0, len);
        return std::ptrdiff_t(len);
    }
};

// Where the writer's first read and its first write went.
struct firstread final : public source {
    std::ptrdiff_t read(unsigned char* buf, size_t len) override {
        if (at == nullptr) at = buf;
        std::memset(buf, 7, len);
        return std::ptrdiff_t(len);
    }
    const void* at = nullptr;
};
struct firstwrite final : public sink {
    bool write(const char* data, size_t) override {
        if (at == nullptr) at = data;
        return true;
    }
    const void* at = nullptr;
};

// The blocks the writer reads into and writes from start on a page: the
// kernel copied into a block a few bytes into a page several times slower.
TEST(Dump, BlocksStartOnAPage) {
    auto onpage = [](const void* p) { return reinterpret_cast<uintptr_t>(p) % 4096 == 0; };
    for (int n : {1, 16, 4096, int(dumper::inblock) + 1}) {
        SCOPED_TRACE(n);
        dumper d(3 * int64_t(dumper::inblock), n);
        ASSERT_TRUE(d.ok());
        firstread in;
        firstwrite out;
        ASSERT_EQ(d.write(in, out, "p"), dumpstatus::done);
        EXPECT_TRUE(onpage(in.at)) << in.at;
        EXPECT_TRUE(onpage(out.at)) << out.at;
    }
}

// A small input and its whole dump share one allocation: each block on a
// cache line, the output after the input and the bytes its reads may
// touch past it.
TEST(Dump, SmallBlocksShareOneAllocation) {
    auto online = [](const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; };
    for (int64_t size : {1, 16, 1000}) {
        for (int n : {1, 16, 100}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, rows of " << n);
            dumper d(size, n);
            ASSERT_TRUE(d.ok());
            firstread in;
            firstwrite out;
            ASSERT_EQ(d.write(in, out, "p"), dumpstatus::done);
            EXPECT_TRUE(online(in.at)) << in.at;
            EXPECT_TRUE(online(out.at)) << out.at;
            const auto gap = reinterpret_cast<uintptr_t>(out.at) - reinterpret_cast<uintptr_t>(in.at);
            EXPECT_GE(gap, uint64_t(size) + kernels::overread);
            EXPECT_LT(gap, uint64_t(size) + kernels::overread + 64);
        }
    }
}

TEST(Dump, OffsetsFromSevenToEightHexDigits) {
    const int64_t size = int64_t(1) << 28;  // the first 8-digit offset
    const int n = 1 << 20;
    dumper d(size, n);
    zeros in;
    tailsink out;
    ASSERT_EQ(d.write(in, out, "z"), dumpstatus::done);
    const std::string last = "0 0 0 0 0 0 0 0 \n10000000: ########" + footer("z");
    ASSERT_GE(out.tail.size(), last.size());
    EXPECT_EQ(out.tail.substr(out.tail.size() - last.size()), last);
    // Every row: offset, ": ", glyphs, "| ", values "0 ", newline. The row
    // offsets are multiples of 0x100000: 0 has 1 digit, 100000 to F00000
    // have 6, 1000000 to FF00000 have 7, 10000000 has 8.
    uint64_t rows = uint64_t(size / n);
    uint64_t offsets = 1 + 15 * 6 + 240 * 7 + 8;
    uint64_t header = std::string("File:z, Size:268435456, bytes per line:1048576 (8388608 bits)\n:| \n").size();
    uint64_t want = header + offsets + 2 * (rows + 1) + rows * (uint64_t(n) * 10 + 3) + 8 + footer("z").size();
    EXPECT_EQ(out.total, want);
}

TEST(Dump, LargeWidthHeader) {
    // The bit count is the true product, past the 32-bit range.
    std::string out = dump("A", "w", 2147483647);
    EXPECT_EQ(out.substr(0, out.find('\n')), "File:w, Size:1, bytes per line:2147483647 (17179869176 bits)");
}

// The input gives out inside a row held whole for its values (wider than an
// input block), at a block's edge, and in short rows; the reports go on to
// the end.
TEST(ReadFaults, RowsWiderThanAnInputBlock) {
    const size_t block = dumper::inblock;
    const std::string data = randombytes(2 * block + 100, 9);
    const struct {
        int n;
        size_t at;
    } cases[] = {{int(block) + 7, block + 3}, {int(block) + 7, block}, {int(2 * block), 2 * block - 1},
                 {int(block) + 7, block + 7}, {16, block},           {16, block - 1},
                 {int(3 * block), block / 2}};
    for (bool shrink : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (shrink ? "ends" : "fails") << " at " << c.at << ", n "
                                            << c.n);
            dumper d(int64_t(data.size()), c.n);
            ASSERT_TRUE(d.ok());
            memsource in(data, 40000, c.at, shrink);
            stringsink out;
            recorder rec;
            EXPECT_EQ(d.write(in, out, "f", &rec), dumpstatus::readfailed);
            EXPECT_TRUE(sametext(out.text, reference(data, "f", c.n, c.at)));
            EXPECT_EQ(rec.seen, reportsfor(int64_t(data.size())));
        }
    }
}

TEST(ReadFaults, AFailedWriteOutranksAFailedRead) {
    const std::string data = randombytes(1000, 10);
    dumper d(int64_t(data.size()), 8);
    memsource in(data, SIZE_MAX, 10);
    stringsink out(100);
    EXPECT_EQ(d.write(in, out, "f"), dumpstatus::writefailed);
}

// Each kernel set on its own, skipped where this build or processor lacks
// it, and the process's (QUORLEX_KERNELS, else the best).
class RowWriter : public testing::TestWithParam<std::optional<kset>> {
protected:
    void SetUp() override {
        if (GetParam() && !kernels::runs(*GetParam())) GTEST_SKIP() << "this build or processor cannot run this kernel set";
    }
    kset set() const { return GetParam().value_or(kernels::chosen()); }
};

std::string writername(const testing::TestParamInfo<std::optional<kset>>& info) {
    return info.param ? kernels::name(*info.param) : "chosen";
}

INSTANTIATE_TEST_SUITE_P(Dump, RowWriter,
                         testing::Values(kset::scalar, kset::sse2, kset::avx2, std::optional<kset>()),
                         writername);

// In rows of n bytes, byte p of row r holds (r + p) mod 256, so every byte
// value comes in every position of a row; a half row ends the input.
TEST_P(RowWriter, MatchesTheReference) {
    std::vector<int> widths;
    for (int n = 1; n <= 64; ++n) widths.push_back(n);
    for (int n : {1000, 4096, dumper::fastrow, dumper::fastrow + 1, 65536}) widths.push_back(n);
    for (int n : widths) {
        SCOPED_TRACE(testing::Message() << "rows of " << n);
        const size_t rows = n <= 64 ? 256 : 3;
        std::string data(rows * size_t(n) + size_t(n) / 2, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = char(i / size_t(n) + i % size_t(n));
        dumper d(int64_t(data.size()), n, set());
        ASSERT_TRUE(d.ok());
        memsource in(data);
        stringsink out;
        ASSERT_EQ(d.write(in, out, "rw"), dumpstatus::done);
        ASSERT_TRUE(sametext(out.text, reference(data, "rw", n)));
    }
}

// The widths people use and those around the input block and the whole-row
// limit, each at sizes just below and above one, two and three input
// blocks (and, for rows wider than a block, around one and two rows), read
// whole and in pieces of random sizes: every path between the whole-row
// writer and the piecemeal one.
TEST_P(RowWriter, EveryWidthAroundTheInputBlocks) {
    const size_t block = dumper::inblock;
    const int widths[] = {1,   2,    3,    5,    7,    8,     12,    15,    16,   17,
                          31,  100,  1000, 4095, 4096, 16384, 16385, 65536, 1048576};
    const std::string data = randombytes(2 * 1048576 + 1, 11);
    std::mt19937 rng(12);
    for (int n : widths) {
        std::vector<size_t> sizes = {block - 1, block + 1, 2 * block - 1, 2 * block + 1, 3 * block - 1,
                                     3 * block + 1};
        if (size_t(n) >= block)
            for (size_t s : {size_t(n) - 1, size_t(n) + 1, 2 * size_t(n) + 1}) sizes.push_back(s);
        for (size_t size : sizes) {
            const std::string in = data.substr(0, size);
            const std::string want = reference(in, "e", n);
            for (size_t chunk : {SIZE_MAX, size_t(1 + rng() % 70000)}) {
                SCOPED_TRACE(testing::Message() << "rows of " << n << ", " << size << " bytes, reads of "
                                                << chunk);
                ASSERT_TRUE(sametext(dump(in, "e", n, chunk, set()), want));
            }
        }
    }
}

}  // namespace
}  // namespace quorlex::test

// --- styles: a range's offsets and header, chosen glyphs, squeezed rows ------

namespace quorlex::test {
namespace {

std::string styled(const std::string& data, const std::string& name, int n, const dumpstyle& style,
                   size_t chunk = SIZE_MAX, kset w = kernels::chosen()) {
    dumper d(int64_t(data.size()), n, w, style);
    EXPECT_TRUE(d.ok());
    memsource in(data, chunk);
    stringsink out;
    EXPECT_EQ(d.write(in, out, name), dumpstatus::done);
    return out.text;
}

dumpstyle squeezing() {
    dumpstyle s;
    s.squeeze = true;
    return s;
}

dumpstyle range(int64_t first) {
    dumpstyle s;
    s.first = first;
    s.ranged = true;
    return s;
}

dumpstyle glyphs(const std::string& set, const std::string& clear) {
    dumpstyle s;
    s.set = set;
    s.clear = clear;
    return s;
}

struct stylegolden {
    const char* what;
    std::string data;
    int n;
    dumpstyle style;
    std::string header;  // after the bit count
    std::string rows;    // everything between the header line and the footer
};

std::string z(size_t k) { return std::string(k, '\0'); }

TEST(DumpStyle, GoldenOutputs) {
    const std::string zr = "         | 0 ";  // a row of one zero byte, after its offset
    const stylegolden cases[] = {
        {"squeeze: a run in the middle", z(4) + "\x05", 1, squeezing(), "",
         ":| \n0:" + zr + "\n*\n4:      # #| 5 \n5: ########"},
        {"squeeze: the last complete row is written", z(4), 1, squeezing(), "",
         ":| \n0:" + zr + "\n*\n3:" + zr + "\n4: ########"},
        {"squeeze: a run of one folds nothing", z(3), 1, squeezing(), "",
         ":| \n0:" + zr + "\n1:" + zr + "\n2:" + zr + "\n3: ########"},
        {"squeeze: a run at the start", z(6) + "AB", 2, squeezing(), "",
         ":| \n0:                 | 0 0 \n*\n6:  #     # #    # | 65 66 \n8: ########"},
        {"squeeze: a run at the end, a partial row after", "AB" + z(8) + "C", 2, squeezing(), "",
         ":| \n0:  #     # #    # | 65 66 \n2:                 | 0 0 \n*\n8:                 | 0 0 "
         "\nA:  #    ##########"},
        {"squeeze: rows equal only in part", std::string("AAAB") + "AAAA", 2, squeezing(), "",
         ":| \n0:  #     # #     #| 65 65 \n2:  #     # #    # | 65 66 \n4:  #     # #     #| 65 65 "
         "\n6:  #     # #     #| 65 65 \n8: ########"},
        {"squeeze: two runs", z(4) + "\x01" + z(1) + "\x01\x01\x01\x01", 1, squeezing(), "",
         ":| \n0:" + zr + "\n*\n4:        #| 1 \n5:" + zr +
             "\n6:        #| 1 \n*\n9:        #| 1 \nA: ########"},
        {"a range's offsets and header", "AB", 1, range(0x414), ", from:414",
         ":| \n414:  #     #| 65 \n415:  #    # | 66 \n416: ########"},
        {"a range across 256", "ABC", 2, range(0xFF), ", from:FF",
         ":| \nFF:  #     # #    # | 65 66 \n101:  #    ##########"},
        {"one-byte glyphs", "AB", 2, glyphs("@", "."), ", glyphs:@.",
         ":| \n0: .@.....@.@....@.| 65 66 \n2: @@@@@@@@"},
        {"UTF-8 glyphs", "\xf0", 1, glyphs("\xe2\x96\x88", " "), ", glyphs:\xe2\x96\x88 ",
         ":| \n0: \xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88    | 240 \n1: " +
             [] { std::string s; for (int i = 0; i < 8; ++i) s += "\xe2\x96\x88"; return s; }()},
        {"four-byte glyphs both", "\x81", 1, glyphs("\xf0\x9f\x98\x80", "\xc3\xa9"),
         ", glyphs:\xf0\x9f\x98\x80\xc3\xa9",
         ":| \n0: \xf0\x9f\x98\x80\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80| 129 \n1: " +
             [] { std::string s; for (int i = 0; i < 8; ++i) s += "\xf0\x9f\x98\x80"; return s; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string want = "File:g, Size:" + std::to_string(c.data.size()) + ", bytes per line:" +
                           std::to_string(c.n) + " (" + std::to_string(8 * c.n) + " bits)" + c.header +
                           "\n" + c.rows + footer("g");
        EXPECT_EQ(styled(c.data, "g", c.n, c.style), want);
        EXPECT_EQ(reference(c.data, "g", c.n, c.style), want);
    }
}

// Rows a squeeze folds and breaks: zeros, a few repeated patterns, one
// stray byte; its length makes a partial last row for most widths.
std::string repeats(size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < len) {
        size_t run = 1 + rng() % 200;
        char c = "\0\0\x5a\xff"[rng() % 4];
        s.append(run, c);
        if (rng() % 3 == 0) s += char(rng());
    }
    s.resize(len);
    return s;
}

std::vector<std::pair<std::string, dumpstyle>> allstyles() {
    std::vector<std::pair<std::string, dumpstyle>> v;
    v.emplace_back("default", dumpstyle{});
    v.emplace_back("range", range(0x12345));
    v.emplace_back("squeeze", squeezing());
    v.emplace_back("one-byte glyphs", glyphs(".", "#"));
    v.emplace_back("UTF-8 glyphs", glyphs("\xe2\x96\x88", " "));
    dumpstyle all = glyphs("\xe2\x96\x88", "\xc2\xb7");
    all.squeeze = true;
    all.first = 0xFFFFFF00;
    all.ranged = true;
    v.emplace_back("all at once", all);
    dumpstyle sq = glyphs("@", ".");
    sq.squeeze = true;
    v.emplace_back("squeezed one-byte glyphs", sq);
    return v;
}

// Every style with every row writer, widths on both sides of the writers'
// limits, reads cut anywhere, so rows come whole, split between reads and
// in pieces.
TEST_P(RowWriter, StylesMatchTheReference) {
    std::mt19937 rng(99);
    for (const auto& [what, style] : allstyles()) {
        SCOPED_TRACE(what);
        for (int n : {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 64, 100}) {
            SCOPED_TRACE(n);
            std::string data = repeats(2000 + rng() % 3000, unsigned(n));
            ASSERT_TRUE(sametext(styled(data, "s", n, style, SIZE_MAX, set()), reference(data, "s", n, style)));
            ASSERT_TRUE(sametext(styled(data, "s", n, style, 1 + rng() % 300, set()),
                                 reference(data, "s", n, style)));
            std::string noise = randombytes(1000, unsigned(n));
            ASSERT_TRUE(sametext(styled(noise, "s", n, style, SIZE_MAX, set()), reference(noise, "s", n, style)));
        }
        const size_t block = dumper::inblock;
        for (int n : {dumper::fastrow, dumper::fastrow + 1, 7000, 7500, int(block) + 3}) {
            SCOPED_TRACE(n);
            std::string data = repeats(4 * size_t(n) + size_t(n) / 3, 5);
            for (size_t i = 0; i < 3 * size_t(n); ++i) data[i] = '\x33';  // three equal rows
            ASSERT_TRUE(sametext(styled(data, "w", n, style, SIZE_MAX, set()), reference(data, "w", n, style)));
            ASSERT_TRUE(sametext(styled(data, "w", n, style, 1 + rng() % 40000, set()),
                                 reference(data, "w", n, style)));
        }
        // Across input blocks: the block's edge inside held rows.
        std::string zeros(3 * block + 40, '\0');
        zeros[block * 2 + 7] = 1;
        for (int n : {16, 24, 4096}) {
            SCOPED_TRACE(n);
            ASSERT_TRUE(sametext(styled(zeros, "z", n, style, SIZE_MAX, set()), reference(zeros, "z", n, style)));
            ASSERT_TRUE(sametext(styled(zeros, "z", n, style, 10000, set()), reference(zeros, "z", n, style)));
        }
    }
}

// A small dump is made in a block sized to it: in every style it is the
// reference's text, and leaves in one write; a name too long for the room
// kept for the header and footer only makes it leave in parts.
TEST_P(RowWriter, SmallDumpsInBlocksOfTheirSize) {
    struct countingsink final : public sink {
        bool write(const char* data, size_t len) override {
            text.append(data, len);
            ++writes;
            return true;
        }
        std::string text;
        size_t writes = 0;
    };
    const std::string longname(9000, 'n');
    for (const auto& [what, style] : allstyles()) {
        SCOPED_TRACE(what);
        for (size_t size : {0, 1, 2, 15, 16, 17, 100, 1000}) {
            for (int n : {1, 3, 16, 17, 100, 5000}) {
                SCOPED_TRACE(testing::Message() << size << " bytes, rows of " << n);
                const std::string data = randombytes(size, unsigned(n));
                for (const std::string& name : {std::string("s"), longname}) {
                    dumper d(int64_t(size), n, set(), style);
                    ASSERT_TRUE(d.ok());
                    memsource in(data);
                    countingsink out;
                    ASSERT_EQ(d.write(in, out, name), dumpstatus::done);
                    ASSERT_TRUE(sametext(out.text, reference(data, name, n, style)));
                    if (name.size() == 1 && n <= 100) {
                        EXPECT_EQ(out.writes, 1u);
                    }
                }
            }
        }
    }
}

// The squeezed styles: offsets from 0, a range whose offsets reach 0x100
// and so a third digit, chosen one-byte glyphs, and UTF-8 glyphs with a
// range whose offsets gain a digit at 0x100000000.
std::vector<std::pair<std::string, dumpstyle>> squeezedstyles() {
    std::vector<std::pair<std::string, dumpstyle>> v;
    v.emplace_back("squeeze", squeezing());
    dumpstyle r = range(0xF7);
    r.squeeze = true;
    v.emplace_back("squeezed range", r);
    dumpstyle one = glyphs("@", ".");
    one.squeeze = true;
    v.emplace_back("squeezed one-byte glyphs", one);
    dumpstyle wide = glyphs("\xe2\x96\x88", "\xc2\xb7");
    wide.squeeze = true;
    wide.first = 0xFFFFFFF0;
    wide.ranged = true;
    v.emplace_back("squeezed UTF-8 glyphs", wide);
    return v;
}

// Row k of n bytes, different in every byte from rows k - 1 and k + 1.
std::string plainrow(size_t k, int n) {
    std::string r(size_t(n), '\0');
    for (size_t i = 0; i < r.size(); ++i) r[i] = char(k * 37 + i * 11 + 5);
    return r;
}

// Runs of 1 to 4 rows each equal to the row before at the start, in the
// middle and at the end of nine rows, with and without a partial row
// after; the same with the run's last row differing from the row before
// in one byte, the first, one in the middle or the last: at every width
// the narrow writers have and one more.
TEST_P(RowWriter, SqueezedRunsOfEveryLengthAnywhere) {
    for (const auto& [what, style] : squeezedstyles()) {
        for (int n = 1; n <= 17; ++n) {
            for (size_t len = 1; len <= 4; ++len) {
                for (size_t at : {size_t(0), size_t(4), size_t(8)}) {
                    for (int part = -1; part < (n > 1 ? 3 : 0); ++part) {
                        // part: -1 for rows equal in whole, else the byte
                        // (first, middle, last) the run's last row differs in.
                        std::vector<std::string> rowlist;
                        for (size_t k = 0; k < 9; ++k) {
                            rowlist.push_back(plainrow(k, n));
                            if (k != at) continue;
                            for (size_t e = 0; e < len; ++e) {
                                std::string r = plainrow(k, n);
                                const size_t b = part == 0 ? 0 : part == 1 ? size_t(n) / 2 : size_t(n) - 1;
                                if (part >= 0 && e + 1 == len) r[b] = char(r[b] ^ 0x10);
                                rowlist.push_back(r);
                            }
                        }
                        std::string data;
                        for (const auto& r : rowlist) data += r;
                        for (size_t tail : {size_t(0), size_t(n - 1)}) {
                            const std::string in = data + plainrow(99, n).substr(0, tail);
                            SCOPED_TRACE(testing::Message() << what << ", rows of " << n << ", a run of " << len
                                                            << " after row " << at << ", part " << part
                                                            << ", " << tail << " bytes after");
                            const std::string want = reference(in, "q", n, style);
                            ASSERT_TRUE(sametext(styled(in, "q", n, style, SIZE_MAX, set()), want));
                            ASSERT_TRUE(sametext(styled(in, "q", n, style, 1 + size_t(n) / 2, set()), want));
                        }
                    }
                }
            }
        }
    }
}

// Runs of 1 to 5 equal rows throughout three input blocks and more, some
// close together, some after 17 to 24 rows that each differ from the row
// before, so that the ends of the output block fall anywhere among them;
// and at each input block's end, such rows and then a run of equal rows
// that starts 0, 1 or 2 rows before the row that holds the block's end;
// read whole and in pieces of random sizes.
TEST_P(RowWriter, SqueezedRunsAcrossTheBlocks) {
    const size_t block = dumper::inblock;
    std::mt19937 rng(21);
    for (const auto& [what, style] : squeezedstyles()) {
        for (int n : {1, 2, 3, 5, 7, 8, 9, 16, 17}) {
            const size_t w = size_t(n);
            std::string data;
            const std::string noise = randombytes(w * 4096, unsigned(n));
            for (size_t k = 0; data.size() < 3 * block + 100 * w; ++k) {
                const std::string r = noise.substr((k % 4096) * w, w);
                if (rng() % 2 == 0) {
                    for (size_t d = 17 + rng() % 8; d > 0; --d) data += plainrow(d, n);
                    data += r;
                }
                for (size_t e = 1 + rng() % 5; e > 0; --e) data += r;
            }
            for (size_t d = 0; d < 3; ++d) {
                const size_t end = (d + 1) * block / w;  // the row that holds the block's end
                for (size_t k = end - d - 30; k < end + 3; ++k)
                    data.replace(k * w, w, plainrow(k < end - d ? k : end - d - 1, n));
            }
            SCOPED_TRACE(testing::Message() << what << ", rows of " << n);
            const std::string want = reference(data, "b", n, style);
            ASSERT_TRUE(sametext(styled(data, "b", n, style, SIZE_MAX, set()), want));
            ASSERT_TRUE(sametext(styled(data, "b", n, style, 1 + rng() % 30000, set()), want));
        }
    }
}

TEST(DumpStyle, BytesNotReadAreMinusOne) {
    const std::string data = repeats(3000, 3);
    for (const auto& [what, style] : allstyles()) {
        for (bool shrink : {false, true}) {
            for (size_t at : {size_t(0), size_t(5), size_t(1000), size_t(2999)}) {
                for (int n : {1, 4, 10, 2000}) {
                    SCOPED_TRACE(testing::Message() << what << ", " << (shrink ? "ends" : "fails") << " at "
                                                    << at << ", n " << n);
                    dumper d(int64_t(data.size()), n, kernels::chosen(), style);
                    memsource in(data, 700, at, shrink);
                    stringsink out;
                    EXPECT_EQ(d.write(in, out, "f"), dumpstatus::readfailed);
                    EXPECT_TRUE(sametext(out.text, reference(data, "f", n, style, at)));
                }
            }
        }
    }
}

// The positions reported are those within the range, squeezed or not.
TEST(DumpStyle, ReportsWithinTheRange) {
    for (const auto& [what, style] : allstyles()) {
        for (int n : {1, 16, 100000}) {
            SCOPED_TRACE(testing::Message() << what << ", n " << n);
            const size_t size = 300000;
            dumper d(int64_t(size), n, kernels::chosen(), style);
            memsource in(std::string(size, '\0'), 5000);
            stringsink out;
            recorder rec;
            d.write(in, out, "p", &rec);
            EXPECT_EQ(rec.seen, reportsfor(int64_t(size)));
            EXPECT_EQ(rec.unstarted, 0);
        }
    }
}

// A gigabyte of zeros squeezed is a dump of a few lines.
TEST(DumpStyle, SqueezedZerosAreAFewLines) {
    const int64_t size = int64_t(1) << 30;
    dumper d(size, 16, kernels::chosen(), squeezing());
    zeros in;
    tailsink out;
    ASSERT_EQ(d.write(in, out, "z"), dumpstatus::done);
    const std::string head = "File:z, Size:1073741824, bytes per line:16 (128 bits)\n:| \n0: " +
                             std::string(128, ' ') + "| " + [] { std::string s; for (int i = 0; i < 16; ++i) s += "0 "; return s; }() +
                             "\n*\n3FFFFFF0: ";
    EXPECT_EQ(out.total, head.size() + 128 + 2 + 32 + std::string("\n40000000: ########").size() + footer("z").size());
}

}  // namespace
}  // namespace quorlex::test
