// The command line turned into a plain struct, and the text of --help.
//
// `quorlex [options] infile outfile chars_per_line` dumps a file;
// `quorlex -r [options] dumpfile outfile` turns a dump back into bytes.
// Options come first: parsing stops at the first positional argument (so
// `quorlex in out -1` leaves "-1" to the run) or after `--`; a lone `-` is a
// positional argument. -h and -V count only as the sole argument.
//
// parseoptions prints nothing and opens nothing; it uses getopt_long and
// resets it on every call, so it may be called again, from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorlex {

enum class runmode { dump, reverse, help, version };

struct options {
    runmode mode = runmode::dump;
    bool quiet = false, squeeze = false, patch = false;
    bool hasskip = false, haslength = false;
    int64_t skip = 0;    // negative: that many bytes back from the end
    int64_t length = 0;  // 0 or more
    std::string set = "#", clear = " ";  // the glyphs, one character each, as UTF-8
    // The layout options: chars_per_line counts bits, least significant
    // bit first, bytes as columns, every glyph twice, padded offsets.
    bool bits = false, lsb = false, vertical = false, dbl = false, pad = false;
    std::vector<std::string> args;       // the positional arguments, as given
    bool wrongcount = false;  // not 3 positional arguments (dump) or 2 (reverse)
    // An option error (unknown option, missing or bad value, options that do
    // not go together): a one-line reason, empty when none. When it is set,
    // the other fields do not count.
    std::string error;
};

options parseoptions(int argc, char* const* argv);

// --help: today's usage text, the reverse form, then a line per option.
std::string helptext(const char* self);

}  // namespace quorlex
