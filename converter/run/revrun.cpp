#include "converter/run/revrun.h"

#include <cerrno>
#include <memory>
#include <string>

#include "console/console.h"
#include "converter/cli/run.h"
#include "converter/engine/reverse.h"
#include "converter/platform/files.h"
#include "converter/platform/mapped.h"
#include "converter/platform/process.h"
#include "converter/platform/spool.h"

namespace quorlex {

namespace {

void fail(const char* text, const std::string& arg) { console::sayarg(text, arg, "\n"); }

// The system's reason may hold a file name too, so it is escaped as well.
void fail(const char* text, const std::string& arg, const std::string& why) {
    console::sayarg(text, arg, " (");
    console::sayarg("", why, ")\n");
}

// Closes a descriptor the run opened, whatever way the run ends.
class owned {
public:
    explicit owned(int fd = -1) : fd_(fd) {}
    ~owned() { release(); }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        release();
        fd_ = fd;
    }
    // Closes it now; false when that fails.
    bool release() {
        bool ok = fd_ < 0 || closefile(fd_);
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

// The output written in place, emptied by its first byte: until then a
// fault leaves it as it was.
class cutsink final : public sink {
public:
    explicit cutsink(int fd) : fd_(fd), out_(fd) {}
    bool write(const char* data, size_t len) override { return cut() && out_.write(data, len); }
    // Empties the output, once; false when that fails.
    bool cut() {
        if (!cut_) cut_ = emptyfile(fd_);
        return cut_;
    }

private:
    int fd_;
    fdsink out_;
    bool cut_ = false;
};

class reverserun {
public:
    explicit reverserun(const options& o)
        : dumpname_(o.args[0]), outname_(o.args[1]), patch_(o.patch), tostdout_(outname_ == "-") {}
    int run();

private:
    int topatch();
    int tostdout();
    int tofile();
    int inplace();
    // What the read came to, said; exitok only when it is done. A failed
    // write is of the output sinkname, or with tocopy of the temporary copy
    // in folder sinkname.
    int afterread(const revresult& r, const std::string& sinkname, bool tocopy = false);
    int same() {
        fail("Input and output are the same file:", outname_);
        return exitfile;
    }
    int busy() {
        fail("Output file is in use by another run:", outname_);
        return exitfile;
    }
    // What opening the output came to, said; exitok when it is open.
    int opened(enum output::status st);

    const std::string dumpname_, outname_;
    const bool patch_, tostdout_;
    int infd_ = 0;
    owned in_;
    revresult r_;
};

int reverserun::run() {
    if (dumpname_ == "-" && wasclosed(0)) {
        fail("Couldn't open dump file:", dumpname_);
        return exitfile;
    }
    if (dumpname_ != "-") {
        input in = openstream(dumpname_.c_str());
        if (in.status != input::ok) {
            fail("Couldn't open dump file:", dumpname_);
            return exitfile;
        }
        infd_ = in.fd;
        in_.reset(in.fd);
    }
    int st = patch_ ? topatch() : tostdout_ ? tostdout() : tofile();
    if (st == exitok && r_.mismatched > 0) console::sayarg("", mismatchnote(r_), "\n");
    return st;
}

int reverserun::afterread(const revresult& r, const std::string& sinkname, bool tocopy) {
    r_ = r;
    switch (r.status) {
        case revresult::done:
            return exitok;
        case revresult::faulty:
            console::sayarg("", dumpname_, faulttext("", r.fault).append("\n"));
            return exitfile;
        case revresult::readfailed:
            fail("Couldn't read dump file:", dumpname_);
            return exitfile;
        case revresult::nomemory:
            console::say("Not enough memory for %d bytes per line\n", int(r.width));
            return exitfile;
        case revresult::writefailed:
            break;
    }
    // A reader of standard output that went away ends the run quietly.
    if (tostdout_ && !patch_ && (errno == EPIPE || errno == ECONNRESET)) return exitfile;
    fail(tocopy ? "Couldn't write to a temporary file in folder:" : "Couldn't write to output file:", sinkname);
    return exitfile;
}

// The bytes are kept in a temporary copy until the whole dump has been read:
// a broken dump leaves the file as it was.
int reverserun::topatch() {
    if (tostdout_) {
        fail("Output file to patch is not a regular file or block device:", outname_);
        return exitfile;
    }
    if (isfile(infd_, outname_.c_str())) return same();
    patchtarget t = openpatch(outname_.c_str(), infd_);
    owned out(t.fd);
    switch (t.status) {
        case patchtarget::ok:
            break;
        case patchtarget::missing:
            fail("Output file to patch does not exist:", outname_);
            return exitfile;
        case patchtarget::notfile:
            fail("Output file to patch is not a regular file or block device:", outname_);
            return exitfile;
        case patchtarget::same:
            return same();
        case patchtarget::busy:
            return busy();
        case patchtarget::cantopen:
            fail("Couldn't write to output file:", outname_, t.reason);
            return exitfile;
    }
    spooled copy = spoolfile();
    owned kept(copy.fd);
    if (copy.status != spooled::ok) {
        fail("Couldn't make a temporary file in folder:", copy.folder, copy.reason);
        return exitfile;
    }
    const std::unique_ptr<source> src = filesource(infd_);
    fdsink dst(copy.fd);
    if (int st = afterread(reversedump(*src, dst), copy.folder, true); st != exitok) return st;
    if (fault f = makeroom(out.get(), outname_, r_.start, r_.size)) {
        fail("Couldn't write to output file:", outname_, f.why);
        return exitfile;
    }
    if (fault f = copyat(copy.fd, copy.folder, out.get(), outname_, r_.start, r_.size)) {
        if (f.where == outname_)
            fail("Couldn't write to output file:", outname_, f.why);
        else
            fail("Couldn't read the temporary file in folder:", copy.folder, f.why);
        return exitfile;
    }
    if (!out.release()) {
        fail("Couldn't write to output file:", outname_);
        return exitfile;
    }
    return exitok;
}

int reverserun::opened(enum output::status st) {
    switch (st) {
        case output::ok:
            return exitok;
        case output::same:
            return same();
        case output::busy:
            return busy();
        case output::cantopen:
            break;
    }
    fail("Couldn't write to output file:", outname_);
    return exitfile;
}

int reverserun::tostdout() {
    if (dumpname_ != "-" && isfile(1, dumpname_.c_str())) return same();
    if (int st = opened(openstdout(infd_).status); st != exitok) return st;
    const std::unique_ptr<source> src = filesource(infd_);
    fdsink dst(1);
    return afterread(reversedump(*src, dst), outname_);
}

int reverserun::tofile() {
    if (isfile(infd_, outname_.c_str())) return same();
    replacement rep = replacement::begin(outname_.c_str(), infd_);
    switch (rep.state()) {
        case replacement::ok:
            break;
        case replacement::inplace:
            return inplace();
        case replacement::same:
            return same();
        case replacement::busy:
            return busy();
        case replacement::cantcreate:
            fail("Couldn't make a temporary file for output file:", outname_, rep.reason());
            return exitfile;
    }
    const std::unique_ptr<source> src = filesource(infd_);
    fdsink dst(rep.fd());
    // On any failure rep's destructor removes the temporary file.
    if (int st = afterread(reversedump(*src, dst), outname_); st != exitok) return st;
    if (fault f = rep.commit()) {
        fail("Couldn't write to output file:", outname_, f.why);
        return exitfile;
    }
    return exitok;
}

// Written as it is read, as the forward direction writes its dumps, but
// emptied only by the first byte or by the end of a clean dump of none.
int reverserun::inplace() {
    output o = openoutput(outname_.c_str(), infd_, false);
    owned out(o.fd);
    if (int st = opened(o.status); st != exitok) return st;
    const std::unique_ptr<source> src = filesource(infd_);
    cutsink dst(o.fd);
    if (int st = afterread(reversedump(*src, dst), outname_); st != exitok) return st;
    if (!dst.cut() || !out.release()) {
        fail("Couldn't write to output file:", outname_);
        return exitfile;
    }
    return exitok;
}

}  // namespace

int runreverse(const options& o) { return reverserun(o).run(); }

}  // namespace quorlex
