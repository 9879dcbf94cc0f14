#include "converter/run/dumprun.h"

#include <algorithm>
#include <optional>

#include "converter/engine/dump.h"
#include "converter/kernels/cpu.h"
#include "converter/platform/files.h"
#include "converter/platform/spool.h"
#include "converter/run/failure.h"
#include "progress/report.h"

namespace quorlex {

namespace {

using kind = failure::kind;

class consoleprogress final : public progress {
public:
    explicit consoleprogress(int64_t size) : rep_(size) {}
    void start() override { rep_.start(); }
    void report(int64_t pos) override { rep_.show(pos); }
    void finish() { rep_.finish(); }

private:
    reporter rep_;
};

// Whether the row a dumper holds for its values was what could not be
// had: the fixed blocks alone still fit.
bool rowcause(int64_t size, int32_t n) {
    return size_t(n) > dumper::inblock && n <= size && dumper(size, 1).ok();
}

// The part of the input to dump: from start, len bytes; whole when that is
// all of it.
struct range {
    int64_t start = 0, len = 0;
    bool whole = true;
};

// The range of an input of total bytes: a negative skip counts back from
// the end and stops at the first byte. False when it starts past the end.
bool rangeof(const dumpjob& j, int64_t total, range& r) {
    r.start = j.skip >= 0 ? j.skip : std::max<int64_t>(0, total + j.skip);
    if (r.start > total) return false;
    r.len = total - r.start;
    if (j.haslength) r.len = std::min(r.len, j.length);
    r.whole = r.start == 0 && r.len == total;
    return true;
}

class dumprun {
public:
    explicit dumprun(const dumpjob& j) : j_(j), tostdout_(j.outfile == "-") {}
    failure run();

private:
    failure openin();   // the input, at the start of its range
    failure copyin();   // an input without a size, through a temporary copy
    failure prepare();  // the writer, before the output is touched
    failure openout();
    failure convert();
    // The descriptor the dump reads: the input itself, or its copy.
    int readfd() const { return copy_.open() ? copy_.get() : in_.get(); }

    const dumpjob& j_;
    const bool tostdout_;
    ownedfd in_;    // the input itself, which the same-file test looks at
    ownedfd copy_;  // its copy, when it has no size
    range r_;
    std::optional<dumper> dump_;
    ownedfd out_;
};

failure dumprun::run() {
    if (failure f = openin()) return f;
    if (failure f = prepare()) return f;
    if (failure f = openout()) return f;
    return convert();
}

failure dumprun::openin() {
    const std::string& name = j_.infile;
    input in = name == "-" ? openstdin() : openinput(name.c_str());
    in_ = ownedfd(in.fd);
    if (in.status == input::cantopen) return {kind::inopen, name};
    if (in.status == input::cantsize) return {kind::insize, name};
    if (in.status == input::unsized) return copyin();
    if (!rangeof(j_, in.size, r_)) return {kind::skippast, name};
    // Nothing before the start is read.
    if (r_.start != 0 && !seekto(in_.get(), in.at + r_.start)) return {kind::inread, name};
    return {};
}

failure dumprun::copyin() {
    const std::string& name = j_.infile;
    // Copied from the skip on, up to the length: nothing past the range is
    // waited for, so a length the input reaches counts as a range (whether
    // more would follow is not known). A skip that counts back needs the
    // whole.
    int64_t skip = std::max<int64_t>(j_.skip, 0);
    int64_t most = j_.skip < 0 || !j_.haslength || j_.length == INT64_MAX ? -1 : j_.length;
    spooled sp = spool(in_.get(), skip, most);
    copy_ = ownedfd(sp.fd);
    if (failure f = ofspool(sp, name)) return f;
    if (j_.skip >= 0 && sp.skipped < skip) return {kind::skippast, name};
    // What was copied is the whole from the skip on, or the length.
    rangeof(j_, j_.skip >= 0 ? skip + sp.size : sp.size, r_);
    if (j_.skip >= 0) r_.whole = skip == 0 && (most < 0 || sp.size < most);
    if (j_.skip < 0 && !seekto(copy_.get(), r_.start)) return {kind::inread, name};
    return {};
}

failure dumprun::prepare() {
    dumpstyle style;
    style.first = r_.start;
    style.ranged = !r_.whole;
    style.set = j_.set;
    style.clear = j_.clear;
    style.squeeze = j_.squeeze;
    style.bits = j_.bits;
    style.lsb = j_.lsb;
    style.vertical = j_.vertical;
    style.dbl = j_.dbl;
    style.pad = j_.pad;
    dump_.emplace(r_.len, j_.n, kernels::chosen(), style);
    if (dump_->ok()) return {};
    dump_.reset();
    // A row of bits is held in the bytes it touches.
    const int32_t rowbytes = j_.bits ? int32_t((int64_t(j_.n) + 7) / 8) : j_.n;
    if (rowcause(r_.len, rowbytes)) return failure::row(rowbytes);
    return {kind::nomemory};
}

failure dumprun::openout() {
    // The same-file test looks at the input itself, not at its copy.
    output out = tostdout_ ? openstdout(in_.get()) : openoutput(j_.outfile.c_str(), in_.get());
    out_ = ownedfd(out.fd);
    return ofoutput(out.status, j_.outfile);
}

failure dumprun::convert() {
    fdsource src(readfd());
    fdsink dst(out_.get());
    std::optional<consoleprogress> prog;
    if (!j_.quiet) prog.emplace(r_.len);
    dumpstatus st = dump_->write(src, dst, j_.infile, prog ? &*prog : nullptr);
    // Before any message: the screen ends on the last report made.
    if (prog) prog->finish();
    bool closed = out_.close();
    copy_.close();
    in_.close();
    // A reader of standard output that went away (`| head`) wanted no more.
    if (st == dumpstatus::writefailed && tostdout_ && dst.brokenpipe()) return {kind::readergone};
    if (st == dumpstatus::writefailed || !closed) return {kind::outwrite, j_.outfile};
    if (st == dumpstatus::readfailed) return {kind::inread, j_.infile};
    return {};
}

}  // namespace

int rundump(const dumpjob& j) {
    // The run's files and blocks are let go before the message is said.
    failure f = dumprun(j).run();
    return say(f);
}

}  // namespace quorlex
