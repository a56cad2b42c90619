/*
 * Runs PrepareTable on a real PairTable and Console over a fake platform. Entries go in through
 * StorePair, PrepareTable either returns or throws RunEnd, and the tests turn that into a status
 * before comparing standard output and the entries left. Small tables are rows of one case list,
 * each with its own platform, console and table; the fixture's members serve the tests of large,
 * full and quiet tables.
 */
#include "run/prepare_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "config/pair_table.h"
#include "console/console.h"
#include "platform/fake_platform.h"

namespace zantrix {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // search, replacement

class PrepareTableTest : public ::testing::Test {
 protected:
  // With reverse set, StorePair takes the second string as the search string. A failed ASSERT_TRUE
  // returns from this helper only, not from the calling test.
  void Store(const Pairs& lines, bool reverse = false, uint8_t mode = 0) {
    for (const auto& [first, second] : lines) {
      ASSERT_TRUE(table.StorePair(EntryLine{mode, first, second}, reverse));
    }
  }
  // PrepareTable's status: 0 when it returned.
  int Prepare(bool binary_mode = false) {
    try {
      PrepareTable(console, table, TableRequest{binary_mode, false, "[T]", "T.CFG"});
    } catch (const RunEnd& end) {
      return static_cast<int>(end.status);
    }
    return 0;
  }

  FakePlatform platform;
  RunSettings settings;
  // The console is built before a test body runs, yet QuietRunStillEndsWithTheStatus sets the
  // verbosity later and expects silence, so the console must go on seeing the value in settings.
  Console console{platform, settings.verbosity};
  PairTable table{platform};
};

// The whole of PrepareTable, one table of entries per case.
TEST_F(PrepareTableTest, Prepare) {
  // Recursion looks one way: a later search string inside an earlier replacement. With a to b,
  // then b to c, b occurs in the first replacement and the status is 4; in the other order a is
  // looked for in c and not found. An entry is not compared with itself, so a to aa passes.
  // Markers are removed before escapes are decoded, so ~7E becomes a plain ~ and stays, while ~41
  // is already A when recursion is checked.
  const struct {
    const char* name;
    Pairs lines;  // first and second string as written
    bool reverse;
    bool binary;
    int status;
    bool warning;
    Pairs result;  // search and replacement after preparation
  } kCases[] = {
      {"marker replacement empties it", {{"abc", "~"}}, false, false, 0, false, {{"abc", ""}}},
      {"reverse: same line removes", {{"abc", "~"}}, true, false, 6, true, {}},
      {"marker search removes", {{"~", "abc"}, {"x", "y"}}, false, false, 0, true, {{"x", "y"}}},
      {"reverse: same line empties", {{"~", "abc"}}, true, false, 0, false, {{"abc", ""}}},
      {"empty search kept", {{"", "abc"}}, false, false, 0, false, {{"", "abc"}}},
      {"reverse: empty replacement", {{"", "abc"}}, true, false, 0, false, {{"abc", ""}}},
      {"two markers in a row, one warning",
       {{"a", "1"}, {"~", "2"}, {"~", "3"}, {"b", "4"}},
       false, false, 0, true, {{"a", "1"}, {"b", "4"}}},
      {"last entry removed", {{"a", "1"}, {"~", "2"}}, false, false, 0, true, {{"a", "1"}}},
      {"all removed", {{"~", "1"}, {"~", "~"}}, false, false, 6, true, {}},
      {"double tilde is no marker", {{"~~", "~~"}}, false, false, 0, false, {{"~~", "~~"}}},
      {"escaped tilde is no marker", {{"~7E", "~7E"}}, false, false, 0, false, {{"~", "~"}}},
      {"decoded", {{"a~42c", "~0D~0A"}}, false, false, 0, false, {{"aBc", "\r\n"}}},
      {"recursive", {{"a", "b"}, {"b", "c"}}, false, false, 4, false, {}},
      {"other order accepted", {{"b", "c"}, {"a", "b"}}, false, false, 0, false,
       {{"b", "c"}, {"a", "b"}}},
      {"binary accepts recursion", {{"a", "b"}, {"b", "c"}}, false, true, 0, false,
       {{"a", "b"}, {"b", "c"}}},
      {"recursion seen on decoded strings", {{"x", "~41"}, {"A", "y"}}, false, false, 4, false,
       {}},
      {"recursion on a decoded search", {{"x", "zAz"}, {"~41", "y"}}, false, false, 4, false,
       {}},
      {"recursion far down", {{"x", "abc"}, {"p", "q"}, {"r", "s"}, {"bc", "t"}}, false, false,
       4, false, {}},
      {"own search in own replacement", {{"a", "aa"}, {"q", "r"}}, false, false, 0, false,
       {{"a", "aa"}, {"q", "r"}}},
      {"case-sensitive check", {{"x", "yAz"}, {"a", "b"}}, false, false, 0, false,
       {{"x", "yAz"}, {"a", "b"}}},
      {"empty search never recursive", {{"x", "abc"}, {"", "d"}}, false, false, 0, false,
       {{"x", "abc"}, {"", "d"}}},
      {"one entry, no check", {{"a", "a"}}, false, false, 0, false, {{"a", "a"}}},
      {"removed entry not checked", {{"x", "abc"}, {"~", "b"}}, false, false, 0, true,
       {{"x", "abc"}}},
      {"NUL bytes compared", {{"x", "a~00b"}, {"~00", "y"}}, false, false, 4, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    const Verbosity verbosity = Verbosity::kNormal;
    Console run_console(p, verbosity);
    PairTable run_table(p);
    for (const auto& [first, second] : c.lines) {
      ASSERT_TRUE(run_table.StorePair(EntryLine{0, first, second}, c.reverse));
    }
    int status = 0;
    try {
      PrepareTable(run_console, run_table, TableRequest{c.binary, c.reverse, "[T]", "T.CFG"});
    } catch (const RunEnd& end) {
      status = static_cast<int>(end.status);
    }
    EXPECT_EQ(status, c.status);
    // The warning comes first because removal is reported before the empty table is noticed, and
    // it appears once however many entries went.
    std::string expected_out = c.warning ? "* Warning: empty strings\n" : "";
    if (c.status == 6) expected_out += "* Nothing to do\n";
    if (c.status == 4) expected_out += "* Recoursive declaration\n";
    EXPECT_EQ(p.out, expected_out);
    // Each end has one line of reason; the run whole-run tests check its words.
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), c.status == 0 ? 0 : 1) << p.err;
    if (c.status != 0 && c.result.empty()) continue;
    Pairs got;
    for (int i = 0; i < run_table.PairCount(); ++i) {
      got.emplace_back(run_table.Pair(i).search, run_table.Pair(i).replacement);
    }
    EXPECT_EQ(got, c.result);
  }
}

TEST_F(PrepareTableTest, RemovalInTheMiddleOfALargeTable) {
  Pairs lines;
  for (int i = 0; i < 400; ++i) {
    lines.emplace_back(i == 300 ? "~" : "s" + std::to_string(i), "r" + std::to_string(i));
  }
  for (int i = 0; i < 400; ++i) {
    // The mode is the low byte of the index, so entry 300 carries 300 - 256 = 44. It lets the loop
    // below see that modes move along with their strings.
    ASSERT_TRUE(table.StorePair(EntryLine{static_cast<uint8_t>(i), lines[i].first,
                                              lines[i].second},
                                    false));
  }
  const int64_t reserved = platform.reserved;
  // Binary mode keeps the recursion check out of the way.
  EXPECT_EQ(Prepare(/*binary_mode=*/true), 0);
  ASSERT_EQ(table.PairCount(), 399);
  // Removal gives back the length plus one for both strings of the entry: 2 for ~ and 5 for r300,
  // 7 in all.
  EXPECT_EQ(platform.reserved, reserved - (1 + 1) - (4 + 1));
  for (int i = 0; i < 399; ++i) {
    // Entries behind the removed one move down one place, so index 300 now holds s301.
    const int source = i < 300 ? i : i + 1;
    ASSERT_EQ(table.Pair(i).search, "s" + std::to_string(source));
    ASSERT_EQ(table.Pair(i).replacement, "r" + std::to_string(source));
    ASSERT_EQ(table.Pair(i).mode, static_cast<uint8_t>(source));
  }
}

// The old entry kCapacity - 2 moves down once, for the removal at the front, and ends as the last
// one at kCapacity - 3. The text-mode recursion check runs as well and finds nothing, since the
// replacement r contains no search string that starts with s.
TEST_F(PrepareTableTest, FullTableRemovesAtBothEnds) {
  for (int i = 0; i < PairTable::kCapacity; ++i) {
    const bool marked = i == 0 || i == PairTable::kCapacity - 1;
    ASSERT_TRUE(table.StorePair(
        EntryLine{0, marked ? "~" : "s" + std::to_string(i), "r"}, false));
  }
  EXPECT_EQ(Prepare(), 0);
  EXPECT_EQ(table.PairCount(), PairTable::kCapacity - 2);
  EXPECT_EQ(table.Pair(0).search, "s1");
  EXPECT_EQ(table.Pair(PairTable::kCapacity - 3).search,
            "s" + std::to_string(PairTable::kCapacity - 2));
  EXPECT_EQ(platform.out, "* Warning: empty strings\n");
}

// Quiet mode drops both the warning and the closing message, but the run still ends with 6.
TEST_F(PrepareTableTest, QuietRunStillEndsWithTheStatus) {
  settings.verbosity = Verbosity::kQuiet;
  Store({{"~", "a"}});
  EXPECT_EQ(Prepare(), 6);
  EXPECT_EQ(platform.out, "");
}

}  // namespace
}  // namespace zantrix
