// The dump writer against the tests' plain reference dump, on random bytes,
// row widths, read sizes, read faults, write limits, file names and styles.
//
// An input is a header of 17 bytes (zeros where it is short), a file name,
// then the bytes to dump:
//   0      row width: its kind (low 2 bits), the rest with bytes 1-4; the
//          kernel set (bits 2-3: the process's, scalar, SSE2, AVX2)
//   5-6    largest read, 0 for no limit
//   7      tiling: 0xE0 and up repeat the bytes up to 16000 bytes, 0xF0
//          and up to just below or above one to four input blocks
//   8-10   read fault: byte 8 from 0xC0 up fails (odd: ends) the reads at the
//          position of bytes 9-10, scaled to the size
//   11     file name length (low 4 bits); from 0xF0 up, writes fail past
//          a limit taken from the name's first bytes
//   12     style: the glyphs (low 4 bits), squeezed rows (bit 4), a range
//          (bit 5) whose start is bytes 13-15 shifted left by 0, 16, 32 or
//          39 bits (bits 6-7), up to just below 2^63
//   16     layout: lsb (bit 0), the width in bits (bit 1), bands (bit 2,
//          not with bits), doubled glyphs (bit 3), padded offsets (bit 4)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "converter/engine/dump.h"
#include "fakes.h"
#include "layoutref.h"
#include "styles.h"

namespace {

using namespace quorlex;

[[noreturn]] void fail(const char* what, const std::string& got, const std::string& want, int n) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::fprintf(stderr, "%s: n %d, %zu bytes of dump, %zu wanted, first difference at %zu\n", what, n,
                 got.size(), want.size(), i);
    std::abort();
}

uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // A short input is padded with zeros: every input makes a dump.
    uint8_t head[17] = {};
    std::memcpy(head, input, std::min<size_t>(size, 17));
    const uint8_t* data = head;
    const uint8_t* body = input + std::min<size_t>(size, 17);
    size = size < 17 ? 0 : size - 17;
    const uint32_t w = le(data + 1, 4);
    int n;
    switch (data[0] & 3) {
        case 0: n = int(1 + w % 16); break;
        case 1: n = int(1 + w % 300); break;
        case 2: n = int(1 + w % (3 * dumper::inblock)); break;
        default: n = int(INT32_MAX - w % 1024); break;
    }
    const size_t chunk = le(data + 5, 2) == 0 ? SIZE_MAX : le(data + 5, 2);
    const size_t namelen = std::min<size_t>(data[11] & 15, size);
    const std::string name(reinterpret_cast<const char*>(body), namelen);
    std::string bytes(reinterpret_cast<const char*>(body + namelen), size - namelen);
    if (data[7] >= 0xE0 && !bytes.empty()) {
        // Up to 16000 bytes, or next to a multiple of the input block, where
        // rows are split between blocks; the long ones cost the reference
        // dearly, so they come rarely.
        static constexpr int sides[4] = {-4, -1, 1, 5};
        const size_t want = data[7] < 0xF0 ? 1000 * size_t(1 + (data[7] & 15))
                                           : dumper::inblock * size_t(1 + (data[7] >> 2 & 3)) +
                                                 size_t(sides[data[7] & 3]);
        while (bytes.size() < want) bytes += bytes.substr(0, want - bytes.size());
    }
    size_t failat = SIZE_MAX;
    bool shrink = false;
    if (data[8] >= 0xC0) {
        failat = bytes.empty() ? 0 : le(data + 9, 2) * bytes.size() / 65536;
        shrink = data[8] & 1;
    }
    size_t limit = SIZE_MAX;
    if (data[11] >= 0xF0) limit = namelen >= 2 ? le(body, 2) * 16 : 0;

    // 0 for the process's set, which QUORLEX_KERNELS may choose.
    const unsigned pick = data[0] >> 2 & 3;
    kernels::kset writer = pick == 0 ? kernels::chosen() : static_cast<kernels::kset>(pick - 1);
    if (!kernels::runs(writer)) writer = kernels::chosen();

    dumpstyle style;
    fuzz::setglyphs(style, data[12]);
    style.squeeze = (data[12] & 0x10) != 0;
    if ((data[12] & 0x20) != 0) {
        static constexpr int shifts[4] = {0, 16, 32, 39};
        style.ranged = true;
        style.first = int64_t(le(data + 13, 3)) << shifts[data[12] >> 6];
    }

    style.lsb = (data[16] & 1) != 0;
    style.vertical = (data[16] & 4) != 0;
    style.bits = (data[16] & 2) != 0 && !style.vertical;
    style.dbl = (data[16] & 8) != 0;
    style.pad = (data[16] & 16) != 0;
    const bool layout = style.lsb || style.bits || style.vertical || style.dbl || style.pad;

    dumper d(int64_t(bytes.size()), n, writer, style);
    if (!d.ok()) return 0;
    test::memsource in(bytes, chunk, failat, shrink);
    test::stringsink out(limit);
    test::recorder rec;
    const dumpstatus st = d.write(in, out, name, &rec);
    const std::string want = layout ? test::layoutref(bytes, name, n, style, failat)
                                    : test::reference(bytes, name, n, style, failat);
    const bool readfault = failat < bytes.size();

    if (want.size() > limit) {
        if (st != dumpstatus::writefailed) fail("a failed write not told", out.text, want, n);
        if (out.failures != 1) fail("wrote on after a failed write", out.text, want, n);
        if (want.compare(0, out.text.size(), out.text) != 0) fail("not a prefix", out.text, want, n);
        return 0;
    }
    if (out.text != want) fail("dump differs", out.text, want, n);
    if (st != (readfault ? dumpstatus::readfailed : dumpstatus::done))
        fail("wrong status", out.text, want, n);
    if (rec.seen != test::reportsfor(int64_t(bytes.size())) || rec.unstarted != 0)
        fail("reports differ", out.text, want, n);
    return 0;
}
