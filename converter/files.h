// The input and output files of a run: opening, sizing, and the byte streams
// over their descriptors. Each failure is returned as a value; the run
// chooses the message and the exit status.
#pragma once

#include <cstdint>

#include "converter/io.h"

namespace quorlex {

struct input {
    enum status { ok, cantopen, cantsize } status = cantopen;
    int fd = -1;
    int64_t size = 0;
};

// Opens path for reading and measures it. Only regular files and block
// devices have a size; a directory counts as a file that cannot be opened.
// Opening never blocks, not even on a FIFO.
input openinput(const char* path);

struct output {
    enum status { ok, cantopen, same } status = cantopen;
    int fd = -1;
};

// Opens path for writing, creating it when absent, and empties it, unless it
// is the input file under any name (then nothing is changed).
output openoutput(const char* path, int infd);

// Closes fd; false when that fails (the last chance to see a write error).
bool closefile(int fd);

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

private:
    int fd_;
};

}  // namespace quorlex
