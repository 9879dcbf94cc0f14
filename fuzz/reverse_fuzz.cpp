// The dump reader under libFuzzer. The first input byte picks what the rest
// is:
//   0-84     text of any kind, read as a dump: it must give a clean fault or
//            a clean result
//   85-169   bytes to dump and read back, which must give them back exactly
//   170-255  a dump of bytes, then edited (bytes changed, cut short): a clean
//            fault or a clean result again
// The next two bytes choose the read block and the row width; the
// reader's output is capped, so that a "*" that stands for a huge number of
// rows ends in a failed write instead of a long run. For a dump of bytes,
// the byte after them gives the length of the file's name (its low 3 bits)
// and the dump's shape: a range, squeezed rows, chosen glyphs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/dump.h"
#include "converter/reverse.h"
#include "fakes.h"

namespace {

using namespace quorlex;

constexpr size_t outcap = 1 << 20;

[[noreturn]] void fail(const char* what, const revresult& r) {
    std::fprintf(stderr, "%s: status %d, %s\n", what, int(r.status), faulttext("dump", r.fault).c_str());
    std::abort();
}

// A clean end: a fault with a place and a text, or bytes written as told.
void clean(const revresult& r, const test::stringsink& out) {
    switch (r.status) {
        case revresult::faulty:
            if (r.fault.line < 1 || r.fault.col < 1 || r.fault.what.empty()) fail("a fault without its place", r);
            break;
        case revresult::done:
            if (r.size != int64_t(out.text.size())) fail("a size other than the bytes written", r);
            if (r.mismatched > 0 && r.firstmismatch < 1) fail("a mismatch without its line", r);
            break;
        case revresult::writefailed:
            if (out.failures != 1) fail("wrote on after a failed write", r);
            break;
        default:
            fail("a status the input cannot cause", r);
    }
}

// What the writer is asked for.
struct writeopts {
    int32_t n = 1;
    std::string name;
    test::shape shape;
};

// Glyph pairs, set then clear: one-byte and multi-byte ones, a space as the
// set glyph.
const char* const glyphpairs[][2] = {{"#", " "},        {"@", "."}, {" ", "#"},          {"\u2588", " "},
                                     {"x", "\u2588"},   {"\u00e9", "\u00fc"}, {"\U0001F642", "-"}, {"a", "b"}};

// The shape from the bits above the name's length; a range takes its start
// from the front of the bytes.
void shapeof(uint8_t bits, std::string& bytes, writeopts& w) {
    const auto& g = glyphpairs[(bits & 3) | (bits >> 2 & 4)];
    w.shape.x = g[0];
    w.shape.y = g[1];
    w.shape.squeeze = (bits & 4) != 0;
    if ((bits & 8) != 0 && bytes.size() >= 4) {
        const auto b = [&](size_t i) { return int64_t(uint8_t(bytes[i])); };
        w.shape.start = (b(0) << 16 | b(1) << 8 | b(2)) << (b(3) & 31);
        bytes.erase(0, 4);
    }
}

bool plainshape(const test::shape& s) { return s.start < 0 && s.x == "#" && s.y == " " && !s.squeeze; }

// The writer's dump; the other shapes come from the tests' plain maker
// until the writer has them.
std::string dumpof(const std::string& bytes, const writeopts& w) {
    if (!plainshape(w.shape)) return test::picture(bytes, w.name, w.n, w.shape);
    dumper d(int64_t(bytes.size()), w.n);
    if (!d.ok()) std::abort();
    test::memsource in(bytes);
    test::stringsink out;
    if (d.write(in, out, w.name) != dumpstatus::done) std::abort();
    return out.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // A short input is padded with zeros: every input is read.
    uint8_t head[3] = {};
    std::memcpy(head, input, std::min<size_t>(size, 3));
    const int mode = head[0] / 85;
    const size_t block = 64 + size_t(head[1]) * 61;  // 64 to over 15 KiB
    writeopts w;
    w.n = head[2] < 0xF0 ? 1 + head[2] % 40 : 1 + (head[2] & 15) * 997;
    std::string rest(reinterpret_cast<const char*>(input) + std::min<size_t>(size, 3), size - std::min<size_t>(size, 3));
    std::string text;
    std::string bytes;
    if (mode == 0) {
        text = rest;
    } else {
        // A short name from the front, then the bytes.
        const size_t namelen = rest.empty() ? 0 : std::min<size_t>(rest[0] & 7, rest.size() - 1);
        w.name = rest.substr(1 < rest.size() ? 1 : rest.size(), namelen);
        bytes = rest.substr(std::min(rest.size(), 1 + namelen));
        shapeof(rest.empty() ? 0 : uint8_t(rest[0]) >> 3, bytes, w);
        if (mode == 2) {
            // The last few bytes are edits: position (two bytes) and the new
            // byte; a zero byte cuts the dump there instead.
            const size_t edits = std::min<size_t>(bytes.size() / 3, 4);
            const std::string ops = bytes.substr(bytes.size() - 3 * edits);
            bytes.resize(bytes.size() - 3 * edits);
            text = dumpof(bytes, w);
            for (size_t e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = (size_t(uint8_t(ops[3 * e])) | size_t(uint8_t(ops[3 * e + 1])) << 8) % text.size();
                if (ops[3 * e + 2] == 0)
                    text.resize(at);
                else
                    text[at] = ops[3 * e + 2];
            }
        } else {
            text = dumpof(bytes, w);
        }
    }

    test::memsource in(text, 1 + head[1] * 37u);
    test::stringsink out(outcap);
    const revresult r = reversedump(in, out, block);
    clean(r, out);
    if (mode == 1) {
        if (r.status != revresult::done) fail("the writer's dump not read", r);
        if (out.text != bytes) fail("the bytes differ", r);
        // A name's CRLF reads as LF, like every line end.
        std::string name;
        for (size_t i = 0; i < w.name.size(); ++i)
            if (!(w.name[i] == '\r' && i + 1 < w.name.size() && w.name[i + 1] == '\n')) name += w.name[i];
        if (r.name != name || r.width != w.n || r.mismatched != 0) fail("the header read wrong", r);
        if (r.ranged != (w.shape.start >= 0) || r.start != std::max<int64_t>(w.shape.start, 0))
            fail("the range read wrong", r);
    }
    return 0;
}
