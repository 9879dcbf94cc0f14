// Temporary copies, replacement and patching on Windows, through the Windows
// API; spool_posix.cpp is the POSIX half. A file cannot be unlinked while
// open here, so a temporary file is marked for deletion instead: the system
// removes it when its handle closes, which also happens when the process is
// ended by Ctrl-C or a crash.
#include "converter/spool.h"

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quorlex {

namespace {

// An open fails when it denies what another handle is already doing. Sharing everything keeps the
// opens here from refusing a file merely because the input descriptor has it open too.
constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handle is only borrowed: it still belongs to fd and must be closed through fd, not with
// CloseHandle.
HANDLE handleof(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Hands h to the C library for a descriptor; closing that closes h. On
// failure h is closed and -1 returned.
int adopt(HANDLE h, int flags) {
    // Binary mode keeps the C library from turning line feeds into CR LF when bytes go through the
    // descriptor.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

// The system's text for an error code, without its final period and line end.
std::string why(DWORD err) {
    // Inserts are ignored because some system texts hold marks such as %1 and there are no
    // arguments to fill them. "Access is denied.", CR, LF becomes "Access is denied"; a code
    // without a text leaves n at 0 and gives "error" and the number.
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(err) : s;
}

std::unique_ptr<unsigned char[]> block() { return std::make_unique<unsigned char[]>(spoolblock); }

// Reads up to len bytes: the count, 0 at the end, -1 with the error in err.
// A pipe whose writer has gone has ended.
long long readsome(HANDLE h, unsigned char* buf, size_t len, DWORD& err) {
    // err is set even when an ended pipe is turned into 0, so callers must test the count and not
    // err.
    DWORD got = 0;
    if (ReadFile(h, buf, DWORD(len), &got, nullptr) != 0) return got;
    err = GetLastError();
    return err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF ? 0 : -1;
}

// The API takes the offset in two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
OVERLAPPED offsetat(int64_t offset) {
    OVERLAPPED o = {};
    o.Offset = DWORD(uint64_t(offset) & 0xffffffffu);
    o.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    return o;
}

// Writes all len bytes at offset (or at the file position when offset is
// negative); the error code, or 0.
DWORD writeall(HANDLE h, const unsigned char* buf, size_t len, int64_t offset = -1) {
    // A write may take fewer bytes than asked, so the loop goes on with the rest. An explicit
    // offset has to be moved along by hand; without one the file position moves by itself.
    while (len > 0) {
        DWORD put = 0;
        OVERLAPPED o = offsetat(offset);
        if (WriteFile(h, buf, DWORD(len), &put, offset < 0 ? nullptr : &o) == 0) return GetLastError();
        // A write that succeeds with no bytes would repeat forever, so it counts as a full disk.
        if (put == 0) return ERROR_DISK_FULL;
        buf += put;
        len -= put;
        if (offset >= 0) offset += put;
    }
    return 0;
}

// Volume serial and file index identify the file itself, so two spellings of a path or two hard
// links compare equal. No input descriptor, or a handle that can't be queried, counts as a
// different file.
bool samefile(HANDLE h, int infd) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (infd < 0 || GetFileInformationByHandle(h, &a) == 0 ||
        GetFileInformationByHandle(handleof(infd), &b) == 0)
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The handle needs DELETE access. The mark can be taken back until the handle closes, which commit
// relies on; FILE_FLAG_DELETE_ON_CLOSE, as spoolfile uses, could not be withdrawn this way.
bool markdelete(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO d;
    d.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

// Creates a file of a fresh name in folder: prefix, the process, a count.
HANDLE createfresh(const std::string& folder, const char* prefix, DWORD access, DWORD flags,
                   std::string& name, DWORD& err) {
    // The count runs on across calls, so process 1234 tries quorlex-1234-1.tmp, then
    // quorlex-1234-2.tmp. CREATE_NEW refuses an existing file instead of opening it, and only such
    // a clash is tried again; another error ends the loop at once, with its code in err.
    static unsigned count = 0;
    for (int tries = 0; tries < 100; ++tries) {
        name = folder + "\\" + prefix + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++count) + ".tmp";
        HANDLE h = CreateFileA(name.c_str(), access, shareall, nullptr, CREATE_NEW, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

// Some calls (ReplaceFile) take only backslashes between names.
std::string backslashed(std::string path) {
    for (auto& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string folderof(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // "out\a.bin" gives "out", but "C:\a.bin" keeps its separator and gives "C:\", since "C:"
    // alone means the current folder of that drive.
    return path.substr(0, sep == 0 || (sep == 2 && path[1] == ':') ? sep + 1 : sep);
}

// Set by a begin that obtained its temporary file and cleared by the commit or abort of the object
// holding temp_. An object with an empty temp_ must leave it alone.
bool busy = false;  // a replacement is under way

}  // namespace

std::string tempfolder() {
    const char* t = std::getenv("TMPDIR");
    if (t != nullptr && *t != '\0') return t;
    char buf[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buf, buf);
    // A result above MAX_PATH is the size needed, not a length written, so the buffer is then
    // ignored and "." is returned. Trailing separators go, but three characters stay so that "C:\"
    // remains a root.
    std::string s(buf, n <= MAX_PATH ? n : 0);
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s.empty() ? "." : s;
}

// The folder is filled in first so that a failure can name it. The status turns ok only at the
// end; the early returns keep the one a new spooled starts with.
spooled spoolfile() {
    spooled s;
    s.folder = tempfolder();
    std::string name;
    DWORD err = 0;
    HANDLE h = createfresh(s.folder, "quorlex-", GENERIC_READ | GENERIC_WRITE,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, name, err);
    if (h == INVALID_HANDLE_VALUE) {
        s.reason = why(err);
        return s;
    }
    s.fd = adopt(h, _O_RDWR);
    if (s.fd < 0) {
        // adopt has closed the handle by now, and the C library reports through errno, so
        // GetLastError would not tell why; a lack of free descriptors is reported instead.
        s.reason = why(ERROR_TOO_MANY_OPEN_FILES);
        return s;
    }
    s.status = spooled::ok;
    return s;
}

// Skipped bytes are read and dropped rather than seeked over, so the input may be a pipe. An input
// shorter than the skip is no failure here: skipping 10 of 4 bytes returns ok with skipped 4 and
// size 0, for the caller to judge. A negative length copies to the end.
spooled spool(int fd, int64_t skip, int64_t length) {
    spooled s = spoolfile();
    if (s.status != spooled::ok) return s;
    auto buf = block();
    HANDLE in = handleof(fd), out = handleof(s.fd);
    // Closing the descriptor also deletes the copy. The error code comes in as an argument, taken
    // before _close can change the last error.
    auto fail = [&](enum spooled::status st, DWORD err) {
        _close(s.fd);
        s.fd = -1;
        s.status = st;
        s.reason = why(err);
        return s;
    };
    DWORD err = 0;
    while (s.skipped < skip) {
        int64_t left = skip - s.skipped;
        // No more than the rest of the skip is asked for, as bytes read beyond it would be lost to
        // the copy.
        long long n = readsome(in, buf.get(), left < int64_t(spoolblock) ? size_t(left) : spoolblock, err);
        if (n < 0) return fail(spooled::cantread, err);
        if (n == 0) break;
        s.skipped += n;
    }
    if (s.skipped == skip) {
        while (length < 0 || s.size < length) {
            int64_t left = length - s.size;
            // With length 10 and 8 bytes copied, only 2 are asked for. For a negative length left
            // means nothing, so that test comes first.
            size_t want = length < 0 || left >= int64_t(spoolblock) ? spoolblock : size_t(left);
            long long n = readsome(in, buf.get(), want, err);
            if (n < 0) return fail(spooled::cantread, err);
            if (n == 0) break;
            if (DWORD e = writeall(out, buf.get(), size_t(n)); e != 0) return fail(spooled::cantwrite, e);
            s.size += n;
        }
    }
    LARGE_INTEGER zero = {};
    // The writes left the position at the end; the caller is to read the copy from its start.
    if (SetFilePointerEx(out, zero, nullptr, FILE_BEGIN) == 0) return fail(spooled::cantwrite, GetLastError());
    return s;
}

replacement::replacement(replacement&& other) noexcept { *this = std::move(other); }

replacement& replacement::operator=(replacement&& other) noexcept {
    if (this != &other) {
        // What this object holds is given up before the other's is taken, or its descriptor would
        // leak.
        abort();
        state_ = other.state_;
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        temp_ = std::move(other.temp_);
        reason_ = std::move(other.reason_);
        mode_ = other.mode_;
        existed_ = other.existed_;
        owner_ = other.owner_;
        group_ = other.group_;
        // The source is left holding nothing, so its destructor neither closes the moved
        // descriptor nor clears busy.
        other.state_ = cantcreate;
        other.fd_ = -1;
        other.temp_.clear();
    }
    return *this;
}

replacement::~replacement() { abort(); }

replacement replacement::begin(const char* path, int infd) {
    replacement r;
    if (busy) {
        r.reason_ = why(ERROR_BUSY);
        return r;
    }
    r.path_ = backslashed(path);
    DWORD attrs = GetFileAttributesA(path);
    bool existed = attrs != INVALID_FILE_ATTRIBUTES;
    // A missing file goes on to be created. So does a missing folder: createfresh then fails, and
    // its reason names the folder.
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
        // Reading attributes is all that the type and identity checks need, and the output's
        // contents stay untouched.
        HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, shareall, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            r.state_ = inplace;
            return r;
        }
        bool isinput = samefile(h, infd);
        CloseHandle(h);
        if (isinput) {
            r.state_ = same;
            return r;
        }
        r.existed_ = true;
    }
    std::string folder = folderof(r.path_);
    std::string name;
    DWORD err = 0;
    // The temporary file lies beside the output, hence on the same volume, so that commit can
    // rename it. DELETE access is there for markdelete.
    HANDLE h = createfresh(folder, ".quorlex-", GENERIC_WRITE | DELETE, FILE_ATTRIBUTE_NORMAL, name, err);
    if (h == INVALID_HANDLE_VALUE) {
        // Without the right to add files to the folder, the output itself may still be writable,
        // so the caller is sent to write in place. Other errors are kept as the reason.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT) r.state_ = inplace;
        else r.reason_ = folder + ": " + why(err);
        return r;
    }
    // If the file can't be marked, nothing would remove it after a kill, so it is deleted by name
    // and the output is written in place.
    if (!markdelete(h, true)) {
        CloseHandle(h);
        DeleteFileA(name.c_str());
        r.state_ = inplace;
        return r;
    }
    r.fd_ = adopt(h, _O_WRONLY);
    if (r.fd_ < 0) {
        r.reason_ = folder + ": " + why(ERROR_TOO_MANY_OPEN_FILES);
        return r;
    }
    // Set only once nothing more can fail; an earlier return would leave it set with no object to
    // clear it.
    busy = true;
    r.temp_ = name;
    r.state_ = ok;
    return r;
}

fault replacement::commit() {
    // Works once: a second call finds temp_ empty and gets an error.
    if (state_ != ok || temp_.empty()) return {path_, why(ERROR_INVALID_HANDLE)};
    fault f;
    // The mark has to come off before the close, which would otherwise delete the finished file.
    // The close is made even if this fails, and the first error is the one kept.
    if (!markdelete(handleof(fd_), false)) f = {path_, why(GetLastError())};
    if (_close(fd_) != 0 && !f) f = {path_, why(GetLastError())};
    fd_ = -1;
    // ReplaceFile needs an existing output, so a new one is moved into place instead; the move's
    // flag covers a file that appeared there since begin.
    if (!f) {
        // ReplaceFile keeps the output's attributes and access rights.
        BOOL moved = existed_ ? ReplaceFileA(path_.c_str(), temp_.c_str(), nullptr,
                                                REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                                nullptr, nullptr)
                                 : MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (moved == 0) f = {path_, why(GetLastError())};
    }
    if (f) DeleteFileA(temp_.c_str());
    temp_.clear();
    busy = false;
    state_ = cantcreate;
    return f;
}

void replacement::abort() {
    // Closing the handle deletes the file it was marked for.
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
    // Only the holder of a temporary file may clear busy. After a commit or an earlier abort this
    // returns here, so the destructor can call it at any time.
    if (temp_.empty()) return;
    temp_.clear();
    busy = false;
    state_ = cantcreate;
}

patchtarget openpatch(const char* path, int infd) {
    patchtarget t;
    DWORD attrs = GetFileAttributesA(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        t.status = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? patchtarget::missing
                                                                             : patchtarget::cantopen;
        t.reason = why(err);
        return t;
    }
    // Told apart before the open, which would refuse a folder with a mere access error.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        t.status = patchtarget::notfile;
        return t;
    }
    // OPEN_EXISTING neither creates nor empties the file, as the bytes outside the patch must
    // stay.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, shareall, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        t.reason = why(GetLastError());
        return t;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        t.status = patchtarget::notfile;
        return t;
    }
    if (samefile(h, infd)) {
        CloseHandle(h);
        t.status = patchtarget::same;
        return t;
    }
    t.fd = adopt(h, _O_WRONLY);
    if (t.fd < 0) {
        t.reason = why(ERROR_TOO_MANY_OPEN_FILES);
        return t;
    }
    t.status = patchtarget::ok;
    return t;
}

fault patchat(int fd, const char* path, int64_t offset, const unsigned char* data, size_t len) {
    // writeall takes a negative offset to mean the current position, so one must be stopped here
    // or the bytes would land elsewhere without an error.
    if (offset < 0) return {path, why(ERROR_INVALID_PARAMETER)};
    if (DWORD err = writeall(handleof(fd), data, len, offset); err != 0) return {path, why(err)};
    return {};
}

// Reads from the start of the source and writes from at onwards: with at 100 and len 10, bytes 0-9
// go to 100-109. A source of 6 bytes "ends early" on the second read, when its 6 bytes are already
// in the target.
fault copyat(int from, const std::string& fromname, int to, const std::string& toname, int64_t at,
             int64_t len) {
    if (at < 0 || len < 0) return {toname, why(ERROR_INVALID_PARAMETER)};
    auto buf = block();
    HANDLE in = handleof(from), out = handleof(to);
    for (int64_t done = 0; done < len;) {
        int64_t left = len - done;
        DWORD want = DWORD(left < int64_t(spoolblock) ? left : int64_t(spoolblock));
        DWORD got = 0;
        OVERLAPPED o = offsetat(done);
        if (ReadFile(in, buf.get(), want, &got, &o) == 0) {
            DWORD err = GetLastError();
            // A read at an offset past the end may fail with this code instead of returning no
            // bytes, so both get the same text.
            return {fromname, err == ERROR_HANDLE_EOF ? "ends early" : why(err)};
        }
        if (got == 0) return {fromname, "ends early"};
        if (DWORD err = writeall(out, buf.get(), got, at + done); err != 0) return {toname, why(err)};
        done += got;
    }
    return {};
}

}  // namespace quorlex
