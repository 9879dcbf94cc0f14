// The run of `quorlex [options] infile outfile chars_per_line`: opens and
// sizes the input (copying one that has no size first), seeks its range,
// opens the output, writes the dump with its progress report, and says what
// failed. The console text has been placed and the banner shown already.
#pragma once

#include <cstdint>
#include <string>

namespace quorlex {

struct dumpjob {
    std::string infile, outfile;   // "-": standard input, standard output
    int32_t n = 1;                 // bytes (or with bits, bits) per row, 1 or more
    int64_t skip = 0;              // negative: that many bytes back from the end
    bool haslength = false;
    int64_t length = 0;
    std::string set = "#", clear = " ";  // the glyphs
    bool squeeze = false;
    bool bits = false, lsb = false, vertical = false, dbl = false, pad = false;  // the layout
    bool quiet = false;  // no progress report
};

// Returns the exit status.
int rundump(const dumpjob& j);

}  // namespace quorlex
