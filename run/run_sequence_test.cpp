/*
 * Checks the end of a run on a fake platform: the status it ends with and the text it prints. Two
 * tests call ReportOutcome on a bare context and catch the RunEnd it throws; the last goes through
 * RunZantrix, which has already turned that exception into a plain number.
 */
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

// The status the end step ends the run with, and what it printed.
ExitCode StatusOfOutcome(RunContext& ctx, OutcomeCode outcome) {
  try {
    // This never returns normally, so the catch is the only way out and no return is needed after
    // it.
    ReportOutcome(ctx, outcome);
  } catch (const RunEnd& end) {
    return end.status;
  }
}

TEST(ReportOutcomeTest, FinishedEndsWithSuccessAndStoppedWithExiting) {
  FakePlatform platform;
  RunContext ctx(platform);
  EXPECT_EQ(StatusOfOutcome(ctx, OutcomeCode::kFinished), ExitCode::kSuccess);
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(StatusOfOutcome(ctx, OutcomeCode::kStopped), ExitCode::kExiting);
  EXPECT_EQ(platform.out, "* Exiting\n");
}

TEST(ReportOutcomeTest, FinishedPrintsTheStatisticsFirst) {
  FakePlatform platform;
  RunContext ctx(platform);
  ctx.settings.verbosity = Verbosity::kStatistics;
  ctx.input_file_name = "IN.TXT";
  ctx.output_file_name = "OUT.TXT";
  // Three replaced, one skipped, two lines written: the 1 brings out the singular "item" beside
  // the plural "items".
  ctx.counters = {3, 1, 2, 0};
  EXPECT_EQ(StatusOfOutcome(ctx, OutcomeCode::kFinished), ExitCode::kSuccess);
  EXPECT_EQ(platform.out,
            "* 3 items replaced and 1 item skipped in IN.TXT\n* 2 lines written into OUT.TXT\n");
}

TEST(RunZantrixTest, ReleasesEverythingAndReturnsTheStatus) {
  FakePlatform platform;
  platform.args = {"zantrix", "/h"};
  EXPECT_EQ(RunZantrix(platform), 1);
  EXPECT_EQ(platform.reserved, 0);
  // A peak above zero proves that memory was really reserved, so the zero before it means
  // released, not never taken.
  EXPECT_GT(platform.peak_reserved, 0);
}

}  // namespace
}  // namespace zantrix
