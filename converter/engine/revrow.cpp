#include "converter/engine/revrow.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorlex {

namespace {
filemaker maker = nullptr;
bool faulted = false;
}  // namespace

void spillfiles(filemaker make) { maker = make; }

std::FILE* spillfile() {
    std::FILE* f = maker != nullptr ? maker() : std::tmpfile();
    if (f == nullptr) faulted = true;
    return f;
}

bool spillfault() { return faulted; }
void clearspill() { faulted = false; }
bool spillfailed() {
    faulted = true;
    return false;
}

revrow::~revrow() {
    if (file_ != nullptr) std::fclose(file_);
}

bool revrow::enlarge(uint64_t bytes, uint64_t n) {
    const uint64_t want = bytes - rowbase_;
    const uint64_t cap = std::min({n, uint64_t(window_), std::max({want, 2 * rowcap_, uint64_t(4096)})});
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[cap]);
    if (!grown) return false;
    if (rowcap_ > 0) std::memcpy(grown.get(), row_.get(), rowcap_);
    row_ = std::move(grown);
    rowcap_ = cap;
    return true;
}

// The window is full: its bytes go to the file, the first of a row's
// rewriting it from the start. The file is only ever rewound, never
// sought, so that its offsets need no wide type.
bool revrow::spill() {
    if (file_ == nullptr && (file_ = spillfile()) == nullptr) return false;
    if (rowbase_ == 0) std::rewind(file_);
    reading_ = false;
    if (std::fwrite(row_.get(), 1, window_, file_) != window_) return spillfailed();
    rowbase_ += window_;
    spilledbytes_ += window_;
    return true;
}

bool revrow::settle(uint64_t len) {
    len_ = len;
    reading_ = false;
    if (rowbase_ == 0) return true;
    const size_t k = size_t(len - rowbase_);
    spilledbytes_ += k;
    return (std::fwrite(row_.get(), 1, k, file_) == k && std::fflush(file_) == 0) || spillfailed();
}

const unsigned char* revrow::readback(uint64_t i, size_t k) {
    unsigned char* const w = row_.get();
    if (!reading_ || i < rlo_) {
        std::rewind(file_);
        rlo_ = rhi_ = 0;
        reading_ = true;
    }
    if (i + k <= rhi_) return w + (i - rlo_);
    // What the window holds from i on moves to its start, the rest is read.
    size_t have = 0;
    if (i < rhi_) {
        have = size_t(rhi_ - i);
        std::memmove(w, w + (i - rlo_), have);
    } else {
        for (uint64_t skip = i - rhi_; skip > 0;) {
            const size_t s = size_t(std::min<uint64_t>(skip, window_));
            if (std::fread(w, 1, s, file_) != s) return spillfailed(), nullptr;
            skip -= s;
        }
    }
    rlo_ = i;
    const size_t want = size_t(std::min<uint64_t>(window_, len_ - i)) - have;
    if (std::fread(w + have, 1, want, file_) != want) return spillfailed(), nullptr;
    rhi_ = i + have + want;
    return i + k <= rhi_ ? w : nullptr;
}

revlines::~revlines() {
    for (std::FILE* f : f_)
        if (f != nullptr) std::fclose(f);
}

// The files are rewound, never sought; what an earlier band left past the
// new one's end is never read.
bool revlines::restart() {
    for (std::FILE*& f : f_) {
        if (f == nullptr && (f = spillfile()) == nullptr) return false;
        std::rewind(f);
    }
    return true;
}

bool revlines::write(unsigned f, const unsigned char* p, size_t k) {
    return std::fwrite(p, 1, k, f_[f]) == k || spillfailed();
}

bool revlines::rewind() {
    for (std::FILE* f : f_)
        if (std::fflush(f) != 0) return spillfailed();
    for (std::FILE* f : f_) std::rewind(f);
    return true;
}

bool revlines::read(unsigned f, unsigned char* p, size_t k) {
    return std::fread(p, 1, k, f_[f]) == k || spillfailed();
}

}  // namespace quorlex
