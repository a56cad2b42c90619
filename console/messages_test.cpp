#include "console/messages.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

class MessagesTest : public ::testing::Test {
 protected:
  // Report codes 8 and 16 end the run; the status they end it with.
  ExitCode ReportEnding(ReportCode code) {
    try {
      Report(ctx, code);
    } catch (const RunEnd& end) {
      return end.status;
    }
    ADD_FAILURE() << "the report returned";
    return ExitCode::kInternalError;
  }

  FakePlatform platform;
  RunContext ctx{platform};
};

TEST_F(MessagesTest, LevelsGateTheLines) {
  for (Verbosity level : {Verbosity::kQuiet, Verbosity::kNormal, Verbosity::kVerbose,
                          Verbosity::kStatistics}) {
    platform.out.clear();
    ctx.settings.verbosity = level;
    Say(ctx, "a");
    SayVerbose(ctx, "b");
    SayStats(ctx, "c");
    WriteOut(ctx, "prompt ");
    const std::string expected[] = {"prompt ", "a\nprompt ", "a\nb\nprompt ", "a\nb\nc\nprompt "};
    EXPECT_EQ(platform.out, expected[static_cast<int>(level)]);
  }
}

TEST_F(MessagesTest, StatisticsMarkThePluralByTheCountBeforeIt) {
  struct Case {
    int64_t replaced, skipped, lines, bytes;
    bool binary;
    std::string expected;
  };
  const Case cases[] = {
      {1, 0, 2, 0, false,
       "* 1 item replaced and 0 items skipped in IN.TXT\n* 2 lines written into OUT.TXT\n"},
      {0, 1, 1, 0, false,
       "* 0 items replaced and 1 item skipped in IN.TXT\n* 1 line written into OUT.TXT\n"},
      {5000000000, 0, 0, 1, true,
       "* 5000000000 items replaced and 0 items skipped in IN.TXT\n"
       "* 1 byte written into OUT.TXT\n"},
      {2, 0, 7, 0, true,
       "* 2 items replaced and 0 items skipped in IN.TXT\n* 0 bytes written into OUT.TXT\n"},
  };
  ctx.input_file_name = "IN.TXT";
  ctx.output_file_name = "OUT.TXT";
  ctx.settings.verbosity = Verbosity::kStatistics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    platform.out.clear();
    ctx.counters = {c.replaced, c.skipped, c.lines, c.bytes};
    ctx.settings.binary_mode = c.binary;
    EXPECT_EQ(ReportEnding(ReportCode::kFinished), ExitCode::kSuccess);
    EXPECT_EQ(platform.out, c.expected);
  }
}

TEST_F(MessagesTest, FinishedBelowStatisticsAndStoppedEndQuietlyOrWithExiting) {
  EXPECT_EQ(ReportEnding(ReportCode::kFinished), ExitCode::kSuccess);
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(ReportEnding(ReportCode::kStopped), ExitCode::kExiting);
  EXPECT_EQ(platform.out, "* Exiting\n");
}

TEST_F(MessagesTest, NumberedMessagesReadFromTheRun) {
  ctx.settings.verbosity = Verbosity::kStatistics;
  ctx.section_marker = "[LATIN]";
  ctx.config_file_name = "ZANTRIX.CFG";
  ctx.input_file_name = "IN.TXT";
  ctx.output_file_name = "out.txt";
  ctx.mem_mark = 1000;
  ctx.mem_now = 400;
  ctx.sizes.buf_size = 256;
  EntryLine entry;
  entry.first = "a";
  ASSERT_TRUE(ctx.table.StorePair(entry, false));
  for (ReportCode code :
       {ReportCode::kFound, ReportCode::kItemsRead, ReportCode::kTooManyStrings,
        ReportCode::kUsingEnvironment, ReportCode::kProcessing, ReportCode::kUsing,
        ReportCode::kEmptyStrings, ReportCode::kStringBytes, ReportCode::kBufferSize,
        ReportCode::kDeleting, ReportCode::kVariableBytes, ReportCode::kMemoryAvailable}) {
    Report(ctx, code);
  }
  EXPECT_EQ(platform.out,
            "* Found: [LATIN] in ZANTRIX.CFG\n"
            "* 1 items read from [LATIN]\n"
            "* Warning: too many strings\n"
            "* Using ZANTRIX environment variable\n"
            "* Processing: IN.TXT ==> out.txt\n"
            "* Using ZANTRIX.CFG\n"
            "* Warning: empty strings\n"
            "* 600 Bytes allocated for strings\n"
            "* Buffer size is 256 Bytes\n"
            "* Deleting IN.TXT\n"
            "* 600 Bytes allocated for variables\n"
            "* Memory available: 400 Bytes\n");
}

TEST_F(MessagesTest, AssembledMessagesAreCutAt255) {
  ctx.input_file_name = std::string(300, 'I');
  Report(ctx, ReportCode::kDeleting);
  EXPECT_EQ(platform.out, "* Deleting " + std::string(244, 'I') + "\n");
}

TEST_F(MessagesTest, FailingStandardOutputEndsTheRunWithItsStatus) {
  platform.fail_at = platform.fallible_calls + 1;
  try {
    Say(ctx, "hello");
    FAIL();
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, ExitCode::kStdoutFailed);
  }
  EXPECT_EQ(platform.err, "zantrix: cannot write standard output\n");
}

}  // namespace
}  // namespace zantrix
