#include "converter/run.h"

#include <climits>
#include <cstring>
#include <optional>

// Before identity.h: the enumerator runmode::version, seen after the
// variable quorlex::version, trips -Wshadow.
#include "converter/options.h"

#include "console/console.h"
#include "converter/dump.h"
#include "converter/files.h"
#include "converter/identity.h"
#include "converter/process.h"
#include "converter/revrun.h"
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

// Where the console text can go without landing in the files named first
// and second on the command line (the input and the output, or what would
// be them when the arguments are wrong): standard output, else standard
// error, else nowhere.
console::where textplace(int argc, char** argv) {
    const char* a = argc > 1 ? argv[1] : nullptr;
    const char* b = argc > 2 ? argv[2] : nullptr;
    auto named = [&](int fd) { return isfile(fd, a) || isfile(fd, b); };
    if (!named(1)) return console::where::out;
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
    auto given = [&](size_t i) { return o.args.size() > i && o.args[i] != "-" ? o.args[i].c_str() : nullptr; };
    auto named = [&](int fd) { return isfile(fd, given(0)) || isfile(fd, given(1)); };
    const bool quiet = o.quiet || (o.args.size() > 1 && o.args[1] == "-");
    console::init(!quiet && !named(1) ? console::where::out : !named(2) ? console::where::err : console::where::none);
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

}  // namespace

int run(int argc, char** argv) {
    // Before the console opens the terminal: a closed standard descriptor
    // must get /dev/null, not the terminal.
    setupprocess();
    // Started with no arguments at all, the program gets an empty name or none.
    const char* self = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "quorlex";
    // Only a first argument that is an option can ask for -r; a plain dump
    // allocates nothing before its banner, so that even a run short of
    // memory shows it.
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0') {
        if (options o = parseoptions(argc, argv); o.mode == runmode::reverse) return startreverse(o, self);
    }
    console::init(textplace(argc, argv));
    console::clear();
    console::say("Quorlex - bit representation converter by Varnok! %s\n", makerurl);

    bool help = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    if (argc != 4) {
        console::sayarg("Usage:\n", self, " infile outfile chars_per_line\n");
        return help ? exitok : exitusage;
    }
    const char* infile = argv[1];
    const char* outfile = argv[2];
    int32_t n = parsecount(argv[3]);
    if (n < 1) {
        fail("Invalid chars_per_line, expected a whole number of 1 or more:", argv[3]);
        return exitusage;
    }

    input in = openinput(infile);
    if (in.status == input::cantopen) {
        fail("Couldn't open input file:", infile);
        return exitfile;
    }
    if (in.status == input::cantsize) {
        fail("Couldn't determine the size of input file:", infile);
        return exitfile;
    }
    std::optional<dumper> dump(std::in_place, in.size, n);
    if (!dump->ok()) {
        closefile(in.fd);
        dump.reset();
        if (rowcause(in.size, n))
            console::say("Not enough memory for %d bytes per line\n", int(n));
        else
            console::say("Not enough memory\n");
        return exitfile;
    }
    output out = openoutput(outfile, in.fd);
    if (out.status != output::ok) {
        closefile(in.fd);
        if (out.status == output::same)
            fail("Input and output are the same file:", outfile);
        else if (out.status == output::busy)
            fail("Output file is in use by another run:", outfile);
        else
            fail("Couldn't write to output file:", outfile);
        return exitfile;
    }

    fdsource src(in.fd);
    fdsink dst(out.fd);
    consoleprogress prog(in.size);
    dumpstatus st = dump->write(src, dst, infile, &prog);
    bool closed = closefile(out.fd);
    closefile(in.fd);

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
