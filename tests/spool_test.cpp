// Temporary copies of inputs without a size, outputs replaced by rename, and
// bytes patched in place.
#include "converter/platform/spool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "converter/platform/files.h"
#include "support.h"

namespace quorlex::test {
namespace {

namespace fs = std::filesystem;

// Everything fd holds from offset 0, read without moving its position.
std::string contents(int fd) {
    // The length read so far serves as the next offset, so the loop needs no position of its own.
    // A read error ends it just as the end of the file does, and shows up as contents that are too
    // short.
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, off_t(s.size()))) > 0) s.append(buf, size_t(n));
    return s;
}

// Unlike contents, this reads from the current position and uses it up. On a pipe it waits until
// the writing end is closed, then returns what an earlier reader left behind.
std::string drain(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

// The names in a folder.
std::vector<std::string> names(const std::string& dir) {
    // directory_iterator gives no fixed order, so the names are sorted before tests compare them
    // with a literal list. It leaves out "." and "..", so an empty vector means an empty folder.
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// Tells a file written in place (same number) from one replaced by another. stat follows links, so
// for a symbolic link this is the number of its target.
ino_t inode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// The mask 07777 keeps the setuid, setgid and sticky bits beside the nine permission bits; the
// 04755 case of CommitKeepsTheModeBits depends on it.
unsigned modebits(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A pipe a thread fills with data, then closes; joined on destruction. With
// hold set, the thread waits for go() before writing. A reader that stops
// early makes the writer's write fail rather than end the tests.
class feeder {
public:
    explicit feeder(std::string data, bool hold = false) : data_(std::move(data)) {
        // Ignoring SIGPIPE holds for the whole process and is not undone. With it, a write to a
        // pipe whose reader is gone returns -1, which ends the writer's loop.
        signal(SIGPIPE, SIG_IGN);
        if (pipe2(fd_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (!hold) go();
    }
    ~feeder() {
        // The order matters. A held writer is started first, so that there is a thread to join.
        // The read end is closed before the join, because a writer blocked on a full pipe would
        // otherwise never return.
        go();
        closeread();
        writer_.join();
    }
    void go() {
        // The thread stays joinable until the destructor joins it, even after it has finished
        // writing, so a second go() starts nothing.
        if (writer_.joinable()) return;
        writer_ = std::thread([this] {
            // Written in pieces of odd sizes, so that reads come back short.
            size_t at = 0;
            while (at < data_.size()) {
                size_t len = std::min<size_t>(data_.size() - at, 40000);
                ssize_t n = write(fd_[1], data_.data() + at, len);
                if (n <= 0) break;
                at += size_t(n);
            }
            // This close is what gives the reader its end of file; while the write end is open,
            // drain and a spool without a length would wait for more.
            close(fd_[1]);
        });
    }
    int readend() const { return fd_[0]; }
    void closeread() {
        if (fd_[0] >= 0) close(fd_[0]);
        // Resetting to -1 makes a second call harmless: the number may by then belong to another
        // open file.
        fd_[0] = -1;
    }

private:
    std::string data_;
    int fd_[2] = {-1, -1};
    std::thread writer_;
};

// TMPDIR as a test sets it, restored afterwards.
class Spool : public testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string because setenv may invalidate the pointer getenv
        // returned. had_ keeps a variable that was unset apart from one that was set but empty.
        const char* t = std::getenv("TMPDIR");
        had_ = t != nullptr;
        if (had_) saved_ = t;
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (had_) setenv("TMPDIR", saved_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    tempdir dir;

private:
    bool had_ = false;
    std::string saved_;
};

// The copy must be unlinked, sized and at offset 0, and hold want exactly.
void expectcopy(const spooled& s, const std::string& want) {
    // A failed ASSERT leaves this helper but not the test that called it, so the callers go on and
    // must check that s.fd is not negative before closing it.
    ASSERT_EQ(s.status, spooled::ok) << s.reason;
    EXPECT_EQ(s.size, int64_t(want.size()));
    EXPECT_EQ(lseek(s.fd, 0, SEEK_CUR), 0);
    struct stat st;
    ASSERT_EQ(fstat(s.fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u) << "the copy is still linked";
    EXPECT_EQ(st.st_size, s.size) << "the copy holds more than it says";
    std::string got = contents(s.fd);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes rather than hundreds of
    // kilobytes of random bytes.
    EXPECT_TRUE(got == want) << "copy of " << got.size() << " bytes differs from the " << want.size()
                             << " wanted";
}

// One input of size bytes and the part of it to copy. A length of -1 means up to the end. For
// example, 600000 bytes with skip 262145 and length 300000 give bytes 262145 to 562144, and 37855
// bytes stay unread.
struct rangecase {
    const char* what;
    size_t size;
    int64_t skip, length;
};

// Sizes around the block and beyond what a pipe holds (64 KiB).
const rangecase ranges[] = {
    {"empty", 0, 0, -1},
    {"one byte", 1, 0, -1},
    {"more than a pipe holds", 3 * 65536 + 7, 0, -1},
    {"several blocks", 3 * spoolblock + 13, 0, -1},
    {"exactly one block", spoolblock, 0, -1},
    {"skip into the middle", 200000, 70001, -1},
    {"skip past a block", 3 * spoolblock, int64_t(spoolblock) + 5, -1},
    {"skip and length", 600000, 262145, 300000},
    {"length only", 600000, 0, 1},
    {"length zero", 1000, 10, 0},
    {"length past the end", 1000, 990, 50},
    {"skip to the very end", 1000, 1000, -1},
    {"skip beyond the end", 1000, 5000, -1},
    {"skip on an empty input", 0, 1, 10},
};

// Works out the expected copy from the data alone, then checks the copy, the count of skipped
// bytes, what is left in the pipe and that TMPDIR shows no file.
TEST_F(Spool, RangesOfAPipe) {
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.what);
        std::string data = randombytes(c.size, unsigned(c.size));
        feeder f(data);
        spooled s = spool(f.readend(), c.skip, c.length);
        // An input shorter than the skip counts only the bytes it had: skip 5000 on 1000 bytes
        // gives skipped 1000 and an empty copy. A skip of exactly 1000 also copies nothing, but
        // there the skip was met in full.
        int64_t skipped = std::min<int64_t>(c.skip, int64_t(c.size));
        std::string want = skipped < c.skip ? "" : data.substr(size_t(skipped));
        if (c.length >= 0 && want.size() > size_t(c.length)) want.resize(size_t(c.length));
        expectcopy(s, want);
        EXPECT_EQ(s.skipped, skipped);
        // Only what the range needs is taken from the pipe.
        if (skipped == c.skip) {
            // For 1000 bytes with skip 10 and length 0, the remaining 990 must still be in the
            // pipe. A spool that read ahead in whole blocks would lose them for the next reader.
            EXPECT_TRUE(drain(f.readend()) == data.substr(size_t(c.skip) + want.size()));
        }
        // Checked while s.fd is still open, so the name must already be gone by the time spool
        // returns and not just after the close.
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{});
        if (s.fd >= 0) close(s.fd);
    }
}

// The same table and the same expected bytes as for a pipe, now with an input that has a size.
// Where the input's own position ends up is not checked here.
TEST_F(Spool, RangesOfARegularFile) {
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.what);
        std::string data = randombytes(c.size, unsigned(c.size) + 1);
        tempdir other;
        writefile(other / "in", data);
        int fd = open((other / "in").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        spooled s = spool(fd, c.skip, c.length);
        int64_t skipped = std::min<int64_t>(c.skip, int64_t(c.size));
        std::string want = skipped < c.skip ? "" : data.substr(size_t(skipped));
        if (c.length >= 0 && want.size() > size_t(c.length)) want.resize(size_t(c.length));
        expectcopy(s, want);
        EXPECT_EQ(s.skipped, skipped);
        close(fd);
        if (s.fd >= 0) close(s.fd);
    }
}

// A pipe shared with a parent may be non-blocking; its empty moments are
// waits, not read errors.
TEST_F(Spool, NonBlockingPipeIsWaitedOn) {
    std::string data = randombytes(5 * 65536 + 3, 9);
    // The writer is held back so that the read end is already non-blocking when spool meets it;
    // otherwise the data could arrive first and the empty moments might never occur.
    feeder f(data, true);
    // The flag belongs to the read end alone. The two ends of a pipe are separate open files, so
    // the feeder's writes still block when the pipe is full.
    ASSERT_EQ(fcntl(f.readend(), F_SETFL, O_NONBLOCK), 0);
    f.go();
    spooled s = spool(f.readend());
    expectcopy(s, data);
    if (s.fd >= 0) close(s.fd);
}

TEST_F(Spool, ProcfsFileGivesWhatItHolds) {
    // Files under /proc state a size of 0 though reading them gives text, so a copy that trusted
    // the stated size would come out empty. Reading has to go on to the end of the file.
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    spooled s = spool(fd);
    ASSERT_EQ(s.status, spooled::ok) << s.reason;
    EXPECT_GT(s.size, 0) << "stated size 0, but the file holds text";
    EXPECT_NE(contents(s.fd).find("Name:"), std::string::npos);
    close(fd);
    close(s.fd);
}

TEST_F(Spool, TemporaryFolder) {
    struct foldercase {
        const char* what;
        const char* tmpdir;  // nullptr: unset
        std::string want;
    };
    // An empty TMPDIR must count as an unset one. Taken as it stands, it would turn a file name
    // joined to it with a slash into one in the root folder.
    const foldercase cases[] = {
        {"unset", nullptr, "/tmp"},
        {"empty", "", "/tmp"},
        {"set", dir.path().c_str(), dir.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tmpdir == nullptr) unsetenv("TMPDIR");
        else setenv("TMPDIR", c.tmpdir, 1);
        EXPECT_EQ(tempfolder(), c.want);
        spooled s = spoolfile();
        ASSERT_EQ(s.status, spooled::ok) << s.reason;
        EXPECT_EQ(s.folder, c.want);
        // The kernel's name for the descriptor says where the file lies.
        char link[4096];
        std::string self = "/proc/self/fd/" + std::to_string(s.fd);
        ssize_t n = readlink(self.c_str(), link, sizeof link);
        ASSERT_GT(n, 0);
        // Only the start is compared, since the kernel adds a mark to the name of a deleted file.
        // The added slash keeps a folder such as /tmpx from passing for /tmp. readlink writes no
        // closing zero, hence the explicit length n.
        EXPECT_EQ(std::string(link, size_t(n)).rfind(c.want + "/", 0), 0u) << std::string(link, size_t(n));
        close(s.fd);
    }
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{});
}

TEST_F(Spool, TemporaryFolderUnusable) {
    struct badcase {
        const char* what;
        std::string tmpdir;
        int err;
    };
    writefile(dir / "plain", "x");
    // Each row pairs a TMPDIR that cannot hold files with the errno expected in the reason. The
    // folder is reported on failure too, so that a message can name it.
    const badcase cases[] = {
        {"missing", dir / "gone", ENOENT},
        {"a file", dir / "plain", ENOTDIR},
        {"a device", "/dev/null", ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        feeder f("some bytes");
        spooled s = spool(f.readend());
        EXPECT_EQ(s.status, spooled::cantcreate);
        EXPECT_EQ(s.fd, -1);
        EXPECT_EQ(s.folder, c.tmpdir);
        EXPECT_EQ(s.reason, std::strerror(c.err));
    }
}

TEST_F(Spool, ReadErrorIsTheInputs) {
    // A folder can be opened for reading, but read on it fails with EISDIR. That gives a read
    // error at the first byte, which must be reported as cantread and not be blamed on the
    // temporary file.
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    spooled s = spool(fd);
    EXPECT_EQ(s.status, spooled::cantread);
    EXPECT_EQ(s.reason, std::strerror(EISDIR));
    EXPECT_EQ(s.fd, -1);
    close(fd);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{});
}

// A folder on a 64 KiB tmpfs fills up; mounting one needs a mount namespace,
// so the spool runs in a child that reports its result through a pipe.
TEST_F(Spool, FullFileSystem) {
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0700), 0);
    // The input of 1 MiB lies outside the small file system, so that only the copy has to fit into
    // the 64 KiB and the write is what fails.
    writefile(dir / "in", randombytes(1 << 20, 4));
    // The child's variables and its mount are out of the parent's reach, so the child lists the
    // folder itself and packs status, descriptor, folder, reason and the number of names into one
    // string, parted by bars.
    std::string said = onsmalltmpfs(dir / "small", [&] {
        setenv("TMPDIR", (dir / "small").c_str(), 1);
        int in = open((dir / "in").c_str(), O_RDONLY);
        spooled s = spool(in);
        // Nothing of the copy stays on the small file system.
        return std::to_string(int(s.status)) + "|" + std::to_string(s.fd) + "|" + s.folder + "|" + s.reason + "|" +
               std::to_string(names(dir / "small").size());
    });
    // An answer that starts with "skip:" means the mount was refused, which says nothing about
    // spool; the text after those five characters is the cause.
    if (said.rfind("skip:", 0) == 0) GTEST_SKIP() << "cannot mount a tmpfs: " << said.substr(5);
    EXPECT_EQ(said, std::to_string(int(spooled::cantwrite)) + "|-1|" + (dir / "small") + "|" +
                        std::strerror(ENOSPC) + "|0");
}

TEST_F(Spool, FreshFileIsEmptyAndWritable) {
    spooled s = spoolfile();
    ASSERT_EQ(s.status, spooled::ok) << s.reason;
    EXPECT_EQ(contents(s.fd), "");
    ASSERT_EQ(write(s.fd, "abc", 3), 3);
    // contents reads by offset, so it sees the three bytes although the write has left the
    // position behind them.
    EXPECT_EQ(contents(s.fd), "abc");
    close(s.fd);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{});
}

class Replace : public testing::Test {
protected:
    tempdir dir;
    // Built from dir, so dir must stay declared before it: members are initialised in the order of
    // their declaration.
    std::string out = dir / "out.bin";
};

void put(int fd, const std::string& data) {
    // One write has to take everything, which holds for the few bytes or megabytes put into
    // regular files here. In a forked child a failure does not reach the parent's test result;
    // there the parent notices it by reading the output.
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
}

TEST_F(Replace, CommitKeepsTheModeBits) {
    for (unsigned mode : {0600u, 0755u, 0640u, 0604u, 04755u}) {
        SCOPED_TRACE(mode);
        writefile(out, "old contents");
        // chmod sets the mode exactly, whatever umask was in force when writefile made the file.
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        ino_t before = inode(out);
        // The -1 stands for no input to compare the output with; TheInputIsRefused passes a real
        // descriptor.
        replacement r = replacement::begin(out.c_str(), -1);
        ASSERT_EQ(r.state(), replacement::ok) << r.reason();
        put(r.fd(), "new");
        // Until the commit the output is as it was.
        EXPECT_EQ(readfile(out), "old contents");
        fault f = r.commit();
        EXPECT_FALSE(f) << f.where << ": " << f.why;
        EXPECT_EQ(readfile(out), "new");
        EXPECT_EQ(modebits(out), mode);
        // The new file exists beside the old one before the commit, so the two cannot have the
        // same inode number by chance.
        EXPECT_NE(inode(out), before) << "written in place, not replaced";
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

TEST_F(Replace, NewOutputTakesTheUmask) {
    for (mode_t mask : {022u, 077u, 0u}) {
        SCOPED_TRACE(mask);
        unlink(out.c_str());
        // The umask belongs to the whole process, so it is changed just around begin and put back
        // at once. The mode must therefore be settled in begin, not at the commit: mask 022 gives
        // 0644 and mask 077 gives 0600.
        mode_t old = umask(mask);
        replacement r = replacement::begin(out.c_str(), -1);
        umask(old);
        ASSERT_EQ(r.state(), replacement::ok) << r.reason();
        // Held empty and locked until the commit, against other runs.
        EXPECT_EQ(readfile(out), "") << "the output has bytes before the commit";
        // Opened afresh, as another run would do it, so that the lock is tried from a second open
        // file rather than through the one that holds it.
        const int other = open(out.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_FALSE(lockoutput(other)) << "the new output is not locked";
        close(other);
        put(r.fd(), "fresh");
        EXPECT_FALSE(r.commit());
        EXPECT_EQ(readfile(out), "fresh");
        EXPECT_EQ(modebits(out), 0666u & ~unsigned(mask));
    }
}

TEST_F(Replace, AbortLeavesTheOldFile) {
    writefile(out, "keep me");
    ino_t before = inode(out);
    {
        replacement r = replacement::begin(out.c_str(), -1);
        ASSERT_EQ(r.state(), replacement::ok) << r.reason();
        put(r.fd(), "half a dump");
        // Beside the output: unnamed until the commit where the system can
        // make such a file, under a name of its own where it cannot.
        struct stat st, folder;
        ASSERT_EQ(fstat(r.fd(), &st), 0);
        ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
        // A file can be renamed or linked into place only within one file system, so the temporary
        // file must be on the output folder's device.
        EXPECT_EQ(st.st_dev, folder.st_dev);
        EXPECT_EQ(st.st_size, 11);
        // A link count of 0 means the temporary file has no name, so the folder shows just
        // out.bin. Otherwise its name is there as well, which makes two.
        EXPECT_EQ(names(dir.path()).size(), st.st_nlink == 0 ? 1u : 2u) << "where is the temporary file?";
        r.abort();
        EXPECT_EQ(r.fd(), -1);
        EXPECT_TRUE(r.commit()) << "a commit after an abort must fail";
    }
    EXPECT_EQ(readfile(out), "keep me");
    EXPECT_EQ(inode(out), before);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST_F(Replace, DestructionAborts) {
    writefile(out, "keep me");
    {
        replacement r = replacement::begin(out.c_str(), -1);
        ASSERT_EQ(r.state(), replacement::ok);
        // After the move the file belongs to moved. It is destroyed first and must abort, then r,
        // which must have nothing left to undo.
        replacement moved = std::move(r);
        put(moved.fd(), "lost");
    }
    EXPECT_EQ(readfile(out), "keep me");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.bin"});
    // The slot is free again.
    replacement again = replacement::begin(out.c_str(), -1);
    EXPECT_EQ(again.state(), replacement::ok) << again.reason();
}

TEST_F(Replace, OneAtATime) {
    replacement a = replacement::begin(out.c_str(), -1);
    ASSERT_EQ(a.state(), replacement::ok);
    // A different path is refused as well, so the limit is one open replacement for the process
    // and not one for each output.
    replacement b = replacement::begin((dir / "other").c_str(), -1);
    EXPECT_EQ(b.state(), replacement::cantcreate);
    EXPECT_EQ(b.fd(), -1);
}

TEST_F(Replace, LinkIsFollowed) {
    writefile(dir / "real", "old");
    // A relative link target is resolved from the folder of the link, so this leads to dir/real
    // whatever the working directory is.
    ASSERT_EQ(symlink("real", out.c_str()), 0);
    replacement r = replacement::begin(out.c_str(), -1);
    ASSERT_EQ(r.state(), replacement::ok) << r.reason();
    put(r.fd(), "new");
    EXPECT_FALSE(r.commit());
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file in either
    // case.
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(readfile(dir / "real"), "new");
}

TEST_F(Replace, NotARegularFileIsWrittenInPlace) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink("nowhere/at/all", (dir / "dangling").c_str()), 0);
    const std::string cases[] = {"/dev/null", dir / "fifo", dir / "folder", dir / "dangling"};
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        // A FIFO without a reader must not stop it.
        replacement r = replacement::begin(path.c_str(), -1);
        EXPECT_EQ(r.state(), replacement::inplace);
        EXPECT_EQ(r.fd(), -1);
    }
    // The names are unchanged: begin left no temporary file behind and did not create the target
    // of the dangling link.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"dangling", "fifo", "folder"}));
}

TEST_F(Replace, TheInputIsRefused) {
    writefile(out, "input");
    ASSERT_EQ(link(out.c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink("out.bin", (dir / "soft").c_str()), 0);
    int in = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // The three paths are the file's own name, a second hard link and a symbolic link. Comparing
    // names would miss the last two, so the output has to be matched with the input by the file it
    // leads to.
    for (const auto& path : {out, dir / "hard", dir / "soft"}) {
        SCOPED_TRACE(path);
        replacement r = replacement::begin(path.c_str(), in);
        EXPECT_EQ(r.state(), replacement::same);
    }
    close(in);
    EXPECT_EQ(readfile(out), "input");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"hard", "out.bin", "soft"}));
}

TEST_F(Replace, MissingFolderNamesIt) {
    std::string path = dir / "gone/out.bin";
    replacement r = replacement::begin(path.c_str(), -1);
    EXPECT_EQ(r.state(), replacement::cantcreate);
    // The reason names the missing folder rather than the output's full path. The slash operator
    // binds tighter than the plus, so the folder path is joined first and the text added to it.
    EXPECT_EQ(r.reason(), dir / "gone" + ": " + std::strerror(ENOENT));
}

// Permissions bind only an ordinary user, so these run in a child that is
// one (user 65534 when the tests run as root).
TEST_F(Replace, UnwritableIsWrittenInPlace) {
    struct permcase {
        const char* what;
        unsigned foldermode, filemode;  // filemode 0: no output yet
        enum replacement::status want;
    };
    const permcase cases[] = {
        {"folder not writable, file writable", 0555, 0666, replacement::inplace},
        {"folder not writable, no file", 0555, 0, replacement::inplace},
        {"file not writable", 0777, 0444, replacement::inplace},
        {"both writable", 0777, 0666, replacement::ok},
    };
    // The child may run as another user, who must be able to pass through this folder to reach f
    // inside it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = dir / "f";
        fs::remove_all(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        std::string path = folder + "/out";
        if (c.filemode != 0) {
            writefile(path, "old");
            ASSERT_EQ(chmod(path.c_str(), c.filemode), 0);
            // The child's own file: another user's is never replaced.
            if (geteuid() == 0) {
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            }
        }
        ASSERT_EQ(chmod(folder.c_str(), c.foldermode), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The groups have to go before the user: once setuid has given up root, the process
            // may no longer change them, and a group kept from root could open what the case means
            // to forbid.
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(100);
            replacement r = replacement::begin(path.c_str(), -1);
            // The status travels to the parent as the exit code, so it is taken before the commit.
            // The codes 100 and 101 mark a failed change of user and a failed commit. _exit leaves
            // without running the test program's own exit steps in the child.
            int state = int(r.state());
            if (r.state() == replacement::ok) {
                put(r.fd(), "new");
                if (r.commit()) _exit(101);
            }
            _exit(state);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), int(c.want));
        // Write permission comes back so that remove_all in the next round, and the cleanup of
        // dir, can delete what is inside.
        chmod(folder.c_str(), 0777);
        if (c.want == replacement::ok) {
            EXPECT_EQ(readfile(path), "new");
        } else if (c.filemode != 0) {
            EXPECT_EQ(readfile(path), "old");
        }
        // The condition covers both comparisons: one name if the file was there before or was
        // newly made, none for the row without a file in a folder that takes no new ones.
        EXPECT_EQ(names(folder).size(), c.filemode != 0 || c.want == replacement::ok ? 1u : 0u);
    }
}

// A child writes into its temporary file until a signal ends it; no
// temporary file may remain, and the output keeps its old contents. The
// signal is sent before the parent closes its end of the go pipe, so it is
// handled before the child can see that end closed: a child that survives
// the signal exits with 102 instead of writing for ever.
int writeuntilsignalled(const std::string& out, int sig) {
    // ready tells the parent that begin has succeeded, so the signal cannot come too early. go
    // never carries a byte; only its closing means something.
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(ready[0]);
        // The child must drop its copy of the write end. While it held one, read on go[0] could
        // never report the end of the pipe.
        close(go[1]);
        // While the parent keeps its end open, a non-blocking read fails at once and the loop goes
        // on. After the parent's close it returns 0.
        fcntl(go[0], F_SETFL, O_NONBLOCK);
        replacement r = replacement::begin(out.c_str(), -1);
        if (r.state() != replacement::ok) _exit(100);
        (void)!write(ready[1], "!", 1);
        std::string block(65536, 'x');
        char c;
        for (;;) {
            // Writing at offset 0 again and again keeps the child busy without letting the file
            // grow past 64 KiB.
            if (pwrite(r.fd(), block.data(), block.size(), 0) < 0) _exit(101);
            if (read(go[0], &c, 1) == 0) _exit(102);
        }
    }
    // Without this close, a child that exits before it reports would leave the parent waiting in
    // read. As it is, read returns 0, no signal is sent and waitpid collects the exit code.
    close(ready[1]);
    close(go[0]);
    char c;
    if (read(ready[0], &c, 1) == 1) kill(pid, sig);
    close(ready[0]);
    close(go[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A signal gives its positive number and an exit the negated code, so the two cannot be
    // confused: -102 means the child outlived the signal, -100 that begin failed.
    return WIFSIGNALED(st) ? WTERMSIG(st) : -WEXITSTATUS(st);
}

TEST_F(Replace, SignalLeavesNoTemporaryFile) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        writefile(out, "old");
        // Removing the temporary file is not enough: the process must still end by the signal
        // itself, as a shell expects. A clean-up that ended in a plain exit would not give sig
        // here.
        EXPECT_EQ(writeuntilsignalled(out, sig), sig) << "the signal's own end was lost";
        EXPECT_EQ(readfile(out), "old");
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

// A run under nohup carries on through a hangup, to a complete output.
TEST_F(Replace, IgnoredHangupStaysIgnored) {
    writefile(out, "old");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set before begin, as nohup does before it starts a program, so that begin finds the
        // hangup already ignored and has to leave it so.
        signal(SIGHUP, SIG_IGN);
        replacement r = replacement::begin(out.c_str(), -1);
        if (r.state() != replacement::ok) _exit(100);
        put(r.fd(), "new");
        raise(SIGHUP);  // delivered before raise returns
        _exit(r.commit() ? 101 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by " << strsignal(WTERMSIG(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "the hangup cost the output";
    EXPECT_EQ(readfile(out), "new");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.bin"});
}

class Patch : public testing::Test {
protected:
    tempdir dir;
    std::string target = dir / "target";
};

// The model the patch tests compare with: the bytes overwrite in place, and a gap before them is
// filled with zeros. 10 bytes patched with "far" at 20 become 23 bytes, of which 10 to 19 are
// zero.
std::string patched(std::string data, size_t at, const std::string& bytes) {
    if (data.size() < at + bytes.size()) data.resize(at + bytes.size(), '\0');
    return data.replace(at, bytes.size(), bytes);
}

TEST_F(Patch, BytesLandAtTheOffset) {
    struct patchcase {
        const char* what;
        size_t size, at;
        std::string bytes;
    };
    const patchcase cases[] = {
        {"inside", 65536, 0x414, "\x18\x3c\x66"},
        {"at the start", 100, 0, "AB"},
        {"ending at the end", 100, 98, "YZ"},
        {"running past the end", 10, 8, "12345"},
        {"beyond the end", 10, 20, "far"},
        {"nothing", 10, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = randombytes(c.size, unsigned(c.at));
        writefile(target, data);
        // A patch must change the file itself, unlike a replacement, so the inode number has to be
        // the same afterwards.
        ino_t before = inode(target);
        patchtarget t = openpatch(target.c_str(), -1);
        ASSERT_EQ(t.status, patchtarget::ok) << t.reason;
        fault f = patchat(t.fd, target.c_str(), int64_t(c.at),
                          reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_FALSE(f) << f.why;
        close(t.fd);
        std::string want = patched(data, c.at, c.bytes);
        EXPECT_TRUE(readfile(target) == want);
        EXPECT_EQ(fs::file_size(target), want.size());
        EXPECT_EQ(inode(target), before);
    }
}

TEST_F(Patch, FromASpoolFile) {
    std::string data = randombytes(3 << 20, 1);
    writefile(target, data);
    ino_t before = inode(target);
    spooled s = spoolfile();
    ASSERT_EQ(s.status, spooled::ok) << s.reason;
    std::string bytes = randombytes(2 * spoolblock + 999, 2);
    put(s.fd, bytes);
    patchtarget t = openpatch(target.c_str(), -1);
    ASSERT_EQ(t.status, patchtarget::ok) << t.reason;
    // The first offset lies inside the target, the second 1000 bytes before its end, so that copy
    // makes the file longer. Both offsets are worked out before the loop starts, from the original
    // size.
    for (size_t at : {size_t(12345), data.size() - 1000}) {
        SCOPED_TRACE(at);
        // put has left the spool's position at its end and nothing moves it back, so copyat must
        // read from offset 0 by itself, in both rounds.
        fault f = copyat(s.fd, "spool", t.fd, target, int64_t(at), int64_t(bytes.size()));
        EXPECT_FALSE(f) << f.where << ": " << f.why;
        // The model carries the first patch into the second round, since the target does so too.
        data = patched(data, at, bytes);
        EXPECT_TRUE(readfile(target) == data);
    }
    EXPECT_EQ(inode(target), before);
    // A spool shorter than the range is its fault, not the target's.
    fault f = copyat(s.fd, "spool", t.fd, target, 0, int64_t(bytes.size()) + 1);
    EXPECT_EQ(f.where, "spool");
    EXPECT_TRUE(f);
    close(t.fd);
    close(s.fd);
}

TEST_F(Patch, Refusals) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    writefile(dir / "input", "dump text");
    ASSERT_EQ(symlink("input", (dir / "toinput").c_str()), 0);
    int in = open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    struct refusal {
        std::string path;
        // The word enum is needed because patchtarget also has a data member named status, which
        // hides the type of that name.
        enum patchtarget::status want;
    };
    const refusal cases[] = {
        {dir / "missing", patchtarget::missing},
        {dir / "dangling", patchtarget::missing},
        {dir / "fifo", patchtarget::notfile},  // without a reader: must not wait
        {dir / "folder", patchtarget::notfile},
        {"/dev/null", patchtarget::notfile},
        {dir / "input", patchtarget::same},
        {dir / "toinput", patchtarget::same},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        patchtarget t = openpatch(c.path.c_str(), in);
        EXPECT_EQ(t.status, c.want) << t.reason;
        EXPECT_EQ(t.fd, -1);
    }
    close(in);
    // openpatch must not create what it cannot find, as a patch needs bytes that are already
    // there.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(readfile(dir / "input"), "dump text");
}

// Room made for a range changes no byte: not the data, not a hole, and past
// the end the file reads as zeros up to the range's end.
TEST_F(Patch, RoomChangesNoByte) {
    const std::string head = randombytes(5000, 4);
    writefile(target, head);
    patchtarget t = openpatch(target.c_str(), -1);
    ASSERT_EQ(t.status, patchtarget::ok) << t.reason;
    // A hole of 1 MiB, then more data.
    ASSERT_EQ(pwrite(t.fd, "tail", 4, off_t(head.size()) + (1 << 20)), 4);
    // 5000 bytes, a hole of 1048576 that reads as zeros, and 4 more bytes: 1053580 in all.
    const std::string before = readfile(target);
    // The range starts at 100 and is 50000 longer than the file, so it ends 50100 past the old
    // end. That is the number of zeros expected after the old contents.
    fault f = makeroom(t.fd, target, 100, int64_t(before.size()) + 50000);
    EXPECT_FALSE(f) << f.why;
    EXPECT_TRUE(readfile(target) == before + std::string(100 + 50000, '\0'));
    // A negative offset must come back as a fault that names the target.
    f = makeroom(t.fd, target, -1, 1);
    EXPECT_EQ(f.where, target);
    EXPECT_TRUE(f);
    close(t.fd);
}

TEST_F(Patch, BlockDevice) {
    std::string data = randombytes(65536, 3);
    writefile(dir / "disk.img", data);
    loopdev loop(dir / "disk.img");
    if (loop.path().empty()) GTEST_SKIP() << "no loop device can be set up here";
    patchtarget t = openpatch(loop.path().c_str(), -1);
    ASSERT_EQ(t.status, patchtarget::ok) << t.reason;
    fault f = patchat(t.fd, loop.path().c_str(), 4096, reinterpret_cast<const unsigned char*>("edit"), 4);
    EXPECT_FALSE(f) << f.why;
    // A device does not grow.
    f = patchat(t.fd, loop.path().c_str(), 65534, reinterpret_cast<const unsigned char*>("over"), 4);
    EXPECT_EQ(f.where, loop.path());
    EXPECT_EQ(f.why, std::strerror(ENOSPC));
    // The device's end is known before a byte is written.
    EXPECT_FALSE(makeroom(t.fd, loop.path(), 0, 65536));
    // Four bytes from 65534 would end at 65538, two past the device's 65536. The call before it,
    // ending exactly at 65536, has to pass, and a start at 65537 is past the end already.
    f = makeroom(t.fd, loop.path(), 65534, 4);
    EXPECT_EQ(f.where, loop.path());
    EXPECT_EQ(f.why, std::strerror(ENOSPC));
    EXPECT_TRUE(makeroom(t.fd, loop.path(), 65537, 1));
    close(t.fd);
    // The last two bytes are left out of the comparison, because the patch refused at 65534 may
    // have written the two that still fitted.
    EXPECT_TRUE(readfile(loop.path()).substr(0, 65534) == patched(data, 4096, "edit").substr(0, 65534));
}

}  // namespace
}  // namespace quorlex::test
