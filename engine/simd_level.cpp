// The processor asked, once, which vector level it runs; the only place that asks.
#include "engine/simd_level.h"

#ifdef ZANTRIX_VECTOR_KERNELS
#include <cpuid.h>
#endif

namespace zantrix {
namespace {

#ifdef ZANTRIX_VECTOR_KERNELS
// LZCNT, which not every compiler's __builtin_cpu_supports can name: bit 5 of ECX
// of the extended leaf 0x80000001.
bool HasLzcnt() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when the processor has no such leaf, so ecx is tested only once it has
  // been filled.
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && ((ecx >> 5) & 1u) != 0;
}
#endif

SimdLevel AskProcessor() {
#ifdef ZANTRIX_VECTOR_KERNELS
  __builtin_cpu_init();
  // Every name in ZANTRIX_AVX2_TARGETS is asked for, since the compiler may use any of them in a
  // kernel; one missing means the plain level.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
                    HasLzcnt();
  if (!avx2) return SimdLevel::kPlain;
  const bool avx512 =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("gfni");
  return avx512 ? SimdLevel::kAvx512 : SimdLevel::kAvx2;
#else
  return SimdLevel::kPlain;
#endif
}

}  // namespace

SimdLevel DetectedSimdLevel() {
  // Initialised on the first call, even with several threads calling at once; later calls just
  // read it.
  static const SimdLevel detected = AskProcessor();
  return detected;
}

SimdLevel ChooseSimdLevel(std::string_view request) {
  const SimdLevel best = DetectedSimdLevel();
  for (SimdLevel level : {SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
    // The spelling must match exactly, and the lower level wins: "avx512" where best is kAvx2
    // gives kAvx2, while "AVX2" matches no name and falls through to best.
    if (request == SimdLevelName(level)) return level < best ? level : best;
  }
  return best;
}

std::vector<SimdLevel> AvailableSimdLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel level : {SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
    // Relies on the enum's order; the last level pushed is the detected one.
    if (level <= DetectedSimdLevel()) levels.push_back(level);
  }
  return levels;
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kPlain:
      return "off";
    case SimdLevel::kAvx2:
      return "avx2";
    case SimdLevel::kAvx512:
      return "avx512";
  }
  return "off";
}

}  // namespace zantrix
