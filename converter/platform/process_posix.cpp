// Readying the process on POSIX systems; process_win.cpp is the Windows half.
#include "converter/platform/process.h"

#include <cerrno>
#include <csignal>
#include <new>

#include <fcntl.h>
#include <poll.h>

namespace quorlex {

namespace {
bool closed[3] = {};
}

void setupprocess() {
    // One question for the three: poll marks a closed descriptor POLLNVAL,
    // and with no events asked and no wait it does nothing to an open one.
    struct pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    int asked;
    do asked = poll(fds, 3, 0);
    while (asked < 0 && errno == EINTR);
    for (int fd = 0; fd <= 2; ++fd) {
        bool gone = asked >= 0 ? (fds[fd].revents & POLLNVAL) != 0 : fcntl(fd, F_GETFD) < 0 && errno == EBADF;
        if (gone) {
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
