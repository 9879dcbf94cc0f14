#include <cstdarg>
#include <cstdio>

#include "console/console.h"
#include "console/print.h"

namespace quorlex::console {

namespace {

bool flushing = false;

}  // namespace

void flusheach(bool on) { flushing = on; }

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    if (flushing) std::fflush(stdout);
}

void write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (flushing) std::fflush(stdout);
}

}  // namespace quorlex::console
