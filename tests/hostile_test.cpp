// The tool tried the way a careless or hostile user would. Every case ends
// with its message and its exit status, and nothing is lost: the input never
// changes, and an output that existed keeps its contents whenever the run
// fails before opening it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "converter/dump.h"
#include "converter/run.h"
#include "support.h"

namespace quorlex::test {
namespace {

namespace fs = std::filesystem;

std::string said(const std::string& message) { return banner() + message; }

std::string usage(const std::string& self) {
    return banner() + "Usage:\n" + self + " infile outfile chars_per_line\n";
}

std::string randombytes(size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// A file of size bytes that holds head at its start and zeros (a hole) after.
void sparse(const std::string& path, int64_t size, const std::string& head = "") {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
}

// Long texts compared without printing them whole.
testing::AssertionResult sametext(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    size_t from = i < 40 ? 0 : i - 40;
    return testing::AssertionFailure()
           << "first difference at byte " << i << " of " << got.size() << " (want " << want.size()
           << "): got \"" << got.substr(from, 80) << "\", want \"" << want.substr(from, 80) << "\"";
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
    } cases[] = {
        {"empty.bin", "", "", ""},
        {"a b  c.bin", "", "AB", ""},
        {"\xc3\xa9t\xc3\xa9 \xff\xfe.bin", "", std::string("\0\1", 2), ""},
        {"%s%n%x%%.bin", "", "%s%n", ""},
        {"line\nbreak.bin", "", "x", ""},
        {"-h", "", "-h", ""},
        {"--help", "", "--help", ""},
        {"/dev/stdin", "redirected.bin", "ABC", "redirected.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir / (c.file.empty() ? c.name : c.file);
        writefile(file, c.data);
        rough how;
        if (!c.stdinfile.empty()) how.stdinfile = dir / c.stdinfile;
        result r = runquorlex({c.name, "out.txt", "2"}, at(dir.path()), how);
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

// A loop device over a file of the test's own, detached on destruction;
// path() is empty where none can be set up.
class loopdev {
public:
    explicit loopdev(const std::string& file) {
        int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (ctl < 0) return;
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        close(ctl);
        if (n < 0) return;
        std::string path = "/dev/loop" + std::to_string(n);
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        int back = open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ >= 0 && back >= 0 && ioctl(fd_, LOOP_SET_FD, back) == 0) {
            path_ = path;
            bound_ = true;
        }
        if (back >= 0) close(back);
    }
    ~loopdev() {
        if (bound_) ioctl(fd_, LOOP_CLR_FD, 0);
        if (fd_ >= 0) close(fd_);
    }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::string path_;
};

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

}  // namespace
}  // namespace quorlex::test
