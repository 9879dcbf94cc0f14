#include "converter/run.h"

#include <climits>
#include <cstring>

#include "console/console.h"
#include "converter/dump.h"
#include "converter/files.h"
#include "converter/identity.h"
#include "converter/process.h"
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

}  // namespace

int run(int argc, char** argv) {
    // Before the console opens the terminal: a closed standard descriptor
    // must get /dev/null, not the terminal.
    setupprocess();
    console::init();
    console::clear();
    console::say("Quorlex - bit representation converter by Varnok! %s\n", makerurl);

    // Started with no arguments at all, the program gets an empty name or none.
    const char* self = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "quorlex";
    bool help = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    if (argc != 4) {
        console::say("Usage:\n%s infile outfile chars_per_line\n", self);
        return help ? exitok : exitusage;
    }
    const char* infile = argv[1];
    const char* outfile = argv[2];
    int32_t n = parsecount(argv[3]);
    if (n < 1) {
        console::say("Invalid chars_per_line, expected a whole number of 1 or more:%s\n", argv[3]);
        return exitusage;
    }

    input in = openinput(infile);
    if (in.status == input::cantopen) {
        console::say("Couldn't open input file:%s\n", infile);
        return exitfile;
    }
    if (in.status == input::cantsize) {
        console::say("Couldn't determine the size of input file:%s\n", infile);
        return exitfile;
    }
    dumper dump(in.size, n);
    if (!dump.ok()) {
        closefile(in.fd);
        console::say("Not enough memory for %d bytes per line\n", int(n));
        return exitfile;
    }
    output out = openoutput(outfile, in.fd);
    if (out.status != output::ok) {
        closefile(in.fd);
        if (out.status == output::same)
            console::say("Input and output are the same file:%s\n", outfile);
        else
            console::say("Couldn't write to output file:%s\n", outfile);
        return exitfile;
    }

    fdsource src(in.fd);
    fdsink dst(out.fd);
    consoleprogress prog(in.size);
    dumpstatus st = dump.write(src, dst, infile, &prog);
    bool closed = closefile(out.fd);
    closefile(in.fd);

    if (st == dumpstatus::writefailed || !closed) {
        console::say("Couldn't write to output file:%s\n", outfile);
        return exitfile;
    }
    if (st == dumpstatus::readfailed) {
        console::say("Couldn't read input file:%s\n", infile);
        return exitfile;
    }
    return exitok;
}

}  // namespace quorlex
