// The terminal and the console text (banner, usage, messages, reports), as
// the converter and the progress report use them.
//
// Console text goes to standard output, to standard error, or nowhere, as
// init() is told: the run sends it away from a standard output that is its
// input or its output file. On a terminal it is flushed after every print;
// otherwise it leaves in large blocks.
//
// Screen operations go to the controlling terminal (/dev/tty), so they act
// on the screen also when the text is redirected. They do nothing when
// there is no terminal, when its type cannot do them, when the console text
// goes nowhere, and whenever the run is not in the terminal's foreground
// process group (a background run leaves the screen alone; this is checked
// before every operation). No escape sequence reaches a redirected text.
#pragma once

#include <string_view>

namespace quorlex::console {

enum class where { out, err, none };

// Decides where the text goes, and once what the terminal can do: on POSIX
// systems at the first screen operation, so that a run that never touches
// the screen does not look. tty: whether the text's descriptor is a
// terminal, when the caller knows already (1 or 0), so that POSIX systems
// do not ask again; -1 when not known. Windows asks the console anyway.
void init(where to = where::out, int tty = -1);

// Blanks the screen and puts the cursor at column 1, row 1.
void clear();

// Prints text at a column and row counted from 1. When the text goes to
// the terminal the cursor is moved on, the move and the text leave in one
// write; a redirected text is not flushed for the move.
void showat(int col, int row, std::string_view text);

// Whether the text goes to a terminal, where each report drawn replaces
// the one before on the screen (a redirected text keeps every one).
bool onterminal();

// Prints text.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void write(std::string_view text);

// Prints before, then an argument of the command line so that it cannot
// drive the terminal: each byte below 32, and 127, as a backslash and three
// octal digits ("\033"), a backslash as "\\", every other byte as it is;
// then after. On Windows, where a backslash parts a path's folders, it is
// shown as it is, and those bytes as a caret and a letter ("^[", "^?").
void sayarg(std::string_view before, std::string_view arg, std::string_view after);

}  // namespace quorlex::console
