#include "converter/kernels/cpu.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

// glibc's loader has already asked the processor; its answer costs no
// cpuid, which traps to the hypervisor on a virtual machine and, asked a
// dozen times by the compiler's own probe before main, is a tenth of a
// start there. The header is C (its _Bool is g++'s extension, not
// clang++'s).
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define QUORLEX_LOADER_CPU 1
#endif

namespace quorlex::kernels {

const char* name(kset k) {
    switch (k) {
        case kset::sse2: return "sse2";
        case kset::avx2: return "avx2";
        case kset::scalar: break;
    }
    return "scalar";
}

bool runs(kset k) {
    switch (k) {
        case kset::scalar: return true;
#if defined(__SSE2__)
        case kset::sse2: return true;
#else
        case kset::sse2: return false;
#endif
#if defined(__x86_64__)
        case kset::avx2: {
#if defined(QUORLEX_LOADER_CPU)
            // Usable: the processor has it and the system saves its registers.
            static const bool has = CPU_FEATURE_ACTIVE(AVX2);
#else
            // May be asked from a static initializer, before the run-time
            // library has looked at the processor: look now.
            static const bool has = [] {
                __builtin_cpu_init();
                return __builtin_cpu_supports("avx2") != 0;
            }();
#endif
            return has;
        }
#else
        case kset::avx2: return false;
#endif
    }
    return false;
}

kset best() {
    if (runs(kset::avx2)) return kset::avx2;
    if (runs(kset::sse2)) return kset::sse2;
    return kset::scalar;
}

// cpuid itself, not the compiler's probe: that probe's library part runs
// a dozen cpuids at every start. This runs once, when asked.
bool fastpext() {
#if defined(__x86_64__)
    static const bool fast = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid_max(0, nullptr) < 7) return false;
        __cpuid_count(7, 0, a, b, c, d);
        if ((b & (1u << 8)) == 0 || (b & (1u << 3)) == 0) return false;  // BMI2, and the BMI1 used beside it
        __cpuid(0, a, b, c, d);
        char vendor[12];
        std::memcpy(vendor, &b, 4);
        std::memcpy(vendor + 4, &d, 4);
        std::memcpy(vendor + 8, &c, 4);
        if (std::memcmp(vendor, "AuthenticAMD", 12) != 0 && std::memcmp(vendor, "HygonGenuine", 12) != 0) return true;
        __cpuid(1, a, b, c, d);
        const unsigned family = ((a >> 8) & 0xf) == 0xf ? 0xf + ((a >> 20) & 0xff) : (a >> 8) & 0xf;
        return family >= 0x19;
    }();
    return fast;
#else
    return false;
#endif
}

envchoice fromenv(const char* value) {
    envchoice c;
    if (value == nullptr) return c;
    const std::string_view v(value);
    for (kset k : {kset::scalar, kset::sse2, kset::avx2}) {
        if (v != name(k)) continue;
        if (runs(k))
            c.set = k;
        else
            c.error = std::string("QUORLEX_KERNELS names kernels this processor cannot run: ") + name(k);
        return c;
    }
    c.error = "QUORLEX_KERNELS must be scalar, sse2 or avx2, not: " + std::string(v);
    return c;
}

kset chosen() {
    static const kset k = [] {
        envchoice c = fromenv(std::getenv("QUORLEX_KERNELS"));
        return c.set ? *c.set : best();
    }();
    return k;
}

}  // namespace quorlex::kernels
