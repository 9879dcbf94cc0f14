// The dump of any layout made the plainest way, for the writer to be held
// to: the input as a list of bits, every row line from them one glyph at a
// time, squeezed by comparing whole rows (or bands) of values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/engine/dump.h"

namespace quorlex::test {

// The dump of data in rows of n (bytes, or bits with style.bits) in the
// style's layout; bad marks the first position whose read fails.
std::string layoutref(const std::string& data, const std::string& name, int n, const dumpstyle& style,
                      size_t bad = SIZE_MAX);

}  // namespace quorlex::test
