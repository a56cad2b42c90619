// The vector levels a test runs its engine at: every level this processor and build
// have, with a line (once per test program) for each one skipped, so that a run on a
// smaller machine says what it did not cover. Test support only.
#pragma once

#include <cstdio>
#include <vector>

#include "engine/simd_level.h"

namespace zantrix::testing {

inline std::vector<SimdLevel> LevelsToTest() {
  static const bool said = [] {
    for (SimdLevel level : {SimdLevel::kAvx2, SimdLevel::kAvx512}) {
      if (level > DetectedSimdLevel()) {
        // Not gtest's "[  SKIPPED ]", which ctest would take for the whole test.
        std::printf("[   NOTE   ] SIMD level %s not tested: not on this processor or build\n",
                    SimdLevelName(level));
      }
    }
    return true;
  }();
  (void)said;
  return AvailableSimdLevels();
}

}  // namespace zantrix::testing
