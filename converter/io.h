// The byte streams the dump writer reads from and writes to. The writer only
// sees these two interfaces, so tests can feed it from memory, inject read
// faults and capture its output without touching the file system.
#pragma once

#include <cstddef>

namespace quorlex {

struct source {
    virtual ~source() = default;
    // Reads up to len bytes into buf. Returns the count read, 0 at the end of
    // the input, -1 on a failed read.
    virtual std::ptrdiff_t read(unsigned char* buf, size_t len) = 0;
};

struct sink {
    virtual ~sink() = default;
    // Writes all len bytes; false when they could not all be written.
    virtual bool write(const char* data, size_t len) = 0;
};

}  // namespace quorlex
