// Shared by the platform layers: printing to standard output.
#pragma once

namespace quorlex::console {

// Whether say() and write() flush after every print: on when standard
// output is the terminal, so each message and report shows at once.
void flusheach(bool on);

}  // namespace quorlex::console
