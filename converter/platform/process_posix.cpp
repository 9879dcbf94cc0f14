// Readying the process on POSIX systems; process_win.cpp is the Windows half.
#include "converter/platform/process.h"

#include <cerrno>
#include <csignal>
#include <new>

#include <fcntl.h>

namespace quorlex {

namespace {
bool closed[3] = {};
}

void setupprocess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closed[fd] = true;
            open("/dev/null", O_RDWR);  // the lowest free number: fd
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::set_new_handler(outofmemory);
}

bool wasclosed(int fd) { return fd >= 0 && fd <= 2 && closed[fd]; }

}  // namespace quorlex
