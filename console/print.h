// Shared by the platform layers: printing the console text.
#pragma once

#include <cstdio>

#include "console/console.h"

namespace quorlex::console {

// Points the text at standard output, standard error or nowhere, and sets
// the stream's buffering: line buffered and flushed after every print on a
// terminal (terminal true), fully buffered otherwise.
void textto(where to, bool terminal);

// The stream the text goes to; null for nowhere.
std::FILE* textstream();

// Whether every print is flushed (the text goes to a terminal).
bool flushing();

// How sayarg shows byte c of an argument: puts at most 4 bytes at out and
// returns how many.
size_t shown(unsigned char c, char* out);

}  // namespace quorlex::console
