// The input and output files on Linux: open(2), fstat(2) and plain
// descriptors, with the loop devices and overlays of the same-file test,
// and what a run's descriptors are, asked once. files_win.cpp is the same
// layer for Windows.
#include "converter/platform/files.h"

#include <cerrno>
#include <cstdint>
#include <iterator>

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <linux/major.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "converter/platform/process.h"

namespace quorlex {

namespace {

// What the same-file test knows of a file, and where to ask for the rest:
// its file system is asked for (askfs) only when two regular files that
// are not one inode are compared.
struct fileid {
    struct stat st {};
    int fsok = -1;         // whether fs could be had; -1 until asked
    struct statfs fs {};   // of a regular file
    bool overlay = false;  // a regular file seen through an overlay
    bool loop = false;     // a loop device, over the file (lodev, loino)
    uint64_t lodev = 0, loino = 0;
    int fd = -1;                  // the descriptor it was asked of, or
    const char* path = nullptr;   // the name
};

void fsinfo(int statok, fileid& id) {
    id.fsok = statok == 0;
    id.overlay = statok == 0 && id.fs.f_type == OVERLAYFS_SUPER_MAGIC;
}

void loopinfo(int fd, fileid& id) {
    struct loop_info64 info {};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
        id.loop = true;
        id.lodev = info.lo_device;
        id.loino = info.lo_inode;
    }
}

bool isloop(const struct stat& st) { return S_ISBLK(st.st_mode) && major(st.st_rdev) == LOOP_MAJOR; }

// What fstat, fstatfs and isatty said of a descriptor, asked once: while
// a run holds its descriptors (holdfacts), for the standard ones and those
// openinput opened, until closefile closes one.
struct facts {
    bool held = false;
    int tty = -1;   // isatty's answer; -1 until asked
    int idok = -1;  // whether fileid could be had; -1 until asked
    fileid id;
};

bool holding = false;
// The facts of descriptors 0 to 7. All zero until holdfacts makes them,
// they take no room in the program's file, and the run writes them on
// the page of its other data.
union keptfacts {
    constexpr keptfacts() : none() {}
    explicit keptfacts(bool) : at() {}
    char none;
    facts at[8];
};
keptfacts kept;

facts* keptfor(int fd) {
    if (!holding || fd < 0 || fd >= int(std::size(kept.at)) || !kept.at[fd].held) return nullptr;
    return &kept.at[fd];
}

// Starts the facts of a descriptor just opened, when it can be held.
facts* holdnew(int fd) {
    if (!holding || fd < 0 || fd >= int(std::size(kept.at))) return nullptr;
    kept.at[fd] = {};
    kept.at[fd].held = true;
    return &kept.at[fd];
}

// The file system of the last regular file idat looked at: the one an open
// of the same path then finds, with no second question.
struct {
    bool ok = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct statfs fs {};
} lastpath;

bool askid(int fd, fileid& id) {
    id.fd = fd;
    if (fstat(fd, &id.st) != 0) return false;
    if (isloop(id.st)) loopinfo(fd, id);
    return true;
}

bool idof(int fd, fileid& id) {
    facts* f = keptfor(fd);
    if (f != nullptr && f->idok >= 0) {
        id = f->id;
        return f->idok == 1;
    }
    bool ok = askid(fd, id);
    if (f != nullptr) {
        f->idok = ok;
        f->id = id;
    }
    return ok;
}

// Whether fd, of which idof told st, is a terminal: only a character
// device can be one.
bool terminal(int fd, const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return false;
    facts* f = keptfor(fd);
    if (f != nullptr && f->tty >= 0) return f->tty == 1;
    int tty = isatty(fd) == 1;
    if (f != nullptr) f->tty = tty;
    return tty == 1;
}

// The mode of the file open as fd; false when it cannot be had.
bool modeof(int fd, mode_t& mode) {
    facts* f = keptfor(fd);
    if (f != nullptr && f->idok == 1) {
        mode = f->id.st.st_mode;
        return true;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    mode = st.st_mode;
    return true;
}

// By name, opening only a loop device, to ask for its backing file.
bool idat(const char* path, fileid& id) {
    id.path = path;
    if (stat(path, &id.st) != 0) return false;
    if (isloop(id.st)) {
        ownedfd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.open()) loopinfo(fd.get(), id);
    }
    return true;
}

// The file system of the regular file id, asked once: of the descriptor
// (and kept with its facts) or of the name (and kept for its open).
void askfs(fileid& id) {
    if (id.fsok >= 0) return;
    if (id.fd >= 0) {
        fsinfo(fstatfs(id.fd, &id.fs), id);
        facts* f = keptfor(id.fd);
        if (f != nullptr && f->idok == 1 && f->id.fsok < 0) {
            f->id.fsok = id.fsok;
            f->id.fs = id.fs;
            f->id.overlay = id.overlay;
        }
        return;
    }
    int statok = statfs(id.path, &id.fs);
    fsinfo(statok, id);
    lastpath.ok = holding && statok == 0;
    lastpath.dev = id.st.st_dev;
    lastpath.ino = id.st.st_ino;
    lastpath.fs = id.fs;
}

bool sametime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file o, seen through an overlay, is the file f of one of its
// layers. The overlay shows o with its own device number, and with the
// layer file's size, times, mode, owner and link count; the inode number
// is the layer file's when the layers share one file system, except after
// a copy to the upper layer, which keeps the lower file's number. Its file
// system figures are the upper layer's. So: the inode number, size and
// times (to the nanosecond of the last change) all equal; or, for f on the
// upper layer's file system, all the rest equal.
bool layerfile(const fileid& o, const fileid& f) {
    const struct stat& x = o.st;
    const struct stat& y = f.st;
    if (!o.overlay || f.overlay || x.st_size != y.st_size || !sametime(x.st_mtim, y.st_mtim) ||
        !sametime(x.st_ctim, y.st_ctim))
        return false;
    if (x.st_ino == y.st_ino) return true;
    bool upperfs = o.fs.f_bsize == f.fs.f_bsize && o.fs.f_blocks == f.fs.f_blocks && o.fs.f_files == f.fs.f_files;
    return upperfs && x.st_mode == y.st_mode && x.st_uid == y.st_uid && x.st_gid == y.st_gid &&
           x.st_nlink == y.st_nlink && x.st_blocks == y.st_blocks;
}

// The loop device l reads and writes the file f.
bool backs(const fileid& l, const fileid& f) {
    return l.loop && l.lodev == uint64_t(f.st.st_dev) && l.loino == uint64_t(f.st.st_ino);
}

bool sameid(fileid& a, fileid& b) {
    const struct stat& x = a.st;
    const struct stat& y = b.st;
    if (x.st_dev == y.st_dev && x.st_ino == y.st_ino) return true;
    // Another node of the same block device.
    if (S_ISBLK(x.st_mode) && S_ISBLK(y.st_mode) && x.st_rdev == y.st_rdev) return true;
    // A loop device over the other file, or two loop devices over one file.
    if (backs(a, b) || backs(b, a) || (a.loop && b.loop && a.lodev == b.lodev && a.loino == b.loino))
        return true;
    if (!S_ISREG(x.st_mode) || !S_ISREG(y.st_mode)) return false;
    askfs(a);
    askfs(b);
    return (a.overlay || b.overlay) && (layerfile(a, b) || layerfile(b, a));
}

// Whether the file system knows the size of the file open as fd. Files of
// procfs and sysfs state sizes that have nothing to do with what a read
// gives; a file that states 0 bytes and still gives one is of that kind
// too. This is the one place that tells such inputs apart.
// id holds fstat's answer, and fstatfs's unless the file is on a device.
bool sizeknown(int fd, const fileid& id) {
    const struct stat& st = id.st;
    if (id.fsok == 1 && (id.fs.f_type == PROC_SUPER_MAGIC || id.fs.f_type == SYSFS_MAGIC)) return false;
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        unsigned char c;
        ssize_t n;
        do n = ::read(fd, &c, 1);
        while (n < 0 && errno == EINTR);
        // Nothing was read when there is nothing: the offset is still 0.
        if (n > 0) return false;
    }
    return true;
}

// Makes the reads of fd, opened with no flag F_SETFL changes but
// O_NONBLOCK, block; false when that fails.
bool blocking(int fd) { return fcntl(fd, F_SETFL, 0) == 0; }

// Whether the reads of the regular file id block with O_NONBLOCK set too:
// on a local file system of those named here, which never look at the
// flag. Another (FUSE, a network one) may hand it on to a server.
bool blocksanyway(const fileid& id) {
    if (!S_ISREG(id.st.st_mode) || id.fsok != 1) return false;
    switch (id.fs.f_type) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

input openinput(const char* path) {
    input in;
    ownedfd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.open()) return in;
    fileid id;
    id.fd = fd.get();
    const struct stat& st = id.st;
    if (fstat(fd.get(), &id.st) != 0 || S_ISDIR(st.st_mode)) {
        in.status = input::cantopen;
        return in;
    }
    // A regular file the path check has just looked at is on the file
    // system it found there. Procfs and sysfs are on no device: a file
    // whose device number has a major is on neither, and its file system
    // waits until the same-file test needs it.
    if (S_ISREG(st.st_mode) && lastpath.ok && lastpath.dev == st.st_dev && lastpath.ino == st.st_ino) {
        id.fs = lastpath.fs;
        fsinfo(0, id);
    } else if (major(st.st_dev) == 0) {
        fsinfo(fstatfs(fd.get(), &id.fs), id);
    }
    // The backing file of a loop device is asked for when it is needed.
    facts* f = holdnew(fd.get());
    if (f != nullptr && !isloop(st)) {
        f->idok = 1;
        f->id = id;
    }
    if (!sizeknown(fd.get(), id)) {
        // The byte sizeknown may have read is read again in the copy.
        in.status = lseek(fd.get(), 0, SEEK_SET) == 0 ? input::unsized : input::cantsize;
    } else if (S_ISREG(st.st_mode)) {
        in.size = st.st_size;
        in.status = input::ok;
    } else if (S_ISBLK(st.st_mode)) {
        off_t end = lseek(fd.get(), 0, SEEK_END);
        in.size = end;
        in.status = end >= 0 && lseek(fd.get(), 0, SEEK_SET) == 0 ? input::ok : input::cantsize;
    } else {
        in.status = input::cantsize;
    }
    if (in.status == input::ok || in.status == input::unsized) {
        // Reads of a file block as usual.
        if (!blocksanyway(id) && !blocking(fd.get())) in.status = input::cantopen;
    }
    if (in.status == input::ok || in.status == input::unsized) in.fd = fd.release();
    return in;
}

input openstream(const char* path) {
    input in;
    // A FIFO waits for its writer, as any reader of one does. Anything else
    // is opened with O_NONBLOCK, for the open alone: a device that would
    // wait to be opened (a tape, a serial line) does not hold the run up.
    struct stat named;
    bool fifo = stat(path, &named) == 0 && S_ISFIFO(named.st_mode);
    ownedfd fd(open(path, O_RDONLY | (fifo ? 0 : O_NONBLOCK) | O_NOCTTY | O_CLOEXEC));
    if (!fd.open()) return in;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode) || !blocking(fd.get())) return in;
    in.fd = fd.release();
    in.status = input::ok;
    return in;
}

input openstdin() {
    input in;
    if (wasclosed(0)) return in;
    ownedfd fd(fcntl(0, F_DUPFD_CLOEXEC, 3));
    struct stat st;
    if (!fd.open() || fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return in;
    in.status = input::unsized;
    off_t at = lseek(fd.get(), 0, SEEK_CUR);
    if (at >= 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        struct statfs fs;
        bool special = fstatfs(fd.get(), &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
        off_t end = S_ISREG(st.st_mode) ? st.st_size : lseek(fd.get(), 0, SEEK_END);
        // A stated size of 0 may hide bytes; such a file is copied too.
        if (!special && end > 0 && end >= at && lseek(fd.get(), at, SEEK_SET) == at) {
            in.status = input::ok;
            in.at = at;
            in.size = end - at;
        } else if (S_ISBLK(st.st_mode) && lseek(fd.get(), at, SEEK_SET) != at) {
            in.status = input::cantopen;
            return in;
        }
    }
    in.fd = fd.release();
    return in;
}

void binarymode(int) {}

void holdfacts() {
    kept = keptfacts(true);
    holding = true;
    for (int fd = 0; fd <= 2; ++fd) kept.at[fd].held = true;
}

int knownterminal(int fd) {
    facts* f = keptfor(fd);
    if (f == nullptr) return -1;
    if (f->tty >= 0) return f->tty;
    // Only a character device can be one.
    return f->idok == 1 && !S_ISCHR(f->id.st.st_mode) ? 0 : -1;
}

bool samefd(int a, int b) {
    if (a == b) return true;
    fileid x, y;
    return idof(a, x) && !terminal(a, x.st) && idof(b, y) && !terminal(b, y.st) && !S_ISSOCK(x.st.st_mode) &&
           !S_ISSOCK(y.st.st_mode) && sameid(x, y);
}

bool lockoutput(int fd) {
    mode_t mode;
    if (!modeof(fd, mode) || !S_ISREG(mode)) return true;
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

int64_t bytesleft(int fd) {
    struct stat st {};
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < at) return -1;
    return int64_t(st.st_size - at);
}

bool seekto(int fd, int64_t pos) { return lseek(fd, off_t(pos), SEEK_SET) == off_t(pos); }

output openoutput(const char* path, int infd, bool empty) {
    output out;
    // Opened without O_TRUNC: the file is emptied only once it is known not
    // to be the input, nor another run's output.
    ownedfd fd(open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    fileid o, i;
    if (!fd.open() || !idof(fd.get(), o) || !idof(infd, i)) return out;
    if (sameid(o, i)) {
        out.status = output::same;
        return out;
    }
    if (S_ISREG(o.st.st_mode)) {
        if (!lockoutput(fd.get())) {
            out.status = output::busy;
            return out;
        }
        if (empty && ftruncate(fd.get(), 0) != 0) return out;
    }
    out.status = output::ok;
    out.fd = fd.release();
    return out;
}

bool emptyfile(int fd) {
    mode_t mode;
    if (!modeof(fd, mode)) return false;
    return !S_ISREG(mode) || (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
}

bool isfile(int fd, const char* path) {
    if (path == nullptr) return false;
    fileid a, b;
    return idof(fd, a) && !terminal(fd, a.st) && idat(path, b) && sameid(a, b);
}

bool closefile(int fd) {
    if (facts* f = keptfor(fd)) *f = {};
    // After EINTR the descriptor is gone on Linux; retrying could close
    // another one.
    return close(fd) == 0 || errno == EINTR;
}

std::ptrdiff_t fdsource::read(unsigned char* buf, size_t len) {
    for (;;) {
        ssize_t n = ::read(fd_, buf, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool fdsink::write(const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd_, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A socket's reader that went away may also reset it.
            broken_ = n < 0 && (errno == EPIPE || errno == ECONNRESET);
            return false;
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace quorlex
