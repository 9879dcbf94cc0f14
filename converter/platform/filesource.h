// The source the dump reader takes its text from. A regular file is read
// into a block of its own, reused, and shown from there, so that the reader
// never copies the text and the memory it costs stays one block; anything
// else (a pipe, a terminal, a file that does not state its size) is read
// with read(2) as usual.
#pragma once

#include <cstddef>
#include <memory>

#include "converter/engine/io.h"

namespace quorlex {

// The bytes of the block a regular file is read into: small enough to stay
// in the processor's cache while the reader takes it.
constexpr size_t fileblock = size_t(128) << 10;

// A source for descriptor fd, from the file's current offset on: one that
// shows its bytes (views() is true) where fd is a regular file of a size
// the system states, else an fdsource. block, rounded up to whole pages, is
// for the tests, which cut the text across blocks with it.
std::unique_ptr<source> filesource(int fd, size_t block = fileblock);

}  // namespace quorlex
