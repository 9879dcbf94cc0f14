// The reader's kernels, each family at every kernel set this processor
// runs, against its scalar reference, and the reference against texts made
// here: glyph runs of every length, a wrong glyph at every position, value
// texts right, wrong at every byte, short and cut.
#include "converter/kernels/read.h"
#include "converter/format/offsets.h"
#include "converter/kernels/read_mixed.h"
#include "converter/kernels/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernelsets.h"

namespace quorlex::test {
namespace {

using kernels::kset;

// The text in a buffer of exactly its length, so that a look past its end
// is caught by the sanitizer build.
struct exact {
    explicit exact(const std::string& t) : len(t.size()), b(new unsigned char[t.size() + 1]) {
        std::memcpy(b.get(), t.data(), t.size());
    }
    size_t len;
    std::unique_ptr<unsigned char[]> b;
};

// A byte's glyphs, x for a set bit, the most significant first.
std::string glyphsof(const std::string& bytes, const std::string& x, const std::string& y) {
    std::string t;
    for (const char c : bytes)
        for (int i = 7; i >= 0; --i) t += (static_cast<unsigned char>(c) >> i & 1) != 0 ? x : y;
    return t;
}

// The values as the writer puts them, without the last one's space.
std::string valuesof(const std::string& bytes) {
    std::string t;
    for (const char c : bytes) t += std::to_string(static_cast<unsigned char>(c)) + " ";
    if (!t.empty()) t.pop_back();
    return t;
}

std::string randombytes(std::mt19937& rng, size_t len) {
    std::string s(len, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// What a glyph kernel did: where it stopped, the glyphs it counted, the
// bytes it wrote.
struct gathered {
    size_t p;
    uint64_t g;
    std::string row;
    bool operator==(const gathered& o) const { return p == o.p && g == o.g && row == o.row; }
};

std::ostream& operator<<(std::ostream& os, const gathered& r) { return os << "stop " << r.p << ", glyphs " << r.g; }

// Every length of run up to 40 bytes, then each of the 256 bytes' glyphs
// with one glyph wrong at each position; from where, with room for how many.
struct glyphcase {
    std::string text, why;
    size_t p;
    uint64_t g, gmax;
};

std::vector<glyphcase> glyphcases(std::mt19937& rng, const std::string& x, const std::string& y,
                                  const std::string& wrong, const std::string& odd = "") {
    std::vector<glyphcase> cs;
    for (size_t len = 0; len <= 40; ++len) {
        const std::string run = glyphsof(randombytes(rng, len), x, y);
        for (const std::string& after : {std::string("| 1 2 3\n"), std::string(), wrong + run}) {
            const std::string t = run + after;
            const uint64_t bytes = len + 1 + rng() % 40;
            cs.push_back({t, "a run of " + std::to_string(len) + " bytes", 0, 0, 8 * bytes});
            cs.push_back({t, "room for fewer", 0, 0, 8 * (len / 2)});
            if (len > 0) cs.push_back({"ab" + t, "from a later place", 2, 8 * (len % 3), 8 * bytes});
        }
    }
    // Each of the 256 bytes, and long runs of one glyph, where the place
    // of a fault is furthest from where the glyphs of its byte began.
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    for (const std::string& bytes : {all, std::string(48, '\xff') + std::string(48, '\0')}) {
        const std::string good = glyphsof(bytes, x, y);
        std::vector<size_t> at;  // each glyph's place
        for (size_t p = 0; p < good.size();) {
            at.push_back(p);
            p += good.compare(p, x.size(), x) == 0 ? x.size() : y.size();
        }
        for (size_t i = 0; i < at.size(); i += i < 300 ? 1 : 37) {
            std::string t = good;
            t.replace(at[i], 1, wrong);
            cs.push_back({t, "a wrong glyph at " + std::to_string(i), 0, 0, 8 * bytes.size()});
            if (odd.empty()) continue;
            // What is nearly a glyph, in place of one.
            t = good;
            t.replace(at[i], (i + 1 < at.size() ? at[i + 1] : good.size()) - at[i], odd);
            cs.push_back({t, "\"" + odd + "\" at glyph " + std::to_string(i), 0, 0, 8 * bytes.size()});
        }
    }
    const std::string good = glyphsof(all, x, y);
    cs.push_back({good, "every byte", 0, 0, 8 * 256});
    for (int k = 0; k < 100; ++k) {
        // Mostly right, now and then a wrong glyph.
        std::string t = glyphsof(randombytes(rng, rng() % 200), x, y);
        if (!t.empty() && rng() % 2 == 0) t[rng() % t.size()] = wrong[0];
        cs.push_back({t, "random", 0, 0, 8 * (1 + rng() % 200)});
    }
    return cs;
}

// What the reference must do on a case: as many whole bytes as are right
// glyphs, fit the room, and leave the kernel's look-ahead inside the text.
gathered expected(const glyphcase& c, const std::string& x, const std::string& y, size_t span) {
    gathered r{c.p, c.g, std::string(size_t(c.gmax / 8), '\0')};
    while (c.text.size() - r.p >= span && r.g < c.gmax) {
        size_t q = r.p;
        unsigned byte = 0;
        bool ok = true;
        for (int i = 0; i < 8 && ok; ++i) {
            if (c.text.compare(q, x.size(), x) == 0) {
                byte = byte << 1 | 1;
                q += x.size();
            } else if (c.text.compare(q, y.size(), y) == 0) {
                byte <<= 1;
                q += y.size();
            } else {
                ok = false;
            }
        }
        if (!ok) break;
        r.row[size_t(r.g / 8)] = char(byte);
        r.g += 8;
        r.p = q;
    }
    return r;
}

TEST(ReadKernels, OneByteGlyphs) {
    std::mt19937 rng(11);
    const kernels::readset& ref = kernels::readers(kset::scalar);
    for (const auto& [x, y] : {std::pair<char, char>{'#', ' '}, {'@', '.'}, {' ', 'x'}}) {
        for (const glyphcase& c : glyphcases(rng, std::string(1, x), std::string(1, y), "|")) {
            SCOPED_TRACE(testing::Message() << "glyphs \"" << x << y << "\", " << c.why);
            const exact t(c.text);
            const auto run = [&, x = x, y = y](kernels::glyphsfn f) {
                gathered r{c.p, c.g, std::string(size_t(c.gmax / 8), '\0')};
                r.p = f(t.b.get(), c.p, t.len, r.g, c.gmax, reinterpret_cast<unsigned char*>(r.row.data()),
                        static_cast<unsigned char>(x), static_cast<unsigned char>(y));
                return r;
            };
            // The reference has no look-ahead: a byte needs its eight glyphs.
            const gathered want = run(ref.glyphs);
            ASSERT_EQ(want, expected(c, std::string(1, x), std::string(1, y), 8));
            ASSERT_EQ(want.row, expected(c, std::string(1, x), std::string(1, y), 8).row);
            for (kset k : kernelsets()) {
                SCOPED_TRACE(kernels::name(k));
                const gathered got = run(kernels::readers(k).glyphs);
                ASSERT_EQ(got, want);
                ASSERT_TRUE(got.row == want.row) << "the bytes differ";
            }
        }
    }
}

// Pairs of which at least one glyph is longer than a byte, doubled ones
// among them, each with what is nearly a glyph of theirs: one cut short,
// or a doubled glyph's halves of both.
const struct {
    const char* x;
    const char* y;
    const char* odd;
} multibyte[] = {
    {"\u2588", "\u2591", "\xe2\x96"},
    {"\u00e9", "\u00fc", "\xc3"},
    {"\U0001F600", "\U0001F636", "\xf0\x9f\x98"},
    {"\u2588", " ", "\xe2\x96"},
    {" ", "\u2591", "\xe2\x96"},
    {"\u00e9", "#", "\xc3"},
    {"\U0001F600", "\u2591", "\xf0\x9f\x98"},
    {"x", "\U0001F636", "\xf0\x9f"},
    {"\u00e9\u00e9", "  ", "\u00e9 "},
    {"xx", "\u00fc\u00fc", "x\u00fc"},
    {"\u00e9\u00e9", "\u00fc\u00fc", "\u00fc\u00e9"},
    {"##", "  ", " #"},
};

// How far short of the reference each set's kernel of a family may stop:
// its stride in glyphs, and the text it looks at for one stride.
struct stride {
    uint64_t glyphs;
    size_t bytes;
};

stride strideof(kset k, size_t lx, size_t ly) {
    if (k == kset::scalar || lx == ly) return {0, 0};  // where the reference stops
    // 32 or 16 bytes at a time, after a byte's glyphs begun.
    return {8, (k == kset::avx2 ? 32 : 16) + 8 * std::max(lx, ly)};
}

TEST(ReadKernels, MultiByteGlyphs) {
    std::mt19937 rng(12);
    const kernels::readset& ref = kernels::readers(kset::scalar);
    for (const auto& gl : multibyte) {
        const std::string x = gl.x, y = gl.y;
        const size_t lx = x.size(), ly = y.size();
        const kernels::glyphword wx = kernels::wordof(reinterpret_cast<const unsigned char*>(gl.x), lx);
        const kernels::glyphword wy = kernels::wordof(reinterpret_cast<const unsigned char*>(gl.y), ly);
        // The reference reads a word at a byte's last glyph.
        const size_t span = 7 * std::max(lx, ly) + 4;
        const uint64_t declined = kernels::declined;
        for (const glyphcase& c : glyphcases(rng, x, y, "?", gl.odd)) {
            SCOPED_TRACE(testing::Message() << "glyphs \"" << x << y << "\", " << c.why);
            const exact t(c.text);
            // Of different lengths, the kernel that chooses at each call
            // or the one chosen for the pair.
            const auto runby = [&](kernels::widefn f, size_t p, uint64_t g, std::string row) {
                gathered r{p, g, std::move(row)};
                auto* out = reinterpret_cast<unsigned char*>(r.row.data());
                r.p = f(t.b.get(), p, t.len, r.g, c.gmax, out, wx, wy, lx, ly);
                return r;
            };
            const auto run = [&](const kernels::readset& s, size_t p, uint64_t g, std::string row) {
                return runby(lx == ly ? s.even[lx - 2] : s.mixed, p, g, std::move(row));
            };
            const std::string none(size_t(c.gmax / 8), '\0');
            const gathered want = run(ref, c.p, c.g, none);
            const gathered made = expected(c, x, y, span);
            ASSERT_EQ(want, made);
            ASSERT_TRUE(want.row == made.row) << "the reference's bytes differ";
            for (kset k : kernelsets()) {
                SCOPED_TRACE(kernels::name(k));
                const gathered got = run(kernels::readers(k), c.p, c.g, none);
                if (lx != ly) {
                    const gathered chosen = runby(kernels::readers(k).mixedfor(wx, wy, lx, ly), c.p, c.g, none);
                    ASSERT_EQ(chosen, got);
                    ASSERT_TRUE(chosen.row == got.row) << "the chosen kernel's bytes differ";
#ifdef QUORLEX_AVX2
                    // The AVX2 set's other way of taking each character's
                    // bit, which processors of slow bit gathering take.
                    if (k == kset::avx2) {
                        const gathered picked = runby(kernels::avx2mixedpicking(wx, wy, lx, ly), c.p, c.g, none);
                        ASSERT_EQ(picked, got);
                        ASSERT_TRUE(picked.row == got.row) << "the picking kernel's bytes differ";
                    }
#endif
                }
                // With the reference taking the rest from where it stopped:
                // the bytes the glyphs show, at least as many as the
                // reference alone takes (a kernel that looks no further
                // than its glyphs may take more); and it stopped short of
                // the reference only where one more stride did not fit.
                const gathered rest = run(ref, got.p, got.g, got.row);
                glyphcase upto = c;
                upto.gmax = rest.g;
                const gathered shown = expected(upto, x, y, 1);
                ASSERT_EQ(rest.p, shown.p);
                ASSERT_EQ(rest.g, shown.g);
                ASSERT_TRUE(rest.row.substr(0, size_t(rest.g / 8)) == shown.row) << "the bytes differ";
                ASSERT_GE(rest.g, want.g);
                const stride s = strideof(k, lx, ly);
                const bool cannot = t.len - got.p < s.bytes || c.gmax - got.g < s.glyphs;
                EXPECT_TRUE(want.g <= got.g || want.g - got.g < s.glyphs || cannot)
                    << "stopped " << (want.g - got.g) / 8 << " bytes short of the reference";
            }
        }
        // Every set's kernels take every such pair themselves.
        EXPECT_EQ(kernels::declined, declined) << "glyphs \"" << x << y << "\"";
    }
}

// The whole-row kernels of glyphs of two lengths against the reference
// taking the row's 8n glyphs: rows of every width to 40 and some wider,
// right, with a wrong glyph or what is nearly one at random places, a
// glyph of the longer made wrong whole, a byte short; with the look-ahead
// after them and without. All or none, and where the look-ahead is there,
// all where the reference takes all.
TEST(ReadKernels, MixedRows) {
    std::mt19937 rng(15);
    for (const auto& gl : multibyte) {
        const std::string x = gl.x, y = gl.y;
        const size_t lx = x.size(), ly = y.size();
        if (lx == ly) continue;
        const kernels::glyphword wx = kernels::wordof(reinterpret_cast<const unsigned char*>(gl.x), lx);
        const kernels::glyphword wy = kernels::wordof(reinterpret_cast<const unsigned char*>(gl.y), ly);
        const bool twice = kernels::formof(wx, wy, lx, ly).twice;
        std::vector<std::pair<std::string, kernels::mixedrowfn>> kernels;
        for (kset k : kernelsets()) {
            const kernels::mixedrowfn f = kernels::readers(k).mixedrowfor(wx, wy, lx, ly);
            // The AVX2 set has one for each pair of single glyphs.
            EXPECT_EQ(f != nullptr, k == kset::avx2 && !twice) << kernels::name(k) << ", glyphs \"" << x << y << "\"";
            if (f != nullptr) kernels.emplace_back(kernels::name(k), f);
        }
#ifdef QUORLEX_AVX2
        if (kernels::runs(kset::avx2) && !twice) {
            kernels.emplace_back("avx2, picking", kernels::avx2mixedrowpicking(wx, wy, lx, ly));
            ASSERT_NE(kernels.back().second, nullptr);
        }
#endif
        std::vector<size_t> widths;
        for (size_t n = 1; n <= 40; ++n) widths.push_back(n);
        for (size_t n : {size_t{64}, size_t{100}, size_t{257}}) widths.push_back(n);
        for (size_t n : widths) {
            const std::string row = randombytes(rng, n);
            const std::string good = glyphsof(row, x, y);
            std::vector<std::pair<std::string, std::string>> cs{{good, "right"},
                                                                {glyphsof(row.substr(1), x, y), "a byte short"}};
            for (int k = 0; k < 6; ++k) {
                std::string t = good;
                const size_t at = rng() % t.size();
                t.replace(at, 1, k % 2 == 0 ? "?" : gl.odd);
                cs.emplace_back(t, "changed at " + std::to_string(at));
            }
            // A glyph of the longer of the two made wrong whole: its bytes
            // out of order, its last byte another, a continuation byte of
            // it put before it.
            const std::string& lg = lx > ly ? x : y;
            std::vector<size_t> starts;
            for (size_t i = 0, at = 0; i < 8 * n; ++i) {
                const bool isx = (static_cast<unsigned char>(row[i / 8]) >> (7 - i % 8) & 1) != 0;
                if ((isx ? x : y) == lg) starts.push_back(at);
                at += isx ? lx : ly;
            }
            if (!starts.empty()) {
                const size_t at = starts[rng() % starts.size()];
                std::string swapped = lg, other = lg;
                std::swap(swapped[lg.size() - 2], swapped.back());
                other.back() = char(other.back() ^ 1);
                for (const auto& [put, why] : {std::pair<std::string, std::string>{swapped, "out of order"},
                                               {other, "with another last byte"},
                                               {lg.substr(lg.size() - 1) + lg, "after a continuation byte"}}) {
                    std::string t = good;
                    t.replace(at, lg.size(), put);
                    cs.emplace_back(t, "a glyph at " + std::to_string(at) + " " + why);
                }
            }
            for (const auto& [glyphs, why] : cs) {
                for (const bool ahead : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "glyphs \"" << x << y << "\", a row of " << n << " bytes, "
                                                    << why << (ahead ? "" : ", no look-ahead"));
                    const std::string text = "ab" + glyphs + "| " + valuesof(row) + (ahead ? std::string(64, '\n') : "");
                    const exact t(text);
                    // The reference with room for its look-ahead, which
                    // text past the glyphs does not change.
                    const exact padded(text + std::string(8 * std::max(lx, ly), '\0'));
                    gathered want{2, 0, std::string(n, '\0')};
                    want.p = kernels::scalarmixed(padded.b.get(), 2, padded.len, want.g, 8 * n,
                                                  reinterpret_cast<unsigned char*>(want.row.data()), wx, wy, lx, ly);
                    const bool all = want.g == 8 * n;
                    for (const auto& [name, f] : kernels) {
                        SCOPED_TRACE(name);
                        std::string got(n + 16, '\x5a');
                        size_t p = 2;
                        const bool took = f(t.b.get(), p, t.len, n, reinterpret_cast<unsigned char*>(got.data()), wx, wy);
                        EXPECT_EQ(got.substr(n), std::string(16, '\x5a')) << "written past the row";
                        if (!took) {
                            EXPECT_EQ(p, 2u);
                            EXPECT_TRUE(!all || !ahead) << "declined a whole row";
                            continue;
                        }
                        ASSERT_TRUE(all) << "took a row the reference does not";
                        EXPECT_EQ(p, want.p);
                        EXPECT_TRUE(got.substr(0, n) == want.row) << "the bytes differ";
                    }
                }
            }
        }
    }
}

// A row's values texts: right, with what may follow; wrong at every byte
// (a digit changed, a blank or a digit put in); short of a value; the last
// value cut.
struct valuecase {
    std::string text, why;
    bool same;
};

std::vector<valuecase> valuecases(const std::string& row) {
    const std::string v = valuesof(row);
    std::vector<valuecase> cs{{v + "\n", "right", true},
                              {v + " \n", "right, a space after", true},
                              {v + "\r\n", "right, CRLF", true},
                              {v + "  1 2 junk", "right, then anything", true}};
    // A byte put in the last value is no fault of the values ("0" before a
    // zero reads "0" and then more): the caller finds it where the line
    // should end.
    const size_t last = v.rfind(' ');
    const size_t lastat = last == std::string::npos ? 0 : last + 1;
    for (size_t i = 0; i < v.size(); ++i) {
        std::string t = v;
        t[i] = v[i] == ' ' ? 'x' : v[i] == '9' ? '0' : char(v[i] + 1);
        cs.push_back({t + "\n", "byte " + std::to_string(i) + " changed", false});
        if (i >= lastat) continue;
        t = v.substr(0, i) + (v[i] == ' ' ? " " : "0") + v.substr(i);
        cs.push_back({t + "\n", "a byte put in at " + std::to_string(i), false});
    }
    cs.push_back({(last == std::string::npos ? std::string() : v.substr(0, last)) + "\n", "short of a value", false});
    if (static_cast<unsigned char>(row.back()) >= 10) cs.push_back({v.substr(0, v.size() - 1) + "\n", "cut", false});
    return cs;
}

// Rows of every width to 40 and some wider, of random bytes and of every
// byte value in turn, the widths that are a multiple of a vector's sixteen
// among them.
std::vector<std::string> valuerows(std::mt19937& rng) {
    std::vector<std::string> rows;
    for (int n : {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 40, 48, 64, 100, 257})
        rows.push_back(randombytes(rng, size_t(n)));
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    rows.push_back(all);
    for (size_t n = 1; n <= 40; ++n)
        for (size_t from = 0; from < 256; from += n) rows.push_back(all.substr(from, n));
    return rows;
}

TEST(ReadKernels, Values) {
    std::mt19937 rng(13);
    const kernels::readset& ref = kernels::readers(kset::scalar);
    for (const std::string& row : valuerows(rng)) {
        // Each wrong byte of a long row is its own case: the long rows get
        // their cases at random.
        std::vector<valuecase> cs = valuecases(row);
        if (row.size() > 40) {
            std::shuffle(cs.begin() + 4, cs.end(), rng);
            cs.resize(std::min<size_t>(cs.size(), 40));
        }
        for (const valuecase& c : cs) {
            SCOPED_TRACE(testing::Message() << "a row of " << row.size() << " bytes from " << int(uint8_t(row[0]))
                                            << ", " << c.why << ": " << c.text);
            std::string text = c.text;
            text.resize(std::max(text.size(), 4 * row.size() + 8), '\n');
            const exact t(text);
            const auto* bytes = reinterpret_cast<const unsigned char*>(row.data());
            const unsigned char* wantq = t.b.get();
            ASSERT_EQ(ref.values(wantq, bytes, row.size()), c.same);
            if (c.same) {
                ASSERT_EQ(size_t(wantq - t.b.get()), valuesof(row).size());
            }
            for (kset k : kernelsets()) {
                SCOPED_TRACE(kernels::name(k));
                const unsigned char* q = t.b.get();
                ASSERT_EQ(kernels::readers(k).values(q, bytes, row.size()), c.same);
                if (c.same) {
                    ASSERT_EQ(q, wantq);
                }
            }
        }
    }
}

// Whole rows: the glyphs, "| " and the values, each part right or wrong;
// the rows of lsb glyphs by their own kernel, of widths to 40 and some
// wider, each of them whole.
TEST(ReadKernels, WholeRows) {
    std::mt19937 rng(14);
    const kernels::readset& ref = kernels::readers(kset::scalar);
    for (const bool lsb : {false, true}) {
        for (const auto& [x, y] : {std::pair<char, char>{'#', ' '}, {'@', '.'}}) {
            const std::string sx(1, x), sy(1, y);
            for (const std::string& row : valuerows(rng)) {
                if (rng() % 4 != 0 && row.size() <= 40 && row.size() != 256) continue;  // a quarter of the slices
                std::string shows = row;  // the bytes the glyphs show msb first
                if (lsb)
                    for (char& c : shows) c = char(kernels::readtab.flip[static_cast<unsigned char>(c)]);
                const std::string glyphs = glyphsof(shows, sx, sy);
                std::vector<valuecase> cs;
                for (const valuecase& v : valuecases(row))
                    if (v.same || rng() % 8 == 0) cs.push_back({glyphs + "| " + v.text, "values " + v.why, v.same});
                for (size_t i = 0; i < glyphs.size(); i += 1 + rng() % 5) {
                    std::string t = glyphs + "| " + valuesof(row) + "\n";
                    t[i] = rng() % 2 ? '|' : '?';
                    cs.push_back({t, "glyph " + std::to_string(i) + " wrong", false});
                }
                cs.push_back({glyphs + "|" + valuesof(row) + "\n", "no blank after the bar", false});
                cs.push_back({glyphs + " " + valuesof(row) + "\n", "no bar", false});
                cs.push_back({glyphs.substr(8) + "| " + valuesof(row) + "\n", "a byte short", false});
                for (const valuecase& c : cs) {
                    SCOPED_TRACE(testing::Message() << "a row of " << row.size() << " bytes, \"" << x << y << "\", "
                                                    << (lsb ? "lsb, " : "") << c.why);
                    std::string text = c.text;
                    text.resize(std::max(text.size(), 12 * row.size() + 16), '\n');
                    const exact t(text);
                    const auto kernel = [&](const kernels::readset& s) { return lsb ? s.lsbrow : s.row; };
                    std::string want(row.size(), '\0');
                    const unsigned char* wantq = nullptr;
                    const auto u = [](char g) { return static_cast<unsigned char>(g); };
                    ASSERT_EQ(kernel(ref)(t.b.get(), row.size(), reinterpret_cast<unsigned char*>(want.data()), u(x),
                                          u(y), wantq),
                              c.same);
                    if (c.same) {
                        ASSERT_TRUE(want == row) << "the reference's bytes differ";
                        ASSERT_EQ(size_t(wantq - t.b.get()), glyphs.size() + 2 + valuesof(row).size());
                    }
                    for (kset k : kernelsets()) {
                        SCOPED_TRACE(kernels::name(k));
                        // Bytes past the row's stay as they were.
                        std::string got(row.size() + 16, '\x5a');
                        const unsigned char* q = nullptr;
                        ASSERT_EQ(kernel(kernels::readers(k))(t.b.get(), row.size(),
                                                              reinterpret_cast<unsigned char*>(got.data()), u(x), u(y), q),
                                  c.same);
                        EXPECT_EQ(got.substr(row.size()), std::string(16, '\x5a')) << "written past the row";
                        if (!c.same) continue;
                        EXPECT_TRUE(got.substr(0, row.size()) == row) << "the bytes differ";
                        EXPECT_EQ(q, wantq);
                    }
                }
            }
        }
    }
}

// The rows kernels against the reference's: runs of rows of 3 to 15
// bytes, and of doubled glyphs of 3 to 16, msb and lsb, offsets plain and
// padded, short and long (across a change of their digits above the last
// four, and of their number), with one thing wrong in one row (its
// offset's last or first digit, a glyph, the bar, a value, its line end,
// a doubled glyph's halves) or none; at most so many rows. The same rows
// taken, bytes, and place to go on.
TEST(ReadKernels, Rows) {
    std::mt19937 rng(16);
    const kernels::readset& ref = kernels::readers(kset::scalar);
    const char* faults[] = {"none",     "offset",   "glyph", "bar", "value", "line end", "offset's first digit",
                            "a pair's halves"};
    const uint64_t highs[] = {0x10000, 0x1000000000000};  // where offsets get a digit
    for (const bool dbl : {false, true})
    for (const bool lsb : {false, true}) {
        for (size_t n = 3; n < (dbl ? 17 : 16); ++n) {
            for (const unsigned width : {0u, 6u}) {
                for (size_t f = 0; f < std::size(faults) - (dbl ? 0 : 1); ++f) {
                    const size_t rows = 1 + rng() % 12, bad = rng() % rows;
                    const unsigned kind = unsigned(rng() % 3);
                    const uint64_t start = kind == 0 ? 0 : highs[kind - 1] - 16 - n * (rng() % 6);
                    std::string text, bytes;
                    for (size_t r = 0; r < rows; ++r) {
                        const std::string row = randombytes(rng, n);
                        bytes += row;
                        std::string shows = row;
                        if (lsb)
                            for (char& c : shows) c = char(kernels::readtab.flip[static_cast<unsigned char>(c)]);
                        std::string off = format::offtext(start + r * n, width).digits();
                        std::string glyphs = glyphsof(shows, dbl ? "##" : "#", dbl ? "  " : " ");
                        std::string values = valuesof(row);
                        std::string eol = rng() % 2 ? " \n" : "\r\n";
                        if (r == bad && f == 1) off.back() = off.back() == '9' ? 'A' : '9';
                        if (r == bad && f == 2) glyphs[rng() % glyphs.size()] = '.';
                        if (r == bad && f == 3) glyphs += "#";
                        if (r == bad && f == 4) {
                            char& c = values[rng() % values.size()];
                            c = c == '7' ? '8' : '7';
                        }
                        if (r == bad && f == 5) eol = " x\n";
                        if (r == bad && f == 6) off.front() = off.front() == '0' ? '1' : '0';
                        if (r == bad && f == 7) {
                            char& c = glyphs[2 * (rng() % (8 * n)) + rng() % 2];
                            c = c == '#' ? ' ' : '#';
                        }
                        text += off + ": " + glyphs + "| " + values + eol;
                    }
                    const size_t len = (dbl ? 20 : 12) * n + 48;
                    text += std::string(len, '\n');
                    const uint64_t most = rng() % 3 == 0 ? rng() % rows : rows;
                    SCOPED_TRACE(testing::Message() << "rows of " << n << (dbl ? " doubled" : "") << (lsb ? ", lsb" : "")
                                                    << ", width " << width
                                                    << ", " << faults[f] << " wrong in row " << bad << " of " << rows
                                                    << ", at most " << most);
                    const exact t(text);
                    const auto run = [&](const kernels::readset& s, format::offtext& next, size_t& p,
                                         std::string& out) {
                        out.assign(rows * n + 16, '\x5a');
                        return (dbl ? s.pairrows : s.rows)(t.b.get(), p, t.len, len, next, most, n,
                                                           reinterpret_cast<unsigned char*>(out.data()), '#', ' ', lsb);
                    };
                    format::offtext wantnext(start, width);
                    size_t wantp = 0;
                    std::string want;
                    const uint64_t took = run(ref, wantnext, wantp, want);
                    // The reference's against the rows as made.
                    const uint64_t right = std::min<uint64_t>(most, f == 0 ? rows : bad);
                    ASSERT_EQ(took, right);
                    ASSERT_TRUE(want.substr(0, took * n) == bytes.substr(0, took * n)) << "the reference's bytes differ";
                    ASSERT_EQ(wantnext.value(), start + took * n);
                    for (kset k : kernelsets()) {
                        SCOPED_TRACE(kernels::name(k));
                        format::offtext next(start, width);
                        size_t p = 0;
                        std::string got;
                        ASSERT_EQ(run(kernels::readers(k), next, p, got), took);
                        EXPECT_EQ(p, wantp);
                        EXPECT_EQ(next.value(), wantnext.value());
                        EXPECT_TRUE(got.substr(0, took * n) == want.substr(0, took * n)) << "the bytes differ";
                        // The row it stopped at may have been written.
                        const size_t upto = std::min<size_t>(rows, took + 1) * n;
                        EXPECT_EQ(got.substr(upto), std::string(rows * n + 16 - upto, '\x5a'))
                            << "written past the rows taken";
                    }
                }
            }
        }
    }
}

// The rows kernels of glyphs of two lengths against the rows as made: runs
// of rows of widths around sixteen and wider, of random bytes and of bytes
// all of the longer glyph (more text than random bytes make), offsets
// plain, padded and across a change of their digits, with one thing wrong
// in one row (its offset, a glyph, a glyph more, a value, its line end) or
// none; at most so many rows. The rows before the wrong one taken, their
// bytes, the place to go on, and nothing written past the row it stopped at.
TEST(ReadKernels, MixedRunsOfRows) {
    std::mt19937 rng(17);
    const char* faults[] = {"none", "offset", "glyph", "a glyph more", "value", "line end"};
    for (const auto& gl : multibyte) {
        const std::string x = gl.x, y = gl.y;
        const size_t lx = x.size(), ly = y.size();
        const kernels::glyphword wx = kernels::wordof(reinterpret_cast<const unsigned char*>(gl.x), lx);
        const kernels::glyphword wy = kernels::wordof(reinterpret_cast<const unsigned char*>(gl.y), ly);
        if (lx == ly || kernels::formof(wx, wy, lx, ly).twice) continue;
        std::vector<std::pair<std::string, kernels::mixedrowsfn>> ks;
        for (kset k : kernelsets()) {
            const kernels::mixedrowsfn f = kernels::readers(k).mixedrowsfor(wx, wy, lx, ly);
            EXPECT_EQ(f != nullptr, k == kset::avx2) << kernels::name(k) << ", glyphs \"" << x << y << "\"";
            if (f != nullptr) ks.emplace_back(kernels::name(k), f);
        }
#ifdef QUORLEX_AVX2
        if (kernels::runs(kset::avx2)) {
            ks.emplace_back("avx2, picking", kernels::avx2mixedrowspicking(wx, wy, lx, ly));
            ASSERT_NE(ks.back().second, nullptr);
        }
#endif
        const char longer = lx > ly ? '\xff' : '\0';
        for (const size_t n : std::initializer_list<size_t>{3, 7, 15, 16, 17, 33, 100}) {
            for (const unsigned width : {0u, 6u}) {
                for (size_t f = 0; f < std::size(faults); ++f) {
                    const size_t rows = 1 + rng() % 10, bad = rng() % rows;
                    const uint64_t start = rng() % 2 == 0 ? 0 : 0x10000 - 16 - n * (rng() % 6);
                    std::string text, bytes;
                    std::vector<size_t> ends;  // of each row's line
                    for (size_t r = 0; r < rows; ++r) {
                        const std::string row = r % 3 == 1 ? std::string(n, longer) : randombytes(rng, n);
                        bytes += row;
                        std::string off = format::offtext(start + r * n, width).digits();
                        std::string glyphs = glyphsof(row, x, y);
                        std::string values = valuesof(row);
                        std::string eol = rng() % 2 ? " \n" : "\r\n";
                        if (r == bad && f == 1) off.back() = off.back() == '9' ? 'A' : '9';
                        if (r == bad && f == 2) glyphs[rng() % glyphs.size()] = '?';
                        if (r == bad && f == 3) glyphs += x;
                        if (r == bad && f == 4) {
                            char& c = values[rng() % values.size()];
                            c = c == '7' ? '8' : '7';
                        }
                        if (r == bad && f == 5) eol = " x\n";
                        text += off + ": " + glyphs + "| " + values + eol;
                        ends.push_back(text.size());
                    }
                    const size_t len = (8 * std::max(lx, ly) + 4) * n + 48;
                    text += std::string(len, '\n');
                    const uint64_t most = rng() % 3 == 0 ? rng() % rows : rows;
                    const uint64_t took = std::min<uint64_t>(most, f == 0 ? rows : bad);
                    SCOPED_TRACE(testing::Message() << "glyphs \"" << x << y << "\", rows of " << n << ", width "
                                                    << width << ", " << faults[f] << " wrong in row " << bad << " of "
                                                    << rows << ", at most " << most);
                    const exact t(text);
                    for (const auto& [name, run] : ks) {
                        SCOPED_TRACE(name);
                        format::offtext next(start, width);
                        size_t p = 0;
                        std::string got(rows * n + 16, '\x5a');
                        uint64_t windowed = 0;
                        ASSERT_EQ(run(t.b.get(), p, t.len, len, next, most, n,
                                      reinterpret_cast<unsigned char*>(got.data()), wx, wy, windowed),
                                  took);
                        // Rows of 16 random bytes fit the fixed windows; rows all of the
                        // longer glyph may not, and go the careful way.
                        if (n == 16 && f == 0 && most == rows) {
                            EXPECT_GE(windowed, rows - (rows + 1) / 3) << "rows not read from the windows";
                            EXPECT_LE(windowed, rows);
                        } else if (n != 16) {
                            EXPECT_EQ(windowed, 0u);
                        }
                        EXPECT_EQ(p, took == 0 ? 0 : ends[took - 1]);
                        EXPECT_EQ(next.value(), start + took * n);
                        EXPECT_TRUE(got.substr(0, took * n) == bytes.substr(0, took * n)) << "the bytes differ";
                        const size_t upto = std::min<size_t>(rows, took + 1) * n;
                        EXPECT_EQ(got.substr(upto), std::string(rows * n + 16 - upto, '\x5a'))
                            << "written past the rows taken";
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorlex::test
