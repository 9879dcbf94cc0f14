// The bit-dump writer: turns an input of known size into the dump text.
//
// The dump is a header line, then rows of n bytes, each led by its offset in
// upper-case hexadecimal and followed (once complete) by the decimal values of
// its bytes, then the glyphs of the end-of-file read, then the footer. Every
// byte of the input becomes eight glyphs, "#" for a set bit, " " for a clear
// one, most significant bit first.
//
// The writer streams: it holds one input block and one output block whatever
// the size of the input; only a row of more than inblock bytes that will get
// its values makes the input block grow, to the row's length.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "converter/io.h"

namespace quorlex {

// Told after the glyphs of every position that is a multiple of 65536,
// the end-of-file position included.
struct progress {
    virtual ~progress() = default;
    // Called once, just after the header is written.
    virtual void start() {}
    virtual void report(int64_t pos) = 0;
};

enum class dumpstatus { done, readfailed, writefailed };

class dumper {
public:
    // Input is read in blocks of this many bytes: large enough that the
    // read() calls cost little next to the conversion, small enough that
    // the block, the file pages it is copied from and the output block
    // stay in a 512 KiB second-level cache (at 128 KiB the run took a
    // quarter longer).
    static constexpr size_t inblock = 64 * 1024;
    // Output leaves in blocks of this many bytes: a write() per 20000 small
    // rows costs nothing next to making them, and a larger block would
    // leave that cache.
    static constexpr size_t outblock = 256 * 1024;
    // The most text a row of n bytes can take, with the next row's offset:
    // eight glyphs and a value of up to four bytes a byte, "| ", the
    // newline, up to 16 hexadecimal digits and ": ".
    static constexpr size_t rowtext(size_t n) { return 12 * n + 21; }
    // Rows of up to this many bytes are written whole, so a progress report
    // is at most one row late; the output block holds the longest of them.
    static constexpr int32_t fastrow = 16384;

    // The row writer: the fastest one this processor can run, or the plain
    // one every processor can (the tests hold each to the same output).
    enum class kernels { best, plain };

    // Sizes the buffers for an input of size bytes in rows of n (n >= 1).
    // ok() is false when they could not be allocated.
    dumper(int64_t size, int32_t n, kernels k = kernels::best);
    bool ok() const { return in_ != nullptr && out_ != nullptr; }

    // Writes the whole dump of the size bytes of in, named infile in the
    // header and footer. Reads at most size bytes; a failed read or an input
    // that ends early turns every byte not read into -1 (eight "#"), and the
    // dump is still complete. Stops at the first failed write.
    dumpstatus write(source& in, sink& out, std::string_view infile,
                     progress* prog = nullptr);

private:
    void put(std::string_view s);
    void room(size_t need);
    void flush();
    void glyphs(const unsigned char* s, size_t count);
    void values(const unsigned char* s, size_t count, int64_t pos);
    void rowend(int64_t next);
    void rows(const unsigned char* s, size_t count, int64_t start, progress* prog,
              int64_t& nextrep);

    int64_t size_;
    int32_t n_;
    kernels kernels_;
    size_t incap_;
    std::unique_ptr<unsigned char[]> in_;
    std::unique_ptr<char[]> out_;
    char* o_ = nullptr;     // next free byte of the output block
    char* oend_ = nullptr;  // end of the output block
    sink* sink_ = nullptr;
    bool failed_ = false;   // a write failed; nothing more is written
    int64_t badfrom_ = 0;   // positions from here on were not read: value -1
};

}  // namespace quorlex
