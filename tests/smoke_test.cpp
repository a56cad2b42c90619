/*
 * Calls the whole run directly on a default fake platform, expecting status 0 and the banner.
 */
#include <gtest/gtest.h>
#include "platform/fake_platform.h"
#include "run/run_sequence.h"
TEST(Smoke, NoWordsBanner) {
  zantrix::FakePlatform p;
  EXPECT_EQ(zantrix::RunZantrix(p), 0);
  EXPECT_EQ(p.out, "ZANTRIX v1.28d String replacement filter (C) Quorvane Systems Limited\n");
}
