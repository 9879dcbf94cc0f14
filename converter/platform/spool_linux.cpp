// Temporary copies, replacement by rename and patching on Linux (unnamed
// files, /proc/self/fd); spool_win.cpp is the Windows half, spool.cpp what
// the two share.
#include "converter/platform/spool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "converter/platform/blocked_posix.h"
#include "converter/platform/files.h"
#include "converter/platform/spool_os.h"

namespace quorlex {

namespace os {

const syserr badarg = EINVAL;

std::string why(syserr err) { return std::strerror(int(err)); }

std::string systemtemp() { return "/tmp"; }

long long readsome(int fd, unsigned char* buf, size_t len, syserr& err) {
    for (;;) {
        ssize_t n = read(fd, buf, len);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        // Non-blocking: shared with a parent, say.
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
    }
    err = syserr(errno);
    return -1;
}

long long readat(int fd, unsigned char* buf, size_t len, int64_t offset, syserr& err) {
    for (;;) {
        ssize_t n = pread(fd, buf, len, off_t(offset));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        err = syserr(errno);
        return -1;
    }
}

syserr writeall(int fd, const unsigned char* buf, size_t len, int64_t offset) {
    while (len > 0) {
        ssize_t n = offset < 0 ? write(fd, buf, len) : pwrite(fd, buf, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return syserr(errno);
        if (n == 0) return ENOSPC;  // the end of a device
        buf += n;
        len -= size_t(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}

bool hole(int fd, uint64_t n, syserr& err) {
    struct stat st {};
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > at) return false;
    err = 0;
    if (n > uint64_t(INT64_MAX - at))
        err = EFBIG;
    else if (ftruncate(fd, at + off_t(n)) != 0 || lseek(fd, off_t(n), SEEK_CUR) < 0)
        err = syserr(errno);
    return true;
}

syserr rewind(int fd) { return lseek(fd, 0, SEEK_SET) == 0 ? 0 : syserr(errno); }

std::FILE* streamof(int fd, syserr& err) {
    std::FILE* f = fdopen(fd, "w+b");
    if (f == nullptr) err = syserr(errno);
    return f;
}

}  // namespace os

using os::why;

namespace {

bool samefile(int fd, int infd) {
    struct stat a, b;
    if (infd < 0 || fstat(fd, &a) != 0 || fstat(infd, &b) != 0) return false;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    // Another node of the same block device is the same file too.
    return S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev;
}

mode_t currentumask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// The temporary file of the replacement under way, for the signal handler:
// a fixed buffer it can read without allocating. armed is set only while the
// buffer holds the name of a file that exists. made and madearmed are the
// same for the empty file a new output's name holds until the rename.
char pending[4096];
volatile sig_atomic_t armed = 0;
char made[4096];
volatile sig_atomic_t madearmed = 0;
bool hooked = false;  // the handlers are in place, previous holds the old ones
bool active = false;  // a replacement is under way
struct sigaction previous[sizeof caught / sizeof caught[0]];

void onsignal(int sig) {
    int saved = errno;
    if (armed) unlink(pending);
    if (madearmed) unlink(made);
    armed = 0;
    madearmed = 0;
    // The signal stays blocked until this returns; then it takes its
    // previous action, which ends the process unless it was handled.
    for (size_t i = 0; i < sizeof caught / sizeof caught[0]; ++i)
        if (caught[i] == sig) sigaction(sig, &previous[i], nullptr);
    raise(sig);
    errno = saved;
}

// Called with the signals blocked. A signal that was ignored (a run under
// nohup) stays ignored: it must not end the run now.
void hook() {
    if (hooked) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onsignal;
    sigemptyset(&sa.sa_mask);
    for (int s : caught) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    hooked = true;
    for (size_t i = 0; i < sizeof caught / sizeof caught[0]; ++i) {
        sigaction(caught[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) sigaction(caught[i], &sa, nullptr);
    }
}

void arm(const std::string& temp) {
    std::memcpy(pending, temp.c_str(), temp.size() + 1);
    armed = 1;
    hook();
}

void disarm() {
    armed = 0;
    madearmed = 0;
    pending[0] = made[0] = '\0';
    if (!hooked) return;
    hooked = false;
    for (size_t i = 0; i < sizeof caught / sizeof caught[0]; ++i) sigaction(caught[i], &previous[i], nullptr);
}

// The names of fd's extended attributes; none where the file system has
// none. False when they cannot be read.
bool xattrnames(int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        ssize_t n = flistxattr(fd, nullptr, 0);
        if (n < 0) return errno == ENOTSUP;
        std::string buf(size_t(n), '\0');
        n = flistxattr(fd, buf.data(), buf.size());
        if (n < 0 && errno == ERANGE) continue;  // grown meanwhile
        if (n < 0) return false;
        for (size_t at = 0; at < size_t(n);) {
            size_t end = buf.find('\0', at);
            if (end == std::string::npos) end = size_t(n);
            names.push_back(buf.substr(at, end - at));
            at = end + 1;
        }
        return true;
    }
}

// The value of fd's attribute name; false when it has none or it cannot be
// read.
bool xattrvalue(int fd, const std::string& name, std::string& value) {
    for (;;) {
        ssize_t n = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (n < 0) return false;
        value.assign(size_t(n), '\0');
        n = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (n < 0 && errno == ERANGE) continue;
        if (n < 0) return false;
        value.resize(size_t(n));
        return true;
    }
}

// Gives the new copy the old file's owner and group and its extended
// attributes (its ACL among them, system.posix_acl_access), and takes away
// those it got from its folder: false where the system refuses any of it
// (another user's file, a group the run is not in, an attribute only a
// privileged process may set).
bool keepattrs(int old, int copy, uid_t uid, gid_t gid) {
    struct stat st;
    if (fstat(copy, &st) != 0) return false;
    if ((st.st_uid != uid || st.st_gid != gid) && fchown(copy, uid, gid) != 0) return false;
    std::vector<std::string> want, have;
    if (!xattrnames(old, want) || !xattrnames(copy, have)) return false;
    for (const std::string& n : have)
        if (std::find(want.begin(), want.end(), n) == want.end() && fremovexattr(copy, n.c_str()) != 0) return false;
    std::string v, w;
    for (const std::string& n : want) {
        if (!xattrvalue(old, n, v)) return false;
        // One the copy has already (a security label) is not set again.
        if (xattrvalue(copy, n, w) && w == v) continue;
        if (fsetxattr(copy, n.c_str(), v.data(), v.size(), 0) != 0) return false;
    }
    return true;
}

// Opens the existing file path, without changing it, to hold the lock
// openoutput takes: the descriptor (holding no lock where the file system
// has none: then it is written unlocked, as openoutput does), -1 when it
// cannot be opened, or -2 when another run holds it.
int lockfile(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A file the run may write but not read.
    if (fd < 0) fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (lockoutput(fd)) return fd;
    closefile(fd);
    return -2;
}

// Makes the new output path, empty, and takes its lock, so that another run
// of either direction finds it in use until the rename: the descriptor, -1
// where it cannot be made (writing in place then says why), or -2 when the
// name was taken meanwhile. Called with the signals blocked: it is removed
// if the run is ended first.
int makelocked(const std::string& path) {
    if (path.size() >= sizeof made) return -1;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? -2 : -1;
    std::memcpy(made, path.c_str(), path.size() + 1);
    madearmed = 1;
    hook();
    // Nobody else can hold the lock of a file this new but through a race
    // lost to another run.
    if (!lockoutput(fd)) {
        closefile(fd);
        return -2;
    }
    return fd;
}

// Removes the empty output made by makelocked, if path still names it.
void unmake(const std::string& path, int fd) {
    struct stat a, b;
    if (fd >= 0 && fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino && b.st_size == 0)
        unlink(path.c_str());
    madearmed = 0;
    made[0] = '\0';
}

// Gives the unnamed file fd (O_TMPFILE) a fresh name in folder, set in
// name: the error, or 0.
int linkfresh(int fd, const std::string& folder, std::string& name) {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t seed = uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 30) ^ (uint64_t(getpid()) << 44);
    for (int tries = 0; tries < 100; ++tries) {
        name = folder + "/.quorlex-";
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            name += chars[(seed >> 33) % 62];
        }
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        int err = errno;
        if (err == EEXIST) continue;
        // Without /proc: the call that needs no path, but a privilege.
        if (err == ENOENT && linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        return err;
    }
    return EEXIST;
}

// Writes the bytes of the file from over those of the file to, which is
// emptied first and keeps its inode; the fault names to.
fault overwrite(const std::string& from, const std::string& to) {
    ownedfd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.open()) return {to, why(errno)};
    ownedfd out(open(to.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!out.open() || fstat(in.get(), &st) != 0 || ftruncate(out.get(), 0) != 0) return {to, why(errno)};
    if (fault f = copyat(in.get(), to, out.get(), to, 0, st.st_size)) return f;
    if (!out.close()) return {to, why(errno)};
    return {};
}

// The name of the file path leads to, found by opening it, so that the
// kernel's rules on following links apply; empty where it cannot be opened
// or has no name to be had (no /proc).
std::string resolved(const char* path) {
    ownedfd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.open()) fd = ownedfd(open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.open()) return {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    char buf[4096];
    ssize_t n = readlink(self.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf || buf[0] != '/') return {};
    std::string real(buf, size_t(n));
    // Still the file opened: not unlinked or renamed meanwhile.
    struct stat a, b;
    if (fstat(fd.get(), &a) != 0 || stat(real.c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return {};
    return real;
}

// Whether a file system is mounted on path itself, where the system can
// tell.
bool mountroot(const std::string& path) {
    constexpr unsigned long long rootbit = 0x2000;  // STATX_ATTR_MOUNT_ROOT
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx) != 0) return false;
    return (sx.stx_attributes_mask & rootbit) != 0 && (sx.stx_attributes & rootbit) != 0;
}

std::string folderof(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

spooled spoolfile() {
    spooled s;
    s.folder = tempfolder();
    s.fd = open(s.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (s.fd < 0) {
        // Not every file system or kernel has O_TMPFILE; where the folder
        // itself is at fault, mkostemp says why.
        std::string name = s.folder + "/quorlex-XXXXXX";
        s.fd = mkostemp(name.data(), O_CLOEXEC);
        if (s.fd < 0) {
            s.reason = why(errno);
            return s;
        }
        unlink(name.c_str());
    }
    s.status = spooled::ok;
    return s;
}

replacement replacement::begin(const char* path, int infd) {
    replacement r;
    if (active) {
        r.reason_ = why(EBUSY);
        return r;
    }
    r.path_ = path;
    struct stat st;
    bool existed = lstat(path, &st) == 0;
    if (existed && S_ISLNK(st.st_mode)) {
        // The file a link points to is replaced, not the link. The kernel
        // follows it, by its own rules (fs.protected_symlinks): a link it
        // will not follow is left to writing in place, which it refuses too.
        std::string real = resolved(path);
        if (real.empty() || lstat(real.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
            r.state_ = inplace;
            return r;
        }
        r.path_ = real;
    }
    if (existed) {
        if (!S_ISREG(st.st_mode)) {
            r.state_ = inplace;
            return r;
        }
        ownedfd probe(open(r.path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (probe.open() && samefile(probe.get(), infd)) {
            r.state_ = same;
            return r;
        }
        // A file the run may not write is not replaced behind its back:
        // writing in place then fails as it would without a replacement.
        // Nor can a file mounted on its name (a bind mount, as containers
        // get theirs) be renamed over.
        if (faccessat(AT_FDCWD, r.path_.c_str(), W_OK, AT_EACCESS) != 0 || mountroot(r.path_)) {
            r.state_ = inplace;
            return r;
        }
        r.existed_ = true;
        r.mode_ = st.st_mode & 07777;
    } else {
        r.mode_ = 0666 & ~currentumask();
    }
    std::string folder = folderof(r.path_);
    if (existed) {
        // In a sticky folder (/tmp) only a file's owner may rename over it.
        struct stat fst;
        if (stat(folder.c_str(), &fst) == 0 && (fst.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
            geteuid() != st.st_uid && geteuid() != fst.st_uid) {
            r.state_ = inplace;
            return r;
        }
    }
    // The lock is the replacement's only once it is under way: every other
    // return lets it go, and writing in place, openoutput takes it itself.
    ownedfd lock;
    bool made = false;
    if (existed) {
        int fd = lockfile(r.path_.c_str());
        if (fd == -2) {
            r.state_ = busy;
            return r;
        }
        lock = ownedfd(fd);
    } else {
        blocked b;
        int fd = makelocked(r.path_);
        if (fd == -2) {
            r.state_ = busy;
            return r;
        }
        lock = ownedfd(fd);
        made = lock.open();
    }
    // Every return but the replacement's start removes the new output again.
    auto giveup = [&] {
        if (!made) return;
        blocked b;
        unmake(r.path_, lock.get());
        if (!armed) disarm();
    };
    std::string name = folder + "/.quorlex-XXXXXX";
    if (name.size() >= sizeof pending) {
        giveup();
        r.reason_ = folder + ": " + why(ENAMETOOLONG);
        return r;
    }
    // Unnamed until the commit where the system can make such a file: a run
    // killed outright (SIGKILL, the system going down) leaves nothing. Any
    // failure is left to mkostemp, which says it as before.
    // The replacement is under way with fd: it holds the lock from here.
    auto started = [&](int fd) {
        active = true;
        r.fd_ = ownedfd(fd);
        r.lock_ = std::move(lock);
        r.made_ = made;
        r.state_ = ok;
        return std::move(r);
    };
    // A copy that cannot have the old file's owner, group and attributes is
    // no replacement for it: the file is written in place instead.
    auto keeps = [&](int fd) {
        if (!existed || (lock.open() && keepattrs(lock.get(), fd, st.st_uid, st.st_gid))) return true;
        closefile(fd);
        r.state_ = inplace;
        return false;
    };
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (!keeps(fd)) return r;
        r.unnamed_ = true;
        return started(fd);
    }
    blocked b;
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        giveup();
        if (err == EACCES || err == EPERM || err == EROFS) {
            r.state_ = inplace;
        } else {
            r.reason_ = folder + ": " + why(err);
        }
        return r;
    }
    if (!keeps(fd)) {
        unlink(name.c_str());
        return r;
    }
    arm(name);
    r.temp_ = name;
    return started(fd);
}

fault replacement::commit() {
    if (state_ != ok) return {path_, why(EBADF)};
    fault f;
    // The mode last: the owner, given at the start, cleared the set-user-ID
    // bits, and the ACL set its group bits to its mask, which they are.
    if (fchmod(fd_.get(), mode_t(mode_)) != 0) f = {path_, why(errno)};
    blocked b;
    // Named only now, for the rename, and removed again should that fail.
    if (unnamed_ && !f) {
        std::string name;
        if (int err = linkfresh(fd_.get(), folderof(path_), name); err != 0) {
            f = {path_, why(os::syserr(err))};
        } else {
            temp_ = name;
            arm(temp_);
        }
    }
    // Some file systems report a failed write only at close.
    if (!fd_.close() && !f) f = {path_, why(errno)};
    bool renamed = false;
    if (!f) {
        if (beforestep != nullptr) beforestep();
        renamed = rename(temp_.c_str(), path_.c_str()) == 0;
        // A file mounted on its name, which begin could not tell, cannot be
        // renamed over: its bytes are written over in place instead.
        if (!renamed && existed_ && (errno == EBUSY || errno == EXDEV))
            f = overwrite(temp_, path_);
        else if (!renamed)
            f = {path_, why(errno)};
    }
    if (!renamed && !temp_.empty()) unlink(temp_.c_str());
    if (f && made_) unmake(path_, lock_.get());
    made_ = false;
    disarm();
    temp_.clear();
    unnamed_ = false;
    active = false;
    state_ = cantcreate;
    // Another run opening the output now opens the new file.
    lock_.close();
    return f;
}

void replacement::abort() {
    fd_.close();
    if (state_ != ok) {
        lock_.close();
        return;
    }
    blocked b;
    if (!temp_.empty()) unlink(temp_.c_str());
    if (made_) unmake(path_, lock_.get());
    made_ = false;
    lock_.close();
    disarm();
    temp_.clear();
    unnamed_ = false;
    active = false;
    state_ = cantcreate;
}

fault makeroom(int fd, const std::string& name, int64_t at, int64_t len) {
    if (at < 0 || len < 0) return {name, why(EINVAL)};
    struct stat st;
    if (len == 0 || fstat(fd, &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) {
        off_t end = lseek(fd, 0, SEEK_END);
        if (end >= 0 && (at > end || len > end - at)) return {name, why(ENOSPC)};
        return {};
    }
    if (!S_ISREG(st.st_mode)) return {};
    // fallocate itself, not posix_fallocate: where the file system has no
    // way to reserve, the C library would write zeros in its place.
    int err;
    do err = fallocate(fd, 0, off_t(at), off_t(len)) == 0 ? 0 : errno;
    while (err == EINTR);
    // Anything else (no support, say) is left to the writes to find.
    if (err != ENOSPC && err != EFBIG && err != EDQUOT) return {};
    struct stat now;
    if (fstat(fd, &now) == 0 && now.st_size != st.st_size) (void)!ftruncate(fd, st.st_size);
    return {name, why(os::syserr(err))};
}

patchtarget openpatch(const char* path, int infd) {
    patchtarget t;
    struct stat st;
    if (stat(path, &st) != 0) {
        t.status = errno == ENOENT ? patchtarget::missing : patchtarget::cantopen;
        t.reason = why(errno);
        return t;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        t.status = patchtarget::notfile;
        return t;
    }
    // O_NONBLOCK: should the name have become a FIFO meanwhile, opening it
    // does not wait for a reader. Read too, for the bytes a patch keeps
    // until it is whole, where the run may.
    ownedfd fd(open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.open()) fd = ownedfd(open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.open()) {
        t.reason = why(errno);
        return t;
    }
    if (fstat(fd.get(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) {
        t.status = patchtarget::notfile;
        return t;
    }
    if (samefile(fd.get(), infd)) {
        t.status = patchtarget::same;
        return t;
    }
    // Held until fd is closed, as openoutput holds it.
    if (!lockoutput(fd.get())) {
        t.status = patchtarget::busy;
        return t;
    }
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        t.reason = why(errno);
        return t;
    }
    t.fd = fd.release();
    t.status = patchtarget::ok;
    return t;
}

}  // namespace quorlex
