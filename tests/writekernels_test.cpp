// The writer's kernels called directly: every kit of every kernel set this
// processor runs against the scalar kit, and the scalar kit against the
// plain texts and the tests' reference dump; and the counts that show each
// fast path took the rows it is for.
#include "converter/kernels/write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "converter/engine/dump.h"
#include "converter/format/bits.h"
#include "converter/kernels/write_rows.h"
#include "fakes.h"
#include "layoutref.h"
#include "kernelsets.h"

namespace quorlex::test {
namespace {

using kernels::kset;

// The glyphs a kit is asked for: the default ones (the rowkit), chosen
// one-byte glyphs, or glyphs of several bytes (the styled kits).
// The layouts' bit order and doubled glyphs are glyph sets too.
struct look {
    const char* what;
    std::string set, clear;
    bool lsb = false, dbl = false;
    bool plain() const { return set == "#" && clear == " " && !lsb && !dbl; }
    // A byte's glyphs.
    std::string glyphs(unsigned b) const {
        std::string t;
        for (unsigned i = 0; i < 8; ++i)
            for (int k = 0; k < (dbl ? 2 : 1); ++k) t += b & format::mask(i, lsb) ? set : clear;
        return t;
    }
};

const look looks[] = {{"default", "#", " "},
                      {"one-byte glyphs", "@", "."},
                      {"UTF-8 glyphs", "\xe2\x96\x88", " "},
                      {"four- and two-byte glyphs", "\xf0\x9f\x98\x80", "\xc3\xa9"},
                      {"lsb", "#", " ", true},
                      {"lsb, one-byte glyphs", "@", ".", true},
                      {"double", "#", " ", false, true},
                      {"lsb, double UTF-8 glyphs", "\xe2\x96\x88", " ", true, true},
                      {"double four- and two-byte glyphs", "\xf0\x9f\x98\x80", "\xc3\xa9", false, true}};

struct glyphtables {
    std::unique_ptr<kernels::glyphset> g = std::make_unique<kernels::glyphset>();
    std::unique_ptr<char[][64]> big;
};

glyphtables glyphsof(const look& l) {
    glyphtables t;
    kernels::glyphset* g = t.g.get();
    size_t most = 0;
    for (unsigned b = 0; b < 256; ++b) most = std::max(most, l.glyphs(b).size());
    g->wide = most > 8;
    g->set = l.set[0];
    g->clear = l.clear[0];
    g->lanes = format::lanemasks(l.lsb);
    if (most > 32) {
        t.big = std::make_unique<char[][64]>(256);
        g->big = t.big.get();
    }
    for (unsigned b = 0; b < 256; ++b) {
        const std::string text = l.glyphs(b);
        std::memcpy(g->big ? t.big[b] : g->text[b], text.data(), text.size());
        g->len[b] = static_cast<unsigned char>(text.size());
    }
    return t;
}

// One kit of one set with one look, called as the writer calls it.
class kit {
public:
    kit(kset k, const look& l) {
        if (!l.plain()) {
            tables_ = glyphsof(l);
            gs_ = tables_.g.get();
            styled_ = kernels::stylekit(k, gs_->wide, gs_->big != nullptr);
        }
        plain_ = kernels::writekit(k);
    }
    char* glyphs(char* o, const unsigned char* s, size_t count) const {
        return styled_ ? styled_->glyphs(o, s, count, *gs_) : plain_->glyphs(o, s, count);
    }
    char* values(char* o, const unsigned char* s, size_t count) const { return plain_->values(o, s, count); }
    char* rows(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start, kernels::offsettext& h,
               kernels::rowcounts& c) const {
        return styled_ ? styled_->rows(o, s, n, count, start, h, c, *gs_) : plain_->rows(o, s, n, count, start, h, c);
    }
    size_t squeeze(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                   kernels::offsettext& h, kernels::rowcounts& c) const {
        return styled_ ? styled_->squeeze(o, s, n, count, start, h, c, *gs_)
                       : plain_->squeeze(o, s, n, count, start, h, c);
    }
private:
    glyphtables tables_;
    const kernels::glyphset* gs_ = nullptr;
    const kernels::rowkit* plain_ = nullptr;
    const kernels::styledkit* styled_ = nullptr;
};

// Input with the room past its end the kernels may load, output with the
// room they may store past their text.
struct buffers {
    explicit buffers(const std::string& data, size_t outlen)
        : in(data.size() + kernels::overread, 0xA5), out(outlen + kernels::overwrite, '\x7f') {
        std::memcpy(in.data(), data.data(), data.size());
    }
    std::vector<unsigned char> in;
    std::vector<char> out;
    std::string text(const char* end) const { return std::string(out.data(), size_t(end - out.data())); }
};

// The most text count rows of n bytes take with any glyphs.
size_t room(size_t n, size_t count) { return count * (kernels::rowtext(n) + 56 * n); }

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
    return b;
}

// Rows of n bytes: random, every byte value in turn, and rows that repeat
// the row before in runs of one to five (the last row always differs).
std::vector<std::pair<std::string, std::string>> inputs(size_t n, size_t rows, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> v;
    v.emplace_back("random", randombytes(n * rows, seed));
    std::string all(n * rows, '\0');
    for (size_t i = 0; i < all.size(); ++i) all[i] = char(i * 7 + i / 256);
    v.emplace_back("every value", all);
    std::string runs;
    while (runs.size() < n * (rows - 1)) {
        const std::string r = randombytes(n, unsigned(rng()));
        for (size_t e = 1 + rng() % 5; e > 0; --e) runs += r;
    }
    runs.resize(n * (rows - 1));
    std::string last = runs.empty() ? randombytes(n, seed) : runs.substr(runs.size() - n);
    last[n / 2] = char(last[n / 2] ^ 0x40);
    v.emplace_back("runs", runs + last);
    return v;
}

// The text the tests' reference dump has for the rows of data in a style:
// from after the first row's break to the end of the last row's.
std::string referencerows(const std::string& data, size_t n, uint64_t start, const look& l, bool squeeze,
                          bool pad = false) {
    dumpstyle st;
    st.first = int64_t(start);
    st.ranged = true;
    st.set = l.set;
    st.clear = l.clear;
    st.squeeze = squeeze;
    st.lsb = l.lsb;
    st.dbl = l.dbl;
    st.pad = pad;
    const std::string ref = l.lsb || l.dbl || pad ? layoutref(data, "k", int(n), st) : reference(data, "k", int(n), st);
    std::string first = ":| \n" + hex(start) + ": ";
    if (pad) first = ref.substr(ref.find(":| \n"), ref.find(": ", ref.find(":| \n") + 4) + 2 - ref.find(":| \n"));
    const std::string end = l.glyphs(255);
    const size_t a = ref.find(first) + first.size();
    return ref.substr(a, ref.rfind(end + "\nEnd of file") - a);
}

const size_t widths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  15,   16,  17,  18,  19,
                         20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                         63, 64, 100, 1000, 4096, 4099};

// Row offsets: from 0, across 256 and a new digit, and far up.
const uint64_t starts[] = {0, 0xF3, 0xFFFF0, 0xFFFFFFFFFF00ull};

TEST(WriteKernels, GlyphsAndValuesOfEveryCount) {
    for (const look& l : looks) {
        for (kset k : kernelsets()) {
            const kit scalar(kset::scalar, l), fast(k, l);
            for (size_t count = 0; count <= 300; count += count < 40 ? 1 : 37) {
                for (const auto& [what, data] : inputs(1, count + 1, unsigned(count))) {
                    SCOPED_TRACE(testing::Message() << l.what << ", " << kernels::name(k) << ", " << count << " "
                                                    << what << " bytes");
                    const std::string bytes = data.substr(0, count);
                    std::string glyphs, values;
                    for (unsigned char b : bytes) {
                        glyphs += l.glyphs(b);
                        values += std::to_string(b) + " ";
                    }
                    buffers a(bytes, 64 * count), b(bytes, 64 * count);
                    const auto* s = a.in.data();
                    ASSERT_EQ(a.text(scalar.glyphs(a.out.data(), s, count)), glyphs);
                    ASSERT_EQ(b.text(fast.glyphs(b.out.data(), b.in.data(), count)), glyphs);
                    ASSERT_EQ(a.text(scalar.values(a.out.data(), s, count)), values);
                    ASSERT_EQ(b.text(fast.values(b.out.data(), b.in.data(), count)), values);
                }
            }
        }
    }
}

// Rows through the row loop, by the offset text kept between calls, in
// two calls; the rows of 1 to 16 bytes by the loops of those widths.
TEST(WriteKernels, RowsOfEveryWidth) {
    for (const look& l : looks) {
        for (size_t n : widths) {
            const size_t count = n <= 64 ? 300 : 5;
            for (uint64_t start : starts) {
                for (const auto& [what, data] : inputs(n, count, unsigned(n + start))) {
                    const std::string want = referencerows(data, n, start, l, false);
                    for (kset k : kernelsets()) {
                        SCOPED_TRACE(testing::Message() << l.what << ", " << kernels::name(k) << ", rows of " << n
                                                        << " from " << hex(start) << ", " << what);
                        buffers b(data, room(n, count));
                        kernels::offsettext h;
                        kernels::rowcounts c;
                        const kit rows(k, l);
                        const size_t first = count / 3;
                        char* o = rows.rows(b.out.data(), b.in.data(), n, first, start, h, c);
                        o = rows.rows(o, b.in.data() + first * n, n, count - first, start + first * n, h, c);
                        // The scalar kit against the reference, the others
                        // against it and so against the reference too.
                        ASSERT_EQ(b.text(o), want);
                        ASSERT_EQ(c.fixed, n <= 16 ? count : 0);
                        ASSERT_EQ(c.general, n <= 16 ? 0 : count);
                    }
                }
            }
        }
    }
}

// Padded offsets, in the row loops of every width: each offset as wide as
// the last row's, across 256 and a new digit.
TEST(WriteKernels, PaddedOffsets) {
    for (const look& l : {looks[0], looks[4]}) {
        for (size_t n : {size_t(1), size_t(3), size_t(16), size_t(17), size_t(100)}) {
            const size_t count = 300;
            for (uint64_t start : starts) {
                const std::string data = randombytes(n * count, unsigned(n));
                const std::string want = referencerows(data, n, start, l, false, true);
                for (kset k : kernelsets()) {
                    SCOPED_TRACE(testing::Message() << l.what << ", " << kernels::name(k) << ", rows of " << n
                                                    << " from " << hex(start));
                    buffers b(data, room(n, count));
                    kernels::offsettext h;
                    kernels::padoffsets(h, unsigned(hex(start + n * count).size()));
                    kernels::rowcounts c;
                    const kit rows(k, l);
                    char* o = rows.rows(b.out.data(), b.in.data(), n, count, start, h, c);
                    ASSERT_EQ(b.text(o), want);
                }
            }
        }
    }
}

// The squeeze loop (rows of 1 to 16 bytes) on rows whose last differs from
// the one before, so that it does them all: the reference's squeezed rows,
// the offset text kept as the row loop keeps it; on rows that never repeat,
// most of them handed on to the row loop unlooked-at.
TEST(WriteKernels, SqueezedRowsOfEveryNarrowWidth) {
    for (const look& l : looks) {
        for (kset k : kernelsets()) {
            const kit scalar(kset::scalar, l), fast(k, l);
            for (size_t n = 1; n <= 17; ++n) {
                const size_t count = 400;
                for (uint64_t start : starts) {
                    auto cases = inputs(n, count, unsigned(7 * n + start));
                    std::string distinct;
                    for (size_t r = 0; r < count; ++r)
                        for (size_t i = 0; i < n; ++i) distinct += char(r * 31 + i * 7 + 1);
                    cases.emplace_back("rows that never repeat", distinct);
                    for (const auto& [what, data] : cases) {
                        SCOPED_TRACE(testing::Message() << l.what << ", " << kernels::name(k) << ", rows of " << n
                                                        << " from " << hex(start) << ", " << what);
                        std::string got[2];
                        kernels::offsettext after[2];
                        const kit* kits[2] = {&scalar, &fast};
                        for (int i = 0; i < 2; ++i) {
                            buffers b(data, room(n, count));
                            kernels::offsettext& h = after[i];
                            kernels::rowcounts c;
                            char* o = b.out.data();
                            const size_t done = kits[i]->squeeze(o, b.in.data(), n, count, start, h, c);
                            got[i] = b.text(o);
                            if (n > 16) {
                                ASSERT_EQ(done, 0u) << "a squeeze loop for a width it has none for";
                                continue;
                            }
                            ASSERT_EQ(done, count);
                            if (what == std::string("rows that never repeat")) {
                                ASSERT_GE(c.skipped + 32, count) << "the squeeze loop looked at every row";
                            }
                            // The offset text goes on as the row loop's would.
                            o = kits[i]->rows(o, b.in.data(), n, 1, start + count * n, h, c);
                            got[i] = b.text(o);
                        }
                        if (n > 16) continue;
                        const std::string want =
                            referencerows(data + data.substr(0, n), n, start, l, true);
                        ASSERT_EQ(got[0], want);
                        ASSERT_EQ(got[1], got[0]);
                        ASSERT_EQ(after[1].high, after[0].high);
                    }
                }
            }
        }
    }
}

// Every set has kits of its own: a registry that hands out another set's
// kits (the scalar ones, say) would pass every test above.
TEST(WriteKernels, EachSetHasItsOwnKits) {
    for (kset a : kernelsets()) {
        for (kset b : kernelsets()) {
            if (a == b) continue;
            EXPECT_NE(kernels::writekit(a), kernels::writekit(b)) << kernels::name(a) << " " << kernels::name(b);
            EXPECT_NE(kernels::stylekit(a, false), kernels::stylekit(b, false))
                << kernels::name(a) << " " << kernels::name(b);
        }
        EXPECT_NE(kernels::stylekit(a, false), kernels::stylekit(a, true)) << kernels::name(a);
    }
    if (kernels::runs(kset::avx2)) {
        EXPECT_NE(kernels::stylekit(kset::avx2, true), kernels::stylekit(kset::scalar, true));
    }
}

// The writer's paths: rows that fit the output block go through a row loop
// whole, unless a read ends inside them; wider ones are written piecemeal.
TEST(WriteKernels, TheWriterWritesRowsWholeWhereTheyFit) {
    const size_t size = 4 * dumper::inblock + 100;
    const std::string data = randombytes(size, 3);
    const struct {
        int n;
        const char* set;
        bool squeeze;
        bool whole;
    } cases[] = {{1, "#", false, true},       {16, "#", false, true},      {17, "#", false, true},
                 {100, "@", false, true},     {4096, "#", false, true},    {16384, "#", false, true},
                 {16385, "#", false, false},  {7000, "\xe2\x96\x88", false, true},
                 {7500, "\xe2\x96\x88", false, false}, {1, "#", true, true},       {16, "@", true, true},
                 {100, "#", true, true}};
    for (kset k : kernelsets()) {
        for (const auto& c : cases) {
            for (size_t chunk : {SIZE_MAX, size_t(10000)}) {
                SCOPED_TRACE(testing::Message() << kernels::name(k) << ", rows of " << c.n << ", glyph " << c.set
                                                << (c.squeeze ? ", squeezed" : "") << ", reads of " << chunk);
                dumpstyle st;
                st.set = c.set;
                st.squeeze = c.squeeze;
                dumper d(int64_t(size), c.n, k, st);
                ASSERT_TRUE(d.ok());
                memsource in(data, chunk);
                stringsink out;
                ASSERT_EQ(d.write(in, out, "w"), dumpstatus::done);
                const uint64_t rows = size / size_t(c.n);
                const kernels::rowcounts& got = d.counts();
                // Squeezed, the rows held back are not written at all.
                if (c.squeeze) EXPECT_LE(got.whole + got.piecemeal, rows);
                else EXPECT_EQ(got.whole + got.piecemeal, rows);
                if (c.whole) {
                    // Only a row cut by the end of a read, one a read at most.
                    EXPECT_LE(got.piecemeal, chunk == SIZE_MAX ? size / dumper::inblock + 1 : size / chunk + 1);
                    if (c.squeeze) {
                        // The squeeze loop writes rows itself, or hands them on.
                        EXPECT_LE(got.fixed + got.general + got.skipped, got.whole);
                        if (c.n <= 16) {
                            EXPECT_GE(got.skipped, got.whole / 2);
                        }
                    } else {
                        EXPECT_EQ(got.fixed + got.general, got.whole);
                    }
                    if (c.n <= 16) EXPECT_EQ(got.general, 0u);
                    else EXPECT_EQ(got.fixed, 0u);
                } else {
                    EXPECT_EQ(got.whole, 0u);
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorlex::test
