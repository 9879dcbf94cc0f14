// Temporary copies, replacement and patching on Windows, through the Windows
// API; spool_linux.cpp is the Linux half. A file cannot be unlinked while
// open here, so a temporary file is marked for deletion instead: the system
// removes it when its handle closes, which also happens when the process is
// ended by Ctrl-C or a crash. spool.cpp holds what the two halves share.
#include "converter/platform/spool.h"

#include <iterator>
#include <utility>

#include "converter/platform/files.h"
#include "converter/platform/handle_win.h"
#include "converter/platform/utf16_win.h"

#include <winioctl.h>
#include "converter/platform/spool_os.h"

namespace quorlex {

namespace {

OVERLAPPED offsetat(int64_t offset) {
    OVERLAPPED o = {};
    o.Offset = DWORD(uint64_t(offset) & 0xffffffffu);
    o.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    return o;
}

}  // namespace

namespace os {

const syserr badarg = ERROR_INVALID_PARAMETER;

// Without the final period and line end.
std::string why(syserr err) {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, DWORD(std::size(buf)), nullptr);
    std::string s = narrow(buf, int(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(err) : s;
}

std::string systemtemp() {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(DWORD(std::size(buf)), buf);
    std::string s = narrow(buf, n <= MAX_PATH ? int(n) : 0);
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s.empty() ? "." : s;
}

long long readsome(int fd, unsigned char* buf, size_t len, syserr& err) {
    DWORD got = 0;
    if (ReadFile(handleof(fd), buf, DWORD(len), &got, nullptr) != 0) return got;
    err = GetLastError();
    return err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF ? 0 : -1;
}

long long readat(int fd, unsigned char* buf, size_t len, int64_t offset, syserr& err) {
    DWORD got = 0;
    OVERLAPPED o = offsetat(offset);
    if (ReadFile(handleof(fd), buf, DWORD(len), &got, &o) != 0) return got;
    err = GetLastError();
    return err == ERROR_HANDLE_EOF ? 0 : -1;
}

syserr writeall(int fd, const unsigned char* buf, size_t len, int64_t offset) {
    HANDLE h = handleof(fd);
    while (len > 0) {
        DWORD put = 0;
        OVERLAPPED o = offsetat(offset);
        if (WriteFile(h, buf, DWORD(len), &put, offset < 0 ? nullptr : &o) == 0) return GetLastError();
        if (put == 0) return ERROR_DISK_FULL;
        buf += put;
        len -= put;
        if (offset >= 0) offset += put;
    }
    return 0;
}

// A hole needs the file marked sparse, which costs each file a call and
// not every file system takes: the zeros are written.
bool hole(int, uint64_t, syserr&) { return false; }

syserr rewind(int fd) {
    LARGE_INTEGER zero = {};
    return SetFilePointerEx(handleof(fd), zero, nullptr, FILE_BEGIN) != 0 ? 0 : GetLastError();
}

std::FILE* streamof(int fd, syserr& err) {
    std::FILE* f = _fdopen(fd, "w+b");
    if (f == nullptr) err = ERROR_INVALID_HANDLE;
    return f;
}

}  // namespace os

using os::why;

namespace {

// adopt, with the reason for a failure.
int adopt(ownedhandle h, int flags, std::string& reason) {
    int fd = quorlex::adopt(std::move(h), flags);
    if (fd < 0) reason = why(ERROR_TOO_MANY_OPEN_FILES);
    return fd;
}

bool samefile(HANDLE h, int infd) { return infd >= 0 && samehandle(h, handleof(infd)); }

bool markdelete(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO d;
    d.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

// Creates a file of a fresh name in folder: prefix, the process, a count.
ownedhandle createfresh(const std::string& folder, const char* prefix, DWORD access, DWORD flags,
                        std::string& name, DWORD& err) {
    static unsigned count = 0;
    for (int tries = 0; tries < 100; ++tries) {
        name = folder + "\\" + prefix + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++count) + ".tmp";
        ownedhandle h = openpath(name, access, CREATE_NEW, flags);
        if (h.open()) return h;
        err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
    }
    return {};
}

// Some calls (ReplaceFile) take only backslashes between names.
std::string backslashed(std::string path) {
    for (auto& c : path)
        if (c == '/') c = '\\';
    return path;
}

// ReplaceFile wants a folder in the name it replaces: a bare name is taken
// from the current folder.
std::wstring fullpath(const std::string& path) {
    std::wstring w = widen(path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return w;
    full.resize(n);
    return full;
}

std::string folderof(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    return path.substr(0, sep == 0 || (sep == 2 && path[1] == ':') ? sep + 1 : sep);
}


bool underway = false;  // a replacement is under way

// The attributes a replaced file keeps; a read-only one is written in place.
constexpr DWORD keptattrs = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

spooled spoolfile() {
    spooled s;
    s.folder = tempfolder();
    std::string name;
    DWORD err = 0;
    ownedhandle h = createfresh(s.folder, "quorlex-", GENERIC_READ | GENERIC_WRITE,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, name, err);
    if (!h.open()) {
        s.reason = why(err);
        return s;
    }
    s.fd = adopt(std::move(h), _O_RDWR, s.reason);
    if (s.fd >= 0) s.status = spooled::ok;
    return s;
}

replacement replacement::begin(const char* path, int infd) {
    replacement r;
    if (underway) {
        r.reason_ = why(ERROR_BUSY);
        return r;
    }
    r.path_ = backslashed(path);
    DWORD attrs = GetFileAttributesW(widen(path).c_str());
    bool existed = attrs != INVALID_FILE_ATTRIBUTES;
    if (!existed && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
        r.state_ = inplace;  // a device name such as NUL or CON, say
        return r;
    }
    if (existed) {
        // A read-only file is not replaced behind its back, and a link is
        // written through, not replaced.
        if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            r.state_ = inplace;
            return r;
        }
        ownedhandle h = openpath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
        if (!h.open() || GetFileType(h.get()) != FILE_TYPE_DISK) {
            r.state_ = inplace;
            return r;
        }
        if (samefile(h.get(), infd)) {
            r.state_ = same;
            return r;
        }
        r.existed_ = true;
    }
    // The lock is the replacement's only once it is under way: every other
    // return lets it go, and writing in place, openoutput takes it itself.
    ownedfd lock;
    if (existed) {
        ownedhandle l = openpath(path, GENERIC_READ, OPEN_EXISTING, 0);
        if (l.open()) {
            lock = ownedfd(quorlex::adopt(std::move(l), _O_RDONLY));
            if (lock.open() && !lockoutput(lock.get())) {
                r.state_ = replacement::busy;
                return r;
            }
        }
    }
    std::string folder = folderof(r.path_);
    std::string name;
    DWORD err = 0;
    ownedhandle h = createfresh(folder, ".quorlex-", GENERIC_WRITE | DELETE, FILE_ATTRIBUTE_NORMAL, name, err);
    if (!h.open()) {
        if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT) r.state_ = inplace;
        else r.reason_ = folder + ": " + why(err);
        return r;
    }
    if (!markdelete(h.get(), true)) {
        h.close();
        DeleteFileW(widen(name).c_str());
        r.state_ = inplace;
        return r;
    }
    r.fd_ = ownedfd(adopt(std::move(h), _O_WRONLY, r.reason_));
    if (!r.fd_.open()) {
        r.reason_ = folder + ": " + r.reason_;
        return r;
    }
    r.lock_ = std::move(lock);
    underway = true;
    r.temp_ = name;
    r.state_ = ok;
    return r;
}

fault replacement::commit() {
    if (state_ != ok || temp_.empty()) return {path_, why(ERROR_INVALID_HANDLE)};
    fault f;
    if (!markdelete(handleof(fd_.get()), false)) f = {path_, why(GetLastError())};
    if (!fd_.close() && !f) f = {path_, why(GetLastError())};
    // Windows locks are mandatory: the lock goes before the file does.
    lock_.close();
    if (!f) {
        // ReplaceFile keeps the output's access rights and streams; its
        // attributes are set again, since not every ReplaceFile keeps them.
        std::wstring to = fullpath(path_), from = fullpath(temp_);
        DWORD attrs = existed_ ? GetFileAttributesW(to.c_str()) : INVALID_FILE_ATTRIBUTES;
        BOOL moved = existed_ ? ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                             nullptr, nullptr)
                              : MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (moved == 0) f = {path_, why(GetLastError())};
        else if (attrs != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(to.c_str(), attrs & keptattrs);
    }
    if (f) DeleteFileW(widen(temp_).c_str());
    temp_.clear();
    underway = false;
    state_ = cantcreate;
    return f;
}

void replacement::abort() {
    // Closing the handle deletes the file it was marked for.
    fd_.close();
    lock_.close();
    if (temp_.empty()) return;
    temp_.clear();
    underway = false;
    state_ = cantcreate;
}

// A disk or volume must hold the range. A file that the range runs past
// is grown to its end before any byte is written, which takes its room on
// the disk at once, and put back to its size when that fails; holes inside
// a sparse file are left to the writes.
fault makeroom(int fd, const std::string& name, int64_t at, int64_t len) {
    if (at < 0 || len < 0) return {name, why(ERROR_INVALID_PARAMETER)};
    if (len == 0) return {};
    HANDLE h = handleof(fd);
    GET_LENGTH_INFORMATION info;
    DWORD got = 0;
    if (DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &got, nullptr) != 0) {
        int64_t end = info.Length.QuadPart;
        if (at > end || len > end - at) return {name, why(ERROR_DISK_FULL)};
        return {};
    }
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size) == 0 || at + len <= size.QuadPart) return {};
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = at + len;
    if (SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) != 0) return {};
    DWORD err = GetLastError();
    if (err != ERROR_DISK_FULL && err != ERROR_HANDLE_DISK_FULL && err != ERROR_FILE_TOO_LARGE) return {};
    eof.EndOfFile = size;
    SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof);
    return {name, why(err)};
}

patchtarget openpatch(const char* path, int infd) {
    patchtarget t;
    DWORD attrs = GetFileAttributesW(widen(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        t.status = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? patchtarget::missing
                                                                             : patchtarget::cantopen;
        t.reason = why(err);
        return t;
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        t.status = patchtarget::notfile;
        return t;
    }
    ownedhandle h = openpath(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!h.open()) {
        t.reason = why(GetLastError());
        return t;
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        t.status = patchtarget::notfile;
        return t;
    }
    if (samefile(h.get(), infd)) {
        t.status = patchtarget::same;
        return t;
    }
    ownedfd fd(adopt(std::move(h), _O_WRONLY, t.reason));
    if (!fd.open()) return t;
    // Held until the descriptor is closed, as openoutput holds it.
    if (!lockoutput(fd.get())) {
        t.status = patchtarget::busy;
        return t;
    }
    t.fd = fd.release();
    t.status = patchtarget::ok;
    return t;
}

}  // namespace quorlex
