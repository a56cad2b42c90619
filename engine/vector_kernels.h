// Whether this build holds the hand-written vector kernels of the engines. They are
// picked at run time, where the processor has what they need, and each has a plain
// twin that serves everywhere else. They need g++ or clang++ on x86. Not on
// Windows: g++ there does not realign the stack for the 32-byte values it may keep
// on it, so the plain twins serve there.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define ZANTRIX_VECTOR_KERNELS 1
#include <immintrin.h>
#endif
