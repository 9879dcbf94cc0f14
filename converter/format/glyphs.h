// The glyphs a dump may use, one rule for the writer's --glyphs and the
// reader's header: a glyph is one well-formed UTF-8 character that shows
// something of its own and cannot be mistaken for the row structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorlex::format {

// The length of the UTF-8 character at s, of which avail bytes (at least 1)
// are there: 0 if it is not one (a stray or bad lead byte, overlong, a
// surrogate, past U+10FFFF), -1 if it needs more bytes than that. Sets cp.
inline int utf8(const unsigned char* s, size_t avail, uint32_t& cp) {
    const unsigned char c = s[0];
    int len;
    uint32_t lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
        if (c == 0xE0) lo = 0xA0;  // not overlong
        if (c == 0xED) hi = 0x9F;  // not a surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // not past U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < len; ++i) {
        if (size_t(i) >= avail) return -1;
        const unsigned char d = s[i];
        if (d < (i == 1 ? lo : 0x80) || d > (i == 1 ? hi : 0xBF)) return 0;
        cp = cp << 6 | (d & 0x3Fu);
    }
    return len;
}

// Whether a dump may use the code point as a glyph. Refused: '|', ':', '*'
// and the digits, controls, blanks other than the space, format
// characters, the combining marks and variation selectors, noncharacters,
// and what the C library's tables of the C.UTF-8 locale count as not
// printable or as taking no room (unassigned code points, other combining
// and zero-width characters). Those tables are asked in that locale
// whatever the caller's, so that on one machine the writer and the reader
// agree; on Windows, and where the locale is missing, only the fixed
// lists hold.
bool glyphok(uint32_t cp);

// A code point as the messages name it: 'c' for printable ASCII, else
// U+XXXX.
std::string glyphname(uint32_t cp);

// One glyph as text: one to four bytes of UTF-8.
struct glyph {
    unsigned char b[4] = {'#', 0, 0, 0};
    size_t len = 1;
    // t is one to four bytes.
    static glyph of(std::string_view t) {
        glyph g;
        g.len = t.size();
        std::memcpy(g.b, t.data(), t.size());
        return g;
    }
    bool operator==(const glyph& o) const { return len == o.len && std::memcmp(b, o.b, len) == 0; }
    std::string text() const { return std::string(reinterpret_cast<const char*>(b), len); }
};

}  // namespace quorlex::format
