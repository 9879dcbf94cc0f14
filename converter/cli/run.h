// The command line and the run: where the console text goes, the banner,
// argument checks, opening and sizing the files, the conversion with its
// progress report, and the exit status.
#pragma once

#include <cstdint>

namespace quorlex {

// Exit statuses.
constexpr int exitok = 0;
constexpr int exitfile = 1;   // a file could not be opened, read or written
constexpr int exitusage = 2;  // wrong arguments

// chars_per_line as text: leading white space, one optional sign, then the
// digits up to the first non-digit; no digits give 0, and values beyond the
// signed 32-bit range saturate at its limits.
int32_t parsecount(const char* text);

// The whole run of `quorlex infile outfile chars_per_line`; returns the exit
// status.
int run(int argc, char** argv);

}  // namespace quorlex
