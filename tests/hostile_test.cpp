// The tool tried the way a careless or hostile user would. Every case ends
// with its message and its exit status, and nothing is lost: the input never
// changes, and an output that existed keeps its contents whenever the run
// fails before opening it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <linux/loop.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "converter/cli/run.h"
#include "converter/engine/dump.h"
#include "progress/report.h"
#include "support.h"

namespace quorlex::test {
namespace {

namespace fs = std::filesystem;

std::string said(const std::string& message) { return banner() + message; }

std::string usage(const std::string& self) {
    return banner() + "Usage:\n" + self + " infile outfile chars_per_line\n";
}

// A file of size bytes that holds head at its start and zeros (a hole) after.
void sparse(const std::string& path, int64_t size, const std::string& head = "") {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
}

// Whether text ends with the line(s) end.
testing::AssertionResult endswith(const std::string& text, const std::string& end) {
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << text.substr(text.size() < 200 ? 0 : text.size() - 200)
                                       << "\" does not end with \"" << end << "\"";
}

// A pipe whose write end a run gets as descriptor rough::passed, so that
// the test reads the dump as it is written ("/dev/fd/5").
struct outpipe {
    outpipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~outpipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    // After the run has started: from now on only the run holds the write end.
    void handed() {
        close(fd[1]);
        fd[1] = -1;
    }
    std::string readall() {
        std::string text;
        char buf[65536];
        ssize_t k;
        while ((k = read(fd[0], buf, sizeof buf)) > 0) text.append(buf, size_t(k));
        return text;
    }
    int fd[2];
};

const std::string pipepath = "/dev/fd/" + std::to_string(rough::passed);

class Hostile : public testing::Test {
protected:
    void SetUp() override {
        writefile(dir / "in.bin", input);
        writefile(dir / "keep.txt", "precious");
    }
    void expect_input_kept() { EXPECT_EQ(readfile(dir / "in.bin"), input); }
    void expect_kept() {
        expect_input_kept();
        EXPECT_EQ(readfile(dir / "keep.txt"), "precious");
    }
    const std::string input = std::string("AB\0\xff\x80\x01z", 7);
    tempdir dir;
};

// --- the command line -----------------------------------------------------

TEST_F(Hostile, EveryArgumentCountButThreeOpensNothing) {
    // Real names, so that a run that went ahead would show.
    const std::vector<std::string> names = {"in.bin", "new.txt", "4"};
    for (size_t count : {0, 1, 2, 4, 5, 6, 7, 8, 9, 100}) {
        SCOPED_TRACE(count);
        std::vector<std::string> args;
        for (size_t i = 0; i < count; ++i) args.push_back(names[i % 3]);
        result r = runquorlex(args, at(dir.path()));
        EXPECT_EQ(r.out, usage(QUORLEX_BIN));
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(dir / "new.txt"));
        if (count >= 2) {
            args[1] = "keep.txt";
            EXPECT_EQ(runquorlex(args, at(dir.path())).status, 2);
        }
        expect_kept();
    }
}

TEST_F(Hostile, NoProgramName) {
    rough how;
    how.noargs = true;
    result r = runquorlex({}, at(dir.path()), how);
    EXPECT_EQ(r.out, usage("quorlex"));
    EXPECT_EQ(r.status, 2);
}

TEST_F(Hostile, EmptyFileNames) {
    result r = runquorlex({"", "new.txt", "4"}, at(dir.path()));
    EXPECT_EQ(r.out, said("Couldn't open input file:\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    r = runquorlex({"in.bin", "", "4"}, at(dir.path()));
    EXPECT_EQ(r.out, said("Couldn't write to output file:\n"));
    EXPECT_EQ(r.status, 1);
    expect_kept();
}

TEST_F(Hostile, CountTexts) {
    const struct {
        const char* text;
        int32_t n;  // 0: refused
    } cases[] = {
        {"-1", 0},   {" +4", 4},   {"2147483648", INT32_MAX}, {"4294967300", INT32_MAX},
        {"0x10", 0}, {"1e3", 1},   {"--4", 0},                {"-2147483649", 0},
        {"\t\n3", 3}, {"\xd9\xa3", 0},  // the Arabic-Indic digit three is no digit here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.n > 0) {
            result r = runquorlex({"in.bin", "out.txt", c.text}, at(dir.path()));
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(readfile(dir / "out.txt"), reference(input, "in.bin", c.n));
        } else {
            result r = runquorlex({"in.bin", "keep.txt", c.text}, at(dir.path()));
            EXPECT_EQ(r.out, said("Invalid chars_per_line, expected a whole number of 1 or more:" +
                                  std::string(c.text) + "\n"));
            EXPECT_EQ(r.status, 2);
            runquorlex({"in.bin", "new.txt", c.text}, at(dir.path()));
            EXPECT_FALSE(fs::exists(dir / "new.txt"));
        }
        expect_kept();
    }
}

// --- inputs ---------------------------------------------------------------

TEST_F(Hostile, InputsThatConvert) {
    const struct {
        std::string name;  // as typed
        std::string file;  // the file written, when not the name
        std::string data;
        std::string stdinfile;
        bool afterdashes = false;  // a name that starts with "-" comes after "--"
    } cases[] = {
        {"empty.bin", "", "", ""},
        {"a b  c.bin", "", "AB", ""},
        {"\xc3\xa9t\xc3\xa9 \xff\xfe.bin", "", std::string("\0\1", 2), ""},
        {"%s%n%x%%.bin", "", "%s%n", ""},
        {"line\nbreak.bin", "", "x", ""},
        {"-h", "", "-h", "", true},
        {"--help", "", "--help", "", true},
        {"./-h", "-h", "-h", ""},
        {"/dev/stdin", "redirected.bin", "ABC", "redirected.bin"},
        {"-", "redirected.bin", "ABC", "redirected.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir / (c.file.empty() ? c.name : c.file);
        writefile(file, c.data);
        rough how;
        if (!c.stdinfile.empty()) how.stdinfile = dir / c.stdinfile;
        std::vector<std::string> args = {c.name, "out.txt", "2"};
        if (c.afterdashes) args.insert(args.begin(), "--");
        result r = runquorlex(args, at(dir.path()), how);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.substr(0, banner().size()), banner());
        EXPECT_EQ(r.out.find("Couldn't"), std::string::npos) << r.out;
        EXPECT_EQ(readfile(dir / "out.txt"), reference(c.data, c.name, 2));
        EXPECT_EQ(readfile(file), c.data);
    }
}

TEST_F(Hostile, PipeAsStandardInput) {
    rough how;
    how.stdinpipe = "piped bytes";
    result r = runquorlex({"/dev/stdin", "keep.txt", "4"}, at(dir.path()), how);
    EXPECT_EQ(r.out, said("Couldn't determine the size of input file:/dev/stdin\n"));
    EXPECT_EQ(r.status, 1);
    expect_kept();
    r = runquorlex({"/dev/stdin", "new.txt", "4"}, at(dir.path()), how);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
}

// --- outputs --------------------------------------------------------------

TEST_F(Hostile, OutputNamesPrintedAsTyped) {
    for (std::string name : {"out %s%n \xff.txt", "missing dir/%s%n\xff.txt"}) {
        SCOPED_TRACE(name);
        result r = runquorlex({"in.bin", name, "3"}, at(dir.path()));
        if (name.find('/') == std::string::npos) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(readfile(dir / name), reference(input, "in.bin", 3));
        } else {
            EXPECT_EQ(r.out, said("Couldn't write to output file:" + name + "\n"));
            EXPECT_EQ(r.status, 1);
        }
        expect_kept();
    }
}

TEST_F(Hostile, LongerOutputIsCutToTheDump) {
    writefile(dir / "old.txt", std::string(100000, 'o'));
    result r = runquorlex({"in.bin", "old.txt", "3"}, at(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(dir / "old.txt"), reference(input, "in.bin", 3));
}

// The run fails while it writes, after the output was opened: the message
// closes what it printed.
TEST_F(Hostile, FullFileSystem) {
    fs::create_directory(dir / "full");
    // A dump of about 80 KiB, which can leave in one write at the end, and
    // one of about 12 MiB, which takes many.
    for (size_t size : {size_t(7000), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        writefile(dir / "big.bin", randombytes(size, 3));
        rough how;
        how.tmpfs = "full";
        result r = runquorlex({"big.bin", "full/out.txt", "16"}, at(dir.path()), how);
        if (r.status == rough::nomount) GTEST_SKIP() << r.out;
        EXPECT_TRUE(endswith(r.out, "\nCouldn't write to output file:full/out.txt\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readfile(dir / "big.bin"), randombytes(size, 3));
    }
}

TEST_F(Hostile, FileSizeLimit) {
    writefile(dir / "big.bin", randombytes(100000, 4));
    rough how;
    how.filelimit = 10000;
    result r = runquorlex({"big.bin", "out.txt", "16"}, at(dir.path()), how);
    EXPECT_TRUE(endswith(r.out, "\nCouldn't write to output file:out.txt\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readfile(dir / "big.bin"), randombytes(100000, 4));
}

TEST_F(Hostile, ReaderOfThePipeGoesAway) {
    writefile(dir / "big.bin", randombytes(1 << 20, 5));
    outpipe p;
    rough how;
    how.passfd = p.fd[1];
    running run({"big.bin", pipepath, "16"}, at(dir.path()), how);
    p.handed();
    char c;
    ASSERT_EQ(read(p.fd[0], &c, 1), 1);
    close(p.fd[0]);
    p.fd[0] = -1;
    result r = run.wait();
    EXPECT_TRUE(endswith(r.out, "\nCouldn't write to output file:" + pipepath + "\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readfile(dir / "big.bin"), randombytes(1 << 20, 5));
}

TEST_F(Hostile, ConvertsToAPipe) {
    outpipe p;
    rough how;
    how.passfd = p.fd[1];
    running run({"in.bin", pipepath, "2"}, at(dir.path()), how);
    p.handed();
    std::string dump = p.readall();
    result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dump, reference(input, "in.bin", 2));
}

TEST_F(Hostile, SameFileByOtherPaths) {
    fs::create_symlink("in.bin", dir / "soft.bin");
    fs::create_directory_symlink(".", dir / "here");
    const struct {
        std::string in, out, stdinfile;
    } cases[] = {
        {"soft.bin", "in.bin", ""},
        {"in.bin", "here/here/in.bin", ""},
        {"/dev/stdin", "in.bin", "in.bin"},
        {"in.bin", "/dev/stdin", "in.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " to " + c.out);
        rough how;
        if (!c.stdinfile.empty()) how.stdinfile = dir / c.stdinfile;
        result r = runquorlex({c.in, c.out, "4"}, at(dir.path()), how);
        EXPECT_EQ(r.out, said("Input and output are the same file:" + c.out + "\n"));
        EXPECT_EQ(r.status, 1);
        expect_input_kept();
    }
}

TEST_F(Hostile, SameBlockDeviceByAnotherNode) {
    const std::string data = randombytes(65536, 6);
    writefile(dir / "disk.img", data);
    loopdev loop(dir / "disk.img");
    if (loop.path().empty()) GTEST_SKIP() << "no loop device can be set up here";
    struct stat st;
    ASSERT_EQ(stat(loop.path().c_str(), &st), 0);
    if (mknod((dir / "node").c_str(), S_IFBLK | 0600, st.st_rdev) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    int probe = open((dir / "node").c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
    close(probe);

    result r = runquorlex({loop.path(), "node", "16"}, at(dir.path()));
    EXPECT_EQ(r.out, said("Input and output are the same file:node\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(sametext(readfile(loop.path()), data));
}

// With standard input and output closed, the files the run opens must not
// take their descriptors: the reports would go into the dump.
TEST_F(Hostile, ClosedStandardInputAndOutput) {
    // Enough reports to fill the buffer of standard output several times.
    sparse(dir / "big.bin", 8 << 20, "head");
    ASSERT_EQ(runquorlex({"big.bin", "plain.txt", "16"}, at(dir.path())).status, 0);
    rough how;
    how.closedstd = true;
    result r = runquorlex({"big.bin", "out.txt", "16"}, at(dir.path()), how);
    EXPECT_EQ(r.status, 0);
    std::string dump = readfile(dir / "out.txt");
    EXPECT_EQ(dump.find("bytes done"), std::string::npos);
    EXPECT_TRUE(sametext(dump, readfile(dir / "plain.txt")));
}

// --- as an ordinary user ---------------------------------------------------

class Ordinary : public Hostile {
protected:
    void SetUp() override {
        Hostile::SetUp();
        fs::permissions(dir.path(), fs::perms::all);
        make("secret.bin", "secret", 0000);
        make("mine.txt", "precious", 0644);
        make("readonly.txt", "precious", 0444);
        fs::create_directory(dir / "locked");
        own(dir / "locked", 0555);
    }
    // A file of the user's own with the given mode.
    void make(const std::string& name, const std::string& data, mode_t mode) {
        writefile(dir / name, data);
        own(dir / name, mode);
    }
    void own(const std::string& path, mode_t mode) {
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    result runas(const std::vector<std::string>& args) {
        rough how;
        how.ordinary = true;
        return runquorlex(args, at(dir.path()), how);
    }
};

TEST_F(Ordinary, FilesTheUserMayNotUse) {
    if (geteuid() != 0 && access((dir / "secret.bin").c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user may read any file";
    // The user can convert at all.
    result r = runas({"in.bin", "mine.txt", "4"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readfile(dir / "mine.txt"), reference(input, "in.bin", 4));
    writefile(dir / "mine.txt", "precious");

    const struct {
        std::string in, out, message;
    } cases[] = {
        {"secret.bin", "mine.txt", "Couldn't open input file:secret.bin\n"},
        {"secret.bin", "new.txt", "Couldn't open input file:secret.bin\n"},
        {"in.bin", "readonly.txt", "Couldn't write to output file:readonly.txt\n"},
        {"in.bin", "locked/new.txt", "Couldn't write to output file:locked/new.txt\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " to " + c.out);
        r = runas({c.in, c.out, "4"});
        EXPECT_EQ(r.out, said(c.message));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readfile(dir / "mine.txt"), "precious");
        EXPECT_EQ(readfile(dir / "readonly.txt"), "precious");
        EXPECT_FALSE(fs::exists(dir / "new.txt"));
        EXPECT_FALSE(fs::exists(dir / "locked/new.txt"));
        expect_input_kept();
    }
    ASSERT_EQ(chmod((dir / "secret.bin").c_str(), 0600), 0);
    EXPECT_EQ(readfile(dir / "secret.bin"), "secret");
}

// --- read faults ----------------------------------------------------------

// The offset of pid's descriptor on file; -1 when it has none open.
int64_t fileoffset(int pid, const std::string& file) {
    const fs::path want = fs::canonical(file);
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
        if (fs::read_symlink(e.path(), ec) != want || ec) continue;
        std::ifstream info(proc + "/fdinfo/" + e.path().filename().string());
        std::string key;
        int64_t pos;
        while (info >> key >> pos)
            if (key == "pos:") return pos;
    }
    return -1;
}

// The input is cut short while the run is held writing its first text; the
// dump is completed with -1 for every byte no longer there.
TEST_F(Hostile, InputShrinksDuringTheRun) {
    const size_t size = 4 << 20;
    const std::string data = randombytes(size, 8);
    writefile(dir / "big.bin", data);
    outpipe p;
    // The smallest pipe: any write of more than a page waits for the test.
    fcntl(p.fd[0], F_SETPIPE_SZ, 4096);
    rough how;
    how.passfd = p.fd[1];
    running run({"big.bin", pipepath, "64"}, at(dir.path()), how);
    p.handed();
    std::string dump(1, '\0');
    ASSERT_EQ(read(p.fd[0], dump.data(), 1), 1);
    // Held in its first write, the run reads nothing until the pipe is
    // drained.
    int64_t cut = fileoffset(run.pid(), dir / "big.bin");
    ASSERT_GT(cut, 0);
    ASSERT_LT(cut, int64_t(size)) << "the whole input was read before the first write";
    ASSERT_EQ(truncate((dir / "big.bin").c_str(), off_t(cut)), 0);
    ASSERT_EQ(fileoffset(run.pid(), dir / "big.bin"), cut) << "the run read on while held";
    dump += p.readall();
    result r = run.wait();
    EXPECT_TRUE(endswith(r.out, "\nCouldn't read input file:big.bin\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(sametext(dump, reference(data, "big.bin", 64, size_t(cut))));
}

// --- interrupt ------------------------------------------------------------

// Whether a report row shows a position past 0 of size.
bool under_way(const std::string& row, const std::string& size) {
    size_t end = row.find(" of " + size + " bytes done");
    return end != std::string::npos && end > 0 && row.find_first_not_of("0123456789") == end &&
           row.find_first_not_of('0') < end;
}

TEST(Interrupt, EndsTheRunAndLeavesTheTerminalUsable) {
    tempdir dir;
    const int64_t size = int64_t(1) << 40;  // far too long to finish
    sparse(dir / "huge.bin", size, "the input");
    struct stat before;
    ASSERT_EQ(stat((dir / "huge.bin").c_str(), &before), 0);

    // The shell survives the interrupt through its trap; the run gets the
    // default action back.
    pane p(dir,
           "stty -g > before.txt\n"
           "trap : INT\n"
           "\"$QUORLEX\" huge.bin /dev/null 1048576\n"
           "echo \"status $?\" > status.tmp\n"
           "stty -g > after.txt\n"
           "mv status.tmp status.txt\n"
           "printf 'type here: '\n"
           "read line\n"
           "echo \"got $line\" > typed.txt\n");
    std::vector<std::string> rows;
    ASSERT_TRUE(eventually([&] {
        rows = p.screen();
        return rows.size() > 3 && under_way(rows[3], std::to_string(size));
    }, 30)) << "no report under way: row 4 is \"" << (rows.size() > 3 ? rows[3] : "") << "\"";
    p.keys({"C-c"});
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "status.txt"); }))
        << "the run went on after the interrupt";
    EXPECT_EQ(readfile(dir / "status.txt"), "status 130\n");
    EXPECT_EQ(readfile(dir / "after.txt"), readfile(dir / "before.txt"));

    // The terminal still echoes and reads whole lines.
    ASSERT_TRUE(eventually([&] {
        for (const auto& row : p.screen())
            if (row.find("type here:") != std::string::npos) return true;
        return false;
    }));
    p.keys({"hello there", "Enter"});
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "typed.txt"); }));
    EXPECT_EQ(readfile(dir / "typed.txt"), "got hello there\n");
    bool echoed = false;
    for (const auto& row : p.screen()) echoed = echoed || row.find("type here: hello there") != std::string::npos;
    EXPECT_TRUE(echoed);

    struct stat after;
    ASSERT_EQ(stat((dir / "huge.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::ifstream f(dir / "huge.bin", std::ios::binary);
    std::string head(9, '\0');
    f.read(head.data(), 9);
    EXPECT_EQ(head, "the input");
}

// --- sizes ----------------------------------------------------------------

// Slow (the dump is over 40 GB): run by the large label only.
TEST(Large, SparseFileOverFourGib) {
    tempdir dir;
    const int64_t size = (int64_t(1) << 32) + 65536;
    const int64_t n = 1 << 20;
    sparse(dir / "big.bin", size - 3);
    {
        std::ofstream f(dir / "big.bin", std::ios::binary | std::ios::app);
        f << "\x01\x80\xff";
    }
    ASSERT_EQ(fs::file_size(dir / "big.bin"), uint64_t(size));

    outpipe p;
    fcntl(p.fd[0], F_SETPIPE_SZ, 1 << 20);
    rough how;
    how.passfd = p.fd[1];
    how.stdoutfile = dir / "said.txt";
    running run({"big.bin", pipepath, std::to_string(n)}, at(dir.path()), how);
    p.handed();
    // Only the count and the tail of the dump are kept.
    const size_t keep = 1 << 20;
    std::string buf(4 * keep, '\0');
    size_t have = 0;
    uint64_t total = 0;
    for (;;) {
        if (have == buf.size()) {
            std::memmove(buf.data(), buf.data() + have - keep, keep);
            have = keep;
        }
        ssize_t k = read(p.fd[0], buf.data() + have, buf.size() - have);
        if (k <= 0) break;
        have += size_t(k);
        total += uint64_t(k);
    }
    buf.resize(have);
    result r = run.wait();
    ASSERT_EQ(r.status, 0) << readfile(dir / "said.txt").substr(0, 1000);

    // Rows of zeros up to 100000000 (hexadecimal), then one of 65536 bytes
    // ending with 01 80 FF.
    const std::string last = "0 0 0 0 \n100000000: " + std::string((65536 - 3) * 8, ' ') +
                             "       ##       ########" + "########" + footer("big.bin");
    EXPECT_TRUE(endswith(buf, last));
    std::string header = "File:big.bin, Size:" + std::to_string(size) +
                         ", bytes per line:1048576 (8388608 bits)\n:| \n0: ";
    uint64_t want = header.size() + uint64_t(65536 * 8 + 8) + footer("big.bin").size();
    for (int64_t next = n; next <= size; next += n) {
        char hex[24];
        want += uint64_t(8 * n + 2 + 2 * n + 1 + std::snprintf(hex, sizeof hex, "%llX", (long long)next) + 2);
    }
    EXPECT_EQ(total, want);

    const std::string reports = readfile(dir / "said.txt");
    size_t l2 = reports.rfind('\n', reports.size() - 2);
    size_t l1 = reports.rfind('\n', l2 - 1);
    ASSERT_NE(l1, std::string::npos);
    EXPECT_EQ(reports.substr(l1 + 1, l2 - l1 - 1),
              "4295032832 of 4295032832 bytes done (100.000000 %).");
    std::string line2 = reports.substr(l2 + 1);
    EXPECT_EQ(line2.rfind("Time elapsed:", 0), 0u) << line2;
    EXPECT_TRUE(endswith(line2, ", to go: 0: 0: 0" + std::string(25, ' ') + "\n"));
    size_t count = 0;
    for (size_t at = 0; (at = reports.find(" bytes done (", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, size_t(size / 65536 + 1));
}

// --- console text and the files -------------------------------------------

// The harness's shell, where a pipeline fails when any of its commands does.
int strictshell(const tempdir& dir, const std::string& script) {
    return shell(dir, "set -o pipefail\n" + script);
}

// Standard output (and error) the input or the output file, by name or by
// a shell redirection: the dump is only the dump, the input never grows.
TEST_F(Hostile, ConsoleTextNeverLandsInTheFiles) {
    const std::string big = randombytes(300000, 11);
    writefile(dir / "big.bin", big);
    const std::string dump4 = reference(input, "in.bin", 4);
    const std::string reports = reporttext(0, 7, 0) + reporttext(7, 7, 0);
    const struct {
        std::string script;
        int status;
        std::vector<std::pair<std::string, std::string>> files;  // name, contents
    } cases[] = {
        {"\"$QUORLEX\" in.bin /dev/stdout 4 > so.txt 2> err.txt", 0,
         {{"so.txt", dump4}, {"err.txt", banner() + reports}}},
        {"\"$QUORLEX\" big.bin /dev/stdout 16 2> err.txt | cat > so.txt", 0,
         {{"so.txt", reference(big, "big.bin", 16)}}},
        {"\"$QUORLEX\" in.bin out.txt 4 > out.txt 2> err.txt", 0,
         {{"out.txt", dump4}, {"err.txt", banner() + reports}}},
        {"\"$QUORLEX\" in.bin /dev/stdout 4 >> in.bin 2> err.txt", 1,
         {{"err.txt", said("Input and output are the same file:/dev/stdout\n")}}},
        // Standard error too: the text goes nowhere, the status tells.
        {"\"$QUORLEX\" in.bin /dev/stdout 4 > so.txt 2>&1", 0, {{"so.txt", dump4}}},
        {"\"$QUORLEX\" in.bin new.txt 4 >> in.bin 2>> in.bin", 0, {{"new.txt", dump4}}},
        {"\"$QUORLEX\" in.bin keep.txt 0 >> in.bin 2>> keep.txt", 2, {}},
        // The usage text as well, for the names where the files would be.
        {"\"$QUORLEX\" in.bin keep.txt >> in.bin 2> err.txt", 2,
         {{"err.txt", banner() + "Usage:\n" + QUORLEX_BIN + " infile outfile chars_per_line\n"}}},
        {"\"$QUORLEX\" missing.bin keep.txt 4 >> keep.txt 2> err.txt", 1,
         {{"err.txt", said("Couldn't open input file:missing.bin\n")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(strictshell(dir, c.script), c.status);
        for (const auto& [name, want] : c.files) EXPECT_TRUE(sametext(readfile(dir / name), want)) << name;
        expect_kept();
        EXPECT_EQ(readfile(dir / "big.bin"), big);
        for (const char* name : {"so.txt", "out.txt", "err.txt", "new.txt"}) fs::remove(dir / name);
    }
    // Through the pipe the reports went to standard error.
    strictshell(dir, "\"$QUORLEX\" big.bin /dev/stdout 16 2> err.txt | cat > /dev/null");
    EXPECT_EQ(readfile(dir / "err.txt").rfind(banner() + reporttext(0, 300000, 0), 0), 0u);
}


// "-" names standard input and output in both directions: a closed one is
// a failure, one that is the other file is refused, one that another run
// holds is refused, and no text lands in either.
TEST_F(Hostile, StandardStreamsNamedByDash) {
    const std::string dump = reference(input, "in.bin", 4);
    std::string edited = dump;
    edited.replace(edited.find("| 65 "), 5, "| 64 ");  // a value the glyphs outvote
    writefile(dir / "dump.txt", dump);
    writefile(dir / "edited.txt", edited);
    writefile(dir / "bad.txt", "garbage\n");
    const std::string locked = "exec 9>> keep.txt && flock 9 && ";
    const struct {
        std::string script;
        int status;
        std::vector<std::pair<std::string, std::string>> files;  // name, contents
    } cases[] = {
        // Closed: not taken for the /dev/null that stands in for it.
        {"\"$QUORLEX\" in.bin - 4 >&- 2> err.txt", 1, {{"err.txt", "Couldn't write to output file:-\n"}}},
        {"\"$QUORLEX\" -q - out.txt 4 <&- 2> err.txt; st=$?; test ! -e out.txt && exit $st", 1,
         {{"err.txt", "Couldn't open input file:-\n"}}},
        {"\"$QUORLEX\" missing.bin out.txt 4 >&- 2> err.txt", 1,
         {{"err.txt", said("Couldn't open input file:missing.bin\n")}}},
        {"\"$QUORLEX\" -r dump.txt - >&- 2> err.txt", 1, {{"err.txt", "Couldn't write to output file:-\n"}}},
        {"\"$QUORLEX\" -q -r - out.bin <&- 2> err.txt; st=$?; test ! -e out.bin && exit $st", 1,
         {{"err.txt", "Couldn't open dump file:-\n"}}},
        // The dump read back onto itself.
        {"\"$QUORLEX\" -r - - < dump.txt 1<> dump.txt 2> err.txt", 1,
         {{"dump.txt", dump}, {"err.txt", "Input and output are the same file:-\n"}}},
        {"\"$QUORLEX\" -r - - < dump.txt >> dump.txt 2> err.txt", 1,
         {{"dump.txt", dump}, {"err.txt", "Input and output are the same file:-\n"}}},
        // Notes and messages kept out of the bytes and out of the dump.
        {"\"$QUORLEX\" -r edited.txt - > out.bin 2>&1", 0, {{"out.bin", input}}},
        {"\"$QUORLEX\" -r - - < bad.txt 2>> bad.txt", 1, {{"bad.txt", "garbage\n"}}},
        {"\"$QUORLEX\" -r - out.bin < bad.txt >> bad.txt 2> err.txt", 1,
         {{"bad.txt", "garbage\n"}, {"err.txt", said("-:1:1: expected \"File:\"\n")}}},
        // A standard output another run holds.
        {locked + "\"$QUORLEX\" in.bin - 4 >> keep.txt 9>&- 2> err.txt", 1,
         {{"err.txt", "Output file is in use by another run:-\n"}}},
        {locked + "\"$QUORLEX\" -r dump.txt - >> keep.txt 9>&- 2> err.txt", 1,
         {{"err.txt", "Output file is in use by another run:-\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(strictshell(dir, c.script), c.status);
        for (const auto& [name, want] : c.files) EXPECT_EQ(readfile(dir / name), want) << name;
        expect_kept();
        for (const char* name : {"err.txt", "out.bin", "out.txt"}) fs::remove(dir / name);
    }
}

// A socket on both standard input and output, as a server's inetd gives
// it: two streams, not one file. The input is read to its end first.
TEST_F(Hostile, OneSocketForInputAndOutput) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        execl(QUORLEX_BIN, QUORLEX_BIN, "-", "-", "4", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    ASSERT_EQ(write(sv[0], input.data(), input.size()), ssize_t(input.size()));
    ASSERT_EQ(shutdown(sv[0], SHUT_WR), 0);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(sv[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(readfile(dir / "err.txt"), "");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(got, reference(input, "-", 4));
}

// A reader on a TCP connection that goes away may reset it rather than
// close it: as quiet as a pipe's reader gone.
TEST_F(Hostile, ReaderOfASocketResetsIt) {
    const std::string big = randombytes(4 << 20, 12);
    writefile(dir / "big.bin", big);
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(l, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
        close(l);
        GTEST_SKIP() << "no loopback TCP here";
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(127);
        dup2(c, 1);
        int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        execl(QUORLEX_BIN, QUORLEX_BIN, (dir / "big.bin").c_str(), "-", "16", static_cast<char*>(nullptr));
        _exit(127);
    }
    int c = accept(l, nullptr, nullptr);
    close(l);
    ASSERT_GE(c, 0);
    char buf[10];
    ASSERT_GT(read(c, buf, sizeof buf), 0);
    // Closed with bytes not read: the kernel answers the writer with a reset.
    linger off = {1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    close(c);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_EQ(readfile(dir / "err.txt"), "");
}


// A loop device and its backing file, either way, and two loop devices over
// one file; console text sent to the device is sent to the file too.
TEST_F(Hostile, LoopDeviceAndItsBackingFile) {
    const std::string data = randombytes(65536, 12);
    writefile(dir / "disk.img", data);
    loopdev loop(dir / "disk.img");
    if (loop.path().empty()) GTEST_SKIP() << "no loop device can be set up here";
    loopdev other(dir / "disk.img");
    const struct {
        std::string in, out;
    } cases[] = {{loop.path(), "disk.img"}, {"disk.img", loop.path()}, {loop.path(), other.path()}};
    for (const auto& c : cases) {
        if (c.out.empty()) continue;
        SCOPED_TRACE(c.in + " to " + c.out);
        result r = runquorlex({c.in, c.out, "16"}, at(dir.path()));
        EXPECT_EQ(r.out, said("Input and output are the same file:" + c.out + "\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(sametext(readfile(loop.path()), data));
        EXPECT_TRUE(sametext(readfile(dir / "disk.img"), data));
    }
    EXPECT_EQ(strictshell(dir, "\"$QUORLEX\" disk.img out.txt 16 > " + loop.path() + " 2> err.txt"), 0);
    EXPECT_EQ(readfile(dir / "out.txt"), reference(data, "disk.img", 16));
    EXPECT_EQ(readfile(dir / "err.txt").rfind(banner(), 0), 0u);
    EXPECT_TRUE(sametext(readfile(loop.path()), data));
}

// An overlay of lower/ and upper/ on merged/, in a mount namespace of its
// own: a file seen through the overlay is the file of its layer.
TEST_F(Hostile, OverlayViewAndItsLayer) {
    const std::string data = randombytes(5000, 13);
    for (const char* d : {"lower", "upper", "work", "merged"}) fs::create_directory(dir / d);
    writefile(dir / "lower/y.bin", data);
    writefile(dir / "lower/z.bin", data);
    // Each run's status goes to a file of its own, s1 to s7.
    int st = strictshell(dir,
                   "unshare -m --propagation private bash -c '\n"
                   "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged || exit 125\n"
                   "q() { \"$QUORLEX\" \"$@\" >> said.txt; }\n"
                   "q merged/y.bin lower/y.bin 4; echo $? > s1\n"
                   "\"$QUORLEX\" merged/y.bin out.txt 4 >> lower/y.bin 2> /dev/null; echo $? > s2\n"
                   // Opened for writing, the view gets its own copy in upper/: no longer the lower file.
                   "q lower/z.bin merged/z.bin 4; echo $? > s3\n"
                   "q merged/z.bin upper/z.bin 4; echo $? > s4\n"
                   "q upper/z.bin merged/z.bin 4; echo $? > s5\n"
                   "echo new > merged/n.bin; q merged/n.bin upper/n.bin 4; echo $? > s6\n"
                   "\"$QUORLEX\" merged/n.bin out.txt 4 >> upper/n.bin 2> /dev/null; echo $? > s7\n"
                   "'");
    if (st == 125) GTEST_SKIP() << "cannot mount an overlay here";
    ASSERT_EQ(st, 0);
    const std::string zdump = reference(data, "lower/z.bin", 4);
    EXPECT_EQ(readfile(dir / "s1"), "1\n");
    EXPECT_EQ(readfile(dir / "s2"), "0\n");
    EXPECT_EQ(readfile(dir / "s3"), "0\n");
    EXPECT_EQ(readfile(dir / "s4"), "1\n");
    EXPECT_EQ(readfile(dir / "s5"), "1\n");
    EXPECT_EQ(readfile(dir / "s6"), "1\n");
    EXPECT_EQ(readfile(dir / "s7"), "0\n");
    EXPECT_TRUE(sametext(readfile(dir / "lower/y.bin"), data));
    EXPECT_TRUE(sametext(readfile(dir / "lower/z.bin"), data));
    EXPECT_TRUE(sametext(readfile(dir / "upper/z.bin"), zdump));
    EXPECT_EQ(readfile(dir / "upper/n.bin"), "new\n");
    EXPECT_EQ(readfile(dir / "said.txt"),
              said("Input and output are the same file:lower/y.bin\n") + banner() +
                  reporttext(0, 5000, 0) + reporttext(5000, 5000, 0) +
                  said("Input and output are the same file:upper/z.bin\n") +
                  said("Input and output are the same file:merged/z.bin\n") +
                  said("Input and output are the same file:upper/n.bin\n"));
}

// --- inputs whose size the file system does not know ----------------------

// They are copied first, then dumped whole: what a read gives, whatever
// size they state.
std::string withoutline(const std::string& text, const std::string& start) {
    std::string out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, start.size(), start) != 0) out += text.substr(at, end + 1 - at);
    }
    return out;
}

std::string sizefield(const std::string& dump) {
    size_t at = dump.find(", Size:") + 7;
    return dump.substr(at, dump.find(',', at) - at);
}

TEST_F(Hostile, InputsOfUnknownSize) {
    std::vector<std::string> names = {"/proc/version"};
    for (const char* f : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
                          "/sys/power/state"})
        if (fs::exists(f)) names.push_back(f);
    ASSERT_GT(names.size(), 1u) << "no file of sysfs found";
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        result r = runquorlex({name, "out.txt", "16"}, at(dir.path()));
        EXPECT_EQ(r.status, 0) << r.out;
        std::string dump = readfile(dir / "out.txt");
        std::string want = readfile(name);
        if (name == "/proc/version") {
            ASSERT_FALSE(want.empty());
        }
        EXPECT_EQ(dump, reference(want, name, 16));
    }
    // Files that change between reads: the parts that stay.
    {
        result r = runquorlex({"/proc/cpuinfo", "out.txt", "16"}, at(dir.path()));
        EXPECT_EQ(r.status, 0) << r.out;
        std::string dump = readfile(dir / "out.txt");
        std::string got = bytesof(dump);
        EXPECT_GT(got.size(), 65536u / 64) << "cpuinfo is not the few bytes it states";
        EXPECT_EQ(sizefield(dump), std::to_string(got.size()));
        EXPECT_EQ(withoutline(got, "cpu MHz"), withoutline(readfile("/proc/cpuinfo"), "cpu MHz"));
    }
    {
        running run({"/proc/self/status", "out.txt", "8"}, at(dir.path()));
        int pid = run.pid();
        EXPECT_EQ(run.wait().status, 0);
        std::string dump = readfile(dir / "out.txt");
        std::string got = bytesof(dump);
        EXPECT_EQ(sizefield(dump), std::to_string(got.size()));
        EXPECT_EQ(got.rfind("Name:\tquorlex\n", 0), 0u) << got;
        EXPECT_NE(got.find("\nPid:\t" + std::to_string(pid) + "\n"), std::string::npos) << got;
        EXPECT_EQ(got.back(), '\n');
    }
    rough how;
    how.stdinfile = "/proc/version";
    for (const char* name : {"/dev/stdin", "-"}) {
        result r = runquorlex({name, "out.txt", "16"}, at(dir.path()), how);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readfile(dir / "out.txt"), reference(readfile("/proc/version"), name, 16)) << name;
    }
}

// A regular file that states 0 bytes and gives some: cgroup.procs of a
// cgroup2 file system mounted in a namespace of the test's own.
TEST_F(Hostile, EmptyFileThatGivesBytes) {
    fs::create_directory(dir / "cg");
    int st = strictshell(dir,
                   "unshare -m --propagation private bash -c '\n"
                   "mount -t cgroup2 none cg || exit 125\n"
                   "[ \"$(stat -c %s cg/cgroup.procs)\" = 0 ] && [ -n \"$(head -c 1 cg/cgroup.procs)\" ] || exit 124\n"
                   "\"$QUORLEX\" cg/cgroup.procs keep.txt 16 > said.txt; echo $? > s1\n"
                   "'");
    if (st == 125) GTEST_SKIP() << "cannot mount a cgroup2 file system here";
    if (st == 124) GTEST_SKIP() << "cgroup.procs does not state 0 bytes here";
    ASSERT_EQ(st, 0);
    EXPECT_EQ(readfile(dir / "s1"), "0\n") << readfile(dir / "said.txt");
    // The process numbers in that group, one a line.
    std::string got = bytesof(readfile(dir / "keep.txt"));
    EXPECT_EQ(readfile(dir / "keep.txt").rfind("File:cg/cgroup.procs, Size:" + std::to_string(got.size()) + ",", 0), 0u);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    EXPECT_EQ(got.find_first_not_of("0123456789\n"), std::string::npos) << got;
}

// --- a run in the background ----------------------------------------------

TEST_F(Hostile, BackgroundRunWithTostop) {
    writefile(dir / "big.bin", randombytes(200000, 14));
    pane p(dir,
           "export QUORLEX\n"
           "bash -m -c 'stty tostop; \"$QUORLEX\" big.bin o.txt 16 > log 2>&1 < /dev/null & wait $!; "
           "echo \"status $?\" > status.txt'");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "status.txt"); }))
        << "the background run did not end (stopped for terminal output?)";
    EXPECT_EQ(readfile(dir / "status.txt"), "status 0\n");
    EXPECT_EQ(readfile(dir / "o.txt"), reference(randombytes(200000, 14), "big.bin", 16));
    EXPECT_EQ(readfile(dir / "log"), banner() + reporttext(0, 200000, 0) + reporttext(65536, 200000, 0) +
                                         reporttext(131072, 200000, 0) + reporttext(196608, 200000, 0) +
                                         reporttext(200000, 200000, 0));
}

TEST_F(Hostile, BackgroundRunLeavesTheScreenAlone) {
    auto rows = onscreen(dir,
                         "i=0; while [ $i -lt 30 ]; do echo \"earlier output $i\"; i=$((i+1)); done\n"
                         "export QUORLEX\n"
                         "bash -m -c '\"$QUORLEX\" in.bin o.txt 4 > log 2>&1 < /dev/null & wait $!'");
    EXPECT_EQ(readfile(dir / "o.txt"), reference(input, "in.bin", 4));
    // The lines written before the run are still there, and nothing else.
    auto row29 = std::find(rows.begin(), rows.end(), "earlier output 29");
    ASSERT_NE(row29, rows.end()) << "the screen was cleared";
    ASSERT_NE(row29, rows.begin());
    EXPECT_EQ(row29[-1], "earlier output 28");
    for (const auto& row : rows) EXPECT_EQ(row.find("Quorlex"), std::string::npos) << row;
}

// Sent to the background while it works: it goes on and leaves the screen
// alone (with tostop, touching it would stop the run).
TEST_F(Hostile, RunPutInTheBackgroundGoesOn) {
    sparse(dir / "huge.bin", int64_t(1) << 40, "x");
    pane p(dir, "export QUORLEX\nstty tostop\nexec bash --norc --noprofile -i");
    struct killer {
        std::string pidfile;
        ~killer() {
            int pid = std::atoi(readfile(pidfile).c_str());
            if (pid > 0) kill(pid, SIGKILL);
        }
    } k{dir / "pid.txt"};
    auto logsize = [&] { return fs::exists(dir / "log") ? fs::file_size(dir / "log") : 0; };
    p.keys({"\"$QUORLEX\" huge.bin /dev/null 1048576 > log", "Enter"});
    ASSERT_TRUE(eventually([&] { return logsize() > 0; }, 30)) << "no report written";
    p.keys({"C-z"});
    p.keys({"jobs -p > pid.txt; bg", "Enter"});
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "pid.txt") && !readfile(dir / "pid.txt").empty(); }));
    uintmax_t before = logsize();
    EXPECT_TRUE(eventually([&] { return logsize() > before + 65536; }, 30))
        << "the run stopped in the background";
}

// --- memory ---------------------------------------------------------------

// Limits from the least a run can start with upwards: every run converts,
// or says that memory ran out, with status 1; none aborts, and none blames
// a row of 4 bytes.
TEST_F(Hostile, MemoryRunsOut) {
#ifdef QUORLEX_SANITIZE
    GTEST_SKIP() << "the sanitizers need more address space than the limits allow";
#endif
    const std::string dump = reference(input, "in.bin", 4);
    auto tryat = [&](uint64_t kib) { return runquorlex({"in.bin", "out.txt", "4"}, at(dir.path(), kib << 10)); };
    // The least limit the loader can map the program under (it says so on
    // standard error and exits 127), found by halving.
    uint64_t lo = 1024, hi = 65536;
    ASSERT_EQ(tryat(hi).status, 0);
    while (hi - lo > 16) {
        uint64_t mid = (lo + hi) / 2;
        (tryat(mid).status == 127 ? lo : hi) = mid;
    }
    int converted = 0, short_ = 0;
    for (uint64_t kib = hi; converted < 5; kib += 16) {
        SCOPED_TRACE(testing::Message() << kib << " KiB");
        ASSERT_LT(kib, 65536u);
        fs::remove(dir / "out.txt");
        result r = tryat(kib);
        if (r.status == 0) {
            EXPECT_EQ(readfile(dir / "out.txt"), dump);
            ++converted;
        } else if (r.status != 127 || !r.out.empty()) {
            ASSERT_EQ(r.status, 1) << r.out;
            // After the banner, or alone when memory ran out as the
            // command line was read, before the banner could be printed.
            ASSERT_TRUE(r.out == "Not enough memory\n" || endswith(r.out, "\nNot enough memory\n")) << r.out;
            EXPECT_FALSE(fs::exists(dir / "out.txt"));
            ++short_;
        }
    }
    EXPECT_GT(short_, 0) << "no limit was short of memory";
}

TEST_F(Hostile, MemoryRunsOutForTheRow) {
#ifdef QUORLEX_SANITIZE
    GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
    // A full row of 2^31 - 1 bytes has to be held for its values.
    sparse(dir / "sparse.bin", int64_t(3) << 30);
    result r = runquorlex({"sparse.bin", "keep.txt", "2147483647"}, at(dir.path(), 256 << 20));
    EXPECT_EQ(r.out, said("Not enough memory for 2147483647 bytes per line\n"));
    EXPECT_EQ(r.status, 1);
    expect_kept();
}

TEST_F(Hostile, WideRowsReadBackInLittleMemory) {
#ifdef QUORLEX_SANITIZE
    GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
    // A row of 24 MiB, from the file and from a pipe, in a third of that.
    sparse(dir / "wide.bin", 24 << 20, "head");
    ASSERT_EQ(runquorlex({"wide.bin", "wide.txt", "2147483647"}, at(dir.path())).status, 0);
    result r = runquorlex({"-q", "-r", "wide.txt", "back.bin"}, at(dir.path(), 24 << 20));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readfile(dir / "back.bin") == readfile(dir / "wide.bin")) << "the bytes differ";
    EXPECT_EQ(shell(dir, "ulimit -v 24576 && cat wide.txt | \"$QUORLEX\" -q -r - piped.bin"), 0);
    EXPECT_TRUE(readfile(dir / "piped.bin") == readfile(dir / "wide.bin")) << "the bytes differ";
}

TEST_F(Hostile, BandsWiderThanTheInputAreWrittenInLittleMemory) {
#ifdef QUORLEX_SANITIZE
    GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
    // One band of 24 MiB, each of its 8 lines showing every byte, from the
    // file and from a pipe, in a third of that.
    sparse(dir / "wide.bin", 24 << 20, "head");
    for (const char* opts : {"--vertical", "--vertical --lsb --double --pad"}) {
        SCOPED_TRACE(opts);
        const std::string run = std::string("\"$QUORLEX\" -q ") + opts;
        ASSERT_EQ(shell(dir, "ulimit -v 24576 && " + run + " wide.bin wide.txt 2147483647"), 0);
        ASSERT_EQ(shell(dir, "ulimit -v 24576 && cat wide.bin | " + run + " - - 2147483647 >piped.txt"), 0);
        // The same rows, between the header and the footer that name the input.
        EXPECT_EQ(shell(dir, "cmp -s <(sed '1d;/^End of file/,$d' wide.txt) <(sed '1d;/^End of file/,$d' piped.txt)"), 0);
        ASSERT_EQ(runquorlex({"-q", "-r", "wide.txt", "back.bin"}, at(dir.path())).status, 0);
        EXPECT_TRUE(readfile(dir / "back.bin") == readfile(dir / "wide.bin")) << "the bytes differ";
        // With no temporary folder the band is held in memory instead.
        EXPECT_EQ(shell(dir, "TMPDIR=/nonexistent " + run + " wide.bin held.txt 2147483647"), 0);
        EXPECT_EQ(shell(dir, "cmp -s wide.txt held.txt"), 0);
    }
}

// --- control bytes in names -----------------------------------------------

TEST_F(Hostile, ControlBytesInNamesAreShownEscaped) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"esc\x1b[2J\x1b[31mred", "esc\\033[2J\\033[31mred"},
        {"tab\tnew\nline\r", "tab\\011new\\012line\\015"},
        {std::string("\x01\x7f" "del", 5), "\\001\\177del"},
        {"back\\slash\\033", "back\\\\slash\\\\033"},
        {"%s %n \xc3\xa9\xff\x80~", "%s %n \xc3\xa9\xff\x80~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        result r = runquorlex({c.name, "keep.txt", "4"}, at(dir.path()));
        EXPECT_EQ(r.out, said("Couldn't open input file:" + c.shown + "\n"));
        r = runquorlex({"in.bin", "missing/" + c.name, "4"}, at(dir.path()));
        EXPECT_EQ(r.out, said("Couldn't write to output file:missing/" + c.shown + "\n"));
        r = runquorlex({"in.bin", "keep.txt", c.name}, at(dir.path()));
        EXPECT_EQ(r.out, said("Invalid chars_per_line, expected a whole number of 1 or more:" + c.shown + "\n"));
        expect_kept();
    }
    // The program's name in the usage text.
    EXPECT_EQ(strictshell(dir, "(exec -a $'q\\e[2J' \"$QUORLEX\") > said.txt"), 2);
    EXPECT_EQ(readfile(dir / "said.txt"), usage("q\\033[2J"));
    // The dump holds the name as typed.
    writefile(dir / "esc\x1b[2J.bin", "AB");
    EXPECT_EQ(runquorlex({"esc\x1b[2J.bin", "out.txt", "2"}, at(dir.path())).status, 0);
    EXPECT_EQ(readfile(dir / "out.txt"), reference("AB", "esc\x1b[2J.bin", 2));
}

TEST_F(Hostile, ControlBytesInNamesCannotDriveTheTerminal) {
    auto rows = onscreen(dir, "\"$QUORLEX\" \"$(printf 'esc\\033[2J\\033[31mred')\" out.txt 4");
    EXPECT_EQ(rows[0] + "\n", banner());
    EXPECT_EQ(rows[1], "Couldn't open input file:esc\\033[2J\\033[31mred");
}

// --- two runs on one output -----------------------------------------------

TEST_F(Hostile, OutputLockedByAnotherRun) {
    int fd = open((dir / "keep.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    result r = runquorlex({"in.bin", "keep.txt", "4"}, at(dir.path()));
    close(fd);
    EXPECT_EQ(r.out, said("Output file is in use by another run:keep.txt\n"));
    EXPECT_EQ(r.status, 1);
    expect_kept();
    r = runquorlex({"in.bin", "keep.txt", "4"}, at(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(dir / "keep.txt"), reference(input, "in.bin", 4));
}

// The state letter of a process as /proc has it ('T' once stopped).
char procstate(pid_t pid) {
    const std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

TEST_F(Hostile, TwoRunsOnOneOutput) {
    sparse(dir / "big.bin", int64_t(1) << 40, "big");
    running first({"big.bin", "same.txt", "16"}, at(dir.path()));
    // Held as soon as it has written: the lock was taken before.
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "same.txt") && fs::file_size(dir / "same.txt") > 0; }));
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
    // kill() returns before the run has stopped; a block it writes after
    // `before` is read would look like the second run's doing.
    ASSERT_TRUE(eventually([&] { return procstate(first.pid()) == 'T'; }));
    std::string before = readfile(dir / "same.txt");
    result r = runquorlex({"in.bin", "same.txt", "4"}, at(dir.path()));
    EXPECT_EQ(r.out, said("Output file is in use by another run:same.txt\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(sametext(readfile(dir / "same.txt"), before));
    EXPECT_EQ(before.rfind("File:big.bin, Size:1099511627776,", 0), 0u);
}

// A dump without its last newline, padded with NUL bytes to a larger size:
// the padding is text after the footer, found at its first byte.
TEST_F(Hostile, PaddedDumpIsRefused) {
    ASSERT_EQ(runquorlex({"in.bin", "d.txt", "4"}, at(dir.path())).status, 0);
    std::string text = readfile(dir / "d.txt");
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    writefile(dir / "d.txt", text);
    ASSERT_EQ(truncate((dir / "d.txt").c_str(), off_t(text.size()) + (off_t(1) << 30)), 0);
    const size_t line = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    const size_t col = text.size() - text.rfind('\n');
    result r = runquorlex({"-r", "d.txt", "back.bin"}, at(dir.path()));
    EXPECT_EQ(r.out, said("d.txt:" + std::to_string(line) + ":" + std::to_string(col) + ": text after the footer\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "back.bin"));
}

// --- the last report ------------------------------------------------------

TEST_F(Hostile, LastReportShowsTheWholeSize) {
    for (size_t size : {size_t(5670), size_t(151344), size_t(65536), size_t(1)}) {
        SCOPED_TRACE(size);
        writefile(dir / "f.bin", randombytes(size, 15));
        result r = runquorlex({"f.bin", "out.txt", "16"}, at(dir.path()));
        ASSERT_EQ(r.status, 0);
        std::string last = reporttext(int64_t(size), int64_t(size), 0);
        EXPECT_TRUE(endswith(r.out, last));
        EXPECT_EQ(last.substr(0, last.find('\n')),
                  std::to_string(size) + " of " + std::to_string(size) + " bytes done (100.000000 %).");
    }
    writefile(dir / "font.bin", randombytes(5670, 16));
    auto rows = onscreen(dir, "\"$QUORLEX\" font.bin out.txt 8");
    EXPECT_EQ(rows[3], "5670 of 5670 bytes done (100.000000 %).");
    EXPECT_EQ(rows[4].substr(0, 13), "Time elapsed:");
}

}  // namespace
}  // namespace quorlex::test
