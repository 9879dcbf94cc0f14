// Allocation that never aborts. The C++ library's own allocation functions
// report a failure by throwing, and when memory is so short that even the
// exception cannot be made they end the process with SIGABRT; its nothrow
// forms throw and catch inside. These replacements, the aligned forms too,
// take memory straight from the C library: the nothrow forms return null for
// the caller to tell what was short, and the others call the handler the run
// installs (outofmemory), which prints its message and ends the run.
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

namespace {

void* plain(std::size_t n) noexcept { return std::malloc(n == 0 ? 1 : n); }

// Windows frees aligned blocks with a call of their own.
void* aligned(std::size_t n, std::align_val_t al) noexcept {
    std::size_t a = std::size_t(al) < sizeof(void*) ? sizeof(void*) : std::size_t(al);
#ifdef _WIN32
    return _aligned_malloc(n == 0 ? 1 : n, a);
#else
    void* p = nullptr;
    return posix_memalign(&p, a, n == 0 ? 1 : n) == 0 ? p : nullptr;
#endif
}

void unaligned(void* p) noexcept {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// What the throwing forms do until take gets the memory: call the handler,
// which ends the run, or throw where none is installed.
template <class F>
void* orhandler(F take) {
    for (;;) {
        if (void* p = take()) return p;
        std::new_handler h = std::get_new_handler();
        if (h == nullptr) throw std::bad_alloc();
        h();
    }
}

}  // namespace

void* operator new(std::size_t n) { return orhandler([n] { return plain(n); }); }
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return plain(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return plain(n); }

void* operator new(std::size_t n, std::align_val_t al) { return orhandler([n, al] { return aligned(n, al); }); }
void* operator new[](std::size_t n, std::align_val_t al) { return ::operator new(n, al); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept { return aligned(n, al); }
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept { return aligned(n, al); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

void operator delete(void* p, std::align_val_t) noexcept { unaligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { unaligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { unaligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { unaligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { unaligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { unaligned(p); }
