#include "converter/engine/revinput.h"

#include <cstring>
#include <new>

namespace quorlex {

bool revinput::ready() {
    if (viewing_) return true;
    // Sixteen bytes more than a block, so that a wide load near its end
    // stays inside.
    own_.reset(new (std::nothrow) unsigned char[cap_ + 16]);
    b_ = own_.get();
    return own_ != nullptr;
}

size_t revinput::refill(size_t k) {
    if (viewing_) {
        base_ += pos_;
        pos_ = end_ = 0;
        const unsigned char* p = nullptr;
        const std::ptrdiff_t got = in_.view(base_, k, p);
        if (got < 0) {
            // Nothing is left to take: the read has failed.
            eof_ = readfailed_ = true;
            return 0;
        }
        eof_ = size_t(got) < k;
        if (got > 0) b_ = p;
        end_ = size_t(got);
        return end_;
    }
    unsigned char* const buf = own_.get();
    if (pos_ > 0) {
        std::memmove(buf, buf + pos_, end_ - pos_);
        base_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < k && !eof_) {
        const std::ptrdiff_t got = in_.read(buf + end_, cap_ - end_);
        if (got <= 0) {
            eof_ = true;
            readfailed_ = got < 0;
        } else {
            end_ += size_t(got);
        }
    }
    return end_ - pos_;
}

}  // namespace quorlex
