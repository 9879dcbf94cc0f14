// What ended a run: one kind a message, the file or folder it names and the
// system's reason. The steps of both runs return it; say() alone turns it
// into its text and exit status, so every message is written in one place
// (messages.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "converter/platform/files.h"
#include "converter/platform/spool.h"

namespace quorlex {

struct failure {
    enum class kind {
        none,
        badcount,       // chars_per_line below 1; file is the text as typed
        inopen,         // the input cannot be opened
        insize,         // ... nor sized
        inread,         // a read of the input failed
        skippast,       // the skip goes past its end
        tempmake,       // no temporary file in folder file (reason)
        tempwrite,      // the temporary copy of the input could not be written
        tempread,       // the temporary copy of a patch could not be read back
        tempput,        // the temporary copy of a patch could not be written
        tempfor,        // no temporary file beside output file (reason)
        rowmemory,      // no memory for a row of count bytes
        nomemory,       // no memory for the blocks
        same,           // input and output are one file
        busy,           // another run writes the output
        outwrite,       // the output cannot be opened or written (reason, if known)
        readergone,     // the reader of standard output went away: no message
        dumpopen,       // the dump cannot be opened
        dumpread,       // a read of the dump failed
        dumpfault,      // the dump is broken; reason is ":line:column: what"
        patchmissing,   // the file to patch does not exist
        patchnotfile,   // ... is neither a regular file nor a block device
        undofail,       // the journal file of a patch cut short cannot be undone (reason)
    };
    failure() = default;
    failure(kind k, std::string name = {}, std::string why = {})
        : what(k), file(std::move(name)), reason(std::move(why)) {}
    // No memory for a row of n bytes, or of n bits.
    static failure row(int32_t n, bool bits = false) {
        failure f(kind::rowmemory);
        f.count = n;
        f.bits = bits;
        return f;
    }

    kind what = kind::none;
    std::string file;    // the file or folder the message names
    std::string reason;  // the system's text, empty for none
    int32_t count = 0;   // the row's bytes, for rowmemory
    bool bits = false;   // or its bits

    explicit operator bool() const { return what != kind::none; }
};

// What opening the output named came to, and what a copy of the input
// named came to.
failure ofoutput(enum output::status st, const std::string& name);
failure ofspool(const spooled& sp, const std::string& name);

// Says that the journal of a patch of name that was cut short has been
// undone: the file is as it was before that patch.
void sayundone(const std::string& name);

// Prints f's message (none for readergone) and returns its exit status;
// exitok for no failure.
int say(const failure& f);

}  // namespace quorlex
