#include "progress/report.h"

#include <bit>
#include <cassert>
#include <climits>
#include <cstdio>

#include "console/console.h"
#include "progress/secstostr.h"

namespace quorlex {

namespace {

// m * 2^e with m in [2^63, 2^64): the value set of an 80-bit extended float.
struct xfloat {
    uint64_t m;
    int e;
};

// a / b rounded to a 64-bit significand, to nearest, ties to even, by long
// division one bit at a time. Needs 0 < a <= b.
xfloat divround(uint64_t a, uint64_t b) {
    assert(a > 0 && a <= b);
    uint64_t r = a;
    uint64_t q = 0;
    int sig = 0;   // significant bits in q
    int w = 0;     // weight 2^w of the bit being found
    bool carry = false;
    bool round = false;
    for (;; --w) {
        // The remainder is below 2b; when it overflowed 64 bits (carry) the
        // wrapped difference is still exact.
        bool bit = carry || r >= b;
        if (bit) r -= b;
        if (sig == 64) {
            round = bit;
            break;
        }
        if (sig > 0 || bit) {
            q = q << 1 | uint64_t(bit);
            ++sig;
        }
        carry = r >> 63;
        r <<= 1;
    }
    int e = w + 1;
    if (round && (r != 0 || (q & 1))) {
        if (++q == 0) {
            q = uint64_t(1) << 63;
            ++e;
        }
    }
    return {q, e};
}

// The single-precision copy of x (to nearest, ties to even) times 100, in
// double: exact, since 24 bits times 100 fit in a double's significand, and
// so is the scaling by a power of two built from its bits (no libm, whose
// loading a start would pay for). x lies in [2^-64, 1], so the power is a
// normal double.
double percent(xfloat x) {
    uint64_t m = x.m >> 40;
    uint64_t rest = x.m & ((uint64_t(1) << 40) - 1);
    uint64_t half = uint64_t(1) << 39;
    int e = x.e + 40;
    if (rest > half || (rest == half && (m & 1))) {
        if (++m == uint64_t(1) << 24) {
            m >>= 1;
            ++e;
        }
    }
    assert(e >= -1022 && e <= 0);
    return double(m * 100) * std::bit_cast<double>(uint64_t(1023 + e) << 52);
}

// trunc(e / x) with the quotient rounded to a 64-bit significand; false when
// it does not fit a signed 32-bit count.
bool expected(int32_t elapsed, xfloat x, int32_t& total) {
    if (elapsed == 0) {
        total = 0;
        return true;
    }
    uint64_t mag = elapsed < 0 ? uint64_t(-int64_t(elapsed)) : uint64_t(elapsed);
    xfloat q = divround(mag, x.m);
    int shift = q.e - x.e;  // the quotient is q.m * 2^shift
    if (shift >= 0) return false;
    uint64_t whole = shift <= -64 ? 0 : q.m >> -shift;
    if (whole > uint64_t(INT32_MAX) + (elapsed < 0 ? 1 : 0)) return false;
    total = int32_t(elapsed < 0 ? -int64_t(whole) : int64_t(whole));
    return true;
}

// The report's text in buf, which holds any report; returns its length.
size_t reportformat(char (&buf)[256], int64_t pos, int64_t size, uint32_t elapsed) {
    const int32_t e = int32_t(elapsed);
    double pct = 0;
    bool known = false;
    int32_t total = 0;
    if (size == 0) {
        // An empty input is done as soon as it starts.
        pct = 100;
        known = true;
        total = e;
    } else if (pos > 0) {
        xfloat f = divround(uint64_t(pos), uint64_t(size));
        pct = percent(f);
        known = expected(e, f, total);
    }
    // Each of at most 15 characters, held without allocating.
    std::string exp = known ? secstostr(total) : "--:--:--";
    std::string togo = known ? secstostr(int32_t(uint32_t(total) - elapsed)) : "--:--:--";
    int len = std::snprintf(buf, sizeof buf,
                            "%lld of %lld bytes done (%f %%).\nTime elapsed:%s, expected:%s, to go:%s"
                            "                         \n",
                            static_cast<long long>(pos), static_cast<long long>(size), pct,
                            secstostr(e).c_str(), exp.c_str(), togo.c_str());
    return size_t(len);
}

}  // namespace

std::string reporttext(int64_t pos, int64_t size, uint32_t elapsed) {
    char buf[256];
    return std::string(buf, reportformat(buf, pos, size, elapsed));
}

void reporter::show(int64_t pos) {
    const auto t = now_();
    // A report not drawn costs its clock reading alone: its text is a
    // function of these two, made when it is drawn.
    pos_ = pos;
    secs_ = uint32_t(std::chrono::duration_cast<std::chrono::seconds>(t - start_).count());
    pending_ = true;
    if (live_ && pos != size_ && drawnany_ && t - drawnat_ < drawgap) return;
    drawnat_ = t;
    drawnany_ = true;
    draw();
}

void reporter::finish() {
    if (pending_) draw();
}

void reporter::draw() {
    pending_ = false;
    char buf[256];
    size_t len = reportformat(buf, pos_, size_, secs_);
    console::showat(1, 4, {buf, len});
}

}  // namespace quorlex
