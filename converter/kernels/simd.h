// The vector instruction sets the row writers and readers use: SSE2 where
// the target has it, and AVX2 code built for every x86-64 target, run only
// where the processor has it (functions marked AVX2).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#define QUORLEX_AVX2 1
#include <immintrin.h>
#define AVX2 __attribute__((target("avx2")))
#endif
