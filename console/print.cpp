#include <cstdarg>
#include <cstdio>

#include "console/console.h"
#include "console/print.h"

namespace quorlex::console {

namespace {

std::FILE* stream = stdout;
bool flusheach = false;
// The streams' buffers, given rather than left to the C library, which
// would first ask the system for the file's block size.
char outbuf[BUFSIZ], errbuf[BUFSIZ];

}  // namespace

void textto(where to, bool terminal) {
    stream = to == where::out ? stdout : to == where::err ? stderr : nullptr;
    flusheach = terminal;
    // A terminal shows each line at once; anything else takes large blocks.
    if (stream != nullptr)
        std::setvbuf(stream, to == where::out ? outbuf : errbuf, terminal ? _IOLBF : _IOFBF, BUFSIZ);
}

std::FILE* textstream() { return stream; }

bool flushing() { return flusheach; }

bool onterminal() { return flusheach; }

void say(const char* fmt, ...) {
    if (stream == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stream, fmt, ap);
    va_end(ap);
    if (flusheach) std::fflush(stream);
}

void write(std::string_view text) {
    if (stream == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    if (flusheach) std::fflush(stream);
}

void sayarg(std::string_view before, std::string_view arg, std::string_view after) {
    if (stream == nullptr) return;
    std::fwrite(before.data(), 1, before.size(), stream);
    char buf[256];
    size_t len = 0;
    for (unsigned char c : arg) {
        if (len + 4 > sizeof buf) {
            std::fwrite(buf, 1, len, stream);
            len = 0;
        }
        len += shown(c, buf + len);
    }
    std::fwrite(buf, 1, len, stream);
    std::fwrite(after.data(), 1, after.size(), stream);
    if (flusheach) std::fflush(stream);
}

}  // namespace quorlex::console
