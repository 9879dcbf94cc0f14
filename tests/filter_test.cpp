// The tool as a filter and a lens, through the built binary: standard input
// and output, quiet runs, ranges, squeezed rows, chosen glyphs, the help,
// the version and option errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Before identity.h: its version would otherwise be shadowed by runmode's.
#include "converter/cli/options.h"

#include "converter/format/identity.h"
#include "progress/report.h"
#include "support.h"

namespace quorlex::test {
namespace {

namespace fs = std::filesystem;

std::string randombytes(size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

std::string usage() { return std::string("Usage:\n") + QUORLEX_BIN + " infile outfile chars_per_line\n"; }

class Filter : public testing::Test {
protected:
    void SetUp() override {
        writefile(dir / "in.bin", data);
        writefile(dir / "keep.txt", "precious");
    }
    // A run with standard error kept in err.txt.
    result run(const std::vector<std::string>& args, rough how = {}, runopts opts = {}) {
        how.stderrfile = dir / "err.txt";
        opts.cwd = dir.path();
        return runquorlex(args, opts, how);
    }
    std::string err() { return readfile(dir / "err.txt"); }
    const std::string data = randombytes(300, 1);
    tempdir dir;
};

dumpstyle rangestyle(int64_t start, bool whole) {
    dumpstyle s;
    s.first = start;
    s.ranged = !whole;
    return s;
}

// Every range on the three kinds of input: a file by name, a file as
// standard input, a pipe as standard input.
TEST_F(Filter, Ranges) {
    const int64_t size = int64_t(data.size());
    const struct {
        std::vector<std::string> opts;
        int64_t start, len;  // start < 0: past the end, refused
        bool reached = false;  // the length ends where the input does
    } cases[] = {
        {{"-s", "0x10", "-l", "32"}, 16, 32},
        {{"--skip=290"}, 290, 10},
        {{"--skip", "300"}, 300, 0},
        {{"-s", "0"}, 0, size},
        {{"-l", "300"}, 0, size, true},
        {{"--length=1K"}, 0, size},
        {{"-l", "0"}, 0, 0},
        {{"-l", "299"}, 0, 299},
        {{"-s", "-16"}, 284, 16},
        {{"-s", "-16", "-l", "4"}, 284, 4},
        {{"-s", "-300"}, 0, size},
        {{"-s", "-1000"}, 0, size},
        {{"-s", "301"}, -1, 0},
        {{"-s", "1K", "-l", "1"}, -1, 0},
    };
    for (const auto& c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            std::string shown;
            for (const auto& o : c.opts) shown += o + " ";
            SCOPED_TRACE(shown + (kind == 0 ? "by name" : kind == 1 ? "file as -" : "pipe as -"));
            std::vector<std::string> args = c.opts;
            rough how;
            std::string name = kind == 0 ? "in.bin" : "-";
            if (kind == 1) how.stdinfile = dir / "in.bin";
            if (kind == 2) how.stdinpipe = data;
            for (std::string a : {name, std::string("-"), std::string("3")}) args.push_back(a);
            result r = run(args, how);
            if (c.start < 0) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(err(), "The skip goes past the end of input file:" + name + "\n");
                continue;
            }
            EXPECT_EQ(r.status, 0) << err();
            // A pipe is not read past the length, so whether the input
            // ends there is not known: a range.
            bool whole = c.start == 0 && c.len == size && !(kind == 2 && c.reached);
            EXPECT_EQ(r.out, reference(data.substr(size_t(c.start), size_t(c.len)), name, 3,
                                       rangestyle(c.start, whole)));
            EXPECT_EQ(err(), "");
        }
    }
}

// A whole-file dump by name stays as it was, header and all; a range says
// where it starts.
TEST_F(Filter, RangeHeaderOnlyForAPart) {
    EXPECT_EQ(run({"-s", "0", "-l", "300", "in.bin", "-", "4"}).out, reference(data, "in.bin", 4));
    writefile(dir / "font.psf", randombytes(0x1000, 5));
    std::string part = run({"-s", "0x414", "-l", "16", "--", "font.psf", "-", "1"}).out;
    EXPECT_EQ(part.substr(0, part.find('\n')), "File:font.psf, Size:16, bytes per line:1 (8 bits), from:414");
    EXPECT_NE(part.find("\n414: "), std::string::npos);
    EXPECT_NE(part.find("\n424: ########\n"), std::string::npos);
}

// The font of the manual: the letter R is the fourth 8-byte glyph.
TEST(FilterFont, OneGlyphOfTheSampleFont) {
    tempdir dir;
    result r = runquorlex({"-s", "24", "-l", "8", "--glyphs=#.", QUORLEX_EXAMPLES "/font.bin", "-", "1"});
    EXPECT_EQ(r.status, 0);
    std::string rows = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(rows.substr(0, rows.find("\nEnd")),
              ":| \n"
              "18: .#####..| 124 \n"
              "19: .##..##.| 102 \n"
              "1A: .##..##.| 102 \n"
              "1B: .#####..| 124 \n"
              "1C: .##.##..| 108 \n"
              "1D: .##..##.| 102 \n"
              "1E: .##..##.| 102 \n"
              "1F: ........| 0 \n"
              "20: ########");
}

// The progress report counts the range: its bytes done and its length.
TEST_F(Filter, ReportsOfARange) {
    writefile(dir / "big.bin", randombytes(400000, 2));
    result r = run({"-s", "100000", "-l", "100000", "big.bin", "out.txt", "16"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner() + reporttext(0, 100000, 0) + reporttext(65536, 100000, 0) +
                         reporttext(100000, 100000, 0));
}

// A regular input is sought: a range at the end of a terabyte of hole
// reads what it dumps and nothing before it.
TEST_F(Filter, NothingBeforeTheStartIsRead) {
    if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    {
        int fd = open((dir / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(1) << 40), 0);
        close(fd);
    }
    ASSERT_EQ(shell(dir, "export ASAN_OPTIONS=detect_leaks=0\n"
                         "strace -e trace=openat,read -e signal=none -o reads.txt \"$QUORLEX\" -s -64K huge.bin out.txt 16 > /dev/null"),
              0);
    // The bytes read from the descriptor the input was opened on.
    std::istringstream log(readfile(dir / "reads.txt"));
    long long fromfile = 0;
    std::string readcall;
    for (std::string line; std::getline(log, line);) {
        size_t eq = line.rfind("= ");
        if (eq == std::string::npos) continue;
        if (line.find("\"huge.bin\"") != std::string::npos) readcall = "read(" + line.substr(eq + 2) + ",";
        else if (!readcall.empty() && line.rfind(readcall, 0) == 0) fromfile += std::atoll(line.c_str() + eq + 2);
    }
    EXPECT_FALSE(readcall.empty()) << "the input was not opened";
    EXPECT_EQ(fromfile, 65536) << readfile(dir / "reads.txt").substr(0, 2000);
    std::string dump = readfile(dir / "out.txt");
    EXPECT_EQ(dump.substr(0, dump.find('\n')), "File:huge.bin, Size:65536, bytes per line:16 (128 bits), from:FFFFFF0000");
}

TEST_F(Filter, SqueezedRowsAndGlyphsThroughTheRun) {
    std::string zeros(1 << 20, '\0');
    zeros[1000] = 'Q';
    writefile(dir / "z.bin", zeros);
    dumpstyle sq;
    sq.squeeze = true;
    result r = run({"--squeeze", "z.bin", "-", "16"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, reference(zeros, "z.bin", 16, sq));
    EXPECT_LT(r.out.size(), 2000u);

    dumpstyle block;
    block.set = "\xe2\x96\x88";
    block.clear = " ";
    r = run({"-g", "\xe2\x96\x88 ", "in.bin", "out.txt", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(dir / "out.txt"), reference(data, "in.bin", 5, block));

    dumpstyle all = block;
    all.set = "@";
    all.clear = ".";
    all.squeeze = true;
    all.first = 8;
    all.ranged = true;
    r = run({"-z", "-g@.", "-s8", "-l", "2000", "-q", "z.bin", "out.txt", "8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readfile(dir / "out.txt"), reference(zeros.substr(8, 2000), "z.bin", 8, all));
}

// Both ends pipes, larger than a pipe holds, through the shell.
TEST_F(Filter, PipesBothWays) {
    const std::string big = randombytes(3 << 20, 3);
    writefile(dir / "big.bin", big);
    ASSERT_EQ(shell(dir, "set -o pipefail\ncat big.bin | \"$QUORLEX\" - - 16 2> err.txt | cat > out.txt"), 0);
    EXPECT_TRUE(sametext(readfile(dir / "out.txt"), reference(big, "-", 16)));
    EXPECT_EQ(err(), "");
    // A file on standard input is read from where it stands.
    ASSERT_EQ(shell(dir, "{ dd bs=1000 count=1 of=/dev/null status=none; \"$QUORLEX\" - out.txt 16 > said.txt 2> err.txt; } < big.bin"), 0);
    EXPECT_TRUE(sametext(readfile(dir / "out.txt"), reference(big.substr(1000), "-", 16)));
    ASSERT_EQ(shell(dir, "{ dd bs=1000 count=1 of=/dev/null status=none; \"$QUORLEX\" -s 10 -l 5 - - 1 > out.txt 2> err.txt; } < big.bin"), 0);
    EXPECT_EQ(readfile(dir / "out.txt"), reference(big.substr(1010, 5), "-", 1, rangestyle(10, false)));
}

// A length is all that is read of a pipe or FIFO: the run does not wait
// for a byte past it from a writer that keeps the input open.
TEST_F(Filter, LengthEndsTheReadOfAPipe) {
    ASSERT_EQ(shell(dir, "mkfifo ff && exec 5<>ff && printf ab >&5\n"
                         "timeout 20 \"$QUORLEX\" -l 2 - - 1 <&5 > out.txt 2> err.txt; echo $? > st.txt"),
              0);
    EXPECT_EQ(readfile(dir / "st.txt"), "0\n");
    EXPECT_EQ(readfile(dir / "out.txt"), reference("ab", "-", 1, rangestyle(0, false)));
    EXPECT_EQ(err(), "");
}

// A reader that stops early ends the run quietly: status 1, no message.
TEST_F(Filter, ReaderThatStopsEarly) {
    writefile(dir / "big.bin", randombytes(1 << 20, 4));
    for (std::string cmd : {"\"$QUORLEX\" big.bin - 16", "cat big.bin | \"$QUORLEX\" - - 16"}) {
        SCOPED_TRACE(cmd);
        ASSERT_EQ(shell(dir, cmd + " 2> err.txt | head -n 2 > head.txt; echo ${PIPESTATUS[@]} > st.txt"), 0);
        EXPECT_EQ(err(), "");
        std::string st = readfile(dir / "st.txt");
        EXPECT_EQ(st.substr(st.rfind(' ', st.size() - 4) + 1), "1 0\n") << st;
        EXPECT_EQ(readfile(dir / "head.txt"), "File:" + std::string(cmd.rfind("cat", 0) == 0 ? "-" : "big.bin") +
                                                  ", Size:1048576, bytes per line:16 (128 bits)\n:| \n");
    }
}

// Writing the dump to standard output, or quiet: nothing else on standard
// output, failures on standard error, the status tells.
TEST_F(Filter, QuietAndStandardOutput) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-q", "in.bin", "out.txt", "4"}, 0, "", ""},
        {{"--quiet", "missing.bin", "keep.txt", "4"}, 1, "", "Couldn't open input file:missing.bin\n"},
        {{"-q", "in.bin", "keep.txt", "0"}, 2, "", "Invalid chars_per_line, expected a whole number of 1 or more:0\n"},
        {{"in.bin", "-", "4"}, 0, reference(data, "in.bin", 4), ""},
        {{"missing.bin", "-", "4"}, 1, "", "Couldn't open input file:missing.bin\n"},
        {{"in.bin", "-", "-1"}, 2, "", "Invalid chars_per_line, expected a whole number of 1 or more:-1\n"},
        {{"-q", "in.bin", "-", "4"}, 0, reference(data, "in.bin", 4), ""},
        {{"in.bin", "missing/out.txt", "4", "-q"}, 2, banner() + usage(), ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(err(), c.err);
        EXPECT_EQ(readfile(dir / "keep.txt"), "precious");
    }
    EXPECT_EQ(readfile(dir / "out.txt"), reference(data, "in.bin", 4));
    // Standard output full: the message on standard error.
    ASSERT_EQ(shell(dir, "\"$QUORLEX\" in.bin - 4 > /dev/full 2> err.txt; echo $? > st.txt"), 0);
    EXPECT_EQ(readfile(dir / "st.txt"), "1\n");
    EXPECT_EQ(err(), "Couldn't write to output file:-\n");
}

// A standard output that is the input is refused, whichever names them.
TEST_F(Filter, StandardOutputThatIsTheInput) {
    const struct {
        std::string cmd, file, said;
    } cases[] = {
        {"\"$QUORLEX\" in.bin - 4 >> in.bin", "err.txt", "Input and output are the same file:-\n"},
        {"\"$QUORLEX\" - - 4 < in.bin >> in.bin", "err.txt", "Input and output are the same file:-\n"},
        {"\"$QUORLEX\" - in.bin 4 < in.bin > said.txt", "said.txt",
         banner() + "Input and output are the same file:in.bin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        ASSERT_EQ(shell(dir, c.cmd + " 2> err.txt; echo $? > st.txt"), 0);
        EXPECT_EQ(readfile(dir / "st.txt"), "1\n");
        EXPECT_EQ(readfile(dir / c.file), c.said);
        EXPECT_EQ(readfile(dir / "in.bin"), data);
    }
    // Standard error the input too: the message goes nowhere.
    ASSERT_EQ(shell(dir, "\"$QUORLEX\" in.bin - 4 >> in.bin 2>> in.bin; echo $? > st.txt"), 0);
    EXPECT_EQ(readfile(dir / "st.txt"), "1\n");
    EXPECT_EQ(readfile(dir / "in.bin"), data);
}

// The copy of a pipe fails: one message naming the folder and the reason.
TEST_F(Filter, CopyThatFails) {
    rough how;
    how.stdinpipe = data;
    runopts opts;
    opts.env["TMPDIR"] = dir / "missing";
    result r = run({"-", "-", "4"}, how, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(err(), "Couldn't make a temporary file in folder:" + (dir / "missing") + " (No such file or directory)\n");

    // A file size limit stands for a full disk.
    how.filelimit = 100;
    opts.env["TMPDIR"] = dir.path();
    r = run({"-", "out.txt", "4"}, how, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + "Couldn't write the temporary copy in folder:" + dir.path() + " (File too large)\n");
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

TEST_F(Filter, HelpVersionAndOptionErrors) {
    result r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(progname) + " " + version + " " + makerurl + "\n");
    r = run({"-V"});
    EXPECT_EQ(r.out, std::string(progname) + " " + version + " " + makerurl + "\n");
    EXPECT_EQ(err(), "");

    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--bogus", "in.bin", "new.txt", "4"}, "unknown option --bogus"},
        {{"-s", "zz", "in.bin", "new.txt", "4"}, "bad --skip value: zz"},
        {{"in.bin", "new.txt", "4", "--skip"}, ""},  // after the files: a fourth argument
        {{"--glyphs", "||", "in.bin", "new.txt", "4"}, "--glyphs cannot use '|'"},
        {{"-l"}, "--length needs a value"},
        {{"-h", "in.bin"}, "--help must be the only argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        r = run(c.args);
        EXPECT_EQ(r.status, 2);
        if (c.reason.empty()) {
            EXPECT_EQ(r.out, banner() + usage());
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(err(), usage() + c.reason + "\n");
        }
        EXPECT_FALSE(fs::exists(dir / "new.txt"));
    }
}

}  // namespace
}  // namespace quorlex::test
