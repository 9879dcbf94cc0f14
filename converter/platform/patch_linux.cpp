// Whole-or-untouched patches on Linux: the old bytes kept in a journal
// beside the target, synced before the first byte changes, and the caught
// signals held back meanwhile; patch_win.cpp is the Windows half.
#include "converter/platform/patch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/platform/blocked_posix.h"
#include "converter/platform/spool_os.h"

namespace quorlex {

using os::why;

namespace {

// The journal: this header, padded to a page so the bytes start on one,
// then the bytes it keeps.
constexpr int64_t headsize = 4096;
constexpr char magic[] = "quorlex patch journal 1\n";

// The target the bytes are of (device and inode), its length before the
// patch, and the range kept: kept bytes from at on.
struct head {
    unsigned long long dev = 0, ino = 0;
    long long size = 0, at = 0, kept = 0;
};

void step() {
    if (beforestep != nullptr) beforestep();
}

std::string folderpart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The folder's entries on the disk; a file system without that for folders
// has nothing to sync.
int syncfolder(const std::string& path) {
    ownedfd d(open(folderpart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.open()) return errno;
    return fsync(d.get()) == 0 || errno == EINVAL ? 0 : errno;
}

// A regular file's length, a block device's size; -1 for anything else.
int64_t lengthof(int fd, bool& regular) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    regular = S_ISREG(st.st_mode);
    if (regular) return st.st_size;
    return S_ISBLK(st.st_mode) ? lseek(fd, 0, SEEK_END) : -1;
}

bool readhead(int fd, head& h) {
    char buf[headsize + 1] = {};
    os::syserr err = 0;
    long long n = os::readat(fd, reinterpret_cast<unsigned char*>(buf), headsize, 0, err);
    if (n != headsize || std::memcmp(buf, magic, sizeof magic - 1) != 0) return false;
    return std::sscanf(buf + sizeof magic - 1, "%llu %llu %lld %lld %lld", &h.dev, &h.ino, &h.size, &h.at,
                       &h.kept) == 5 &&
           h.size >= 0 && h.at >= 0 && h.kept >= 0;
}

// The kept bytes written back over the target, and its old length: the
// system's text for a failure, empty for none.
std::string putback(int journal, int fd, const head& h) {
    if (fault f = copyat(journal, "", fd, "", h.at, h.kept, headsize)) return f.why;
    bool regular = false;
    int64_t now = lengthof(fd, regular);
    step();
    if (regular && now != h.size && ftruncate(fd, off_t(h.size)) != 0) return why(os::syserr(errno));
    return {};
}

// The old bytes of a patch, kept until it is whole: in the journal beside
// the target (named, synced) or in a temporary copy of the temporary folder.
class undocopy {
public:
    undocopy(int target, const std::string& targetname) : target_(target), targetname_(targetname) {}
    ~undocopy() { drop(); }
    undocopy(const undocopy&) = delete;
    undocopy& operator=(const undocopy&) = delete;

    // Keeps the h.kept bytes of the target from h.at on. A fault names the
    // target (it could not be read) or the temporary folder.
    putfault keep(const head& h);
    // Puts them back: the reason for a failure, empty for none. The journal
    // stays where that fails.
    std::string undo() {
        if (!fd_.open()) return {};
        std::string err = putback(fd_.get(), target_, h_);
        if (err.empty()) err = finish();
        if (!err.empty()) left_.swap(journal_);
        return err;
    }
    // Done with: the target's new bytes first on the disk, then the journal
    // removed. The reason for a failure of the target's sync.
    std::string finish() {
        if (!journal_.empty() && fdatasync(target_) != 0 && errno != EINVAL) return why(os::syserr(errno));
        drop();
        return {};
    }
    // The journal an undo that failed has left.
    const std::string& left() const { return left_; }

private:
    // Writes the head and the bytes into fd_: the reason for a failure,
    // which is the target's when readfault is set; empty for none.
    std::string fill(bool& readfault);
    bool beside();
    void drop() {
        if (journal_.empty()) return;
        step();
        unlink(journal_.c_str());
        syncfolder(journal_);
        journal_.clear();
    }

    int target_;
    const std::string& targetname_;
    head h_;
    ownedfd fd_;
    std::string journal_;  // its name, while it has one
    std::string left_;     // ... once left for the next patch to undo
};

std::string undocopy::fill(bool& readfault) {
    char text[headsize] = {};
    std::snprintf(text, sizeof text, "%s%llu %llu %lld %lld %lld\n", magic, h_.dev, h_.ino, h_.size, h_.at,
                  h_.kept);
    if (os::syserr e = os::writeall(fd_.get(), reinterpret_cast<const unsigned char*>(text), headsize, 0))
        return why(e);
    fault f = copyat(target_, targetname_, fd_.get(), "", headsize, h_.kept, h_.at);
    readfault = f && f.where == targetname_;
    return f.why;
}

// The journal made unnamed, filled and synced, and only then given its
// name, which it never takes from another file: a journal under that name
// is always whole. Where the file system makes no unnamed files, a named
// temporary one is linked to it instead (and a kill meanwhile leaves that).
bool undocopy::beside() {
    const std::string name = journalof(targetname_);
    const std::string folder = folderpart(targetname_);
    std::string temp;
    fd_ = ownedfd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd_.open()) {
        temp = folder + (folder.back() == '/' ? "" : "/") + ".quorlex-XXXXXX";
        fd_ = ownedfd(mkostemp(temp.data(), O_CLOEXEC));
        if (!fd_.open()) return false;
    }
    bool readfault = false;
    bool ok = fill(readfault).empty() && fsync(fd_.get()) == 0;
    if (ok) {
        step();
        if (temp.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            ok = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                 (errno == ENOENT && linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0);
        } else {
            ok = link(temp.c_str(), name.c_str()) == 0;
        }
    }
    if (!temp.empty()) unlink(temp.c_str());
    if (!ok) {
        fd_.close();
        return false;
    }
    journal_ = name;
    if (syncfolder(name) != 0) {
        drop();
        return false;
    }
    return true;
}

putfault undocopy::keep(const head& h) {
    h_ = h;
    putfault f;
    if (beside()) return f;
    spooled s = spoolfile();
    fd_ = ownedfd(s.fd);
    bool readfault = false;
    std::string err = s.status == spooled::ok ? fill(readfault) : s.reason;
    if (err.empty()) return f;
    fd_.close();
    f.side = readfault ? putfault::target : putfault::undo;
    f.where = readfault ? targetname_ : s.folder;
    f.why = err;
    return f;
}

}  // namespace

std::string journalof(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".quorlex-undo";
}

rollback undojournal(int fd, const std::string& path) {
    rollback u;
    u.journal = journalof(path);
    auto fail = [&](const std::string& reason) {
        u.status = rollback::failed;
        u.reason = reason;
        return u;
    };
    ownedfd j(open(u.journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!j.open()) return errno == ENOENT ? u : fail(why(os::syserr(errno)));
    head h;
    struct stat js, ts;
    if (fstat(j.get(), &js) != 0 || fstat(fd, &ts) != 0) return fail(why(os::syserr(errno)));
    if (!S_ISREG(js.st_mode) || !readhead(j.get(), h) || js.st_size != headsize + h.kept)
        return fail("not a patch journal");
    if (h.dev != ts.st_dev || h.ino != ts.st_ino) return fail("the journal of another file");
    blocked b;
    if (std::string err = putback(j.get(), fd, h); !err.empty()) return fail(err);
    if (fdatasync(fd) != 0 && errno != EINVAL) return fail(why(os::syserr(errno)));
    step();
    if (unlink(u.journal.c_str()) != 0) return fail(why(os::syserr(errno)));
    syncfolder(u.journal);
    u.status = rollback::done;
    return u;
}

putfault putpatch(int from, const std::string& fromname, int to, const std::string& toname, int64_t at,
                  int64_t len) {
    putfault f;
    if (at < 0 || len < 0) {
        f.where = toname;
        f.why = why(EINVAL);
        return f;
    }
    if (len == 0) return f;
    blocked b;
    bool regular = false;
    const int64_t size = lengthof(to, regular);
    const int flags = fcntl(to, F_GETFL);
    struct stat st;
    undocopy old(to, toname);
    if (size >= 0 && flags >= 0 && (flags & O_ACCMODE) == O_RDWR && fstat(to, &st) == 0) {
        head h;
        h.dev = st.st_dev;
        h.ino = st.st_ino;
        h.size = size;
        h.at = at;
        h.kept = at >= size ? 0 : size - at < len ? size - at : len;
        if (putfault k = old.keep(h)) return k;
    }
    step();
    if (fault room = makeroom(to, toname, at, len)) {
        f.where = room.where;
        f.why = room.why;
        return f;
    }
    fault w = copyat(from, fromname, to, toname, at, len);
    std::string synced = w ? std::string() : old.finish();
    if (!w && synced.empty()) return f;
    f.side = w && w.where != toname ? putfault::copy : putfault::target;
    f.where = w ? w.where : toname;
    f.why = w ? w.why : synced;
    if (!old.undo().empty() && !old.left().empty()) f.why += "; its old bytes are kept in " + old.left();
    return f;
}

}  // namespace quorlex
