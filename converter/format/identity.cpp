/*
 * Defines the identity strings; the included extern declarations give these constants external
 * linkage.
 */
#include "converter/format/identity.h"

namespace quorlex {

const char progname[] = "Quorlex";
const char version[] = QUORLEX_VERSION;
const char makerurl[] = QUORLEX_URL;

}  // namespace quorlex
