// The writer's scalar kit for multi-byte (UTF-8) and doubled glyphs whose
// byte texts fit 32 bytes: each byte's text one 32-byte copy from the glyph
// set's table, of which its length counts.
#include "converter/kernels/write_wide.h"

namespace quorlex::kernels {

constinit const styledkit scalarwidekit = {wide::wideglyphs<32>, wide::widerows<32>, wide::widesqueeze<32>};

}  // namespace quorlex::kernels
