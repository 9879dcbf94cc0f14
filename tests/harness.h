// The tests' process harness: runs of the built binary (plain, rough or
// going on while the test acts), tmux panes, temporary directories and
// files, loop devices, waiting for a condition with a deadline, and the
// comparison of long texts such as those files hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorlex::test {

struct result {
    int status = -1;   // exit status, or 128 + signal
    std::string out;   // standard output
};

struct runopts {
    std::string cwd;                          // empty: the current directory
    std::map<std::string, std::string> env;   // added to the environment
    uint64_t memlimit = 0;                    // address-space limit, bytes
};

inline runopts at(const std::string& cwd, uint64_t memlimit = 0) {
    runopts o;
    o.cwd = cwd;
    o.memlimit = memlimit;
    return o;
}

// Runs the built quorlex with args, standard input from /dev/null and no
// controlling terminal.
result runquorlex(const std::vector<std::string>& args, const runopts& opts = {});

// A new empty directory, removed with everything in it on destruction.
class tempdir {
public:
    tempdir();
    ~tempdir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& data);

// Equal texts; otherwise where they part, without printing megabytes.
testing::AssertionResult sametext(const std::string& got, const std::string& want);

// A loop device over a file of the test's own, detached on destruction;
// path() is empty where none can be set up.
// Runs a bash script in dir with no controlling terminal and standard input
// from /dev/null; QUORLEX is the built binary. Returns the script's status.
int shell(const tempdir& dir, const std::string& script);

// Mounts a 64 KiB tmpfs at path in a mount namespace of this process's
// own (a child's: the test's own mounts stay as they are); false when the
// system refuses it.
bool mounttmpfs(const std::string& path);

// Runs body in a child process that has a 64 KiB tmpfs mounted on folder,
// and returns what body returned there; "skip:" and the reason when the
// tmpfs could not be mounted.
std::string onsmalltmpfs(const std::string& folder, const std::function<std::string()>& body);

// Runs body in a child process with a mount namespace of its own, and
// returns what body returned there; "skip:" and the reason when there is
// none to be had.
std::string inownmounts(const std::function<std::string()>& body);

class loopdev {
public:
    explicit loopdev(const std::string& file);
    ~loopdev();
    loopdev(const loopdev&) = delete;
    loopdev& operator=(const loopdev&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::string path_;
};

// Runs the shell script in a detached tmux session of cols x rows and
// returns the screen's rows once the script has finished and the screen
// has settled. The script runs in dir; QUORLEX is the path of the built
// binary.
std::vector<std::string> onscreen(const tempdir& dir, const std::string& script, int cols = 80,
                                  int rows = 25);

// Rougher starts than runopts gives, for the tests that try the tool the
// way a careless or hostile user would.
struct rough {
    bool ordinary = false;   // as user and group 65534 when the tests run as root
    bool closedstd = false;  // standard input and output closed
    bool noargs = false;     // an empty argument vector, without even the program's name
    std::string stdinfile;   // standard input read from this file
    std::string stdinpipe;   // standard input a pipe holding this text
    std::string stdoutfile;  // standard output written to this file instead of returned
    std::string stderrfile;  // standard error written to this file
    int passfd = -1;         // handed to the run as descriptor rough::passed
    std::string tmpfs;       // a 64 KiB tmpfs mounted here, in a mount namespace of its own
    uint64_t filelimit = 0;  // largest file the run may write, bytes
    int renamefails = 0;     // every rename fails with this error (seccomp)
    int fallocatefails = 0;  // every fallocate fails with this error (seccomp)
    static constexpr int passed = 5;
    static constexpr int nomount = 125;  // exit status when the tmpfs could not be mounted
};

// A run that goes on while the test acts on it; killed if it is still
// running when this is destroyed.
class running {
public:
    running(const std::vector<std::string>& args, const runopts& opts = {}, const rough& how = {});
    ~running();
    running(const running&) = delete;
    running& operator=(const running&) = delete;
    int pid() const { return pid_; }
    // Reads the rest of standard output, then waits for the end.
    result wait();

private:
    int pid_ = -1;
    int out_ = -1;
};

inline result runquorlex(const std::vector<std::string>& args, const runopts& opts, const rough& how) {
    return running(args, opts, how).wait();
}

// A detached tmux session of cols x rows running a shell script in dir
// (QUORLEX is the built binary), for tests that act on the terminal while
// the script goes on. The session ends on destruction.
class pane {
public:
    pane(const tempdir& dir, const std::string& script, int cols = 80, int rows = 25);
    ~pane();
    pane(const pane&) = delete;
    pane& operator=(const pane&) = delete;
    std::vector<std::string> screen() const;
    // Keys as tmux send-keys names them: "C-c", "Enter", or plain text.
    void keys(const std::vector<std::string>& keys) const;

private:
    std::string tmux_;
    std::string grab_;
    int rows_;
};

// Tries pred every 50 ms for up to seconds; whether it came true.
bool eventually(const std::function<bool()>& pred, int seconds = 10);

}  // namespace quorlex::test
