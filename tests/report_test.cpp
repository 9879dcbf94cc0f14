#include "progress/report.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "progress/secstostr.h"

namespace quorlex {
namespace {

std::string line1(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string line2(const std::string& text) {
    size_t a = text.find('\n') + 1;
    return text.substr(a, text.size() - a - 1);
}

TEST(Report, WorkedValues) {
    EXPECT_EQ(line1(reporttext(65536, 100000, 0)), "65536 of 100000 bytes done (65.535998 %).");
    EXPECT_EQ(line1(reporttext(65536, 196608, 0)), "65536 of 196608 bytes done (33.333334 %).");
    EXPECT_EQ(line1(reporttext(65536, 33554432, 0)), "65536 of 33554432 bytes done (0.195312 %).");
    EXPECT_EQ(line2(reporttext(65536, 983040, 1)),
              "Time elapsed: 0: 0: 1, expected: 0: 0:14, to go: 0: 0:13" + std::string(25, ' '));
    EXPECT_EQ(line2(reporttext(65536, 983040, 2)),
              "Time elapsed: 0: 0: 2, expected: 0: 0:29, to go: 0: 0:27" + std::string(25, ' '));
    EXPECT_EQ(reporttext(131072, 131072, 3),
              "131072 of 131072 bytes done (100.000000 %).\n"
              "Time elapsed: 0: 0: 3, expected: 0: 0: 3, to go: 0: 0: 0" +
                  std::string(25, ' ') + "\n");
}

TEST(Report, TimesThatCannotBeKnown) {
    // Nothing done yet: no expected total.
    EXPECT_EQ(reporttext(0, 100000, 5),
              "0 of 100000 bytes done (0.000000 %).\n"
              "Time elapsed: 0: 0: 5, expected:--:--:--, to go:--:--:--" +
                  std::string(25, ' ') + "\n");
    EXPECT_EQ(line2(reporttext(0, 100000, 0)),
              "Time elapsed: 0: 0: 0, expected:--:--:--, to go:--:--:--" + std::string(25, ' '));
    // An empty input is complete at once.
    EXPECT_EQ(reporttext(0, 0, 2),
              "0 of 0 bytes done (100.000000 %).\n"
              "Time elapsed: 0: 0: 2, expected: 0: 0: 2, to go: 0: 0: 0" +
                  std::string(25, ' ') + "\n");
    // An expected total beyond 32 bits.
    EXPECT_EQ(line2(reporttext(65536, int64_t(1) << 40, 200000)),
              "Time elapsed:55:33:20, expected:--:--:--, to go:--:--:--" + std::string(25, ' '));
    // A clock that wrapped: negative times, down to the 32-bit minimum.
    EXPECT_EQ(line2(reporttext(1, 2, 3221225472u)),
              "Time elapsed:-298261:-37:-4, expected:-596523:-14:-8, to go:-298261:-37:-4" +
                  std::string(25, ' '));
    // Just inside: 2^31 - 1 seconds expected in all.
    EXPECT_EQ(line2(reporttext(1, INT32_MAX, 1)),
              "Time elapsed: 0: 0: 1, expected:596523:14: 7, to go:596523:14: 6" +
                  std::string(25, ' '));
}

TEST(Report, SixtyFourBitPositions) {
    EXPECT_EQ(line1(reporttext(int64_t(1) << 32, int64_t(1) << 33, 10)),
              "4294967296 of 8589934592 bytes done (50.000000 %).");
    EXPECT_EQ(line2(reporttext(int64_t(1) << 32, int64_t(1) << 33, 10)),
              "Time elapsed: 0: 0:10, expected: 0: 0:20, to go: 0: 0:10" + std::string(25, ' '));
}

// Where long double is the 80-bit extended format, the integer arithmetic
// must agree with it exactly.
TEST(Report, AgreesWithExtendedPrecision) {
    if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double is not the 80-bit format here";
    std::mt19937_64 rng(99);
    for (int i = 0; i < 200000; ++i) {
        int64_t size = int64_t(rng() >> (1 + rng() % 62)) + 1;
        int64_t pos = int64_t(rng() % uint64_t(size)) + 1;
        uint32_t e = uint32_t(rng() >> (32 + rng() % 32));
        if (i % 3 == 0) pos = int64_t(rng() % 64) * 65536 % size + 1;
        volatile long double f = (long double)pos / (long double)size;
        float single = float(f);
        double pct = double(single) * 100.0;
        long double q = (long double)int32_t(e) / f;
        char want[64];
        std::snprintf(want, sizeof want, "(%f %%)", pct);
        std::string text = reporttext(pos, size, e);
        ASSERT_NE(text.find(want), std::string::npos) << pos << " of " << size << ": " << text;
        if (q < 2147483648.0L && q > -2147483649.0L) {
            std::string exp = "expected:" + secstostr(int32_t(q)) + ",";
            ASSERT_NE(text.find(exp), std::string::npos) << pos << " of " << size << " after " << e
                                                         << ": " << text;
        } else {
            ASSERT_NE(text.find("expected:--:--:--"), std::string::npos) << text;
        }
    }
}

TEST(Report, ReporterReadsTheGivenClock) {
    using namespace std::chrono;
    steady_clock::time_point t{};
    reporter rep(983040, [&] { return t; });
    t += seconds(100);
    rep.start();
    t += milliseconds(1999);
    // 1.999 seconds after the start reading count as 1 whole second.
    testing::internal::CaptureStdout();
    rep.show(65536);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, reporttext(65536, 983040, 1));
}

// Live, a report within drawgap of the last one drawn is made but not
// drawn; the report of the whole size always is, and finish() draws the
// last one made when it was not.
TEST(Report, LiveReportsAtMostOneADrawgap) {
    using namespace std::chrono;
    steady_clock::time_point t{};
    const auto gap = duration_cast<steady_clock::duration>(drawgap);
    const int64_t size = 10 * 65536;
    auto shown = [&](bool live, const std::vector<std::pair<int64_t, steady_clock::duration>>& steps,
                     bool finish) {
        t = {};
        reporter rep(size, [&] { return t; }, live);
        rep.start();
        testing::internal::CaptureStdout();
        for (const auto& [pos, after] : steps) {
            t += after;
            rep.show(pos);
        }
        if (finish) rep.finish();
        return testing::internal::GetCapturedStdout();
    };
    const auto tick = gap / 4 + steady_clock::duration(1);  // four make a whole gap
    const std::vector<std::pair<int64_t, steady_clock::duration>> fast = {
        {0, {}}, {65536, tick}, {131072, tick}, {196608, tick}, {262144, tick}, {327680, tick}};
    // The first is drawn, the next three come too soon, the fifth comes a
    // whole gap after the first.
    EXPECT_EQ(shown(true, fast, false), reporttext(0, size, 0) + reporttext(262144, size, 0));
    EXPECT_EQ(shown(true, fast, true),
              reporttext(0, size, 0) + reporttext(262144, size, 0) + reporttext(327680, size, 0));
    // Not live (a log), every one.
    std::string all;
    for (const auto& step : fast) all += reporttext(step.first, size, 0);
    EXPECT_EQ(shown(false, fast, true), all);
    // The whole size is drawn however soon it comes, and leaves nothing for
    // finish().
    EXPECT_EQ(shown(true, {{0, {}}, {65536, tick}, {size, tick}}, true),
              reporttext(0, size, 0) + reporttext(size, size, 0));
    // The times of a report not drawn are those of its own position.
    EXPECT_EQ(shown(true, {{0, {}}, {65536, seconds(3)}, {131072, tick}}, true),
              reporttext(0, size, 0) + reporttext(65536, size, 3) + reporttext(131072, size, 3));
}

}  // namespace
}  // namespace quorlex
