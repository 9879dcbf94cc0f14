// File plumbing beyond plain opening: copying an input that has no size into
// a temporary file, writing a regular output through a temporary file that
// replaces it only when complete, and patching bytes into an existing file in
// place. Everything streams in blocks of spoolblock bytes, in constant memory.
// Each failure is returned as a value naming the file or folder concerned and
// the system's reason; the run prints. spool_linux.cpp and spool_win.cpp are
// the two system halves, spool.cpp what they share. A descriptor returned
// in a struct is the caller's to own, as in files.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "converter/engine/io.h"
#include "converter/platform/fd.h"

namespace quorlex {

// Bytes moved a call: large enough that the system calls cost little beside
// the copying, small enough to stay in the cache between read and write.
constexpr size_t spoolblock = 256 * 1024;

// A failure: the file or folder it concerns and the system's text for it.
// Empty why means none.
struct fault {
    std::string where;
    std::string why;
    explicit operator bool() const { return !why.empty(); }
};

// The folder for temporary copies: $TMPDIR, or the system's temporary
// folder when that is unset or empty.
std::string tempfolder();

struct spooled {
    // cantcreate: no temporary file could be made in folder; cantwrite: the
    // copy could not be written there (a full disk); cantread: the input
    // failed.
    enum status { ok, cantcreate, cantwrite, cantread } status = cantcreate;
    int fd = -1;           // the copy, positioned at 0; -1 unless ok
    int64_t size = 0;      // bytes in the copy
    int64_t skipped = 0;   // bytes dropped before them; below skip when the input ended first
    std::string folder;    // the temporary folder
    std::string reason;    // the system's text for what failed
};

// An empty, already unlinked temporary file in tempfolder(), open for
// reading and writing. It vanishes when closed or when the process ends.
spooled spoolfile();

// The same as a C stream, "w+b", or null with s telling why.
std::FILE* spoolstream(spooled& s);

// Copies what fd gives, to its end, into spoolfile(): the bytes from skip on,
// at most length of them (negative: no limit). The bytes before skip are read
// and dropped, never stored and never sought past, since the input's stated
// size, if any, cannot be trusted. A descriptor left non-blocking is waited
// on. fd is not closed.
spooled spool(int fd, int64_t skip = 0, int64_t length = -1);

// A regular output written to a temporary file in its own folder, which
// replaces it by rename on commit. Where that cannot be (see status), the
// caller writes in place with openoutput instead. Until commit or abort, and
// whatever ends the process (SIGINT, SIGTERM, SIGHUP: the temporary file is
// unlinked and the signal goes on to its previous action), the temporary file
// never outlives the run; where the system makes unnamed files, it has no
// name until the commit, so not even SIGKILL leaves it. One replacement at a
// time; destruction aborts.
class replacement {
public:
    // ok: write to fd(); inplace: the output is not a regular file (a device,
    // a pipe, a directory, a dangling link) or its folder or the file itself
    // is not writable, or the new copy cannot be given the file's owner,
    // group and extended attributes (its ACL too; Linux), so write it in
    // place; same: it is the file infd is
    // open on; busy: another run holds the output's lock (see openoutput);
    // cantcreate: the temporary file could not be made (reason).
    enum status { ok, inplace, same, busy, cantcreate };

    replacement() = default;
    replacement(replacement&& other) noexcept;
    replacement& operator=(replacement&& other) noexcept;
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;
    ~replacement();

    // Prepares the replacement of path; infd (or -1) is the run's input.
    // The output is locked as openoutput locks it, until commit or abort, so
    // that no other run writes it meanwhile: a new one is made empty for
    // that, and removed again by an abort or a caught signal.
    static replacement begin(const char* path, int infd);

    status state() const { return state_; }
    int fd() const { return fd_.get(); }
    const std::string& reason() const { return reason_; }

    // Gives the temporary file the output's permission bits (0666 less the
    // umask for a new output; its owner and attributes it has from begin),
    // closes it and renames it over the output. On
    // failure the temporary file is removed and the output left as it was.
    fault commit();
    // Closes and removes the temporary file; the output stays as it was.
    void abort();

private:
    status state_ = cantcreate;
    ownedfd fd_;          // the temporary file
    ownedfd lock_;        // the existing output, open to hold its lock
    std::string path_;    // the output; a symbolic link is followed
    std::string temp_;    // the temporary file, once it has a name
    bool unnamed_ = false;  // made unnamed (O_TMPFILE), named at commit
    bool made_ = false;     // the output is new: made empty to hold its lock
    std::string reason_;
    bool existed_ = false;
    unsigned mode_ = 0;  // permission bits for the result
};

// Writes to a temporary file at its file position, keeping the system's
// text for a failed write, which a full disk there would otherwise hide.
class tempsink final : public sink {
public:
    explicit tempsink(int fd) : fd_(fd) {}
    bool write(const char* data, size_t len) override;
    // The file is written from its start: zeros at its end are left a hole.
    bool holes() const override { return true; }
    bool skip(uint64_t n) override;
    const std::string& why() const { return why_; }

private:
    int fd_;
    std::string why_;
};

struct patchtarget {
    // missing: no such file; notfile: neither a regular file nor a block
    // device; same: the file infd is open on; busy: a regular file another
    // run holds; cantopen: not writable (reason).
    enum status { ok, missing, notfile, same, busy, cantopen } status = cantopen;
    int fd = -1;
    std::string reason;
};

// Opens an existing regular file or block device for writing in place, and
// for reading where the run may: no creating, no emptying, and never
// waiting (on a FIFO, say). A regular file is locked as openoutput locks
// it, until fd is closed.
patchtarget openpatch(const char* path, int infd);

// Writes len bytes at offset into fd. The file keeps its inode, and its
// length unless the bytes run past its end. where names path on failure.
fault patchat(int fd, const char* path, int64_t offset, const unsigned char* data, size_t len);

// Makes sure len bytes at offset at of fd (a patchtarget) can be written
// before any is, so that a full disk or a file size limit fails a patch with
// the file as it was. A regular file gets the range's room reserved, which
// changes no byte's content, and is put back to its size when that fails; a
// file system that cannot reserve room is left to the writes. A block
// device must hold the whole range. The fault names name.
fault makeroom(int fd, const std::string& name, int64_t at, int64_t len);

// Copies len bytes from offset fromat of from (a spoolfile) to offset at of
// to; the fault names fromname or toname, whichever side failed. A from
// that ends early is a failure too.
fault copyat(int from, const std::string& fromname, int to, const std::string& toname, int64_t at,
             int64_t len, int64_t fromat = 0);

// When set, called before every block written through this file's calls and
// before each step of a replacement or a patch that changes a file's name or
// size, so that a test can stop a run at each of them. Never set by the
// program.
extern void (*beforestep)();

}  // namespace quorlex
