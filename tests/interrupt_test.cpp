// -r and --patch stopped at each of their steps: a child runs the program's
// code and raises a signal just before its n-th write or rename (the
// beforestep hook), so every moment of the run is met without timing. The
// target must come out whole, old or new; after SIGKILL a patch may leave
// its journal instead, which the next patch undoes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "converter/cli/run.h"
#include "converter/platform/spool.h"
#include "support.h"

namespace quorlex::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const std::string& folder) {
    std::set<std::string> got;
    for (const auto& e : fs::directory_iterator(folder)) got.insert(e.path().filename().string());
    return got;
}

long steps = 0;
long stopat = -1;
int stopsig = 0;

void onstep() {
    if (++steps == stopat) raise(stopsig);
}

struct stopped {
    int status = -1;  // exit status, or 128 + signal
    long steps = 0;   // steps taken, when it ran to its end
};

// quorlex with args, run in dir by a child that raises sig before its
// at-th step (never, for 0).
stopped runupto(const std::string& dir, std::vector<std::string> args, long at, int sig) {
    int rep[2];
    if (pipe(rep) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(rep[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        stopat = at;
        stopsig = sig;
        beforestep = onstep;
        args.insert(args.begin(), "quorlex");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int st = run(int(args.size()), argv.data());
        (void)!write(rep[1], &steps, sizeof steps);
        _exit(st);
    }
    close(rep[1]);
    stopped s;
    if (read(rep[0], &s.steps, sizeof s.steps) != ssize_t(sizeof s.steps)) s.steps = 0;
    close(rep[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return s;
}

class Stopped : public testing::Test {
protected:
    // A patch that both overwrites the target and grows it, of enough bytes
    // for several blocks of each copy.
    void SetUp() override {
        old = randombytes(3 * spoolblock, 31);
        bytes = randombytes(3 * spoolblock, 32);
        shape s;
        s.start = int64_t(2 * spoolblock) + 5;
        writefile(dir / "d.txt", picture(bytes, "f.bin", 64, s));
        patched = old.substr(0, size_t(s.start)) + bytes;
        writefile(dir / "w.txt", picture(bytes, "f.bin", 64));
    }

    // The moments a run of args is stopped at: some 50, spread over all it
    // takes, the first and the last among them.
    std::vector<long> moments(const std::vector<std::string>& args) {
        writefile(dir / "t.bin", old);
        stopped all = runupto(dir.path(), args, 0, 0);
        EXPECT_EQ(all.status, 0);
        EXPECT_GT(all.steps, 10) << "the hook sees too little of the run";
        std::vector<long> at;
        for (long i = 0; i < 50; ++i) at.push_back(1 + i * (all.steps - 1) / 49);
        return at;
    }

    tempdir dir;
    std::string old, bytes, patched;
};

TEST_F(Stopped, CaughtSignalsLeaveTheTargetWhole) {
    const struct {
        std::vector<std::string> args;
        std::string result;
    } runs[] = {
        {{"-q", "-r", "-p", "d.txt", "t.bin"}, patched},
        {{"-q", "-r", "w.txt", "t.bin"}, bytes},
    };
    for (const auto& r : runs) {
        const std::vector<long> at = moments(r.args);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            int olds = 0, news = 0;
            for (long n : at) {
                SCOPED_TRACE(testing::Message() << r.args[2] << " " << strsignal(sig) << " at step " << n);
                writefile(dir / "t.bin", old);
                stopped s = runupto(dir.path(), r.args, n, sig);
                EXPECT_EQ(s.status, 128 + sig);
                const std::string got = readfile(dir / "t.bin");
                EXPECT_TRUE(got == old || got == r.result) << got.size() << " bytes, neither old nor new";
                olds += got == old;
                news += got == r.result;
                EXPECT_EQ(names(dir.path()), (std::set<std::string>{"d.txt", "t.bin", "w.txt"}));
            }
            // A signal after the bytes are in place still ends the run, and
            // one during the copy of a patch waits for it.
            EXPECT_GT(olds, 0);
            EXPECT_GT(news, 0);
        }
    }
}

// Killed outright, a replacement is old or new; a patch is too, or has left
// its journal, which the next patch undoes first, saying so, before it
// writes its own bytes (here one at the start).
TEST_F(Stopped, KillLeavesAJournalTheNextPatchUndoes) {
    writefile(dir / "one.txt", picture("x", "f.bin", 1));
    const std::string journal = dir / ".t.bin.quorlex-undo";
    const struct {
        std::vector<std::string> args;
        std::string result;
    } runs[] = {
        {{"-q", "-r", "-p", "d.txt", "t.bin"}, patched},
        {{"-q", "-r", "w.txt", "t.bin"}, bytes},
    };
    int journals = 0;
    for (const auto& r : runs) {
        for (long n : moments(r.args)) {
            SCOPED_TRACE(testing::Message() << r.args[2] << " killed at step " << n);
            writefile(dir / "t.bin", old);
            EXPECT_EQ(runupto(dir.path(), r.args, n, SIGKILL).status, 128 + SIGKILL);
            const std::string got = readfile(dir / "t.bin");
            const bool left = fs::exists(journal);
            journals += left;
            if (!left) {
                EXPECT_TRUE(got == old || got == r.result) << got.size() << " bytes, neither old nor new";
                continue;
            }
            EXPECT_EQ(r.args[2], "-p") << "a replacement keeps no journal";
            result next = runquorlex({"-r", "-p", "one.txt", "t.bin"}, at(dir.path()));
            EXPECT_EQ(next.status, 0);
            EXPECT_EQ(next.out, banner() + "Undid an unfinished patch of output file:t.bin\n");
            std::string want = old;
            want[0] = 'x';
            EXPECT_TRUE(readfile(dir / "t.bin") == want);
            EXPECT_EQ(names(dir.path()), (std::set<std::string>{"d.txt", "one.txt", "t.bin", "w.txt"}));
        }
    }
    EXPECT_GT(journals, 0) << "no kill met a patch while it wrote";

    // A journal of another file (the target copied over since) is not put
    // back into this one: the patch is refused and the journal kept.
    writefile(dir / "t.bin", old);
    long n = 0;
    for (long m : moments(runs[0].args)) {
        writefile(dir / "t.bin", old);
        runupto(dir.path(), runs[0].args, m, SIGKILL);
        if (fs::exists(journal)) {
            n = m;
            break;
        }
    }
    ASSERT_NE(n, 0);
    writefile(dir / "copy.bin", old);
    fs::rename(dir / "copy.bin", dir / "t.bin");
    result r = runquorlex({"-r", "-p", "one.txt", "t.bin"}, at(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + "Couldn't undo the unfinished patch in journal file:.t.bin.quorlex-undo "
                                "(the journal of another file)\n");
    EXPECT_TRUE(readfile(dir / "t.bin") == old);
    EXPECT_TRUE(fs::exists(journal));
}

}  // namespace
}  // namespace quorlex::test
