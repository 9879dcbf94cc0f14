// Windows handles for the platform layer: a file opened by its UTF-8 name,
// owned by the code that holds it as a descriptor is (fd.h), and handed to
// the C library as a descriptor, which is what the rest of the layer works
// with.
#pragma once

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "converter/platform/fd.h"
#include "converter/platform/utf16_win.h"

namespace quorlex {

struct handlekind {
    using type = HANDLE;
    static HANDLE none() { return INVALID_HANDLE_VALUE; }
    static bool close(HANDLE h) { return CloseHandle(h) != 0; }
};

using ownedhandle = owned<handlekind>;

// Files are shared like POSIX files: the output can then be opened while it
// is also the input, and the same-file test tells so.
constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFile of the UTF-8 name path, shared that way.
inline ownedhandle openpath(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    return ownedhandle(CreateFileW(widen(path).c_str(), access, shareall, nullptr, disposition, flags, nullptr));
}

// Whether a and b are one file on disk: the same file under any name (a
// hard link, a symbolic link, another path or drive letter to the same
// volume). Pipes, the console and devices have no identity and are never
// the same; a file on disk whose identity the system will not tell counts
// as the same, so that it is never written as if it were another.
bool samehandle(HANDLE a, HANDLE b);

inline HANDLE handleof(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Hands h to the C library for a descriptor, which closes h when it is
// closed itself; -1, with h closed, when that fails.
inline int adopt(ownedhandle h, int flags) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), flags | _O_BINARY);
    if (fd >= 0) h.release();
    return fd;
}

}  // namespace quorlex
