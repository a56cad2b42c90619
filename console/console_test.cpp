/*
 * Drives a Console over a FakePlatform, which feeds it scripted keystrokes from keys and collects
 * what it writes in out and err. ReadAnswer, EscPressed and EscapeCheck draw on that same queue,
 * so what one call leaves there is what the next one reads. The tests of fatal ends catch the
 * RunEnd that is thrown and compare its status and the texts on both streams.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace zantrix {
namespace {

// The console keeps references to platform and verbosity, so both are declared before it: they are
// built first and destroyed last. A test may change verbosity later and the console sees it at
// once.
class KeyboardTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  Verbosity verbosity = Verbosity::kNormal;
  Console console{platform, verbosity};
};

TEST_F(KeyboardTest, AnswerIgnoresOtherKeysAndEchoesTheCapital) {
  platform.TypeKeys("x5\r");
  platform.keys.push_back({kKeyNoCharacter, 0});
  // Esc (27) is no way out of a prompt: it is not in the key set, so it is dropped like the
  // others.
  platform.keys.push_back({27, 0});
  platform.TypeKeys("y");
  EXPECT_EQ(console.ReadAnswer(kEscapeKeys), 'Y');
  EXPECT_EQ(platform.out, "Y\n");
  // An empty queue shows that the dropped keys were consumed, not left for the next prompt.
  EXPECT_TRUE(platform.keys.empty());
}

TEST_F(KeyboardTest, AnswerFoldsAtEveryVerbosity) {
  verbosity = Verbosity::kQuiet;
  platform.TypeKeys("r");
  EXPECT_EQ(console.ReadAnswer(kOverwriteKeys), 'R');
  EXPECT_EQ(platform.out, "R\n");
}

TEST_F(KeyboardTest, AnswerWithoutKeyboardEndsTheRun) {
  platform.has_keyboard = false;
  try {
    console.ReadAnswer(kConfirmKeys);
    // Reached only if ReadAnswer returns, which would mean it accepted an answer that nobody gave.
    FAIL() << "no keyboard must end the run";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, ExitCode::kNoKeyboard);
  }
  EXPECT_EQ(platform.err, "zantrix: no terminal to read the answer from\n");
}

TEST_F(KeyboardTest, EscPollConsumesOneWaitingKey) {
  EXPECT_FALSE(console.EscPressed());  // nothing waiting: nothing read
  platform.TypeKeys("a");
  platform.keys.push_back({27, 0});
  EXPECT_FALSE(console.EscPressed());
  // The first poll took only the "a"; the Esc behind it is still there for the second poll.
  EXPECT_EQ(platform.keys.size(), 1u);
  EXPECT_TRUE(console.EscPressed());
  EXPECT_TRUE(platform.keys.empty());
}

TEST_F(KeyboardTest, EscapeCheckStopsAtOnceWhenQuiet) {
  verbosity = Verbosity::kQuiet;
  platform.keys.push_back({27, 0});
  EXPECT_TRUE(console.EscapeCheck());
  EXPECT_EQ(platform.out, "");
}

TEST_F(KeyboardTest, EscapeCheckAsks) {
  // The Esc raises the question and the keys after it answer it: in "xY" the x is dropped without
  // an echo and Y decides.
  const std::pair<const char*, bool> answers[] = {{"n", false}, {"xY", true}};
  for (auto [keys, stop] : answers) {
    SCOPED_TRACE(keys);
    // Both rounds share one platform, so the output of the first must go before the second is
    // compared.
    platform.out.clear();
    platform.keys.push_back({27, 0});
    platform.TypeKeys(keys);
    EXPECT_EQ(console.EscapeCheck(), stop);
    EXPECT_EQ(platform.out,
              std::string("* ESC pressed. Exit program? [y/n] ") + (stop ? "Y\n" : "N\n"));
  }
}

// Gives back the status carried by the RunEnd. Status 2 takes its own path because its message
// needs a file name and a reason. Both calls are [[noreturn]], so no return is needed after the
// try block.
ExitCode StatusOfFatal(Console& console, ExitCode status) {
  try {
    if (status == ExitCode::kCannotOpen) {
      console.FatalCannotOpen("IN.TXT",
                              Status::Error("cannot open in.txt for reading: Is a directory"));
    }
    console.Fatal(status);
  } catch (const RunEnd& end) {
    return end.status;
  }
}

TEST(FatalTest, EveryStatusOfTheTableWithItsMessage) {
  const std::pair<ExitCode, std::string> cases[] = {
      {ExitCode::kSuccess, ""},
      {ExitCode::kCannotOpen, "* Cannot open file <IN.TXT>\n"},
      {ExitCode::kUnexpectedEnd, "* Unexpexted end of configuration file\n"},
      {ExitCode::kRecursive, "* Recoursive declaration\n"},
      {ExitCode::kCorrupt, "* Configuration file is corrupt\n"},
      {ExitCode::kNothingToDo, "* Nothing to do\n"},
      {ExitCode::kExiting, "* Exiting\n"},
      {ExitCode::kNotEnoughMemory, "* Not enough memory\n"},
  };
  for (const auto& [status, message] : cases) {
    SCOPED_TRACE(message);
    for (Verbosity level : {Verbosity::kQuiet, Verbosity::kNormal}) {
      // A new platform for each level keeps the texts of one round out of the next; level outlives
      // the console that refers to it.
      FakePlatform platform;
      Console console(platform, level);
      EXPECT_EQ(StatusOfFatal(console, status), status);
      EXPECT_EQ(platform.out, level == Verbosity::kQuiet ? "" : message);
      // Status 2 gives the system's reason as well, at every level.
      EXPECT_EQ(platform.err, status == ExitCode::kCannotOpen
                                  ? "zantrix: cannot open in.txt for reading: Is a directory\n"
                                  : "");
    }
  }
}

// Statuses 3 to 6: the message of the table on standard output as ever, the reason on
// standard error at every level.
TEST(FatalTest, ReasonGoesToStandardErrorAtEveryLevel) {
  for (Verbosity level : {Verbosity::kQuiet, Verbosity::kNormal}) {
    FakePlatform platform;
    Console console(platform, level);
    try {
      console.FatalWithReason(ExitCode::kCorrupt, "the first line is \"x\"");
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.status, ExitCode::kCorrupt);
    }
    EXPECT_EQ(platform.out, level == Verbosity::kQuiet ? "" : "* Configuration file is corrupt\n");
    EXPECT_EQ(platform.err, "zantrix: the first line is \"x\"\n");
  }
}

TEST(FatalTest, UnnamedFailureReportsOnStandardErrorAtEveryLevel) {
  FakePlatform platform;
  // A named constant, because the console keeps a reference: a temporary passed to the constructor
  // would be gone by the first line written.
  const Verbosity quiet = Verbosity::kQuiet;
  Console console(platform, quiet);
  try {
    console.Fatal(ExitCode::kDeleteFailed, "cannot delete IN.TXT: Permission denied");
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, ExitCode::kDeleteFailed);
  }
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(platform.err, "zantrix: cannot delete IN.TXT: Permission denied\n");
}

TEST(FatalTest, WarningGoesToStandardErrorAtEveryLevelAndTheRunGoesOn) {
  FakePlatform platform;
  const Verbosity quiet = Verbosity::kQuiet;
  Console console(platform, quiet);
  // No try block: a RunEnd thrown here would fail the test, so reaching the checks shows that the
  // run goes on.
  console.Warn("2 lines cut");
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(platform.err, "zantrix: warning: 2 lines cut\n");
}

}  // namespace
}  // namespace zantrix
