// The console layer on POSIX systems: terminfo on the controlling terminal.
// console_win.cpp is the same layer for Windows.
#include "console/console.h"
#include "console/print.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <term.h>

namespace quorlex::console {

namespace {

int ttyfd = -1;            // the controlling terminal, when it can do anything
const char* clearcap = nullptr;
const char* cupcap = nullptr;
std::string pending;       // escape sequence being assembled by tputs

int collect(int c) {
    pending.push_back(char(c));
    return c;
}

// Sends a capability string through tputs (which strips padding) to the
// terminal in one write.
void emit(const char* cap) {
    pending.clear();
    tputs(cap, 1, collect);
    for (size_t off = 0; off < pending.size();) {
        ssize_t n = ::write(ttyfd, pending.data() + off, pending.size() - off);
        if (n <= 0) break;
        off += size_t(n);
    }
}

const char* usable(const char* cap) {
    return cap != nullptr && cap != reinterpret_cast<const char*>(-1) && *cap != '\0' ? cap : nullptr;
}

}  // namespace

void init() {
    bool interactive = isatty(STDOUT_FILENO) == 1;
    std::setvbuf(stdout, nullptr, interactive ? _IOLBF : _IOFBF, BUFSIZ);
    flusheach(interactive);

    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    int err = 0;
    // The terminal's type comes from TERM; an unknown or missing type leaves
    // the screen alone.
    if (setupterm(nullptr, fd, &err) != 0) {
        close(fd);
        return;
    }
    clearcap = usable(tigetstr(const_cast<char*>("clear")));
    cupcap = usable(tigetstr(const_cast<char*>("cup")));
    if (clearcap == nullptr && cupcap == nullptr) {
        close(fd);
        return;
    }
    ttyfd = fd;
}

void clear() {
    if (ttyfd < 0 || clearcap == nullptr) return;
    std::fflush(stdout);
    emit(clearcap);
}

void moveto(int col, int row) {
    if (ttyfd < 0 || cupcap == nullptr) return;
    std::fflush(stdout);
    emit(tparm(const_cast<char*>(cupcap), row - 1, col - 1, 0, 0, 0, 0, 0, 0, 0));
}

}  // namespace quorlex::console
