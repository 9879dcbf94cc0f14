// The input and output files on Windows, through the Windows API; the Linux
// half of this layer is files_linux.cpp. The files are binary: bytes pass
// unchanged both ways, 13 and 26 included, and the dump never gains a
// carriage return. Each file is a C library descriptor over its handle, so
// the interface is the same as on Linux.
#include "converter/platform/files.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "converter/platform/handle_win.h"
#include "converter/platform/process.h"

namespace quorlex {

namespace {

// ReadFile and WriteFile move at most this many bytes a call (a DWORD
// count); the converter's blocks are far smaller.
constexpr size_t maxio = 1u << 30;

// A file that states 0 bytes and still gives one has no size the file
// system knows; the one place that tells. When nothing was read the file
// pointer is still at 0.
bool sizeknown(HANDLE h, LONGLONG size) {
    if (size != 0) return true;
    unsigned char c;
    DWORD got = 0;
    if (ReadFile(h, &c, 1, &got, nullptr) == 0 || got == 0) return true;
    return false;
}

// The identity of the file on disk h. GetFileInformationByHandle refuses
// some handles a shell passes on (under wine, say) that FileIdInfo still
// answers for; such a handle may state no volume (0).
bool idof(HANDLE h, FILE_ID_INFO& id) {
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) != 0) return true;
    BY_HANDLE_FILE_INFORMATION i;
    if (GetFileInformationByHandle(h, &i) == 0) return false;
    id = {};
    id.VolumeSerialNumber = i.dwVolumeSerialNumber;
    uint64_t index = uint64_t(i.nFileIndexHigh) << 32 | i.nFileIndexLow;
    std::memcpy(id.FileId.Identifier, &index, sizeof index);
    return true;
}

// A handle that states no volume (0) is taken to be on the other's.
bool sameid(const FILE_ID_INFO& x, const FILE_ID_INFO& y) {
    return std::memcmp(&x.FileId, &y.FileId, sizeof x.FileId) == 0 &&
           (x.VolumeSerialNumber == y.VolumeSerialNumber || x.VolumeSerialNumber == 0 || y.VolumeSerialNumber == 0);
}

}  // namespace

bool samehandle(HANDLE a, HANDLE b) {
    if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE || GetFileType(a) != FILE_TYPE_DISK ||
        GetFileType(b) != FILE_TYPE_DISK)
        return false;
    // A file whose identity cannot be had might be the other: it is not
    // written.
    FILE_ID_INFO x, y;
    return !idof(a, x) || !idof(b, y) || sameid(x, y);
}

input openinput(const char* path) {
    input in;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, so it
    // counts as a file that cannot be opened. Opening a pipe or a device
    // does not wait.
    ownedhandle owned = openpath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!owned.open()) return in;
    HANDLE h = owned.get();
    // Only files on a disk have a size; pipes, the console and devices such
    // as NUL do not. A whole disk or volume opened by its device name is of
    // the disk type too, but GetFileSizeEx does not size it.
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        in.status = input::cantsize;
    } else if (GetFileInformationByHandle(h, &info) == 0 ||
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        in.status = input::cantopen;
    } else if (GetFileSizeEx(h, &size) == 0 || size.QuadPart < 0) {
        in.status = input::cantsize;
    } else if (!sizeknown(h, size.QuadPart)) {
        // The byte sizeknown read is read again in the copy.
        LARGE_INTEGER zero = {};
        in.status = SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) != 0 ? input::unsized : input::cantsize;
    } else {
        in.size = size.QuadPart;
        in.status = input::ok;
    }
    if (in.status != input::ok && in.status != input::unsized) return in;
    in.fd = adopt(std::move(owned), _O_RDONLY);
    if (in.fd < 0) in.status = input::cantopen;
    return in;
}

input openstream(const char* path) {
    input in;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened.
    ownedhandle h = openpath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!h.open()) return in;
    in.fd = adopt(std::move(h), _O_RDONLY);
    if (in.fd >= 0) in.status = input::ok;
    return in;
}

input openstdin() {
    input in;
    if (wasclosed(0)) return in;
    binarymode(0);
    in.fd = _dup(0);
    if (in.fd < 0) return in;
    HANDLE h = handleof(in.fd);
    in.status = input::unsized;
    LARGE_INTEGER zero = {}, at, size;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && GetFileSizeEx(h, &size) != 0 &&
        SetFilePointerEx(h, zero, &at, FILE_CURRENT) != 0 && size.QuadPart > 0 && size.QuadPart >= at.QuadPart) {
        in.status = input::ok;
        in.at = at.QuadPart;
        in.size = size.QuadPart - at.QuadPart;
    }
    return in;
}

void binarymode(int fd) { _setmode(fd, _O_BINARY); }

// Each question is asked when it is needed.
void holdfacts() {}

int knownterminal(int) { return -1; }

bool samefd(int a, int b) { return a == b || samehandle(handleof(a), handleof(b)); }

namespace {

enum class lockstate { locked, busy, unlockable };

// Locks the whole file on disk h until h is closed: busy when another run
// holds it, unlockable when the system will not lock h (a file system
// without locks, or under wine a handle a shell passed on).
lockstate lockdisk(HANDLE h) {
    OVERLAPPED at = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0)
        return lockstate::locked;
    return GetLastError() == ERROR_LOCK_VIOLATION ? lockstate::busy : lockstate::unlockable;
}

// The name in the current folder of the file whose 64-bit id is id, or
// none. Wine names no file for a handle a shell passed on, but its entry in
// a folder has the file's id; the folder alone is searched, not the tree
// below it, so that a miss costs one listing.
std::wstring incwd(uint64_t id) {
    ownedhandle dir(CreateFileW(L".", FILE_LIST_DIRECTORY, shareall, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir.open()) return {};
    alignas(8) unsigned char buf[16384];
    FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(dir.get(), next, buf, sizeof buf) != 0) {
        next = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf + at);
            if (uint64_t(e->FileId.QuadPart) == id && (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                return std::wstring(e->FileName, e->FileNameLength / sizeof(WCHAR));
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
    return {};
}

// The final path name of the file on disk h, or none where the system
// will not tell it.
std::wstring finalpath(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n);  // the room it needs, its terminating null included
    }
}

// The file on disk h opened again, by its final path name or else by its
// entry in the current folder: none when neither is h's file.
ownedhandle reopen(HANDLE h) {
    FILE_ID_INFO id, other;
    if (!idof(h, id)) return {};
    std::wstring name = finalpath(h);
    if (name.empty()) {
        uint64_t low;
        std::memcpy(&low, id.FileId.Identifier, sizeof low);
        name = incwd(low);
    }
    if (name.empty()) return {};
    ownedhandle again(CreateFileW(name.c_str(), GENERIC_READ, shareall, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!again.open() || !idof(again.get(), other) || !sameid(id, other)) return {};
    return again;
}

// The locks taken on a second handle, held until the run ends.
std::vector<ownedhandle> held;

// Locks the file on disk h against other runs, for as long as the run
// lasts or h is open: false only when another run holds it. Another handle
// on the same file may be locked where h is not; its lock is of the last
// byte a file could have, which every whole-file lock covers: Windows
// locks are mandatory, and a lock of the whole file would keep the run from
// writing through h. Where no such handle is had, or the system locks none,
// the file is written unlocked.
bool lockfile(HANDLE h) {
    lockstate s = lockdisk(h);
    if (s != lockstate::unlockable) return s == lockstate::locked;
    ownedhandle again = reopen(h);
    if (!again.open()) return true;
    OVERLAPPED last = {};
    last.Offset = MAXDWORD - 1;
    last.OffsetHigh = MAXDWORD;
    if (LockFileEx(again.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &last) != 0) {
        held.push_back(std::move(again));
        return true;
    }
    return GetLastError() != ERROR_LOCK_VIOLATION;
}

}  // namespace

bool lockoutput(int fd) {
    HANDLE h = handleof(fd);
    return h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || lockfile(h);
}

int64_t bytesleft(int fd) {
    HANDLE h = handleof(fd);
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size, at, zero = {};
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileSizeEx(h, &size) == 0 ||
        SetFilePointerEx(h, zero, &at, FILE_CURRENT) == 0 || size.QuadPart < at.QuadPart)
        return -1;
    return size.QuadPart - at.QuadPart;
}

bool seekto(int fd, int64_t pos) {
    LARGE_INTEGER to;
    to.QuadPart = pos;
    return SetFilePointerEx(handleof(fd), to, nullptr, FILE_BEGIN) != 0;
}

output openoutput(const char* path, int infd, bool empty) {
    output out;
    // OPEN_ALWAYS creates the file when absent and keeps its contents when
    // present: it is emptied only once it is known not to be the input. A
    // read-only file cannot be opened and stays as it was.
    ownedhandle owned = openpath(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!owned.open()) return out;
    HANDLE h = owned.get();
    // Only a file on a disk can be the input; NUL, the console or a pipe
    // are written as they are, and an input that is none (standard input
    // on a pipe, copied first) is no output's.
    if (GetFileType(h) == FILE_TYPE_DISK) {
        if (samehandle(h, handleof(infd))) {
            out.status = output::same;
            return out;
        }
        // Held until the handle is closed. Windows locks are mandatory:
        // while the run lasts, other programs cannot read the locked file
        // either.
        if (!lockfile(h)) {
            out.status = output::busy;
            return out;
        }
        // The file pointer is at 0 after opening: this cuts the file there.
        if (empty && SetEndOfFile(h) == 0) return out;
    }
    out.fd = adopt(std::move(owned), _O_WRONLY);
    if (out.fd >= 0) out.status = output::ok;
    return out;
}

bool emptyfile(int fd) {
    HANDLE h = handleof(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(h) != FILE_TYPE_DISK) return true;
    LARGE_INTEGER zero = {};
    return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(h) != 0;
}

bool isfile(int fd, const char* path) {
    HANDLE given = handleof(fd);
    // The console is never such a file.
    if (path == nullptr || given == INVALID_HANDLE_VALUE || GetFileType(given) != FILE_TYPE_DISK) return false;
    ownedhandle h = openpath(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    return h.open() && samehandle(given, h.get());
}

bool closefile(int fd) { return _close(fd) == 0; }

std::ptrdiff_t fdsource::read(unsigned char* buf, size_t len) {
    DWORD got = 0;
    DWORD want = DWORD(len < maxio ? len : maxio);
    // A pipe whose writer has closed it ends that way, not with a read of 0.
    if (ReadFile(handleof(fd_), buf, want, &got, nullptr) == 0) return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return std::ptrdiff_t(got);
}

bool fdsink::write(const char* data, size_t len) {
    HANDLE h = handleof(fd_);
    while (len > 0) {
        DWORD put = 0;
        DWORD want = DWORD(len < maxio ? len : maxio);
        if (WriteFile(h, data, want, &put, nullptr) == 0 || put == 0) {
            // A pipe being closed, or closed already, by its reader.
            DWORD e = GetLastError();
            broken_ = e == ERROR_NO_DATA || e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED;
            return false;
        }
        data += put;
        len -= put;
    }
    return true;
}

}  // namespace quorlex
