/*
 * Pins the text secstostr gives for a count of seconds: exact strings for chosen values first,
 * then lengths, which are 8 up to 359999 and at most 15 for the int32_t values tried.
 */
#include "progress/secstostr.h"

#include <gtest/gtest.h>

#include <climits>

namespace quorlex {
namespace {

TEST(Secstostr, Examples) {
    const struct {
        int32_t secs;
        const char* text;
    } cases[] = {
        {0, " 0: 0: 0"},       {59, " 0: 0:59"},          {3725, " 1: 2: 5"},
        {45296, "12:34:56"},   {359999, "99:59:59"},      {360000, "100: 0: 0"},
        {3600000, "1000: 0: 0"}, {-1, " 0: 0:-1"},        {-3661, "-1:-1:-1"},
        {-600, " 0:-10: 0"},   {INT32_MAX, "596523:14: 7"}, {INT32_MIN, "-596523:-14:-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(secstostr(c.secs), c.text) << c.secs;
}

TEST(Secstostr, Widths) {
    for (int32_t s = 0; s < 360000; s += 7) ASSERT_EQ(secstostr(s).size(), 8u) << s;
    EXPECT_EQ(secstostr(359999).size(), 8u);
    size_t widest = 0;
    // The counter has 64 bits because adding 9973 near INT32_MAX would overflow an int32_t before
    // the condition could end the loop.
    for (int64_t s = INT32_MIN; s <= INT32_MAX; s += 9973)
        widest = std::max(widest, secstostr(int32_t(s)).size());
    EXPECT_LE(widest, 15u);
    EXPECT_EQ(secstostr(-2147480000).size(), 15u);  // "-596522:-13:-20"
}

}  // namespace
}  // namespace quorlex
