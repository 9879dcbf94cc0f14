// The dump reader's source on Linux: a regular file read with pread(2)
// into one block, reused, that it shows; filesource_win.cpp reads plainly.
#include "converter/platform/filesource.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "converter/platform/files.h"

namespace quorlex {

namespace {

// File systems whose files state a size they do not hold, or whose reads
// do more than read: these are read as a stream, never shown.
bool pseudofs(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case PSTOREFS_MAGIC:
        case EFIVARFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
            return true;
        default:
            return false;
    }
}

// A block small enough to stay in the processor's cache is refilled by the
// kernel's copy for less than a mapping costs to fault in and tear down,
// page by page. The file's offset is left alone until the end, so that
// each read says where it reads from.
class blocksource final : public source {
public:
    blocksource(int fd, uint64_t origin, uint64_t size, size_t block)
        : fd_(fd), origin_(origin), had_(size), block_(block), at_(origin) {}
    ~blocksource() override {
        // Where a read to here would have left the file's offset.
        if (at_ + have_ > origin_) lseek(fd_, off_t(at_ + have_), SEEK_SET);
    }
    blocksource(const blocksource&) = delete;
    blocksource& operator=(const blocksource&) = delete;

    bool ready() { return grow(block_); }
    // Never called: views() is true.
    std::ptrdiff_t read(unsigned char*, size_t) override { return -1; }
    bool views() const override { return true; }
    std::ptrdiff_t view(uint64_t at, size_t want, const unsigned char*& p) override;

private:
    bool grow(size_t cap);

    const int fd_;
    const uint64_t origin_;  // the file offset of position 0
    uint64_t had_;           // the file offset it was seen to reach
    const size_t block_;
    std::unique_ptr<unsigned char[]> b_;
    size_t cap_ = 0;
    uint64_t at_;  // the file offset of b_[0]
    size_t have_ = 0;
    bool failed_ = false;
};

bool blocksource::grow(size_t cap) {
    if (cap <= cap_) return true;
    std::unique_ptr<unsigned char[]> b(new (std::nothrow) unsigned char[cap]);
    if (b == nullptr) return false;
    if (have_ > 0) std::memcpy(b.get(), b_.get(), have_);
    b_ = std::move(b);
    cap_ = cap;
    return true;
}

std::ptrdiff_t blocksource::view(uint64_t at, size_t want, const unsigned char*& p) {
    if (failed_) return -1;
    const uint64_t off = origin_ + at;
    if (off < at_ || off > at_ + have_) {
        at_ = off;
        have_ = 0;
    } else if (off + want > at_ + have_) {
        // The bytes not yet taken move to the front; the rest is read.
        const size_t gone = size_t(off - at_);
        std::memmove(b_.get(), b_.get() + gone, have_ - gone);
        at_ = off;
        have_ -= gone;
    }
    // Room for want in whole blocks, twice over so that a long want does
    // not move most of the block at each call.
    if (want > cap_ && (want > SIZE_MAX / 4 || !grow((2 * want + block_ - 1) / block_ * block_))) {
        failed_ = true;
        return -1;
    }
    while (off + want > at_ + have_) {
        const ssize_t got = pread(fd_, b_.get() + have_, cap_ - have_, off_t(at_ + have_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failed_ = true;
            return -1;
        }
        if (got == 0) {
            // Bytes the file had and has no more: it was cut, which is no
            // end of the dump but a failed read.
            if (at_ + have_ < had_) {
                failed_ = true;
                return -1;
            }
            break;
        }
        have_ += size_t(got);
        had_ = std::max(had_, at_ + have_);
    }
    p = b_.get() + (off - at_);
    return std::ptrdiff_t(at_ + have_ - off);
}

}  // namespace

std::unique_ptr<source> filesource(int fd, size_t block) {
    struct stat st {};
    const off_t origin = lseek(fd, 0, SEEK_CUR);
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    block = size_t((uint64_t(block < 1 ? 1 : block) + page - 1) / page * page);
    if (origin >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > origin && !pseudofs(fd)) {
        auto b = std::make_unique<blocksource>(fd, uint64_t(origin), uint64_t(st.st_size), block);
        if (b->ready()) return b;
    }
    return std::make_unique<fdsource>(fd);
}

}  // namespace quorlex
