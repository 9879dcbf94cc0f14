// The process a run starts in, made safe before anything is opened.
#pragma once

namespace quorlex {

// Readies the process for a run. Each of descriptors 0 to 2 that is closed
// gets /dev/null, so that no file the run opens takes its number: what is
// printed to a closed standard output would land in the dump. SIGPIPE and
// SIGXFSZ are ignored, so that a reader gone away or a file size limit is a
// failed write, with its message, rather than a silent end. Must run before
// the console opens the terminal, which would otherwise take a free number.
void setupprocess();

}  // namespace quorlex
