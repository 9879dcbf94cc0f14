// The run of `quorlex -r [--patch] dumpfile outfile`: opens the dump and the
// output, reads the dump into the output, says what went wrong or what was
// noticed, and picks the exit status.
//
// The output is never left emptied or half written by a broken dump: a
// regular file is written to a temporary file beside it that replaces it
// only once the whole dump has been read (with its permission bits), and
// --patch writes nothing into the file before that, then all of its bytes
// or none (patch.h), undoing first what a killed patch left. Only an output that
// cannot be replaced (a device, a pipe, standard output, a file in a folder
// the run may not write) is written straight through as the dump is read.
#pragma once

#include <string>

namespace quorlex {

struct revjob {
    std::string dumpfile, outfile;  // "-": standard input, standard output
    bool patch = false;             // write the bytes in place, at their offsets
    bool quiet = false;             // no banner, no progress report
};

// The console text has been placed and the banner shown (or not) already.
// Returns the exit status.
int runreverse(const revjob& j);

}  // namespace quorlex
