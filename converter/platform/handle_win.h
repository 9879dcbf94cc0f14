// Windows handles for the platform layer: one owned by the code that holds
// it, closed when the owner goes, and its hand-over to the C library as a
// descriptor, which is what the rest of the layer works with (fd.h).
#pragma once

#include <cstdint>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quorlex {

class ownedhandle {
public:
    ownedhandle() = default;
    explicit ownedhandle(HANDLE h) : h_(h) {}
    ownedhandle(ownedhandle&& other) noexcept : h_(other.release()) {}
    ownedhandle& operator=(ownedhandle&& other) noexcept {
        if (this != &other) {
            close();
            h_ = other.release();
        }
        return *this;
    }
    ownedhandle(const ownedhandle&) = delete;
    ownedhandle& operator=(const ownedhandle&) = delete;
    ~ownedhandle() { close(); }

    HANDLE get() const { return h_; }
    bool open() const { return h_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (open()) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

inline HANDLE handleof(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Hands h to the C library for a descriptor, which closes h when it is
// closed itself; -1, with h closed, when that fails.
inline int adopt(ownedhandle h, int flags) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), flags | _O_BINARY);
    if (fd >= 0) h.release();
    return fd;
}

}  // namespace quorlex
