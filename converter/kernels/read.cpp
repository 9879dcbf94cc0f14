/*
 * Maps a kernel set to its constant table of reader kernels.
 */
#include "converter/kernels/read.h"

#include "converter/kernels/simd.h"

namespace quorlex::kernels {

const readset& readers(kset k) {
    switch (k) {
        case kset::avx2:
#ifdef QUORLEX_AVX2
            // The processor is not asked here, so k must be one that runs() accepts.
            return avx2readers;
#else
            break;
#endif
        case kset::sse2:
#if defined(__SSE2__)
            return sse2readers;
#else
            break;
#endif
        case kset::scalar: break;
    }
    return scalarreaders;
}

}  // namespace quorlex::kernels
