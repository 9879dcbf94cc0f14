// Allocation that never aborts. The C++ library's own allocation functions
// report a failure by throwing, and when memory is so short that even the
// exception cannot be made they end the process with SIGABRT; its nothrow
// forms throw and catch inside. These replacements take memory straight
// from malloc: the nothrow forms return null for the caller to tell what
// was short, and the others call the handler the run installs
// (outofmemory), which prints its message and ends the run.
#include <cstdlib>
#include <new>

#include "console/console.h"
#include "converter/platform/process.h"

namespace quorlex {

void outofmemory() {
    console::say("Not enough memory\n");
    std::exit(1);
}

}  // namespace quorlex

void* operator new(std::size_t n) {
    for (;;) {
        if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
        std::new_handler h = std::get_new_handler();
        if (h == nullptr) throw std::bad_alloc();
        h();
    }
}

void* operator new[](std::size_t n) { return ::operator new(n); }

void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
