/*
 * Runs the program with no words through the shared fixture, expecting just the banner.
 */
#include "tests/run_fixture.h"

namespace zantrix::testing {
namespace {

TEST_F(RunTest, NoWordPrintsOnlyTheBanner) {
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(platform.out, "ZANTRIX v1.28d String replacement filter (C) Quorvane Systems Limited\n");
}

}  // namespace
}  // namespace zantrix::testing
