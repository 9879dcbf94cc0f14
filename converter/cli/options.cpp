/*
 * Turns the command line into an options struct, or into a one-line reason why it is refused.
 * parseoptions works on its own copy of the arguments: before each getopt_long call writtenout
 * spells out an abbreviated long option, then the switch stores the result, with parsesize and
 * parseglyphs checking the values. A bad option or value returns at once; combinations are checked
 * only after the loop, when every option has been seen. Messages take the long names from the same
 * table that getopt_long reads.
 */
#include "converter/cli/options.h"

#include <getopt.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

#include "converter/format/glyphs.h"

namespace quorlex {

namespace {

// '+': stop at the first positional argument; ':': tell a missing value
// (':') from an unknown option ('?').
constexpr char shortopts[] = "+:hVqs:l:zg:rp";

// The values from 256 up lie beyond any character, so they cannot collide with a short option's
// letter. The first nine rows are the ones firstopts counts, so a new layout option belongs after
// them. The row with a null name ends the loops in longname and longerror as well as getopt_long's
// own search.
const option longopts[] = {
    {"help", no_argument, nullptr, 'h'},       {"version", no_argument, nullptr, 'V'},
    {"quiet", no_argument, nullptr, 'q'},      {"skip", required_argument, nullptr, 's'},
    {"length", required_argument, nullptr, 'l'}, {"squeeze", no_argument, nullptr, 'z'},
    {"glyphs", required_argument, nullptr, 'g'}, {"reverse", no_argument, nullptr, 'r'},
    {"patch", no_argument, nullptr, 'p'},      {"lsb", no_argument, nullptr, 256},
    {"bits", no_argument, nullptr, 257},       {"vertical", no_argument, nullptr, 258},
    {"double", no_argument, nullptr, 259},     {"pad", no_argument, nullptr, 260},
    {nullptr, 0, nullptr, 0},
};

// The options before the layout ones: an abbreviation that names one of
// them still does, though it may begin a layout option's name too.
constexpr size_t firstopts = 9;

// arg with an abbreviation of one of the first options written out.
std::string writtenout(std::string_view arg) {
    // The caller passes only arguments that begin with "--" and are longer than that.
    std::string_view word = arg.substr(2);
    const size_t eq = word.find('=');
    std::string_view name = word.substr(0, eq);
    const option* found = nullptr;
    for (size_t i = 0; i < firstopts; ++i) {
        std::string_view full = longopts[i].name;
        if (full == name) return std::string(arg);
        if (!name.empty() && full.starts_with(name)) {
            // Two of the first options fit, as "--s" fits skip and squeeze: the argument stays as
            // it is, and getopt_long refuses it as ambiguous.
            if (found) return std::string(arg);
            found = &longopts[i];
        }
    }
    // An abbreviation of a layout option alone, such as "--vert", is left to getopt_long, which
    // completes it by itself.
    if (!found) return std::string(arg);
    // "--l=5" becomes "--length=5" although "lsb" begins with l too, and "--ver" becomes
    // "--version" although "vertical" also fits.
    return "--" + std::string(found->name) + std::string(eq == std::string_view::npos ? "" : word.substr(eq));
}

std::string longname(int c) {
    for (const option* o = longopts; o->name != nullptr; ++o)
        if (o->val == c) return std::string("--") + o->name;
    return "-?";
}

// What is wrong with a `--name[=value]` argument that getopt_long refused.
// Worked out from the text, since C libraries differ in what they return.
std::string longerror(std::string_view arg) {
    std::string_view word = arg.substr(2);
    std::string_view name = word.substr(0, word.find('='));
    // An empty name, as in "--=5", is a prefix of every option and would otherwise be reported as
    // ambiguous.
    if (name.empty()) return "unknown option " + std::string(arg);
    const option* found = nullptr;
    int matches = 0;
    for (const option* o = longopts; o->name != nullptr; ++o) {
        std::string_view full = o->name;
        // A full name wins over any longer name that begins with it, so earlier prefix matches are
        // dropped from the count.
        if (full == name) {
            found = o;
            matches = 1;
            break;
        }
        if (full.starts_with(name)) {
            found = o;
            ++matches;
        }
    }
    if (matches == 0) return "unknown option --" + std::string(name);
    if (matches > 1) return "ambiguous option --" + std::string(name);
    // The name is good, so the value is what was wrong: one was given to an option that takes none
    // ("--quiet=1"), or a required one is missing.
    if (found->has_arg == no_argument) return longname(found->val) + " takes no value";
    return longname(found->val) + " needs a value";
}

std::string shorterror(int c, const char* arg) {
    // A byte of a UTF-8 character is no option letter to show on its own.
    if (c > ' ' && c < 127) return std::string("unknown option -") + char(c);
    return std::string("unknown option in ") + arg;
}

// The value of a digit in base 10 or 16, or -1 for any other character; the terminating null and a
// size suffix thus end parsesize's loop.
int digitof(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal, or hexadecimal after 0x, then an optional K, M or G (powers of
// 1024); a leading '-' only when allowneg. False for anything else and for
// values beyond the signed 64-bit range.
bool parsesize(const char* s, bool allowneg, int64_t& out) {
    bool neg = allowneg && *s == '-';
    if (neg) ++s;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    const char* digits = s;
    uint64_t v = 0;
    for (int d; (d = digitof(*s, base)) >= 0; ++s) {
        // Tested before the multiplication, which would wrap around unnoticed. In decimal with v
        // at 1844674407370955161, a next digit of 5 still fits 64 bits and a 6 is refused.
        if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    // Refuses text without a digit: an empty string, "-", "0x" or "K".
    if (s == digits) return false;
    int shift = 0;
    switch (*s) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: break;
    }
    if (shift != 0) ++s;
    // Nothing may follow the suffix, so "5KB" is refused.
    if (*s != '\0') return false;
    // The negative range reaches one further than the positive one, down to -2^63.
    uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    // The limit is shifted down instead of v up, so the test itself cannot overflow. With G the
    // limit is 8589934591, or 8589934592 after a minus sign, which gives exactly -2^63.
    if (v > limit >> shift) return false;
    v <<= shift;
    // Negated while still unsigned, since 2^63 has no positive int64_t to negate.
    out = neg ? int64_t(0 - v) : int64_t(v);
    return true;
}

// The reason the glyphs are refused, or empty when they are set.
std::string parseglyphs(std::string_view v, std::string& set, std::string& clear) {
    // Views into v, copied to set and clear only once every test has passed, so a refused value
    // leaves both as they were.
    std::string_view text[2];
    uint32_t code[2] = {};
    size_t count = 0;
    for (size_t i = 0; i < v.size();) {
        uint32_t c = 0;
        const int len = format::utf8(reinterpret_cast<const unsigned char*>(v.data()) + i, v.size() - i, c);
        if (len <= 0) return "--glyphs value is not well-formed UTF-8";
        // Only the first two characters are kept, but the count and the decoding go on to the end,
        // so malformed UTF-8 after them is still reported as such.
        if (count < 2) text[count] = v.substr(i, size_t(len)), code[count] = c;
        ++count;
        i += size_t(len);
    }
    if (count != 2) return "--glyphs needs exactly two characters";
    for (uint32_t c : code)
        if (!format::glyphok(c)) return "--glyphs cannot use " + format::glyphname(c);
    if (code[0] == code[1]) return "--glyphs needs two different characters";
    set = text[0];
    clear = text[1];
    return {};
}

}  // namespace

options parseoptions(int argc, char* const* argvin) {
    options o;
    // A copy getopt_long reads, its long options' abbreviations written
    // out as they come up.
    std::vector<std::string> text(argvin, argvin + std::max(argc, 0));
    // These point into the strings of text, which is never resized after this; the null at the end
    // matches what main's argv has.
    std::vector<char*> args;
    for (std::string& t : text) args.push_back(t.data());
    args.push_back(nullptr);
    char* const* argv = args.data();
    opterr = 0;
    optind = 0;  // a full reset, also of a parse that stopped inside "-qx"
    int given = 0;
    bool help = false, version = false, reverse = false, glyphs = false;
    for (;;) {
        // The argument getopt_long looks at, for the messages.
        int at = optind < 1 ? 1 : optind;
        // Assigning the longer spelling may move the string's bytes, so the pointer getopt_long
        // reads is taken again.
        if (at < argc && text[size_t(at)].starts_with("--") && text[size_t(at)].size() > 2) {
            text[size_t(at)] = writtenout(text[size_t(at)]);
            args[size_t(at)] = text[size_t(at)].data();
        }
        int c = argc < 1 ? -1 : getopt_long(argc, argv, shortopts, longopts, nullptr);
        if (c == -1) break;
        // Counts options, not arguments: "-hq" is one argument but two options.
        ++given;
        // Fetched by the index saved before the call, since getopt_long may already have moved
        // optind past this argument.
        const char* arg = argv[at];
        switch (c) {
            case 'h': help = true; break;
            case 'V': version = true; break;
            case 'q': o.quiet = true; break;
            case 'z': o.squeeze = true; break;
            case 'r': reverse = true; break;
            case 'p': o.patch = true; break;
            case 256: o.lsb = true; break;
            case 257: o.bits = true; break;
            case 258: o.vertical = true; break;
            case 259: o.dbl = true; break;
            case 260: o.pad = true; break;
            case 's':
            case 'l': {
                bool skip = c == 's';
                // "--skip=" or an empty argument counts as a missing value, not as a bad number.
                if (*optarg == '\0') {
                    o.error = longname(c) + " needs a value";
                    return o;
                }
                // Only --skip may be negative; a minus sign before a length fails as a bad value.
                if (!parsesize(optarg, skip, skip ? o.skip : o.length)) {
                    o.error = "bad " + longname(c) + " value: " + optarg;
                    return o;
                }
                (skip ? o.hasskip : o.haslength) = true;
                break;
            }
            case 'g':
                // Remembered apart from the glyphs themselves, which may equal the defaults, so
                // that --reverse can refuse the option even then.
                glyphs = true;
                o.error = parseglyphs(optarg, o.set, o.clear);
                if (!o.error.empty()) return o;
                break;
            default:  // '?' or ':'
                if (arg[0] == '-' && arg[1] == '-')
                    o.error = longerror(arg);
                else if (c == ':')
                    o.error = longname(optopt) + " needs a value";
                else
                    o.error = shorterror(optopt, arg);
                return o;
        }
    }
    // optind now stands at the first positional argument, past a "--" if there was one.
    for (int i = optind < 1 ? 1 : optind; i < argc; ++i) o.args.emplace_back(argv[i]);

    if ((help || version) && (argc != 2 || given != 1))
        o.error = std::string(help ? "--help" : "--version") + " must be the only argument";
    else if (reverse && o.hasskip)
        o.error = "--skip cannot be used with --reverse";
    else if (reverse && o.haslength)
        o.error = "--length cannot be used with --reverse";
    else if (reverse && o.squeeze)
        o.error = "--squeeze cannot be used with --reverse";
    else if (reverse && glyphs)
        o.error = "--glyphs cannot be used with --reverse";
    else if (o.patch && !reverse)
        o.error = "--patch needs --reverse";
    else if (o.vertical && o.bits)
        o.error = "--vertical cannot be used with --bits";
    // The layout is the dump's own: its header tells the reader.
    for (auto [on, name] : {std::pair{o.lsb, "--lsb"}, {o.bits, "--bits"}, {o.vertical, "--vertical"},
                            {o.dbl, "--double"}, {o.pad, "--pad"}})
        if (o.error.empty() && reverse && on) o.error = std::string(name) + " cannot be used with --reverse";

    // Set even when a combination was refused, because run() picks the usage line by it.
    o.mode = help ? runmode::help : version ? runmode::version : reverse ? runmode::reverse : runmode::dump;
    if (o.mode == runmode::dump || o.mode == runmode::reverse)
        o.wrongcount = o.args.size() != (reverse ? 2u : 3u);
    return o;
}

// The option lines are written by hand, not made from longopts, so a change to that table needs
// one here too.
std::string helptext(const char* self) {
    std::string s = "Usage:\n";
    s += self;
    s += " infile outfile chars_per_line\n";
    s += self;
    s += " -r [options] dumpfile outfile\n";
    s += "Options, before the file names (-- ends them; - is standard input or output):\n"
         "  -h, --help          list the options and their meanings\n"
         "  -V, --version       print the name, the version and the maker's address\n"
         "  -q, --quiet         no clear, no banner, no report; failures to stderr\n"
         "  -s, --skip OFFSET   start at that byte; negative counts back from the end\n"
         "  -l, --length COUNT  stop after that many bytes, or at the end of the input\n"
         "  -z, --squeeze       fold runs of repeated rows into \"*\"\n"
         "  -g, --glyphs XY     X for a set bit, Y for a clear bit (default \"# \")\n"
         "      --lsb           the glyphs of each byte least significant bit first\n"
         "      --bits          chars_per_line counts bits: rows of that many bits\n"
         "      --vertical      each byte a column of 8 glyphs, in bands 8 lines tall\n"
         "      --double        every glyph written twice, for square pixels\n"
         "      --pad           row offsets zero-padded to one width\n"
         "  -r, --reverse       read a dump and write the bytes it shows\n"
         "  -p, --patch         with -r, write the bytes at their offsets into outfile\n"
         "OFFSET and COUNT: decimal, or hexadecimal with 0x, with an optional\n"
         "K, M or G (powers of 1024).\n";
    return s;
}

}  // namespace quorlex
