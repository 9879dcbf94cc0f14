#include "converter/cli/run.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Before identity.h: the enumerator runmode::version, seen after the
// variable quorlex::version, trips -Wshadow.
#include "converter/cli/options.h"

#include "console/console.h"
#include "converter/engine/dump.h"
#include "converter/format/identity.h"
#include "converter/kernels/cpu.h"
#include "converter/platform/files.h"
#include "converter/platform/process.h"
#include "converter/platform/spool.h"
#include "converter/run/revrun.h"
#include "progress/report.h"

namespace quorlex {

int32_t parsecount(const char* text) {
    const char* s = text;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > int64_t(INT32_MAX) + 1) break;  // saturated either way
    }
    if (neg) return v > int64_t(INT32_MAX) ? INT32_MIN : int32_t(-v);
    return v > int64_t(INT32_MAX) ? INT32_MAX : int32_t(v);
}

namespace {

class consoleprogress final : public progress {
public:
    explicit consoleprogress(int64_t size) : rep_(size) {}
    void start() override { rep_.start(); }
    void report(int64_t pos) override { rep_.show(pos); }

private:
    reporter rep_;
};

// Whether descriptor fd is the file named: "-" names standard input as
// the input (first) and standard output as the output.
bool names(int fd, const char* name, int stdfd) {
    if (name == nullptr) return false;
    return std::strcmp(name, "-") == 0 ? samefd(fd, stdfd) : isfile(fd, name);
}

// Where the console text can go without landing in the input or the output
// (or what would be them when the arguments are wrong): standard output,
// else standard error, else nowhere. away: never standard output (a quiet
// run, a dump to standard output, an option error).
console::where textplace(const char* in, const char* out, bool away, const std::vector<const char*>& others) {
    // A descriptor that was closed holds /dev/null: no place for text.
    auto named = [&](int fd) {
        if (wasclosed(fd) || names(fd, in, 0) || names(fd, out, 1)) return true;
        for (const char* a : others)
            if (isfile(fd, a)) return true;
        return false;
    };
    if (!away && !named(1)) return console::where::out;
    if (!named(2)) return console::where::err;
    return console::where::none;
}

void fail(const char* text, const char* arg) { console::sayarg(text, arg, "\n"); }

// Whether the row a dumper holds for its values was what could not be
// had: the fixed blocks alone still fit.
bool rowcause(int64_t size, int32_t n) {
    return size_t(n) > dumper::inblock && n <= size && dumper(size, 1).ok();
}

// The start of `quorlex -r`: the console text kept away from its two files
// (and on standard error first when quiet or writing to standard output),
// the banner unless so, then the usage or the option error, or the run.
int startreverse(const options& o, const char* self) {
    auto given = [&](size_t i) { return o.args.size() > i ? o.args[i].c_str() : nullptr; };
    const bool quiet = o.quiet || (o.args.size() > 1 && o.args[1] == "-");
    console::init(textplace(given(0), given(1), quiet, {}));
    if (!quiet) {
        console::clear();
        console::say("Quorlex - bit representation converter by Varnok! %s\n", makerurl);
    }
    if (!o.error.empty() || o.wrongcount) {
        console::sayarg("Usage:\n", self, " -r [options] dumpfile outfile\n");
        if (!o.error.empty()) console::sayarg("", o.error, "\n");
        return exitusage;
    }
    return runreverse(o);
}

// The part of the input to dump: from start, len bytes; whole when that is
// all of it.
struct range {
    int64_t start = 0, len = 0;
    bool whole = true;
};

// The range of an input of total bytes: a negative skip counts back from
// the end and stops at the first byte. False when it starts past the end.
bool rangeof(const options& o, int64_t total, range& r) {
    r.start = o.skip >= 0 ? o.skip : std::max<int64_t>(0, total + o.skip);
    if (r.start > total) return false;
    r.len = total - r.start;
    if (o.haslength) r.len = std::min(r.len, o.length);
    r.whole = r.start == 0 && r.len == total;
    return true;
}

void spoolfailed(const spooled& sp, const char* infile) {
    if (sp.status == spooled::cantread) {
        fail("Couldn't read input file:", infile);
        return;
    }
    std::string why = " (" + sp.reason + ")\n";
    if (sp.status == spooled::cantcreate)
        console::sayarg("Couldn't make a temporary file in folder:", sp.folder, why);
    else
        console::sayarg("Couldn't write the temporary copy in folder:", sp.folder, why);
}

}  // namespace

int run(int argc, char** argv) {
    // Before the console opens the terminal: a closed standard descriptor
    // must get /dev/null, not the terminal.
    setupprocess();
    options o = parseoptions(argc, argv);
    // A kernel set that cannot be had is an error of the command, like an
    // option's: no run with other kernels than the ones asked for.
    if (o.error.empty()) o.error = kernels::fromenv(std::getenv("QUORLEX_KERNELS")).error;
    // Started with no arguments at all, the program gets an empty name or none.
    const char* self = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "quorlex";
    if (o.mode == runmode::reverse) return startreverse(o, self);

    if (!o.error.empty()) {
        // Which arguments were meant as files is not known: none of them
        // gets the text.
        std::vector<const char*> all(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
        console::init(textplace(nullptr, nullptr, true, all));
        console::sayarg("Usage:\n", self, " infile outfile chars_per_line\n");
        console::sayarg("", o.error, "\n");
        return exitusage;
    }
    if (o.mode == runmode::version) {
        console::init(textplace(nullptr, nullptr, false, {}));
        console::say("%s %s %s\n", progname, version, makerurl);
        return exitok;
    }
    const char* infile = o.args.size() > 0 ? o.args[0].c_str() : nullptr;
    const char* outfile = o.args.size() > 1 ? o.args[1].c_str() : nullptr;
    const bool tostdout = outfile != nullptr && std::strcmp(outfile, "-") == 0;
    const bool quiet = o.quiet || tostdout;
    console::init(textplace(infile, outfile, quiet, {}));
    if (!quiet) {
        console::clear();
        console::say("Quorlex - bit representation converter by Varnok! %s\n", makerurl);
    }
    if (o.mode == runmode::help) {
        console::write(helptext(self));
        return exitok;
    }
    if (o.wrongcount) {
        console::sayarg("Usage:\n", self, " infile outfile chars_per_line\n");
        return exitusage;
    }
    const char* count = o.args[2].c_str();
    int32_t n = parsecount(count);
    if (n < 1) {
        fail("Invalid chars_per_line, expected a whole number of 1 or more:", count);
        return exitusage;
    }

    const bool fromstdin = std::strcmp(infile, "-") == 0;
    input in = fromstdin ? openstdin() : openinput(infile);
    if (in.status == input::cantopen) {
        fail("Couldn't open input file:", infile);
        return exitfile;
    }
    if (in.status == input::cantsize) {
        fail("Couldn't determine the size of input file:", infile);
        return exitfile;
    }
    // The descriptor the dump reads: the input itself, or its copy.
    int readfd = in.fd;
    range r;
    if (in.status == input::unsized) {
        // Copied from the skip on, up to the length: nothing past the range
        // is waited for, so a length the input reaches counts as a range
        // (whether more would follow is not known). A skip that counts
        // back needs the whole.
        int64_t skip = std::max<int64_t>(o.skip, 0);
        int64_t most = o.skip < 0 || !o.haslength || o.length == INT64_MAX ? -1 : o.length;
        spooled sp = spool(in.fd, skip, most);
        if (sp.status != spooled::ok) {
            closefile(in.fd);
            spoolfailed(sp, infile);
            return exitfile;
        }
        readfd = sp.fd;
        if (o.skip >= 0 && sp.skipped < skip) {
            closefile(sp.fd);
            closefile(in.fd);
            fail("The skip goes past the end of input file:", infile);
            return exitfile;
        }
        // What was copied is the whole from the skip on, or the length.
        rangeof(o, o.skip >= 0 ? skip + sp.size : sp.size, r);
        if (o.skip >= 0) r.whole = skip == 0 && (most < 0 || sp.size < most);
        if (o.skip < 0 && !seekto(readfd, r.start)) {
            closefile(sp.fd);
            closefile(in.fd);
            fail("Couldn't read input file:", infile);
            return exitfile;
        }
    } else {
        if (!rangeof(o, in.size, r)) {
            closefile(in.fd);
            fail("The skip goes past the end of input file:", infile);
            return exitfile;
        }
        // Nothing before the start is read.
        if (r.start != 0 && !seekto(in.fd, in.at + r.start)) {
            closefile(in.fd);
            fail("Couldn't read input file:", infile);
            return exitfile;
        }
    }
    auto closeinput = [&] {
        if (readfd != in.fd) closefile(readfd);
        closefile(in.fd);
    };

    dumpstyle style;
    style.first = r.start;
    style.ranged = !r.whole;
    style.set = o.set;
    style.clear = o.clear;
    style.squeeze = o.squeeze;
    std::optional<dumper> dump(std::in_place, r.len, n, kernels::chosen(), style);
    if (!dump->ok()) {
        closeinput();
        dump.reset();
        if (rowcause(r.len, n))
            console::say("Not enough memory for %d bytes per line\n", int(n));
        else
            console::say("Not enough memory\n");
        return exitfile;
    }
    // The same-file test looks at the input itself, not at its copy.
    output out = tostdout ? openstdout(in.fd) : openoutput(outfile, in.fd);
    if (out.status != output::ok) {
        closeinput();
        if (out.status == output::same)
            fail("Input and output are the same file:", outfile);
        else if (out.status == output::busy)
            fail("Output file is in use by another run:", outfile);
        else
            fail("Couldn't write to output file:", outfile);
        return exitfile;
    }

    fdsource src(readfd);
    fdsink dst(out.fd);
    std::optional<consoleprogress> prog;
    if (!quiet) prog.emplace(r.len);
    dumpstatus st = dump->write(src, dst, infile, prog ? &*prog : nullptr);
    bool closed = closefile(out.fd);
    closeinput();

    // A reader of standard output that went away (`| head`) wanted no more.
    if (st == dumpstatus::writefailed && tostdout && dst.brokenpipe()) return exitfile;
    if (st == dumpstatus::writefailed || !closed) {
        fail("Couldn't write to output file:", outfile);
        return exitfile;
    }
    if (st == dumpstatus::readfailed) {
        fail("Couldn't read input file:", infile);
        return exitfile;
    }
    return exitok;
}

}  // namespace quorlex
