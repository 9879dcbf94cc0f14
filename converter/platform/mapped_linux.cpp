// The dump reader's source on Linux: a regular file through
// mmap(2), one window at a time; mapped_win.cpp reads instead.
#include "converter/platform/mapped.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "converter/platform/files.h"

namespace quorlex {

namespace {

// File systems whose files state a size they do not hold, or whose reads
// do more than read: these are read, never mapped.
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

// A file cut short by another program while it is mapped faults (SIGBUS)
// where the reader touches a page past its new end. The handler puts a
// page of zeros there instead, so the reader finds a stray character and
// reports a broken dump, and marks the cut, so that the next view fails as
// a read would: the run ends with its message, never with the signal.
// One mapping at a time: the span being shown.
unsigned char* volatile spanat = nullptr;
volatile size_t spanlen = 0;
volatile sig_atomic_t cut = 0;
struct sigaction before {};

void onbuserror(int sig, siginfo_t* info, void*) {
    auto* at = static_cast<unsigned char*>(info->si_addr);
    unsigned char* from = spanat;
    if (from != nullptr && at >= from && at < from + spanlen) {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) / page * page);
        if (mmap(start, page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
            cut = 1;
            return;
        }
    }
    // Not a page of the mapping: the signal takes its course.
    sigaction(sig, &before, nullptr);
}

void guard(unsigned char* at, size_t len) {
    spanlen = len;
    spanat = at;
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_sigaction = onbuserror;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        return sigaction(SIGBUS, &sa, &before) == 0;
    }();
    (void)installed;
}

class mappedsource final : public source {
public:
    mappedsource(int fd, uint64_t origin, uint64_t size, size_t window)
        : fd_(fd), origin_(origin), size_(size), had_(size), window_(window) {}
    ~mappedsource() override {
        unmap();
        // Where a read to here would have left the file's offset.
        if (shown_ > origin_) lseek(fd_, off_t(shown_), SEEK_SET);
    }
    mappedsource(const mappedsource&) = delete;
    mappedsource& operator=(const mappedsource&) = delete;

    // Never called: views() is true.
    std::ptrdiff_t read(unsigned char*, size_t) override { return -1; }
    bool views() const override { return true; }
    std::ptrdiff_t view(uint64_t at, size_t want, const unsigned char*& p) override;
    // Maps the window that starts with the page of file offset off.
    bool map(uint64_t off, size_t want);

private:
    void unmap() {
        guard(nullptr, 0);
        if (map_ != nullptr) munmap(map_, len_);
        map_ = nullptr;
        len_ = 0;
    }

    const int fd_;
    const uint64_t origin_;  // the file offset of position 0
    uint64_t size_;          // the file's size when last asked
    uint64_t had_;           // the largest size it was seen to have
    const size_t window_;
    unsigned char* map_ = nullptr;
    uint64_t mapat_ = 0;  // the file offset of map_[0]
    size_t len_ = 0;
    uint64_t shown_ = 0;  // the file offset just past the bytes shown so far
};

bool mappedsource::map(uint64_t off, size_t want) {
    unmap();
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    mapat_ = off / page * page;
    // Enough for want past off, rounded to whole windows of pages; no
    // further than the file.
    const uint64_t need = off - mapat_ + want;
    uint64_t len = (need + window_ - 1) / window_ * window_;
    if (len > size_ - mapat_) len = size_ - mapat_;
    if (len == 0 || len > SIZE_MAX) return false;
    void* m = mmap(nullptr, size_t(len), PROT_READ, MAP_SHARED, fd_, off_t(mapat_));
    if (m == MAP_FAILED) return false;
    map_ = static_cast<unsigned char*>(m);
    len_ = size_t(len);
    guard(map_, len_);
    madvise(map_, len_, MADV_SEQUENTIAL);
    return true;
}

std::ptrdiff_t mappedsource::view(uint64_t at, size_t want, const unsigned char*& p) {
    if (cut) return -1;
    const uint64_t off = origin_ + at;
    if (map_ == nullptr || off < mapat_ || off + want > mapat_ + len_) {
        // The file may have grown since, or been cut short (see
        // onbuserror).
        struct stat st {};
        if (fstat(fd_, &st) != 0) return -1;
        size_ = uint64_t(st.st_size);
        // Bytes wanted that the file had and has no more: it was cut, which
        // is no end of the dump but a failed read.
        if (size_ < had_ && off + want > size_) {
            unmap();
            return -1;
        }
        if (off >= size_) {
            unmap();
            return 0;
        }
        if (!map(off, want)) return -1;
        had_ = std::max(had_, size_);
    }
    p = map_ + (off - mapat_);
    shown_ = mapat_ + len_;
    const uint64_t avail = mapat_ + len_ - off;
    return std::ptrdiff_t(avail < uint64_t(PTRDIFF_MAX) ? avail : uint64_t(PTRDIFF_MAX));
}

}  // namespace

std::unique_ptr<source> filesource(int fd, size_t window) {
    struct stat st {};
    const off_t origin = lseek(fd, 0, SEEK_CUR);
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    window = size_t((uint64_t(window < 1 ? 1 : window) + page - 1) / page * page);
    if (origin >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > origin && !pseudofs(fd)) {
        cut = 0;
        auto m = std::make_unique<mappedsource>(fd, uint64_t(origin), uint64_t(st.st_size), window);
        // A file the system cannot map is read.
        if (m->map(uint64_t(origin), 1)) return m;
    }
    return std::make_unique<fdsource>(fd);
}

}  // namespace quorlex
