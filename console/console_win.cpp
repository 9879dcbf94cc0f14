// The console layer on Windows; console_posix.cpp is the POSIX half. Screen
// operations go through the console API to the console's active screen
// buffer, opened as CONOUT$, so they act on the screen also when the text is
// redirected; without a console (a detached process, a service) they do
// nothing. No escape sequence is ever written, to the console or to the
// text. Windows has no background process groups, so a run with a console
// always has the screen; and a cursor move is a call of its own, never part
// of the write of the text that follows it.
#include "console/console.h"
#include "console/print.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quorlex::console {

namespace {

HANDLE screen = INVALID_HANDLE_VALUE;    // the console's screen buffer, if any

}  // namespace

void init(where to, int) {
    // A newline is the single byte 10, as everywhere else, not the CR LF of
    // the C library's text mode. The console shows a lone LF as a new line
    // all the same.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    DWORD mode = 0;
    DWORD which = to == where::err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    // The C library has no line buffering on Windows (_IOLBF is full
    // buffering); on the console every print is flushed by say() and
    // write() instead.
    textto(to, to != where::none && GetConsoleMode(GetStdHandle(which), &mode) != 0);
    if (to == where::none) return;

    HANDLE h = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(h, &info) == 0) {
        CloseHandle(h);
        return;
    }
    screen = h;
}

void clear() {
    // Text on the console is flushed after every print; a redirected text
    // is not flushed for the screen.
    if (screen == INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(screen, &info) == 0) return;
    // The whole buffer, not only the visible window, so that nothing of the
    // old screen comes back when the window is scrolled.
    DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwSize.Y);
    COORD home = {0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterA(screen, ' ', cells, home, &done);
    FillConsoleOutputAttribute(screen, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(screen, home);
}

void showat(int col, int row, std::string_view text) {
    if (screen != INVALID_HANDLE_VALUE) {
        // Counted from the buffer's top-left corner, where clear() put the
        // cursor. A place outside the buffer is refused by the console and
        // the cursor stays where it is.
        COORD at = {SHORT(col - 1), SHORT(row - 1)};
        SetConsoleCursorPosition(screen, at);
    }
    write(text);
}

size_t shown(unsigned char c, char* out) {
    if (c < 32 || c == 127) {
        out[0] = '^';
        out[1] = char(c ^ 64);
        return 2;
    }
    out[0] = char(c);
    return 1;
}

}  // namespace quorlex::console
