// The terminal and standard output, as the converter and the progress report
// use them. Screen operations go to the controlling terminal (/dev/tty), so
// they act on the screen also when standard output is redirected, and they
// do nothing when there is no terminal or its type cannot do them. Text goes
// to standard output: line-buffered and flushed after every print on a
// terminal, fully buffered otherwise. No escape byte ever reaches standard
// output.
#pragma once

#include <string_view>

namespace quorlex::console {

// Decides once what the terminal can do and sets up standard output.
void init();

// Blanks the screen and puts the cursor at column 1, row 1.
void clear();

// Puts the cursor at a column and row counted from 1; the text printed
// before it is flushed first, so that it lands where it was meant to.
void moveto(int col, int row);

// Prints to standard output.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void write(std::string_view text);

}  // namespace quorlex::console
