// The dump writer's row kernels: for each kernel set, a kit of glyph and
// value writers and of row loops (plain and squeezed), and one for chosen
// glyphs; every kit writes the bytes the scalar one writes.
//
// The kernels load up to overread bytes past the input they are given and
// store up to overwrite bytes past the text they return; the caller's
// blocks have that room. A row of n bytes takes at most rowtext(n) bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/kernels/cpu.h"

namespace quorlex::kernels {

// The loads and stores that go past the bytes asked for: 16 input bytes (a
// value writer's load), 32 output bytes (a glyph store).
constexpr size_t overread = 16;
constexpr size_t overwrite = 32;

// The most text a row break takes: the newline, the next row's offset in
// at most 16 hexadecimal digits, and ": ".
constexpr size_t rowbreak = 1 + 16 + 2;
// The most text a row of n bytes can take, with the next row's break:
// eight glyphs and a value of up to four bytes ("255 ") a byte, "| ".
constexpr size_t rowtext(size_t n) { return (8 + 4) * n + 2 + rowbreak; }

// The text of the current 256-byte stretch of row offsets: the newline and
// the digits above the last two, kept between rows so that a row looks up
// only its last two digits.
struct offsettext {
    uint64_t high = 0;  // offset >> 8 that text is for; 0 for none yet
    unsigned len = 0;   // bytes of text that count
    char text[16] = {};
    // Offsets below this are written whole; with padded offsets 0, so that
    // every offset takes the text of its high digits, zero-padded to pad.
    uint64_t small = 256;
    unsigned pad = 0;   // the digits of every offset, 0 for no padding
};

// Chosen glyphs, as the styled kits use them.
struct glyphset {
    char set = '#', clear = ' ';  // one-byte glyphs, when not wide
    bool wide = false;            // a byte's text more than eight bytes
    // The vector kits' lane masks (format::lanemasks): the bit order.
    uint64_t lanes = 0x0102040810204080u;
    // A byte's eight glyphs, len[b] bytes of text[b]; each is copied whole,
    // so a byte takes 32 bytes of room. Aligned, so that no copy's load
    // spans two cache lines.
    unsigned char len[256] = {};
    alignas(64) char text[256][32] = {};
    // A byte's text of up to 64 bytes (doubled multi-byte glyphs), len[b]
    // bytes of big[b] and text unused; null when every text fits in 32.
    const char (*big)[64] = nullptr;
};

// The rows each path took, added to by the row loops (fixed, general,
// skipped) and by the writer (whole, piecemeal), so that a test sees a fast
// path that declines its rows.
struct rowcounts {
    uint64_t fixed = 0;      // by a loop of a compile-time width (1 to 16 bytes)
    uint64_t general = 0;    // by the loop of any width
    uint64_t skipped = 0;    // squeezed rows that the squeeze loop handed to a row loop unlooked-at
    uint64_t whole = 0;      // complete rows written by a row loop
    uint64_t piecemeal = 0;  // rows written by the glyph and value writers
    uint64_t straight = 0;   // rows of bits on whole bytes, glyphs and values straight from the input
    uint64_t narrow = 0;     // rows of up to 56 bits, each from one load
    uint64_t tabled = 0;     // of those, rows whose text came whole from a table of their bits
    uint64_t split = 0;      // of those, rows of 1, 2 or 4 bits made a whole byte's rows at a time
    uint64_t wide = 0;       // rows of over 56 bits, not whole bytes, in runs from one room check a run
    uint64_t banded = 0;     // bands of 1 to 8 or 16 bytes written in runs from the line tables
};

// The glyphs of count bytes: 8 * count bytes at o (with chosen glyphs, up
// to 32 a byte). The values "%d " of count bytes, at most 4 * count.
using glyphsfn = char* (*)(char* o, const unsigned char* s, size_t count);
using valuesfn = char* (*)(char* o, const unsigned char* s, size_t count);
// count complete rows of n bytes at s, the first at offset start, each with
// the break before the next.
using rowsfn = char* (*)(char* o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                         offsettext& hexof, rowcounts& counts);
// Up to count complete rows squeezed (n up to 16; see fixedsqueeze in
// write_rows.h): the rows done, o moved past their text.
using squeezefn = size_t (*)(char*& o, const unsigned char* s, size_t n, size_t count, uint64_t start,
                             offsettext& hexof, rowcounts& counts);

struct rowkit {
    glyphsfn glyphs;
    valuesfn values;
    rowsfn rows;
    squeezefn squeeze;
};

// The same with chosen glyphs; the values are those of the rowkit of the
// same set.
using styledglyphsfn = char* (*)(char*, const unsigned char*, size_t, const glyphset&);
using styledrowsfn = char* (*)(char*, const unsigned char*, size_t, size_t, uint64_t, offsettext&,
                               rowcounts&, const glyphset&);
using styledsqueezefn = size_t (*)(char*&, const unsigned char*, size_t, size_t, uint64_t, offsettext&,
                                   rowcounts&, const glyphset&);

struct styledkit {
    styledglyphsfn glyphs;
    styledrowsfn rows;
    styledsqueezefn squeeze;
};

// The kits of set k, which must be one that runs(k); wide for a byte's
// text of more than eight bytes; big for more than 32 (g.big).
const rowkit* writekit(kset k);
const styledkit* stylekit(kset k, bool wide, bool big = false);

// Each kit, in the file of its set.
extern const rowkit scalarkit;
extern const styledkit scalarstyledkit;
extern const styledkit scalarwidekit;
extern const styledkit scalarbigkit;
#if defined(__SSE2__)
extern const rowkit sse2kit;
extern const styledkit sse2styledkit;
#endif
#if defined(__x86_64__)
extern const rowkit avx2kit;
extern const styledkit avx2styledkit;
extern const styledkit avx2widekit;
#endif

}  // namespace quorlex::kernels
