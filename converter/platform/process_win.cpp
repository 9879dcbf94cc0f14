// Readying the process on Windows; process_posix.cpp is the POSIX half.
// Windows has no SIGPIPE or SIGXFSZ to ignore, and a process started without
// standard handles gets none that a file could take.
#include "converter/platform/process.h"

#include <new>

namespace quorlex {

void setupprocess() { std::set_new_handler(outofmemory); }

bool wasclosed(int) { return false; }

}  // namespace quorlex
