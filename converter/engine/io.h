// The byte streams the dump writer reads from and writes to. The writer only
// sees these two interfaces, so tests can feed it from memory, inject read
// faults and capture its output without touching the file system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorlex {

struct source {
    virtual ~source() = default;
    // Reads up to len bytes into buf. Returns the count read, 0 at the end of
    // the input, -1 on a failed read.
    virtual std::ptrdiff_t read(unsigned char* buf, size_t len) = 0;

    // A source that can show its bytes in place, with no copy, says so;
    // a reader then takes them through view alone, never through read.
    virtual bool views() const { return false; }
    // Points p at the bytes from position at (the count of bytes before
    // them) and returns how many are shown: at least want, or all that are
    // left when fewer are; 0 at the end of the input, -1 on a failed read.
    // at never goes back before an earlier call's at; the bytes stay valid
    // until the next call.
    virtual std::ptrdiff_t view(uint64_t at, size_t want, const unsigned char*& p) {
        (void)at, (void)want, (void)p;
        return -1;
    }
};

struct sink {
    virtual ~sink() = default;
    // Writes all len bytes; false when they could not all be written.
    virtual bool write(const char* data, size_t len) = 0;

    // Whether skip() is worth a flush: it can leave a run of zeros as a
    // hole, costing no room, where write() would fill it.
    virtual bool holes() const { return false; }
    // Puts n zero bytes; false when they could not all be put.
    virtual bool skip(uint64_t n) {
        // Not const, so that it lies in .bss: a const one would be 64 KiB
        // of the program's file, between data a short run reads.
        static char zeros[64 * 1024];
        for (; n > 0;) {
            const size_t k = n < sizeof zeros ? size_t(n) : sizeof zeros;
            if (!write(zeros, k)) return false;
            n -= k;
        }
        return true;
    }
};

}  // namespace quorlex
