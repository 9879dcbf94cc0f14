// The writer's scalar kit for byte texts of up to 64 bytes (doubled
// multi-byte glyphs): each byte's text one 64-byte copy from the glyph
// set's big table, of which its length counts.
#include "converter/kernels/write_wide.h"

namespace quorlex::kernels {

constinit const styledkit scalarbigkit = {wide::wideglyphs<64>, wide::widerows<64>, wide::widesqueeze<64>};

}  // namespace quorlex::kernels
