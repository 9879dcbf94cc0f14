// A row's offset as the dump spells it: upper-case hexadecimal without
// leading zeros, then ":". The writer's text of it, the one parser of
// hexadecimal text, and the reader's matcher of the offset the next row
// should have. Header only: the row loops inline them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "converter/format/tables.h"

namespace quorlex::format {

// The digits of v, at most 16 bytes at o; returns their end.
inline char* puthex(char* o, uint64_t v) {
    const int digits = std::max(1, (int(std::bit_width(v)) + 3) / 4);
    for (int i = digits - 1; i >= 0; --i) {
        o[i] = tables::hexdigits[v & 15];
        v >>= 4;
    }
    return o + digits;
}

// The value of an upper-case hexadecimal digit, -1 for any other byte.
inline int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The upper-case hexadecimal digits at p, of which avail bytes are there,
// into v: how many, counted up to 17, so that more than 16 (too many for
// 64 bits, v then not to be used) shows.
inline size_t hexrun(const unsigned char* p, size_t avail, uint64_t& v) {
    v = 0;
    size_t k = 0;
    for (int d; k < avail && k <= 16 && (d = hexval(p[k])) >= 0; ++k) v = v << 4 | uint64_t(d);
    return k;
}

// The offset that starts a row line at p: its digits (1 to 16, no leading
// zero) followed by ":". Returns how many digits, 0 when it is none.
inline size_t offsetat(const unsigned char* p, size_t avail, uint64_t& v) {
    const size_t k = hexrun(p, avail, v);
    if (k == 0 || k > 16 || k == avail || p[k] != ':' || (p[0] == '0' && k > 1)) return 0;
    return k;
}

// A layout's offset text: the digits of v zero-padded to width (0: no
// leading zeros), then with bits "." and the bit, 0 to 7.
inline std::string offsettext(uint64_t v, unsigned width, bool bits, unsigned bit) {
    char d[16];
    const size_t k = size_t(puthex(d, v) - d);
    std::string t(width > k ? width - k : 0, '0');
    t.append(d, k);
    if (bits) t += {'.', char('0' + bit)};
    return t;
}

// The offset, as a layout spells it, that starts a row line at p, followed
// by ":": exactly width digits with pad (width > 0), else 1 to 16 with no
// leading zero, then with bits "." and a bit 0 to 7. Returns the text's
// length before the ":", 0 when it is none.
inline size_t offsetat(const unsigned char* p, size_t avail, unsigned width, bool bits, uint64_t& v, unsigned& bit) {
    const size_t k = hexrun(p, avail, v);
    if (k == 0 || k > 16 || (width > 0 ? k != width : p[0] == '0' && k > 1)) return 0;
    size_t e = k;
    bit = 0;
    if (bits) {
        if (avail < k + 2 || p[k] != '.' || p[k + 1] < '0' || p[k + 1] > '7') return 0;
        bit = unsigned(p[k + 1] - '0');
        e += 2;
    }
    return e < avail && p[e] == ':' ? e : 0;
}

// The hexadecimal digits of every byte value, the first in the low byte.
struct hexpairs {
    uint16_t pair[256];
};

constexpr hexpairs makepairs() {
    hexpairs t{};
    for (int b = 0; b < 256; ++b)
        t.pair[b] = static_cast<uint16_t>(tables::hexdigits[b >> 4] | tables::hexdigits[b & 15] << 8);
    return t;
}

inline constexpr hexpairs hex = makepairs();

// The offset the next row should have, checked against a row's text with
// no byte stores in between: the digits above the last four change once
// every 65536 bytes and are kept as text, the last four and the ":" after
// them are a word made in a register. With width, zero-padded to it.
class offtext {
public:
    explicit offtext(uint64_t v, unsigned width = 0) : width_(width) { set(v); }
    void set(uint64_t v) {
        v_ = v;
        const unsigned low = unsigned(v & 0xFFFF);
        // Most rows: the same digits above the last four.
        if ((v >> 16) == top_ && toplen_ > 0) [[likely]] {
            low_ = uint64_t(hex.pair[low >> 8]) | uint64_t(hex.pair[low & 255]) << 16 | uint64_t(':') << 32;
            return;
        }
        setslow(v);
    }
    uint64_t value() const { return v_; }
    size_t len() const { return toplen_ + lowlen_; }
    std::string digits() const {
        std::string t(toptext_, toplen_);
        for (size_t i = 0; i < lowlen_; ++i) t += char(low_ >> (8 * i));
        return t;
    }
    // Whether the line at p, with avail bytes there, starts with the
    // offset and its ":".
    bool matches(const unsigned char* p, size_t avail) const {
        if (avail < toplen_ + 8 || toplen_ > 8) [[unlikely]]
            return slowmatch(p, avail);
        uint64_t w;
        if (toplen_ > 0) {
            std::memcpy(&w, p, 8);
            if ((w ^ top8_) & topmask_) return false;
        }
        std::memcpy(&w, p + toplen_, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        return (w & lowmask_) == low_;
    }

private:
    __attribute__((noinline)) void setslow(uint64_t v) {
        top_ = v >> 16;
        toplen_ = 0;
        if (top_ != 0 || width_ > 4) {
            char d[16];
            const size_t k = size_t(puthex(d, top_) - d), pad = width_ > 4 + k ? width_ - 4 - k : 0;
            std::memset(toptext_, '0', pad);
            std::memcpy(toptext_ + pad, d, k);
            toplen_ = pad + k;
            std::memcpy(&top8_, toptext_, 8);
            uint64_t m = 0;
            std::memset(&m, 0xFF, std::min<size_t>(toplen_, 8));
            topmask_ = m;
        }
        const unsigned low = unsigned(v & 0xFFFF);
        uint64_t w = uint64_t(hex.pair[low >> 8]) | uint64_t(hex.pair[low & 255]) << 16;
        // Below 65536 without its leading zeros.
        lowlen_ = toplen_ > 0 ? 4 : size_t(std::max({1, int(width_), (int(std::bit_width(low)) + 3) / 4}));
        w >>= 8 * (4 - lowlen_);
        low_ = w | uint64_t(':') << (8 * lowlen_);
        lowmask_ = (uint64_t(1) << (8 * (lowlen_ + 1))) - 1;
    }
    __attribute__((noinline)) bool slowmatch(const unsigned char* p, size_t avail) const {
        return avail > len() && std::memcmp(p, (digits() + ':').data(), len() + 1) == 0;
    }

    unsigned width_ = 0;
    uint64_t v_ = 0;
    uint64_t top_ = 0;  // the offset above its last four digits, as text
    size_t toplen_ = 0;
    char toptext_[16] = {};
    uint64_t top8_ = 0, topmask_ = 0;  // its first eight bytes as a word
    size_t lowlen_ = 0;
    uint64_t low_ = 0, lowmask_ = 0;
};

}  // namespace quorlex::format
