// Readying the process on Windows; process_posix.cpp is the POSIX half.
// Windows has no SIGPIPE or SIGXFSZ to ignore, and a process started without
// standard handles gets none that a file could take; such a handle is only
// noted, so that "-" is not taken for a file there.
#include "converter/platform/process.h"

#include <new>

#include "converter/platform/handle_win.h"

namespace quorlex {

namespace {

bool closed[3] = {};

// No handle at all, one the system does not know (a file type of unknown
// is also what a handle of no known kind gives, but without an error), or
// a folder, which is what wine passes for a standard handle the shell
// closed.
bool nohandle(int fd) {
    intptr_t raw = _get_osfhandle(fd);
    if (raw == -1 || raw == -2 || raw == 0) return true;
    HANDLE h = reinterpret_cast<HANDLE>(raw);
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN) return GetLastError() != NO_ERROR;
    FILE_BASIC_INFO info;
    return type == FILE_TYPE_DISK && GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) != 0 &&
           (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void setupprocess() {
    std::set_new_handler(outofmemory);
    for (int fd = 0; fd < 3; ++fd) closed[fd] = nohandle(fd);
}

bool wasclosed(int fd) { return fd >= 0 && fd < 3 && closed[fd]; }

}  // namespace quorlex
