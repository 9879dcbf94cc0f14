// The dump reader: turns a dump this tool wrote, edited or not, back into the
// bytes it shows.
//
// The glyphs are the data: eight a byte, the most significant bit first,
// or as the layout the header states lays them out (revlayout.cpp).
// The values column is only checked against them; rows where it differs,
// is missing or is cut short are counted, not refused. Everything else is
// checked strictly, and the first fault ends the read: a broken header, a
// missing ":| " line, an offset that does not follow from the rows before
// it, a stray character among the glyphs, a glyph run that is not a whole
// number of bytes or is longer than the width, a missing end-of-data row
// or footer, a size in the header other than the bytes the rows hold, a
// footer that names another file.
//
// What editors do to text is allowed: trailing blanks trimmed (where the
// space is a glyph, the header's size tells how many were lost), CRLF line
// ends, no newline at the very end.
//
// The reader streams in one pass: it holds an input block (none where the
// source shows its bytes in place), an output block, the header (at most
// 64 KiB) and a window of a row's bytes, whatever the dump's length or its
// width: the bytes of a row wider than the window wait in a temporary file.
// On a fault the bytes already written are not to be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/engine/io.h"
#include "converter/kernels/cpu.h"

namespace quorlex {

// Where the dump is broken: 1-based line and column (in bytes), and what
// is wrong there.
struct revfault {
    int64_t line = 0, col = 0;
    std::string what;
};

// How the rows were read. The tests hold each fast way to the rows it
// should take, so that one that quietly leaves its work to the careful way
// is seen.
struct revcounts {
    int64_t wholerows = 0;    // complete rows read whole, offset to line end, by the row kernel
    int64_t narrowbits = 0;   // of those, rows of up to 56 bits gathered in a word
    int64_t tailbits = 0;     // and of those, rows of up to 3 bits matched whole as one of their texts
    int64_t bytebits = 0;     // of those, rows of 1 bit matched whole eight at a time, a byte's offset made once
    int64_t wordbits = 0;     // and rows of more, of one-byte glyphs, gathered a word of glyphs at a time
    int64_t tablebits = 0;    // and of those, rows of up to 16 bits matched whole with their values' texts
    int64_t groupbits = 0;    // of those, rows taken in groups whose bits fill whole bytes, a word stored a group
    int64_t widebits = 0;     // rows of more than 56 bits, their line end found first, shifted out a word at a time
    int64_t narrowrows = 0;   // and of the byte rows, those of one or two bytes read by their tables
    int64_t narrowstars = 0;  // "*" lines the narrow way took, with the copies they stand for
    int64_t wholenarrow = 0;  // of the narrow rows, those of one byte told by compares of their whole text
    int64_t nlwords = 0;      // of those, rows of glyphs of one length whose line end was found in a word
    int64_t fullnarrow = 0;   // and rows compared at once from their offset to their line end
    int64_t tworows = 0;      // of the narrow rows, those of two bytes of one-byte glyphs, single or doubled, told by compares
    int64_t pairfirst = 0;    // of the rows read whole, those of a first stream that met a second
    int64_t pairsecond = 0;   // and those of the second, read in the same loop
    int64_t shapedbands = 0;  // and of the bands, those of glyphs of one length read by their fixed shape
    int64_t vectorbands = 0;  // of the shaped ones, those of 2 to 32 bytes of glyphs a line read a vector or two a line
    int64_t runbands = 0;     // of the shaped ones, those of narrow lines of one- or two-byte glyphs read in runs
    int64_t onebands = 0;     // of those, bands of one byte whose line 0 was the writer's where its value's digits end it
    int64_t glyphbands = 0;   // and those of other glyphs read a glyph at a time
    int64_t carefulrows = 0;  // complete rows read the careful way
    int64_t inplace = 0;      // of those, rows whose values the values kernel found as written
    int64_t parsed = 0;       // and rows whose values were read a number at a time
    int64_t glyphwise = 0;    // row bytes gathered a glyph at a time
    int64_t scalartail = 0;   // bytes of multi-byte glyphs a vector kernel left to the scalar one
    int64_t mixedrows = 0;    // byte rows of glyphs of two lengths the whole-row kernel took
    int64_t mixedruns = 0;    // of those, rows its rows kernel took a run at a time
    int64_t mixedwindows = 0; // of those, rows of 16 bytes read from fixed windows
    int64_t runrows = 0;      // byte rows of 3 to 15 bytes of one-byte glyphs the rows kernel took
    int64_t pairruns = 0;     // byte rows of 3 to 16 bytes of doubled one-byte glyphs their rows kernel took
    int64_t spilled = 0;      // row bytes that went to the temporary file
};

struct revresult {
    // nomemory: the row's bytes could not be held in memory; nospill: nor
    // in the temporary file (see spillfiles in revrow.h).
    enum status { done, faulty, readfailed, writefailed, nomemory, nospill } status = done;
    revfault fault;               // when status is faulty
    std::string name;             // the file the header names
    int64_t start = 0;            // the range's first offset, 0 for a whole file
    bool ranged = false;          // the header has a from field
    int64_t size = 0;             // bytes written to the sink
    int32_t width = 0;            // bytes per line, or bits per line where bits
    bool bits = false;
    int64_t mismatched = 0;       // rows whose values differ from their glyphs
    int64_t firstmismatch = 0;    // the line of the first of them
    revcounts counts;
};

// Text is read in blocks of this many bytes; a row's values are checked in
// place, in pieces that fit in half a block.
constexpr size_t revblock = 256 * 1024;

// Bytes are written in blocks of this many; each write but the last is
// short of it by less than a row.
constexpr size_t revout = 64 * 1024;

// A row's bytes are held in a window of this many; the rest of a wider row
// goes to a temporary file.
constexpr size_t revwindow = 1024 * 1024;

// Reads the whole dump from in and writes its bytes to out with the row
// kernels of set k. block and window (each at least 64) are for the tests,
// which cut rows across blocks and windows with them.
revresult reversedump(source& in, sink& out, size_t block = revblock, kernels::kset k = kernels::chosen(),
                      size_t window = revwindow);

// "3 rows have values that differ from their glyphs; the glyphs were used;
// the first is line 17"; empty when no row's values differ.
std::string mismatchnote(const revresult& r);

// "dumpfile:line:column: what is wrong"
std::string faulttext(const std::string& dumpfile, const revfault& f);

}  // namespace quorlex
