// The exit statuses of a run, the same for the command line, the forward
// run and the reverse run.
#pragma once

namespace quorlex {

constexpr int exitok = 0;
constexpr int exitfile = 1;   // a file could not be opened, read or written
constexpr int exitusage = 2;  // wrong arguments

}  // namespace quorlex
