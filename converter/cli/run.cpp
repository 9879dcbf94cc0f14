#include "converter/cli/run.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Before identity.h: the enumerator runmode::version, seen after the
// variable quorlex::version, trips -Wshadow.
#include "converter/cli/options.h"

#include "console/console.h"
#include "converter/format/identity.h"
#include "converter/kernels/cpu.h"
#include "converter/platform/files.h"
#include "converter/platform/process.h"
#include "converter/run/dumprun.h"
#include "converter/run/failure.h"
#include "converter/run/revrun.h"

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

// Opens the console text at to, with what the same-file tests have
// already found out of its descriptor.
void textat(console::where to) {
    int fd = to == console::where::out ? 1 : to == console::where::err ? 2 : -1;
    console::init(to, fd < 0 ? -1 : knownterminal(fd));
}

// Clears the screen and prints the banner.
void banner() {
    console::clear();
    console::say("Quorlex - bit representation converter by Varnok! %s\n", makerurl);
}

// The start of `quorlex -r`: the console text kept away from its two files
// (and on standard error first when quiet or writing to standard output),
// the banner unless so, then the usage or the option error, or the run.
int startreverse(const options& o, const char* self) {
    auto given = [&](size_t i) { return o.args.size() > i ? o.args[i].c_str() : nullptr; };
    const bool quiet = o.quiet || (o.args.size() > 1 && o.args[1] == "-");
    textat(textplace(given(0), given(1), quiet, {}));
    if (!quiet) banner();
    if (!o.error.empty() || o.wrongcount) {
        console::sayarg("Usage:\n", self, " -r [options] dumpfile outfile\n");
        if (!o.error.empty()) console::sayarg("", o.error, "\n");
        return exitusage;
    }
    return runreverse({o.args[0], o.args[1], o.patch, quiet});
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
        textat(textplace(nullptr, nullptr, true, all));
        console::sayarg("Usage:\n", self, " infile outfile chars_per_line\n");
        console::sayarg("", o.error, "\n");
        return exitusage;
    }
    if (o.mode == runmode::version) {
        textat(textplace(nullptr, nullptr, false, {}));
        console::say("%s %s %s\n", progname, version, makerurl);
        return exitok;
    }
    const char* infile = o.args.size() > 0 ? o.args[0].c_str() : nullptr;
    const char* outfile = o.args.size() > 1 ? o.args[1].c_str() : nullptr;
    const bool tostdout = outfile != nullptr && std::strcmp(outfile, "-") == 0;
    const bool quiet = o.quiet || tostdout;
    textat(textplace(infile, outfile, quiet, {}));
    if (!quiet) banner();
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
    if (n < 1) return say({failure::kind::badcount, count});
    dumpjob j;
    j.infile = infile;
    j.outfile = outfile;
    j.n = n;
    j.skip = o.skip;
    j.haslength = o.haslength;
    j.length = o.length;
    j.set = o.set;
    j.clear = o.clear;
    j.squeeze = o.squeeze;
    j.bits = o.bits;
    j.lsb = o.lsb;
    j.vertical = o.vertical;
    j.dbl = o.dbl;
    j.pad = o.pad;
    j.quiet = quiet;
    return rundump(j);
}

}  // namespace quorlex
