// The input and output files of a run: opening, sizing, the same-file test,
// and the byte streams over their descriptors. Each failure is returned as
// a value; the run chooses the message and the exit status. A descriptor
// returned in a struct is the caller's to own (fd.h).
#pragma once

#include <cstdint>

#include "converter/engine/io.h"
#include "converter/platform/fd.h"

namespace quorlex {

struct input {
    // unsized: a file that can be read but whose size is not known before
    // it has been read through; fd is open at its first byte and its reads
    // block, for a copy (spool.h). cantsize: neither sized nor read here.
    enum status { ok, cantopen, cantsize, unsized } status = cantopen;
    int fd = -1;
    int64_t size = 0;  // bytes from the first on, when ok
    int64_t at = 0;    // the file offset of the first byte
};

// Opens path for reading and measures it. Only regular files and block
// devices have a size, and only where the file system knows it: a file of
// procfs or sysfs, or a file that states a size of 0 and still gives a
// byte, is unsized. A FIFO or a character device is cantsize. A directory
// counts as a file that cannot be opened. Opening never blocks, not even
// on a FIFO.
input openinput(const char* path);

// Opens path for reading as a stream, without sizing it: anything that
// can be read from the start to its end, a pipe or a procfs file too, but
// not a directory (cantopen). A FIFO is waited on until it has a writer;
// reads block as usual.
input openstream(const char* path);

// Standard input, as a new descriptor, in binary mode: a regular file or
// block device whose size is known is read from its current offset (at)
// and sized from there; anything else (a pipe, a terminal, a socket, a
// file of procfs) is unsized. cantopen when it was closed (process.h).
input openstdin();

struct output {
    enum status { ok, cantopen, same, busy } status = cantopen;
    int fd = -1;
};

// Opens path for writing, creating it when absent, and empties it (unless
// empty is false: see emptyfile), unless it is the input file (see isfile)
// or a regular file another run holds: then nothing is changed. A regular
// output stays locked against other runs until it is closed.
output openoutput(const char* path, int infd, bool empty = true);

// Empties the regular file open as fd, at offset 0; anything else (a device,
// a pipe) is left as it is. False when that fails.
bool emptyfile(int fd);

// Standard output, in binary mode, as it is: not emptied, since the shell
// opened it, but locked as openoutput locks a regular output. same when it
// is the file infd is open on; cantopen when it was closed (process.h).
output openstdout(int infd);

// Takes the lock a regular output holds against other runs on fd, until
// fd is closed: false when another run holds it. Anything but a regular
// file, and a file on a file system without locks, is not locked. On
// Windows, where fd's handle cannot be locked, a second handle on the same
// file may be, and is held until the run ends.
bool lockoutput(int fd);

// From here on the process is a run's, whose descriptors nothing moves
// behind this layer: what the system says of a standard descriptor, or of
// one openinput opened, is asked once and kept until closefile closes it.
// Called once, first thing, by the program (never by tests, which move
// their descriptors).
void holdfacts();

// Whether descriptors a and b are one file, by the test of isfile; a
// terminal or a socket is never another descriptor's file: what is written
// to it is not what is read from it.
bool samefd(int a, int b);

// Whether fd is a terminal, as far as what is held of it tells with no
// question asked: 1 or 0, or -1 when nothing held tells.
int knownterminal(int fd);

// Puts descriptor fd in binary mode where the system has a text mode that
// would turn "\n" into CRLF; elsewhere there is nothing to do.
void binarymode(int fd);

// The bytes of the regular file open as fd from its offset on; -1 for
// anything else (a pipe, a device, a terminal), which has no size to tell.
int64_t bytesleft(int fd);

// Moves fd's file offset to pos; false when that fails.
bool seekto(int fd, int64_t pos);

// Whether descriptor fd is the file at path, by the test openoutput uses:
// the same file under any name, another node of the same block device, a
// loop device and its backing file either way, and a file seen through an
// overlay and the same file in its layer. A terminal never is.
bool isfile(int fd, const char* path);

class fdsource final : public source {
public:
    explicit fdsource(int fd) : fd_(fd) {}
    std::ptrdiff_t read(unsigned char* buf, size_t len) override;

private:
    int fd_;
};

class fdsink final : public sink {
public:
    explicit fdsink(int fd) : fd_(fd) {}
    bool write(const char* data, size_t len) override;
    // Whether a write failed because no reader is left on the pipe.
    bool brokenpipe() const { return broken_; }

private:
    int fd_;
    bool broken_ = false;
};

}  // namespace quorlex
