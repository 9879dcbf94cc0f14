/*
 * Starts the built binary in a forked child under the conditions a test asks for, and collects its
 * output and status. A running object owns the child and the read end of its output pipe: its
 * constructor forks, startchild prepares the child and execs, and wait drains the pipe before
 * reaping. The mount helpers keep their mounts in a child's own namespace, passing results back
 * through a pipe. The screen helpers drive a private tmux server through shell commands and poll
 * with eventually, since tmux draws asynchronously.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/loop.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorlex::test {

result runquorlex(const std::vector<std::string>& args, const runopts& opts) {
    return running(args, opts).wait();
}

tempdir::tempdir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorlex-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

tempdir::~tempdir() {
    // The error_code overloads keep the destructor from throwing. Owner rights come back first
    // because a test may have taken them from the directory, and it could then not be emptied.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, so callers that care must check existence
// separately.
std::string readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writefile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
}

testing::AssertionResult sametext(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    // The excerpt starts 40 bytes before the difference: i = 100 gives bytes 60 to 139. The test
    // for i < 40 stops the unsigned subtraction from wrapping, and from never passes the end of
    // either text, so substr cannot throw.
    size_t from = i < 40 ? 0 : i - 40;
    return testing::AssertionFailure()
           << "first difference at byte " << i << " of " << got.size() << " (want " << want.size()
           << "): got \"" << got.substr(from, 80) << "\", want \"" << want.substr(from, 80) << "\"";
}

loopdev::loopdev(const std::string& file) {
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) return;
    int n = ioctl(ctl, LOOP_CTL_GET_FREE);
    close(ctl);
    if (n < 0) return;
    std::string path = "/dev/loop" + std::to_string(n);
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    int back = open(file.c_str(), O_RDWR | O_CLOEXEC);
    // path_ is set only once the file is bound, so an empty path tells the test that setup failed
    // at some step.
    if (fd_ >= 0 && back >= 0 && ioctl(fd_, LOOP_SET_FD, back) == 0) {
        path_ = path;
        bound_ = true;
    }
    // The kernel keeps its own reference to the backing file once it is bound.
    if (back >= 0) close(back);
}

loopdev::~loopdev() {
    if (bound_) ioctl(fd_, LOOP_CLR_FD, 0);
    if (fd_ >= 0) close(fd_);
}

std::vector<std::string> onscreen(const tempdir& dir, const std::string& script, int cols, int rows) {
    const std::string done = dir / "screen.done";
    // The marker is touched on a line after the script, so a script that calls exit never creates
    // it and the wait below times out.
    pane p(dir, script + "\ntouch '" + done + "'", cols, rows);
    if (!eventually([&] { return std::filesystem::exists(done); }))
        throw std::runtime_error("the screen script did not finish");
    // tmux draws what the pane wrote a moment later: the screen is taken
    // once two captures a tenth of a second apart agree.
    std::vector<std::string> lines = p.screen(), last;
    // An empty vector means the capture failed, so two failed captures in a row do not count as a
    // settled screen.
    if (!eventually([&] {
            last = lines;
            usleep(100000);
            lines = p.screen();
            return !lines.empty() && lines == last;
        }))
        throw std::runtime_error("the tmux screen did not settle");
    return lines;
}

namespace {

// Writes the text in a single call, as the /proc id maps require, and never creates the file.
bool putfile(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) close(fd);
    return ok;
}

// Makes every call nrs names, of this process and its children, fail with
// err, by a seccomp filter.
bool failcalls(const std::vector<unsigned>& nrs, int err) {
    std::vector<struct sock_filter> code = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))};
    // A match jumps over the remaining comparisons and the ALLOW to the ERRNO return. With three
    // calls the offsets are 3, 2 and 1, all landing on instruction 5. The offset is 8 bits wide,
    // so the list may hold at most 255 calls.
    for (size_t i = 0; i < nrs.size(); ++i)
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nrs[i], uint8_t(nrs.size() - i), 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(err) & SECCOMP_RET_DATA)));
    struct sock_fprog prog = {static_cast<unsigned short>(code.size()), code.data()};
    // Without no_new_privs an unprivileged process may not install a filter. Both settings survive
    // execv, so they bind the binary too.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Runs in the forked child and leaves only by execv or _exit, so the test process's destructors
// and exit handlers do not run twice. The order matters: redirection files are opened before
// chdir, so their relative names start from the test's directory, while a relative tmpfs path
// starts from opts.cwd.
[[noreturn]] void startchild(const std::vector<std::string>& args, const runopts& opts, const rough& how,
                             int outfd, int infd) {
    setsid();
    if (how.stdoutfile.empty()) {
        dup2(outfd, STDOUT_FILENO);
    } else {
        int fd = open(how.stdoutfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
    }
    if (!how.stderrfile.empty()) {
        int fd = open(how.stderrfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, STDERR_FILENO);
    }
    if (infd < 0) infd = open(how.stdinfile.empty() ? "/dev/null" : how.stdinfile.c_str(), O_RDONLY);
    if (infd < 0) _exit(126);
    dup2(infd, STDIN_FILENO);
    // dup2 onto the same number does nothing and would leave close-on-exec set, so that case
    // clears the flag itself. A copy made by dup2 has the flag clear already.
    if (how.passfd == rough::passed) fcntl(rough::passed, F_SETFD, 0);
    else if (how.passfd >= 0) dup2(how.passfd, rough::passed);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
    if (opts.memlimit != 0) {
        struct rlimit lim = {opts.memlimit, opts.memlimit};
        setrlimit(RLIMIT_AS, &lim);
    }
    if (how.filelimit != 0) {
        struct rlimit lim = {how.filelimit, how.filelimit};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (how.renamefails != 0 && !failcalls({SYS_rename, SYS_renameat, SYS_renameat2}, how.renamefails)) _exit(126);
    if (how.fallocatefails != 0 && !failcalls({SYS_fallocate}, how.fallocatefails)) _exit(126);
    // Standard output is still open here, so the reason reaches the test as the run's output
    // beside the nomount status.
    if (!how.tmpfs.empty() && !mounttmpfs(how.tmpfs)) {
        std::string why = std::string("cannot mount a tmpfs: ") + std::strerror(errno) + "\n";
        (void)!write(STDOUT_FILENO, why.data(), why.size());
        _exit(rough::nomount);
    }
    if (how.ordinary && getuid() == 0) {
        // Groups go first, because after setuid the process has lost the right to change them. The
        // mount above also needs the privileges dropped here.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    }
    // Closed last, since earlier steps use these descriptors. The binary then starts with 0 and 1
    // free, and its first opens would receive them.
    if (how.closedstd) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
    }
    std::vector<char*> argv;
    if (!how.noargs) {
        argv.push_back(const_cast<char*>(QUORLEX_BIN));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(QUORLEX_BIN, argv.data());
    _exit(127);
}

}  // namespace

// Gives this process a mount namespace of its own, in which it may mount;
// an ordinary user gets the right to through a user namespace.
bool ownmounts() {
    // Read before unshare: in a new user namespace the ids show as the overflow id until they are
    // mapped. For uid 1000 the map "0 1000 1" makes that one user root inside. An unprivileged
    // process must deny setgroups before it may write gid_map.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return false;
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !putfile("/proc/self/setgroups", "deny") ||
               !putfile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
               !putfile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return false;
    }
    // Private first, so that the mounts stay in this namespace.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Mounts a 64 KiB tmpfs at path in a mount namespace of this process's own.
bool mounttmpfs(const std::string& path) {
    return ownmounts() && mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
}

int shell(const tempdir& dir, const std::string& script) {
    writefile(dir / "run.sh", std::string("export QUORLEX='") + QUORLEX_BIN + "'\n" + script + "\n");
    // The -w makes setsid wait for bash and pass on its exit status.
    std::string cmd = "cd '" + dir.path() + "' && setsid -w bash run.sh < /dev/null";
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}


std::string onsmalltmpfs(const std::string& folder, const std::function<std::string()>& body) {
    return inownmounts([&] {
        if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            return std::string("skip:") + std::strerror(errno);
        return body();
    });
}

// Only the returned string crosses back to the caller; anything else body changes in memory,
// including recorded test failures, stays in the child.
std::string inownmounts(const std::function<std::string()>& body) {
    int rep[2];
    if (pipe(rep) != 0) return "skip:no pipe";
    pid_t pid = fork();
    if (pid < 0) return "skip:no fork";
    if (pid == 0) {
        close(rep[0]);
        std::string said = ownmounts() ? body() : std::string("skip:") + std::strerror(errno);
        (void)!write(rep[1], said.data(), said.size());
        _exit(0);
    }
    // While the parent held a write end, the read loop below would never see end of file. Reading
    // comes before waitpid so that a text larger than the pipe cannot block the child.
    close(rep[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(rep[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    close(rep[0]);
    waitpid(pid, nullptr, 0);
    return said;
}

running::running(const std::vector<std::string>& args, const runopts& opts, const rough& how) {
    int out[2], in[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the binary, which gets only the copies
    // dup2 makes. A leaked write end of in would keep its standard input from ever ending.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (!how.stdinpipe.empty() && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) startchild(args, opts, how, out[1], in[0]);
    close(out[1]);
    out_ = out[0];
    if (in[1] >= 0) {
        // Small enough for the pipe to hold it all, read or not.
        (void)!write(in[1], how.stdinpipe.data(), how.stdinpipe.size());
        close(in[0]);
        close(in[1]);
    }
}

// pid_ is still positive only if wait was not called, so a reaped process number is never
// signalled.
running::~running() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

// Draining before waitpid keeps a child with much output from blocking on a full pipe. May be
// called once, as it gives up both the descriptor and the pid. A run killed by SIGKILL (9) gives
// status 137.
result running::wait() {
    result r;
    char buf[4096];
    ssize_t k;
    while ((k = read(out_, buf, sizeof buf)) > 0) r.out.append(buf, size_t(k));
    close(out_);
    out_ = -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

pane::pane(const tempdir& dir, const std::string& script, int cols, int rows) : rows_(rows) {
    static int count = 0;
    // Process id and counter give each pane its own tmux server, so kill-server in the destructor
    // ends no other session.
    const std::string sock = "quorlex-pane-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    // The final sleep keeps the pane open for captures after the script ends. QUORLEX is a plain
    // shell variable here, so a script that starts another shell must export it.
    writefile(dir / "pane.sh", "cd '" + dir.path() + "'\nQUORLEX='" + QUORLEX_BIN + "'\n" + script +
                                   "\nexec sleep 600\n");
    tmux_ = "tmux -L " + sock + " -f /dev/null ";
    grab_ = dir / "pane.txt";
    std::string start = tmux_ + "new-session -d -x " + std::to_string(cols) + " -y " +
                        std::to_string(rows) + " 'sh " + dir / "pane.sh" + "'";
    if (std::system(start.c_str()) != 0) throw std::runtime_error("tmux did not start");
}

pane::~pane() { (void)!std::system((tmux_ + "kill-server").c_str()); }

std::vector<std::string> pane::screen() const {
    std::vector<std::string> lines;
    if (std::system((tmux_ + "capture-pane -p > '" + grab_ + "'").c_str()) != 0) return lines;
    std::istringstream s(readfile(grab_));
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    // Pads or cuts to exactly rows_ entries, so callers may index any row after a successful
    // capture.
    lines.resize(size_t(rows_));
    return lines;
}

// Each key is wrapped in single quotes for the shell, so it must not contain one itself.
void pane::keys(const std::vector<std::string>& keys) const {
    for (const auto& k : keys)
        if (std::system((tmux_ + "send-keys '" + k + "'").c_str()) != 0)
            throw std::runtime_error("tmux send-keys " + k);
}

bool eventually(const std::function<bool()>& pred, int seconds) {
    // Twenty tries a second: 10 seconds gives 200 tries and a last one after the final sleep. Time
    // spent inside pred comes on top, and 0 seconds still tests once.
    for (int i = 0; i < seconds * 20; ++i) {
        if (pred()) return true;
        usleep(50000);
    }
    return pred();
}

}  // namespace quorlex::test
