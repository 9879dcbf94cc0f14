// quorlex -r through the built binary: dumps back into files, a broken dump
// that leaves the output as it was, the output's permission bits, outputs
// written straight through, --patch, the same-file guard and an interrupt.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace quorlex::test {
namespace {

namespace fs = std::filesystem;

std::string allbytes() {
    std::string s(256, '\0');
    for (int i = 0; i < 256; ++i) s[size_t(i)] = char(i);
    return s;
}

ino_t inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

mode_t modeof(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The names in a folder, so that a temporary file left behind shows.
std::set<std::string> names(const std::string& folder) {
    std::set<std::string> got;
    for (const auto& e : fs::directory_iterator(folder)) got.insert(e.path().filename().string());
    return got;
}

class RevRun : public testing::Test {
protected:
    result q(const std::vector<std::string>& args, const rough& how = {}) {
        return runquorlex(args, at(dir.path()), how);
    }
    tempdir dir;
};

TEST_F(RevRun, DumpsComeBackAsTheirBytes) {
    std::mt19937 rng(13);
    std::string noise(5000, '\0');
    for (auto& c : noise) c = char(rng());
    const struct {
        std::string data;
        int n;
    } cases[] = {{"", 1},       {"A", 1},       {allbytes(), 1}, {allbytes(), 7},
                 {"\r\n\r\n", 2}, {noise, 16}, {noise, 4096},  {noise, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data.size() << " bytes, n=" << c.n);
        writefile(dir / "in.bin", c.data);
        ASSERT_EQ(q({"in.bin", "d.txt", std::to_string(c.n)}).status, 0);
        result r = q({"-r", "d.txt", "out.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(readfile(dir / "out.bin"), c.data);
    }
}

TEST_F(RevRun, RangeDumpWritesTheRangeAlone) {
    shape s;
    s.start = 0x10;
    writefile(dir / "d.txt", picture("QRS", "f.bin", 2, s));
    writefile(dir / "out.bin", "a longer file that was there before");
    result r = q({"--reverse", "d.txt", "out.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readfile(dir / "out.bin"), "QRS");
}

TEST_F(RevRun, ValuesThatDifferFromTheGlyphsAreNoted) {
    std::string text = picture("ABC", "f.bin", 1);
    // Row B (line 4) and row C (line 5) get other values; row A's glyphs
    // become those of 'a'.
    text.replace(text.find("| 66 "), 5, "| 67 ");
    text.replace(text.find("| 67 \n3:"), 5, "| 1 ");
    text.replace(text.find("0:  #     #"), 11, "0:  ##    #");
    writefile(dir / "d.txt", text);
    result r = q({"-r", "d.txt", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(dir / "out.bin"), "aBC");
    EXPECT_EQ(r.out, banner() +
                         "3 rows have values that differ from their glyphs; the glyphs were used; the first is line 3\n");
}

// A dump broken anywhere, early or late, leaves the output as it was and
// no temporary file beside it; the message names the dump as typed.
TEST_F(RevRun, BrokenDumpLeavesTheOutputAsItWas) {
    const std::string good = picture(allbytes(), "f.bin", 4);
    const std::string late = good.substr(0, good.find("This file") + 10);
    std::string stray = good;
    stray[stray.find("40: ") + 6] = 'x';
    const struct {
        std::string name, text, message;
    } cases[] = {
        {"d.txt", "", "d.txt:1:1: the dump is empty\n"},
        {"d.txt", "Hello\n", "d.txt:1:1: expected \"File:\"\n"},
        {"d.txt", stray, "d.txt:19:7: expected \"#\" or \" \"\n"},
        {"d.txt", late, "d.txt:69:11: the dump ends inside its footer\n"},
        {"d\033.txt", late, "d\\033.txt:69:11: the dump ends inside its footer\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        writefile(dir / c.name, c.text);
        writefile(dir / "out.bin", "precious");
        fs::permissions(dir / "out.bin", fs::perms(0640));
        const ino_t before = inode(dir / "out.bin");
        result r = q({"-r", c.name, "out.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner() + c.message);
        EXPECT_EQ(readfile(dir / "out.bin"), "precious");
        EXPECT_EQ(inode(dir / "out.bin"), before);
        EXPECT_EQ(modeof(dir / "out.bin"), 0640u);
        // A new output is not made at all.
        EXPECT_EQ(q({"-r", c.name, "new.bin"}).status, 1);
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{c.name, "out.bin"}));
        fs::remove(dir / c.name);
    }
}

TEST_F(RevRun, OutputKeepsItsPermissionBits) {
    writefile(dir / "d.txt", picture("bits", "f.bin", 2));
    for (mode_t mode : {0600, 0640, 0755, 0604}) {
        SCOPED_TRACE(mode);
        writefile(dir / "out.bin", "old");
        ASSERT_EQ(chmod((dir / "out.bin").c_str(), mode), 0);
        ASSERT_EQ(q({"-r", "d.txt", "out.bin"}).status, 0);
        EXPECT_EQ(readfile(dir / "out.bin"), "bits");
        EXPECT_EQ(modeof(dir / "out.bin"), mode);
    }
    // A new one gets what any new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(q({"-r", "d.txt", "new.bin"}).status, 0);
    EXPECT_EQ(modeof(dir / "new.bin"), 0666 & ~mask);
}

// An ACL as the kernel keeps it (system.posix_acl_access): the file's own
// bits, rw- for user 65534, and the mask.
std::string aclfor(unsigned user, unsigned group, unsigned other, unsigned nobody) {
    std::string v;
    auto put = [&](uint32_t x, int bytes) {
        for (int i = 0; i < bytes; ++i) v += char((x >> (8 * i)) & 0xff);
    };
    put(2, 4);
    const uint32_t none = 0xffffffff;
    const uint32_t entries[][3] = {{0x01, user, none}, {0x02, nobody, 65534}, {0x04, group, none},
                                   {0x10, group | nobody, none}, {0x20, other, none}};
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return v;
}

std::string xattrs(const std::string& path) {
    std::string out;
    char names[4096];
    ssize_t n = listxattr(path.c_str(), names, sizeof names);
    std::set<std::string> sorted;
    for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) sorted.insert(names + at);
    for (const auto& name : sorted) {
        char v[4096];
        ssize_t len = getxattr(path.c_str(), name.c_str(), v, sizeof v);
        out += name + "=" + (len < 0 ? "?" : std::string(v, size_t(len))) + ";";
    }
    return out;
}

// A replacement keeps the old file's owner, group, mode, ACL and extended
// attributes; where its new copy cannot have them (another user's file, a
// group the run is not in), the file is written in place, and keeps them
// so.
TEST_F(RevRun, ReplacementKeepsOwnerAclAndAttributes) {
    fs::permissions(dir.path(), fs::perms::all);
    writefile(dir / "d.txt", picture("new bytes", "f.bin", 3));
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        bool needsroot;
        uid_t uid;
        gid_t gid;
        bool ordinary;  // run as user 65534
        bool replaced;  // a new file, or the old one written in place
    } cases[] = {
        {"the run's own file", false, geteuid(), getegid(), false, true},
        {"another user's, by root", true, 65534, 65534, false, true},
        {"root's, by another user", true, 0, 0, true, false},
        {"the user's own, of a group it is not in", true, 65534, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsroot && !root) {
            std::printf("%s: skipped, needs root to give files away\n", c.what);
            continue;
        }
        const std::string out = dir / "out.bin";
        fs::remove(out);
        writefile(out, "old");
        ASSERT_EQ(chmod(out.c_str(), 0640), 0);
        const std::string acl = aclfor(6, 4, 0, 6);
        if (setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
            setxattr(out.c_str(), "user.origin", "here", 4, 0) != 0)
            GTEST_SKIP() << "no ACLs or user attributes here: " << std::strerror(errno);
        ASSERT_EQ(chown(out.c_str(), c.uid, c.gid), 0);
        const std::string attrs = xattrs(out);
        const mode_t mode = modeof(out);
        const ino_t before = inode(out);
        rough how;
        how.ordinary = c.ordinary;
        result r = q({"-r", "d.txt", "out.bin"}, how);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readfile(out), "new bytes");
        EXPECT_EQ(inode(out) != before, c.replaced);
        EXPECT_EQ(modeof(out), mode);
        EXPECT_EQ(xattrs(out), attrs);
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
    }

    // A folder's default ACL, which any new file there gets, is not one
    // the old file had: the new copy loses it again.
    fs::create_directory(dir / "acl");
    const std::string acl = aclfor(7, 5, 5, 7);
    if (setxattr((dir / "acl").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no default ACLs here: " << std::strerror(errno);
    writefile(dir / "plain.bin", "old");
    ASSERT_EQ(chmod((dir / "plain.bin").c_str(), 0640), 0);
    fs::rename(dir / "plain.bin", dir / "acl/out.bin");
    ASSERT_EQ(q({"-r", "d.txt", "acl/out.bin"}).status, 0);
    EXPECT_EQ(readfile(dir / "acl/out.bin"), "new bytes");
    EXPECT_EQ(xattrs(dir / "acl/out.bin"), "");
    EXPECT_EQ(modeof(dir / "acl/out.bin"), 0640u);
}

// Where no temporary file can be made beside the output, it is written in
// place: the same file, its new contents.
TEST_F(RevRun, OutputInAFolderTheRunCannotWrite) {
    fs::permissions(dir.path(), fs::perms::all);
    writefile(dir / "d.txt", picture("in place", "f.bin", 3));
    fs::create_directory(dir / "locked");
    writefile(dir / "locked/out.bin", "an older and longer text");
    rough how;
    if (geteuid() == 0) {
        how.ordinary = true;
        ASSERT_EQ(chown((dir / "locked/out.bin").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
    const ino_t before = inode(dir / "locked/out.bin");
    result r = q({"-r", "d.txt", "locked/out.bin"}, how);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readfile(dir / "locked/out.bin"), "in place");
    EXPECT_EQ(inode(dir / "locked/out.bin"), before);
}

// Written in place, the output is emptied only by its first byte, or by the
// end of a clean dump of none: a fault before that leaves it as it was.
TEST_F(RevRun, InPlaceOutputKeptUntilItsFirstByte) {
    fs::permissions(dir.path(), fs::perms::all);
    const std::string good = picture(allbytes(), "f.bin", 4);
    std::string stray = good;
    stray[stray.find("40: ") + 6] = 'x';
    const struct {
        std::string text;
        int status;
        std::string after;
    } cases[] = {
        {"Hello\n", 1, "keep"},
        {"", 1, "keep"},
        {stray, 1, "keep"},
        {picture("", "f.bin", 4), 0, ""},
        {good, 0, allbytes()},
    };
    fs::create_directory(dir / "locked");
    rough how;
    how.ordinary = geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        writefile(dir / "d.txt", c.text);
        ASSERT_EQ(chmod((dir / "locked").c_str(), 0755), 0);
        writefile(dir / "locked/out.bin", "keep");
        if (how.ordinary) {
            ASSERT_EQ(chown((dir / "locked/out.bin").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
        result r = q({"-r", "d.txt", "locked/out.bin"}, how);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(readfile(dir / "locked/out.bin") == c.after) << readfile(dir / "locked/out.bin").size();
    }
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0755), 0);
}

TEST_F(RevRun, StraightThroughToStandardOutputAndDevices) {
    writefile(dir / "d.txt", picture(allbytes(), "f.bin", 8));
    rough how;
    how.stdoutfile = dir / "stdout.bin";
    result r = q({"-r", "d.txt", "-"}, how);
    EXPECT_EQ(r.status, 0);
    // Nothing but the bytes: no banner.
    EXPECT_EQ(readfile(dir / "stdout.bin"), allbytes());
    EXPECT_EQ(q({"-r", "d.txt", "/dev/null"}).status, 0);
    result full = q({"-r", "d.txt", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, banner() + "Couldn't write to output file:/dev/full\n");
}

TEST_F(RevRun, DumpFromStandardInput) {
    rough how;
    how.stdinpipe = picture("piped", "-", 5);
    result r = q({"-r", "-", "out.bin"}, how);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readfile(dir / "out.bin"), "piped");
    how.stdinpipe = "no dump";
    r = q({"-r", "-", "out.bin"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + "-:1:1: expected \"File:\"\n");
    EXPECT_EQ(readfile(dir / "out.bin"), "piped");
}

TEST_F(RevRun, DumpFilesThatCannotBeRead) {
    fs::create_directory(dir / "sub");
    const struct {
        std::string dump, message;
    } cases[] = {
        {"missing.txt", "Couldn't open dump file:missing.txt\n"},
        {"sub", "Couldn't open dump file:sub\n"},
    };
    for (const auto& c : cases) {
        result r = q({"-r", c.dump, "out.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner() + c.message);
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
}

// Whether process pid has ended (and waits to be reaped).
bool ended(int pid) {
    std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// A FIFO named as the dump waits for its writer, as any reader of one does,
// even one that comes long after the run started.
TEST_F(RevRun, DumpFromAFifoWaitsForItsWriter) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    running run({"-r", "fifo", "out.bin"}, at(dir.path()));
    usleep(300 * 1000);
    EXPECT_FALSE(ended(run.pid())) << "the run did not wait for a writer";
    int w = -1;
    eventually([&] {
        w = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return w >= 0;
    });
    if (w >= 0) {
        const std::string text = picture("late", "f.bin", 2);
        EXPECT_EQ(write(w, text.data(), text.size()), ssize_t(text.size()));
        close(w);
    }
    // A run that hangs fails the test instead of holding up the suite.
    if (!eventually([&] { return ended(run.pid()); }, 20)) {
        kill(run.pid(), SIGKILL);
        ADD_FAILURE() << "the run did not end";
    }
    result r = run.wait();
    ASSERT_GE(w, 0) << "no reader ever opened the FIFO";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, banner());
    EXPECT_EQ(readfile(dir / "out.bin"), "late");
}

TEST_F(RevRun, DumpAndOutputTheSameFile) {
    const std::string text = picture("same", "f.bin", 4);
    writefile(dir / "d.txt", text);
    fs::create_hard_link(dir / "d.txt", dir / "link.txt");
    fs::create_symlink("d.txt", dir / "sym.txt");
    for (const char* out : {"d.txt", "./d.txt", "link.txt", "sym.txt"}) {
        for (bool patch : {false, true}) {
            SCOPED_TRACE(testing::Message() << out << (patch ? " --patch" : ""));
            std::vector<std::string> args = {"-r", "d.txt", out};
            if (patch) args.insert(args.begin() + 1, "--patch");
            result r = q(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, banner() + "Input and output are the same file:" + out + "\n");
            EXPECT_EQ(readfile(dir / "d.txt"), text);
        }
    }
}

TEST_F(RevRun, PatchWritesTheRangeIntoTheFile) {
    const std::string before = allbytes().substr(0, 64);
    const struct {
        int64_t start;
        std::string bytes;
    } cases[] = {
        {0x10, "XYZ"},      // inside
        {0, "head"},        // at the start
        {60, "tail"},       // up to the end
        {62, "past"},       // past the end: the file grows
        {70, "beyond"},     // beyond the end: a hole in between
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        writefile(dir / "f.bin", before);
        const ino_t was = inode(dir / "f.bin");
        shape s;
        s.start = c.start;
        writefile(dir / "d.txt", picture(c.bytes, "f.bin", 2, s));
        result r = q({"-r", "--patch", "d.txt", "f.bin"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, banner());
        std::string want = before;
        const size_t at = size_t(c.start);
        if (want.size() < at + c.bytes.size()) want.resize(at + c.bytes.size(), '\0');
        want.replace(at, c.bytes.size(), c.bytes);
        EXPECT_EQ(readfile(dir / "f.bin"), want);
        EXPECT_EQ(inode(dir / "f.bin"), was);
    }
    // A whole-file dump patches from offset 0.
    writefile(dir / "f.bin", before);
    writefile(dir / "d.txt", picture("whole", "f.bin", 1));
    ASSERT_EQ(q({"-rp", "d.txt", "f.bin"}).status, 0);
    EXPECT_EQ(readfile(dir / "f.bin"), "whole" + before.substr(5));
}

TEST_F(RevRun, PatchOnlyAfterTheWholeDumpReadCleanly) {
    // More bytes than the reader holds before it writes, so that a patch
    // made as the rows come would show.
    std::mt19937 rng(7);
    std::string bytes(300 * 1024, '\0');
    for (auto& c : bytes) c = char(rng());
    const std::string before(bytes.size() + 100, '.');
    shape s;
    s.start = 4;
    const std::string good = picture(bytes, "f.bin", 1024, s);
    // Broken after every row was read: in the footer, or by a size the rows
    // do not hold.
    std::string size = good;
    size.replace(size.find("Size:307200"), 11, "Size:307201");
    for (const std::string& text : {good.substr(0, good.find("End of file") + 5), size}) {
        writefile(dir / "f.bin", before);
        writefile(dir / "d.txt", text);
        result r = q({"-r", "--patch", "d.txt", "f.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find(banner() + "d.txt:"), 0u) << r.out;
        EXPECT_TRUE(readfile(dir / "f.bin") == before);
    }
    writefile(dir / "d.txt", good);
    EXPECT_EQ(q({"-r", "--patch", "d.txt", "f.bin"}).status, 0);
    EXPECT_TRUE(readfile(dir / "f.bin") == "...." + bytes + std::string(96, '.'));
}

// An output another run holds is left alone, replaced or patched; and a run
// holds its output from before the dump is read until it ends, against
// another run of either direction.
TEST_F(RevRun, OutputInUseByAnotherRun) {
    const std::string text = picture("ours", "f.bin", 2);
    writefile(dir / "d.txt", text);
    writefile(dir / "f.bin", "the other run's");
    for (const auto& args : std::vector<std::vector<std::string>>{{"-r", "d.txt", "out.bin"},
                                                                  {"-r", "-p", "d.txt", "out.bin"}}) {
        SCOPED_TRACE(args[1]);
        writefile(dir / "out.bin", "theirs");
        const ino_t before = inode(dir / "out.bin");
        int held = open((dir / "out.bin").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        result r = q(args);
        close(held);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner() + "Output file is in use by another run:out.bin\n");
        EXPECT_EQ(readfile(dir / "out.bin"), "theirs");
        EXPECT_EQ(inode(dir / "out.bin"), before);
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"d.txt", "f.bin", "out.bin"}));
    }
    // The run waits for its dump while another run of either direction
    // tries the same output; a new output's name is held too.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{{"-r", "fifo", "out.bin"},
                                                                  {"-r", "-p", "fifo", "out.bin"},
                                                                  {"-r", "fifo", "new.bin"}}) {
        SCOPED_TRACE(args[1] + " " + args.back());
        const std::string out = args.back();
        if (out == "out.bin") writefile(dir / "out.bin", "theirs");
        // The dump comes in two parts: the run waits for the second.
        int w = open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(w, 0);
        const std::string first = text.substr(0, text.size() / 2), rest = text.substr(first.size());
        ASSERT_EQ(write(w, first.data(), first.size()), ssize_t(first.size()));
        running run(args, at(dir.path()));
        const bool locked = eventually([&] {
            int fd = open((dir / out).c_str(), O_RDONLY | O_CLOEXEC);
            bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (fd >= 0) close(fd);
            return taken;
        });
        result fwd = q({"f.bin", out, "1"});
        result rev = q({"-r", "d.txt", out});
        ASSERT_EQ(write(w, rest.data(), rest.size()), ssize_t(rest.size()));
        close(w);
        result r = run.wait();
        EXPECT_TRUE(locked) << "the output was never locked";
        for (const result& other : {fwd, rev}) {
            EXPECT_EQ(other.status, 1);
            EXPECT_EQ(other.out, banner() + "Output file is in use by another run:" + out + "\n");
        }
        EXPECT_EQ(r.status, 0) << r.out;
        // A patch writes over the start alone.
        EXPECT_EQ(readfile(dir / out), args[1] == "-p" ? "oursrs" : "ours");
    }
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"d.txt", "f.bin", "fifo", "new.bin", "out.bin"}));
}

// A patch that cannot be written whole is not begun: a file size limit, a
// full file system and a device's end leave the target as it was, bytes
// and length.
TEST_F(RevRun, PatchThatCannotBeWrittenLeavesTheTargetAsItWas) {
    const std::string before = randombytes(100000, 21);
    shape s;
    s.start = 102390;
    writefile(dir / "d.txt", picture(randombytes(20, 22), "f.bin", 4, s));
    writefile(dir / "t.bin", before);
    rough how;
    how.filelimit = 102400;
    result r = q({"-r", "-p", "d.txt", "t.bin"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + "Couldn't write to output file:t.bin (File too large)\n");
    EXPECT_TRUE(readfile(dir / "t.bin") == before) << fs::file_size(dir / "t.bin") << " bytes";

    // The end of a block device is known before any byte is written.
    const std::string disk = randombytes(65536, 23);
    writefile(dir / "disk.img", disk);
    loopdev loop(dir / "disk.img");
    if (!loop.path().empty()) {
        s.start = 65536 - 16;
        writefile(dir / "d.txt", picture(randombytes(32, 24), "f.bin", 4, s));
        r = q({"-r", "-p", "d.txt", loop.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner() + "Couldn't write to output file:" + loop.path() + " (No space left on device)\n");
        EXPECT_TRUE(readfile(loop.path()) == disk);
    }

    // A full file system: a 64 KiB tmpfs, mounted in a mount namespace of a
    // child, which reports what the run did.
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0700), 0);
    s.start = 40000;
    writefile(dir / "d.txt", picture(randombytes(30000, 25), "f.bin", 64, s));
    const std::string small = randombytes(40000, 26);
    std::string said = onsmalltmpfs(dir / "small", [&] {
        writefile(dir / "small/t.bin", small);
        result got = q({"-r", "-p", "d.txt", "small/t.bin"});
        return std::to_string(got.status) + "|" + got.out + "|" +
               (readfile(dir / "small/t.bin") == small ? "as it was" : "changed");
    });
    if (said.rfind("skip:", 0) == 0) GTEST_SKIP() << "cannot mount a tmpfs: " << said.substr(5);
    EXPECT_EQ(said, "1|" + banner() + "Couldn't write to output file:small/t.bin (No space left on device)\n|as it was");
}

// Where room cannot be reserved (no fallocate), a write fails part way
// through and the bytes kept are put back, the length too: with a journal
// beside the target, or, where its folder has no room for one, a copy in
// the temporary folder. Neither is left behind.
TEST_F(RevRun, PatchFailingPartWayIsUndone) {
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0700), 0);
    const struct {
        size_t size;  // of the target, on a 64 KiB tmpfs
        size_t at, len;
    } cases[] = {
        {20000, 0, 100000},     // the journal fits beside it
        {20000, 10000, 60000},  // the patch overwrites and grows it
        {40000, 0, 100000},     // it does not: kept in the temporary folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.len << " at " << c.at);
        shape s;
        s.start = int64_t(c.at);
        writefile(dir / "d.txt", picture(randombytes(c.len, 29), "f.bin", 64, s));
        const std::string before = randombytes(c.size, 30);
        std::string said = onsmalltmpfs(dir / "small", [&] {
            writefile(dir / "small/t.bin", before);
            rough how;
            how.fallocatefails = EOPNOTSUPP;
            result got = q({"-r", "-p", "d.txt", "small/t.bin"}, how);
            std::string left;
            for (const auto& n : names(dir / "small")) left += " " + n;
            return std::to_string(got.status) + "|" + got.out + "|" +
                   (readfile(dir / "small/t.bin") == before ? "as it was" : "changed") + "|" + left;
        });
        if (said.rfind("skip:", 0) == 0) GTEST_SKIP() << "cannot mount a tmpfs: " << said.substr(5);
        EXPECT_EQ(said, "1|" + banner() + "Couldn't write to output file:small/t.bin (No space left on device)\n" +
                            "|as it was| t.bin");
    }
}

// The new copy of an output finds no room beside it: the message says so,
// and the output, which could be written, is as it was.
TEST_F(RevRun, NewCopyWithoutRoomSaysWhy) {
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0700), 0);
    writefile(dir / "d.txt", picture(randombytes(30000, 27), "f.bin", 64));
    const std::string old = randombytes(40000, 28);
    std::string said = onsmalltmpfs(dir / "small", [&] {
        writefile(dir / "small/t.bin", old);
        result got = q({"-r", "d.txt", "small/t.bin"});
        return std::to_string(got.status) + "|" + got.out + "|" +
               (readfile(dir / "small/t.bin") == old ? "as it was" : "changed");
    });
    if (said.rfind("skip:", 0) == 0) GTEST_SKIP() << "cannot mount a tmpfs: " << said.substr(5);
    EXPECT_EQ(said, "1|" + banner() +
                        "Couldn't write to output file:small/t.bin (its new copy beside it: No space left on device)\n"
                        "|as it was");
}

// A file mounted on its name, as containers get theirs, cannot be renamed
// over: it is written in place, through to the file mounted there.
TEST_F(RevRun, BindMountedOutputIsWrittenInPlace) {
    writefile(dir / "d.txt", picture("ours", "f.bin", 2));
    std::string said = inownmounts([&] {
        writefile(dir / "source.bin", "theirs");
        writefile(dir / "target.bin", "");
        if (mount((dir / "source.bin").c_str(), (dir / "target.bin").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("skip:") + std::strerror(errno);
        result got = q({"-r", "d.txt", "target.bin"});
        return std::to_string(got.status) + "|" + got.out + "|" + readfile(dir / "target.bin");
    });
    if (said.rfind("skip:", 0) == 0) GTEST_SKIP() << "cannot bind-mount a file: " << said.substr(5);
    EXPECT_EQ(said, "0|" + banner() + "|ours");
    EXPECT_EQ(readfile(dir / "source.bin"), "ours");
}

// A rename refused as one over a mount is (EBUSY, EXDEV) falls back to
// writing the file in place; any other refusal fails the run.
TEST_F(RevRun, RenameRefusedOverAMount) {
    writefile(dir / "d.txt", picture("ours", "f.bin", 2));
    const struct {
        int err;
        int status;
        std::string message, after;
    } cases[] = {
        {EBUSY, 0, "", "ours"},
        {EXDEV, 0, "", "ours"},
        {EPERM, 1, "Couldn't write to output file:out.bin (" + std::string(std::strerror(EPERM)) + ")\n",
         "theirs, longer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        writefile(dir / "out.bin", "theirs, longer");
        const ino_t before = inode(dir / "out.bin");
        rough how;
        how.renamefails = c.err;
        result r = q({"-r", "d.txt", "out.bin"}, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, banner() + c.message);
        EXPECT_EQ(readfile(dir / "out.bin"), c.after);
        EXPECT_EQ(inode(dir / "out.bin"), before);
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"d.txt", "out.bin"}));
    }
}

// Another user's link in a sticky folder, which the kernel refuses to
// follow (fs.protected_symlinks), is not followed by a replacement either.
TEST_F(RevRun, ProtectedLinkIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
    if (readfile("/proc/sys/fs/protected_symlinks") != "1\n") GTEST_SKIP() << "fs.protected_symlinks is not 1";
    writefile(dir / "d.txt", picture("ours", "f.bin", 2));
    writefile(dir / "root.bin", "root's");
    ASSERT_EQ(mkdir((dir / "sticky").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    ASSERT_EQ(symlink((dir / "root.bin").c_str(), (dir / "sticky/link").c_str()), 0);
    ASSERT_EQ(lchown((dir / "sticky/link").c_str(), 65534, 65534), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{{"-r", "d.txt", "sticky/link"},
                                                                  {"-r", "-p", "d.txt", "sticky/link"}}) {
        SCOPED_TRACE(args[1]);
        result r = q(args);
        EXPECT_EQ(r.status, 1);
        // The reason, if any, is the system's.
        EXPECT_EQ(r.out.rfind(banner() + "Couldn't write to output file:sticky/link", 0), 0u) << r.out;
        EXPECT_EQ(readfile(dir / "root.bin"), "root's");
    }
}

TEST_F(RevRun, PatchRefusesWhatItCannotPatch) {
    writefile(dir / "d.txt", picture("x", "f.bin", 1));
    fs::create_directory(dir / "sub");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        std::string out, message;
    } cases[] = {
        {"missing.bin", "Output file to patch does not exist:missing.bin\n"},
        {"sub", "Output file to patch is not a regular file or block device:sub\n"},
        {"fifo", "Output file to patch is not a regular file or block device:fifo\n"},
        {"/dev/null", "Output file to patch is not a regular file or block device:/dev/null\n"},
    };
    for (const auto& c : cases) {
        result r = q({"-r", "--patch", "d.txt", c.out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner() + c.message);
    }
    EXPECT_FALSE(fs::exists(dir / "missing.bin"));
    // Standard output is no file to patch either; the message goes to
    // standard error, as every message of a run that writes to standard
    // output.
    result r = q({"-r", "--patch", "d.txt", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

// -q, or the bytes on standard output: no banner, and the note and the
// messages on standard error.
// A squeezed dump's run of zero rows comes back as a hole where the output
// is a file the run writes from its start, and as zeros written elsewhere.
blkcnt_t blocksof(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_blocks;
}

std::string sparsefile(const std::string& path, int64_t size, const std::string& head, const std::string& tail) {
    writefile(path, head);
    EXPECT_EQ(truncate(path.c_str(), off_t(size)), 0);
    std::string want = head;
    want.resize(size_t(size), '\0');
    if (!tail.empty()) {
        const int fd = open(path.c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(size) - off_t(tail.size())), ssize_t(tail.size()));
        close(fd);
        want.replace(want.size() - tail.size(), tail.size(), tail);
    }
    return want;
}

TEST_F(RevRun, ZeroRunsComeBackAsHoles) {
    constexpr int64_t size = 8 << 20;
    const struct {
        std::string tail;  // empty: the file ends in its hole
        bool tostdout;     // zeros written, as to a pipe or a device
    } cases[] = {{"tail", false}, {"", false}, {"tail", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tail " << c.tail.size() << (c.tostdout ? ", to standard output" : ""));
        const std::string want = sparsefile(dir / "in.bin", size, "head", c.tail);
        ASSERT_EQ(q({"-z", "in.bin", "d.txt", "16"}).status, 0);
        rough how;
        if (c.tostdout) how.stdoutfile = dir / "out.bin";
        ASSERT_EQ(q({"-r", "d.txt", c.tostdout ? "-" : "out.bin"}, how).status, 0);
        EXPECT_TRUE(readfile(dir / "out.bin") == want) << "the bytes differ";
        // Allocated: a few blocks for the bytes at the ends, or all of it.
        if (c.tostdout)
            EXPECT_GE(blocksof(dir / "out.bin") * 512, size);
        else
            EXPECT_LT(blocksof(dir / "out.bin") * 512, 1 << 20);
    }
}

// The temporary copy a patch keeps of its range holds its zeros as a hole:
// a range far larger than the folder's room still goes through.
TEST_F(RevRun, PatchKeepsZeroRunsAsHoles) {
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0700), 0);
    constexpr int64_t size = 4 << 20;
    const std::string want = sparsefile(dir / "in.bin", size, "head", "tail");
    ASSERT_EQ(q({"-z", "in.bin", "d.txt", "16"}).status, 0);
    writefile(dir / "f.bin", "old");
    runopts o = at(dir.path());
    o.env["TMPDIR"] = dir / "small";
    std::string said = onsmalltmpfs(dir / "small", [&] { return std::to_string(runquorlex({"-q", "-r", "--patch", "d.txt", "f.bin"}, o).status); });
    if (said.rfind("skip:", 0) == 0) GTEST_SKIP() << "cannot mount a tmpfs: " << said.substr(5);
    EXPECT_EQ(said, "0");
    EXPECT_TRUE(readfile(dir / "f.bin") == want) << "the bytes differ";
}

// A row wider than the reader's window waits in a temporary file of the
// run's temporary folder, and a folder that cannot take it is named.
TEST_F(RevRun, WideRowsWaitInTheTemporaryFolder) {
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0700), 0);
    constexpr int n = 1200 * 1024;
    const std::string bytes = randombytes(n, 31);
    writefile(dir / "d.txt", picture(bytes, "f.bin", n));
    const struct {
        std::string tmpdir;
        bool small;  // a 64 KiB tmpfs
        std::string said;
    } cases[] = {
        {"missing", false, "Couldn't make a temporary file in folder:missing (No such file or directory)\n"},
        {"small", true, "Couldn't write to a temporary file in folder:small\n"},
        {".", false, ""},
    };
    for (const auto& c : cases) {
        runopts o = at(dir.path());
        o.env["TMPDIR"] = c.tmpdir;
        auto go = [&] {
            result got = runquorlex({"-r", "d.txt", "out.bin"}, o);
            return std::to_string(got.status) + "|" + got.out;
        };
        std::string said = c.small ? onsmalltmpfs(dir / "small", go) : go();
        if (said.rfind("skip:", 0) == 0) GTEST_SKIP() << "cannot mount a tmpfs: " << said.substr(5);
        EXPECT_EQ(said, (c.said.empty() ? "0|" : "1|") + banner() + c.said) << c.tmpdir;
        EXPECT_EQ(fs::exists(dir / "out.bin"), c.said.empty()) << c.tmpdir;
        if (c.said.empty()) {
            EXPECT_TRUE(readfile(dir / "out.bin") == bytes);
        }
    }
}

TEST_F(RevRun, QuietRunSaysItOnStandardError) {
    std::string edited = picture("ab", "f.bin", 1);
    edited.replace(edited.find("| 97 "), 5, "| 96 ");
    writefile(dir / "edited.txt", edited);
    writefile(dir / "broken.txt", edited.substr(0, 40));
    // A reader of standard output that goes away early ends the run with
    // status 1 and no message.
    writefile(dir / "big.txt", picture(std::string(1 << 20, 'x'), "f.bin", 64));
    onscreen(dir,
             "\"$QUORLEX\" -q -r edited.txt out.bin > out1 2> err1; echo $? > st1\n"
             "\"$QUORLEX\" -q -r broken.txt new.bin > out2 2> err2; echo $? > st2\n"
             "\"$QUORLEX\" -r edited.txt - > out3 2> err3; echo $? > st3\n"
             "\"$QUORLEX\" -r -p broken.txt - > out4 2> err4; echo $? > st4\n"
             "{ \"$QUORLEX\" -r big.txt - 2> err5; echo $? > st5; } | head -c 1 > out5\n");
    const std::string note = "1 row has values that differ from their glyphs; the glyphs were used; it is line 3\n";
    const struct {
        std::string tag, status, out, err;
    } cases[] = {
        {"1", "0\n", "", note},
        {"2", "1\n", "", "broken.txt:1:41: the dump ends inside the header\n"},
        {"3", "0\n", "ab", note},
        {"4", "1\n", "", "Output file to patch is not a regular file or block device:-\n"},
        {"5", "1\n", "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(readfile(dir / ("st" + c.tag)), c.status);
        EXPECT_EQ(readfile(dir / ("out" + c.tag)), c.out);
        EXPECT_EQ(readfile(dir / ("err" + c.tag)), c.err);
    }
    EXPECT_EQ(readfile(dir / "out.bin"), "ab");
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
}

TEST_F(RevRun, WrongArgumentsOpenNothing) {
    writefile(dir / "d.txt", picture("x", "f.bin", 1));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-r"}, {"-r", "d.txt"}, {"-r", "d.txt", "new.bin", "1"}, {"-r", "--skip", "1", "d.txt", "new.bin"}}) {
        EXPECT_EQ(q(args).status, 2);
        EXPECT_FALSE(fs::exists(dir / "new.bin"));
    }
}

// Ctrl-C, or a kill that cannot be caught, while the dump is read: the
// output stays as it was and no temporary file is left.
TEST_F(RevRun, InterruptLeavesTheOutputAsItWas) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Both ends, so that the run's reads wait for more instead of ending.
    int w = open((dir / "fifo").c_str(), O_RDWR);
    ASSERT_GE(w, 0);
    const std::string text = picture(allbytes(), "f.bin", 1);
    const std::string part = text.substr(0, text.size() / 2);
    // Only a file with no name outlives nothing after SIGKILL; some file
    // systems cannot make one.
    int unnamed = open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) close(unnamed);
    for (int sig : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        if (sig == SIGKILL && unnamed < 0) {
            std::printf("SIGKILL case skipped: no unnamed files on this file system\n");
            continue;
        }
        ASSERT_EQ(write(w, part.data(), part.size()), ssize_t(part.size()));
        writefile(dir / "out.bin", "precious");
        running run({"-r", "fifo", "out.bin"}, at(dir.path()));
        // The run has its temporary file once it holds the output's lock.
        const bool started = eventually([&] {
            int fd = open((dir / "out.bin").c_str(), O_RDONLY | O_CLOEXEC);
            bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            close(fd);
            return taken;
        });
        usleep(100 * 1000);
        kill(run.pid(), sig);
        result r = run.wait();
        ASSERT_TRUE(started) << "the run never locked its output";
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"fifo", "out.bin"}));
        EXPECT_EQ(readfile(dir / "out.bin"), "precious");
    }
    // A new output's name is held by an empty file, which a caught signal
    // removes; SIGKILL leaves it, empty.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        ASSERT_EQ(write(w, part.data(), part.size()), ssize_t(part.size()));
        running run({"-r", "fifo", "new.bin"}, at(dir.path()));
        const bool started = eventually([&] {
            int fd = open((dir / "new.bin").c_str(), O_RDONLY | O_CLOEXEC);
            bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (fd >= 0) close(fd);
            return taken;
        });
        usleep(100 * 1000);
        kill(run.pid(), sig);
        result r = run.wait();
        ASSERT_TRUE(started) << "the run never locked its new output";
        EXPECT_EQ(r.status, 128 + sig);
        if (sig == SIGKILL) {
            EXPECT_EQ(readfile(dir / "new.bin"), "");
            fs::remove(dir / "new.bin");
        }
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"fifo", "out.bin"}));
    }
    close(w);
}

}  // namespace
}  // namespace quorlex::test
