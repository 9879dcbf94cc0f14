/*
 * Builds the expected text of a dump by slow, direct means, and supplies in-memory input and
 * output that can be made to stop or fail at a chosen point. The expected text comes from two
 * separate builders, a byte-by-byte one for the plain picture and a row-by-row one that also
 * handles ranges, chosen glyphs and squeezing; both end with the same footer. A reverse helper
 * turns such text back into bytes, relying on the header, row and footer shapes the builders
 * produce. Only the fake source and sink keep state between calls.
 */
#include "fakes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "converter/format/identity.h"

namespace quorlex::test {

std::ptrdiff_t memsource::read(unsigned char* buf, size_t len) {
    // The ordinary end of the data does not come through here: it returns 0 below and leaves reads
    // unchanged.
    if (pos_ >= failat_) {
        ++reads;
        return shrink_ ? 0 : -1;
    }
    // Bytes before failat_ are still delivered: with 10 bytes of data, chunk_ 4, failat_ 6 and a
    // large buffer, the calls return 4, then 2, then the failure.
    size_t k = std::min({len, chunk_, data_.size() - pos_, failat_ - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return std::ptrdiff_t(k);
}

bool stringsink::write(const char* data, size_t len) {
    // A write is taken whole or not at all. With limit_ 10 and 8 bytes held, 3 more are refused,
    // yet a later write of 2 still fits.
    if (text.size() + len > limit_) {
        ++failures;
        return false;
    }
    text.append(data, len);
    return true;
}

std::string reference(const std::string& data, const std::string& name, int n, size_t bad) {
    std::string out;
    char buf[64];
    std::snprintf(buf, sizeof buf, ", Size:%zu, bytes per line:%d (%lld bits)\n:", data.size(), n,
                  8LL * n);
    out += "File:" + name + buf;
    // Only full rows print their values, so no row needs more entries than
    // the input has bytes.
    std::vector<int> row(std::min(size_t(n), data.size() + 1));
    // Runs one position past the data: the value there is -1, whose bits are all set, which draws
    // the eight '#' that mark the end.
    for (size_t p = 0; p <= data.size(); ++p) {
        if (p % size_t(n) == 0) {
            out += "| ";
            if (p != 0)
                for (int i = 0; i < n; ++i) out += std::to_string(row[size_t(i)]) + " ";
            std::snprintf(buf, sizeof buf, "\n%zX: ", p);
            out += buf;
        }
        int c = p < data.size() && p < bad ? (unsigned char)data[p] : -1;
        if (p % size_t(n) < row.size()) row[p % size_t(n)] = c;
        for (int bit = 7; bit >= 0; --bit) out += (c >> bit) & 1 ? '#' : ' ';
    }
    return out + footer(name);
}

// A dump made the plain way, row by row, with a range, chosen glyphs and
// squeezed rows as asked.
std::string picture(const std::string& data, const std::string& name, int n, const shape& s) {
    dumpstyle style;
    style.first = s.start < 0 ? 0 : s.start;
    // A start of 0 still counts as a range and puts "from:0" in the header; only a negative start
    // leaves the field out.
    style.ranged = s.start >= 0;
    style.set = s.x;
    style.clear = s.y;
    style.squeeze = s.squeeze;
    return reference(data, name, n, style);
}

std::string reference(const std::string& data, const std::string& name, int n, const dumpstyle& style,
                      size_t bad) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ", Size:%zu, bytes per line:%d (%lld bits)", data.size(), n, 8LL * n);
    std::string out = "File:" + name + buf;
    if (style.ranged) {
        std::snprintf(buf, sizeof buf, ", from:%llX", (unsigned long long)style.first);
        out += buf;
    }
    if (style.set != "#" || style.clear != " ") out += ", glyphs:" + style.set + style.clear;
    out += "\n:| ";
    auto value = [&](size_t p) { return p < bad ? int((unsigned char)data[p]) : -1; };
    // The glyphs of every byte, made once: the fuzzer calls this on inputs
    // of a few blocks. A byte not read (-1) has every bit set, like 255.
    std::vector<std::string> glyphtext(256);
    for (int v = 0; v < 256; ++v)
        for (int bit = 7; bit >= 0; --bit) glyphtext[size_t(v)] += (v >> bit) & 1 ? style.set : style.clear;
    auto glyphs = [&](int v) -> const std::string& { return glyphtext[size_t(v & 255)]; };
    auto offset = [&](size_t p) {
        std::snprintf(buf, sizeof buf, "\n%llX: ", (unsigned long long)(uint64_t(style.first) + p));
        return std::string(buf);
    };
    const size_t rows = data.size() / size_t(n);
    // The values of the complete rows, row after row.
    std::vector<int> vals(rows * size_t(n));
    for (size_t p = 0; p < vals.size(); ++p) vals[p] = value(p);
    auto row = [&](size_t r) { return vals.begin() + std::ptrdiff_t(r * size_t(n)); };
    // folds[r]: row r is one of a run of two or more rows equal to the row
    // before, the last row not counted.
    std::vector<bool> same(rows, false), folds(rows, false);
    // Stopping at r + 1 < rows keeps the last complete row unfolded, so it is printed even when it
    // repeats the one before.
    for (size_t r = 1; style.squeeze && r + 1 < rows; ++r) same[r] = std::equal(row(r), row(r + 1), row(r - 1));
    for (size_t r = 0; r < rows;) {
        size_t e = r;
        while (e < rows && same[e]) ++e;
        // A single repeat is printed in full. Five equal rows give same[1] to same[3], so the dump
        // shows row 0, one "*" and row 4.
        for (size_t k = r; e - r >= 2 && k < e; ++k) folds[k] = true;
        r = e == r ? r + 1 : e;
    }
    for (size_t r = 0; r < rows; ++r) {
        if (folds[r]) {
            if (r == 0 || !folds[r - 1]) out += "\n*";
            continue;
        }
        out += offset(r * size_t(n));
        for (auto v = row(r); v != row(r + 1); ++v) out += glyphs(*v);
        out += "| ";
        for (auto v = row(r); v != row(r + 1); ++v) out += std::to_string(*v) + " ";
    }
    // This row is written even when no bytes are left over; it then holds just the end mark.
    out += offset(rows * size_t(n));
    for (size_t p = rows * size_t(n); p < data.size(); ++p) out += glyphs(value(p));
    return out + glyphs(255) + footer(name);
}

std::string bytesof(const std::string& dump) {
    std::string bytes;
    size_t at = dump.find('\n', dump.find('\n') + 1) + 1;  // past the header and ":| "
    for (size_t end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = dump.substr(at, end - at);
        if (line.rfind("End of file ", 0) == 0) break;
        size_t colon = line.find(": ");
        // A "*" line has no offset, so it adds no bytes.
        if (colon == std::string::npos) continue;
        std::string rest = line.substr(colon + 2);
        size_t bar = rest.find("| ");
        if (bar != std::string::npos) {
            for (size_t v = bar + 2; v < rest.size();) {
                size_t sp = rest.find(' ', v);
                // A value of -1, from a failed read, becomes the byte 255.
                bytes += char(std::stoi(rest.substr(v, sp - v)));
                v = sp + 1;
            }
            continue;
        }
        // The last row: its glyphs, then eight for the end of the file.
        for (size_t g = 0; g + 8 < rest.size(); g += 8) {
            int b = 0;
            // The leftmost glyph is the highest bit: " #     #" gives 65.
            for (size_t i = 0; i < 8; ++i) b = b << 1 | (rest[g + i] == '#');
            bytes += char(b);
        }
    }
    return bytes;
}

std::string footer(const std::string& name) {
    return "\nEnd of file " + name +
           ".\nThis file has been produced by Varnok!'s Quorlex - binary representation converter\n"
           "For more useful programs look at " +
           makerurl + "\n";
}

std::string banner() {
    return std::string("Quorlex - bit representation converter by Varnok! ") + makerurl + "\n";
}

std::vector<int64_t> reportsfor(int64_t size) {
    std::vector<int64_t> want;
    // A size that is a multiple of 65536 gets its final report here, so the line below adds it
    // only otherwise: 100000 gives 0, 65536, 100000, and 0 gives just 0.
    for (int64_t p = 0; p <= size; p += 65536) want.push_back(p);
    if (size % 65536 != 0) want.push_back(size);
    return want;
}

std::string randombytes(size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    // Keeps the low eight bits of each draw. Taking them straight from the engine, whose sequence
    // the standard fixes, avoids distributions, whose results may differ between libraries.
    for (auto& c : s) c = char(rng());
    return s;
}

}  // namespace quorlex::test
