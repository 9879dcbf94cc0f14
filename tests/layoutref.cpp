/*
 * Renders data as the complete text of a dump, one bit at a time, and returns it as a single
 * string. After the header, the input is cut into equal units, which are compared to settle the
 * folds before any row is written. Whatever is left after the last full unit goes into a closing
 * line, then comes the footer. Positions count bits from the start of data; st.first is added only
 * where an offset is printed.
 */
#include "layoutref.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "fakes.h"

namespace quorlex::test {

// n must be above zero, since the row count divides by it. bad is the index of the first unread
// byte: it and all bytes after it count as unread.
std::string layoutref(const std::string& data, const std::string& name, int n, const dumpstyle& st,
                      size_t bad) {
    const uint64_t size = data.size(), w = uint64_t(n);
    char buf[64];
    std::string out = "File:" + name + ", Size:" + std::to_string(size);
    if (st.bits) out += ", bits per line:" + std::to_string(n);
    else out += ", bytes per line:" + std::to_string(n) + " (" + std::to_string(8 * w) + " bits)";
    if (st.ranged) {
        std::snprintf(buf, sizeof buf, ", from:%llX", (unsigned long long)st.first);
        out += buf;
    }
    std::string words;
    for (auto [on, word] : {std::pair{st.lsb, "lsb"}, {st.vertical, "vertical"}, {st.dbl, "double"}, {st.pad, "pad"}})
        if (on) {
            if (!words.empty()) words += ' ';
            words += word;
        }
    if (!words.empty()) out += ", layout:" + words;
    if (st.set != "#" || st.clear != " ") out += ", glyphs:" + st.set + st.clear;
    out += "\n:| ";

    // Bit p of the stream: 1, 0, or 2 for a bit of a byte not read (shown set).
    auto bitat = [&](uint64_t p) {
        const uint64_t byte = p / 8;
        if (byte >= bad) return 2;
        const unsigned v = (unsigned char)data[byte];
        return int(st.lsb ? v >> (p % 8) & 1 : v >> (7 - p % 8) & 1);
    };
    auto value = [&](uint64_t byte) { return byte < bad ? int((unsigned char)data[byte]) : -1; };
    auto glyph = [&](int bit) {
        const std::string& g = bit != 0 ? st.set : st.clear;
        return st.dbl ? g + g : g;
    };
    const uint64_t unit = st.bits ? w : 8 * w;  // bits a row or band covers
    const uint64_t total = 8 * size;
    const uint64_t rows = total / unit;
    auto hex = [](uint64_t v, unsigned digits) {
        char t[32];
        std::snprintf(t, sizeof t, "%0*llX", int(digits), (unsigned long long)v);
        return std::string(t);
    };
    // The closing line has the highest offset, so its digit count sets the padding: 3000 bytes at
    // 16 a line from 0 give 187 rows and BB0, hence three digits.
    const uint64_t lastoff = uint64_t(st.first) + rows * unit / 8;
    const unsigned pad = st.pad ? unsigned(hex(lastoff, 0).size()) : 0;
    auto offset = [&](uint64_t p) {
        std::string t = hex(uint64_t(st.first) + p / 8, pad);
        if (st.bits) {
            t += '.';
            t += char('0' + p % 8);
        }
        return t;
    };
    // A unit's key: its bits, bytes not read apart.
    auto key = [&](uint64_t r) {
        // An unread bit stays 2 here although it is drawn like a 1, so an unread row never matches
        // a row of set bits that were read.
        std::vector<int> k;
        for (uint64_t p = r * unit; p < (r + 1) * unit; ++p) k.push_back(bitat(p));
        return k;
    };
    // The text of unit r (complete), or of the last line when len < unit.
    auto text = [&](uint64_t from, uint64_t len, bool complete) {
        std::string t;
        if (!st.vertical) {
            t += '\n';
            t += offset(from);
            t += ": ";
            for (uint64_t p = from; p < from + len; ++p) t += glyph(bitat(p));
            if (!complete) {
                // Eight set glyphs end the leftover bits, and no value column follows.
                for (int i = 0; i < 8; ++i) t += glyph(1);
                return t;
            }
            t += "| ";
            if (!st.bits) {
                for (uint64_t b = from / 8; b < (from + len) / 8; ++b) t += std::to_string(value(b)) + " ";
                return t;
            }
            for (uint64_t g = from; g < from + len; g += 8) {
                // The last group of a row may be short: with 12 bits a line it holds 4, and its
                // first bit then weighs 8, or 1 under lsb.
                const uint64_t end = std::min(g + 8, from + len);
                int v = 0;
                bool unread = false;
                for (uint64_t p = g; p < end; ++p) {
                    const int b = bitat(p);
                    unread |= b == 2;
                    if (b == 1) v |= st.lsb ? 1 << (p - g) : 1 << (end - 1 - p);
                }
                t += std::to_string(unread ? -1 : v) + " ";
            }
            return t;
        }
        const std::string off = offset(from);
        for (unsigned k = 0; k < 8; ++k) {
            t += '\n';
            t += k == 0 ? off : std::string(off.size(), ' ');
            t += ": ";
            for (uint64_t b = from / 8; b < (from + len) / 8; ++b) t += glyph(bitat(8 * b + k));
            // One set glyph on each of the eight lines closes the leftover bytes with a full
            // column.
            if (!complete) t += glyph(1);
            else if (k > 0) t += "|";
            else {
                t += "| ";
                for (uint64_t b = from / 8; b < (from + len) / 8; ++b) t += std::to_string(value(b)) + " ";
            }
        }
        return t;
    };
    std::vector<bool> same(rows, false), folds(rows, false);
    // The last full row is never marked, so it is always printed.
    for (uint64_t r = 1; st.squeeze && r + 1 < rows; ++r) same[r] = key(r) == key(r - 1);
    for (uint64_t r = 0; r < rows;) {
        uint64_t e = r;
        while (e < rows && same[e]) ++e;
        // A single repeat is printed as it is; five equal rows come out as row 0, one star for
        // rows 1 to 3, and row 4.
        for (uint64_t k = r; e - r >= 2 && k < e; ++k) folds[k] = true;
        r = e == r ? r + 1 : e;
    }
    for (uint64_t r = 0; r < rows; ++r) {
        if (folds[r]) {
            if (r == 0 || !folds[r - 1]) out += "\n*";
            continue;
        }
        out += text(r * unit, unit, true);
    }
    out += text(rows * unit, total - rows * unit, false);
    return out + footer(name);
}

}  // namespace quorlex::test
