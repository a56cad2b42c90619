// The one seam of the vector code: the levels of vector instructions the engines'
// kernels are written for, the processor asked once which of them it has, and the
// target string of each level named once. Every kernel takes its level from the
// job (or the matcher's options) it is given, never from the processor itself.
//
// The kernels need g++ or clang++ on x86. On Windows mingw-w64 g++ keeps the stack
// only 16-byte aligned, so the kernels are built there only where the build
// realigns it in every function (ZANTRIX_STACK_REALIGNED, from -mstackrealign); else
// that build has the plain level only. ZANTRIX_VECTOR_KERNELS says whether this
// build holds kernels.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    (!defined(_WIN32) || defined(ZANTRIX_STACK_REALIGNED))
#define ZANTRIX_VECTOR_KERNELS 1
#include <immintrin.h>
// AVX2 with the bit instructions every AVX2 kernel may use.
#define ZANTRIX_AVX2_TARGETS "avx2,bmi,bmi2,popcnt,lzcnt"
// The AVX2 set and the 512-bit instructions of the wide filter and the compressed
// output: byte and word lanes, 128/256-bit forms, byte permutes and compresses,
// Galois-field affine transforms.
#define ZANTRIX_AVX512_TARGETS \
  ZANTRIX_AVX2_TARGETS ",avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni"
#define ZANTRIX_AVX2 __attribute__((target(ZANTRIX_AVX2_TARGETS)))
#define ZANTRIX_AVX512 __attribute__((target(ZANTRIX_AVX512_TARGETS)))
#endif

namespace zantrix {

// Ordered: each level holds every instruction of those below it.
enum class SimdLevel : uint8_t { kPlain, kAvx2, kAvx512 };

// The best level this build and this processor have, asked once.
SimdLevel DetectedSimdLevel();

// The level for a run: DetectedSimdLevel(), lowered to the level request names
// ("off", "avx2", "avx512", as ZANTRIX_SIMD gives it) where that is lower. A level
// the processor lacks gives the best it has; any other request is ignored.
SimdLevel ChooseSimdLevel(std::string_view request);

// Every level this processor runs, the plain one first.
std::vector<SimdLevel> AvailableSimdLevels();

// "off", "avx2" or "avx512", as ZANTRIX_SIMD names the level.
const char* SimdLevelName(SimdLevel level);

#ifdef ZANTRIX_VECTOR_KERNELS
// The bytes of a 256-byte table that the bytes of b pick: two byte permutes over
// its halves, the high bit of each byte choosing between them.
ZANTRIX_AVX512 inline __m512i LookUp256(const uint8_t* table, __m512i b) {
  const __m512i low_half = _mm512_permutex2var_epi8(_mm512_loadu_si512(table), b,
                                                    _mm512_loadu_si512(table + 64));
  const __m512i high_half = _mm512_permutex2var_epi8(_mm512_loadu_si512(table + 128), b,
                                                     _mm512_loadu_si512(table + 192));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(b), low_half, high_half);
}
#endif

}  // namespace zantrix
