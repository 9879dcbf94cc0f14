// The kernel sets and the one probe of the processor. Each engine has a
// kernel family per set (a portable scalar reference, SSE2, AVX2); which
// set a process runs is chosen once: by QUORLEX_KERNELS when set, else the
// best this processor runs. The tests and benchmarks choose a set to hold
// every family to its scalar reference.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlex::kernels {

enum class kset { scalar, sse2, avx2 };

// "scalar", "sse2", "avx2".
const char* name(kset k);

// Whether this build and processor can run k.
bool runs(kset k);

// The fastest set this processor runs.
kset best();

// Whether pext (BMI2) is both there and fast: microcoded, hence slow, on
// AMD (and Hygon) before family 19h. Asked only by the kernel that would
// use it.
bool fastpext();

// The set QUORLEX_KERNELS names, when it is given: the value, or a
// one-line reason it cannot be used (unknown, or not run here).
struct envchoice {
    std::optional<kset> set;  // none when unset or refused
    std::string error;        // empty when not refused
};
envchoice fromenv(const char* value);

// The set of this process: QUORLEX_KERNELS when it names one this processor
// runs, else best(); read once.
kset chosen();

}  // namespace quorlex::kernels
