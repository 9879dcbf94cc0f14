#include "converter/run/revrun.h"

#include <memory>
#include <string>

#include "console/console.h"
#include "converter/engine/reverse.h"
#include "converter/engine/revrow.h"
#include "converter/platform/files.h"
#include "converter/platform/filesource.h"
#include "converter/platform/patch.h"
#include "converter/platform/process.h"
#include "converter/platform/spool.h"
#include "converter/run/failure.h"
#include "progress/report.h"

namespace quorlex {

namespace {

using kind = failure::kind;

// A wide row's temporary files go where every temporary file of a run
// goes, $TMPDIR; why the last one could not be made is kept for the
// message.
spooled spillwhy;
std::FILE* makespill() { return spoolstream(spillwhy); }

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

// The dump read through, reporting its bytes read as the forward run does
// its bytes dumped.
class countsource final : public source {
public:
    countsource(source& in, int64_t size) : in_(in), rep_(size) { rep_.start(); }
    ~countsource() override { rep_.finish(); }
    std::ptrdiff_t read(unsigned char* buf, size_t len) override {
        const std::ptrdiff_t n = in_.read(buf, len);
        if (n > 0) rep_.show(pos_ += n);
        return n;
    }
    bool views() const override { return in_.views(); }
    std::ptrdiff_t view(uint64_t at, size_t want, const unsigned char*& p) override {
        const std::ptrdiff_t n = in_.view(at, want, p);
        if (n > 0) rep_.show(int64_t(at) + n);
        return n;
    }

private:
    source& in_;
    reporter rep_;
    int64_t pos_ = 0;
};

class reverserun {
public:
    explicit reverserun(const revjob& j) : j_(j), tostdout_(j.outfile == "-") {}
    failure run();
    const revresult& result() const { return r_; }

private:
    // The dump read into dst, with the progress report on a terminal.
    revresult readdump(sink& dst);
    failure topatch();
    failure tostdout();
    failure tofile();
    failure inplace();
    // What the read came to. A failed write is of the output, or with tocopy
    // of the temporary copy in folder, or with newcopy (the system's text)
    // of the output's new copy beside it; gone: the reader of standard
    // output went away.
    failure afterread(const revresult& r, bool gone = false, const std::string& tocopy = {},
                      const std::string& newcopy = {});
    failure outwrite(const std::string& why = {}) const { return {kind::outwrite, j_.outfile, why}; }
    failure same() const { return {kind::same, j_.outfile}; }

    const revjob& j_;
    const bool tostdout_;
    int infd_ = 0;
    ownedfd in_;
    revresult r_;
};

failure reverserun::run() {
    const std::string& name = j_.dumpfile;
    if (name == "-" && wasclosed(0)) return {kind::dumpopen, name};
    if (name != "-") {
        input in = openstream(name.c_str());
        in_ = ownedfd(in.fd);
        if (in.status != input::ok) return {kind::dumpopen, name};
        infd_ = in.fd;
    }
    return j_.patch ? topatch() : tostdout_ ? tostdout() : tofile();
}

// The report's rules are the forward run's: none in a quiet run or one
// writing to standard output, nor of a dump whose size is not known; and
// only on a terminal, so that the text of a -r run redirected to a log is
// what it always was.
revresult reverserun::readdump(sink& dst) {
    spillwhy = {};
    spillwhy.status = spooled::ok;
    spillfiles(makespill);
    const int64_t size = !j_.quiet && console::onterminal() ? bytesleft(infd_) : -1;
    const std::unique_ptr<source> src = filesource(infd_);
    if (size <= 0) return reversedump(*src, dst);
    countsource counted(*src, size);
    return reversedump(counted, dst);
}

failure reverserun::afterread(const revresult& r, bool gone, const std::string& tocopy,
                              const std::string& newcopy) {
    r_ = r;
    switch (r.status) {
        case revresult::done: return {};
        case revresult::faulty: return {kind::dumpfault, j_.dumpfile, faulttext("", r.fault)};
        case revresult::readfailed: return {kind::dumpread, j_.dumpfile};
        case revresult::nomemory: return failure::row(r.width, r.bits);
        case revresult::nospill:
            if (spillwhy.status == spooled::cantcreate) return {kind::tempmake, spillwhy.folder, spillwhy.reason};
            return {kind::tempput, tempfolder()};
        case revresult::writefailed: break;
    }
    if (gone) return {kind::readergone};
    if (!tocopy.empty()) return {kind::tempput, tocopy};
    if (!newcopy.empty()) return outwrite("its new copy beside it: " + newcopy);
    return outwrite();
}

// The bytes are kept in a temporary copy until the whole dump has been read:
// a broken dump leaves the file as it was.
failure reverserun::topatch() {
    if (tostdout_) return {kind::patchnotfile, j_.outfile};
    if (isfile(infd_, j_.outfile.c_str())) return same();
    patchtarget t = openpatch(j_.outfile.c_str(), infd_);
    ownedfd out(t.fd);
    switch (t.status) {
        case patchtarget::ok: break;
        case patchtarget::missing: return {kind::patchmissing, j_.outfile};
        case patchtarget::notfile: return {kind::patchnotfile, j_.outfile};
        case patchtarget::same: return same();
        case patchtarget::busy: return {kind::busy, j_.outfile};
        case patchtarget::cantopen: return outwrite(t.reason);
    }
    // What a patch ended by a kill left is undone before anything else.
    rollback u = undojournal(out.get(), j_.outfile);
    if (u.status == rollback::failed) return {kind::undofail, u.journal, u.reason};
    if (u.status == rollback::done) sayundone(j_.outfile);
    spooled copy = spoolfile();
    ownedfd kept(copy.fd);
    if (copy.status != spooled::ok) return {kind::tempmake, copy.folder, copy.reason};
    tempsink dst(copy.fd);
    if (failure f = afterread(readdump(dst), false, copy.folder)) return f;
    if (putfault f = putpatch(copy.fd, copy.folder, out.get(), j_.outfile, r_.start, r_.size)) {
        switch (f.side) {
            case putfault::target: return outwrite(f.why);
            case putfault::copy: return {kind::tempread, copy.folder, f.why};
            case putfault::undo: return {kind::tempput, f.where, f.why};
        }
    }
    if (!out.close()) return outwrite();
    return {};
}

failure reverserun::tostdout() {
    if (j_.dumpfile != "-" && isfile(1, j_.dumpfile.c_str())) return same();
    if (failure f = ofoutput(openstdout(infd_).status, j_.outfile)) return f;
    fdsink dst(1);
    revresult r = readdump(dst);
    // A reader of standard output that went away ends the run quietly.
    return afterread(r, dst.brokenpipe());
}

failure reverserun::tofile() {
    if (isfile(infd_, j_.outfile.c_str())) return same();
    replacement rep = replacement::begin(j_.outfile.c_str(), infd_);
    switch (rep.state()) {
        case replacement::ok: break;
        case replacement::inplace: return inplace();
        case replacement::same: return same();
        case replacement::busy: return {kind::busy, j_.outfile};
        case replacement::cantcreate: return {kind::tempfor, j_.outfile, rep.reason()};
    }
    tempsink dst(rep.fd());
    // On any failure rep's destructor removes the temporary file. The
    // output itself is untouched: a failed write is of its new copy.
    if (failure f = afterread(readdump(dst), false, {}, dst.why())) return f;
    if (fault f = rep.commit()) return outwrite(f.why);
    return {};
}

// Written as it is read, as the forward direction writes its dumps, but
// emptied only by the first byte or by the end of a clean dump of none.
failure reverserun::inplace() {
    output o = openoutput(j_.outfile.c_str(), infd_, false);
    ownedfd out(o.fd);
    if (failure f = ofoutput(o.status, j_.outfile)) return f;
    cutsink dst(o.fd);
    if (failure f = afterread(readdump(dst))) return f;
    if (!dst.cut() || !out.close()) return outwrite();
    return {};
}

}  // namespace

int runreverse(const revjob& j) {
    reverserun run(j);
    failure f = run.run();
    if (!f && run.result().mismatched > 0) console::sayarg("", mismatchnote(run.result()), "\n");
    return say(f);
}

}  // namespace quorlex
