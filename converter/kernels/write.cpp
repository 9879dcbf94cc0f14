#include "converter/kernels/write.h"

namespace quorlex::kernels {

const rowkit* writekit(kset k) {
    switch (k) {
#if defined(__SSE2__)
        case kset::sse2: return &sse2kit;
#endif
#if defined(__x86_64__)
        case kset::avx2: return &avx2kit;
#endif
        default: return &scalarkit;
    }
}

// Wide glyphs are a table copy a byte: SSE2 has nothing to add to the
// scalar kit's.
const styledkit* stylekit(kset k, bool wide, bool big) {
    // Texts of up to 64 bytes are two copies a byte, from the table alone.
    if (big) return &scalarbigkit;
    switch (k) {
#if defined(__SSE2__)
        case kset::sse2: return wide ? &scalarwidekit : &sse2styledkit;
#endif
#if defined(__x86_64__)
        case kset::avx2: return wide ? &avx2widekit : &avx2styledkit;
#endif
        default: return wide ? &scalarwidekit : &scalarstyledkit;
    }
}

}  // namespace quorlex::kernels
