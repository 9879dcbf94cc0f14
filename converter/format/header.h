// The lines around a dump's rows: the header, the ":| " line after it, the
// end-of-data glyphs and the footer; their text for the writer, their
// grammar and checks for the reader.
//
// The header is "File:NAME" and then fields ", name:value" in a fixed order:
// Size and the row width (bytes per line, or bits per line) always; from,
// layout and glyphs when they differ from a whole file, whole bytes most
// significant bit first, and the default glyphs. The reader refuses a field
// or a layout word it does not know with its own message, so that a later
// one has a clear fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "converter/format/glyphs.h"

namespace quorlex::format {

inline constexpr std::string_view filefield = "File:";
// The first field, which ends the name: a name may hold it too.
inline constexpr std::string_view sizefield = ", Size:";
inline constexpr std::string_view barline = ":| ";
inline constexpr std::string_view footerstart = "End of file ";

// The glyphs of a header without a glyphs field.
inline constexpr glyph setglyph{{'#', 0, 0, 0}, 1}, clearglyph{{' ', 0, 0, 0}, 1};

// The fields after the name.
struct fields {
    uint64_t size = 0;  // bytes the rows hold
    uint64_t n = 1;     // bytes per line, 1 to INT32_MAX
    bool ranged = false;  // the from field is there
    uint64_t start = 0;   // the range's first offset
    glyph x = setglyph, y = clearglyph;
    // The layout: n counts bits ("bits per line"), and the layout words.
    bool bits = false;
    bool lsb = false;       // each byte least significant bit first
    bool vertical = false;  // a byte is a column of 8 pixels
    bool dbl = false;       // every glyph twice
    bool pad = false;       // offsets zero-padded to one width
};

// The header line, without its newline.
std::string headertext(std::string_view name, const fields& f);

enum class got { ok, bad, more };

// Where the header text is wrong, and what is wrong there.
struct fieldfault {
    size_t at = 0;
    std::string what;
};

// Reads the fields from the ", Size:" at t[at] up to and including the
// ":|" of the next line; end is set just past it. With last unset, text
// that ends too soon gives more.
got parsefields(std::string_view t, size_t at, bool last, fields& f, size_t& end, fieldfault& bad);

// The glyphs of the end-of-file read: eight set glyphs.
std::string endtext(const glyph& x);

// The footer up to the maker's web address, which may be any text of at
// most addressmax bytes without a control character.
inline constexpr size_t addressmax = 4096;
std::string footertext(std::string_view name);

}  // namespace quorlex::format
