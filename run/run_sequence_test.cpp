#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

ExitCode StatusOfFatal(RunContext& ctx, ExitCode status) {
  try {
    Fatal(ctx, status);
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
      FakePlatform platform;
      RunContext ctx(platform);
      ctx.settings.verbosity = level;
      ctx.line1.Assign("IN.TXT");
      EXPECT_EQ(StatusOfFatal(ctx, status), status);
      EXPECT_EQ(platform.out, level == Verbosity::kQuiet ? "" : message);
      EXPECT_EQ(platform.err, "");
    }
  }
}

TEST(FatalTest, UnnamedFailureReportsOnStandardErrorAtEveryLevel) {
  FakePlatform platform;
  RunContext ctx(platform);
  ctx.settings.verbosity = Verbosity::kQuiet;
  try {
    Fatal(ctx, ExitCode::kDeleteFailed, "cannot delete IN.TXT: Permission denied");
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, ExitCode::kDeleteFailed);
  }
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(platform.err, "zantrix: cannot delete IN.TXT: Permission denied\n");
}

TEST(RunZantrixTest, ReleasesEverythingAndHandsTheStatusToExit) {
  FakePlatform platform;
  platform.args = {"zantrix", "/h"};
  EXPECT_EQ(RunZantrix(platform), 1);
  EXPECT_EQ(platform.exit_status, 1);
  EXPECT_EQ(platform.reserved, 0);
  EXPECT_GT(platform.peak_reserved, 0);
}

}  // namespace
}  // namespace zantrix
