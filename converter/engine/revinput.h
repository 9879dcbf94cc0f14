// The dump reader's input: b_[pos_, end_) is the text read and not yet
// taken, in a block of its own or in the source's view; need(k) makes k
// bytes readable where the text has that many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "converter/engine/io.h"

namespace quorlex {

// The reader derives from it and takes the text through its members
// directly, so that its loops keep them in registers.
class revinput {
protected:
    // Blocks of cap bytes.
    revinput(source& in, size_t cap) : in_(in), cap_(cap), viewing_(in.views()) {}

    // The block, where the source does not show its bytes; false when it
    // cannot be had.
    bool ready();

    size_t need(size_t k) { return end_ - pos_ >= k || eof_ ? end_ - pos_ : refill(k); }
    size_t refill(size_t k);
    // need(k) for a loop that keeps the block and its read position in
    // locals b and p: false where fewer than k bytes are left.
    bool needat(const unsigned char*& b, size_t& p, size_t k) {
        if (end_ - p >= k) return true;
        pos_ = p;
        const size_t got = need(k);
        b = b_;
        p = pos_;
        return got >= k;
    }
    bool more() { return pos_ < end_ || need(1) > 0; }
    uint64_t at() const { return base_ + pos_; }

    source& in_;
    const size_t cap_;
    const bool viewing_;
    std::unique_ptr<unsigned char[]> own_;
    const unsigned char* b_ = nullptr;
    size_t pos_ = 0, end_ = 0;
    uint64_t base_ = 0;  // the text's position of b_[0]
    bool eof_ = false, readfailed_ = false;
};

}  // namespace quorlex
