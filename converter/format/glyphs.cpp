#include "converter/format/glyphs.h"

#include <cstdio>
#include <iterator>

#ifndef _WIN32
#include <locale.h>
#include <wchar.h>
#include <wctype.h>
#endif

namespace quorlex::format {

namespace {

struct span {
    uint32_t first, last;
};

// Format characters, general category Cf of Unicode 15.1, listed here
// because the C library counts some of them (U+0600, U+110BD) as printable
// and a column wide.
constexpr span formatchars[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Blanks other than the space (Zs, Zl, Zp), which a reader could not tell
// from it, and the invisible operators after U+2060 with the unassigned
// code points between them.
constexpr span blanks[] = {
    {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},
};

// The combining diacritical marks, the variation selectors and the tags
// block with its supplement, refused also where the C library is not asked.
constexpr span marks[] = {
    {0x0300, 0x036F}, {0xFE00, 0xFE0F}, {0xE0000, 0xE01EF},
};

template <size_t k>
bool within(const span (&list)[k], uint32_t cp) {
    for (const span& s : list)
        if (cp >= s.first && cp <= s.last) return true;
    return false;
}

// Whether the C library's tables count cp as printable and taking room on
// a terminal, asked in C.UTF-8 for this thread alone.
bool shows(uint32_t cp) {
#ifndef _WIN32
    static const locale_t utf8locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8locale == locale_t(0)) return true;
    const locale_t was = uselocale(utf8locale);
    const bool ok = iswprint(wint_t(cp)) != 0 && wcwidth(wchar_t(cp)) > 0;
    uselocale(was);
    return ok;
#else
    (void)cp;
    return true;
#endif
}

}  // namespace

bool glyphok(uint32_t cp) {
    if (cp == ' ') return true;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return false;
    if (cp == '|' || cp == ':' || cp == '*' || (cp >= '0' && cp <= '9')) return false;
    if (cp < 0x7F) return true;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Noncharacters: U+FDD0 to U+FDEF and the last two of every plane.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
    if (within(formatchars, cp) || within(blanks, cp) || within(marks, cp)) return false;
    return shows(cp);
}

std::string glyphname(uint32_t cp) {
    if (cp >= ' ' && cp < 127) return std::string("'") + char(cp) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(cp));
    return buf;
}

}  // namespace quorlex::format
