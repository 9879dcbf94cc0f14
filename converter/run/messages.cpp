// The fixed texts of every failure and the status each ends the run with,
// and the failures the platform's statuses come to.
#include "converter/run/failure.h"

#include "console/console.h"
#include "converter/run/exits.h"

namespace quorlex {

namespace {

using kind = failure::kind;

// The text before the name, for the kinds that name a file or folder.
const char* lead(kind k) {
    // The kinds left to the default are the ones say prints or passes over by itself. A new kind
    // needs a text here or its own case in say, which hands this result on unchecked.
    switch (k) {
        case kind::badcount: return "Invalid chars_per_line, expected a whole number of 1 or more:";
        case kind::inopen: return "Couldn't open input file:";
        case kind::insize: return "Couldn't determine the size of input file:";
        case kind::inread: return "Couldn't read input file:";
        case kind::skippast: return "The skip goes past the end of input file:";
        case kind::tempmake: return "Couldn't make a temporary file in folder:";
        case kind::tempwrite: return "Couldn't write the temporary copy in folder:";
        case kind::tempread: return "Couldn't read the temporary file in folder:";
        case kind::tempput: return "Couldn't write to a temporary file in folder:";
        case kind::tempfor: return "Couldn't make a temporary file for output file:";
        case kind::same: return "Input and output are the same file:";
        case kind::busy: return "Output file is in use by another run:";
        case kind::outwrite: return "Couldn't write to output file:";
        case kind::dumpopen: return "Couldn't open dump file:";
        case kind::dumpread: return "Couldn't read dump file:";
        case kind::patchmissing: return "Output file to patch does not exist:";
        case kind::patchnotfile: return "Output file to patch is not a regular file or block device:";
        case kind::undofail: return "Couldn't undo the unfinished patch in journal file:";
        default: return nullptr;
    }
}

}  // namespace

// The caller's name is the one reported in each case. cantopen leaves the switch for the shared
// return, so a status that is not listed also comes out as a failure and not as success.
failure ofoutput(enum output::status st, const std::string& name) {
    switch (st) {
        case output::ok: return {};
        case output::same: return {kind::same, name};
        case output::busy: return {kind::busy, name};
        case output::cantopen: break;
    }
    return {kind::outwrite, name};
}

// Only a failed read is the input's, so only that one takes name. The other failures name the
// temporary folder and carry the system's reason along.
failure ofspool(const spooled& sp, const std::string& name) {
    switch (sp.status) {
        case spooled::ok: return {};
        case spooled::cantread: return {kind::inread, name};
        case spooled::cantwrite: return {kind::tempwrite, sp.folder, sp.reason};
        case spooled::cantcreate: break;
    }
    return {kind::tempmake, sp.folder, sp.reason};
}

void sayundone(const std::string& name) { console::sayarg("Undid an unfinished patch of output file:", name, "\n"); }

// Prints at most one message and returns the exit status. An empty failure and a reader that went
// away print nothing, but the second still ends with exitfile.
int say(const failure& f) {
    switch (f.what) {
        case kind::none:
            return exitok;
        case kind::readergone:
            return exitfile;
        case kind::rowmemory:
            // The flag picks the unit: a count of 80 with bits set gives "80 bits per line",
            // otherwise "80 bytes per line".
            console::say(f.bits ? "Not enough memory for %d bits per line\n" : "Not enough memory for %d bytes per line\n",
                         int(f.count));
            return exitfile;
        case kind::nomemory:
            console::say("Not enough memory\n");
            return exitfile;
        case kind::dumpfault:
            // "dumpfile:line:column: what", the name escaped as every name is.
            console::sayarg("", f.file, f.reason + "\n");
            return exitfile;
        default:
            break;
    }
    // The system's reason may hold a file name too, so it is escaped as well.
    if (f.reason.empty()) {
        // An empty reason ends the line after the name. Otherwise the reason follows in
        // parentheses, through a second call that passes it in the argument's place, where names
        // go.
        console::sayarg(lead(f.what), f.file, "\n");
    } else {
        console::sayarg(lead(f.what), f.file, " (");
        console::sayarg("", f.reason, ")\n");
    }
    // A bad count is a mistake in the command line, the one kind here with the usage status.
    return f.what == kind::badcount ? exitusage : exitfile;
}

}  // namespace quorlex
