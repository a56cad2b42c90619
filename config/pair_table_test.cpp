#include "config/pair_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fake_platform.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // search, replacement

TEST(DecodeEscapesTest, Table) {
  const struct {
    std::string source;
    std::string result;
  } kCases[] = {
      {"~41", "A"},
      {"a~41b", "aAb"},
      {"x~4142", "xA42"},
      {"~~41", "~A"},
      {"~4", "~4"},
      {"ab~4", "ab~4"},
      {"~zz", "~zz"},
      {"~7E41", "~41"},
      {"~0d~0A", "\r\n"},
      {"~00", std::string(1, '\0')},
      {"~~", "~~"},
      {"", ""},
      {"~", "~"},
      {"~fF~Ff", "\xFF\xFF"},
      {"~4G", "~4G"},
      {"~G4", "~G4"},
      {"~41~", "A~"},
      {"~41~4", "A~4"},
      {"~7E7E", "~7E"},
      {"~417E~7E", "A7E~"},
      {"abc", "abc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("source \"" + c.source + "\"");
    EXPECT_EQ(DecodeEscapes(c.source), c.result);
  }
}

TEST(DecodeEscapesTest, EveryByteValue) {
  const char* hex = "0123456789ABCDEF";
  for (int value = 0; value < 256; ++value) {
    const std::string source = {'<', '~', hex[value / 16], hex[value % 16], '>'};
    EXPECT_EQ(DecodeEscapes(source), std::string({'<', static_cast<char>(value), '>'}))
        << source;
  }
  // The longest source: 85 escapes in 255 characters.
  std::string source;
  for (int i = 0; i < 85; ++i) source += "~5A";
  EXPECT_EQ(DecodeEscapes(source), std::string(85, 'Z'));
}

class PairTableTest : public ::testing::Test {
 protected:
  void Store(const Pairs& lines, bool reverse = false, uint8_t mode = 0) {
    for (const auto& [first, second] : lines) {
      ASSERT_TRUE(ctx.table.StorePair(EntryLine{mode, first, second}, reverse));
    }
  }
  // PrepareTable's status: 0 when it returned.
  int Prepare() {
    try {
      PrepareTable(ctx);
    } catch (const RunEnd& end) {
      return static_cast<int>(end.status);
    }
    return 0;
  }

  FakePlatform platform;
  RunContext ctx{platform};
};

TEST_F(PairTableTest, StoreChoosesSlotsByDirection) {
  ASSERT_TRUE(ctx.table.StorePair(EntryLine{7, "colour", "color"}, false));
  ASSERT_TRUE(ctx.table.StorePair(EntryLine{200, "colour", "color"}, true));
  ASSERT_EQ(ctx.table.PairCount(), 2);
  EXPECT_EQ(ctx.table.Pair(0).search, "colour");
  EXPECT_EQ(ctx.table.Pair(0).replacement, "color");
  EXPECT_EQ(ctx.table.Pair(0).mode, 7);
  EXPECT_EQ(ctx.table.Pair(1).search, "color");
  EXPECT_EQ(ctx.table.Pair(1).replacement, "colour");
  EXPECT_EQ(ctx.table.Pair(1).mode, 200);
}

TEST_F(PairTableTest, StringsTakeTheirOwnLengthAndAreGivenBack) {
  const int64_t before = platform.reserved;
  Store({{"abc", ""}, {std::string(255, 'x'), "yz"}});
  EXPECT_EQ(platform.reserved - before, (3 + 1) + (0 + 1) + (255 + 1) + (2 + 1));
  ctx.table.RemovePair(0);
  EXPECT_EQ(platform.reserved - before, (255 + 1) + (2 + 1));
  EXPECT_TRUE(ctx.table.removal_mark());
}

TEST_F(PairTableTest, StoreFailsWithoutMemoryAndStoresNothing) {
  Store({{"a", "b"}});
  const int64_t reserved = platform.reserved;
  platform.fail_at = platform.fallible_calls + 1;
  EXPECT_FALSE(ctx.table.StorePair(EntryLine{0, "c", "d"}, false));
  EXPECT_EQ(ctx.table.PairCount(), 1);
  EXPECT_EQ(platform.reserved, reserved);
}

// The whole of PrepareTable, one table of entries per case.
TEST_F(PairTableTest, Prepare) {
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
    RunContext run(p);
    run.settings.binary_mode = c.binary;
    for (const auto& [first, second] : c.lines) {
      ASSERT_TRUE(run.table.StorePair(EntryLine{0, first, second}, c.reverse));
    }
    int status = 0;
    try {
      PrepareTable(run);
    } catch (const RunEnd& end) {
      status = static_cast<int>(end.status);
    }
    EXPECT_EQ(status, c.status);
    std::string expected_out = c.warning ? "* Warning: empty strings\n" : "";
    if (c.status == 6) expected_out += "* Nothing to do\n";
    if (c.status == 4) expected_out += "* Recoursive declaration\n";
    EXPECT_EQ(p.out, expected_out);
    if (c.status != 0 && c.result.empty()) continue;
    Pairs got;
    for (int i = 0; i < run.table.PairCount(); ++i) {
      got.emplace_back(run.table.Pair(i).search, run.table.Pair(i).replacement);
    }
    EXPECT_EQ(got, c.result);
  }
}

TEST_F(PairTableTest, RemovalInTheMiddleOfALargeTable) {
  Pairs lines;
  for (int i = 0; i < 400; ++i) {
    lines.emplace_back(i == 300 ? "~" : "s" + std::to_string(i), "r" + std::to_string(i));
  }
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(ctx.table.StorePair(EntryLine{static_cast<uint8_t>(i), lines[i].first,
                                              lines[i].second},
                                    false));
  }
  const int64_t reserved = platform.reserved;
  ctx.settings.binary_mode = true;  // keep the recursion check out of the way
  EXPECT_EQ(Prepare(), 0);
  ASSERT_EQ(ctx.table.PairCount(), 399);
  EXPECT_EQ(platform.reserved, reserved - (1 + 1) - (4 + 1));
  for (int i = 0; i < 399; ++i) {
    const int source = i < 300 ? i : i + 1;
    ASSERT_EQ(ctx.table.Pair(i).search, "s" + std::to_string(source));
    ASSERT_EQ(ctx.table.Pair(i).replacement, "r" + std::to_string(source));
    ASSERT_EQ(ctx.table.Pair(i).mode, static_cast<uint8_t>(source));
  }
}

TEST_F(PairTableTest, FullTableRemovesAtBothEnds) {
  for (int i = 0; i < PairTable::kCapacity; ++i) {
    const bool marked = i == 0 || i == PairTable::kCapacity - 1;
    ASSERT_TRUE(ctx.table.StorePair(
        EntryLine{0, marked ? "~" : "s" + std::to_string(i), "r"}, false));
  }
  EXPECT_EQ(Prepare(), 0);
  EXPECT_EQ(ctx.table.PairCount(), PairTable::kCapacity - 2);
  EXPECT_EQ(ctx.table.Pair(0).search, "s1");
  EXPECT_EQ(ctx.table.Pair(PairTable::kCapacity - 3).search,
            "s" + std::to_string(PairTable::kCapacity - 2));
  EXPECT_EQ(platform.out, "* Warning: empty strings\n");
}

TEST_F(PairTableTest, QuietRunStillEndsWithTheStatus) {
  ctx.settings.verbosity = Verbosity::kQuiet;
  Store({{"~", "a"}});
  EXPECT_EQ(Prepare(), 6);
  EXPECT_EQ(platform.out, "");
}

}  // namespace
}  // namespace zantrix
