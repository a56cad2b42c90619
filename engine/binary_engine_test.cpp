/*
 * Checks the buffer sizing and the binary copy on a fake platform that sets the memory budget,
 * holds the files and queues the keys. The sizing tests pin down the budgets at which the buffer
 * halves. The copy tests lean on a budget for a 256-byte BufSize, so that flushes and 512-byte
 * reads fall inside short inputs, and judge a copy by its bytes, counters and block sizes. Stops
 * by Esc are held against an undisturbed copy or a step-by-step model, and a fatal end arrives as
 * a thrown RunEnd. Table, budget and keys must be in place before Copy is called.
 */
#include "engine/binary_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/messages.h"
#include "tests/binary_test_support.h"

namespace zantrix {
namespace {

using testing::BinaryEntry;
using testing::EngineRun;
using testing::BinaryFixture;
using testing::BinaryResult;
using testing::BudgetFor;
using testing::RecordingPlatform;

// Builds the string from byte values, so that a zero byte can stand in it; a string made from a
// plain literal would end there.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A filler that no test entry matches.
std::string Filler(size_t n) { return std::string(n, '.'); }

// Both buffers take 768 + 2 * BufSize bytes, and a size is accepted when the budget equals that
// sum. So 33536 still gives 16384, while 33535 falls to 8192.
TEST(SizeBuffersTest, HalvesUntilBothBuffersFit) {
  struct Case {
    int64_t budget;
    int32_t buf_size;  // 0: not enough memory
  };
  // The pairs one byte apart sit on either side of a limit. At the low end 1280 is just enough for
  // 256; with 1279 the loop halves once more to 128, which is under the minimum of 240, and the
  // run ends. A negative budget takes the same way out.
  const Case cases[] = {
      {2147483647, 32768}, {66304, 32768}, {66303, 16384}, {33536, 16384}, {33535, 8192},
      {17152, 8192},       {8960, 4096},   {4864, 2048},   {2816, 1024},   {1792, 512},
      {1791, 256},         {1280, 256},    {1279, 0},      {0, 0},         {-5000, 0},
  };
  // Text mode must arrive at the same sizes as binary mode; the two differ only in the report.
  for (bool binary : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "budget " << c.budget << (binary ? " binary" : " text"));
      RecordingPlatform platform;
      EngineRun run(platform);
      run.settings.verbosity = Verbosity::kStatistics;
      // What is already reserved is added on top, so that the budget left over is exactly the
      // figure of the case.
      platform.fake.memory = c.budget + platform.fake.reserved;
      if (c.buf_size == 0) {
        // Fatal must not return here: it leaves by throwing RunEnd, so reaching the line after the
        // call is itself the failure.
        try {
          SizeBuffers(platform, run.console, binary);
          ADD_FAILURE() << "sizing passed";
        } catch (const RunEnd& end) {
          EXPECT_EQ(end.status, ExitCode::kNotEnoughMemory);
        }
        EXPECT_EQ(platform.fake.out, "* Not enough memory\n");
        continue;
      }
      const BufferSizes sizes = SizeBuffers(platform, run.console, binary);
      EXPECT_EQ(sizes.buf_size, c.buf_size);
      EXPECT_EQ(sizes.read_chunk, c.buf_size + 256);
      EXPECT_EQ(sizes.in_buf_size, c.buf_size + 512);
      EXPECT_EQ(platform.fake.out,
                binary ? "* Buffer size is " + std::to_string(c.buf_size) + " Bytes\n" : "");
    }
  }
}

// Each turn of the halving loop asks for the budget again. 1000 is below 66304, so 16384 is tried;
// 30000 is below 33536, so 8192; 17152 is exactly enough for that. Had the first reading been
// kept, the sizing would have ended with too little memory.
TEST(SizeBuffersTest, ReadsTheBudgetAfreshForEachTest) {
  RecordingPlatform platform;
  EngineRun run(platform);
  platform.budgets = {1000, 30000, 17152};  // one reading alone would not do
  EXPECT_EQ(SizeBuffers(platform, run.console, false).buf_size, 8192);
  EXPECT_EQ(platform.budget_reads, 3);
}

// Binary mode alone does not bring out the size line; at kVerbose it stays silent.
TEST(SizeBuffersTest, ReportsOnlyAtTheStatisticsLevel) {
  RecordingPlatform platform;
  EngineRun run(platform);
  run.settings.verbosity = Verbosity::kVerbose;
  SizeBuffers(platform, run.console, true);
  EXPECT_EQ(platform.fake.out, "");
}

// One row of the copy table. The last two members have defaults, so a row names them only when it
// needs case folding or another buffer size.
struct CopyCase {
  const char* name;
  std::vector<BinaryEntry> table;
  std::string input;
  std::string output;
  int64_t replaced;
  bool ignore_case = false;
  int32_t buf_size = 256;  // ReadChunk 512: the read boundaries lie close together
};

// The rows place matches around three kinds of edge: the end of a 512-byte read, the flush at 256
// output bytes and the end of the data. An input of exactly 512 bytes does not show its end in the
// first read; only the following read, which gets nothing, sets InputEnded.
std::vector<CopyCase> CopyCases() {
  const std::string pad = Filler(508);  // "XYZ" at 508..510: inside the first read
  // Two rows depend on exact positions. The longest replacement starts at output position 255, one
  // short of a flush, and ends at 510, the furthest a block can grow, still inside the 512 bytes
  // of ReadChunk. In the row with old bytes, the second read brings 10 bytes, so DataEnd is 266,
  // and the Z of the first read still lies at index 266: a matcher looking past DataEnd would find
  // XYZ there.
  return {
      {"empty input", {{"A", "B"}}, "", "", 0},
      {"no match", {{"Q", "R"}}, "abc", "abc", 0},
      {"one chunk exactly", {{"ab", "X"}}, Filler(510) + "ab", Filler(510) + "X", 1},
      {"two chunks exactly", {{"ab", "X"}}, "ab" + Filler(1020) + "ab",
       "X" + Filler(1020) + "X", 2},
      {"two chunks of the largest buffer", {{"ab", "X"}}, "ab" + Filler(66044) + "ab",
       "X" + Filler(66044) + "X", 2, false, 32768},
      {"match across the first read boundary", {{"XYZW", "1"}}, Filler(510) + "XYZW" + Filler(9),
       Filler(510) + "1" + Filler(9), 1},
      {"match across the second read boundary", {{"XYZW", "1"}}, Filler(1022) + "XYZW",
       Filler(1022) + "1", 1},
      {"longest search string across a boundary", {{std::string(255, 'L'), "1"}},
       Filler(400) + std::string(255, 'L') + Filler(3), Filler(400) + "1" + Filler(3), 1},
      {"longest replacement at a flush point", {{"R", std::string(255, 'r')}},
       Filler(255) + "R" + Filler(3), Filler(255) + std::string(255, 'r') + Filler(3), 1},
      {"match as the last bytes", {{"XYZ", "1"}}, pad + "XYZ", pad + "1", 1},
      {"match cut by the end", {{"XYZ", "1"}}, pad + "XY", pad + "XY", 0},
      {"match cut by the end of a chunk-sized input", {{"XYZ", "1"}}, Filler(510) + "XY",
       Filler(510) + "XY", 0},
      // The window still holds the first read's bytes behind the end of the second.
      {"match cut by the end, old bytes behind it", {{"XYZ", "1"}},
       Filler(10) + "Z" + Filler(509) + "XY", Filler(10) + "Z" + Filler(509) + "XY", 0},
      {"first entry wins", {{"AB", "1"}, {"A", "2"}}, "ABAAB.A", "121.2", 4},
      {"first entry wins, shorter first", {{"A", "2"}, {"AB", "1"}}, "ABAAB", "2B22B", 3},
      {"first entry wins over a longer later one", {{"AB", "1"}, {"ABC", "3"}}, "ABC", "1C", 1},
      {"replacement holding its own search string", {{"A", "AA"}}, "AAA", "AAAAAA", 3},
      {"replacement bytes never matched again", {{"x", "ab"}, {"ab", "Z"}}, "xb", "abb", 1},
      {"empty replacement", {{"AB", ""}}, "xABABy", "xy", 2},
      {"empty search string", {{"", "Q"}, {"b", "B"}}, "abc", "aBc", 1},
      {"every byte value", {{Bytes({0, 255}), Bytes({26, 13, 10})}}, Bytes({1, 0, 255, 0}),
       Bytes({1, 26, 13, 10, 0}), 1},
      {"case kept apart", {{"A", "x"}, {Bytes({0x8E}), "y"}}, Bytes({'a', 'A', 0x84, 0x8E}),
       Bytes({'a', 'x', 0x84, 'y'}), 2},
      {"ignore case, upper-case entry", {{"A", "x"}, {Bytes({0x8E}), "y"}},
       Bytes({'a', 'A', 0x84, 0x8E}), "xxyy", 4, true},
      {"ignore case, lower-case entry written as stored", {{Bytes({0x84, 'b'}), "ab"}},
       Bytes({0x8E, 'B', 0x84, 'b', 0x8E}), Bytes({'a', 'b', 'a', 'b', 0x8E}), 2, true},
      // The last scan runs past the end of the data, into bytes never read.
      {"one-byte entries in the last scan", {{"a", "1"}, {"b", "2"}}, Filler(100) + "ab",
       Filler(100) + "12", 2},
      {"ignore case leaves bytes outside the table", {{Bytes({0x87}), "x"}},
       Bytes({0x80, 0x87}), Bytes({0x80, 'x'}), 1, true},
  };
}

TEST(ProcessBinaryFileTest, CopiesWithReplacements) {
  for (const CopyCase& c : CopyCases()) {
    SCOPED_TRACE(c.name);
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.run.settings.ignore_case = c.ignore_case;
    fixture.SetTable(c.table);
    fixture.SetBudget(BudgetFor(c.buf_size));
    BinaryResult result = fixture.Copy(c.input);
    EXPECT_EQ(result.outcome, OutcomeCode::kFinished);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.replaced, c.replaced);
    // The counter grows at each flush by the size of the block, so it equals the output only if
    // the final remainder was counted too.
    EXPECT_EQ(result.bytes_written, static_cast<int64_t>(c.output.size()));
    EXPECT_EQ(fixture.run.counters.skipped, 0);
    EXPECT_TRUE(fixture.run.input && fixture.run.output) << "files are left open";
    EXPECT_EQ(platform.fake.reserved, platform.fake.memory - BudgetFor(c.buf_size))
        << "buffer memory is given back";
  }
}

// A block is written once OutPos has reached BufSize, after a whole step, so it may be longer than
// 256 but never split a replacement: 250 filler bytes and a 10-byte replacement go out as 260, and
// the last 5 follow. With 512 bytes the second flush empties the buffer, and the finish adds no
// empty write.
TEST(ProcessBinaryFileTest, WritesBlocksOfAtLeastBufSizeAndTheRest) {
  struct Case {
    const char* name;
    std::vector<BinaryEntry> table;
    std::string input;
    std::vector<size_t> writes;
  };
  const Case cases[] = {
      {"empty input writes nothing", {{"A", "B"}}, "", {}},
      {"one chunk", {{"A", "B"}}, Filler(512), {256, 256}},
      {"a remainder", {{"A", "B"}}, Filler(600), {256, 256, 88}},
      // A replacement that crosses BufSize is flushed whole with it.
      {"replacement crossing the block", {{"R", std::string(10, 'r')}}, Filler(250) + "R" + Filler(5),
       {260, 5}},
      {"shrinking replacements", {{"AB", ""}}, "AB" + Filler(300), {256, 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.SetTable(c.table);
    fixture.SetBudget(BudgetFor(256));
    EXPECT_EQ(fixture.Copy(c.input).writes, c.writes);
  }
}

// The writes of a finished copy; a stopped copy must have written a prefix of them.
std::vector<size_t> FinishedWrites(const std::string& input, const std::vector<BinaryEntry>& table) {
  RecordingPlatform platform;
  BinaryFixture fixture(platform);
  fixture.SetTable(table);
  fixture.SetBudget(BudgetFor(256));
  return fixture.Copy(input).writes;
}

// Here the Esc arrives in the middle of bulk runs, where the keyboard is polled at the end of a
// run and not at every step. The input yields 7000 output bytes in blocks of at most 258, so there
// are at least 27 flushes, and even the Esc after 20 polls comes before the finish.
TEST(ProcessBinaryFileTest, EscStopsWithOnlyTheFlushedBlocks) {
  const std::vector<BinaryEntry> table = {{"ab", "XYZ"}, {"c", ""}};
  std::string input;
  for (int i = 0; i < 1000; ++i) input += "ab..c..";
  const std::vector<size_t> full = FinishedWrites(input, table);
  for (int polls : {0, 1, 5, 20}) {
    SCOPED_TRACE(::testing::Message() << "Esc after " << polls << " polls");
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.run.settings.verbosity = Verbosity::kQuiet;
    fixture.SetTable(table);
    fixture.SetBudget(BudgetFor(256));
    platform.fake.KeyAfterPolls(polls, 27);
    BinaryResult result = fixture.Copy(input);
    EXPECT_EQ(result.outcome, OutcomeCode::kStopped);
    EXPECT_EQ(platform.fake.out, "") << "no question when quiet";
    // This has to stop the test, since the comparison below would otherwise read past the end of
    // full.
    ASSERT_LE(result.writes.size(), full.size());
    EXPECT_TRUE(std::equal(result.writes.begin(), result.writes.end(), full.begin()));
    EXPECT_EQ(result.bytes_written, static_cast<int64_t>(result.output.size()));
    // A stop returns without flushing, so bytes still in the output buffer are dropped and no
    // short block appears.
    for (size_t w : result.writes) EXPECT_GE(w, 256u) << "only whole blocks before a stop";
  }
}

TEST(ProcessBinaryFileTest, EscQuestion) {
  struct Case {
    const char* keys;
    OutcomeCode outcome;
    const char* out;
  };
  // A hex escape in a literal takes in every hex digit that follows it. The letters n, x and y end
  // it after 1b; a key from a to f placed directly behind it would be swallowed.
  const Case cases[] = {
      {"\x1bn", OutcomeCode::kFinished, "* ESC pressed. Exit program? [y/n] N\n"},
      {"\x1bxN", OutcomeCode::kFinished, "* ESC pressed. Exit program? [y/n] N\n"},
      {"\x1by", OutcomeCode::kStopped, "* ESC pressed. Exit program? [y/n] Y\n"},
      {"q", OutcomeCode::kFinished, ""},  // any other key is dropped
  };
  const std::string input = Filler(700) + "ab" + Filler(700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.SetTable({{"ab", "X"}});
    fixture.SetBudget(BudgetFor(256));
    platform.fake.TypeKeys(c.keys);
    BinaryResult result = fixture.Copy(input);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(platform.fake.out, c.out);
    // The answers must be taken from the queue as well, including the x that is neither yes nor
    // no.
    EXPECT_TRUE(platform.fake.keys.empty());
    if (c.outcome == OutcomeCode::kFinished) {
      EXPECT_EQ(result.output, Filler(700) + "X" + Filler(700));
    }
  }
}

// Keys typed before the run: the rule's Esc check consumes one per step, so where
// the Esc lands among other keys decides which blocks are written. With only filler
// at the front, step k copies byte k; the first flush is due after step 256 and the
// first refill after step 257.
TEST(ProcessBinaryFileTest, KeysTypedAheadAreTakenOnePerStep) {
  struct Case {
    size_t junk;                 // other keys before the Esc
    const char* after;           // keys behind it
    bool quiet;
    OutcomeCode outcome;
    std::vector<size_t> writes;  // of a stopped copy
  };
  // With j keys in front, the Esc is taken at step j + 1, after that step's flush and refill. So
  // 254 stops at step 255 with nothing written, and 255 stops at step 256 with the first block
  // out. For 600, the 300 filler steps leave 44 bytes after the first flush; 30 groups of 7 bytes
  // bring 254, and the next "ab" makes 257, the second block.
  const Case cases[] = {
      {0, "", true, OutcomeCode::kStopped, {}},
      {0, "y", false, OutcomeCode::kStopped, {}},
      {0, "n", false, OutcomeCode::kFinished, {}},
      {0, "xN", false, OutcomeCode::kFinished, {}},
      {254, "", true, OutcomeCode::kStopped, {}},       // Esc at the step before the flush
      {255, "", true, OutcomeCode::kStopped, {256}},    // at the flush
      {256, "Y", false, OutcomeCode::kStopped, {256}},  // at the refill
      {257, "", true, OutcomeCode::kStopped, {256}},    // after both
      {600, "", true, OutcomeCode::kStopped, {256, 257}},
      {600, "n", false, OutcomeCode::kFinished, {}},
      {200, "n\x1by", false, OutcomeCode::kStopped, {}},
  };
  // The entry that replaces a dot by itself changes no output but counts as a replacement, so the
  // replaced counter also shows how many filler steps were taken.
  const std::vector<BinaryEntry> table = {{"ab", "XYZ"}, {"c", ""}, {".", "."}};
  std::string input = Filler(300);
  for (int i = 0; i < 600; ++i) input += "ab..c..";
  for (const Case& c : cases) {
    std::string keys = std::string(c.junk, 'x') + "\x1b" + c.after;
    SCOPED_TRACE(::testing::Message() << c.junk << " keys, then Esc and \"" << c.after << "\"");
    // The model works out the same copy one step at a time. Rows that finish carry no writes of
    // their own, so for them the model is the only measure of the blocks.
    const testing::StepModelResult expected =
        testing::StepModel(input, table, false, 256, keys, c.quiet);
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    if (c.quiet) fixture.run.settings.verbosity = Verbosity::kQuiet;
    fixture.SetTable(table);
    fixture.SetBudget(BudgetFor(256));
    platform.fake.TypeKeys(keys);
    const BinaryResult result = fixture.Copy(input);
    EXPECT_EQ(result.outcome, c.outcome);
    // Holds the model to the hand-written outcome too, so that engine and model cannot be wrong
    // together unnoticed.
    EXPECT_EQ(expected.stopped, c.outcome == OutcomeCode::kStopped);
    if (c.outcome == OutcomeCode::kStopped) {
      EXPECT_EQ(result.writes, c.writes);
    }
    EXPECT_EQ(result.writes, expected.writes);
    EXPECT_TRUE(result.output == expected.output);
    EXPECT_EQ(result.replaced, expected.replaced);
    EXPECT_EQ(result.bytes_written, expected.bytes_written);
    EXPECT_EQ(platform.fake.keys.size(), expected.keys_left);
    // Comparing sizes is enough to count the questions, because the line has the same length
    // whether it ends in Y or N.
    EXPECT_EQ(platform.fake.out.size(),
              static_cast<size_t>(expected.questions) *
                  std::string("* ESC pressed. Exit program? [y/n] N\n").size());
  }
}

// Every fallible call of a copy, made to fail in turn, ends the run with the status
// of its kind and keeps what was written.
TEST(ProcessBinaryFileTest, EachFailureEndsTheRun) {
  const std::string input = Filler(1000) + "ab" + Filler(300);
  int calls = 0;
  {
    // A first copy without failures counts the fallible calls, starting from the fixture's mark so
    // that opening the files is left out. The engine itself makes one reservation, three reads
    // (512, 512 and 278 bytes) and six block writes for this input.
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.SetTable({{"ab", "X"}});
    fixture.SetBudget(BudgetFor(256));
    fixture.Copy(input);
    calls = platform.fake.fallible_calls - fixture.copy_calls_from;
  }
  // Guards the loop below, which would pass without testing anything if no calls had been counted.
  ASSERT_GT(calls, 4);  // reserve, reads, writes (opening the files is the run's step)
  for (int k = 1; k <= calls; ++k) {
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.SetTable({{"ab", "X"}});
    fixture.SetBudget(BudgetFor(256));
    fixture.fail_after_open = k;
    try {
      fixture.Copy(input);
      ADD_FAILURE() << "call " << k << " failed and the copy went on";
      continue;
    } catch (const RunEnd& end) {
      const std::string& op = platform.fake.failed_operation;
      SCOPED_TRACE(op);
      // The reservation is the one call that is neither a read nor a write, so its status is the
      // default and the names below override it. Comparing rfind at position 0 with 0 asks whether
      // the name starts with the word.
      ExitCode expected = ExitCode::kOutOfMemory;
      if (op.rfind("read", 0) == 0 || op.rfind("open", 0) == 0) expected = ExitCode::kInputFailed;
      if (op.rfind("write", 0) == 0 || op.rfind("create", 0) == 0) {
        expected = ExitCode::kOutputFailed;
      }
      EXPECT_EQ(end.status, expected);
      EXPECT_EQ(platform.fake.err.rfind("zantrix: ", 0), 0u) << platform.fake.err;
      // The reservation is released while the exception unwinds ProcessBinaryFile, so a failed
      // copy gives its memory back just as a finished one does.
      EXPECT_EQ(platform.fake.reserved, platform.fake.memory - BudgetFor(256));
      const std::string& output = platform.fake.files["OUT"];
      // What was written must be a prefix of the right output. Its length depends on which call
      // failed and may be zero; output longer than the whole would also fail, as substr stops at
      // the end.
      EXPECT_EQ(output, (Filler(1000) + "X" + Filler(300)).substr(0, output.size()));
    }
  }
}

// The old content is longer than the two bytes of the result, so any of it left in place would
// show up behind them.
TEST(ProcessBinaryFileTest, TheProbeContentIsTruncatedAway) {
  RecordingPlatform platform;
  BinaryFixture fixture(platform);
  fixture.SetTable({{"a", "b"}});
  platform.fake.files["OUT"] = "Quorvane Systems Limited";
  EXPECT_EQ(fixture.Copy("aa").output, "bb");
}

}  // namespace
}  // namespace zantrix
