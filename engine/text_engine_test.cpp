#include "engine/text_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "config/pair_table.h"
#include "console/case_fold.h"
#include "engine/line_prefilter.h"
#include "lines/text_reader.h"
#include "platform/fake_platform.h"
#include "tests/engine_jobs.h"
#include "tests/simd_levels.h"

namespace zantrix {
namespace {

struct Entry {
  std::string search;
  std::string replacement;  // as in the configuration file: "~" alone is empty
  uint8_t mode = 0;
};

std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) text.append(line).append("\r\n");
  return text;
}

using testing::EngineRun;

// Opens the files as a run does, then the engine's outcome, or the status of a run it
// ended early.
int RunEngine(EngineRun& run) {
  run.OpenFiles();
  if (::testing::Test::HasFatalFailure()) return -1;
  try {
    return static_cast<int>(ProcessTextFile(run.Text()));
  } catch (const RunEnd& end) {
    return static_cast<int>(end.status);
  }
}

class TextEngineTest : public ::testing::Test {
 protected:
  // Stores and prepares the entries as a run does, then copies input from "in" to
  // "out". Returns the outcome, or the status of a run that ended early.
  int Process(const std::string& input, const std::vector<Entry>& entries, bool prepare = true) {
    platform.files["in"] = input;
    job.input_open_name = "in";
    job.output_open_name = "out";
    for (const Entry& e : entries) {
      EXPECT_TRUE(job.table.StorePair(EntryLine{e.mode, e.search, e.replacement}, false));
    }
    if (prepare) testing::PrepareEntries(job.table);
    return RunEngine(job);
  }
  std::string Output() { return platform.files["out"]; }
  // For a test that runs the engine more than once: no files, counters or entries.
  void ResetRun() {
    platform.files.clear();
    job.counters = RunCounters();
    while (job.table.PairCount() > 0) job.table.RemovePair(0);
  }
  // Queues answers to questions. The Esc poll between lines never sees them: a key
  // waiting there would be taken by the poll.
  void Answer(std::string_view keys) {
    for (char key : keys) platform.KeyAfterPolls(1 << 30, static_cast<unsigned char>(key));
  }

  FakePlatform platform;
  EngineRun job{platform};
};

constexpr int kFinished = static_cast<int>(OutcomeCode::kFinished);
constexpr int kStopped = static_cast<int>(OutcomeCode::kStopped);

struct LineCase {
  const char* name;
  std::string input;
  std::vector<Entry> entries;
  std::string output;
  int64_t replaced;
};

TEST_F(TextEngineTest, AppliesEveryPairInOrderFromLeftToRight) {
  const LineCase cases[] = {
      {"search goes on behind the replacement", "abb", {{"ab", "a"}}, "ab", 1},
      {"an empty replacement joins the neighbours", "aabb", {{"ab", "~"}}, "ab", 1},
      {"inserted text is not searched again", "aaa", {{"a", "aa"}}, "aaaaaa", 3},
      {"a later pair sees the earlier replacement", "xb", {{"x", "a"}, {"ab", "Z"}}, "Z", 2},
      {"every occurrence of every pair",
       "the cat and the hat",
       {{"the", "a"}, {"at", "og"}},
       "a cog and a hog",
       4},
      {"matches of one pair never overlap", "aaaa", {{"aa", "b"}}, "bb", 2},
      {"case is kept without ignore case", "Abc abc", {{"abc", "x"}}, "Abc x", 1},
      {"a line of blanks is tried", "   ", {{" ", "_"}}, "___", 3},
      {"escapes are decoded bytes", "a\tb", {{"~09", "~20"}}, "a b", 1},
      {"an empty line is not tried", "", {{" ", "_"}}, "", 0},
      {"an empty search never matches", "abc", {{"", "x"}}, "abc", 0},
      {"a search longer than the line", "ab", {{"abc", "x"}}, "ab", 0},
      {"grown past 255, the line is cut",
       std::string(255, 'a'),
       {{"a", "bb"}},
       std::string(255, 'b'),
       128},
      {"the cut can fall inside the replacement",
       std::string(254, 'x') + "a",
       {{"a", "bcd"}},
       std::string(254, 'x') + "b",
       1},
      {"nothing is found behind the cut",
       std::string(254, 'x') + "ab",
       {{"a", "yy"}, {"b", "z"}},
       std::string(254, 'x') + "y",
       1},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform.files.clear();
    job.counters = RunCounters();
    while (job.table.PairCount() > 0) job.table.RemovePair(0);
    ASSERT_EQ(Process(Crlf({c.input, "-"}), c.entries), kFinished);
    EXPECT_EQ(Output(), Crlf({c.input.empty() ? "" : c.output, "-"}));
    EXPECT_EQ(job.counters.replaced, c.replaced);
    EXPECT_EQ(job.counters.lines_read, 2);
  }
}

// A table of one entry that keeps the length, replaced without a word or skipped, is
// done over runs of whole lines by the places of its occurrences: each match is found
// from behind the one before it, as on the line path, and under ignore case the line's
// own bytes are compared upper-cased.
TEST_F(TextEngineTest, ATableOfOneEntryKeepsTheLineRulesOverRunsOfLines) {
  struct OneEntryCase {
    const char* name;
    std::string input;
    Entry entry;
    bool ignore_case;
    std::string output;
    int64_t replaced;  // in each of the two lines
    int64_t skipped;
  };
  const OneEntryCase cases[] = {
      {"a string that overlaps itself", "aaaaa", {"aa", "XY"}, false, "XYXYa", 2, 0},
      {"its match begins behind the one before", "ababa", {"aba", "XYZ"}, false, "XYZba", 1, 0},
      {"a longer string that only begins alike", "thethen then", {"then", "THEN"}, false,
       "theTHEN THEN", 2, 0},
      {"skipped matches move on the same way", "aaa aa", {"aa", "~", 8}, false, "aaa aa", 0, 2},
      {"ignore case: both cases, replaced as stored", "A\x82 a\x90 ab", {"a\x82", "b1"}, true,
       "b1 b1 ab", 2, 0},
      {"ignore case: an accented pair overlapping itself", "\x82\x90\x82", {"\x90\x90", "xy"},
       true, "xy\x82", 1, 0},
      {"a line of 255, the match at its end", std::string(252, '.') + "the", {"the", "THE"}, false,
       std::string(252, '.') + "THE", 1, 0},
      {"a line of 256 is cut first", std::string(253, '.') + "the", {"the", "THE"}, false,
       std::string(253, '.') + "th", 0, 0},
  };
  for (SimdLevel level : testing::LevelsToTest()) {
    for (const OneEntryCase& c : cases) {
      SCOPED_TRACE(std::string(SimdLevelName(level)) + ": " + c.name);
      ResetRun();
      job.simd = level;
      job.settings.ignore_case = c.ignore_case;
      ASSERT_EQ(Process(Crlf({c.input, c.input, "-"}), {c.entry}), kFinished);
      EXPECT_EQ(Output(), Crlf({c.output, c.output, "-"}));
      EXPECT_EQ(job.counters.replaced, 2 * c.replaced);
      EXPECT_EQ(job.counters.skipped, 2 * c.skipped);
    }
  }
}

// A big table looks for its entries of one, two and more bytes one kind after the
// other; where their matches overlap, the table order still decides. The entries
// behind them make the table big and match nothing.
TEST_F(TextEngineTest, OverlappingMatchesOfABigTableKeepTheTableOrder) {
  const LineCase cases[] = {
      {"the longer entry first", "ab a", {{"ab", "XY"}, {"a", "Z"}}, "XY Z", 2},
      {"the shorter entry first", "ab a", {{"a", "Z"}, {"ab", "XY"}}, "Zb Z", 2},
      {"a skipped match leaves its text", "ab a", {{"ab", "XY", 8}, {"a", "Z"}}, "Zb Z", 2},
      {"an entry overlapping itself", "aaa", {{"aa", "XY"}}, "XYa", 1},
      {"a chain of overlaps", "abcd", {{"bc", "XY"}, {"abc", "UVW"}, {"cd", "ST"}}, "aXYd", 1},
      {"three kinds at one place", "abc", {{"abc", "UVW"}, {"ab", "XY"}, {"a", "Z"}}, "UVW", 1},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform.files.clear();
    job.counters = RunCounters();
    while (job.table.PairCount() > 0) job.table.RemovePair(0);
    std::vector<Entry> entries = c.entries;
    for (int i = 0; i < 70; ++i) entries.push_back({"#" + std::to_string(i), "x"});
    ASSERT_EQ(Process(Crlf({c.input}), entries), kFinished);
    EXPECT_EQ(Output(), Crlf({c.output}));
    EXPECT_EQ(job.counters.replaced, c.replaced);
  }
}

// Text that begins like every entry of a big table, but ends otherwise, matches none:
// short entries, and long ones that differ after eight bytes or after sixteen.
TEST_F(TextEngineTest, ABigTableMatchesNoEntryThatOnlyBeginsAlike) {
  std::vector<Entry> entries;
  std::string first_half;
  std::string second_half;
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b : {'a', 'b', 'c'}) {
      entries.push_back({std::string{'q', a, b, 's'}, "1234"});
      (a <= 'm' ? first_half : second_half) += std::string{'q', a, b, 't', ' '};
    }
  }
  entries.push_back({"abcdefghiY", "0123456789"});
  entries.push_back({"abcdefghijklmnopqr", "012345678901234567"});
  const std::string long_ones = "abcdefghiX abcdefghijklmnopqX";
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    ResetRun();
    job.simd = level;
    ASSERT_EQ(Process(Crlf({first_half, long_ones, second_half + "qabs"}), entries), kFinished);
    EXPECT_EQ(Output(), Crlf({first_half, long_ones, second_half + "1234"}));
    EXPECT_EQ(job.counters.replaced, 1);
  }
}

// A match of a big table lies wholly in its line, whatever the line before it left
// behind: here a skipped match, which stays in the text.
TEST_F(TextEngineTest, ABigTableMatchesNothingBehindTheLineEnd) {
  std::vector<Entry> entries = {{"qabs", "1234", 8}};
  for (int i = 0; i < 70; ++i) entries.push_back({"#" + std::to_string(i), "x"});
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    ResetRun();
    job.simd = level;
    ASSERT_EQ(Process(Crlf({"zz qabs", "zz qab"}), entries), kFinished);
    EXPECT_EQ(Output(), Crlf({"zz qabs", "zz qab"}));
    EXPECT_EQ(job.counters.skipped, 1);
  }
}

TEST_F(TextEngineTest, ReadsDosLinesAndWritesCrLf) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    int64_t lines;
  };
  const Case cases[] = {
      {"empty file", "", "", 0},
      {"last line without an end", "ab\r\ncd", "ab\r\ncd\r\n", 2},
      {"a lone CR ends a line", "ab\rcd\r\n", "ab\r\ncd\r\n", 2},
      {"a lone LF is an ordinary character", "ab\ncd\r\n", "ab\ncd\r\n", 1},
      {"LF CR is a character and a line end", "ab\n\rcd", "ab\n\r\ncd\r\n", 2},
      {"empty lines are copied and counted", "\r\n\r\nx\r\n", "\r\n\r\nx\r\n", 3},
      {"Ctrl-Z ends the line and the text",
       "ab\r\ncd\x1a"
       "ef\r\n",
       "ab\r\ncd\r\n", 2},
      {"a Ctrl-Z alone is no line", "ab\r\n\x1a", "ab\r\n", 1},
      {"a file of only Ctrl-Z", "\x1a", "", 0},
      {"a long line keeps 255 characters", std::string(300, 'q') + "\r\nnext",
       std::string(255, 'q') + "\r\nnext\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job.counters = RunCounters();
    job.input.reset();
    job.output.reset();
    while (job.table.PairCount() > 0) job.table.RemovePair(0);
    ASSERT_EQ(Process(c.input, {{"zz", "y"}}), kFinished);
    EXPECT_EQ(Output(), c.output);
    EXPECT_EQ(job.counters.lines_read, c.lines);
  }
}

TEST_F(TextEngineTest, LeavesBothFilesOpenForTheEndStep) {
  ASSERT_EQ(Process(Crlf({"a"}), {{"a", "b"}}), kFinished);
  ASSERT_TRUE(job.input && job.output);
  EXPECT_EQ(platform.open_files, 2);
  EXPECT_TRUE(job.output->Close().ok());
}

TEST_F(TextEngineTest, OutputLargerThanOneBlockIsWhole) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += std::string(static_cast<size_t>(i % 200), 'a') + "b\r\n";
  ASSERT_EQ(Process(input, {{"b", "cd"}}), kFinished);
  std::string expected;
  for (int i = 0; i < 5000; ++i)
    expected += std::string(static_cast<size_t>(i % 200), 'a') + "cd\r\n";
  EXPECT_EQ(Output(), expected);
  EXPECT_EQ(job.counters.replaced, 5000);
}

// Lines that fill whole input blocks exactly, one line in the middle changed: every
// block reaches the output, however it is copied.
TEST_F(TextEngineTest, WholeBlocksOfUnchangedLinesAreCopied) {
  const std::string line(62, 'x');
  const size_t count = 3 * TextReader::kBufferSize / 64 + 5;
  std::string input;
  std::string expected;
  for (size_t i = 0; i < count; ++i) {
    input += (i == count / 2 ? "b" + line.substr(1) : line) + "\r\n";
    expected += (i == count / 2 ? "cd" + line.substr(1) : line) + "\r\n";
  }
  ASSERT_EQ(Process(input, {{"b", "cd"}}), kFinished);
  EXPECT_TRUE(Output() == expected);
  EXPECT_EQ(job.counters.lines_read, static_cast<int64_t>(count));
  EXPECT_EQ(job.counters.replaced, 1);
}

// The word around each match as the verbose report shows it.
TEST_F(TextEngineTest, ReportsShowTheWordAroundTheMatch) {
  struct Case {
    const char* name;
    std::string line;
    Entry entry;
    bool ignore_case;
    std::string report;
  };
  const std::string long_word(120, 'w');
  const std::string long_context =
      "\"" + long_word + "q" + long_word + "\"  ==>  \"" + long_word + "Q" + long_word + "\"";
  const Case cases[] = {
      {"the word on both sides",
       "big hello world",
       {"ll", "LL"},
       false,
       "Line #1:  \"hello\"  ==>  \"heLLo\"\n"},
      {"at the start of the line",
       "hello you",
       {"he", "HE"},
       false,
       "Line #1:  \"hello\"  ==>  \"HEllo\"\n"},
      {"at the end of the line",
       "say hello",
       {"lo", "p"},
       false,
       "Line #1:  \"hello\"  ==>  \"help\"\n"},
      {"a tab is part of the word",
       "a \tbc d",
       {"b", "x"},
       false,
       "Line #1:  \"\tbc\"  ==>  \"\txc\"\n"},
      {"a lone match", "a b c", {"b", "~"}, false, "Line #1:  \"b\"  ==>  \"\"\n"},
      {"ignore case shows the line's own letters",
       "x \x90t\x82 y",
       {"\x82T", "~61"},
       true,
       "Line #1:  \"\x90t\x82\"  ==>  \"a\x82\"\n"},
      {"the context is cut to 255",
       long_word + "q" + long_word,
       {"q", "Q"},
       false,
       "Line #1:  " + long_context.substr(0, 255) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.out.clear();
    job.counters = RunCounters();
    while (job.table.PairCount() > 0) job.table.RemovePair(0);
    job.settings.verbosity = Verbosity::kVerbose;
    job.settings.ignore_case = c.ignore_case;
    ASSERT_EQ(Process(Crlf({c.line}), {c.entry}), kFinished);
    EXPECT_EQ(platform.out, c.report);
  }
}

TEST_F(TextEngineTest, IgnoreCaseFindsBothCasesAndInsertsAsStored) {
  job.settings.ignore_case = true;
  ASSERT_EQ(Process(Crlf({"\x90g\x82 \x82G\x90 Eg"}), {{"\x82g", "\x82x"}}), kFinished);
  EXPECT_EQ(Output(), Crlf({"\x82x\x82 \x82x\x90 Eg"}));  // E is no \x90
  EXPECT_EQ(job.counters.replaced, 2);
}

TEST_F(TextEngineTest, LineNumbersAreSixtyFourBit) {
  job.counters.lines_read = 4294967296;  // as if 2^32 lines had gone before
  job.settings.verbosity = Verbosity::kVerbose;
  ASSERT_EQ(Process(Crlf({"a"}), {{"a", "b"}}), kFinished);
  EXPECT_EQ(platform.out, "Line #4294967297:  \"a\"  ==>  \"b\"\n");
}

// The decisions across matches, pairs and lines of a run.
TEST_F(TextEngineTest, AnswersHoldForTheRestOfTheRun) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string keys;
    std::string output;
    int64_t replaced;
    int64_t skipped;
    int questions;
  };
  // Two lines, three matches of "a" each; pair 2 ("b") asks by its mode.
  const std::string input = Crlf({"a a b a", "a b a a"});
  const Case cases[] = {
      {"y and n decide one match each",
       {{"a", "x"}},
       "ynyyny",
       Crlf({"x a b x", "x b a x"}),
       4,
       2,
       6},
      {"a: the rest of the run unasked", {{"a", "x"}}, "na", Crlf({"a x b x", "x b x x"}), 5, 1, 2},
      {"a: a pair with mode 1 still asks",
       {{"a", "x"}, {"b", "y", 1}},
       "ayn",
       Crlf({"x x y x", "x b x x"}),
       7,
       1,
       3},
      {"q: every later match is skipped",
       {{"a", "x"}, {"b", "y", 2}},
       "yq",
       Crlf({"x a b a", "a b a a"}),
       1,
       7,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.out.clear();
    platform.keys.clear();
    job.counters = RunCounters();
    while (job.table.PairCount() > 0) job.table.RemovePair(0);
    job.settings.confirm_state = ConfirmState::kAsk;
    Answer(c.keys);
    ASSERT_EQ(Process(input, c.entries), kFinished);
    EXPECT_EQ(Output(), c.output);
    EXPECT_EQ(job.counters.replaced, c.replaced);
    EXPECT_EQ(job.counters.skipped, c.skipped);
    size_t questions = 0;
    for (size_t at = 0; (at = platform.out.find("[y/n/a/q]", at)) != std::string::npos; ++at) {
      ++questions;
    }
    EXPECT_EQ(questions, static_cast<size_t>(c.questions));
    EXPECT_TRUE(platform.keys.empty());
  }
}

TEST_F(TextEngineTest, QuestionShowsLineNumberAndContext) {
  job.settings.confirm_state = ConfirmState::kAsk;
  job.settings.verbosity = Verbosity::kQuiet;
  Answer("y");
  ASSERT_EQ(Process(Crlf({"", "one two"}), {{"tw", "TW"}}), kFinished);
  EXPECT_EQ(platform.out, "Line #2:  \"two\"  ==>  \"TWo\"  [y/n/a/q] Y\n");
}

// Keys typed ahead are taken one per line, as if every line had its own check, even
// where the lines could go as one run: the Esc stops the run after the line whose
// check takes it. A key that comes while a run of clean lines is copied is seen at
// the run's end.
TEST_F(TextEngineTest, EscStopsAfterTheLineItFollows) {
  struct Case {
    const char* name;
    Verbosity verbosity;
    std::string typed;  // waiting before the run starts; answers follow the Esc
    int esc_after_polls;  // >= 0: an Esc that shows up only after this many polls
    int outcome;
    size_t lines;  // lines in the output
    std::string out;
    // A table of two entries has its clean lines copied in runs; one of a single
    // entry that keeps the length has every whole line done in runs, matches and all.
    bool one_entry = false;
  };
  const std::string question = "* ESC pressed. Exit program? [y/n] ";
  const Case cases[] = {
      {"quiet stops without a question", Verbosity::kQuiet, "x\x1b", -1, kStopped, 2, ""},
      {"verbose, answered y", Verbosity::kVerbose, "\x1by", -1, kStopped, 1, question + "Y\n"},
      {"normal, answered Y after other keys", Verbosity::kNormal, "ab\x1bxY", -1, kStopped, 3,
       question + "Y\n"},
      {"verbose, answered n", Verbosity::kVerbose, "q\x1bn", -1, kFinished, 5,
       question + "N\nLine #4:  \"z\"  ==>  \"y\"\n"},
      {"an Esc during a run of clean lines", Verbosity::kQuiet, "", 1, kStopped, 3, ""},
      {"an Esc during a run of lines with matches", Verbosity::kQuiet, "", 1, kStopped, 5, "",
       true},
  };
  // Lines 2 and 3 can go as one run of clean lines; line 4 holds a match.
  const std::vector<std::string> output = {"1", "2", "3", "y", "5"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.out.clear();
    platform.keys.clear();
    job.counters = RunCounters();
    while (job.table.PairCount() > 0) job.table.RemovePair(0);
    job.settings.verbosity = c.verbosity;
    platform.TypeKeys(c.typed);
    if (c.esc_after_polls >= 0) platform.KeyAfterPolls(c.esc_after_polls, 27);
    const std::vector<Entry> one = {{"z", "y"}};
    const std::vector<Entry> two = {{"z", "y"}, {"#", "%"}};
    ASSERT_EQ(Process(Crlf({"1", "2", "3", "z", "5"}), c.one_entry ? one : two), c.outcome);
    std::string expected;
    for (size_t i = 0; i < c.lines; ++i) expected += output[i] + "\r\n";
    EXPECT_EQ(Output(), expected);
    EXPECT_EQ(platform.out, c.out);
    EXPECT_EQ(job.counters.lines_read, static_cast<int64_t>(c.lines));
    EXPECT_TRUE(platform.keys.empty());
  }
}

// Keys waiting together are taken one per line: the Esc behind two other keys stops
// the run after the third line.
TEST_F(TextEngineTest, OtherKeysAreDroppedOnePerLine) {
  job.settings.verbosity = Verbosity::kQuiet;
  platform.TypeKeys("x");
  platform.KeyAfterPolls(0, kKeyNoCharacter);
  platform.KeyAfterPolls(0, 27);
  ASSERT_EQ(Process(Crlf({"a", "b", "c", "d"}), {{"b", "B"}}), kStopped);
  EXPECT_EQ(Output(), Crlf({"a", "B", "c"}));
  EXPECT_EQ(platform.out, "");
}

// Every fallible call of the copy failed in turn: each ends the run with the status of
// its kind, and the output holds a prefix of what the clean copy writes.
TEST_F(TextEngineTest, EveryFailureEndsTheRunWithItsStatus) {
  // A short verbose run, whose every line writes a report, and a quiet one of several
  // blocks of lines that keep their length, which reach the output file in long writes.
  std::string blocks;
  while (blocks.size() < 3 * TextReader::kBufferSize) blocks += "alpha beta gamma delta\r\n";
  struct Case {
    const char* name;
    std::string input;
    Verbosity verbosity;
  };
  const Case cases[] = {
      {"reports", Crlf({"alpha", "beta"}), Verbosity::kVerbose},
      {"blocks", blocks, Verbosity::kQuiet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = [&c](FakePlatform& platform, int fail_at) {
      EngineRun run(platform);
      run.settings.verbosity = c.verbosity;
      platform.files["in"] = c.input;
      EXPECT_TRUE(run.table.StorePair(EntryLine{0, "a", "A"}, false));
      // Opening the files is the run's step before the engine, failed in its own test.
      run.OpenFiles();
      const int before = platform.fallible_calls;
      if (fail_at > 0) platform.fail_at = before + fail_at;
      int status = -1;
      try {
        status = static_cast<int>(ProcessTextFile(run.Text()));
      } catch (const RunEnd& end) {
        status = static_cast<int>(end.status);
      }
      return std::pair(status, platform.fallible_calls - before);
    };
    FakePlatform clean;
    const auto [clean_status, calls] = copy(clean, 0);
    ASSERT_EQ(clean_status, kFinished);
    ASSERT_GE(calls, 4);  // two reads, report lines or blocks, a write
    for (int k = 1; k <= calls; ++k) {
      FakePlatform failing;
      const int status = copy(failing, k).first;
      const std::string& op = failing.failed_operation;
      SCOPED_TRACE(op);
      ExitCode expected = ExitCode::kInputFailed;  // opening or reading the input
      if (op.rfind("create", 0) == 0 || op == "write out") expected = ExitCode::kOutputFailed;
      if (op == "write standard output") expected = ExitCode::kStdoutFailed;
      EXPECT_EQ(status, static_cast<int>(expected));
      EXPECT_EQ(clean.files["out"].rfind(failing.files["out"], 0), 0U)
          << "the output is no prefix of the clean one";
      EXPECT_NE(failing.err.find("zantrix: "), std::string::npos);
    }
  }
}

// A question that cannot be asked ends the run at its line: every line before it is
// in the output, those that changed and those that did not, and nothing after it.
TEST_F(TextEngineTest, ARunEndedAtAQuestionKeepsEveryLineBeforeIt) {
  platform.has_keyboard = false;
  std::string input;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    input += "bb a b\r\n";
    expected += "bb c b\r\n";
  }
  input += "a x\r\nbb\r\n";
  EXPECT_EQ(Process(input, {{"a", "c"}, {"x", "y", 1}}),
            static_cast<int>(ExitCode::kNoKeyboard));
  EXPECT_TRUE(Output() == expected);
}

// The line rules in their plainest form, to check the engine against on random input.
std::string ReferenceLine(std::string line, const std::vector<Entry>& entries, bool fold) {
  if (line.empty()) return line;
  for (const Entry& e : entries) {
    const std::string search = fold ? UpCaseStr(e.search) : e.search;
    size_t offset = 0;
    while (!search.empty()) {
      const std::string hay = fold ? UpCaseStr(line) : line;
      const size_t pos = offset < hay.size() ? hay.find(search, offset) : std::string::npos;
      if (pos == std::string::npos) break;
      line =
          (line.substr(0, pos) + e.replacement + line.substr(pos + search.size())).substr(0, 255);
      offset = pos + e.replacement.size();
    }
  }
  return line;
}

// Random tables (small ones searched pair by pair, large ones through the index) on
// random lines over a small alphabet, so that matches, overlaps, pairs matching
// across earlier replacements and the 255 cut all happen often.
TEST_F(TextEngineTest, AgreesWithTheLineRulesOnRandomInput) {
  std::mt19937 random(2024);
  const std::string alphabet = "abAB \x82\x90";
  auto text = [&](size_t max_length) {
    std::string s(std::uniform_int_distribution<size_t>(0, max_length)(random), ' ');
    for (char& ch : s) ch = alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 40; ++round) {
    const bool fold = round % 3 == 0;
    const size_t pair_count = round % 2 == 0 ? 1 + random() % 4 : 5 + random() % 60;
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Entry> entries;
    for (size_t i = 0; i < pair_count; ++i) {
      std::string search = text(4);
      if (search.empty()) search = "a";
      entries.push_back({search, text(i % 7 == 0 ? 40 : 4)});
    }
    std::string input;
    std::string expected;
    for (int l = 0; l < 24; ++l) {
      const std::string line = text(l % 10 == 0 ? 255 : 60);
      input += line + "\r\n";
      expected += ReferenceLine(line, entries, fold) + "\r\n";
    }
    FakePlatform fresh;
    EngineRun run(fresh);
    run.settings.ignore_case = fold;
    fresh.files["in"] = input;
    for (const Entry& e : entries)
      ASSERT_TRUE(run.table.StorePair({0, e.search, e.replacement}, false));
    ASSERT_EQ(RunEngine(run), static_cast<int>(OutcomeCode::kFinished));
    EXPECT_EQ(fresh.files["out"], expected);
  }
}

// A table that most words of the text hold nothing of is taken word by word only
// until the first words tell so; from there the lines go to the index's search. The
// lines before, at and after that switch come out alike, counted alike, at each level
// and with case ignored.
TEST_F(TextEngineTest, WordsThatSeldomHoldAnEntryComeOutTheSameAfterTheSwitch) {
  for (SimdLevel level : testing::LevelsToTest()) {
    for (const bool fold : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "level " << SimdLevelName(level) << (fold ? ", /u" : ""));
      ResetRun();
      job.simd = level;
      job.settings.ignore_case = fold;
      std::string input;
      std::string expected;
      int64_t replaced = 0;
      int64_t skipped = 0;
      // Seven words a line that no entry occurs in, and now and then a line with
      // matches inside each other.
      for (int line = 0; line < 12000; ++line) {
        if (line % 10 == 3) {
          input += "cab abcab bcbc cbca abc\r\n";
          expected += "cab ABCab bcbc cbca ABC\r\n";
          replaced += 2;
          // cb in bcbc and cbca; ab in cab and ABCab, and case ignored in each ABC too.
          skipped += fold ? 6 : 4;
          continue;
        }
        if (line % 10 == 7 && fold) {
          input += "ba Abc aBC ca\r\n";
          expected += "ba ABC ABC ca\r\n";
          replaced += 2;
          skipped += 2;
          continue;
        }
        input += "ba ca ac bb aa cc ba\r\n";
        expected += "ba ca ac bb aa cc ba\r\n";
      }
      // More entries than the line searches one by one, three that never occur.
      ASSERT_EQ(Process(input, {{"abc", "ABC"}, {"cb", "xx", 8}, {"ab", "xx", 8}, {"aaa", "zzz"},
                                {"bbb", "zzz"}, {"ccc", "zzz"}}),
                kFinished);
      EXPECT_EQ(Output(), expected);
      EXPECT_EQ(job.counters.replaced, replaced);
      EXPECT_EQ(job.counters.skipped, skipped);
      EXPECT_EQ(job.counters.lines_read, 12000);
    }
  }
}

// Where some entry looks for the byte zero, a word and the same word with a zero byte
// behind it read alike as eight bytes padded with zeros: the word cache keeps them
// apart, in either order, in a run of lines and on a line alone, and both come out as
// their own entries make them.
TEST_F(TextEngineTest, WordsThatDifferOnlyByATrailingZeroByteComeOutApart) {
  using namespace std::string_literals;
  for (SimdLevel level : testing::LevelsToTest()) {
    for (const bool fold : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "level " << SimdLevelName(level) << (fold ? ", /u" : ""));
      ResetRun();
      job.simd = level;
      job.settings.ignore_case = fold;
      const std::string input = Crlf({"ab ab\0 ab"s, "ab\0 ab ab\0"s, "ba\0\0 ba\0 ba"s, "-"});
      const std::string expected = Crlf({"ab XYZ ab", "XYZ ab XYZ", "12\0\0 12\0 12"s, "-"});
      ASSERT_EQ(Process(input, {{"ab~00", "XYZ"}, {"ba", "12"}, {"aaa", "zzz"}, {"bbb", "zzz"},
                                {"ccc", "zzz"}, {"ddd", "zzz"}}),
                kFinished);
      EXPECT_EQ(Output(), expected);
      EXPECT_EQ(job.counters.replaced, 6);
      EXPECT_EQ(job.counters.lines_read, 4);
    }
  }
}

// The word cache tells a slot that holds no word by a key that no word has: a word of
// eight zero bytes (a short one, its key all zero) and one of sixteen (a long one, the
// same) are looked up like any other, met first and met again, in a run of lines and
// on a line alone, and come out as the entry makes them.
TEST_F(TextEngineTest, WordsOfZeroBytesAreNotTakenForEmptySlots) {
  using namespace std::string_literals;
  const std::string zeros8(8, '\0');
  const std::string zeros16(16, '\0');
  std::string twelve8;
  for (int k = 0; k < 4; ++k) twelve8 += "12";
  const std::string twelve16 = twelve8 + twelve8;
  for (SimdLevel level : testing::LevelsToTest()) {
    for (const bool fold : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "level " << SimdLevelName(level) << (fold ? ", /u" : ""));
      ResetRun();
      job.simd = level;
      job.settings.ignore_case = fold;
      std::string input;
      std::string expected;
      for (int line = 0; line < 40; ++line) {
        input += zeros8 + " " + zeros16 + " ab\r\n";
        expected += twelve8 + " " + twelve16 + " ab\r\n";
      }
      ASSERT_EQ(Process(input, {{"~00~00", "12"}, {"aaa", "zzz"}, {"bbb", "zzz"}, {"ccc", "zzz"},
                                {"ddd", "zzz"}}),
                kFinished);
      EXPECT_TRUE(Output() == expected);
      EXPECT_EQ(job.counters.replaced, 40 * 12);
      EXPECT_EQ(job.counters.lines_read, 40);
    }
  }
}

// A run of whole lines done word by word at once against the same lines done one by
// one: tables of words and the pieces of them, every one plain and as long as its
// replacement, over a few letters with an accented pair, so that words nest, repeat
// (looked up) and vary (many more than the cache keeps, sets shared); words of 16 and
// 17 bytes and longer, words at a line's and the run's first and last byte, lines of
// 255 characters, empty lines, and runs of one line up to several windows of the run;
// now and then entries that hold a CR or an LF. From seed 41 on, no search string is
// shorter than two to five bytes, so that a run passes the shorter words by, words cut
// by a window's end among them.
TEST(WordRunTest, ARunOfLinesComesOutAsItsLinesOneByOne) {
  static const char kWordBytes[] = {'a', 'b', 'A', 'B', '\x82', '\x90', 'x', 'y'};
  static const char kApart[] = {' ', ' ', ' ', '.', '\t', '-'};
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      std::mt19937 random(seed);
      auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
      const bool fold = seed % 2 == 0;
      const size_t shortest = seed <= 40 ? 1 : 2 + seed % 4;
      auto word = [&](size_t n) {
        std::string s(n, ' ');
        for (char& c : s) c = kWordBytes[below(sizeof kWordBytes)];
        return s;
      };
      std::vector<ReplacementPair> pairs;
      auto add = [&](const std::string& search) {
        if (search.size() < shortest) return;
        static const uint8_t kModes[] = {0, 0, 0, 2, 8};
        std::string replacement(search.size(), ' ');
        for (char& c : replacement) c = "1234"[below(4)];
        if (below(4) == 0) replacement = search;
        if (fold && below(3) == 0) {
          replacement = search;
          for (char& c : replacement) c = c == 'a' ? 'A' : c == '\x90' ? '\x82' : c;
        }
        pairs.push_back({search, replacement, kModes[below(sizeof kModes)]});
      };
      add(word(1));
      add(word(17));
      add(word(16));
      // A CR or an LF in an entry, which a line of a run never holds.
      if (seed % 3 == 0) add(word(1) + (seed % 2 == 0 ? "\r" : "\n") + word(1));
      if (seed % 5 == 0) add(word(1) + "\r");
      while (pairs.size() < 20 + below(100)) {
        const std::string w = word(1 + below(below(4) == 0 ? 20 : 6));
        add(w);
        for (size_t from = 0; from < w.size(); ++from) {
          for (size_t n = 1; from + n < w.size(); ++n) {
            if (below(5) == 0) add(w.substr(from, n));
          }
        }
      }
      std::shuffle(pairs.begin(), pairs.end(), random);
      FakePlatform platform;
      EngineRun job(platform);
      job.simd = level;
      job.settings.ignore_case = fold;
      for (const ReplacementPair& p : pairs) {
        ASSERT_TRUE(job.table.StorePair({p.mode, p.search, p.replacement}, false));
      }
      platform.files["in"] = "";
      job.OpenFiles();
      for (int run = 0; run < 6; ++run) {
        std::string text;
        const size_t lines = run == 0 ? 1 : 1 + below(run < 3 ? 8 : 120);
        for (size_t l = 0; l < lines; ++l) {
          const size_t length = below(8) == 0 ? 255 : below(4) == 0 ? 0 : below(90);
          std::string line;
          while (line.size() < length) {
            if (below(3) == 0) line += kApart[below(sizeof kApart)];
            const size_t what = below(6);
            line += what <= 2 ? pairs[below(pairs.size())].search
                    : what == 3 ? word(16 + below(3))
                                : word(1 + below(below(8) == 0 ? 40 : 6));
          }
          line.resize(length);
          // The lines of a run hold no CR or LF but their ends.
          std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
          text += line + "\r\n";
        }
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", run " << run << ", "
                                          << pairs.size() << " entries, " << text.size()
                                          << " bytes" << (fold ? ", /u" : ""));
        const internal::WordRunResult by_lines = internal::RunWordsForTest(job.Text(), text, false);
        ASSERT_TRUE(by_lines.by_words);
        const internal::WordRunResult at_once = internal::RunWordsForTest(job.Text(), text, true);
        EXPECT_EQ(at_once.replaced, by_lines.replaced);
        EXPECT_EQ(at_once.skipped, by_lines.skipped);
        ASSERT_TRUE(at_once.output == by_lines.output) << "the outputs differ";
      }
    }
  }
}

// A run of whole lines of a table of distinct two-byte entries done at once against
// the same lines done one by one: a few letters (an accented pair and both cases
// among them) so that hits touch in clusters of every length, up to lines of 255
// letters that are one cluster; entries that skip beside those that replace; lines of
// 255 characters and empty ones, and runs of one line up to several windows, so that
// hits and clusters fall on a window's first and last places and on the run's.
TEST(PairRunTest, ARunOfLinesComesOutAsItsLinesOneByOne) {
  static const char kLetters[] = {'a', 'b', 'A', 'B', '\x82', '\x90', 'x', 'y'};
  static const char kApart[] = {' ', '.', '\t', '-'};
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      std::mt19937 random(seed);
      auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
      const bool fold = seed % 2 == 0;
      auto letter = [&] { return kLetters[below(sizeof kLetters)]; };
      std::vector<ReplacementPair> pairs;
      std::vector<std::string> seen;  // as the search sees them
      // Case ignored, the letters are five: 25 pairs at the most.
      const size_t wanted = 5 + below(seed % 3 == 0 ? 8 : fold ? 20 : 40);
      while (pairs.size() < wanted) {
        const std::string search = {letter(), letter()};
        const std::string searched = fold ? UpCaseStr(search) : search;
        if (std::find(seen.begin(), seen.end(), searched) != seen.end()) continue;
        seen.push_back(searched);
        static const uint8_t kModes[] = {0, 0, 0, 2, 8, 200};
        std::string replacement = {"1234"[below(4)], "1234"[below(4)]};
        if (below(5) == 0) replacement = search;
        // Under /u the search in the other case: the folded text stays as it was.
        if (fold && below(3) == 0) {
          replacement = search;
          for (char& c : replacement) {
            c = c == 'a' ? 'A' : c == 'B' ? 'b' : c == '\x90' ? '\x82' : c == '\x82' ? '\x90' : c;
          }
        }
        pairs.push_back({search, replacement, kModes[below(sizeof kModes)]});
      }
      FakePlatform platform;
      EngineRun job(platform);
      job.simd = level;
      job.settings.ignore_case = fold;
      for (const ReplacementPair& p : pairs) {
        ASSERT_TRUE(job.table.StorePair({p.mode, p.search, p.replacement}, false));
      }
      platform.files["in"] = "";
      job.OpenFiles();
      for (int run = 0; run < 8; ++run) {
        std::string text;
        const size_t lines = run == 0 ? 1 : 1 + below(run < 3 ? 8 : 120);
        for (size_t l = 0; l < lines; ++l) {
          const size_t length = below(6) == 0 ? 255 : below(5) == 0 ? 0 : below(90);
          std::string line;
          const bool dense = below(4) == 0;  // letters only: clusters as long as the line
          while (line.size() < length) {
            if (!dense && below(4) == 0) line += kApart[below(sizeof kApart)];
            line += below(2) == 0 ? pairs[below(pairs.size())].search : std::string(1, letter());
          }
          line.resize(length);
          text += line + "\r\n";
        }
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", run " << run << ", "
                                          << pairs.size() << " entries, " << text.size()
                                          << " bytes" << (fold ? ", /u" : ""));
        const internal::PairRunResult by_lines = internal::RunPairsForTest(job.Text(), text, false);
        ASSERT_TRUE(by_lines.by_pairs);
        const internal::PairRunResult at_once = internal::RunPairsForTest(job.Text(), text, true);
        EXPECT_EQ(at_once.replaced, by_lines.replaced);
        EXPECT_EQ(at_once.skipped, by_lines.skipped);
        ASSERT_TRUE(at_once.output == by_lines.output) << "the outputs differ";
      }
    }
  }
}

// A pair that holds a CR or an LF would find a line end of a run, which the line path
// never shows it: such a table is not taken in runs of pairs.
TEST(PairRunTest, APairWithALineEndByteGoesLineByLine) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    input += "a\r\nab\r\nb\r\n";
    expected += "a\r\n12\r\nb\r\n";
  }
  for (const char* odd : {"a\r", "\na", "\r\n"}) {
    FakePlatform platform;
    EngineRun job(platform);
    for (const char* search : {"ab", "ba", "bb", "aa", odd, "xa"}) {
      ASSERT_TRUE(job.table.StorePair({0, search, "12"}, false));
    }
    // The whole copy, whose lines go in runs from the second on: the line ends stay.
    platform.files["in"] = input;
    EXPECT_EQ(RunEngine(job), static_cast<int>(OutcomeCode::kFinished));
    EXPECT_TRUE(platform.files["out"] == expected) << odd;
    EXPECT_EQ(job.counters.replaced, 300) << odd;
    EXPECT_FALSE(internal::RunPairsForTest(job.Text(), "ab\r\n", true).by_pairs) << odd;
  }
}

// The word cache sums the counts of the words of a block of 64 places in one packed
// tally, whose fields must hold them all: with a full table, 510 entries skipping the
// letter a, a word of sixteen a's holds 8,160 matches, and the first block of each line
// here, where words start at 0 and at 63, sums to 38,250, more than fifteen bits hold.
// Every word's matches are counted, met first and met again, in a run of lines and
// line by line, with and without case ignored, at each level.
TEST(WordRunTest, WordsOfThousandsOfMatchesAreCountedWhole) {
  for (SimdLevel level : testing::LevelsToTest()) {
    for (const bool fold : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "level " << SimdLevelName(level) << (fold ? ", /u" : ""));
      FakePlatform platform;
      EngineRun job(platform);
      job.simd = level;
      job.settings.ignore_case = fold;
      for (int k = 0; k < 510; ++k) ASSERT_TRUE(job.table.StorePair({8, "a", "x"}, false));
      ASSERT_TRUE(job.table.StorePair({0, "ba", "BA"}, false));
      ASSERT_TRUE(job.table.StorePair({0, "b", "B"}, false));
      platform.files["in"] = "";
      job.OpenFiles();
      const std::string a16(16, 'a');
      std::string text;
      std::string expected;
      int64_t skipped = 0;
      int64_t replaced = 0;
      for (int line = 0; line < 6; ++line) {
        std::string words = a16 + " " + a16 + " " + a16 + " " + std::string(11, 'a') + " " + a16 +
                            " aaaaaaaa " + std::string(12, 'a');
        for (int k = 0; k < 12; ++k) words += " aaaa";
        text += words + " b b ba " + a16 + "\r\n";
        expected += words + " B B BA " + a16 + "\r\n";
        skipped += 510 * (5 * 16 + 11 + 8 + 12 + 12 * 4);
        // The a of ba is skipped by each of the 510 first; then b finds its B again
        // where case is ignored.
        replaced += fold ? 4 : 3;
        skipped += 510;
      }
      for (const bool as_run : {false, true}) {
        SCOPED_TRACE(as_run ? "as a run" : "line by line");
        const internal::WordRunResult result = internal::RunWordsForTest(job.Text(), text, as_run);
        ASSERT_TRUE(result.by_words);
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.replaced, replaced);
        EXPECT_EQ(result.skipped, skipped);
      }
    }
  }
}

}  // namespace
}  // namespace zantrix
