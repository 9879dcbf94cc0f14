// The command line: the options, where the console text goes, the banner,
// the usage text and option errors, --help and --version, and the dispatch
// to the forward run (dumprun.h) or the reverse run (revrun.h).
#pragma once

#include <cstdint>

#include "converter/run/exits.h"

namespace quorlex {

// chars_per_line as text: leading white space, one optional sign, then the
// digits up to the first non-digit; no digits give 0, and values beyond the
// signed 32-bit range saturate at its limits.
int32_t parsecount(const char* text);

// The whole run of `quorlex infile outfile chars_per_line`; returns the exit
// status.
int run(int argc, char** argv);

}  // namespace quorlex
