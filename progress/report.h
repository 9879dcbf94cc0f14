// The two-line progress report: bytes done, percentage, and the elapsed,
// expected and remaining times, redrawn at column 1, row 4 of the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace quorlex {

// The report's text after position pos of size bytes, elapsed whole seconds
// into the run. The fraction done is pos / size rounded to a 64-bit
// significand; the percentage is that fraction rounded to single precision,
// times 100; the expected total is elapsed / fraction, rounded to a 64-bit
// significand and truncated. The arithmetic is done in integers, so the
// figures are the same on every platform. "--:--:--" stands for a time that
// cannot be known yet (nothing done) or does not fit 32 bits.
std::string reporttext(int64_t pos, int64_t size, uint32_t elapsed);

class reporter {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit reporter(int64_t size, clock now = std::chrono::steady_clock::now)
        : size_(size), now_(std::move(now)) {}

    // Takes the reading that elapsed times count from.
    void start() { start_ = now_(); }
    // Shows the report after position pos.
    void show(int64_t pos);

private:
    int64_t size_;
    clock now_;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace quorlex
