// The kernel sets this processor runs, scalar first: the tests hold each
// set's kernels to the same results.
#pragma once

#include <vector>

#include "converter/kernels/cpu.h"

namespace quorlex::test {

inline std::vector<kernels::kset> kernelsets() {
    std::vector<kernels::kset> s;
    for (kernels::kset k : {kernels::kset::scalar, kernels::kset::sse2, kernels::kset::avx2})
        if (kernels::runs(k)) s.push_back(k);
    return s;
}

}  // namespace quorlex::test
