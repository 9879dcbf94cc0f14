// The dump format's one home: the glyph rule, which --glyphs, the writer
// and the reader must apply alike to every code point; the UTF-8 decoding;
// the header's text and grammar; the offset text.
#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "converter/cli/options.h"
#include "converter/engine/dump.h"
#include "converter/engine/reverse.h"
#include "converter/format/glyphs.h"
#include "converter/format/header.h"
#include "converter/format/layout.h"
#include "converter/format/offsets.h"
#include "support.h"

namespace quorlex::test {
namespace {

constexpr uint32_t lastcp = 0x10FFFF;

bool surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

std::string encode(uint32_t cp) {
    std::string t;
    if (cp < 0x80) {
        t += char(cp);
    } else if (cp < 0x800) {
        t += char(0xC0 | cp >> 6);
        t += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        t += char(0xE0 | cp >> 12);
        t += char(0x80 | (cp >> 6 & 0x3F));
        t += char(0x80 | (cp & 0x3F));
    } else {
        t += char(0xF0 | cp >> 18);
        t += char(0x80 | (cp >> 12 & 0x3F));
        t += char(0x80 | (cp >> 6 & 0x3F));
        t += char(0x80 | (cp & 0x3F));
    }
    return t;
}

// The other glyph that goes with cp in a pair.
std::string other(uint32_t cp) { return cp == '#' ? "." : "#"; }

std::string optionerror(uint32_t cp) {
    std::string arg = "--glyphs=" + encode(cp) + other(cp);
    std::string words[] = {"quorlex", arg, "in", "out", "1"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(), nullptr};
    return parseoptions(5, argv).error;
}

// The reader's fault on a dump the writer made with cp as the set glyph,
// empty when it reads it.
std::string readerfault(uint32_t cp) {
    dumpstyle st;
    st.set = encode(cp);
    st.clear = other(cp);
    dumper d(1, 1, kernels::chosen(), st);
    if (!d.ok()) return "the writer refused the style";
    memsource in("A");
    stringsink dump;
    if (d.write(in, dump, "f") != dumpstatus::done) return "the writer failed";
    memsource back(dump.text);
    stringsink bytes;
    const revresult r = reversedump(back, bytes);
    if (r.status == revresult::done) return bytes.text == "A" ? "" : "read back other bytes";
    return faulttext("d", r.fault);
}

TEST(Format, Utf8OfEveryCodePoint) {
    for (uint32_t cp = 0; cp <= lastcp; ++cp) {
        if (surrogate(cp)) continue;
        const std::string t = encode(cp) + "#";
        const auto* s = reinterpret_cast<const unsigned char*>(t.data());
        const int len = int(t.size()) - 1;
        uint32_t got = 0;
        ASSERT_EQ(format::utf8(s, t.size(), got), len) << std::hex << cp;
        ASSERT_EQ(got, cp);
        for (int cut = 1; cut < len; ++cut) ASSERT_EQ(format::utf8(s, size_t(cut), got), -1) << std::hex << cp;
    }
    const std::string malformed[] = {"\x80", "\xbf", "\xc0\xa3", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80",
                                     "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xfe", "\xff",
                                     "\xc3\x28", "\xe2\x28\xa1"};
    for (const std::string& t : malformed) {
        uint32_t cp = 0;
        EXPECT_EQ(format::utf8(reinterpret_cast<const unsigned char*>(t.data()), t.size(), cp), 0) << t;
    }
}

TEST(Format, GlyphRule) {
    const struct {
        uint32_t cp;
        bool ok;
    } cases[] = {
        {' ', true},      {'#', true},      {'~', true},      {0x00E9, true},   {0x2588, true},
        {0x4E00, true},   {0x1F600, true},  {0xFFFD, true},   {0x10FFFD, true},
        {'|', false},     {':', false},     {'*', false},     {'0', false},     {'9', false},
        {0x09, false},    {0x7F, false},    {0x85, false},    {0xA0, false},    {0x3000, false},
        {0x2028, false},  {0x0301, false},  {0x20DD, false},  {0xFE0F, false},  {0xE0100, false},
        {0xFDD0, false},  {0xFFFE, false},  {0x10FFFF, false},
        {0x0378, false},  // unassigned
        // Format characters, all of them, the C library's printable ones too.
        {0x00AD, false},  {0x0600, false},  {0x0605, false},  {0x061C, false},  {0x06DD, false},
        {0x070F, false},  {0x0890, false},  {0x0891, false},  {0x08E2, false},  {0x180E, false},
        {0x200B, false},  {0x200F, false},  {0x202A, false},  {0x2064, false},  {0x2066, false},
        {0xFEFF, false},  {0xFFFB, false},  {0x110BD, false}, {0x110CD, false}, {0x13430, false},
        {0x1BCA0, false}, {0x1D173, false}, {0xE0001, false}, {0xE007F, false},
    };
    for (const auto& c : cases) EXPECT_EQ(format::glyphok(c.cp), c.ok) << format::glyphname(c.cp);
    EXPECT_EQ(format::glyphname('|'), "'|'");
    EXPECT_EQ(format::glyphname(0x09), "U+0009");
    EXPECT_EQ(format::glyphname(0x110BD), "U+110BD");
}

// --glyphs over every code point, and the reader over a dump the writer
// made with each code point where the option parser's answer changes, its
// neighbour, and a sample of the rest.
TEST(Format, GlyphRuleAgreesEverywhere) {
    bool before = false;
    int wrong = 0;
    // U+0000 cannot be an argument; the reader gets it.
    std::vector<uint32_t> probe = {0};
    for (uint32_t cp = 1; cp <= lastcp && wrong < 10; ++cp) {
        if (surrogate(cp)) continue;
        const bool ok = format::glyphok(cp);
        const std::string error = optionerror(cp);
        const std::string want = ok ? "" : "--glyphs cannot use " + format::glyphname(cp);
        if (error != want) {
            ++wrong;
            ADD_FAILURE() << format::glyphname(cp) << ": the rule says " << ok << ", --glyphs \"" << error << "\"";
        }
        if (cp == 1 || ok != before || cp % 251 == 0) {
            probe.push_back(cp - 1);
            probe.push_back(cp);
        }
        before = ok;
    }
    for (uint32_t cp : {0x0Au, 0x200Bu, 0x0301u, 0x0600u, 0x110BDu, 0x110CDu}) probe.push_back(cp);
    const std::string at = "d:1:" + std::to_string(format::headertext("f", {1, 1}).size() + 10) + ": ";
    wrong = 0;
    for (uint32_t cp : probe) {
        if (surrogate(cp) || wrong >= 10) continue;
        const bool ok = format::glyphok(cp);
        const std::string fault = readerfault(cp);
        // A line feed ends the header line before it is a glyph.
        const std::string want = ok           ? ""
                                 : cp == '\n' ? at + "expected two glyphs"
                                              : at + "not a glyph a dump can use: " + format::glyphname(cp);
        if (fault != want) {
            ++wrong;
            ADD_FAILURE() << format::glyphname(cp) << ": the rule says " << ok << ", the reader \"" << fault << "\"";
        }
    }
    EXPECT_GT(probe.size(), 4000u);
}

// The C library's tables are asked in C.UTF-8 whatever the locale the
// program runs in.
TEST(Format, GlyphRuleIgnoresTheCallersLocale) {
    const std::string was = std::setlocale(LC_ALL, nullptr);
    std::vector<bool> answers[2];
    const char* locales[] = {"C", "C.UTF-8"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(std::setlocale(LC_ALL, locales[i]), nullptr) << locales[i];
        for (uint32_t cp = 0x80; cp < 0x30000; cp += 7) answers[i].push_back(format::glyphok(cp));
        EXPECT_TRUE(format::glyphok(0x4E00)) << locales[i];
    }
    std::setlocale(LC_ALL, was.c_str());
    EXPECT_TRUE(answers[0] == answers[1]);
}

TEST(Format, HeaderText) {
    format::fields ranged{8, 1, true, 0x18, format::glyph::of("#"), format::glyph::of(".")};
    format::fields wide{0, 2147483647, false, 0, format::glyph::of("\xe2\x96\x88"), format::glyph::of(" ")};
    format::fields bits10{5, 10, true, 3, format::glyph::of("#"), format::glyph::of("."), true, true, false, true, true};
    format::fields vert{7, 5};
    vert.vertical = true;
    format::fields maxbits{0, 2147483647};
    maxbits.bits = true;
    const struct {
        format::fields f;
        std::string text;
    } cases[] = {
        {{56, 1}, "File:font.bin, Size:56, bytes per line:1 (8 bits)"},
        {ranged, "File:font.bin, Size:8, bytes per line:1 (8 bits), from:18, glyphs:#."},
        {wide, "File:font.bin, Size:0, bytes per line:2147483647 (17179869176 bits), glyphs:\xe2\x96\x88 "},
        {{3, 2, true, 0}, "File:font.bin, Size:3, bytes per line:2 (16 bits), from:0"},
        {bits10, "File:font.bin, Size:5, bits per line:10, from:3, layout:lsb double pad, glyphs:#."},
        {vert, "File:font.bin, Size:7, bytes per line:5 (40 bits), layout:vertical"},
        {maxbits, "File:font.bin, Size:0, bits per line:2147483647"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format::headertext("font.bin", c.f), c.text);
        // What the reader takes from it, and that every shorter text asks
        // for more rather than failing.
        const std::string t = c.text + "\n:| \n";
        const size_t at = t.find(format::sizefield);
        format::fields f;
        format::fieldfault bad;
        size_t end = 0;
        ASSERT_EQ(format::parsefields(t, at, true, f, end, bad), format::got::ok) << bad.what;
        EXPECT_EQ(end, c.text.size() + 3);
        EXPECT_EQ(f.size, c.f.size);
        EXPECT_EQ(f.n, c.f.n);
        EXPECT_EQ(f.ranged, c.f.ranged);
        EXPECT_EQ(f.start, c.f.start);
        EXPECT_TRUE(f.x == c.f.x && f.y == c.f.y) << f.x.text() << f.y.text();
        EXPECT_EQ(std::tuple(f.bits, f.lsb, f.vertical, f.dbl, f.pad),
                  std::tuple(c.f.bits, c.f.lsb, c.f.vertical, c.f.dbl, c.f.pad)) << c.text;
        for (size_t cut = at; cut < c.text.size() + 3; ++cut)
            EXPECT_EQ(format::parsefields(t.substr(0, cut), at, false, f, end, bad), format::got::more) << cut;
        // A field of a newer version, cut anywhere, also waits for more.
        const std::string newer = c.text + ", word:x\n:| \n";
        for (size_t cut = c.text.size(); cut < c.text.size() + 7; ++cut)
            EXPECT_EQ(format::parsefields(newer.substr(0, cut), at, false, f, end, bad), format::got::more) << cut;
        ASSERT_EQ(format::parsefields(newer, at, true, f, end, bad), format::got::bad);
        EXPECT_EQ(bad.at, c.text.size() + 2);
    }
    EXPECT_EQ(format::endtext(format::glyph::of("@")), "@@@@@@@@");
    // The footer's lines after the end-of-data row, up to the web address.
    const std::string foot = footer("a b");
    EXPECT_EQ(format::footertext("a b"), foot.substr(1, foot.rfind(' ')));
}

// A layout the reader does not take is refused at its word, and a newer
// word is named as one.
TEST(Format, LayoutFaults) {
    const std::string head = "File:f, Size:3, ";
    const struct {
        std::string rest;  // after head, up to the end of the line
        std::string mark;  // where the fault is: the first occurrence of it
        std::string what;
    } cases[] = {
        {"bytes per line:1 (8 bits), layout:lsb sparkle", "sparkle",
         "unknown layout \"sparkle\"; a newer version of the program may have written it"},
        {"bytes per line:1 (8 bits), layout:pad lsb", "lsb",
         "expected the layout words lsb, vertical, double, pad in that order, each once"},
        {"bytes per line:1 (8 bits), layout:lsb lsb", "lsb lsb" + std::string(),
         "expected the layout words lsb, vertical, double, pad in that order, each once"},
        {"bits per line:9, layout:lsb vertical", "vertical", "a vertical layout cannot have bits per line"},
        {"bytes per line:1 (8 bits), layout:", "\n", "expected a layout"},
        {"bytes per line:1 (8 bits), layout:lsb  pad", " pad", "expected a layout word"},
        {"bits per line:0", "0", "bits per line must be from 1 to 2147483647"},
        {"bits per line:2147483648", "2147483648", "bits per line must be from 1 to 2147483647"},
        {"bits per line:x", "x", "expected the bits per line in decimal"},
        {"bytes per line:1 (8 bits), layout:lsb, glyphs:#.", "", ""},
        {"bits per line:3 (24 bits)", " (", "expected the end of the header line"},
    };
    for (const auto& c : cases) {
        const std::string t = head + c.rest + "\n:| \n";
        format::fields f;
        format::fieldfault bad;
        size_t end = 0;
        const format::got g = format::parsefields(t, 6, true, f, end, bad);
        if (c.what.empty()) {
            EXPECT_EQ(g, format::got::ok) << c.rest << ": " << bad.what;
            continue;
        }
        ASSERT_EQ(g, format::got::bad) << c.rest;
        EXPECT_EQ(bad.what, c.what) << c.rest;
        // The second "lsb" where a word is twice.
        const size_t mark = c.mark == "lsb lsb" ? t.find("lsb lsb") + 4 : t.find(c.mark, head.size());
        EXPECT_EQ(bad.at, mark) << c.rest;
    }
}

TEST(Format, RowsOfALayout) {
    // Rows of bytes and of bits: the last row line and the pad width.
    format::fields bytes{0x1000, 16};
    bytes.pad = true;
    EXPECT_TRUE(format::rows(bytes) == 0x100u);
    EXPECT_EQ(format::lastcount(bytes), 0u);
    EXPECT_EQ(format::padwidth(bytes), 4u);  // the end-of-data row at 1000
    bytes.size = 0xFFF;
    EXPECT_EQ(format::padwidth(bytes), 3u);  // the partial row at FF0
    format::fields bits{5, 10, true, 0xFF};
    bits.bits = true;
    bits.pad = true;
    EXPECT_TRUE(format::rows(bits) == 4u);
    EXPECT_EQ(format::lastcount(bits), 0u);
    EXPECT_EQ(format::rowstart(bits, 3), (format::bitpos{0xFF + 3, 6}));
    EXPECT_EQ(format::padwidth(bits), 3u);  // the end at 104.0
    // 8 * size past 2^64.
    format::fields huge{uint64_t(INT64_MAX), 3};
    huge.bits = true;
    const format::bitcount total = format::bitcount(INT64_MAX) * 8;
    EXPECT_TRUE(format::rows(huge) == total / 3);
    EXPECT_EQ(format::lastcount(huge), uint64_t(total % 3));
    EXPECT_EQ(format::rowstart(huge, format::rows(huge)).byte, uint64_t(total / 3 * 3 / 8));
    EXPECT_EQ(format::padwidth(huge), 0u);
}

TEST(Format, Offsets) {
    const struct {
        std::string text;
        size_t digits;
        uint64_t v;
    } cases[] = {
        {"0:", 1, 0},       {"1A:", 2, 0x1A},     {"FFFFFFFFFFFFFFFF:", 16, UINT64_MAX},
        {"01:", 0, 0},      {"1a:", 0, 0},        {"10000000000000000:", 0, 0},
        {"1A", 0, 0},       {":", 0, 0},          {"G:", 0, 0},
        {"00:", 0, 0},      {"414: ", 3, 0x414},
    };
    for (const auto& c : cases) {
        uint64_t v = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
        EXPECT_EQ(format::offsetat(p, c.text.size(), v), c.digits) << c.text;
        if (c.digits > 0) {
            EXPECT_EQ(v, c.v) << c.text;
        }
    }
    // The writer's text read back, and matched as the next row's offset.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t v = rng() >> (rng() % 64);
        char t[20];
        char* e = format::puthex(t, v);
        *e = ':';
        const auto* p = reinterpret_cast<const unsigned char*>(t);
        const size_t len = size_t(e - t) + 1;
        uint64_t got = 0;
        ASSERT_EQ(format::offsetat(p, len, got), len - 1);
        EXPECT_EQ(got, v);
        EXPECT_TRUE(format::offtext(v).matches(p, len));
        EXPECT_FALSE(format::offtext(v + 1).matches(p, len));
    }
}

}  // namespace
}  // namespace quorlex::test
