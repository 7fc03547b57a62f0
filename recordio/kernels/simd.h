// What the processor offers the kernels: the one place that reads the compiler's
// processor macros. Everything else asks ZUMAR_HAS_SSE2 and ZUMAR_HAS_SSSE3.
#pragma once

// A portable build (-DZUMAR_PORTABLE=ON) takes the portable kernels on any processor.
#if !defined(ZUMAR_PORTABLE) && defined(__x86_64__) && defined(__SSE2__)
#define ZUMAR_HAS_SSE2 1
#else
#define ZUMAR_HAS_SSE2 0
#endif

// Byte shuffles and multiply-adds, for gathering digits (-mssse3).
#if ZUMAR_HAS_SSE2 && defined(__SSSE3__)
#define ZUMAR_HAS_SSSE3 1
#else
#define ZUMAR_HAS_SSSE3 0
#endif
