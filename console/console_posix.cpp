// The console layer on POSIX systems: terminfo on the controlling terminal.
// console_win.cpp is the same layer for Windows.
#include "console/console.h"
#include "console/print.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <term.h>

namespace quorlex::console {

namespace {

int ttyfd = -1;            // the controlling terminal, when it can do anything
const char* clearcap = nullptr;
const char* cupcap = nullptr;
pid_t group = -1;          // this run's process group
bool textonterm = false;   // the text goes to the controlling terminal itself

// An escape sequence as tputs (which strips padding) gives it, and room
// after it for a report, so that both leave in one write. No allocation:
// a run that is short of memory still shows its reports.
char seq[1024];
size_t seqlen = 0;
bool seqfull = false;

int collect(int c) {
    if (seqlen < sizeof seq) seq[seqlen++] = char(c);
    else seqfull = true;
    return c;
}

bool assemble(const char* cap) {
    seqlen = 0;
    seqfull = false;
    tputs(cap, 1, collect);
    return !seqfull;
}

void putall(int fd, const char* data, size_t len) {
    for (size_t off = 0; off < len;) {
        ssize_t n = ::write(fd, data + off, len - off);
        if (n <= 0) break;
        off += size_t(n);
    }
}

// Whether the screen may be touched now: the run can be put in the
// background, or brought back, at any time.
bool onscreen() { return ttyfd >= 0 && tcgetpgrp(ttyfd) == group; }

// A screen write, made just after onscreen() said yes. The run may have
// been put in the background between the two; with SIGTTOU blocked the
// write then goes through (once) instead of stopping the run for good.
void drawall(int fd, const char* data, size_t len) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    putall(fd, data, len);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

const char* usable(const char* cap) {
    return cap != nullptr && cap != reinterpret_cast<const char*>(-1) && *cap != '\0' ? cap : nullptr;
}

// What the terminal can do is looked up at the first screen operation, not
// by init(): a run that never touches the screen (a quiet one, a dump to
// standard output) does not pay for opening it and reading terminfo. A
// run that does touches it right after init(), with the banner.
struct {
    bool pending = false;
    int textfd = -1;
    bool terminal = false;
} probe;

void lookup() {
    if (!probe.pending) return;
    probe.pending = false;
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
    group = getpgrp();
    // /dev/tty has a device number of its own; the text's descriptor is
    // the controlling terminal when the terminal names this run's session.
    textonterm = probe.terminal && tcgetsid(probe.textfd) == getsid(0);
}

}  // namespace

void init(where to, int tty) {
    int textfd = to == where::out ? STDOUT_FILENO : to == where::err ? STDERR_FILENO : -1;
    bool terminal = textfd >= 0 && (tty >= 0 ? tty == 1 : isatty(textfd) == 1);
    textto(to, terminal);
    // Text that goes nowhere gets no screen to stand on either.
    if (to == where::none) return;
    probe = {true, textfd, terminal};
}

void clear() {
    lookup();
    // On a terminal the text is flushed after every print, so nothing of
    // it waits; a redirected text is not flushed for the screen.
    if (clearcap == nullptr || !onscreen() || !assemble(clearcap)) return;
    drawall(ttyfd, seq, seqlen);
}

void showat(int col, int row, std::string_view text) {
    // The move to the place of the last call is kept: the report is drawn
    // at one place thousands of times.
    static int lastcol = 0, lastrow = 0;
    static char move[64];
    static size_t movelen = 0;
    lookup();
    if (cupcap == nullptr || !onscreen()) {
        write(text);
        return;
    }
    if (col != lastcol || row != lastrow) {
        const char* cup = tparm(const_cast<char*>(cupcap), row - 1, col - 1, 0, 0, 0, 0, 0, 0, 0);
        movelen = cup != nullptr && assemble(cup) && seqlen <= sizeof move ? seqlen : 0;
        std::memcpy(move, seq, movelen);
        lastcol = col;
        lastrow = row;
    }
    if (movelen == 0) {
        write(text);
        return;
    }
    if (textonterm && movelen + text.size() <= sizeof seq) {
        std::memcpy(seq, move, movelen);
        std::memcpy(seq + movelen, text.data(), text.size());
        drawall(fileno(textstream()), seq, movelen + text.size());
        return;
    }
    drawall(ttyfd, move, movelen);
    write(text);
}

size_t shown(unsigned char c, char* out) {
    if (c < 32 || c == 127) {
        out[0] = '\\';
        out[1] = char('0' + (c >> 6));
        out[2] = char('0' + ((c >> 3) & 7));
        out[3] = char('0' + (c & 7));
        return 4;
    }
    if (c == '\\') {
        out[0] = out[1] = '\\';
        return 2;
    }
    out[0] = char(c);
    return 1;
}

}  // namespace quorlex::console
