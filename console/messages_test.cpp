/*
 * Checks the message texts and the levels at which they appear, by running Report and the
 * Console's own writing calls over a FakePlatform and comparing what lands in out and err. The
 * verbosity is switched through settings, to which the console refers, while Report takes its
 * figures from facts.
 */
#include "console/messages.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/fake_platform.h"

namespace zantrix {
namespace {

class MessagesTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  RunSettings settings;
  // Refers to settings.verbosity, so settings must be declared before it. The settings inside
  // facts are a separate object: changing the level there would not affect the console.
  Console console{platform, settings.verbosity};
  ReportFacts facts;
};

TEST_F(MessagesTest, LevelsGateTheLines) {
  for (Verbosity level : {Verbosity::kQuiet, Verbosity::kNormal, Verbosity::kVerbose,
                          Verbosity::kStatistics}) {
    platform.out.clear();
    settings.verbosity = level;
    console.Say("a");
    console.SayVerbose("b");
    console.SayStats("c");
    console.WriteOut("prompt ");
    const std::string expected[] = {"prompt ", "a\nprompt ", "a\nb\nprompt ", "a\nb\nc\nprompt "};
    // The level serves as the index, so the expected texts stand in the order of the enum's
    // values, from quiet at 0 to statistics at 3.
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
  facts.input_file_name = "IN.TXT";
  facts.output_file_name = "OUT.TXT";
  settings.verbosity = Verbosity::kStatistics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    platform.out.clear();
    // Filled by position, so the order here must follow the members of RunCounters.
    facts.counters = {c.replaced, c.skipped, c.lines, c.bytes};
    facts.settings.binary_mode = c.binary;
    Report(console, ReportCode::kFinished, facts);
    EXPECT_EQ(platform.out, c.expected);
  }
}

// Ending the run is the end step's (see the run sequence's tests); the two messages
// themselves print nothing below the statistics level.
TEST_F(MessagesTest, FinishedBelowStatisticsAndStoppedPrintNothing) {
  Report(console, ReportCode::kFinished, facts);
  Report(console, ReportCode::kStopped, facts);
  EXPECT_EQ(platform.out, "");
}

TEST_F(MessagesTest, NumberedMessagesPrintTheirFacts) {
  settings.verbosity = Verbosity::kStatistics;
  facts.section_marker = "[LATIN]";
  facts.config_file_name = "ZANTRIX.CFG";
  facts.input_file_name = "IN.TXT";
  facts.output_file_name = "out.txt";
  facts.mem_mark = 1000;
  facts.mem_now = 400;
  facts.buf_size = 256;
  facts.pair_count = 1;
  // The banner, kFinished and kStopped are left out of this list; the last two have tests of their
  // own.
  for (ReportCode code :
       {ReportCode::kFound, ReportCode::kItemsRead, ReportCode::kTooManyStrings,
        ReportCode::kUsingEnvironment, ReportCode::kProcessing, ReportCode::kUsing,
        ReportCode::kEmptyStrings, ReportCode::kStringBytes, ReportCode::kBufferSize,
        ReportCode::kDeleting, ReportCode::kVariableBytes, ReportCode::kMemoryAvailable}) {
    Report(console, code, facts);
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
  // Kept in a variable because facts holds only a view of it.
  const std::string name(300, 'I');
  facts.input_file_name = name;
  Report(console, ReportCode::kDeleting, facts);
  // "* Deleting " takes 11 of the 255 characters, which leaves 244 of the 300 letters. The line
  // end is added after the cut and does not count.
  EXPECT_EQ(platform.out, "* Deleting " + std::string(244, 'I') + "\n");
}

TEST_F(MessagesTest, FailingStandardOutputEndsTheRunWithItsStatus) {
  // Counted from the calls made so far, so that the very next one that can fail does: the write of
  // "hello".
  platform.fail_at = platform.fallible_calls + 1;
  try {
    console.Say("hello");
    FAIL();
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, ExitCode::kStdoutFailed);
  }
  // The report goes to standard error, since standard output is the stream that failed.
  EXPECT_EQ(platform.err, "zantrix: cannot write standard output\n");
}

}  // namespace
}  // namespace zantrix
