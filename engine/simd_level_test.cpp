#include "engine/simd_level.h"

#include <gtest/gtest.h>

#include <string>

namespace zantrix {
namespace {

// A request lowers the level, never raises it past what the processor has; anything
// else, an empty value or another spelling, leaves the best level.
TEST(SimdLevelTest, ARequestLowersTheLevelOnly) {
  const SimdLevel best = DetectedSimdLevel();
  const struct {
    const char* request;
    SimdLevel want;
  } cases[] = {
      {"off", SimdLevel::kPlain},
      {"avx2", best < SimdLevel::kAvx2 ? best : SimdLevel::kAvx2},
      {"avx512", best},
      {"", best},
      {"AVX2", best},
      {"sse2", best},
      {"avx2 ", best},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("request \"") + c.request + "\"");
    EXPECT_EQ(ChooseSimdLevel(c.request), c.want);
  }
}

TEST(SimdLevelTest, EveryAvailableLevelIsNamedAndChosenByItsName) {
  const auto levels = AvailableSimdLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), SimdLevel::kPlain);
  EXPECT_EQ(levels.back(), DetectedSimdLevel());
  for (SimdLevel level : levels) EXPECT_EQ(ChooseSimdLevel(SimdLevelName(level)), level);
}

}  // namespace
}  // namespace zantrix
