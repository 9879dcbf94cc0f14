// The system primitives the file plumbing of spool.h is built on: the one
// set in spool_linux.cpp, the other in spool_win.cpp, while spool.cpp holds
// all that is the same on both. Descriptors are raw ones; an error is the
// system's number for it (errno, or GetLastError() on Windows), 0 for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quorlex::os {

using syserr = unsigned long;

// The error for an argument out of range.
extern const syserr badarg;

// The system's text for err.
std::string why(syserr err);

// The system's temporary folder, for when $TMPDIR names none.
std::string systemtemp();

// Reads up to len bytes at the file position: the count, 0 at the end, -1
// with the error in err. A descriptor left non-blocking is waited on; a pipe
// whose writer has gone has ended.
long long readsome(int fd, unsigned char* buf, size_t len, syserr& err);

// Reads up to len bytes at offset, leaving the file position alone: the
// count, 0 at the end, -1 with the error in err.
long long readat(int fd, unsigned char* buf, size_t len, int64_t offset, syserr& err);

// Writes all len bytes at offset (or at the file position when offset is
// negative); the error, or 0. A device that takes no more is full.
syserr writeall(int fd, const unsigned char* buf, size_t len, int64_t offset = -1);

// Moves the file position n bytes on past the end of fd's file, which grows
// by a hole of n zero bytes: true, with the error in err. False, with
// nothing done, where no hole can be made (the file goes on after the
// position, or the system keeps none): the caller writes the zeros.
bool hole(int fd, uint64_t n, syserr& err);

// Moves the file position to 0; the error, or 0.
syserr rewind(int fd);

// A C stream for reading and writing fd, which it then owns; null with the
// error in err.
std::FILE* streamof(int fd, syserr& err);

}  // namespace quorlex::os
