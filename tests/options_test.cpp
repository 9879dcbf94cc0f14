/*
 * Holds the command-line parser to tables of argument lists with the exact result or error text
 * expected. A helper puts a program name before the words and calls the parser as main would;
 * another flattens the result to one string, so that a single comparison covers mode, flags,
 * values and positional arguments. Refused inputs are checked by their error text instead. Numbers
 * and glyphs have their own tables, and numbers also a seeded random sweep against plain
 * arithmetic. The last tests cover state kept between calls, an empty argv and the help text.
 */
#include "converter/cli/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <sstream>

namespace quorlex {

namespace test {
namespace {

using words = std::vector<std::string>;

// The words after the program's name.
options parse(words w) {
    // The name goes in before any pointer is taken, because inserting moves the strings and would
    // leave earlier pointers dangling. w is a copy, so the parser gets writable words and the
    // caller's list stays as it was. The copy dies on return, while the callers go on reading the
    // result, so nothing in the result may point into it.
    w.insert(w.begin(), "quorlex");
    std::vector<char*> argv;
    for (auto& s : w) argv.push_back(s.data());
    // The closing null is what main's argv ends with. It is not counted: the argument count passed
    // below is w.size(), the program's name included.
    argv.push_back(nullptr);
    return parseoptions(int(w.size()), argv.data());
}

// The words of a failing case for its message, each in brackets so that empty words and blanks can
// be seen: "-s" and an empty word give "[-s] [] ".
std::string show(const words& w) {
    std::string s;
    for (const auto& a : w) s += "[" + a + "] ";
    return s;
}

// Every field that is not at its default, the positional arguments after
// "|".
std::string render(const options& o) {
    // Indexed by the numeric value of the mode, so the names must stay in the order of the runmode
    // enumerators. "dump" is there only to keep the places right, as the next check leaves that
    // mode out.
    static const char* const modes[] = {"dump", "reverse", "help", "version"};
    std::vector<std::string> t;
    if (o.mode != runmode::dump) t.push_back(modes[int(o.mode)]);
    if (o.quiet) t.push_back("quiet");
    if (o.squeeze) t.push_back("squeeze");
    if (o.patch) t.push_back("patch");
    // The flag and the value are shown apart: an explicit "-s 0" gives "skip=0", while no option
    // gives nothing. A nonzero value without its flag shows as "unset skip=", which no expected
    // text contains, so such a result fails its case.
    if (o.hasskip || o.skip != 0) t.push_back((o.hasskip ? "skip=" : "unset skip=") + std::to_string(o.skip));
    // The same rule as for the skip, so "-l 0" shows as "length=0" and differs from a length not
    // given.
    if (o.haslength || o.length != 0)
        t.push_back((o.haslength ? "length=" : "unset length=") + std::to_string(o.length));
    // Both glyphs are printed side by side if either differs from its default. Giving the defaults
    // themselves, as "# ", would therefore show nothing here.
    if (o.set != "#" || o.clear != " ") t.push_back("glyphs=" + o.set + o.clear);
    // Only the first element names its type; the braced ones after it are converted to that pair
    // of bool and text. The order here is fixed, whatever the order on the command line: "--pad
    // --double --vertical --lsb" renders as "lsb vertical double pad".
    for (auto [on, name] : {std::pair{o.lsb, "lsb"}, {o.bits, "bits"}, {o.vertical, "vertical"},
                            {o.dbl, "double"}, {o.pad, "pad"}})
        if (on) t.push_back(name);
    // A wrong number of positional arguments is a flag of its own, kept apart from the error text,
    // so a case can show it together with the options that were accepted.
    if (o.wrongcount) t.push_back("wrongcount");
    if (!o.error.empty()) t.push_back("error=" + o.error);
    // The bar appears only with at least one positional argument, so an empty command line renders
    // as just "wrongcount". Empty arguments are written as two quotes, or three of them would
    // leave nothing but blanks to compare.
    if (!o.args.empty()) {
        t.push_back("|");
        for (const auto& a : o.args) t.push_back(a.empty() ? "''" : a);
    }
    // Joins the words with single blanks and none in front, so the expected texts in the tables
    // can be written without stray spaces.
    std::string s;
    for (const auto& w : t) s += (s.empty() ? "" : " ") + w;
    return s;
}

// The positional arguments of a dump: input, output and the count. With -r the same three words
// are a wrong count.
const words three = {"in", "out", "16"};
// The positional arguments of a reverse run, which takes no count. Without -r these two words are
// a wrong count.
const words two = {"in", "out"};

// Puts the options ahead of the positional words. The order matters, as parsing stops at the first
// positional argument: options placed after "in" would be counted as arguments. opts is a copy, so
// it can be extended and returned.
words with(words opts, const words& rest) {
    opts.insert(opts.end(), rest.begin(), rest.end());
    return opts;
}

// Each case compares the whole rendered result, so an option that also changed some other field
// would fail too. In "-qs16 -l2", q is a flag, s takes the rest of its word and l takes the 2,
// which gives "quiet skip=16 length=2". In "in -q out 3" the parsing stops at "in", so all four
// words are positional and the count is wrong. That is reported by the flag and not by an error,
// which is why wrong counts stand among the accepted cases.
TEST(Options, Accepted) {
    const struct {
        words w;
        const char* want;
    } cases[] = {
        {three, "| in out 16"},
        {with({"-q"}, three), "quiet | in out 16"},
        {with({"--quiet"}, three), "quiet | in out 16"},
        {with({"-z"}, three), "squeeze | in out 16"},
        {with({"--squeeze"}, three), "squeeze | in out 16"},
        {with({"-r"}, two), "reverse | in out"},
        {with({"--reverse"}, two), "reverse | in out"},
        {with({"-r", "-p"}, two), "reverse patch | in out"},
        {with({"--reverse", "--patch"}, two), "reverse patch | in out"},
        {with({"--patch", "-r"}, two), "reverse patch | in out"},
        {with({"-s", "5"}, three), "skip=5 | in out 16"},
        {with({"-s5"}, three), "skip=5 | in out 16"},
        {with({"--skip", "5"}, three), "skip=5 | in out 16"},
        {with({"--skip=5"}, three), "skip=5 | in out 16"},
        {with({"-l", "7"}, three), "length=7 | in out 16"},
        {with({"-l7"}, three), "length=7 | in out 16"},
        {with({"--length", "7"}, three), "length=7 | in out 16"},
        {with({"--length=7"}, three), "length=7 | in out 16"},
        {with({"-s", "0"}, three), "skip=0 | in out 16"},
        {with({"-l", "0"}, three), "length=0 | in out 16"},
        {with({"-g", "@."}, three), "glyphs=@. | in out 16"},
        {with({"-g@."}, three), "glyphs=@. | in out 16"},
        {with({"--glyphs", "@."}, three), "glyphs=@. | in out 16"},
        {with({"--glyphs=@."}, three), "glyphs=@. | in out 16"},
        // A value may start with '-', attached or not.
        {with({"-s", "-5"}, three), "skip=-5 | in out 16"},
        {with({"-s-5"}, three), "skip=-5 | in out 16"},
        {with({"--skip", "-5"}, three), "skip=-5 | in out 16"},
        {with({"--skip=-5"}, three), "skip=-5 | in out 16"},
        {with({"-g", "-."}, three), "glyphs=-. | in out 16"},
        // Clustered short options, a value-taking one last.
        {with({"-qz"}, three), "quiet squeeze | in out 16"},
        {with({"-zq"}, three), "quiet squeeze | in out 16"},
        {with({"-rp"}, two), "reverse patch | in out"},
        {with({"-prq"}, two), "reverse quiet patch | in out"},
        {with({"-qzs", "16"}, three), "quiet squeeze skip=16 | in out 16"},
        {with({"-qs16", "-l2"}, three), "quiet skip=16 length=2 | in out 16"},
        {with({"-zg.#"}, three), "squeeze glyphs=.# | in out 16"},
        {with({"-q", "-z", "-s", "1", "-l", "2", "-g", "#."}, three),
         "quiet squeeze skip=1 length=2 glyphs=#. | in out 16"},
        // Unique abbreviations of long options.
        {with({"--qu"}, three), "quiet | in out 16"},
        {with({"--sq"}, three), "squeeze | in out 16"},
        {with({"--sk=3", "--le", "4"}, three), "skip=3 length=4 | in out 16"},
        {with({"--rev", "--pa"}, two), "reverse patch | in out"},
        // The last of a repeated option counts.
        {with({"-s", "1", "-s", "2"}, three), "skip=2 | in out 16"},
        {with({"-g", "ab", "--glyphs=cd"}, three), "glyphs=cd | in out 16"},
        // -- ends the options; what follows is positional, even "--" again.
        {with({"--"}, three), "| in out 16"},
        {{"--", "-x", "out", "3"}, "| -x out 3"},
        {{"-q", "--", "--", "-q", "3"}, "quiet | -- -q 3"},
        {{"-r", "--", "-p", "-"}, "reverse | -p -"},
        // A lone '-' is a positional argument: standard input or output.
        {{"-", "-", "1"}, "| - - 1"},
        {{"-q", "-", "out", "1"}, "quiet | - out 1"},
        {{"-r", "-", "-"}, "reverse | - -"},
        // Nothing after the first positional argument is an option.
        {{"in", "out", "-1"}, "| in out -1"},
        {{"in", "out", "--skip=3"}, "| in out --skip=3"},
        {{"in", "-q", "out", "3"}, "wrongcount | in -q out 3"},
        {{"in", "out", "3", "-q"}, "wrongcount | in out 3 -q"},
        {{"-r", "in", "out", "-p"}, "reverse wrongcount | in out -p"},
        {{"", "", ""}, "| '' '' ''"},
        // Wrong counts are not option errors.
        {{}, "wrongcount"},
        {{"in"}, "wrongcount | in"},
        {two, "wrongcount | in out"},
        {with({"-q"}, two), "quiet wrongcount | in out"},
        {with(three, {"x"}), "wrongcount | in out 16 x"},
        {with({"-r"}, three), "reverse wrongcount | in out 16"},
        {{"-r", "in"}, "reverse wrongcount | in"},
        {{"-r"}, "reverse wrongcount"},
        // Help and version, as the only argument.
        {{"-h"}, "help"},
        {{"--help"}, "help"},
        {{"--he"}, "help"},
        {{"-V"}, "version"},
        {{"--version"}, "version"},
        {{"--v"}, "version"},
        // The layout options, long only, in any order and with the others.
        {with({"--lsb"}, three), "lsb | in out 16"},
        {with({"--bits"}, three), "bits | in out 16"},
        {with({"--vertical"}, three), "vertical | in out 16"},
        {with({"--double"}, three), "double | in out 16"},
        {with({"--pad"}, three), "pad | in out 16"},
        {with({"--pad", "--double", "--vertical", "--lsb"}, three), "lsb vertical double pad | in out 16"},
        {with({"--bits", "--lsb", "--double", "--pad", "-qz", "-s", "1", "-l", "2", "-g", "@."}, three),
         "quiet squeeze skip=1 length=2 glyphs=@. lsb bits double pad | in out 16"},
        // An abbreviation that names one of the older options still does.
        {with({"--ver"}, {}), "version"},
        {with({"--pa", "-r"}, two), "reverse patch | in out"},
        {with({"--vert"}, three), "vertical | in out 16"},
        {with({"--ls", "--b", "--d"}, three), "lsb bits double | in out 16"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(parse(c.w)), c.want) << show(c.w);
}

// Only the error text is compared, in full. It gives the long name even for a short or abbreviated
// option: "-s" and "--sk" both say "--skip needs a value". Presence counts, not effect, so "-r"
// refuses "-g '# '" and "-l 0" although the first gives the default glyphs, and the order of the
// two options makes no difference. An attached empty value is still a value to a flag, as in
// "--q=", but a missing one to --skip. A short option that is not ASCII is reported with its whole
// word, so that no character is cut in half.
TEST(Options, Refused) {
    const struct {
        words w;
        const char* error;
    } cases[] = {
        {with({"-x"}, three), "unknown option -x"},
        {{"-x"}, "unknown option -x"},
        {with({"-qx"}, three), "unknown option -x"},
        {with({"-xq"}, three), "unknown option -x"},
        {with({"-q", "-Q"}, three), "unknown option -Q"},
        {with({"-\xc3\xa9"}, three), "unknown option in -\xc3\xa9"},
        {with({"--bogus"}, three), "unknown option --bogus"},
        {with({"--bogus=1"}, three), "unknown option --bogus"},
        {with({"-q", "--bogus"}, three), "unknown option --bogus"},
        {with({"-s", "1", "--quiet=1"}, three), "--quiet takes no value"},
        {with({"-z", "-\xc3\xa9"}, three), "unknown option in -\xc3\xa9"},
        {with({"--quiets"}, three), "unknown option --quiets"},
        {with({"--=3"}, three), "unknown option --=3"},
        {with({"---"}, three), "unknown option ---"},
        {with({"--s"}, three), "ambiguous option --s"},
        {with({"--s=1"}, three), "ambiguous option --s"},
        {with({"--quiet=1"}, three), "--quiet takes no value"},
        {with({"--q="}, three), "--quiet takes no value"},
        {with({"--reverse=yes"}, two), "--reverse takes no value"},
        {with({"--help=x"}, two), "--help takes no value"},
        // Missing values.
        {{"-s"}, "--skip needs a value"},
        {{"-q", "-s"}, "--skip needs a value"},
        {{"-qs"}, "--skip needs a value"},
        {{"--skip"}, "--skip needs a value"},
        {{"--sk"}, "--skip needs a value"},
        {{"-q", "--skip"}, "--skip needs a value"},
        {with({"--skip="}, three), "--skip needs a value"},
        {with({"-s", ""}, three), "--skip needs a value"},
        {{"-l"}, "--length needs a value"},
        {{"--length"}, "--length needs a value"},
        {with({"--length="}, three), "--length needs a value"},
        {{"-g"}, "--glyphs needs a value"},
        {{"--glyphs"}, "--glyphs needs a value"},
        // The value is the next word, whatever it is.
        {with({"-s"}, three), "bad --skip value: in"},
        {with({"-sq"}, three), "bad --skip value: q"},
        {with({"-l", "--"}, three), "bad --length value: --"},
        {with({"-g", "--"}, three), "--glyphs needs two different characters"},
        // Help and version only alone.
        {{"-h", "b"}, "--help must be the only argument"},
        {with({"-h"}, three), "--help must be the only argument"},
        {{"-q", "-h"}, "--help must be the only argument"},
        {{"-hq"}, "--help must be the only argument"},
        {{"-h", "-h"}, "--help must be the only argument"},
        {{"-hV"}, "--help must be the only argument"},
        {{"--help", "--"}, "--help must be the only argument"},
        {{"-V", "a"}, "--version must be the only argument"},
        {{"--version", "-q"}, "--version must be the only argument"},
        {with({"-r", "-V"}, two), "--version must be the only argument"},
        // What does not go with --reverse, and --patch without it.
        {with({"-p"}, three), "--patch needs --reverse"},
        {with({"--patch"}, two), "--patch needs --reverse"},
        {with({"-r", "-s", "1"}, two), "--skip cannot be used with --reverse"},
        {with({"-s", "1", "-r"}, two), "--skip cannot be used with --reverse"},
        {with({"-r", "--length=1"}, two), "--length cannot be used with --reverse"},
        {with({"-rz"}, two), "--squeeze cannot be used with --reverse"},
        {with({"--squeeze", "--reverse"}, two), "--squeeze cannot be used with --reverse"},
        {with({"-r", "-g", "#."}, two), "--glyphs cannot be used with --reverse"},
        {with({"-r", "-g", "# "}, two), "--glyphs cannot be used with --reverse"},
        {with({"-rp", "-l", "0"}, two), "--length cannot be used with --reverse"},
        {with({"--vertical", "--bits"}, three), "--vertical cannot be used with --bits"},
        {with({"--bits", "--lsb", "--vertical"}, three), "--vertical cannot be used with --bits"},
        {with({"-r", "--lsb"}, two), "--lsb cannot be used with --reverse"},
        {with({"--bits", "-r"}, two), "--bits cannot be used with --reverse"},
        {with({"-r", "--vertical"}, two), "--vertical cannot be used with --reverse"},
        {with({"-r", "--double"}, two), "--double cannot be used with --reverse"},
        {with({"-rp", "--pad"}, two), "--pad cannot be used with --reverse"},
        {with({"--lsb=1"}, three), "--lsb takes no value"},
        {with({"--pa=1"}, three), "--patch takes no value"},
        {with({"--ve"}, three), "--version must be the only argument"},
    };
    // An input that is wrongly accepted leaves the error empty and fails here as well, since every
    // case expects some text.
    for (const auto& c : cases) EXPECT_EQ(parse(c.w).error, c.error) << show(c.w);
}

// --skip and --length values. `ok` is for --skip; --length also refuses
// anything with a leading '-'.
TEST(Options, Values) {
    // value counts only where ok is true; the refused rows hold 0 as a filler. The limits apply
    // after the suffix: 9007199254740991K is (2^53 - 1) * 2^10, or INT64_MAX - 1023, and fits,
    // while one K more is 2^63 and does not. The negative side reaches one further, so
    // -8589934592G is exactly INT64_MIN. 17179869184G is 2^64, which would wrap to 0 in 64 bits
    // and has to be refused all the same.
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"17", true, 17},
        {"007", true, 7},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"0xaBcDeF", true, 0xabcdef},
        {"0x0", true, 0},
        {"1K", true, 1024},
        {"1k", true, 1024},
        {"3M", true, 3 << 20},
        {"3m", true, 3 << 20},
        {"5G", true, int64_t(5) << 30},
        {"5g", true, int64_t(5) << 30},
        {"0x10K", true, 16 << 10},
        {"0xbG", true, int64_t(11) << 30},
        {"0K", true, 0},
        {"9223372036854775807", true, INT64_MAX},
        {"0x7fffffffffffffff", true, INT64_MAX},
        {"9007199254740991K", true, INT64_MAX - 1023},
        {"8589934591G", true, INT64_MAX - (1 << 30) + 1},
        {"-5", true, -5},
        {"-0", true, 0},
        {"-0x10", true, -16},
        {"-2k", true, -2048},
        {"-9223372036854775807", true, -INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"-0x8000000000000000", true, INT64_MIN},
        {"-8589934592G", true, INT64_MIN},
        {"-9007199254740992K", true, INT64_MIN},
        // Beyond the signed 64-bit range, also where the value wraps to a
        // small one in 64 bits.
        {"9223372036854775808", false, 0},
        {"0x8000000000000000", false, 0},
        {"9007199254740992K", false, 0},
        {"8589934592G", false, 0},
        {"8796093022208M", false, 0},
        {"17179869184G", false, 0},
        {"18446744073709551616", false, 0},
        {"18446744073709551617", false, 0},
        {"0x10000000000000000", false, 0},
        {"0x10000000000000005", false, 0},
        {"184467440737095516160", false, 0},
        {"99999999999999999999999", false, 0},
        {"-9223372036854775809", false, 0},
        {"-0x8000000000000001", false, 0},
        {"-8589934593G", false, 0},
        {"-18446744073709551616", false, 0},
        // Not numbers.
        {"", false, 0},
        {"x", false, 0},
        {"12Q", false, 0},
        {"1KK", false, 0},
        {"1Kb", false, 0},
        {"1KM", false, 0},
        {"1T", false, 0},
        {"K", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"+1", false, 0},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"0x", false, 0},
        {"0xK", false, 0},
        {"0xg", false, 0},
        {"0x-1", false, 0},
        {"0b1", false, 0},
        {"x10", false, 0},
        {"-", false, 0},
        {"--1", false, 0},
        {"-+1", false, 0},
        {"- 1", false, 0},
        {"1-", false, 0},
    };
    for (const auto& c : cases) {
        // A std::string, so that it can be joined to the expected message and tested for being
        // empty.
        std::string t = c.text;
        options s = parse(with({"--skip", t}, three));
        // The flag is checked beside the value, because a value of 0 alone could not be told from
        // an option that was never given.
        if (c.ok) {
            EXPECT_EQ(s.error, "") << t;
            EXPECT_TRUE(s.hasskip) << t;
            EXPECT_EQ(s.skip, c.value) << t;
        } else {
            // The error quotes the text as typed, sign and suffix included. An empty word is
            // reported as a missing value instead.
            EXPECT_EQ(s.error, t.empty() ? "--skip needs a value" : "bad --skip value: " + t);
        }
        // The sign itself is refused, not a negative result: "-0" is a skip of 0 but no valid
        // length. For the empty text ok is already false, so its first character is not looked at.
        bool lengthok = c.ok && t[0] != '-';
        // The length goes through the short option and the skip above through the long one, so the
        // table covers both spellings.
        options l = parse(with({"-l", t}, three));
        if (lengthok) {
            EXPECT_EQ(l.error, "") << t;
            EXPECT_TRUE(l.haslength) << t;
            EXPECT_EQ(l.length, c.value) << t;
        } else {
            // Negative numbers that are good skips land here too: "-5" gives "bad --length value:
            // -5".
            EXPECT_EQ(l.error, t.empty() ? "--length needs a value" : "bad --length value: " + t);
        }
    }
}

// Values of every size, written in decimal and in hexadecimal, plain and
// with each suffix, against the arithmetic.
TEST(Options, ValuesAcrossTheRange) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(12);
    // Each suffix with the power of two it stands for, as a shift. Upper and lower case are mixed
    // so that both are used.
    const struct {
        const char* suffix;
        int shift;
    } suffixes[] = {{"", 0}, {"K", 10}, {"m", 20}, {"G", 30}};
    for (int i = 0; i < 4000; ++i) {
        // The second draw shifts the first down by 0 to 63 bits, which spreads the values over all
        // magnitudes. Unshifted draws would almost all be too large to take any suffix. A shift of
        // 63 leaves 0 or 1.
        uint64_t v = rng() >> (rng() % 64);
        for (const auto& s : suffixes) {
            // The limit is shifted down instead of v up, so the test itself cannot overflow. With
            // K the largest value that fits is INT64_MAX >> 10, or 9007199254740991.
            bool fits = v <= uint64_t(INT64_MAX) >> s.shift;
            // Shifted only when it fits; the 0 otherwise is not compared with anything.
            int64_t want = fits ? int64_t(v << s.shift) : 0;
            char dec[64], hex[64];
            // The cast makes the argument match the format whatever type uint64_t is on the
            // platform. The longest text, 20 digits with a suffix and the closing null, fits well
            // within the 64 bytes.
            std::snprintf(dec, sizeof dec, "%llu%s", (unsigned long long)v, s.suffix);
            std::snprintf(hex, sizeof hex, "0x%llx%s", (unsigned long long)v, s.suffix);
            for (const char* t : {dec, hex}) {
                // The plain text is tried as a length, which takes no sign; its negative follows
                // as a skip.
                options o = parse(with({"-l", t}, three));
                ASSERT_EQ(o.error.empty(), fits) << t;
                if (fits) {
                    ASSERT_EQ(o.length, want) << t;
                }
                // The minus goes ahead of the whole text, so a hexadecimal value becomes "-0x..."
                // with the sign before the prefix.
                options n = parse(with({"-s", std::string("-") + t}, three));
                // A negative value may have a magnitude of 2^63, one more than a positive one.
                // With K that makes 9007199254740992 the largest that fits, against
                // 9007199254740991 above.
                bool nfits = v <= (uint64_t(INT64_MAX) + 1) >> s.shift;
                ASSERT_EQ(n.error.empty(), nfits) << t;
                if (nfits) {
                    // Compared as unsigned, where 0 - x wraps modulo 2^64. That gives the bits of
                    // the negative number even for INT64_MIN, whose magnitude no int64_t can hold.
                    // For 1K it is 2^64 - 1024, the same bits as -1024.
                    ASSERT_EQ(uint64_t(n.skip), 0 - (v << s.shift)) << t;
                }
            }
        }
    }
}

// The first character becomes set and the second clear, split between characters and not at a
// fixed byte: three bytes and then one is as good as one and then two. A character two columns
// wide is accepted too. In a new case, mind that a \x escape takes in every hex digit after it, so
// a glyph such as "a" or "1" cannot directly follow one within the same literal.
TEST(Options, GlyphsAccepted) {
    const struct {
        const char* text;
        const char* set;
        const char* clear;
    } cases[] = {
        {"#.", "#", "."},
        {"@.", "@", "."},
        {"# ", "#", " "},
        {" #", " ", "#"},
        {"~!", "~", "!"},
        {"ab", "a", "b"},
        {"\xe2\x96\x88 ", "\xe2\x96\x88", " "},                 // U+2588, two bytes then one
        {"\xc3\xa9.", "\xc3\xa9", "."},                         // U+00E9
        {".\xc3\xa9", ".", "\xc3\xa9"},
        {"\xe2\x96\x88\xe2\x96\x91", "\xe2\x96\x88", "\xe2\x96\x91"},  // U+2588 U+2591
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\xb6", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\xb6"},  // four bytes each
        // The edges of the ranges of encodings, and of the refused characters.
        {"\xc2\xa1#", "\xc2\xa1", "#"},          // U+00A1
        {"\xdf\xbf#", "\xdf\xbf", "#"},          // U+07FF
        {"\xe0\xa0\x80#", "\xe0\xa0\x80", "#"},  // U+0800
        {"\xed\x9e\xa3#", "\xed\x9e\xa3", "#"},  // U+D7A3
        {"\xee\x80\x80#", "\xee\x80\x80", "#"},  // U+E000
        {"\xef\xbf\xbd#", "\xef\xbf\xbd", "#"},  // U+FFFD
        {"\xf0\x90\x80\x80#", "\xf0\x90\x80\x80", "#"},  // U+10000
        {"\xf4\x8f\xbf\xbd#", "\xf4\x8f\xbf\xbd", "#"},  // U+10FFFD
        {"\xe1\xbf\xbe#", "\xe1\xbf\xbe", "#"},  // U+1FFE
        {"\xe2\x80\x90#", "\xe2\x80\x90", "#"},  // U+2010
        {"\xe2\x80\xa7#", "\xe2\x80\xa7", "#"},  // U+2027
        {"\xe2\x81\x9e#", "\xe2\x81\x9e", "#"},  // U+205E
        {"\xe3\x80\x81#", "\xe3\x80\x81", "#"},  // U+3001
        {"\xe1\x9a\x81#", "\xe1\x9a\x81", "#"},  // U+1681
        {"\xef\xbb\xbc#", "\xef\xbb\xbc", "#"},  // U+FEFC
        {"\xe4\xb8\x80#", "\xe4\xb8\x80", "#"},  // U+4E00, two columns wide
    };
    // The error is checked first, so a refused case shows its reason beside the glyphs that do not
    // match.
    for (const auto& c : cases) {
        options o = parse(with({"--glyphs", c.text}, three));
        EXPECT_EQ(o.error, "") << c.text;
        EXPECT_EQ(o.set, c.set) << c.text;
        EXPECT_EQ(o.clear, c.clear) << c.text;
    }
}

// Some cases break more than one rule and so fix which error wins. "##\x80" has a repeated
// character but is reported as malformed, and "###" as a wrong count, not as equal characters. The
// encoding thus comes before the count, and the count before the comparison.
TEST(Options, GlyphsRefused) {
    const std::string malformed = "--glyphs value is not well-formed UTF-8";
    const std::string count = "--glyphs needs exactly two characters";
    const std::string same = "--glyphs needs two different characters";
    // Completed in each case by the character refused: in quotes for the printable ASCII ones,
    // otherwise as U+ and at least four hex digits, such as U+0009 or U+1FFFE. The refused
    // character may be either of the two, so some cases have it second.
    const std::string use = "--glyphs cannot use ";
    // Both fields are std::string: the errors are joined from the pieces above, and the text is
    // joined to "--glyphs=" below.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"#", count},
        {"###", count},
        {"#.#", count},
        {"\xe2\x96\x88", count},
        {"\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88", count},
        {"\xf0\x9f\x98\x80", count},
        {"##", same},
        {"  ", same},
        {"\xc3\xa9\xc3\xa9", same},
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", same},
        // Malformed UTF-8: a stray continuation byte, cut short, bad leads,
        // overlong forms, surrogates, beyond U+10FFFF.
        {"\x80#", malformed},
        {"#\xbf", malformed},
        {"\xc3#", malformed},
        {"#\xc3", malformed},
        {"\xe2\x96#", malformed},
        {"#\xe2\x96", malformed},
        {"\xf0\x9f\x98#", malformed},
        {"\xe2\x96\x88\x88#", malformed},
        {"\xc0\xa3#", malformed},          // '#' overlong in two bytes
        {"\xc1\xbf#", malformed},
        {"\xe0\x80\xa3#", malformed},      // in three bytes
        {"\xe0\x9f\xbf#", malformed},      // U+07FF in three bytes
        {"\xf0\x80\x80\xa3#", malformed},  // in four bytes
        {"\xf0\x8f\xbf\xbf#", malformed},  // U+FFFF in four bytes
        {"\xed\xa0\x80#", malformed},      // U+D800
        {"\xed\xbf\xbf#", malformed},      // U+DFFF
        {"\xf4\x90\x80\x80#", malformed},  // U+110000
        {"\xf5\x80\x80\x80#", malformed},
        {"\xf8\x88\x80\x80\x80#", malformed},
        {"\xfe#", malformed},
        {"\xff#", malformed},
        {"\xc3\x28", malformed},
        {"#\xe2\x28\xa1", malformed},
        {"##\x80", malformed},
        // Characters of the dump's own structure.
        {"|.", use + "'|'"},
        {".|", use + "'|'"},
        {":#", use + "':'"},
        {"#*", use + "'*'"},
        {"0#", use + "'0'"},
        {"#5", use + "'5'"},
        {"9.", use + "'9'"},
        // Controls and blanks other than the space.
        {"\t#", use + "U+0009"},
        {"#\n", use + "U+000A"},
        {"\x01#", use + "U+0001"},
        {"\x1f#", use + "U+001F"},
        {"\x7f#", use + "U+007F"},
        {"\xc2\x80#", use + "U+0080"},
        {"\xc2\x85#", use + "U+0085"},
        {"\xc2\x9f#", use + "U+009F"},
        {"\xc2\xa0#", use + "U+00A0"},
        {"\xe1\x9a\x80#", use + "U+1680"},
        {"\xe1\xa0\x8e#", use + "U+180E"},
        {"\xe2\x80\x80#", use + "U+2000"},
        {"\xe2\x80\x83#", use + "U+2003"},
        {"\xe2\x80\x8b#", use + "U+200B"},
        {"\xe2\x80\x8f#", use + "U+200F"},
        {"\xe2\x80\xa8#", use + "U+2028"},
        {"\xe2\x80\xa9#", use + "U+2029"},
        {"\xe2\x80\xaf#", use + "U+202F"},
        {"\xe2\x81\x9f#", use + "U+205F"},
        {"\xe2\x81\xa0#", use + "U+2060"},
        {"\xe3\x80\x80#", use + "U+3000"},
        {"\xef\xbb\xbf#", use + "U+FEFF"},
        {"#\xef\xbb\xbf", use + "U+FEFF"},
        // Characters that print nothing a reader could see: unassigned code
        // points, noncharacters, combining marks, format characters.
        {"\xcd\xb8#", use + "U+0378"},
        {"\xed\x9f\xbf#", use + "U+D7FF"},
        {"\xe1\xbf\xbf#", use + "U+1FFF"},
        {"\xef\xbb\xbe#", use + "U+FEFE"},
        {"\xef\xb7\x90#", use + "U+FDD0"},
        {"\xef\xbf\xbe#", use + "U+FFFE"},
        {"#\xef\xbf\xbf", use + "U+FFFF"},
        {"\xf0\x9f\xbf\xbe#", use + "U+1FFFE"},
        {"\xf4\x8f\xbf\xbf#", use + "U+10FFFF"},
        {"\xcc\x81#", use + "U+0301"},
        {"\xcd\x8f#", use + "U+034F"},
        {"\xef\xb8\x8f#", use + "U+FE0F"},
        {"\xf0\x9d\x85\xb3#", use + "U+1D173"},
        {"\xc2\xad#", use + "U+00AD"},
        {"\xd8\x9c#", use + "U+061C"},
        {"\xe2\x80\xae#", use + "U+202E"},
        {"\xe2\x81\xa1#", use + "U+2061"},
        {"\xe2\x81\xa6#", use + "U+2066"},
        {"\xe2\x81\xaa#", use + "U+206A"},
        {"\xef\xbf\xb9#", use + "U+FFF9"},
        {"\xf3\xa0\x80\x81#", use + "U+E0001"},
        // Format characters that the C library counts as printable and a
        // column wide.
        {"\xd8\x80#", use + "U+0600"},
        {"#\xd8\x85", use + "U+0605"},
        {"\xdb\x9d#", use + "U+06DD"},
        {"\xdc\x8f#", use + "U+070F"},
        {"\xe0\xa2\x90#", use + "U+0890"},
        {"\xe0\xa2\x91#", use + "U+0891"},
        {"\xe0\xa3\xa2#", use + "U+08E2"},
        {"\xf0\x91\x82\xbd#", use + "U+110BD"},
        {"\xf0\x91\x83\x8d#", use + "U+110CD"},
    };
    // Each text is given once as the word after -g and once attached to the long option. Both ways
    // must end in the same error.
    for (const auto& c : cases) {
        options o = parse(with({"-g", c.text}, three));
        EXPECT_EQ(o.error, c.error) << c.text;
        options l = parse(with({"--glyphs=" + c.text}, three));
        EXPECT_EQ(l.error, c.error) << c.text;
    }
}

// getopt_long keeps its place between calls; every call must start afresh.
TEST(Options, RepeatedCalls) {
    // Stopped at the first positional argument, at "--", after a value.
    EXPECT_TRUE(parse(with({"-q"}, three)).quiet);
    // A position kept from the call before would skip this first word, and -z would be missed.
    EXPECT_TRUE(parse(with({"-z"}, three)).squeeze);
    EXPECT_TRUE(parse(with({"-q", "--"}, three)).quiet);
    // The call before ended at "--"; here too the options must be looked for from the first word
    // again.
    EXPECT_TRUE(parse(with({"-z"}, three)).squeeze);
    EXPECT_EQ(parse(with({"-s", "4"}, three)).skip, 4);
    EXPECT_EQ(parse(with({"-l", "4"}, three)).length, 4);
    // Stopped inside a cluster, "z" still to come in a word that is gone by
    // the next call.
    EXPECT_EQ(parse(with({"-xz"}, three)).error, "unknown option -x");
    // A "z" carried over from the cluster would render as "squeeze", and an error carried over as
    // "error=", so the bare arguments show that neither survived.
    EXPECT_EQ(render(parse(three)), "| in out 16");
    EXPECT_EQ(parse(with({"-qx"}, three)).error, "unknown option -x");
    // Here the unknown letter was the last of its cluster, and the q before it had already been
    // taken. Neither that flag nor the error may show in this result.
    EXPECT_EQ(render(parse(with({"-r"}, two))), "reverse | in out");
    // The same words twice give the same result.
    const words w = with({"-qzs", "0x10", "--glyphs=@."}, three);
    // w can be used twice because parse works on a copy, so whatever the parser does to its argv
    // does not reach the second call.
    EXPECT_EQ(render(parse(w)), "quiet squeeze skip=16 glyphs=@. | in out 16");
    EXPECT_EQ(render(parse(w)), "quiet squeeze skip=16 glyphs=@. | in out 16");
    // The mode must be found anew each time, and the second -h must not be taken for one more
    // argument beside the first, which would be refused.
    EXPECT_EQ(parse({"-h"}).mode, runmode::help);
    EXPECT_EQ(parse({"-h"}).mode, runmode::help);
}

// Started with no arguments at all, not even the program's name.
TEST(Options, NoArguments) {
    // Calls the parser directly, as the parse helper would put a program name in. The count is 0
    // and the first entry is already the null, so no word may be read.
    char* argv[] = {nullptr};
    EXPECT_EQ(render(parseoptions(0, argv)), "wrongcount");
    // A normal call afterwards shows that the empty one left nothing behind that would upset it.
    EXPECT_EQ(render(parse(with({"-z"}, three))), "squeeze | in out 16");
}

// The name passed in must appear in both usage lines. Searching backwards from position 0 can
// match only at the very start, so the first check asks whether the text begins with these three
// lines.
TEST(Options, Help) {
    std::string h = helptext("prog");
    EXPECT_EQ(h.rfind("Usage:\nprog infile outfile chars_per_line\nprog -r [options] dumpfile outfile\n", 0), 0u)
        << h;
    // The options as the help must write them, short form, long form and the name of the value. An
    // option is looked for only once its form is listed here.
    const char* const forms[] = {"-h, --help",   "-V, --version", "-q, --quiet",
                                 "-s, --skip OFFSET", "-l, --length COUNT", "-z, --squeeze",
                                 "-g, --glyphs XY", "-r, --reverse", "-p, --patch"};
    std::istringstream lines(helptext("quorlex"));
    std::string line;
    size_t n = 0;
    // One flag for each form, in the same order, set when some line contains it.
    std::vector<bool> found(std::size(forms));
    while (std::getline(lines, line)) {
        ++n;
        // Keeps each line within an 80-column terminal. The length includes the program's name
        // where a line has it, so a longer name would count against the limit.
        EXPECT_LT(line.size(), 80u) << line;
        for (size_t i = 0; i < std::size(forms); ++i) {
            if (line.find(forms[i]) == std::string::npos) continue;
            // The check below asks for more than ten characters after the form, so that an option
            // cannot stand without its meaning. For "-h, --help" found at column 2, the line must
            // be longer than 2 + 10 + 10 = 22.
            found[i] = true;
            // The meaning follows on the same line.
            EXPECT_GT(line.size(), line.find(forms[i]) + std::string(forms[i]).size() + 10) << line;
        }
    }
    // Checked after all lines are read, so that each form that is missing is reported by its own
    // text.
    for (size_t i = 0; i < std::size(forms); ++i) EXPECT_TRUE(found[i]) << forms[i];
    // The three usage lines and at least one line for each form: with nine forms, at least 12
    // lines.
    EXPECT_GE(n, 3 + std::size(forms));
}

}  // namespace
}  // namespace test
}  // namespace quorlex
