// The row the dump reader gathers: its bytes go into a window of at most a
// set number of bytes; a wider row moves each full window to a temporary
// file, and is read back from it in pieces, so a row of any width is held
// in bounded memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace quorlex {

// The temporary files of wide rows and bands: made by the maker the program
// names (one in its temporary folder), std::tmpfile until it names one.
// spillfault() tells whether making, writing or reading one failed since
// the last clearspill(), so that a run says the file, not the memory, failed.
using filemaker = std::FILE* (*)();
void spillfiles(filemaker make);
std::FILE* spillfile();
bool spillfault();
void clearspill();
bool spillfailed();  // notes a fault of a spill file; returns false

// The reader derives from it and takes the window through its members
// directly, as it does the input and output blocks.
class revrow {
protected:
    explicit revrow(size_t window) : window_(window) {}
    ~revrow();
    revrow(const revrow&) = delete;
    revrow& operator=(const revrow&) = delete;

    // A new row, from its byte 0.
    void begin() { rowbase_ = 0; }
    // Room in the window for the row's bytes below `bytes` (at most n) that
    // it can hold; false when it cannot grow. Asked at every glyph of the
    // careful way, so the test that there is room is inline.
    bool grow(uint64_t bytes, uint64_t n) {
        bytes = std::min({bytes, n, rowbase_ + window_});
        return bytes <= rowbase_ + rowcap_ || enlarge(bytes, n);
    }
    // Moves the window past its bytes, into the file, when byte i is past
    // it; the window is then full. False when the file cannot take them.
    bool slide(uint64_t i) { return i < rowbase_ + window_ || spill(); }
    // The row is complete at len bytes: what the window holds joins the
    // file, when the row is in one.
    bool settle(uint64_t len);
    // Bytes [i, i + k) of the settled row, k at most the window; in order,
    // each i at or past the last, or a new pass from 0. Null when the file
    // cannot give them back.
    const unsigned char* rowat(uint64_t i, size_t k) { return rowbase_ == 0 ? row_.get() + i : readback(i, k); }
    bool spilled() const { return rowbase_ > 0; }

    std::unique_ptr<unsigned char[]> row_;  // the window
    uint64_t rowcap_ = 0;
    uint64_t rowbase_ = 0;     // the row's bytes before the window, in the file
    uint64_t spilledbytes_ = 0;  // bytes that went to the file, in all
    const size_t window_;

private:
    bool enlarge(uint64_t bytes, uint64_t n);
    bool spill();
    const unsigned char* readback(uint64_t i, size_t k);

    std::FILE* file_ = nullptr;
    uint64_t len_ = 0;             // the settled row's bytes
    uint64_t rlo_ = 0, rhi_ = 0;   // which of them the window holds when reading back
    bool reading_ = false;
};

// The lines of a vertical band wider than the window, each line's bits
// packed and the band's values, every one in a temporary file of its own:
// written in order, then read back in order from the start.
class revlines {
public:
    static constexpr unsigned files = 9;  // eight lines, then the values
    revlines() = default;
    ~revlines();
    revlines(const revlines&) = delete;
    revlines& operator=(const revlines&) = delete;

    // Every file empty again, for a new band; false when one cannot be had.
    bool restart();
    bool write(unsigned f, const unsigned char* p, size_t k);
    // Back to the start of each file, to read the band.
    bool rewind();
    bool read(unsigned f, unsigned char* p, size_t k);

private:
    std::FILE* f_[files] = {};
};

}  // namespace quorlex
