// What the user sees on a real terminal, read back from tmux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "progress/report.h"
#include "support.h"

namespace quorlex::test {
namespace {

std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Fills the screen with earlier text first, so a missing clear shows.
const std::string clutter = "i=0; while [ $i -lt 30 ]; do echo \"earlier output $i\"; i=$((i+1)); done\n";

TEST(Screen, BannerOnAClearedScreenThenTheMessage) {
    tempdir dir;
    auto rows = onscreen(dir, clutter + "\"$QUORLEX\" missing.bin out.txt 4");
    EXPECT_EQ(rows[0] + "\n", banner());
    EXPECT_EQ(rows[1], "Couldn't open input file:missing.bin");
    for (size_t r = 2; r < rows.size(); ++r) EXPECT_EQ(trimmed(rows[r]), "") << "row " << r + 1;
}

TEST(Screen, RedirectedOutputGetsNoEscapes) {
    tempdir dir;
    writefile(dir / "in.bin", std::string(100000, 'x'));
    auto rows = onscreen(dir, clutter + "\"$QUORLEX\" in.bin out.txt 16 > said.txt");
    std::string said = readfile(dir / "said.txt");
    EXPECT_EQ(said, banner() + reporttext(0, 100000, 0) + reporttext(65536, 100000, 0) +
                        reporttext(100000, 100000, 0));
    EXPECT_EQ(said.find('\x1b'), std::string::npos);
    EXPECT_EQ(readfile(dir / "out.txt").find('\x1b'), std::string::npos);
    // The screen was still cleared.
    for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(trimmed(rows[r]), "") << "row " << r + 1;
}

TEST(Screen, DumbTerminalIsLeftAlone) {
    tempdir dir;
    auto rows = onscreen(dir, "clear; echo before\nTERM=dumb \"$QUORLEX\" > said.txt; cat said.txt");
    EXPECT_EQ(rows[0], "before");
    EXPECT_EQ(rows[1] + "\n", banner());
    EXPECT_EQ(readfile(dir / "said.txt").find('\x1b'), std::string::npos);
}

TEST(Screen, ReportOnRowsFourAndFive) {
    tempdir dir;
    writefile(dir / "in.bin", std::string(100000, 'x'));
    auto rows = onscreen(dir, clutter + "\"$QUORLEX\" in.bin out.txt 16");
    EXPECT_EQ(rows[0] + "\n", banner());
    EXPECT_EQ(trimmed(rows[1]), "");
    EXPECT_EQ(trimmed(rows[2]), "");
    EXPECT_EQ(rows[3], "100000 of 100000 bytes done (100.000000 %).");
    EXPECT_EQ(rows[4].substr(0, 13), "Time elapsed:");
    for (size_t r = 5; r < rows.size(); ++r) EXPECT_EQ(trimmed(rows[r]), "") << "row " << r + 1;
}

// -r reports its dump's bytes read as the forward run its bytes dumped; a
// quiet run none.
TEST(Screen, ReverseReportsTheDumpRead) {
    tempdir dir;
    writefile(dir / "in.bin", std::string(100000, 'x'));
    ASSERT_EQ(runquorlex({"in.bin", "d.txt", "16"}, at(dir.path())).status, 0);
    const std::string size = std::to_string(readfile(dir / "d.txt").size());
    const struct {
        std::string flags;
        bool report;
    } cases[] = {{"", true}, {"-q ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        auto rows = onscreen(dir, clutter + "\"$QUORLEX\" -r " + c.flags + "d.txt out.bin");
        EXPECT_EQ(readfile(dir / "out.bin"), std::string(100000, 'x'));
        if (!c.report) {
            for (const auto& r : rows) EXPECT_EQ(r.find("bytes done"), std::string::npos) << r;
            continue;
        }
        EXPECT_EQ(rows[0] + "\n", banner());
        EXPECT_EQ(rows[3], size + " of " + size + " bytes done (100.000000 %).");
        EXPECT_EQ(rows[4].substr(0, 13), "Time elapsed:");
        for (size_t r = 5; r < rows.size(); ++r) EXPECT_EQ(trimmed(rows[r]), "") << "row " << r + 1;
    }
}

TEST(Screen, ShorterReportLeavesNoStrayText) {
    tempdir dir;
    // The first report's times are 14 characters each, the second's 8; on
    // 132 columns each second line fits its row.
    std::string probe = std::string(QUORLEX_SCREENPROBE);
    auto rows = onscreen(dir, "'" + probe + "' 2 1 3221225472 1 5", 132, 25);
    auto line2 = [](const std::string& text) {
        size_t a = text.find('\n') + 1;
        return trimmed(text.substr(a, text.size() - a - 1));
    };
    std::string first = reporttext(1, 2, 3221225472u);
    std::string second = reporttext(1, 2, 5);
    ASSERT_EQ(line2(first).size(), line2(second).size() + 18);
    EXPECT_EQ(rows[3], second.substr(0, second.find('\n')));
    EXPECT_EQ(trimmed(rows[4]), line2(second));
    EXPECT_EQ(trimmed(rows[5]), "");
}

// The write(2) calls of a run as strace logged them, one a line.
std::vector<std::string> writes(const std::string& log) {
    std::vector<std::string> calls;
    std::istringstream s(log);
    for (std::string line; std::getline(s, line);)
        if (line.rfind("write(", 0) == 0) calls.push_back(line);
    return calls;
}

// A report costs one write on the terminal, and none on a redirected
// output until its buffer is full.
TEST(Screen, ReportsLeaveInOneWrite) {
    if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    tempdir dir;
    writefile(dir / "in.bin", std::string(300000, 'x'));
    // The leak checker of a sanitizer build cannot work under strace.
    onscreen(dir,
             "export ASAN_OPTIONS=detect_leaks=0\n"
             "strace -s 300 -e trace=write -o onterm.txt \"$QUORLEX\" in.bin /dev/null 16\n"
             "strace -s 300 -e trace=write -o redirected.txt \"$QUORLEX\" in.bin /dev/null 16 > said.txt");
    int reports = 0;
    for (const auto& call : writes(readfile(dir / "onterm.txt"))) {
        size_t text = call.find(" bytes done (");
        if (text == std::string::npos) continue;
        ++reports;
        EXPECT_EQ(call.rfind("write(1, \"\\33[", 0), 0u) << call;
    }
    // Of the six reports, the first and the last at least, and those a
    // sixtieth of a second after the last drawn, are drawn.
    EXPECT_GE(reports, 2);
    EXPECT_LE(reports, 6);
    int tostdout = 0;
    for (const auto& call : writes(readfile(dir / "redirected.txt"))) tostdout += call.rfind("write(1,", 0) == 0;
    EXPECT_EQ(tostdout, 1);
    EXPECT_EQ(readfile(dir / "said.txt").find('\x1b'), std::string::npos);
}

// How often text (not overlapping itself) stands in s.
size_t count(const std::string& s, const std::string& text) {
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
    return n;
}

// A fast run makes a report every 65536 bytes, but the terminal gets one
// only each sixtieth of a second, and the last; the screen ends as it would
// with every one drawn. What reached the pane is what tmux piped from it.
TEST(Screen, FastRunDrawsFewerReportsThanItMakes) {
    tempdir dir;
    const int64_t size = int64_t(64) << 20;  // 1025 reports
    auto rows = onscreen(dir, clutter + "truncate -s " + std::to_string(size) + " in.bin\n" +
                                  // The pipe's command runs in the server's folder.
                                  "tmux pipe-pane -o \"cat > '$PWD/drawn.txt'\"\n"
                                  "\"$QUORLEX\" in.bin /dev/null 16\n"
                                  "tmux pipe-pane\n");
    const std::string last = std::to_string(size) + " of " + std::to_string(size) + " bytes done";
    std::string drawn;
    ASSERT_TRUE(eventually([&] { return (drawn = readfile(dir / "drawn.txt")).find(last) != std::string::npos; }))
        << "the last report never reached the pane";
    const size_t draws = count(drawn, " bytes done (");
    EXPECT_GE(draws, 2u);
    EXPECT_LT(draws, 1025u);
    EXPECT_EQ(count(drawn, last), 1u);
    EXPECT_EQ(rows[0] + "\n", banner());
    EXPECT_EQ(rows[3], last + " (100.000000 %).");
    EXPECT_EQ(rows[4].substr(0, 13), "Time elapsed:");
    for (size_t r = 5; r < rows.size(); ++r) EXPECT_EQ(trimmed(rows[r]), "") << "row " << r + 1;
}

}  // namespace
}  // namespace quorlex::test
