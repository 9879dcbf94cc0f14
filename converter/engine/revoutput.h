// The dump reader's output block: bytes leave in writes of revout, each but
// the last short of it by less than a row, and a "*" repeats the last
// complete row by doubling; a long run of zero rows is left to the sink's
// skip() where it makes holes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "converter/engine/io.h"

namespace quorlex {

// The last complete row is in rowbuf_ or, where the reader put it straight
// into the block (lastinplace_), the block's last rowlen_ bytes, copied out
// to rowbuf_ before the block moves on.
class revoutput {
protected:
    explicit revoutput(sink& out) : out_(out) {}

    // The block; false when it cannot be had.
    bool ready();

    void put(const unsigned char* s, size_t len);
    void flush();
    // k more copies of the last row.
    void repeat(uint64_t k);
    // The last row into rowbuf_, when it is in the block.
    void keeplast();

    sink& out_;
    std::unique_ptr<char[]> obuf_;
    size_t oused_ = 0;
    int64_t written_ = 0;  // bytes put, whether they left or not
    bool writefailed_ = false;
    unsigned char* rowbuf_ = nullptr;  // rowlen_ bytes, the reader's
    size_t rowlen_ = 0;
    bool lastinplace_ = false;  // the last row is the block's last rowlen_ bytes
};

}  // namespace quorlex
