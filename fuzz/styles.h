// What the two fuzzers share about a dump's style: the glyph pairs they
// try, and how a few bytes are spread over or next to input blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/engine/dump.h"

namespace quorlex::fuzz {

// Set then clear: the default, one-byte ones (letters the offsets and the
// header use among them), multi-byte ones of every length, a space as the
// set glyph.
inline constexpr const char* glyphpairs[16][2] = {
    {"#", " "},       {"@", "."},           {" ", "#"},           {"\u2588", " "},
    {"x", "\u2588"},  {"\u00e9", "\u00fc"}, {"\U0001F642", "-"},  {"a", "b"},
    {"#", "."},       {"O", " "},           {"A", "F"},           {"E", "n"},
    {" ", "\U0001F642"}, {"\u2591", "\u2593"}, {"-", "_"},        {"\U0001F642", "\U0001F600"}};

// Sets the glyphs of pair i (low 4 bits).
inline void setglyphs(dumpstyle& style, unsigned i) {
    style.set = glyphpairs[i & 15][0];
    style.clear = glyphpairs[i & 15][1];
}

// Repeats bytes (when there are any) up to a length picked by code, 0 to
// 15: codes 0-7 up to 1000 to 8000 bytes, 8-15 to just below or above one
// or two input blocks, where rows are split between blocks. Repeated bytes
// also give equal rows to squeeze.
inline void tile(std::string& bytes, unsigned code) {
    if (bytes.empty()) return;
    static constexpr int sides[4] = {-4, -1, 1, 5};
    code &= 15;
    const size_t want = code < 8 ? 1000 * size_t(1 + code)
                                 : dumper::inblock * size_t(1 + (code >> 2 & 1)) + size_t(sides[code & 3]);
    while (bytes.size() < want) bytes += bytes.substr(0, want - bytes.size());
}

}  // namespace quorlex::fuzz
