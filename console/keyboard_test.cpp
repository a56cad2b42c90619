/*
 * Tests the keyboard functions that take a RunContext, with a FakePlatform supplying the keys and
 * collecting the output. Keys left in the queue by one call are read by the next, so the tests
 * check the queue as well as the results.
 */
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  // Built from platform, which is therefore declared first.
  RunContext ctx{platform};
};

TEST_F(KeyboardTest, AnswerIgnoresOtherKeysAndEchoesTheCapital) {
  platform.TypeKeys("x5\r");
  platform.keys.push_back({kKeyNoCharacter, 0});
  platform.keys.push_back({27, 0});
  platform.TypeKeys("y");
  EXPECT_EQ(ReadAnswer(ctx, kEscapeKeys), 'Y');
  EXPECT_EQ(platform.out, "Y\n");
  EXPECT_TRUE(platform.keys.empty());
}

TEST_F(KeyboardTest, AnswerFoldsAtEveryVerbosity) {
  // The functions read the level from the context at each call, so setting it here is enough.
  ctx.settings.verbosity = Verbosity::kQuiet;
  platform.TypeKeys("r");
  EXPECT_EQ(ReadAnswer(ctx, kOverwriteKeys), 'R');
  EXPECT_EQ(platform.out, "R\n");
}

TEST_F(KeyboardTest, AnswerWithoutKeyboardEndsTheRun) {
  platform.has_keyboard = false;
  try {
    ReadAnswer(ctx, kConfirmKeys);
    FAIL() << "no keyboard must end the run";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, ExitCode::kNoKeyboard);
  }
  EXPECT_EQ(platform.err, "zantrix: no terminal to read the answer from\n");
}

TEST_F(KeyboardTest, EscPollConsumesOneWaitingKey) {
  EXPECT_FALSE(EscPressed(ctx));  // nothing waiting: nothing read
  platform.TypeKeys("a");
  platform.keys.push_back({27, 0});
  EXPECT_FALSE(EscPressed(ctx));
  // One poll takes one key: "a" is gone and Esc still waits.
  EXPECT_EQ(platform.keys.size(), 1u);
  EXPECT_TRUE(EscPressed(ctx));
  EXPECT_TRUE(platform.keys.empty());
}

TEST_F(KeyboardTest, EscapeCheckStopsAtOnceWhenQuiet) {
  ctx.settings.verbosity = Verbosity::kQuiet;
  platform.keys.push_back({27, 0});
  EXPECT_TRUE(EscapeCheck(ctx));
  // No output shows that the question was skipped, not answered.
  EXPECT_EQ(platform.out, "");
}

TEST_F(KeyboardTest, EscapeCheckAsks) {
  // In "xY" the x is dropped unechoed and Y stops the run; "n" lets it go on.
  const std::pair<const char*, bool> answers[] = {{"n", false}, {"xY", true}};
  for (auto [keys, stop] : answers) {
    SCOPED_TRACE(keys);
    platform.out.clear();
    platform.keys.push_back({27, 0});
    platform.TypeKeys(keys);
    EXPECT_EQ(EscapeCheck(ctx), stop);
    EXPECT_EQ(platform.out,
              std::string("* ESC pressed. Exit program? [y/n] ") + (stop ? "Y\n" : "N\n"));
  }
}

}  // namespace
}  // namespace zantrix
