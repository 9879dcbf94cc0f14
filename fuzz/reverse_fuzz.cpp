// The dump reader under libFuzzer. The first input byte picks what the rest
// is:
//   0-84     text of any kind, read as a dump: it must give a clean fault or
//            a clean result
//   85-169   bytes the writer dumps, which must read back exactly: the
//            bytes, the name, the width and the range
//   170-255  the writer's dump of bytes, then edited (bytes changed, cut
//            short): a clean fault or a clean result again
// The first byte's remainder by 3 picks the reader's kernel set (scalar,
// SSE2, AVX2; the process's own where this processor runs no such set).
// The next two bytes choose the reader's read block and the row width; the
// reader's output is capped, so that a "*" that stands for a huge number of
// rows ends in a failed write instead of a long run. For a dump of bytes,
// two bytes follow: the first gives the length of the file's name (low 3
// bits), the glyphs (bits 3-6) and squeezed rows (bit 7); the second a
// range (bit 0, its start taken from the front of the bytes), the layout
// (bits 1-3: lsb, double, pad; bit 4 rows of bits, else bit 5 vertical
// bands) and whether the bytes are repeated to a greater length (from 0xE0
// up, the low 4 bits saying how far); then the name, then the bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/engine/dump.h"
#include "converter/engine/reverse.h"
#include "fakes.h"
#include "styles.h"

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
    dumpstyle style;
};

// The style from the two bytes after the header; a range takes its start
// from the front of the bytes, up to just below 2^63.
void styleof(uint8_t look, uint8_t more, std::string& bytes, writeopts& w) {
    fuzz::setglyphs(w.style, look >> 3);
    w.style.squeeze = (look & 0x80) != 0;
    w.style.lsb = (more & 2) != 0;
    w.style.dbl = (more & 4) != 0;
    w.style.pad = (more & 8) != 0;
    w.style.bits = (more & 16) != 0;
    w.style.vertical = !w.style.bits && (more & 32) != 0;
    if ((more & 1) != 0 && bytes.size() >= 4) {
        const auto b = [&](size_t i) { return int64_t(uint8_t(bytes[i])); };
        w.style.first = (b(0) << 16 | b(1) << 8 | b(2)) << (b(3) % 40);
        w.style.ranged = true;
        bytes.erase(0, 4);
    }
}

// The writer's dump.
std::string dumpof(const std::string& bytes, const writeopts& w) {
    dumper d(int64_t(bytes.size()), w.n, kernels::chosen(), w.style);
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
    // Widths to 40, up to 15 KiB by a prime step, and about one input
    // block: most do not divide the block, so rows are split between blocks.
    w.n = head[2] < 0xE0   ? 1 + head[2] % 40
          : head[2] < 0xF0 ? 1 + (head[2] & 15) * 997
                           : int32_t(dumper::inblock) - 8 + (head[2] & 15);
    std::string rest(reinterpret_cast<const char*>(input) + std::min<size_t>(size, 3), size - std::min<size_t>(size, 3));
    std::string text;
    std::string bytes;
    if (mode == 0) {
        text = rest;
    } else {
        // The style's two bytes, a short name, then the bytes.
        const uint8_t look = rest.empty() ? 0 : uint8_t(rest[0]);
        const uint8_t more = rest.size() < 2 ? 0 : uint8_t(rest[1]);
        rest.erase(0, std::min<size_t>(rest.size(), 2));
        const size_t namelen = std::min<size_t>(look & 7, rest.size());
        w.name = rest.substr(0, namelen);
        bytes = rest.substr(namelen);
        styleof(look, more, bytes, w);
        if (mode == 2) {
            // The last few bytes are edits: position (two bytes) and the new
            // byte; a zero byte cuts the dump there instead.
            const size_t edits = std::min<size_t>(bytes.size() / 3, 4);
            const std::string ops = bytes.substr(bytes.size() - 3 * edits);
            bytes.resize(bytes.size() - 3 * edits);
            if (more >= 0xE0) fuzz::tile(bytes, more);
            text = dumpof(bytes, w);
            for (size_t e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = (size_t(uint8_t(ops[3 * e])) | size_t(uint8_t(ops[3 * e + 1])) << 8) % text.size();
                if (ops[3 * e + 2] == 0)
                    text.resize(at);
                else
                    text[at] = ops[3 * e + 2];
            }
        } else {
            if (more >= 0xE0) fuzz::tile(bytes, more);
            text = dumpof(bytes, w);
        }
    }

    test::memsource in(text, 1 + head[1] * 37u);
    test::stringsink out(outcap);
    static constexpr kernels::kset sets[3] = {kernels::kset::scalar, kernels::kset::sse2, kernels::kset::avx2};
    kernels::kset k = sets[head[0] % 3];
    if (!kernels::runs(k)) k = kernels::chosen();
    const revresult r = reversedump(in, out, block, k);
    clean(r, out);
    if (mode == 1) {
        if (r.status != revresult::done) fail("the writer's dump not read", r);
        if (out.text != bytes) fail("the bytes differ", r);
        // A name's CRLF reads as LF, like every line end.
        std::string name;
        for (size_t i = 0; i < w.name.size(); ++i)
            if (!(w.name[i] == '\r' && i + 1 < w.name.size() && w.name[i + 1] == '\n')) name += w.name[i];
        if (r.name != name || r.width != w.n || r.mismatched != 0) fail("the header read wrong", r);
        if (r.ranged != w.style.ranged || r.start != w.style.first)
            fail("the range read wrong", r);
    }
    return 0;
}
