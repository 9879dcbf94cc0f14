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
// its values makes the input block grow, to the row's length. A band wider
// than the input, whose 8 lines each need all of it, waits in a temporary
// file (held in the block only where none can be made).
//
// A dumpstyle changes that look: rows numbered from the range's start, the
// header stating the range and the glyphs, other glyphs, and squeezed rows
// (a run of two or more complete rows each equal to the one before, the last
// complete row excepted, written as one "*" line; that holds one row more).
// Its layout (docs/format.md) gives the bytes' glyphs least significant bit
// first, every glyph twice, padded offsets (all three in the row kits), or
// rows of bits (dumpbits.cpp) or bands of bytes as columns (dumpbands.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "converter/engine/io.h"
#include "converter/kernels/cpu.h"
#include "converter/kernels/write.h"

namespace quorlex {

struct bandtables;

// Told after the glyphs of every position that is a multiple of 65536, and
// once more at the end-of-file position when it is not one, so that the last
// report always shows the whole size.
struct progress {
    virtual ~progress() = default;
    // Called once, just after the header is written.
    virtual void start() {}
    virtual void report(int64_t pos) = 0;
};

enum class dumpstatus { done, readfailed, writefailed };

// What a dump looks like beyond the default, which is a whole file with "#"
// and " ".
struct dumpstyle {
    int64_t first = 0;     // the file offset of the first byte; rows are numbered from it
    bool ranged = false;   // the header states the range: ", from:" first in hexadecimal
    std::string set = "#";    // the glyph of a set bit, one character as UTF-8
    std::string clear = " ";  // the glyph of a clear bit; not set
    bool squeeze = false;  // runs of repeated rows fold into "*"
    // The layout (see docs/format.md): n counts bits, each byte least
    // significant bit first, bytes as columns of bands 8 lines tall (not
    // with bits), every glyph twice, offsets zero-padded to one width.
    bool bits = false;
    bool lsb = false;
    bool vertical = false;
    bool dbl = false;
    bool pad = false;
};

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
    // The most text a row break takes, and a row of n bytes with the next
    // row's break (see kernels/write.h).
    static constexpr size_t rowbreak = kernels::rowbreak;
    static constexpr size_t rowtext(size_t n) { return kernels::rowtext(n); }
    // Rows of up to this many bytes are written whole, so a progress report
    // is at most one row late; the output block holds the longest of them.
    static constexpr int32_t fastrow = 16384;

    // Sizes the buffers for an input of size bytes in rows of n (n >= 1),
    // written by the kernels of set k, which must be one that
    // kernels::runs(); all sets write the same bytes. ok() is false when
    // the buffers could not be allocated. The positions the writer reports
    // are those within the size bytes, whatever style.first is.
    dumper(int64_t size, int32_t n, kernels::kset k = kernels::chosen(), const dumpstyle& style = {});
    ~dumper();
    dumper(dumper&&) = delete;
    bool ok() const { return in_ != nullptr && out_ != nullptr && styleok_; }

    // Writes the whole dump of the size bytes of in, named infile in the
    // header and footer. Reads at most size bytes; a failed read or an input
    // that ends early turns every byte not read into -1 (eight "#"), and the
    // dump is still complete. Stops at the first failed write.
    dumpstatus write(source& in, sink& out, std::string_view infile,
                     progress* prog = nullptr);

    // The rows each path took in the last write().
    const kernels::rowcounts& counts() const { return counts_; }

private:
    void put(std::string_view s);
    void room(size_t need);
    void flush();
    void glyphs(const unsigned char* s, size_t count);
    void values(const unsigned char* s, size_t count, int64_t pos);
    void rowend(int64_t next);
    void rows(const unsigned char* s, size_t count, int64_t start);
    void reports(int64_t upto);
    void setstyle(const dumpstyle& style);
    size_t outputblock(int64_t size, int32_t n) const;
    // Squeezed rows.
    void squeezed(const unsigned char* s, size_t count, int64_t start);
    bool hold(const unsigned char* s, int64_t start);
    void unhold(const unsigned char* row, int64_t next);
    void putrow(const unsigned char* s, int64_t start);
    dumpstatus finish(std::string_view infile, bool readok);
    // Bands (dumpbands.cpp) and rows of bits (dumpbits.cpp): false when a
    // read failed. They read through fetch.
    bool writebands(source& in);
    bool writebits(source& in);
    const unsigned char* fetch(source& in, int64_t from, int64_t to);
    void putoffset(uint64_t v);
    void bitglyphs(unsigned g, unsigned count, bool lsb = false);
    void putband(const unsigned char* s, size_t count, int64_t start, bool complete);
    void putfastband(const unsigned char* s, int64_t start);
    void putspooledband(source& in, std::FILE* f);
    bool growblock(size_t cap);
    void makecolumns(size_t blanklen);
    void makelines(size_t blanklen);
    void makegroup(char* at, unsigned k0, unsigned l, size_t len);
    void makehalves(size_t blanklen);
    bool tablesfor(size_t blanklen, bandtables& t);
    void maketails();
    void makerowtable();
    void putfastbitrow(const unsigned char* g, int64_t start, unsigned bit);
    void putbitrow(const unsigned char* g, int64_t start, unsigned bit, uint64_t width, bool complete, int64_t good);
    // The text the producers build a line in, linechunk bytes of input at
    // a time.
    static constexpr size_t linechunk = 4096;

    int64_t size_;
    int32_t n_;
    kernels::kset set_;
    const kernels::rowkit* kit_;
    size_t incap_;
    // The blocks start on a page: the kernel's copies between the page
    // cache and a block that starts a few bytes into a page ran at a
    // fraction of their speed on some processors (a 1 GiB hole read in
    // 0.5 s, not 0.05 s, as the heap happened to place the block). A small
    // dump's blocks share outmem_ (inmem_ stays null until growblock).
    std::unique_ptr<unsigned char[]> inmem_;
    std::unique_ptr<char[]> outmem_;
    unsigned char* in_ = nullptr;
    size_t outcap_ = outblock;  // the output block's size
    char* out_ = nullptr;
    char* o_ = nullptr;     // next free byte of the output block
    char* oend_ = nullptr;  // end of the output block
    sink* sink_ = nullptr;
    bool failed_ = false;   // a write failed; nothing more is written
    int64_t badfrom_ = 0;   // positions from here on were not read: value -1
    progress* prog_ = nullptr;
    int64_t nextrep_ = 0;   // the next position that gets a progress report
    kernels::offsettext hexof_;
    kernels::rowcounts counts_;

    // The style's parts (see dumpstyle).
    dumpstyle style_;
    bool styleok_ = true;   // what the style needs could be allocated
    uint64_t base_ = 0;     // added to every row offset
    std::unique_ptr<kernels::glyphset> gs_;  // null for the default glyphs
    const kernels::styledkit* skit_ = nullptr;
    size_t glyphw_ = 8;     // the most bytes the glyphs of a byte take
    int64_t wholerow_ = fastrow;  // the widest row written whole
    std::string endtext_;  // the end-of-file read's glyphs
    std::string bittext_[2];  // the glyphs of a clear and of a set bit
    unsigned pad_ = 0;        // the digits of a padded offset, 0 for none
    std::unique_ptr<char[][64]> big_;  // gs_'s texts of over 32 bytes
    // For the bands' and bits' fast lines, when every glyph takes the same
    // bytes (fixedw_, 0 when they differ): byte b's glyphs (the layout's
    // order) at fixed_ + b * fixedstride_, copied fixedcopy_ bytes at once.
    const char* fixed_ = nullptr;
    size_t fixedstride_ = 0;
    size_t fixedw_ = 0;
    size_t fixedcopy_ = 0;
    size_t fastline_ = 0;  // the most text a fast band or row of bits takes; 0 for none
    // Bands of one byte: each byte value's text but the offset, columnlen_
    // bytes and its value's every columnstride_, after row breaks of
    // columnsfor_ bytes (see bandtables::columns).
    std::unique_ptr<char[]> columns_;
    // Bands of 2 to 8 bytes: a line's text for each line byte (see
    // makelines), 32 bytes each, after blanks of linesfor_ bytes.
    std::unique_ptr<char[]> lines_;
    // Two lines of those a copy, made with them when they fit (pairsok_;
    // see bandtables::pairs).
    std::unique_ptr<char[]> pairs_;
    bool pairsok_ = false;
    // Bands of two bytes: four lines a copy (groupsok_; see
    // bandtables::groups).
    std::unique_ptr<char[]> groups_;
    bool groupsok_ = false;
    // Bands of 16 bytes: the lines of either half, made with the bands'
    // first run (see bandtables::lines).
    std::unique_ptr<char[]> halves_;
    size_t halvesfor_ = 0;
    size_t linesfor_ = 0;
    // Rows of 1, 2 or 4 bits: their tails (see dumpbits.cpp), when each
    // fits 32 bytes.
    std::unique_ptr<char[][32]> tails_;
    unsigned char taillen_[32] = {};
    // Rows of up to 12 bits: each row's text by its bits, rowtabentry_
    // bytes an entry (see makerowtable); made by the first write that
    // takes them.
    std::unique_ptr<char[]> rowtab_;
    size_t rowtabentry_ = 0;
    size_t columnsfor_ = 0, columnlen_ = 0, columnstride_ = 0;
    // A band's line bytes, or a row of bits gathered from the block.
    std::unique_ptr<unsigned char[]> unit_;
    size_t unitcap_ = 0;  // bytes of unit_ that count
    // The input window of fetch: the block holds the input from winpos_ on,
    // winhave_ bytes; winleft_ bytes not yet read.
    int64_t winpos_ = 0;
    size_t winhave_ = 0;
    int64_t winleft_ = 0;
    bool readfailed_ = false;
    // Squeezing: the row before (prev_, with prevbad_ the place in it of
    // its first byte not read, n when none), and the rows held back since,
    // equal to it, the first at offset firstheld_.
    std::unique_ptr<unsigned char[]> prev_;
    bool haveprev_ = false;
    int64_t prevbad_ = 0;
    int64_t held_ = 0;
    int64_t firstheld_ = 0;
};

}  // namespace quorlex
