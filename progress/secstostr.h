// Durations as the progress report shows them: hours, minutes and seconds,
// each right-aligned in two characters and padded with spaces (" 1: 2: 5").
#pragma once

#include <cstdint>
#include <string>

namespace quorlex {

// 8 characters for 0 to 359999 seconds, at most 15 for any count; negative
// counts give negative parts, each truncated toward zero.
std::string secstostr(int32_t secs);

}  // namespace quorlex
