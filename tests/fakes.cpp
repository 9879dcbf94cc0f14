#include "fakes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "converter/identity.h"

namespace quorlex::test {

std::ptrdiff_t memsource::read(unsigned char* buf, size_t len) {
    if (pos_ >= failat_) {
        ++reads;
        return shrink_ ? 0 : -1;
    }
    size_t k = std::min({len, chunk_, data_.size() - pos_, failat_ - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return std::ptrdiff_t(k);
}

bool stringsink::write(const char* data, size_t len) {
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
    auto hex = [](uint64_t v) {
        char b[24];
        std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
        return std::string(b);
    };
    auto glyphs = [&](const std::string& bytes) {
        std::string g;
        for (char ch : bytes)
            for (int bit = 7; bit >= 0; --bit) g += (uint8_t(ch) >> bit & 1) ? s.x : s.y;
        return g;
    };
    const uint64_t start = s.start < 0 ? 0 : uint64_t(s.start);
    std::string out = "File:" + name + ", Size:" + std::to_string(data.size()) + ", bytes per line:" +
                      std::to_string(n) + " (" + std::to_string(8LL * n) + " bits)";
    if (s.start >= 0) out += ", from:" + hex(start);
    if (s.x != "#" || s.y != " ") out += ", glyphs:" + s.x + s.y;
    out += "\n:| \n";
    const size_t rows = data.size() / size_t(n);
    auto row = [&](size_t k) { return data.substr(k * size_t(n), size_t(n)); };
    for (size_t k = 0; k < rows; ++k) {
        // A run of two or more rows, each like the one before, that stops
        // short of the last complete row, folds into "*".
        size_t run = 0;
        while (s.squeeze && k + run + 1 < rows - 1 && row(k + run + 1) == row(k)) ++run;
        out += hex(start + k * size_t(n)) + ": " + glyphs(row(k)) + "| ";
        for (char ch : row(k)) out += std::to_string(int(uint8_t(ch))) + " ";
        out += "\n";
        if (run >= 2) {
            out += "*\n";
            k += run;
        }
    }
    out += hex(start + rows * size_t(n)) + ": " + glyphs(data.substr(rows * size_t(n))) + s.x + s.x + s.x +
           s.x + s.x + s.x + s.x + s.x;
    return out + footer(name);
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
    for (int64_t p = 0; p <= size; p += 65536) want.push_back(p);
    if (size % 65536 != 0) want.push_back(size);
    return want;
}

std::string randombytes(size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

}  // namespace quorlex::test
