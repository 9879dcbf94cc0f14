// The command line, run through the built binary.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/cli/options.h"
#include "converter/cli/run.h"
#include "support.h"

namespace quorlex::test {
namespace {

namespace fs = std::filesystem;

// The usage line carries the binary's path, so the expected text depends on which binary the tests
// were built for.
std::string usage() { return banner() + "Usage:\n" + QUORLEX_BIN + " infile outfile chars_per_line\n"; }

TEST(Cli, UsageForAnyOtherArgumentCount) {
    // "--" ends the options and is no operand itself, so {"--", "a", "b"} still holds only two.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"a"}, {"a", "b"}, {"a", "b", "4", "d"}, {"--", "a", "b"}, {"-q", "a", "b"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        result r = runquorlex(args);
        // The size is tested first because the first case is empty and has no args[0].
        if (args.size() > 0 && args[0] == "-q")
            EXPECT_EQ(r.out, "");  // quiet: no banner, the usage text on standard error
        else
            EXPECT_EQ(r.out, usage());
        // A command line that cannot be used ends with 2; files that cannot be opened, sized or
        // written end with 1 in the tests below.
        EXPECT_EQ(r.status, 2);
    }
    // --help: the banner, then the usage text and the options.
    for (const char* help : {"-h", "--help"}) {
        result r = runquorlex({help});
        EXPECT_EQ(r.out, banner() + helptext(QUORLEX_BIN));
        EXPECT_EQ(r.out.rfind(usage(), 0), 0u) << "the help starts with the usage text";
        EXPECT_EQ(r.status, 0);
    }
}

// Leading white space and one sign are taken, then digits up to the first other character. No
// digits give 0, and a value out of range stops at the nearer 32-bit limit, so "99999999999" gives
// INT32_MAX.
TEST(Cli, ParsesCountsLikeTheCLibrary) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"16", 16},       {"16abc", 16},         {"+4", 4},
                 {"  4", 4},       {" \t\n\v\f\r-3", -3}, {"0", 0},
                 {"abc", 0},       {"", 0},               {"+", 0},
                 {"- 4", 0},       {"+-4", 0},            {"2147483647", INT32_MAX},
                 {"2147483648", INT32_MAX},               {"99999999999", INT32_MAX},
                 {"-2147483648", INT32_MIN},              {"-99999999999", INT32_MIN},
                 {"000000000000000000000000000012", 12}};
    for (const auto& c : cases) EXPECT_EQ(parsecount(c.text), c.value) << '"' << c.text << '"';
}

// The test framework builds a new fixture object for each test and calls SetUp on it, so each test
// starts with its own two-byte input and an output that already has contents.
class CliFiles : public testing::Test {
protected:
    void SetUp() override {
        writefile(dir / "in.bin", "AB");
        writefile(dir / "keep.txt", "precious");
    }
    // The output existed before the run and must keep its contents.
    void expect_kept() { EXPECT_EQ(readfile(dir / "keep.txt"), "precious"); }
    tempdir dir;
};

TEST_F(CliFiles, ConvertsAndNamesTheInputAsTyped) {
    result r = runquorlex({"in.bin", "out.txt", "2"}, at(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(dir / "out.txt"), reference("AB", "in.bin", 2));
    // Only the start is compared, since progress reports follow the banner and their times vary
    // between runs.
    EXPECT_EQ(r.out.substr(0, banner().size()), banner());

    // The "%s" would come out changed if the name were ever used as a format string. This run also
    // writes over keep.txt, so a good run does replace an existing output.
    writefile(dir / "my %s file.bin", "AB");
    r = runquorlex({"./my %s file.bin", "keep.txt", "2"}, at(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(dir / "keep.txt"), reference("AB", "./my %s file.bin", 2));
}

TEST_F(CliFiles, CountTexts) {
    for (const char* ok : {"16abc", "+4", "  4"}) {
        result r = runquorlex({"in.bin", "out.txt", ok}, at(dir.path()));
        EXPECT_EQ(r.status, 0) << ok;
        // The expected width comes from parsecount itself, whose values
        // ParsesCountsLikeTheCLibrary pins: "16abc" gives rows of 16.
        int n = parsecount(ok);
        EXPECT_EQ(readfile(dir / "out.txt"), reference("AB", "in.bin", n)) << ok;
    }
    // All of these parse to less than 1: "abc" and "" to 0, "-99999999999" to INT32_MIN. The
    // message must repeat the text as typed, not the parsed value.
    for (const char* bad : {"0", "-3", "abc", "", "-99999999999"}) {
        result r = runquorlex({"in.bin", "keep.txt", bad}, at(dir.path()));
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, banner() + "Invalid chars_per_line, expected a whole number of 1 or more:" + bad + "\n");
        expect_kept();
        r = runquorlex({"in.bin", "new.txt", bad}, at(dir.path()));
        EXPECT_FALSE(fs::exists(dir / "new.txt")) << bad;
    }
}

TEST_F(CliFiles, InputsThatCannotBeConverted) {
    // Nothing ever opens this fifo for writing, so a plain blocking open for reading would hang
    // the run instead of giving the message.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    const struct {
        std::string infile;
        std::string message;
    } cases[] = {
        {"missing.bin", "Couldn't open input file:missing.bin\n"},
        {"no such dir/in.bin", "Couldn't open input file:no such dir/in.bin\n"},
        {"sub", "Couldn't open input file:sub\n"},
        {"fifo", "Couldn't determine the size of input file:fifo\n"},
        {"/dev/zero", "Couldn't determine the size of input file:/dev/zero\n"},
        {"%s%n", "Couldn't open input file:%s%n\n"},
    };
    // Each input is tried twice: over an existing output, which must keep its contents, and with a
    // new name, which must not be left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.infile);
        result r = runquorlex({c.infile, "keep.txt", "4"}, at(dir.path()));
        EXPECT_EQ(r.out, banner() + c.message);
        EXPECT_EQ(r.status, 1);
        expect_kept();
        runquorlex({c.infile, "new.txt", "4"}, at(dir.path()));
        EXPECT_FALSE(fs::exists(dir / "new.txt"));
    }
}

TEST_F(CliFiles, OutputsThatCannotBeWritten) {
    fs::create_directory(dir / "sub");
    // /dev/full opens normally and fails only when written to; the other three already fail to
    // open, the last because it uses a plain file as a folder.
    for (std::string out : {"/dev/full", "missing/out.txt", "sub", "in.bin/x"}) {
        SCOPED_TRACE(out);
        result r = runquorlex({"in.bin", out, "4"}, at(dir.path()));
        std::string msg = "Couldn't write to output file:" + out + "\n";
        // Reports may come before the message, so only the end is compared. Without this check a
        // shorter output would make the subtraction wrap and substr throw.
        ASSERT_GE(r.out.size(), msg.size());
        EXPECT_EQ(r.out.substr(r.out.size() - msg.size()), msg);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readfile(dir / "in.bin"), "AB");
    }
}

TEST_F(CliFiles, InputAndOutputTheSameFile) {
    fs::create_hard_link(dir / "in.bin", dir / "hard.bin");
    fs::create_symlink("in.bin", dir / "soft.bin");
    // "sub/../in.bin" resolves only while sub exists.
    fs::create_directory(dir / "sub");
    // Comparing path texts would miss most of these: the hard link and the symbolic link have
    // names of their own but lead to the same file.
    for (std::string out : {std::string("in.bin"), std::string("./in.bin"), std::string("sub/../in.bin"),
                            std::string("hard.bin"), std::string("soft.bin"), dir / "in.bin"}) {
        SCOPED_TRACE(out);
        result r = runquorlex({"in.bin", out, "4"}, at(dir.path()));
        EXPECT_EQ(r.out, banner() + "Input and output are the same file:" + out + "\n");
        EXPECT_EQ(r.status, 1);
        // Opening the output with truncation before noticing the match would have emptied the
        // input.
        EXPECT_EQ(readfile(dir / "in.bin"), "AB");
    }
}

TEST_F(CliFiles, WideRowsNeedNoLargeBuffer) {
#ifdef QUORLEX_SANITIZE
    GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
    // 256 MiB of address space, an eighth of a 2147483647-byte row, so the first run passes only
    // if memory does not grow with the width asked for.
    const uint64_t limit = 256 << 20;
    result r = runquorlex({"in.bin", "out.txt", "2147483647"}, at(dir.path(), limit));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readfile(dir / "out.txt"), reference("AB", "in.bin", INT32_MAX));

    // A full row of 2^31 - 1 bytes has to be held for its values.
    {
        int fd = open((dir / "sparse.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Extending the file writes no data, so its 3 GiB take next to no disk space, yet exceed
        // one row of 2147483647 bytes. The cast comes before the shift because 3 << 30 overflows
        // an int.
        ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);
        close(fd);
    }
    r = runquorlex({"sparse.bin", "keep.txt", "2147483647"}, at(dir.path(), limit));
    EXPECT_EQ(r.out, banner() + "Not enough memory for 2147483647 bytes per line\n");
    EXPECT_EQ(r.status, 1);
    expect_kept();
}

}  // namespace
}  // namespace quorlex::test

namespace quorlex::test {
namespace {

// The reports a run printed to a redirected standard output: the position
// of each, and the last one whole.
struct reports {
    std::vector<long long> positions;
    std::string last;
};

// Expects out to begin with the banner, which it skips by length alone, then takes two lines for
// each report and stops at an incomplete pair.
reports parsereports(const std::string& out) {
    reports r;
    size_t at = banner().size();
    while (at < out.size()) {
        size_t l1 = out.find('\n', at);
        // When l1 is npos, l1 + 1 wraps to 0 and this search starts over from the front; the check
        // below discards that result.
        size_t l2 = out.find('\n', l1 + 1);
        if (l1 == std::string::npos || l2 == std::string::npos) break;
        // stoll stops at the first character that is no digit, so "65536 of 100000 bytes done"
        // gives 65536.
        r.positions.push_back(std::stoll(out.substr(at, l1 - at)));
        r.last = out.substr(at, l2 + 1 - at);
        at = l2 + 1;
    }
    return r;
}

// A report is due at 0, after each 65536 bytes and at the end, without a second one where the last
// two coincide: 131072 bytes give three, an empty input just one.
TEST_F(CliFiles, ReportsOnARedirectedOutput) {
    const struct {
        size_t size;
        std::vector<long long> want;
    } cases[] = {{0, {0}}, {65535, {0, 65535}}, {65536, {0, 65536}}, {100000, {0, 65536, 100000}},
                 {131072, {0, 65536, 131072}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        writefile(dir / "in.bin", std::string(c.size, '\x5a'));
        result r = runquorlex({"in.bin", "out.txt", "16"}, at(dir.path()));
        ASSERT_EQ(r.status, 0);
        // Must hold before parsereports, which does not check the banner it skips.
        ASSERT_EQ(r.out.substr(0, banner().size()), banner());
        reports rep = parsereports(r.out);
        EXPECT_EQ(rep.positions, c.want);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        // The last report shows the whole size, a multiple of 65536 or not.
        std::string whole = std::to_string(c.size) + " of " + std::to_string(c.size) + " bytes done (100.000000 %).";
        EXPECT_EQ(rep.last.substr(0, rep.last.find('\n')), whole);
        // At the end the expected total equals the elapsed time, so the time to go is zero however
        // long the run took. The 25 spaces are part of the report's format and are written to a
        // redirected output too.
        EXPECT_NE(rep.last.find(", to go: 0: 0: 0" + std::string(25, ' ') + "\n"), std::string::npos)
            << rep.last;
    }
}

}  // namespace
}  // namespace quorlex::test
