// The input and output files on POSIX systems: open(2), fstat(2) and plain
// descriptors. files_win.cpp is the same layer for Windows.
#include "converter/files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlex {

input openinput(const char* path) {
    input in;
    in.fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in.fd < 0) return in;
    struct stat st;
    if (fstat(in.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        in.status = input::cantopen;
    } else if (S_ISREG(st.st_mode)) {
        in.size = st.st_size;
        in.status = input::ok;
    } else if (S_ISBLK(st.st_mode)) {
        off_t end = lseek(in.fd, 0, SEEK_END);
        in.size = end;
        in.status = end >= 0 && lseek(in.fd, 0, SEEK_SET) == 0 ? input::ok : input::cantsize;
    } else {
        in.status = input::cantsize;
    }
    if (in.status == input::ok) {
        // Reads of a file block as usual.
        int flags = fcntl(in.fd, F_GETFL);
        if (flags < 0 || fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) in.status = input::cantopen;
    }
    if (in.status != input::ok) {
        close(in.fd);
        in.fd = -1;
    }
    return in;
}

output openoutput(const char* path, int infd) {
    output out;
    // Opened without O_TRUNC: the file is emptied only once it is known not
    // to be the input.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return out;
    struct stat ost, ist;
    if (fstat(fd, &ost) != 0 || fstat(infd, &ist) != 0) {
        close(fd);
        return out;
    }
    // Another node of the same block device is the same file too.
    bool samedevice = S_ISBLK(ost.st_mode) && S_ISBLK(ist.st_mode) && ost.st_rdev == ist.st_rdev;
    if ((ost.st_dev == ist.st_dev && ost.st_ino == ist.st_ino) || samedevice) {
        close(fd);
        out.status = output::same;
        return out;
    }
    if (S_ISREG(ost.st_mode) && ftruncate(fd, 0) != 0) {
        close(fd);
        return out;
    }
    out.status = output::ok;
    out.fd = fd;
    return out;
}

bool closefile(int fd) {
    // After EINTR the descriptor is gone on Linux; retrying could close
    // another one.
    return close(fd) == 0 || errno == EINTR;
}

std::ptrdiff_t fdsource::read(unsigned char* buf, size_t len) {
    for (;;) {
        ssize_t n = ::read(fd_, buf, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool fdsink::write(const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd_, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace quorlex
