// Every failure's message and exit status, in one table: the texts the
// runs print, with a name and a reason that must come out escaped.
#include <gtest/gtest.h>

#include <cstdio>

#include "console/console.h"
#include "converter/run/failure.h"

namespace quorlex::test {
namespace {

using kind = failure::kind;

// The failure initializers give the kind, then the name it concerns, then a reason. A reason goes
// in parentheses after the name, except for dumpfault, which appends it directly: a name of d and
// a tab with the reason ":3:7: stray character" prints as d\011:3:7: stray character. Control
// characters come out as a backslash and three octal digits, so 0x1b becomes \033, and a backslash
// is doubled. An empty text alone does not mean success: the default failure gives status 0,
// readergone gives 1.
TEST(Messages, EachFailureSaysItsTextAndStatus) {
    const struct {
        failure f;
        const char* text;
        int status;
    } cases[] = {
        {{}, "", 0},
        {{kind::readergone}, "", 1},
        {{kind::nomemory}, "Not enough memory\n", 1},
        {failure::row(2147483647), "Not enough memory for 2147483647 bytes per line\n", 1},
        {failure::row(2147483647, true), "Not enough memory for 2147483647 bits per line\n", 1},
        {{kind::badcount, "1\x1b"}, "Invalid chars_per_line, expected a whole number of 1 or more:1\\033\n", 2},
        {{kind::inopen, "in"}, "Couldn't open input file:in\n", 1},
        {{kind::insize, "in"}, "Couldn't determine the size of input file:in\n", 1},
        {{kind::inread, "in"}, "Couldn't read input file:in\n", 1},
        {{kind::skippast, "in"}, "The skip goes past the end of input file:in\n", 1},
        {{kind::tempmake, "/t", "No space"}, "Couldn't make a temporary file in folder:/t (No space)\n", 1},
        {{kind::tempwrite, "/t", "No space"}, "Couldn't write the temporary copy in folder:/t (No space)\n", 1},
        {{kind::tempread, "/t", "ends early"}, "Couldn't read the temporary file in folder:/t (ends early)\n", 1},
        {{kind::tempput, "/t"}, "Couldn't write to a temporary file in folder:/t\n", 1},
        {{kind::tempfor, "o", "/d\n: denied"},
         "Couldn't make a temporary file for output file:o (/d\\012: denied)\n", 1},
        {{kind::same, "o"}, "Input and output are the same file:o\n", 1},
        {{kind::busy, "o"}, "Output file is in use by another run:o\n", 1},
        {{kind::outwrite, "o\\"}, "Couldn't write to output file:o\\\\\n", 1},
        {{kind::outwrite, "o", "Bad file"}, "Couldn't write to output file:o (Bad file)\n", 1},
        {{kind::dumpopen, "d"}, "Couldn't open dump file:d\n", 1},
        {{kind::dumpread, "d"}, "Couldn't read dump file:d\n", 1},
        {{kind::dumpfault, "d\t", ":3:7: stray character"}, "d\\011:3:7: stray character\n", 1},
        {{kind::patchmissing, "o"}, "Output file to patch does not exist:o\n", 1},
        {{kind::patchnotfile, "-"}, "Output file to patch is not a regular file or block device:-\n", 1},
        {{kind::undofail, ".o.quorlex-undo", "the journal of another file"},
         "Couldn't undo the unfinished patch in journal file:.o.quorlex-undo (the journal of another file)\n", 1},
    };
    // The console text has to go to standard output, since that is the stream captured below.
    console::init(console::where::out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A capture for each case holds that case's text alone, so the exact comparison also
        // catches extra output, as for the two cases that must print nothing.
        testing::internal::CaptureStdout();
        int status = say(c.f);
        // Pushes text still in the stdio buffer to the captured descriptor before it is read back.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
        EXPECT_EQ(status, c.status);
    }
}

// Not a failure: said on the way, and the run goes on.
TEST(Messages, UndoneJournalIsSaid) {
    console::init(console::where::out);
    testing::internal::CaptureStdout();
    // The newline in the name must print as \012, so that the only real newline is the one ending
    // the message.
    sayundone("o\n");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Undid an unfinished patch of output file:o\\012\n");
}

}  // namespace
}  // namespace quorlex::test
