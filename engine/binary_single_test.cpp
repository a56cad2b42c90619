// The one-start path of the binary matcher: tables whose entries all begin with the
// same byte, which RunSingle finds by memchr or, where every entry begins with the
// same pair, by the pair scan of the level. The pair scan against a plain search,
// and whole copies against the step model of the rule on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/binary_matcher.h"
#include "engine/pair_scan.h"
#include "tests/binary_model.h"
#include "tests/binary_test_support.h"
#include "tests/simd_levels.h"

namespace zantrix {
namespace {

using testing::BinaryEntry;
using testing::BinaryFixture;
using testing::BinaryResult;
using testing::BudgetFor;
using testing::RecordingPlatform;

int32_t PlainPairScan(const std::string& in, int32_t from, int32_t end, char first, char second) {
  for (int32_t p = from; p < end; ++p) {
    if (in[static_cast<size_t>(p)] == first && in[static_cast<size_t>(p) + 1] == second) return p;
  }
  return end;
}

// Bytes of "ab." with the pair "ab" now dense, now rare; the scan from every start
// near a round's edges to every end near them, and behind the end bytes that would
// complete or hold a pair, which the scan must not report.
TEST(PairScanTest, FindsTheFirstPairBeforeTheEnd) {
  std::mt19937 rng(7);
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(SimdLevelName(level));
    const PairScanFn scan = PairScanFor(level);
    for (const int density : {2, 3, 40, 400}) {
      std::string in(600, '.');
      for (char& c : in) {
        const auto r = static_cast<int>(rng() % static_cast<unsigned>(density));
        c = r == 0 ? 'a' : r == 1 ? 'b' : '.';
      }
      for (int32_t from = 0; from < 140; from += 1 + static_cast<int32_t>(rng() % 5)) {
        for (int32_t end = from; end < 330; end += 1 + static_cast<int32_t>(rng() % 7)) {
          std::string data = in;
          // Behind the end: a pair's second byte right at it, then whole pairs.
          data[static_cast<size_t>(end)] = 'b';
          for (size_t k = static_cast<size_t>(end) + 1; k < static_cast<size_t>(end) + 80; k += 2) {
            data[k] = 'a';
            data[k + 1] = 'b';
          }
          const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
          ASSERT_EQ(scan(bytes, from, end, 'a', 'b'), PlainPairScan(data, from, end, 'a', 'b'))
              << "density " << density << ", from " << from << " to " << end;
        }
      }
    }
  }
}

// Every path at every level: the start scan and group compares of the level, with
// whole scans for the dense stretches or without them.
std::vector<MatcherOptions> PathsToTest() {
  std::vector<MatcherOptions> paths;
  for (SimdLevel level : testing::LevelsToTest()) {
    paths.push_back({level});
    paths.push_back({level, false});
  }
  return paths;
}

// read_size: the one-start tables' reads, with room in the budget for them; 0 leaves
// the budget at what BufSize needs, which has room for no more than ReadChunk.
void ExpectEveryPathFollowsTheModel(const std::vector<BinaryEntry>& table, const std::string& input,
                                    bool ignore_case, int32_t buf_size, int32_t read_size) {
  const testing::StepModelResult expected =
      testing::StepModel(input, table, ignore_case, buf_size);
  for (const MatcherOptions& options : PathsToTest()) {
    SCOPED_TRACE(::testing::Message() << SimdLevelName(options.level)
                                      << (options.whole_scans ? "" : ", no whole scans"));
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.run.simd = options.level;
    fixture.run.matcher = options;
    fixture.run.settings.ignore_case = ignore_case;
    fixture.SetTable(table);
    fixture.SetBudget(BudgetFor(buf_size) + (read_size > 0 ? read_size - (buf_size + 256) : 0));
    fixture.one_start_read = read_size;
    const BinaryResult actual = fixture.Copy(input);
    ASSERT_EQ(fixture.run.sizes.buf_size, buf_size);
    EXPECT_EQ(actual.replaced, expected.replaced);
    EXPECT_EQ(actual.bytes_written, expected.bytes_written);
    EXPECT_EQ(actual.writes, expected.writes);
    ASSERT_EQ(actual.output.size(), expected.output.size());
    ASSERT_TRUE(actual.output == expected.output);
  }
}

// The tables of one start byte: one pair that every entry begins with (the pair
// scan), and beside them the tables the pair scan must leave to memchr: a second
// byte more, or a one-byte entry of the start byte, which matches wherever it stands.
struct OneStartTable {
  const char* name;
  std::vector<BinaryEntry> table;
};

std::vector<OneStartTable> OneStartTables() {
  const std::string long_entry = "ta" + std::string(7, 'x') + "yz";  // 11 bytes, late difference
  return {
      {"one pair", {{"ta", "<>"}}},
      {"one pair, deleted", {{"ta", ""}}},
      {"one pair, longer", {{"ta", std::string(40, '#')}}},
      {"three bytes", {{"tax", "3"}}},
      {"long, late difference", {{long_entry, "L"}}},
      {"the longest", {{"ta" + std::string(253, 'x'), "M"}}},
      {"entries of one pair", {{"taxy", "4"}, {"tax", "3"}, {"ta", "2"}, {"taz", "never"}}},
      {"two second bytes", {{"ta", "1"}, {"tx", "2"}}},
      {"a one-byte entry too", {{"ta", "1"}, {"t", "T"}}},
      {"only the one-byte entry", {{"t", "TT"}}},
  };
}

// Inputs where the start byte stands densely and the pair rarely, and the other way
// round, with entries cut by read boundaries and by the end of the input.
std::string OneStartInput(std::mt19937& rng, int32_t buf_size, const std::string& entry) {
  const int32_t read_chunk = buf_size + 256;
  const auto n = static_cast<size_t>(2 * read_chunk + static_cast<int32_t>(rng() % 600));
  const unsigned starts = 1 + rng() % 20;  // one byte in this many a start byte
  std::string input(n, '.');
  for (char& c : input) {
    if (rng() % starts == 0) c = 't';
    else if (rng() % 8 == 0) c = "axyz"[rng() % 4];
  }
  // The entry now and then, and across each read boundary at every offset in turn.
  for (size_t at = rng() % 97; at + entry.size() < n; at += 50 + rng() % 900) {
    input.replace(at, entry.size(), entry);
  }
  int shift = 0;
  for (size_t edge = static_cast<size_t>(read_chunk); edge + entry.size() < n;
       edge += static_cast<size_t>(read_chunk)) {
    const size_t at = edge - 1 - static_cast<size_t>(shift++) % entry.size();
    input.replace(at, entry.size(), entry);
  }
  // Cut by the end, or whole at it.
  const size_t keep = rng() % 2 ? entry.size() - 1 : entry.size();
  input.replace(n - entry.size(), keep, entry.substr(0, keep));
  return input;
}

// Each BufSize with reads of ReadChunk and of more, so that flushes and refills
// meet at every distance.
TEST(BinarySingleTest, OneStartTablesFollowTheRule) {
  struct Sizes {
    int32_t buf_size;
    int32_t read_size;
  };
  const Sizes kSizes[] = {{256, 0}, {256, 777}, {256, 1023}, {1024, 0},
                          {1024, 3001}, {32768, 0}, {32768, 128 * 1024}};
  std::mt19937 rng(23);
  for (const OneStartTable& t : OneStartTables()) {
    for (const Sizes& sizes : kSizes) {
      for (int round = 0; round < 3; ++round) {
        const std::string& entry = t.table.front().search;
        const std::string input =
            OneStartInput(rng, std::max(sizes.buf_size + 256, sizes.read_size), entry);
        const bool ignore_case = round == 2;
        SCOPED_TRACE(::testing::Message() << t.name << ", BufSize " << sizes.buf_size
                                          << ", reads " << sizes.read_size << ", input "
                                          << input.size() << (ignore_case ? ", ignore case" : ""));
        ExpectEveryPathFollowsTheModel(t.table, input, ignore_case, sizes.buf_size,
                                       sizes.read_size);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// The larger window is taken from the budget, and only where it has room beside the
// buffers and the table has one start byte.
TEST(BinarySingleTest, TheLargerWindowIsReservedOnlyWhereItFits) {
  struct Case {
    const char* name;
    std::vector<BinaryEntry> table;
    int64_t room;  // beyond the buffers
    int64_t reserved_beyond;
  };
  const int32_t kRead = 1000;  // less than twice BufSize beyond ReadChunk: BufSize stays
  const int32_t kReadChunk = 256 + 256;
  const Case kCases[] = {
      {"one start, room", {{"ab", "X"}}, kRead - kReadChunk, kRead - kReadChunk},
      {"one start, a byte short", {{"ab", "X"}}, kRead - kReadChunk - 1, 0},
      {"two starts, room", {{"ab", "X"}, {"b", "Y"}}, kRead - kReadChunk, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.SetTable(c.table);
    fixture.SetBudget(BudgetFor(256) + c.room);
    fixture.one_start_read = kRead;
    const std::string input = std::string(9000, '.') + "ab";
    const BinaryResult result = fixture.Copy(input);
    ASSERT_EQ(fixture.run.sizes.buf_size, 256);
    // The run's other storage (the table's) stays reserved after the copy.
    EXPECT_EQ(platform.fake.peak_reserved - platform.fake.reserved,
              BudgetFor(256) + c.reserved_beyond);
    EXPECT_TRUE(result.output == std::string(9000, '.') + "X");
  }
}

}  // namespace
}  // namespace zantrix
