// A descriptor owned by the code that holds it: closed when the owner goes,
// moved but never copied. The last close of an output is its last write
// check, so close() says whether it succeeded; release() hands the number
// on without closing it.
#pragma once

namespace quorlex {

// Closes fd; false when that fails (the last chance to see a write error).
bool closefile(int fd);

class ownedfd {
public:
    ownedfd() = default;
    explicit ownedfd(int fd) : fd_(fd) {}
    ownedfd(ownedfd&& other) noexcept : fd_(other.release()) {}
    ownedfd& operator=(ownedfd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.release();
        }
        return *this;
    }
    ownedfd(const ownedfd&) = delete;
    ownedfd& operator=(const ownedfd&) = delete;
    ~ownedfd() { close(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }

    // Closes it now, if open; false when that fails.
    bool close() {
        bool ok = fd_ < 0 || closefile(fd_);
        fd_ = -1;
        return ok;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

}  // namespace quorlex
