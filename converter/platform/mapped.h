// The source the dump reader takes its text from. A regular file is shown
// in place through a mapping, a window of a few MiB at a time, so that the
// text is never copied and the part of the file that is resident stays
// bounded; anything else (a pipe, a terminal, a file the system will not
// map) is read with read(2) as usual.
#pragma once

#include <cstddef>
#include <memory>

#include "converter/engine/io.h"

namespace quorlex {

// The bytes a window of the mapping spans.
constexpr size_t mapwindow = size_t(2) << 20;

// A source for descriptor fd, from the file's current offset on: a mapped
// one (views() is true) where fd is a regular file of a size the system
// states and can map, else an fdsource. window, rounded up to whole pages,
// is for the tests, which cut the text across windows with it.
std::unique_ptr<source> filesource(int fd, size_t window = mapwindow);

}  // namespace quorlex
