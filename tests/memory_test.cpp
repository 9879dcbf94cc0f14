// The replaced allocation functions: a failure of a throwing form ends the
// run with its message and status 1 through the run's handler, and never
// aborts; a nothrow form returns null and leaves the handler alone. Each
// form, plain and aligned, asks for more than any address space holds, so
// it fails at once without taking memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>

#include "console/console.h"
#include "converter/platform/process.h"

namespace quorlex::test {
namespace {

constexpr std::size_t toomuch = SIZE_MAX / 2;
constexpr std::align_val_t wide{64};

// In a child: the run's handler in place, the console text on standard
// error, then take.
void withhandler(const std::function<void*()>& take) {
    console::init(console::where::err);
    std::set_new_handler(outofmemory);
    void* p = take();
    // A nothrow form gets here; status 3 is its null.
    std::exit(p == nullptr ? 3 : 4);
}

TEST(Memory, FailedAllocationsEndTheRunOrReturnNull) {
#ifdef QUORLEX_SANITIZE
    GTEST_SKIP() << "the sanitizers' allocator ends the process on such a request";
#endif
    const struct {
        const char* form;
        std::function<void*()> take;
        int status;  // 1: the handler's message and status; 3: null returned
    } cases[] = {
        {"new", [] { return ::operator new(toomuch); }, 1},
        {"new[]", [] { return ::operator new[](toomuch); }, 1},
        {"new aligned", [] { return ::operator new(toomuch, wide); }, 1},
        {"new[] aligned", [] { return ::operator new[](toomuch, wide); }, 1},
        {"new nothrow", [] { return ::operator new(toomuch, std::nothrow); }, 3},
        {"new[] nothrow", [] { return ::operator new[](toomuch, std::nothrow); }, 3},
        {"new aligned nothrow", [] { return ::operator new(toomuch, wide, std::nothrow); }, 3},
        {"new[] aligned nothrow", [] { return ::operator new[](toomuch, wide, std::nothrow); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        if (c.status == 1)
            EXPECT_EXIT(withhandler(c.take), testing::ExitedWithCode(1), "^Not enough memory\n$");
        else
            EXPECT_EXIT(withhandler(c.take), testing::ExitedWithCode(3), "^$");
    }
}

// What the aligned forms give is aligned, and goes back through their
// deletes: an object wider than malloc's alignment, one and an array.
TEST(Memory, AlignedFormsAlign) {
    struct alignas(256) wideobj {
        unsigned char bytes[256];
    };
    auto* one = new wideobj;
    auto* many = new wideobj[3];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(one) % 256, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(many) % 256, 0u);
    delete one;
    delete[] many;
    auto* quiet = new (std::nothrow) wideobj;
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(quiet) % 256, 0u);
    delete quiet;
}

}  // namespace
}  // namespace quorlex::test
