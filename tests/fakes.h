// The tests' fakes for the dump writer: an in-memory source and sink, a
// progress recorder, the dump made the plainest way to hold the writer to,
// and random test data. Nothing here starts a process, so the fuzzer links it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/engine/dump.h"
#include "converter/engine/io.h"

namespace quorlex::test {

// Reads from a string, at most chunk bytes a call. From position failat on
// every read fails (-1), or, with shrink set, the input ends there (0).
class memsource final : public source {
public:
    explicit memsource(std::string data, size_t chunk = SIZE_MAX, size_t failat = SIZE_MAX,
                       bool shrink = false)
        : data_(std::move(data)), chunk_(chunk), failat_(failat), shrink_(shrink) {}
    std::ptrdiff_t read(unsigned char* buf, size_t len) override;
    size_t reads = 0;  // read calls after the first failure or early end

private:
    std::string data_;
    size_t chunk_, failat_;
    bool shrink_;
    size_t pos_ = 0;
};

// Collects the output; fails every write once limit bytes have been taken.
class stringsink final : public sink {
public:
    explicit stringsink(size_t limit = SIZE_MAX) : limit_(limit) {}
    bool write(const char* data, size_t len) override;
    std::string text;
    size_t failures = 0;  // writes refused

private:
    size_t limit_;
};

// The dump made the simplest way: one read result and one row start at a
// time. bad marks the first position whose read fails (value -1).
std::string reference(const std::string& data, const std::string& name, int n,
                      size_t bad = SIZE_MAX);

// What a dump may show besides the plain whole-file picture, for the
// reader's tests.
struct shape {
    int64_t start = -1;  // the from field, when not -1
    std::string x = "#", y = " ";
    bool squeeze = false;
};

// A dump made the plain way, row by row, with a range, chosen glyphs and
// squeezed rows as asked.
std::string picture(const std::string& data, const std::string& name, int n, const shape& s = {});

// The same in a style: row offsets from style.first, the header's fields,
// the glyphs, and squeezed rows, made from a list of rows, one line each.
std::string reference(const std::string& data, const std::string& name, int n, const dumpstyle& style,
                      size_t bad = SIZE_MAX);

// The bytes a dump with the default glyphs shows: the values of its
// complete rows ("*" lines not expanded), then the glyphs of its last row.
// The input's name must hold no line break.
std::string bytesof(const std::string& dump);

// The three footer lines for an input named name.
std::string footer(const std::string& name);

// The banner line every run starts with.
std::string banner();

// Keeps the progress reports the writer makes.
class recorder final : public progress {
public:
    void start() override { ++starts; }
    void report(int64_t pos) override {
        if (starts != 1) ++unstarted;
        seen.push_back(pos);
    }
    int starts = 0;
    int unstarted = 0;  // reports made before start(), or after a second start()
    std::vector<int64_t> seen;
};

// The positions the writer reports for an input of size bytes.
std::vector<int64_t> reportsfor(int64_t size);

// len bytes of any value, the same for the same seed.
std::string randombytes(size_t len, unsigned seed);

}  // namespace quorlex::test
