// The reader of dumps with a layout: dumps made here to the letter of the
// format (an independent spelling of it, held to the writer by the round
// trips of the program) come back exact under every layout, edit, block,
// window and kernel set; each layout's faults say where and what.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "converter/engine/dump.h"
#include "converter/engine/reverse.h"
#include "kernelsets.h"
#include "support.h"

namespace quorlex::test {
namespace {

struct layout {
    bool lsb = false, bits = false, vertical = false, dbl = false, pad = false, squeeze = false;
    bool ranged = false;
    uint64_t start = 0;
    std::string x = "#", y = " ";
};

std::string hex(uint64_t v, size_t width) {
    static const char d[] = "0123456789ABCDEF";
    std::string t;
    do {
        t.insert(t.begin(), d[v & 15]);
        v >>= 4;
    } while (v > 0);
    if (t.size() < width) t.insert(0, width - t.size(), '0');
    return t;
}

// A dump of data as the format spells it, rows or bands as units of text
// with the bits they stand for, so that squeeze compares the bits.
std::string laid(const std::string& data, const std::string& name, uint64_t n, const layout& l) {
    const uint64_t size = data.size(), st = l.start;
    std::string t = "File:" + name + ", Size:" + std::to_string(size);
    t += l.bits ? ", bits per line:" + std::to_string(n)
                : ", bytes per line:" + std::to_string(n) + " (" + std::to_string(8 * n) + " bits)";
    if (l.ranged) t += ", from:" + hex(st, 0);
    std::string words;
    for (auto [w, on] : {std::pair{"lsb", l.lsb}, {"vertical", l.vertical}, {"double", l.dbl}, {"pad", l.pad}})
        if (on) words += std::string(words.empty() ? "" : " ") + w;
    if (!words.empty()) t += ", layout:" + words;
    if (l.x != "#" || l.y != " ") t += ", glyphs:" + l.x + l.y;
    t += "\n:| \n";
    const auto glyph = [&](int b) { return l.dbl ? (b ? l.x + l.x : l.y + l.y) : (b ? l.x : l.y); };
    const std::string end = glyph(1);
    const auto bit = [&](size_t j) {  // bit j of the stream
        const unsigned char b = static_cast<unsigned char>(data[j / 8]);
        return (b >> (l.lsb ? j % 8 : 7 - j % 8)) & 1;
    };
    const uint64_t per = l.bits ? n : 8 * n, units = 8 * size / per;
    const uint64_t lastbits = units * per;
    const size_t width = l.pad ? hex(st + lastbits / 8, 0).size() : 0;
    const auto off = [&](uint64_t b) {
        std::string o = hex(st + b / 8, width);
        if (l.bits) o += {'.', char('0' + b % 8)};
        return o;
    };
    struct unit {
        std::string bits, text;
    };
    std::vector<unit> us;
    for (uint64_t k = 0; k < units; ++k) {
        unit u;
        const uint64_t b0 = k * per;
        for (uint64_t j = 0; j < per; ++j) u.bits += char('0' + bit(b0 + j));
        const std::string o = off(b0);
        if (l.vertical) {
            for (unsigned line = 0; line < 8; ++line) {
                u.text += (line == 0 ? o : std::string(o.size(), ' ')) + ": ";
                for (uint64_t i = 0; i < n; ++i) u.text += glyph(u.bits[8 * i + line] - '0');
                u.text += "|";
                if (line == 0) {
                    u.text += " ";
                    for (uint64_t i = 0; i < n; ++i)
                        u.text += std::to_string(static_cast<unsigned char>(data[b0 / 8 + i])) + " ";
                }
                u.text += "\n";
            }
        } else {
            u.text = o + ": ";
            for (char c : u.bits) u.text += glyph(c - '0');
            u.text += "| ";
            for (uint64_t g = 0; g < per; g += 8) {
                unsigned v = 0;
                const uint64_t len = std::min<uint64_t>(8, per - g);
                for (uint64_t i = 0; i < len; ++i)
                    if (u.bits[g + i] == '1') v |= 1u << (l.lsb ? i : len - 1 - i);
                u.text += std::to_string(v) + " ";
            }
            u.text += "\n";
        }
        us.push_back(u);
    }
    for (size_t i = 0; i < us.size();) {
        t += us[i].text;
        size_t j = i;
        while (j + 1 < us.size() && us[j + 1].bits == us[i].bits) ++j;
        // Two rows or more left out; the last complete row is always written.
        if (!l.squeeze || j - i < 2 || (j == us.size() - 1 && j - i < 3)) {
            ++i;
            continue;
        }
        t += "*\n";
        if (j == us.size() - 1) {
            t += us[j].text;
            break;
        }
        i = j + 1;
    }
    const std::string o = off(lastbits);
    if (l.vertical) {
        for (unsigned line = 0; line < 8; ++line) {
            t += (line == 0 ? o : std::string(o.size(), ' ')) + ": ";
            for (uint64_t i = lastbits / 8; i < size; ++i) t += glyph(bit(8 * i + line));
            t += end + "\n";
        }
    } else {
        t += o + ": ";
        for (uint64_t j = lastbits; j < 8 * size; ++j) t += glyph(bit(j));
        for (int i = 0; i < 8; ++i) t += end;
        t += "\n";
    }
    t.pop_back();  // the footer starts with the line end
    return t + footer(name);
}

struct read {
    revresult r;
    std::string bytes;
};

read reverse(const std::string& text, size_t block = revblock, kernels::kset k = kernels::chosen(),
             size_t window = revwindow, size_t chunk = SIZE_MAX) {
    memsource in(text, chunk);
    stringsink out;
    read got{reversedump(in, out, block, k, window), ""};
    got.bytes = out.text;
    return got;
}

void expectbytes(const read& got, const std::string& data) {
    ASSERT_EQ(got.r.status, revresult::done) << faulttext("dump", got.r.fault);
    EXPECT_TRUE(got.bytes == data) << "the bytes differ";
    EXPECT_EQ(got.r.mismatched, 0);
}

// A fast way's read of a broken dump, as the careful way read it.
void expectascareful(const read& got, const read& slow) {
    EXPECT_EQ(got.r.status, slow.r.status);
    EXPECT_EQ(faulttext("d", got.r.fault), faulttext("d", slow.r.fault));
    EXPECT_EQ(got.r.mismatched, slow.r.mismatched);
    EXPECT_EQ(got.r.firstmismatch, slow.r.firstmismatch);
    EXPECT_TRUE(got.bytes == slow.bytes) << "the bytes differ";
}

std::string trimmed(const std::string& t) {
    std::string o;
    size_t from = 0;
    for (size_t nl; (nl = t.find('\n', from)) != std::string::npos; from = nl + 1) {
        size_t e = nl;
        while (e > from && t[e - 1] == ' ') --e;
        o += t.substr(from, e - from) + "\n";
    }
    return o + t.substr(from);
}

std::string crlf(const std::string& t) {
    std::string o;
    for (char c : t) o += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return o;
}

std::string data(std::mt19937& rng, size_t len, int kind) {
    std::string s(len, '\0');
    for (auto& c : s) c = char(kind == 0 ? 0 : kind == 1 ? 0xA5 : kind == 2 && rng() % 8 ? 0 : rng());
    return s;
}

layout withglyphs(layout l, std::string x, std::string y) {
    l.x = std::move(x);
    l.y = std::move(y);
    return l;
}

layout of(unsigned bits, uint64_t start) {
    layout l;
    l.lsb = bits & 1;
    l.dbl = bits & 2;
    l.pad = bits & 4;
    l.squeeze = bits & 8;
    l.ranged = bits & 16;
    l.start = l.ranged ? start : 0;
    return l;
}

// A ranged dump of about 300 bytes of random data in rows of w bits from
// start, with --lsb and --pad or not as rng picks (never --double).
struct bitdump {
    unsigned bits;  // as of() takes them
    layout l;
    std::string d;
    int64_t rows;
    std::string text;
};

bitdump bitdumpof(std::mt19937& rng, uint64_t w, uint64_t start) {
    bitdump b;
    b.bits = unsigned(rng() % 8) & ~2u;
    b.l = of(b.bits | 16, start);
    b.l.bits = true;
    b.d = data(rng, 300 * w / 8 + rng() % 8, 3);
    b.rows = int64_t(8 * b.d.size() / w);
    b.text = laid(b.d, "f.bin", w, b.l);
    return b;
}

TEST(Layout, EveryCombinationComesBackExact) {
    std::mt19937 rng(7);
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {" ", "#"}, {"\u2588", " "}, {"\u00e9", "."}, {"@", "\U0001F600"}};
    for (int mode = 0; mode < 3; ++mode) {
        const std::vector<uint64_t> widths =
            mode == 1 ? std::vector<uint64_t>{1, 2, 3, 7, 8, 9, 12, 15, 16, 17, 100}
                      : std::vector<uint64_t>{1, 2, 5, 7, 8, 9, 15, 16, 17};
        for (unsigned bits = 0; bits < 32; ++bits) {
            for (uint64_t n : widths) {
                layout l = of(bits, rng() % 3 == 0 ? 0xFFFFF : rng() % 70000);
                l.bits = mode == 1;
                l.vertical = mode == 2;
                const auto& g = glyphs[rng() % glyphs.size()];
                l.x = g.first;
                l.y = g.second;
                const size_t len = rng() % 3 == 0 ? n * (rng() % 5) : rng() % 300;
                const std::string d = data(rng, len, int(rng() % 4));
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", options " << bits << ", n " << n << ", "
                                                << len << " bytes, glyphs " << l.x << l.y);
                const std::string text = laid(d, "f.bin", n, l);
                expectbytes(reverse(text), d);
                expectbytes(reverse(trimmed(text), 64), d);
                expectbytes(reverse(crlf(text), 100, kernels::chosen(), revwindow, 1 + rng() % 50), d);
                const read got = reverse(text);
                EXPECT_EQ(got.r.start, int64_t(l.start));
                EXPECT_EQ(got.r.ranged, l.ranged);
            }
        }
    }
}

std::string written(const std::string& data, int32_t n, const layout& l, kernels::kset k) {
    dumpstyle s;
    s.first = int64_t(l.start);
    s.ranged = l.ranged;
    s.set = l.x;
    s.clear = l.y;
    s.squeeze = l.squeeze;
    s.bits = l.bits;
    s.lsb = l.lsb;
    s.vertical = l.vertical;
    s.dbl = l.dbl;
    s.pad = l.pad;
    dumper d(int64_t(data.size()), n, k, s);
    memsource in(data);
    stringsink out;
    EXPECT_EQ(d.write(in, out, "f.bin"), dumpstatus::done);
    return out.text;
}

// The writer's dumps of random data, every option and combination, at
// widths around 1, 8, 16, the writer's input block and the reader's
// window, read back under each kernel set; the writer's text is the
// format's letter too.
TEST(Layout, WriterDumpsComeBackExact) {
    std::mt19937 rng(3);
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<uint64_t> widths = {1, 2, 7, 8, 9, 15, 16, 17};
        if (mode == 1) widths.insert(widths.end(), {8 * dumper::inblock + 1, 8 * 4096 - 3, 100, 1000});
        if (mode == 2) widths.push_back(dumper::inblock + 1);
        for (unsigned bits = 0; bits < 32; ++bits) {
            for (uint64_t n : widths) {
                layout l = of(bits, rng() % 2 ? 0x3FFFF : 5);
                l.bits = mode == 1;
                l.vertical = mode == 2;
                if (rng() % 4 == 0) l = withglyphs(l, "\u2588", " ");
                const bool wide = n > 4096;
                if (wide && bits % 4 != 1) continue;
                const size_t len = wide ? n / (l.bits ? 8 : 1) * 2 + rng() % 100 : rng() % 3 ? rng() % 200 : n * 4;
                const std::string d = data(rng, len, int(rng() % 4));
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", options " << bits << ", n " << n << ", "
                                                << len << " bytes");
                for (kernels::kset k : kernelsets()) {
                    const std::string text = written(d, int32_t(n), l, k);
                    if (k == kernels::kset::scalar) {
                        EXPECT_TRUE(text == laid(d, "f.bin", n, l)) << "the writer's text differs";
                    }
                    expectbytes(reverse(text, revblock, k), d);
                    expectbytes(reverse(trimmed(text), 64, k, 64), d);
                }
            }
        }
    }
}

// Widths around the blocks and the window: rows of bits wider than the
// window go to the file and come back, with squeeze too.
TEST(Layout, WideRowsAndBands) {
    std::mt19937 rng(11);
    const struct {
        bool bits, vertical;
        uint64_t n;
        size_t len, block, window;
    } cases[] = {
        {true, false, 8 * 64 + 3, 400, 64, 64},   {true, false, 8 * 200 - 1, 1000, 100, 64},
        {true, false, 4096, 3000, revblock, 64}, {false, false, 100, 700, 64, 64},
        {false, true, 64, 300, 64, 64},          {false, true, 1000, 5000, revblock, revwindow},
        {false, true, 100, 700, 64, 64},         {false, true, 300, 1000, 100, 64},
        {false, true, 65, 64, 64, 64},
        {true, false, 7, revout + 9, revblock, revwindow}, {false, false, 3, revout * 2 + 1, revblock, revwindow},
        {true, false, 8 * 65536 + 8, 3 * 65536, revblock, revwindow},
    };
    for (const auto& c : cases) {
        // The long dumps with fewer options and data.
        const bool big = c.len > 10000;
        for (unsigned bits : {0u, 1u, 3u, 9u, 15u, 31u}) {
            if (big && bits != 9 && bits != 15) continue;
            layout l = of(bits, 0x10000);
            l.bits = c.bits;
            l.vertical = c.vertical;
            for (int kind = big ? 2 : 0; kind < (big ? 4 : 5) - 1; ++kind) {
                const std::string d = data(rng, c.len, kind);
                SCOPED_TRACE(testing::Message() << "n " << c.n << ", " << c.len << " bytes, kind " << kind
                                                << ", options " << bits << ", window " << c.window);
                const std::string text = laid(d, "w", c.n, l);
                for (kernels::kset k : kernelsets()) {
                    const read got = reverse(text, c.block, k, c.window);
                    expectbytes(got, d);
                    if ((c.bits ? c.n / 8 : c.n) > c.window && c.len * 8 >= (c.bits ? c.n : 8 * c.n)) {
                        EXPECT_GT(got.r.counts.spilled, 0);
                    }
                }
            }
        }
    }
}

TEST(Layout, EditedValuesAreCounted) {
    layout l;
    l.bits = true;
    const std::string text = laid("AB", "v", 12, l);  // one row: 65 and the 4 bits of 0x4 -> "65 4"
    ASSERT_NE(text.find("| 65 4 \n"), std::string::npos) << text;
    std::string edited = text;
    edited.replace(edited.find("| 65 4 "), 7, "| 65 5 ");
    const read got = reverse(edited);
    expectbytes(reverse(text), "AB");
    ASSERT_EQ(got.r.status, revresult::done);
    EXPECT_EQ(got.bytes, "AB");
    EXPECT_EQ(got.r.mismatched, 1);
    EXPECT_EQ(got.r.firstmismatch, 3);
    layout v;
    v.vertical = true;
    v.lsb = true;
    std::string band = laid("AB", "v", 2, v);
    band.replace(band.find("| 65 66 "), 8, "| 65 67 ");
    const read b = reverse(band);
    ASSERT_EQ(b.r.status, revresult::done);
    EXPECT_EQ(b.bytes, "AB");
    EXPECT_EQ(b.r.mismatched, 1);
    EXPECT_EQ(b.r.firstmismatch, 3);
    // A band wider than the window, its values through a file: the last
    // of 100 edited, and all of them as written.
    const std::string hundred(100, 'A');
    band = laid(hundred + hundred, "v", 100, v);
    for (size_t window : {size_t(64), revwindow}) {
        expectbytes(reverse(band, revblock, kernels::chosen(), window), hundred + hundred);
        std::string e = band;
        e.replace(e.find("65 \n", e.find("\n64:")), 3, "66 ");
        const read w = reverse(e, revblock, kernels::chosen(), window);
        ASSERT_EQ(w.r.status, revresult::done);
        EXPECT_EQ(w.bytes, hundred + hundred);
        EXPECT_EQ(w.r.mismatched, 1);
        EXPECT_EQ(w.r.firstmismatch, 11);
    }
}

struct broken {
    const char* what;
    std::string text;
    int64_t line, col;
    std::string fault;
};

TEST(Layout, BrokenDumpsSayWhereAndWhat) {
    const std::string foot = footer("f");
    const auto head = [](const std::string& fields) { return "File:f, Size:" + fields + "\n:| \n"; };
    const broken cases[] = {
        // lsb: the glyphs of 'A' (0x41) least significant bit first.
        {"lsb, the end glyphs missing", head("1, bytes per line:1 (8 bits), layout:lsb") + "0: #     # | 65 " + foot,
         4, 1, "the end-of-data row is missing"},
        {"lsb, a size short", head("2, bytes per line:1 (8 bits), layout:lsb") + "0: #     # | 65 \n1: ########" + foot,
         4, 1, "the rows hold 1 byte, but the header's size is 2"},
        // double
        {"double, halves differ", head("1, bytes per line:1 (8 bits), layout:double") + "0:   ##    #    ## | 65 " + foot,
         3, 12, "the two halves of a doubled glyph differ"},
        {"double, a lone half", head("1, bytes per line:1 (8 bits), layout:double") + "0:   ##          #| 65 " + foot,
         3, 18, "expected \"##\" or \"  \""},
        {"double, end glyphs", head("0, bytes per line:1 (8 bits), layout:double") + "0: ###############" + foot,
         3, 18, "expected \"##\" or \"  \""},
        // pad
        {"pad, unpadded", head("20, bytes per line:1 (8 bits), layout:pad") + "0:   #     #| 65 " + foot, 3, 1,
         "expected offset 00"},
        {"pad, a zero too many after a star",
         head("20, bytes per line:1 (8 bits), layout:pad") + "00:         | 0 \n*\n013:         | 0 " + foot, 5, 1,
         "expected an offset in upper-case hexadecimal"},
        {"no pad, a leading zero", head("2, bytes per line:1 (8 bits)") + "00:         | 0 " + foot, 3, 1,
         "expected offset 0"},
        // bits
        {"bits, the bit left out", head("1, bits per line:3") + "0:  # | 2 " + foot, 3, 1, "expected offset 0.0"},
        {"bits, the next offset", head("1, bits per line:3") + "0.0:  # | 2 \n0.4:     | 0 " + foot, 4, 1,
         "expected offset 0.3"},
        {"bits, a row short", head("1, bits per line:3") + "0.0:  #| 2 " + foot, 3, 8, "the row holds 2 bits, not 3"},
        {"bits, a row long", head("1, bits per line:3") + "0.0:  #  | 2 " + foot, 3, 9,
         "the row holds more than 3 bits"},
        {"bits, an end row long", head("1, bits per line:3") + "0.0:  #  ########" + foot, 3, 9,
         "the row holds more than 3 bits"},
        {"bits, the rows hold part of a byte",
         head("1, bits per line:3") + "0.0:  # | 2 \n0.3:    | 0 \n0.6: ########" + foot, 5, 1,
         "the rows hold 0 bytes and 6 bits, but the header's size is 1"},
        {"bits, a gap of part of a row",
         head("4, bits per line:3") + "0.0:    | 0 \n*\n1.2:    | 0 " + foot, 5, 1,
         "the gap after \"*\" is not a whole number of rows"},
        {"bits, a star for no rows", head("4, bits per line:3") + "0.0:    | 0 \n*\n0.3:    | 0 " + foot, 5, 1,
         "\"*\" stands for no rows"},
        {"bits, a star up to the end", head("1, bits per line:4") + "0.0:     | 0 \n*\n1.0: ########" + foot, 5, 1,
         "expected a complete row after \"*\""},
        // vertical: 'A' is 0x41, msb at the top.
        {"vertical, a line missing",
         head("1, bytes per line:1 (8 bits), layout:vertical") + "0:  | 65 \n : #|" + foot, 5, 1,
         "expected line 3 of the band at 0"},
        {"vertical, a line without its bar",
         head("1, bytes per line:1 (8 bits), layout:vertical") + "0:  | 65 \n : #" + foot, 4, 5, "expected \"|\""},
        {"vertical, a line too long",
         head("1, bytes per line:1 (8 bits), layout:vertical") + "0:  | 65 \n : ##|" + foot, 4, 5,
         "the row holds more than 1 byte"},
        {"vertical, the last band's lines differ",
         head("1, bytes per line:2 (16 bits), layout:vertical") + "0:  #\n : ##\n : #" + foot, 5, 1,
         "the rows hold 0 bytes, but the header's size is 1"},
        {"vertical, text after a bar",
         head("1, bytes per line:1 (8 bits), layout:vertical") + "0:  | 65 \n : #| 1" + foot, 4, 6,
         "expected the end of the line after \"|\""},
        {"vertical, a star first", head("2, bytes per line:1 (8 bits), layout:vertical") + "*" + foot, 3, 1,
         "\"*\" with no row before it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (kernels::kset k : kernelsets()) {
            const read got = reverse(c.text, revblock, k);
            ASSERT_EQ(got.r.status, revresult::faulty) << c.text;
            EXPECT_EQ(faulttext("d", got.r.fault),
                      "d:" + std::to_string(c.line) + ":" + std::to_string(c.col) + ": " + c.fault);
            EXPECT_EQ(faulttext("d", reverse(c.text, 64, k).r.fault), faulttext("d", got.r.fault));
        }
    }
}

// The fast way's read of text under every kernel set against the careful
// way's (a block too small for it): the same bytes, and the fast way took
// all but at most `careful` of the units, none where the glyphs do not fit it.
void expectfast(const std::string& text, const std::string& d, bool fits, int64_t units, int64_t careful,
                bool squeezed, const char* what) {
    const read slow = reverse(text, 64);
    expectbytes(slow, d);
    EXPECT_EQ(slow.r.counts.wholerows, 0);
    for (kernels::kset k : kernelsets()) {
        SCOPED_TRACE(kernels::name(k));
        const read got = reverse(text, revblock, k);
        expectbytes(got, d);
        const revcounts& c = got.r.counts;
        if (!fits) {
            EXPECT_EQ(c.wholerows, 0);
            continue;
        }
        EXPECT_GE(c.wholerows, 1);
        EXPECT_LE(c.carefulrows, careful) << what << " read the careful way";
        if (!squeezed) {
            EXPECT_EQ(c.wholerows + c.carefulrows, units);
        }
    }
}

// Byte rows of lsb, double and pad, alone and together, squeezed or not,
// ranged or not, go the fast way of today's rows under every kernel set: their counts
// show it took all but the last row (which may lack its look-ahead),
// and the careful way (a block too small for the fast way) gives the same
// bytes. A doubled glyph too long for a word is read the careful way.
TEST(Layout, ByteRowsGoTheFastWay) {
    std::mt19937 rng(19);
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {"\u00e9", "."}, {"\u2588", " "}};
    for (unsigned bits = 1; bits < 32; ++bits) {
        for (uint64_t n : {1, 2, 5, 8, 16, 33}) {
            for (const auto& g : glyphs) {
                // From just below 65536, where a padded offset gets its fifth digit.
                layout l = withglyphs(of(bits, 0xFFF0 + rng() % 64), g.first, g.second);
                const size_t len = n * (20 + rng() % 20) + rng() % n;
                const std::string d = data(rng, len, l.squeeze ? 2 : 3);
                const std::string text = laid(d, "f.bin", n, l);
                const int64_t rows = int64_t(len / n);
                const bool fits = !l.dbl || g.first.size() <= 2;
                SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", glyphs " << l.x << l.y);
                // The fast way asks for the text of four-byte glyphs ahead,
                // which the last few rows of shorter ones lack.
                expectfast(text, d, fits, rows, g.first.size() == 1 ? 1 : 4, l.squeeze, "rows");
            }
        }
    }
}

// Vertical bands, with lsb, double and pad, squeezed or not, ranged or
// not, at widths around a byte of lines: the fast way takes all but the
// last bands under every kernel set, and gives the careful way's bytes.
TEST(Layout, BandsGoTheFastWay) {
    std::mt19937 rng(31);
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {"\u00e9", "."}, {"\u2588", " "}};
    for (unsigned bits = 0; bits < 32; ++bits) {
        for (uint64_t n : {1, 2, 5, 7, 8, 9, 16, 33}) {
            for (const auto& g : glyphs) {
                layout l = withglyphs(of(bits, 0xFFF0 + rng() % 64), g.first, g.second);
                l.vertical = true;
                const size_t len = n * (20 + rng() % 20) + rng() % n;
                const std::string d = data(rng, len, l.squeeze ? 2 : 3);
                const std::string text = laid(d, "f.bin", n, l);
                const int64_t bands = int64_t(len / n);
                const bool fits = !l.dbl || g.first.size() <= 2;
                SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", glyphs " << l.x << l.y);
                expectfast(text, d, fits, bands, g.first.size() == 1 ? 1 : 4, l.squeeze, "bands");
            }
        }
    }
}

// Whether the build has the vectors the vector kernel sets' ways use.
#if defined(__SSE2__)
constexpr bool vectors = true;
#else
constexpr bool vectors = false;
#endif

// Bands of glyphs of one length (1, 2 and 4 bytes, doubled or not) go by
// their fixed shape (those of 2 to 32 bytes of glyphs a line a vector or
// two a line under the vector kernel sets, and narrow ones of one- and
// two-byte glyphs in runs of bands), narrow bands of other glyphs a glyph
// at a time, every option and kernel set: the counts show that way took
// every band the fast way took (none with carriage returns, which the
// glyph kernels' way takes), and the bytes are the careful way's.
TEST(Layout, BandsGoByTheirShapeOrAGlyphAtATime) {
    std::mt19937 rng(41);
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {" ", "#"}, {"\u00e9", "\u00fc"}, {"\U0001F600", "\U0001F642"},
        {"\u2588", " "}, {"\u00e9", "."}, {"@", "\U0001F600"}, {"\u2588", "\u2591"}};
    for (unsigned bits = 0; bits < 32; ++bits) {
        for (uint64_t n : {1, 2, 3, 5, 7, 8, 9, 16, 17, 100}) {
            for (size_t i = 0; i < glyphs.size(); i += 2) {
                const auto& g = glyphs[i + rng() % 2];
                layout l = withglyphs(of(bits, 0xFFF0 + rng() % 64), g.first, g.second);
                l.vertical = true;
                const size_t len = n * (20 + rng() % 20) + rng() % n;
                const std::string d = data(rng, len, l.squeeze ? 2 : 3);
                const std::string text = laid(d, "f.bin", n, l);
                const size_t lx = g.first.size() * (l.dbl ? 2 : 1), ly = g.second.size() * (l.dbl ? 2 : 1);
                const bool fits = !l.dbl || std::max(g.first.size(), g.second.size()) <= 2;
                const bool shaped = fits && lx == ly && lx != 3 && n * lx <= 128;
                const bool glyphwise = fits && !shaped && n < 8;
                // Lines of 2 to 32 bytes of glyphs a vector or two a line, but under the scalar kernel set.
                const bool vectorwise = vectors && shaped && n * lx >= 2 && n * lx <= 32;
                // Lines of 1 to 14 bytes of one-byte glyphs, 16 of two-byte ones, in runs of bands, as vectors.
                const bool runwise = vectors && shaped && lx <= 2 && n * lx <= 12 + 2 * lx;
                // Bands of one byte of one-byte glyphs, doubled or not, under AVX2: line 0 as the writer's text.
                const bool onewise = runwise && n == 1 && g.first.size() == 1 && g.second.size() == 1;
                SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", glyphs " << l.x << l.y);
                expectfast(text, d, fits, int64_t(len / n), g.first.size() == 1 ? 1 : 4, l.squeeze, "bands");
                const revcounts slow = reverse(text, 64).r.counts;
                EXPECT_EQ(slow.shapedbands + slow.glyphbands, 0);
                for (kernels::kset k : kernelsets()) {
                    SCOPED_TRACE(kernels::name(k));
                    const revcounts c = reverse(text, revblock, k).r.counts;
                    EXPECT_EQ(c.shapedbands, shaped ? c.wholerows : 0);
                    EXPECT_EQ(c.glyphbands, glyphwise ? c.wholerows : 0);
                    EXPECT_EQ(c.vectorbands, vectorwise && k != kernels::kset::scalar ? c.wholerows : 0);
                    EXPECT_EQ(c.runbands, runwise && k != kernels::kset::scalar ? c.wholerows : 0);
                    EXPECT_EQ(c.onebands, onewise && k == kernels::kset::avx2 ? c.wholerows : 0);
                    const read cr = reverse(crlf(text), revblock, k);
                    expectbytes(cr, d);
                    EXPECT_EQ(cr.r.counts.shapedbands + cr.r.counts.glyphbands + cr.r.counts.onebands, 0);
                    if (fits) {
                        EXPECT_GE(cr.r.counts.wholerows, 1);
                    }
                }
            }
        }
    }
    // Bands across the end of the output block, whose bytes go by way of
    // a row of their own, and across blocks of text: runs of bands stop
    // at neither.
    for (const auto& [n, lsb, dbl] : {std::tuple<uint64_t, bool, bool>{7, false, false}, {9, true, false},
                                      {5, true, true}, {1, false, true}, {2, false, false},
                                      {8, true, true}}) {
        layout l;
        l.vertical = true;
        l.lsb = lsb;
        l.dbl = dbl;
        const std::string d = data(rng, revout + 9, 3);
        const std::string text = laid(d, "f.bin", n, l);
        const bool runwise = vectors && (dbl ? n <= 8 : n <= 14);
        for (kernels::kset k : kernelsets()) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", lsb " << lsb << ", double " << dbl << ", "
                                            << kernels::name(k));
            const read got = reverse(text, revblock, k);
            expectbytes(got, d);
            EXPECT_EQ(got.r.counts.shapedbands, int64_t(d.size() / n));
            EXPECT_EQ(got.r.counts.runbands, runwise && k != kernels::kset::scalar ? int64_t(d.size() / n) : 0);
        }
    }
}

// A fault in a later line of bands that go by their shape (a vector a line
// where they are narrow enough) or a glyph at a time: the band is handed
// over, and the fault is the careful way's, line, column and text.
TEST(Layout, FaultsAmongShapedBandsAreTheCarefulWays) {
    std::mt19937 rng(43);
    for (const auto& [x, y] : {std::pair<std::string, std::string>{"\u00e9", "\u00fc"}, {"\u2588", "."}, {"#", "."},
                               {"\U0001F600", "\U0001F642"}}) {
        // far is y but for a bit other than their lowest differing one, by
        // which the shaped way tells the glyphs apart: only a test of the
        // whole glyph sees it.
        std::string near = y, far = y;
        ++near.back();
        far.back() ^= 0x02;
        const struct {
            const char* what;
            std::string from, to;
        } edits[] = {{"a blank", "\n  ", "\n #"},   {"a colon", " : ", " ; "},       {"a bar", "|\n", "#\n"},
                     {"a line feed", "|\n ", "| \n"}, {"a glyph", x + "|", "e" + x + "|"}, {"a glyph's byte", y, near},
                     {"a glyph's other bit", y, far},
                     {"a value", " 1", " 9"}};
        for (unsigned bits : {0u, 1u, 2u, 3u, 4u, 5u, 16u, 23u}) {
            for (uint64_t n : {1, 2, 5, 7, 8, 9, 16, 17}) {
                layout l = withglyphs(of(bits, 0xFFFF0), x, y);
                l.vertical = true;
                const std::string d = data(rng, 100 * n, 3);
                const std::string text = laid(d, "f.bin", n, l);
                for (const auto& e : edits) {
                    std::string t = text;
                    const size_t at = t.find(e.from, t.size() / 2);
                    ASSERT_NE(at, std::string::npos) << e.what;
                    t.replace(at, e.from.size(), e.to);
                    SCOPED_TRACE(testing::Message() << x << y << ", options " << bits << ", n " << n << ", " << e.what);
                    const read slow = reverse(t, 64);
                    for (kernels::kset k : kernelsets()) {
                        const read got = reverse(t, revblock, k);
                        EXPECT_EQ(got.r.status, slow.r.status) << kernels::name(k);
                        EXPECT_EQ(faulttext("d", got.r.fault), faulttext("d", slow.r.fault)) << kernels::name(k);
                        EXPECT_EQ(got.r.mismatched, slow.r.mismatched) << kernels::name(k);
                        EXPECT_TRUE(got.bytes == slow.bytes) << kernels::name(k);
                        if ((x.size() == y.size() || n < 8) && (!l.dbl || x.size() <= 2)) {
                            EXPECT_GE(got.r.counts.shapedbands + got.r.counts.glyphbands, 1) << kernels::name(k);
                        }
                        const size_t lx = x.size() * (l.dbl ? 2 : 1);
                        if (vectors && k != kernels::kset::scalar && x.size() == y.size() && lx != 3 && lx <= 4 &&
                            n * lx >= 2 && n * lx <= 32) {
                            EXPECT_GE(got.r.counts.vectorbands, 1) << kernels::name(k);
                        }
                        if (vectors && k != kernels::kset::scalar && x.size() == y.size() && lx <= 2 &&
                            n * lx <= 12 + 2 * lx) {
                            EXPECT_GE(got.r.counts.runbands, 1) << kernels::name(k);
                        }
                    }
                }
            }
        }
    }
}

// Each band's line 0 ended in end in place of the writer's " \n": its last
// value's blank gone, a carriage return before the line end, or both.
std::string bandends(const std::string& t, const std::string& end) {
    std::string o;
    size_t from = 0;
    for (size_t nl; (nl = t.find('\n', from)) != std::string::npos; from = nl + 1) {
        const bool first = std::isxdigit(static_cast<unsigned char>(t[from])) && t.compare(nl - 1, 1, " ") == 0 &&
                           t.find("| ", from) < nl;
        o += first ? t.substr(from, nl - 1 - from) + end : t.substr(from, nl + 1 - from);
    }
    return o + t.substr(from);
}

// Runs of bands of one- and two-byte glyphs at widths of 1 to 14 bytes,
// offsets of 1 to 7 digits, across a multiple of 256 with as many digits
// or one more, and past 7 digits, which runs leave: those whose
// line 0 ends as the writer ends it, or otherwise as the careful way takes
// it (no last blank, a carriage return), all go in runs under the vector
// kernel sets; with a digit of the offset, a value's digit, the last
// value's blank or line end, or a glyph changed in a band in the middle,
// the dump reads as the careful way reads it and the runs took every band
// before that one.
TEST(Layout, RunsOfBandsReadValuesAsTheCarefulWay) {
    std::mt19937 rng(47);
    for (uint64_t start : {0ull, 0xF0ull, 0x1F0ull, 0x12FF0ull, 0xFFFFE0ull, 0x1234FF0ull, 0xFFFFFE0ull}) {
        for (uint64_t n : {1u, 2u, 3u, 5u, 8u, 14u}) {
            for (unsigned bits : {0u, 1u, 3u, 16u, 17u, 19u}) {
                layout l = of(bits, start);
                l.vertical = true;
                if (l.dbl && n > 8) continue;
                const std::string d = data(rng, n * (30 + rng() % 10), 3);
                const int64_t bands = int64_t(d.size() / n);
                // Runs take offsets of up to 7 digits.
                const int64_t seven = std::min(bands, int64_t(((uint64_t(1) << 28) - l.start + n - 1) / n));
                const std::string text = laid(d, "f.bin", n, l);
                SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", from " << start);
                for (const char* end : {" \n", "\n", "\r\n", " \r\n"}) {
                    const std::string t = bandends(text, end);
                    ASSERT_EQ(std::string(end) == " \n", t == text);
                    SCOPED_TRACE(testing::Message() << "line 0 ends " << (end[0] == ' ' ? "blank " : "")
                                                    << (std::strchr(end, '\r') != nullptr ? "CR" : ""));
                    expectbytes(reverse(t, 64), d);
                    for (kernels::kset k : kernelsets()) {
                        if (!vectors || k == kernels::kset::scalar) continue;
                        const read got = reverse(t, revblock, k);
                        expectbytes(got, d);
                        EXPECT_EQ(got.r.counts.runbands, std::min(seven, got.r.counts.wholerows)) << kernels::name(k);
                        EXPECT_GE(got.r.counts.runbands, std::min(seven, bands - 1)) << kernels::name(k) << ": bands declined";
                        // Bands of one byte under AVX2 tell the writer's line 0 by its value's digits, the others
                        // by their line end.
                        const bool written = n == 1 && k == kernels::kset::avx2 && t == text;
                        EXPECT_EQ(got.r.counts.onebands, written ? got.r.counts.runbands : 0) << kernels::name(k);
                    }
                }
                // Band mid's line 0 and its next line.
                const int64_t mid = bands / 2;
                size_t band = text.find('\n', text.find(":| ")) + 1;
                for (int64_t i = 0; i < 8 * mid; ++i) band = text.find('\n', band) + 1;
                const size_t colon = text.find(':', band), bar = text.find("| ", band), end = text.find('\n', band);
                // The blank after the colon, a later line's first and last blanks before its glyphs, the band's
                // line end and a glyph of line 4.
                const size_t line7 = end + 1 + 6 * (bar - band + 2);
                std::vector<size_t> ats = {colon - 1, colon + 1, bar + 2, end - 2, end - 1, end,
                                           end + 1 + (colon - band) + 2, end + 1, line7, line7 + (colon - band) + 1,
                                           line7 + (bar - band) + 1, line7 - 3 * (bar - band + 2) + (colon - band) + 3};
                if (colon - band > 1) ats.push_back(colon - 2);
                if (colon - band > 2) ats.push_back(band);
                // Each changed, and then text after the last blank.
                std::vector<std::pair<std::string, std::string>> faults;
                for (size_t at : ats) {
                    std::string t = text;
                    const char c = t[at];
                    t[at] = c == '#' ? ' ' : c == ' ' ? 'x' : c == '\n' ? ' ' : c == '9' ? 'A' : std::isxdigit(c) ? char(c + 1) : '0';
                    std::string what = "at " + std::to_string(at - band) + " " + c + " to " + t[at];
                    faults.emplace_back(std::move(t), std::move(what));
                }
                for (const char* more : {"x", "0", " ", "\r\r", " \r"}) {
                    faults.emplace_back(std::string(text).insert(end, more), std::string("after the blank ") + more);
                }
                for (const auto& [t, what] : faults) {
                    SCOPED_TRACE(testing::Message() << "band " << mid << ", " << what);
                    const read slow = reverse(t, 64);
                    for (kernels::kset k : kernelsets()) {
                        const read got = reverse(t, revblock, k);
                        expectascareful(got, slow);
                        if (vectors && k != kernels::kset::scalar) {
                            EXPECT_GE(got.r.counts.runbands, std::min(seven, mid)) << kernels::name(k) << ": bands declined";
                        }
                    }
                }
            }
        }
    }
}

// A doubled glyph whose halves differ (a byte of each glyph) in line 0 or
// a later line of band mid, among narrow bands of doubled one-byte glyphs
// at offsets of seven digits, whose runs compare the glyphs' bytes one at
// a time: the dump reads as the careful way reads it (which refuses the
// glyph), and the runs took every band before that one.
TEST(Layout, DoubledGlyphsOfTwoHalvesStopRuns) {
    std::mt19937 rng(53);
    for (uint64_t n : {1u, 2u, 3u}) {
        for (unsigned bits : {2u, 3u, 19u}) {
            layout l = of(bits, 0x1234FF0);
            l.vertical = true;
            const std::string d = data(rng, n * 40, 3);
            const std::string text = laid(d, "f.bin", n, l);
            const int64_t mid = int64_t(d.size() / n) / 2;
            size_t band = text.find('\n', text.find(":| ")) + 1;
            for (int64_t i = 0; i < 8 * mid; ++i) band = text.find('\n', band) + 1;
            for (unsigned line : {0u, 1u, 4u, 7u}) {
                size_t first = band;
                for (unsigned j = 0; j < line; ++j) first = text.find('\n', first) + 1;
                first = text.find(": ", first) + 2;
                for (size_t at = first; at < first + 2 * n; ++at) {
                    std::string t = text;
                    t[at] = t[at] == '#' ? ' ' : '#';
                    SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", line " << line
                                                    << ", byte " << at - first);
                    const read slow = reverse(t, 64);
                    ASSERT_EQ(slow.r.status, revresult::faulty);
                    for (kernels::kset k : kernelsets()) {
                        const read got = reverse(t, revblock, k);
                        expectascareful(got, slow);
                        if (vectors && k != kernels::kset::scalar) {
                            EXPECT_GE(got.r.counts.runbands, mid) << kernels::name(k) << ": bands declined";
                        }
                        if (n == 1 && k == kernels::kset::avx2) {
                            EXPECT_GE(got.r.counts.onebands, mid) << kernels::name(k);
                        }
                    }
                }
            }
        }
    }
}

// Bands of 9 and 16 bytes, read by their shape a vector or two a line
// under the vector kernel sets (their frames compared with the glyphs
// where offsets have up to 12 digits), at offsets of 1 to 14 digits: whole,
// they come back exact; with a blank, the colon, the blank after it, the
// bar or the line end of line 1, 3 or 7 of the middle band changed, as the
// careful way reads them, the bands before taken by the vectors.
TEST(Layout, ShapedBandsAtOffsetsOfEveryWidth) {
    std::mt19937 rng(59);
    for (uint64_t start : {0ull, 0xFFFFF0ull, 0xFFFFFFFFFF0ull, 0xFFFFFFFFFFF0ull, 0xFFFFFFFFFFFFF0ull}) {
        for (uint64_t n : {9u, 16u}) {
            for (unsigned bits : {16u, 17u, 18u}) {
                layout l = of(bits, start);
                l.vertical = true;
                const std::string d = data(rng, n * 12, 3);
                const std::string text = laid(d, "f.bin", n, l);
                const bool vectorwise = vectors && n * (l.dbl ? 2 : 1) <= 32;
                SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", from " << start);
                for (kernels::kset k : kernelsets()) {
                    const read got = reverse(text, revblock, k);
                    expectbytes(got, d);
                    EXPECT_EQ(got.r.counts.vectorbands, vectorwise && k != kernels::kset::scalar ? 12 : 0)
                        << kernels::name(k);
                }
                size_t band = text.find('\n', text.find(":| ")) + 1;
                for (int i = 0; i < 8 * 6; ++i) band = text.find('\n', band) + 1;
                const size_t ol = text.find(':', band) - band, glyphs = n * (l.dbl ? 2 : 1);
                for (unsigned line : {1u, 3u, 7u}) {
                    size_t from = band;
                    for (unsigned j = 0; j < line; ++j) from = text.find('\n', from) + 1;
                    for (size_t at : {from, from + ol - 1, from + ol, from + ol + 1, from + ol + 2 + glyphs,
                                      from + ol + 3 + glyphs}) {
                        std::string t = text;
                        t[at] = t[at] == ' ' ? 'x' : t[at] == '\n' ? ' ' : '#';
                        SCOPED_TRACE(testing::Message() << "line " << line << ", at " << at - from);
                        const read slow = reverse(t, 64);
                        for (kernels::kset k : kernelsets()) {
                            const read got = reverse(t, revblock, k);
                            expectascareful(got, slow);
                            EXPECT_GE(got.r.counts.vectorbands, vectorwise && k != kernels::kset::scalar ? 6 : 0)
                                << kernels::name(k);
                        }
                    }
                }
            }
        }
    }
}

// Bands read through a pipe, a few bytes a read, so that the text left of
// one read starts the block before the next: with a glyph of one band
// broken, every band before it as the careful way reads it, and nothing
// read outside the block (bands at offsets of one digit, two glyph bytes a
// line, whose frames lie close to the band's start).
TEST(Layout, BandsAtTheBlocksStart) {
    std::mt19937 rng(61);
    const std::vector<std::pair<layout, uint64_t>> cases = {
        {of(2, 0), 1}, {of(0, 0), 2}, {withglyphs(of(0, 0), "\u00e9", "."), 1}, {of(3, 0), 1}};
    for (const auto& [base, n] : cases) {
        layout l = base;
        l.vertical = true;
        const std::string d = data(rng, 16 * n, 3);
        const std::string text = laid(d, "f.bin", n, l);
        SCOPED_TRACE(testing::Message() << "n " << n << ", double " << l.dbl << ", glyphs " << l.x << l.y);
        for (size_t band = text.find('\n', text.find(":| ")) + 1; band < text.size();) {
            size_t g = band;
            for (int j = 0; j < 3; ++j) g = text.find('\n', g) + 1;
            std::string t = text;
            t[text.find(':', g) + 2] = '?';
            const read slow = reverse(t, 64);
            for (size_t chunk = 1; chunk < 90; chunk += 7)
                for (kernels::kset k : kernelsets()) {
                    SCOPED_TRACE(testing::Message() << "band at " << band << ", chunk " << chunk << ", "
                                                    << kernels::name(k));
                    expectascareful(reverse(t, revblock, k, revwindow, chunk), slow);
                }
            for (int j = 0; j < 8 && band < text.size(); ++j) band = text.find('\n', band) + 1;
        }
    }
}

// Rows of bits of many widths, with lsb, double and pad, squeezed or not,
// ranged or not: the fast way takes all but the last few rows (which lack
// its look-ahead) under every kernel set, and gives the careful way's bytes.
TEST(Layout, BitRowsGoTheFastWay) {
    std::mt19937 rng(37);
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {"\u00e9", "."}, {"\u2588", " "}};
    for (unsigned bits = 0; bits < 32; ++bits) {
        for (uint64_t w : {1, 2, 3, 7, 8, 10, 12, 16, 17, 100, 1000}) {
            for (const auto& g : glyphs) {
                layout l = withglyphs(of(bits, 0xFFF0 + rng() % 64), g.first, g.second);
                l.bits = true;
                const size_t len = w * (20 + rng() % 20) / 8 + rng() % 8 + 1;
                const std::string d = data(rng, len, l.squeeze ? 2 : 3);
                const std::string text = laid(d, "f.bin", w, l);
                const int64_t rows = int64_t(8 * len / w);
                const bool fits = !l.dbl || g.first.size() <= 2;
                SCOPED_TRACE(testing::Message() << "options " << bits << ", w " << w << ", glyphs " << l.x << l.y);
                expectfast(text, d, fits, rows, w < 8 ? 10 : 2, l.squeeze, "rows");
            }
        }
    }
}

// Rows of bits of up to a word go the narrow way, those of up to 3 bits
// matched whole as one of their texts, wider ones the wide way: under
// every kernel set, with every option, glyphs of one to four bytes (two of
// one length with the same first bytes among them), blocks that cut runs
// of rows, and the lines trimmed of blanks or ended in CRLF, each way's
// counter shows it took the rows, and the bytes are the careful way's.
TEST(Layout, BitRowsOfAWordGoTheNarrowWay) {
    std::mt19937 rng(41);
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {".", "#"}, {"\u00e9", "."}, {"\u2588", " "}, {"\u2588", "\u2592"}, {"@", "\U0001F600"}};
    for (unsigned bits = 0; bits < 32; ++bits) {
        for (uint64_t w : {1, 2, 3, 7, 8, 9, 10, 12, 15, 16, 17, 55, 56, 57, 63, 64, 65, 100, 120, 129, 1000}) {
            const auto& g = glyphs[rng() % glyphs.size()];
            layout l = withglyphs(of(bits, 0xFFF0 + rng() % 64), g.first, g.second);
            l.bits = true;
            const size_t len = w * (30 + rng() % 20) / 8 + rng() % 8 + 1;
            const std::string d = data(rng, len, l.squeeze ? 2 : 3);
            const std::string text = laid(d, "f.bin", w, l);
            const int64_t rows = int64_t(8 * len / w);
            const bool fits = !l.dbl || std::max(g.first.size(), g.second.size()) <= 2;
            SCOPED_TRACE(testing::Message() << "options " << bits << ", w " << w << ", glyphs " << l.x << l.y);
            const read slow = reverse(text, 64);
            expectbytes(slow, d);
            EXPECT_EQ(slow.r.counts.narrowbits, 0);
            EXPECT_EQ(slow.r.counts.widebits, 0);
            for (kernels::kset k : kernelsets()) {
                SCOPED_TRACE(kernels::name(k));
                const read got = reverse(text, revblock, k);
                expectbytes(got, d);
                const revcounts& c = got.r.counts;
                EXPECT_LE(c.tailbits + c.wordbits, c.narrowbits);
                EXPECT_LE(c.narrowbits + c.widebits, c.wholerows);
                const bool onebyte = g.first.size() == 1 && g.second.size() == 1;  // alone or doubled
                if (!fits) {
                    EXPECT_EQ(c.narrowbits, 0);
                    EXPECT_EQ(c.widebits, 0);
                } else if (w > 56) {
                    EXPECT_EQ(c.narrowbits, 0);
                    if (!l.squeeze) {
                        EXPECT_GE(c.widebits, rows - 2) << "rows of " << w << " bits not taken the wide way";
                    }
                    EXPECT_GE(c.widebits, 1);
                } else {
                    EXPECT_EQ(c.widebits, 0);
                    // All but the last few rows, which lack the look-ahead.
                    if (!l.squeeze) {
                        EXPECT_GE(c.narrowbits, rows - (w < 8 ? 10 : 2));
                    }
                    EXPECT_GE(c.narrowbits, 1);
                    if (w <= 3) {
                        EXPECT_EQ(c.tailbits, c.narrowbits) << "rows of " << w << " bits not matched whole";
                    } else {
                        EXPECT_EQ(c.tailbits, 0);
                    }
                    // Rows of 1 bit a byte at a time.
                    EXPECT_LE(c.bytebits, c.tailbits);
                    if (w != 1) {
                        EXPECT_EQ(c.bytebits, 0);
                    }
                    // Rows of one-byte glyphs, alone or doubled, a word of glyphs at a time, but those
                    // at the block's end.
                    if (w > 3 && onebyte) {
                        EXPECT_GE(c.wordbits, c.narrowbits - 2) << "rows of one-byte glyphs not taken a word at a time";
                    } else {
                        EXPECT_EQ(c.wordbits, 0);
                    }
                    // And those of up to 16 bits of glyphs not doubled matched whole with their values' texts.
                    EXPECT_LE(c.tablebits, c.wordbits);
                    if (w > 3 && w <= 16 && onebyte && !l.dbl) {
                        EXPECT_GE(c.tablebits, c.narrowbits - 2) << "rows of " << w << " bits not matched whole";
                    } else {
                        EXPECT_EQ(c.tablebits, 0);
                    }
                }
                expectbytes(reverse(text, 2048, k, revwindow, 1 + rng() % 100), d);
                for (const std::string& t : {trimmed(text), crlf(text)}) {
                    const read other = reverse(t, revblock, k);
                    expectbytes(other, d);
                    // Their rows are not the writer's texts, but the narrow way reads them.
                    EXPECT_EQ(other.r.counts.tailbits, 0);
                    EXPECT_EQ(other.r.counts.bytebits, 0);
                    EXPECT_EQ(other.r.counts.tablebits, 0);
                    if (fits && w <= 56) {
                        EXPECT_GE(other.r.counts.narrowbits, 1);
                    }
                    if (fits && w > 56) {
                        EXPECT_GE(other.r.counts.widebits, 1);
                    }
                }
            }
        }
    }
}

// Rows of 4 to 16 bits matched whole with their texts, from offsets of
// one digit to twelve and across each digit more, padded or not, lsb or
// not: the table way takes all but the last rows under every kernel set;
// a row it declines (a CR, blanks trimmed) goes the word way, and the
// table way takes the rows after it; offsets of more digits go the word
// way. The bytes are the careful way's.
TEST(Layout, BitRowsMatchTheirTexts) {
    std::mt19937 rng(53);
    for (uint64_t start : {0ull, 0xF8ull, 0xFF8ull, 0xFFFF8ull, 0xFFFFFFF8ull, 0xFFFFFFFFFF8ull, 0xFFFFFFFFFFF8ull}) {
        for (uint64_t w : {4, 7, 8, 9, 10, 12, 15, 16}) {
            const bitdump b = bitdumpof(rng, w, start);
            const unsigned bits = b.bits;
            const layout& l = b.l;
            const std::string& d = b.d;
            const int64_t rows = b.rows;
            const std::string& text = b.text;
            // A row a third of the way ended with CRLF, one two thirds of the way trimmed.
            std::string edited = text;
            const size_t cr = edited.find(" \n", edited.size() / 3);
            edited.replace(cr, 2, " \r\n");
            const size_t trim = edited.find(" \n", 2 * edited.size() / 3);
            edited.erase(trim, 1);
            SCOPED_TRACE(testing::Message() << "options " << bits << ", w " << w << ", from " << start);
            // Each byte of a row in the middle changed, one at a time: read as the careful way reads it.
            const size_t row = text.find('\n', text.size() / 2) + 1, rowend = text.find('\n', row) + 1;
            for (size_t at = row; at < rowend; ++at) {
                std::string t = text;
                const char c = t[at];
                t[at] = c == '#' ? ' ' : c == ' ' ? '#' : c == '9' ? 'A' : std::isxdigit(c) ? char(c + 1) : '0';
                SCOPED_TRACE(testing::Message() << "at " << at - row << " " << c << " to " << t[at]);
                const read slow = reverse(t, 64);
                for (kernels::kset k : kernelsets()) {
                    const read got = reverse(t, revblock, k);
                    expectascareful(got, slow);
                    if (start < 0xFFFFFFFFFFF0ull) {
                        EXPECT_GE(got.r.counts.tablebits, 1) << kernels::name(k);
                    }
                }
            }
            const bool digits = start < 0xFFFFFFFFFFF0ull;  // the offsets stay within twelve digits
            for (kernels::kset k : kernelsets()) {
                SCOPED_TRACE(kernels::name(k));
                const read got = reverse(text, revblock, k);
                expectbytes(got, d);
                const revcounts& c = got.r.counts;
                EXPECT_GE(c.wordbits, rows - 2);
                if (digits) {
                    EXPECT_GE(c.tablebits, rows - 2) << "rows not matched whole";
                } else {
                    // Padded, every offset has thirteen digits.
                    if (l.pad) {
                        EXPECT_EQ(c.tablebits, 0);
                    } else {
                        EXPECT_GE(c.tablebits, 1);
                    }
                    EXPECT_LT(c.tablebits, rows - 256) << "offsets of thirteen digits matched whole";
                }
                const read other = reverse(edited, revblock, k);
                expectbytes(other, d);
                const revcounts& e = other.r.counts;
                EXPECT_GE(e.wordbits, rows - 2);
                EXPECT_LT(e.tablebits, e.wordbits) << "a row not the writer's matched whole";
                if (digits) {
                    EXPECT_GE(e.tablebits, rows - 2 - 2 * 257) << "the rows after a row declined not matched whole";
                }
            }
        }
    }
}

// Rows whose bits fill whole bytes in groups of 1 to 8 rows go a group at
// a time from a byte's first bit on, from offsets of one digit to twelve,
// lsb or not, padded or not: the group way takes all but the rows at the
// ends of its runs under every kernel set; with a digit of the offset, its
// bit, a glyph, a value's digit or the line end changed in each row of a
// group in turn, or a glyph (the last one among them) another byte, the
// dump reads as the careful way reads it and the group way took the groups
// before that row.
TEST(Layout, BitRowsGoInGroupsThatFillBytes) {
    std::mt19937 rng(61);
    for (uint64_t start : {0ull, 0xF8ull, 0xFFFFF8ull, 0xFFFFFFFFF8ull}) {
        for (uint64_t w : {4, 5, 6, 7, 10, 12, 14, 16}) {
            const int64_t group = int64_t(8 / std::gcd(w, uint64_t(8)));
            const bitdump b = bitdumpof(rng, w, start);
            const unsigned bits = b.bits;
            const std::string& d = b.d;
            const int64_t rows = b.rows;
            const std::string& text = b.text;
            SCOPED_TRACE(testing::Message() << "options " << bits << ", w " << w << ", from " << start);
            // Each run of rows may end and start with a group's rows one at a time.
            const int64_t runs = int64_t(d.size() / 256) + 4;
            for (kernels::kset k : kernelsets()) {
                const read got = reverse(text, revblock, k);
                expectbytes(got, d);
                const revcounts& c = got.r.counts;
                EXPECT_LE(c.groupbits, c.tablebits) << kernels::name(k);
                EXPECT_EQ(c.groupbits % group, 0) << kernels::name(k);
                EXPECT_GE(c.groupbits, c.tablebits - 2 * group * runs) << kernels::name(k) << ": groups declined";
            }
            // The rows of a group in the middle, the first at a byte's first bit.
            const int64_t mid = rows / 2 / group * group;
            size_t row = text.find('\n', text.find(":| ")) + 1;
            for (int64_t i = 0; i < mid; ++i) row = text.find('\n', row) + 1;
            for (int64_t i = 0; i < group; ++i, row = text.find('\n', row) + 1) {
                const size_t colon = text.find(':', row), bar = text.find("| ", row), end = text.find('\n', row);
                // A place and the byte put there: 0 for the byte's own change (a glyph the other one).
                const std::pair<size_t, char> edits[] = {{colon - 3, 0},   {colon - 1, 0},        {colon + 2 + rng() % w, 0},
                                                         {colon + 2 + rng() % w, '+'}, {colon + 1 + w, '+'},
                                                         {bar + 2, 0},     {end - 1, 0},          {end, 0}};
                for (const auto& [at, to] : edits) {
                    std::string t = text;
                    const char c = t[at];
                    t[at] = to != 0    ? to
                            : c == '#' ? ' '
                            : c == ' ' ? '#'
                            : c == '9' ? 'A'
                            : std::isxdigit(c) ? char(c + 1)
                                               : '0';
                    SCOPED_TRACE(testing::Message() << "row " << mid + i << ", at " << at - row << " " << c << " to " << t[at]);
                    const read slow = reverse(t, 64);
                    for (kernels::kset k : kernelsets()) {
                        const read got = reverse(t, revblock, k);
                        expectascareful(got, slow);
                        EXPECT_GE(got.r.counts.groupbits, mid - 2 * group * runs) << kernels::name(k);
                    }
                }
            }
        }
    }
}

// Rows of 1 bit matched whole a byte at a time, from offsets of one digit
// to fourteen and across each digit more, with every option but squeeze
// and glyphs of one to four bytes, of one length or two: the byte way
// takes all but the last rows under every kernel set; with each byte of a
// row in the middle changed, one at a time, the dump reads as the careful
// way reads it, and the byte way took the bytes before that row.
TEST(Layout, BitRowsOfOneBitGoAByteAtATime) {
    std::mt19937 rng(59);
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {"\u00e9", "."}, {"\u2588", " "}, {"\u2588", "\u2592"}, {"@", "\U0001F600"}};
    for (uint64_t start : {0ull, 0xF0ull, 0xFF8ull, 0xFFFFF8ull, 0xFFFFFFF8ull, 0xFFFFFFFFFFF8ull, 0xFFFFFFFFFFFFF8ull}) {
        for (const auto& g : glyphs) {
            const unsigned bits = (unsigned(rng() % 8) & (std::max(g.first.size(), g.second.size()) > 2 ? ~2u : ~0u)) | 16;
            layout l = withglyphs(of(bits, start), g.first, g.second);
            l.bits = true;
            const std::string d = data(rng, 150 + rng() % 8, 3);
            const int64_t rows = int64_t(8 * d.size());
            const std::string text = laid(d, "f.bin", 1, l);
            SCOPED_TRACE(testing::Message() << "options " << bits << ", from " << start << ", glyphs " << l.x << l.y);
            for (kernels::kset k : kernelsets()) {
                const read got = reverse(text, revblock, k);
                expectbytes(got, d);
                const revcounts& c = got.r.counts;
                EXPECT_LE(c.bytebits, c.tailbits) << kernels::name(k);
                EXPECT_EQ(c.bytebits % 8, 0) << kernels::name(k);
                EXPECT_GE(c.bytebits, rows - 48) << kernels::name(k) << ": rows of 1 bit not taken a byte at a time";
            }
            const int64_t mid = rows / 2 + int64_t(rng() % 8);
            size_t row = text.find('\n', text.find(":| ")) + 1;
            for (int64_t i = 0; i < mid; ++i) row = text.find('\n', row) + 1;
            const size_t rowend = text.find('\n', row) + 1;
            for (size_t at = row; at < rowend; ++at) {
                std::string t = text;
                const char c = t[at];
                t[at] = c == l.x[0] ? l.y[0] : c == l.y[0] ? l.x[0] : c == '9' ? 'A' : std::isxdigit(c) ? char(c + 1) : '0';
                SCOPED_TRACE(testing::Message() << "row " << mid << ", at " << at - row << " " << int(c) << " to "
                                                << int(t[at]));
                const read slow = reverse(t, 64);
                for (kernels::kset k : kernelsets()) {
                    const read got = reverse(t, revblock, k);
                    expectascareful(got, slow);
                    EXPECT_GE(got.r.counts.bytebits, mid / 8 * 8) << kernels::name(k);
                }
            }
        }
    }
}

// The narrow and wide ways' bytes cross the output block: the rows' bits
// carried over its end, with lsb too, come out as the data.
TEST(Layout, BitRowsCrossTheOutputBlock) {
    std::mt19937 rng(43);
    for (uint64_t w : {1, 3, 7, 56, 57, 100, 1000}) {
        for (unsigned bits : {0u, 1u}) {
            layout l = of(bits, 0);
            l.bits = true;
            const std::string d = data(rng, revout + 100 + rng() % 50, 3);
            SCOPED_TRACE(testing::Message() << "options " << bits << ", w " << w);
            const std::string text = laid(d, "f.bin", w, l);
            for (kernels::kset k : kernelsets()) {
                const read got = reverse(text, revblock, k);
                expectbytes(got, d);
                const revcounts& c = got.r.counts;
                EXPECT_GE(w > 56 ? c.widebits : c.narrowbits, int64_t(8 * d.size() / w) - 10) << kernels::name(k);
                if (w == 1) {
                    // But the last rows of each block.
                    EXPECT_GE(c.bytebits, int64_t(8 * d.size()) - 32 * int64_t(text.size() / revblock + 1))
                        << kernels::name(k);
                }
            }
        }
    }
}

// Random edits among the rows the narrow and wide ways take, one at a
// time: each dump reads as the careful way reads it, its fault (line,
// column and text), its count of rows whose values differ and its bytes,
// and the fast way took the rows before the edit.
TEST(Layout, EditsAmongFastBitRowsAreTheCarefulWays) {
    std::mt19937 rng(47);
    const char swaps[] = {'#', ' ', '0', '1', '9', 'Z', '\n', '\r', '|', '.', ':', '*'};
    for (uint64_t w : {1, 2, 3, 7, 8, 9, 10, 12, 15, 16, 17, 55, 56, 57, 100, 1000}) {
        for (unsigned bits : {0u, 1u, 2u, 4u, 7u, 16u, 23u}) {
            layout l = of(bits, 0xFFE0 + rng() % 64);
            l.bits = true;
            if (rng() % 3 == 0) l = withglyphs(l, bits & 2 ? "\u00e9" : "\u2588", ".");  // doubled, one that fits a word
            const std::string d = data(rng, 40 * w / 8 + 30, 3);
            const std::string text = laid(d, "f.bin", w, l);
            const size_t first = text.find('\n', text.find(":| ")) + 1;
            for (int e = 0; e < 6; ++e) {
                std::string t = text;
                const size_t at = first + (t.size() - first) / 3 + rng() % ((t.size() - first) / 2);
                t[at] = swaps[rng() % sizeof swaps];
                SCOPED_TRACE(testing::Message() << "options " << bits << ", w " << w << ", at " << at << " "
                                                << int(text[at]) << " to " << int(t[at]));
                const read slow = reverse(t, 64);
                for (kernels::kset k : kernelsets()) {
                    SCOPED_TRACE(kernels::name(k));
                    const read got = reverse(t, revblock, k);
                    expectascareful(got, slow);
                    EXPECT_GE(w > 56 ? got.r.counts.widebits : got.r.counts.narrowbits, 1);
                    if (w > 56) {
                        EXPECT_EQ(got.r.counts.narrowbits, 0);
                    } else if (w <= 3) {
                        EXPECT_GE(got.r.counts.tailbits, 1);
                        if (w == 1) {
                            EXPECT_GE(got.r.counts.bytebits, 8);
                        }
                    } else if (l.x.size() == 1) {
                        EXPECT_GE(got.r.counts.wordbits, 1);
                        if (w <= 16 && !l.dbl) {
                            EXPECT_GE(got.r.counts.tablebits, 1);
                        }
                    }
                }
            }
        }
    }
}

// A fault in the middle of many rows (bands, rows of bits) the fast way takes: it
// hands the row over, and the fault is the careful way's, line, column and
// text.
TEST(Layout, FaultsAmongFastRowsAreTheCarefulWays) {
    std::mt19937 rng(29);
    const struct {
        const char* what;
        char from, to;
    } edits[] = {{"a glyph", '#', 'Z'}, {"an offset digit", ':', 'A'}, {"a value", '|', '!'}};
    for (unsigned bits : {1u, 2u, 3u, 4u, 7u, 15u, 32u, 33u, 39u, 64u, 65u, 66u, 71u}) {
        for (uint64_t n : {1, 3, 10, 16}) {
            layout l = of(bits & 31, 0);
            l.vertical = bits & 32;
            l.bits = bits & 64;
            const std::string d = data(rng, 200 * n, 3);
            const std::string text = laid(d, "f.bin", n, l);
            for (const auto& e : edits) {
                std::string t = text;
                const size_t at = t.find(e.from, t.size() / 2);
                ASSERT_NE(at, std::string::npos);
                t[at] = e.to;
                if (l.dbl && e.from == '#') t[at] = '#', t[at + 1] = ' ';  // halves that differ
                SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", " << e.what);
                const read slow = reverse(t, 64);
                EXPECT_EQ(slow.r.counts.wholerows, 0);
                for (kernels::kset k : kernelsets()) {
                    const read got = reverse(t, revblock, k);
                    EXPECT_EQ(got.r.status, slow.r.status) << kernels::name(k);
                    EXPECT_EQ(faulttext("d", got.r.fault), faulttext("d", slow.r.fault)) << kernels::name(k);
                    EXPECT_EQ(got.r.mismatched, slow.r.mismatched) << kernels::name(k);
                    EXPECT_TRUE(got.bytes == slow.bytes) << kernels::name(k);
                    EXPECT_GE(got.r.counts.wholerows, 1) << kernels::name(k);
                }
            }
        }
    }
}

// The complete rows a dump shows: lines with an offset and the "|" before
// their values; and its "*" lines.
int64_t rowsshown(const std::string& text, int64_t* stars = nullptr) {
    int64_t rows = 0;
    if (stars != nullptr) *stars = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = std::min(text.find('\n', at), text.size());
        if (std::isxdigit(static_cast<unsigned char>(text[at])) && text.find('|', at) < nl) ++rows;
        if (stars != nullptr && text[at] == '*') ++*stars;
        at = nl + 1;
    }
    return rows;
}

// Rows of one and two bytes in every glyph kind (one byte, one length,
// two lengths, a set glyph of a space), with lsb, double and pad, squeezed
// or not, ranged or not, across the fifth digit of the offsets, in whole
// blocks and in small ones: the narrow way takes all but the last few rows
// (within its look-ahead of the end) and the "*" lines among them, and gives
// the careful way's bytes. Rows of three bytes, and doubled glyphs too long
// for a word, are not for it. Under the vector kernel sets, every row of one
// byte of glyphs of up to 3 bytes it takes is read whole (of up to 2, at
// these offsets, compared from its offset), and every row of two bytes of
// one-byte glyphs, doubled or not, by its compares.
TEST(Layout, NarrowRowsTakeTheirRows) {
    std::mt19937 rng(43);
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {" ", "#"}, {"\u2588", " "}, {"\u2588", "\u2591"}, {"\u00e9", "."}, {"@", "\U0001F600"}};
    for (unsigned bits = 0; bits < 32; ++bits) {
        for (uint64_t n : {1, 2, 3}) {
            for (const auto& g : glyphs) {
                layout l = withglyphs(of(bits, 0xFFF0 - 30 * n + rng() % 8), g.first, g.second);
                const size_t len = n * (60 + rng() % 40) + rng() % n;
                const std::string d = data(rng, len, l.squeeze ? 2 : 3);
                const std::string text = laid(d, "f.bin", n, l);
                int64_t stars = 0;
                const int64_t rows = rowsshown(text, &stars);
                const bool fits = n <= 2 && (!l.dbl || std::max(g.first.size(), g.second.size()) <= 2);
                const bool whole = fits && n == 1 && std::max(g.first.size(), g.second.size()) * (l.dbl ? 2 : 1) <= 3;
                const bool full = whole && std::max(g.first.size(), g.second.size()) * (l.dbl ? 2 : 1) <= 2;
                // Glyphs of one length compared from the offset, or of more
                // than a byte gathered by pext: the line end from a word.
                const bool nlword = whole && g.first.size() == g.second.size() &&
                                    (full || (g.first.size() * (l.dbl ? 2 : 1) >= 2 && kernels::fastpext()));
                const bool two = n == 2 && g.first.size() == 1 && g.second.size() == 1;
                SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", glyphs " << l.x << l.y);
                const read slow = reverse(text, 64);
                expectbytes(slow, d);
                EXPECT_EQ(slow.r.counts.narrowrows, 0);
                EXPECT_EQ(slow.r.counts.narrowstars, 0);
                for (kernels::kset k : kernelsets()) {
                    for (size_t block : {revblock, size_t(1000)}) {
                        SCOPED_TRACE(testing::Message() << kernels::name(k) << ", block " << block);
                        const read got = reverse(text, block, k, revwindow, block == revblock ? SIZE_MAX : 333);
                        expectbytes(got, d);
                        const revcounts& c = got.r.counts;
                        EXPECT_EQ(c.wholerows + c.carefulrows, rows);
                        EXPECT_LE(c.narrowrows, c.wholerows);
                        EXPECT_LE(c.narrowstars, stars);
                        if (whole && k != kernels::kset::scalar)
                            EXPECT_EQ(c.wholenarrow, c.narrowrows) << "rows not read whole";
                        else
                            EXPECT_EQ(c.wholenarrow, 0);
                        if (nlword && (full ? k != kernels::kset::scalar : k == kernels::kset::avx2))
                            EXPECT_EQ(c.nlwords, c.wholenarrow) << "line ends not found in a word";
                        else
                            EXPECT_EQ(c.nlwords, 0);
                        if (full && k != kernels::kset::scalar)
                            EXPECT_EQ(c.fullnarrow, c.narrowrows) << "rows not compared from their offsets";
                        else
                            EXPECT_EQ(c.fullnarrow, 0);
                        if (two && k != kernels::kset::scalar)
                            EXPECT_EQ(c.tworows, c.narrowrows) << "rows of two bytes not told by compares";
                        else
                            EXPECT_EQ(c.tworows, 0);
                        if (!fits) {
                            EXPECT_EQ(c.narrowrows, 0);
                            EXPECT_EQ(c.narrowstars, 0);
                        } else if (block == revblock) {
                            EXPECT_GE(c.narrowrows, rows - 4) << "rows the narrow way left";
                            EXPECT_GE(c.narrowstars, stars - 2) << "\"*\" lines the narrow way left";
                        } else {
                            EXPECT_GE(c.narrowrows, rows / 4) << "rows the narrow way left";
                            EXPECT_GE(c.narrowstars, stars / 4) << "\"*\" lines the narrow way left";
                        }
                    }
                }
            }
        }
    }
}

// t with k bytes at i replaced by what.
std::string cut(const std::string& t, size_t i, size_t k, const char* what) {
    return t.substr(0, i) + what + t.substr(i + k);
}

// A row among those the narrow way takes, edited: a fault, a value that
// differs, or an edit the reader allows. The narrow way hands it over, and
// the run is the careful way's: status, fault, line, column, the rows whose
// values differ, the bytes; after an edit allowed, it takes the rows again.
TEST(Layout, NarrowRowsHandOverWhatTheyCannotRead) {
    std::mt19937 rng(47);
    const struct {
        const char* what;
        std::string (*edit)(std::string line);
        bool resumes;  // the rows after it are read, the narrow way
    } edits[] = {
        {"a stray glyph", [](std::string t) { return cut(t, t.find(": ") + 3, 1, "Z"); }, false},
        {"a glyph short", [](std::string t) { return cut(t, t.find('|') - 1, 1, ""); }, false},
        {"an offset digit", [](std::string t) { return cut(t, 0, 1, "F"); }, false},
        {"the last offset digit",
         [](std::string t) {
             const size_t i = t.find(':') - 1;
             t[i] = t[i] == '7' ? '8' : '7';
             return t;
         },
         false},
        {"no blank after the offset", [](std::string t) { return cut(t, t.find(':') + 1, 1, ""); }, false},
        {"a value", [](std::string t) { return cut(t, t.find("| ") + 2, 0, "1"); }, true},
        {"a value missing", [](std::string t) { return t.substr(0, t.find('|') + 1) + "\n"; }, true},
        {"no trailing blank", [](std::string t) { return cut(t, t.size() - 2, 1, ""); }, true},
        {"a CRLF", [](std::string t) { return cut(t, t.size() - 1, 0, "\r"); }, true},
        {"a line end lost", [](std::string t) { return t.substr(0, t.size() - 1); }, false},
        {"a line end in the values", [](std::string t) { return cut(t, t.find("| ") + 3, 0, "\n"); }, false},
        {"halves that differ", [](std::string t) { return cut(t, t.find(": ") + 2, 2, "# "); }, false},
        {"a star", [](std::string t) { return "*\n" + t; }, false},
    };
    const std::vector<std::pair<std::string, std::string>> glyphs = {{"#", " "}, {"\u2588", " "}, {"\u00e9", "."}};
    for (unsigned bits : {0u, 1u, 2u, 4u, 7u}) {
        for (uint64_t n : {1, 2}) {
            for (const auto& g : glyphs) {
                const layout l = withglyphs(of(bits, 0), g.first, g.second);
                const std::string d = data(rng, 300 * n, 3);
                const std::string text = laid(d, "f.bin", n, l);
                const int64_t rows = rowsshown(text);
                for (const auto& e : edits) {
                    // The line of row 150.
                    size_t at = 0;
                    for (int i = 0; i < 152; ++i) at = text.find('\n', at) + 1;
                    const size_t nl = text.find('\n', at);
                    const std::string t = text.substr(0, at) + e.edit(text.substr(at, nl + 1 - at)) + text.substr(nl + 1);
                    SCOPED_TRACE(testing::Message() << "options " << bits << ", n " << n << ", glyphs " << l.x << l.y
                                                    << ", " << e.what);
                    const read slow = reverse(t, 64);
                    for (kernels::kset k : kernelsets()) {
                        SCOPED_TRACE(kernels::name(k));
                        const read got = reverse(t, revblock, k);
                        expectascareful(got, slow);
                        if (!l.dbl || g.first.size() <= 2) {
                            EXPECT_GE(got.r.counts.narrowrows, 150);
                            // The other ways read a few rows after it.
                            if (e.resumes) {
                                EXPECT_GE(got.r.counts.narrowrows, rows - 70);
                            }
                        }
                        // Rows of one byte read whole, under the vector sets.
                        if (n == 1 && g.first.size() * (l.dbl ? 2 : 1) <= 3 && k != kernels::kset::scalar) {
                            EXPECT_GE(got.r.counts.wholenarrow, 150);
                            if (e.resumes) {
                                EXPECT_GE(got.r.counts.wholenarrow, rows - 70);
                            }
                            // Glyphs of one length compared from the offset:
                            // a fault among rows whose line ends are found
                            // in a word.
                            if (g.first.size() == g.second.size()) {
                                EXPECT_EQ(got.r.counts.nlwords, got.r.counts.wholenarrow);
                            } else {
                                EXPECT_EQ(got.r.counts.nlwords, 0);
                            }
                            // Glyphs of up to 2 bytes: from the offset.
                            if (g.first.size() * (l.dbl ? 2 : 1) <= 2) {
                                EXPECT_EQ(got.r.counts.fullnarrow, got.r.counts.wholenarrow);
                            } else {
                                EXPECT_EQ(got.r.counts.fullnarrow, 0);
                            }
                        } else {
                            EXPECT_EQ(got.r.counts.wholenarrow, 0);
                            EXPECT_EQ(got.r.counts.fullnarrow, 0);
                        }
                        // Rows of two bytes of one-byte glyphs, by compares.
                        if (n == 2 && g.first.size() == 1 && k != kernels::kset::scalar) {
                            EXPECT_GE(got.r.counts.tworows, 150);
                            if (e.resumes) {
                                EXPECT_GE(got.r.counts.tworows, rows - 70);
                            }
                        } else {
                            EXPECT_EQ(got.r.counts.tworows, 0);
                        }
                    }
                }
            }
        }
    }
}

// Rows of two bytes from offsets of 1 to 12 digits, across a digit more
// and across the low byte's wrap, in every layout: the compares take all
// but the last few rows, and give the careful way's bytes.
TEST(Layout, TwoByteRowsOfEveryOffsetLength) {
    std::mt19937 rng(53);
    for (uint64_t start : {uint64_t(0), uint64_t(0xFF0), uint64_t(0xFFFFF0), uint64_t(0xFFFFFFF0), uint64_t(0xFFFFFFFFF0),
                           uint64_t(0xFFFFFFFFFE0)}) {
        for (unsigned bits : {16u, 17u, 18u, 20u, 23u}) {
            const layout l = of(bits, start);
            const std::string d = data(rng, 2 * (200 + rng() % 100), 3);
            const std::string text = laid(d, "f.bin", 2, l);
            const int64_t rows = rowsshown(text);
            SCOPED_TRACE(testing::Message() << "options " << bits << ", from " << start);
            for (kernels::kset k : kernelsets()) {
                SCOPED_TRACE(kernels::name(k));
                const read got = reverse(text, revblock, k);
                expectbytes(got, d);
                EXPECT_GE(got.r.counts.narrowrows, rows - 4);
                EXPECT_EQ(got.r.counts.tworows, k == kernels::kset::scalar ? 0 : got.r.counts.narrowrows);
            }
        }
    }
}

// Rows of one byte from offsets of 1 to 12 digits, across a digit more and
// across the wraps of the offsets' last two and four digits, in every
// layout: all but the last few are read whole under the vector kernel sets,
// compared from their offsets where the last offset's text and the longest
// row's after it fit 32 bytes, and give the careful way's bytes.
TEST(Layout, OneByteRowsOfEveryOffsetLength) {
    std::mt19937 rng(59);
    const std::vector<std::pair<std::string, std::string>> glyphs = {{"#", " "}, {"\u00e9", "."}, {"\u2588", " "}};
    for (uint64_t start : {uint64_t(0), uint64_t(0xFF80), uint64_t(0xFFFF80), uint64_t(0xFFFFF80),
                           uint64_t(0xFFFFFFFF80), uint64_t(0xFFFFFFFFF80)}) {
        for (unsigned bits : {16u, 17u, 18u, 20u, 22u}) {
            for (const auto& g : glyphs) {
                const layout l = withglyphs(of(bits, start), g.first, g.second);
                const size_t glyph = std::max(g.first.size(), g.second.size()) * (l.dbl ? 2 : 1);
                if (glyph > 3) continue;  // not read whole
                const std::string d = data(rng, 200 + rng() % 200, 3);
                const std::string text = laid(d, "f.bin", 1, l);
                const int64_t rows = rowsshown(text);
                const uint64_t end = start + d.size();
                const size_t len = hex(end - 1, l.pad ? hex(end, 0).size() : 0).size();
                const bool full = glyph <= 2 && len + 2 + 8 * glyph + 7 <= 32;
                SCOPED_TRACE(testing::Message() << "options " << bits << ", from " << start << ", glyphs " << l.x << l.y);
                for (kernels::kset k : kernelsets()) {
                    SCOPED_TRACE(kernels::name(k));
                    const read got = reverse(text, revblock, k);
                    expectbytes(got, d);
                    const revcounts& c = got.r.counts;
                    EXPECT_GE(c.narrowrows, rows - 4);
                    EXPECT_EQ(c.wholenarrow, k == kernels::kset::scalar ? 0 : c.narrowrows);
                    EXPECT_EQ(c.fullnarrow, full && k != kernels::kset::scalar ? c.narrowrows : 0);
                }
            }
        }
    }
}

// Rows of one byte read whole, under the vector kernel sets, in a block
// long enough for two streams, offsets of one run: each stream takes its
// rows up to the row where the other starts or the block's margin, and the
// two take all the narrow way takes; the walk's rows go in one. A fault in
// the first stream, at the second's first row or in the second stream, is
// read as the careful way reads it: the second's rows count only where the
// first met it, and those up to the fault are kept.
// The row's offset moved by d, in as many digits.
void step(std::string& t, int d) {
    const size_t c = t.find(':');
    t = hex(std::stoull(t.substr(0, c), nullptr, 16) + uint64_t(int64_t(d)), c) + t.substr(c);
}

TEST(Layout, NarrowRowsInTwoStreams) {
    std::mt19937 rng(53);
    const struct {
        const char* what;
        void (*edit)(std::string& line);
        bool offset;  // the second stream's first offset is not its row's
    } edits[] = {
        {"a stray glyph", [](std::string& t) { t[t.find(": ") + 2] = 'Z'; }, false},
        {"a value", [](std::string& t) { t[t.find("| ") + 2] = t[t.find("| ") + 2] == '9' ? '8' : '9'; }, false},
        {"an offset digit", [](std::string& t) { t[t.find(':') - 4] = 'F'; }, true},
        {"an offset one more", [](std::string& t) { step(t, 1); }, true},
        {"an offset one less", [](std::string& t) { step(t, -1); }, true},
    };
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"#", " "}, {"\u2588", " "}, {"\u2588", "\u2591"}, {"\u00e9", "."}};
    constexpr int64_t rows = 2000, first = 0x1000;
    for (unsigned bits : {0u, 1u, 2u, 4u, 7u}) {
        for (const auto& g : glyphs) {
            if ((bits & 2) && g.first.size() > 2) continue;  // doubled, too long for the narrow way
            const layout l = withglyphs(of(bits | 16, first), g.first, g.second);
            const std::string d = data(rng, rows, 3);
            const std::string text = laid(d, "f.bin", 1, l);
            std::vector<size_t> at;  // each row's line
            for (size_t i = text.find(hex(first, 0) + ":"); at.size() < rows; i = text.find('\n', i) + 1) at.push_back(i);
            SCOPED_TRACE(testing::Message() << "options " << bits << ", glyphs " << l.x << l.y);
            for (kernels::kset k : kernelsets()) {
                SCOPED_TRACE(kernels::name(k));
                const read clean = reverse(text, revblock, k);
                expectbytes(clean, d);
                const revcounts& c = clean.r.counts;
                // Rows read whole go in two streams; the walk's in one.
                const bool two = k != kernels::kset::scalar && g.first.size() * ((bits & 2) ? 2 : 1) <= 3;
                if (two) {
                    EXPECT_EQ(c.pairfirst + c.pairsecond, c.narrowrows) << "rows of one stream alone";
                    EXPECT_GE(c.pairfirst, rows / 3);
                    EXPECT_GE(c.pairsecond, rows / 3);
                } else {
                    EXPECT_EQ(c.pairfirst + c.pairsecond, 0);
                    EXPECT_GE(c.narrowrows, rows - 8);
                }
                // The second's first row: the narrow way takes them all.
                const int64_t cut = two ? c.pairfirst : rows / 2;
                for (const auto& e : edits) {
                    for (int64_t f : {cut / 2, cut - 1, cut, cut + 1, cut + 2, (cut + rows) / 2}) {
                        SCOPED_TRACE(testing::Message() << e.what << " in row " << f << ", the second from " << cut);
                        const size_t i = at[size_t(f)], nl = text.find('\n', i);
                        std::string line = text.substr(i, nl - i);
                        e.edit(line);
                        const std::string t = text.substr(0, i) + line + text.substr(nl);
                        const read slow = reverse(t, 64);
                        const read got = reverse(t, revblock, k);
                        expectascareful(got, slow);
                        const revcounts& gc = got.r.counts;
                        // The second's first row, at an offset the first does not reach: no join.
                        const bool joined = two && (f > cut || (f == cut && !e.offset));
                        if (got.r.status == revresult::done) {  // read on past a value that differs
                            if (joined) {
                                EXPECT_GE(gc.pairsecond, f - cut);
                            }
                            EXPECT_GE(gc.narrowrows, rows - 8);
                        } else {
                            EXPECT_EQ(gc.narrowrows, f);
                            EXPECT_EQ(gc.pairfirst, joined ? cut : 0);
                            EXPECT_EQ(gc.pairsecond, joined ? f - cut : 0);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorlex::test
