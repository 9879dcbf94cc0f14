// The two-line progress report: bytes done, percentage, and the elapsed,
// expected and remaining times, redrawn at column 1, row 4 of the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "console/console.h"

namespace quorlex {

// The report's text after position pos of size bytes, elapsed whole seconds
// into the run. The fraction done is pos / size rounded to a 64-bit
// significand; the percentage is that fraction rounded to single precision,
// times 100; the expected total is elapsed / fraction, rounded to a 64-bit
// significand and truncated. The arithmetic is done in integers, so the
// figures are the same on every platform. "--:--:--" stands for a time that
// cannot be known yet (nothing done) or does not fit 32 bits.
std::string reporttext(int64_t pos, int64_t size, uint32_t elapsed);

// On a terminal a report is drawn only when this long has passed since the
// last one drawn: no eye follows more than about 60 pictures a second, and
// a run at a gigabyte a second makes 16,384 reports a second, whose drawing
// would cost a quarter of the run.
inline constexpr std::chrono::nanoseconds drawgap = std::chrono::nanoseconds(std::chrono::seconds(1)) / 60;

class reporter {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;

    // live: reports replace one another on a terminal, so one that comes
    // within drawgap of the last one drawn is made but not drawn; otherwise
    // (a redirected text, a log) every report is written.
    explicit reporter(int64_t size, clock now = std::chrono::steady_clock::now,
                      bool live = console::onterminal())
        : size_(size), now_(std::move(now)), live_(live) {}

    // Takes the reading that elapsed times count from.
    void start() { start_ = now_(); }
    // Makes the report after position pos, its clock read now, and shows
    // it, unless it is live, not the report of the whole size, and within
    // drawgap of the last one drawn.
    void show(int64_t pos);
    // Draws the last report made, if it was not drawn: the screen ends as
    // it would with every report drawn.
    void finish();

private:
    void draw();

    int64_t size_;
    clock now_;
    bool live_;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point drawnat_{};
    bool drawnany_ = false;
    bool pending_ = false;  // the last report made was not drawn
    int64_t pos_ = 0;       // the last report made: its position
    uint32_t secs_ = 0;     // and its elapsed whole seconds
};

}  // namespace quorlex
