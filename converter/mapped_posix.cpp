// The dump reader's source on POSIX systems: a regular file through
// mmap(2), one window at a time; mapped_win.cpp reads instead.
#include "converter/mapped.h"

#include <cerrno>
#include <cstdint>

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "converter/files.h"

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

class mappedsource final : public source {
public:
    mappedsource(int fd, uint64_t origin, uint64_t size, size_t window)
        : fd_(fd), origin_(origin), size_(size), window_(window) {}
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
        if (map_ != nullptr) munmap(map_, len_);
        map_ = nullptr;
        len_ = 0;
    }

    const int fd_;
    const uint64_t origin_;  // the file offset of position 0
    uint64_t size_;          // the file's size when last asked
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
    madvise(map_, len_, MADV_SEQUENTIAL);
    return true;
}

std::ptrdiff_t mappedsource::view(uint64_t at, size_t want, const unsigned char*& p) {
    const uint64_t off = origin_ + at;
    if (map_ == nullptr || off < mapat_ || off + want > mapat_ + len_) {
        // The file may have grown since; a file cut short under the
        // mapping is not guarded against.
        struct stat st {};
        if (fstat(fd_, &st) != 0) return -1;
        size_ = uint64_t(st.st_size);
        if (off >= size_) {
            unmap();
            return 0;
        }
        if (!map(off, want)) return -1;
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
        auto m = std::make_unique<mappedsource>(fd, uint64_t(origin), uint64_t(st.st_size), window);
        // A file the system cannot map is read.
        if (m->map(uint64_t(origin), 1)) return m;
    }
    return std::make_unique<fdsource>(fd);
}

}  // namespace quorlex
