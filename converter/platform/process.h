// The process a run starts in, made safe before anything is opened.
#pragma once

namespace quorlex {

// Readies the process for a run. Each of descriptors 0 to 2 that is closed
// gets /dev/null, so that no file the run opens takes its number: what is
// printed to a closed standard output would land in the dump. SIGPIPE and
// SIGXFSZ are ignored, so that a reader gone away or a file size limit is a
// failed write, with its message, rather than a silent end. A failed
// allocation anywhere ends the run with "Not enough memory" and status 1
// (see processmem.cpp). Must run before the console opens the terminal,
// which would otherwise take a free number.
void setupprocess();

// Whether standard descriptor fd (0 to 2) was closed when setupprocess ran:
// it holds /dev/null now, which a run named "-" must not take for the
// user's file.
bool wasclosed(int fd);

// Prints "Not enough memory" and ends the run with status 1: what a failed
// allocation that cannot return null comes to.
[[noreturn]] void outofmemory();

}  // namespace quorlex
