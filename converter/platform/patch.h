// Putting a patch's bytes into its target whole or not at all, and putting
// back the old bytes of a patch that a kill cut short. patch_linux.cpp and
// patch_win.cpp are the two system halves; the bytes come from a spoolfile.
#pragma once

#include <cstdint>
#include <string>

#include "converter/platform/spool.h"

namespace quorlex {

// The journal of a patch of path: the file beside it, named after it, that
// holds the bytes the patch writes over while it writes them.
std::string journalof(const std::string& path);

struct rollback {
    // none: no journal; done: its bytes are back and it is gone; failed:
    // it is kept, and the target is as it was found (reason).
    enum status { none, done, failed } status = none;
    std::string journal;
    std::string reason;
};

// Puts the bytes a journal beside path holds back into fd (a patchtarget of
// path), and its length, then removes the journal: what a patch ended by
// SIGKILL or a crash leaves is undone. A journal of another file (the
// target was replaced since) is refused, and left where it is.
rollback undojournal(int fd, const std::string& path);

struct putfault : fault {
    // target: a write or the room of the target failed; copy: the
    // temporary copy could not be read back; undo: the copy of the old
    // bytes could not be made, in folder where.
    enum side { target, copy, undo } side = target;
};

// Writes len bytes from offset 0 of from (a spoolfile in folder fromname)
// at offset at of to (a patchtarget named toname), whole or not at all:
// SIGINT, SIGTERM and SIGHUP are held back until it returns, the room is
// made first (makeroom), and the bytes written over are kept first, in a
// journal beside the target where its folder takes one (else a temporary
// copy), so that a failed write is undone, the target's length too. The
// journal is on the disk before the first byte changes, and gone once the
// target's new bytes are; only it outlives a kill. Where the target cannot
// be read (a file the run may write but not read), nothing is kept.
putfault putpatch(int from, const std::string& fromname, int to, const std::string& toname, int64_t at,
                  int64_t len);

}  // namespace quorlex
