/*
 * Checks the escape notation in both directions, then the table's slots and its storage
 * accounting. The fixture hands a fake platform to the table as its budget and compares the
 * platform's reserved count before and after each step. The last test swaps in a plain byte
 * counter, which shows that the table needs nothing beyond Reserve and Release.
 */
#include "config/pair_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/storage_budget.h"
#include "platform/fake_platform.h"

namespace zantrix {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // search, replacement

// The rows cover sources too short for an escape, bad digits in either place, both letter cases
// and text behind an escape. "~7E41" and "~7E7E" pin down that a decoded "~" never starts a new
// escape.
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
  // Each row runs under its own trace, so a failure names the source string.
  for (const auto& c : kCases) {
    SCOPED_TRACE("source \"" + c.source + "\"");
    EXPECT_EQ(DecodeEscapes(c.source), c.result);
  }
}

TEST(DecodeEscapesTest, EveryByteValue) {
  const char* hex = "0123456789ABCDEF";
  for (int value = 0; value < 256; ++value) {
    // Dividing by 16 and taking the remainder gives the two digits: 90 is 5 and 10, hence "~5A",
    // the byte "Z". The angle brackets show that the neighbouring characters survive.
    const std::string source = {'<', '~', hex[value / 16], hex[value % 16], '>'};
    EXPECT_EQ(DecodeEscapes(source), std::string({'<', static_cast<char>(value), '>'}))
        << source;
  }
  // The longest source: 85 escapes in 255 characters.
  std::string source;
  for (int i = 0; i < 85; ++i) source += "~5A";
  EXPECT_EQ(DecodeEscapes(source), std::string(85, 'Z'));
}

// What a message shows decodes back to the bytes, and is cut where it would pass
// the limit, never inside an escape.
TEST(ShowEscapedTest, WritesWhatTheFileWouldHold) {
  // With limit 6, "abc~" just fits, as 3 + 3 = 6, while "abcd~" would need 7 and is cut before the
  // escape. The row of control bytes passes its length, 7, because it begins with a zero byte.
  const struct {
    std::string bytes;
    size_t limit;
    std::string shown;
  } kCases[] = {
      {"colour", 40, "colour"},
      {"a b\"c", 40, "a b\"c"},
      {"~", 40, "~7E"},
      {std::string("\0\r\n\x1A\x7F\x80\xFF", 7), 40, "~00~0D~0A~1A~7F~80~FF"},
      {"", 40, ""},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef..."},
      {"abcd~", 6, "abcd..."},
      {"abc~", 6, "abc~7E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("bytes \"" + c.bytes + "\"");
    EXPECT_EQ(ShowEscaped(c.bytes, c.limit), c.shown);
  }
  // The 94 plain characters take one place each and the other 162 bytes take three, 580 in all, so
  // the limit of 1000 cuts nothing and the round trip is complete.
  std::string every;
  for (int value = 0; value < 256; ++value) every.push_back(static_cast<char>(value));
  EXPECT_EQ(DecodeEscapes(ShowEscaped(every, 1000)), every);
}

class PairTableTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns only from this helper; the calling test carries on after a failure here.
  void Store(const Pairs& lines, bool reverse = false, uint8_t mode = 0) {
    for (const auto& [first, second] : lines) {
      ASSERT_TRUE(table.StorePair(EntryLine{mode, first, second}, reverse));
    }
  }

  FakePlatform platform;
  // Declared after platform, so the table is destroyed first and can still release its storage to
  // it.
  PairTable table{platform};
};

// The same two strings are stored in both directions, so only the reverse flag can account for the
// swapped slots. Mode 200 would not survive in a signed byte.
TEST_F(PairTableTest, StoreChoosesSlotsByDirection) {
  ASSERT_TRUE(table.StorePair(EntryLine{7, "colour", "color"}, false));
  ASSERT_TRUE(table.StorePair(EntryLine{200, "colour", "color"}, true));
  ASSERT_EQ(table.PairCount(), 2);
  EXPECT_EQ(table.Pair(0).search, "colour");
  EXPECT_EQ(table.Pair(0).replacement, "color");
  EXPECT_EQ(table.Pair(0).mode, 7);
  EXPECT_EQ(table.Pair(1).search, "color");
  EXPECT_EQ(table.Pair(1).replacement, "colour");
  EXPECT_EQ(table.Pair(1).mode, 200);
}

TEST_F(PairTableTest, StringsTakeTheirOwnLengthAndAreGivenBack) {
  const int64_t before = platform.reserved;
  Store({{"abc", ""}, {std::string(255, 'x'), "yz"}});
  // Each string counts its length plus one, so the empty replacement still costs 1 byte: 4 + 1 +
  // 256 + 3 = 264.
  EXPECT_EQ(platform.reserved - before, (3 + 1) + (0 + 1) + (255 + 1) + (2 + 1));
  table.RemovePair(0);
  // Removing the first entry gives back its 5 bytes and leaves 259 for the other.
  EXPECT_EQ(platform.reserved - before, (255 + 1) + (2 + 1));
  EXPECT_TRUE(table.removal_mark());
}

// One entry is stored before the failure is set up, so the test can tell an unchanged table from
// an empty one.
TEST_F(PairTableTest, StoreFailsWithoutMemoryAndStoresNothing) {
  Store({{"a", "b"}});
  const int64_t reserved = platform.reserved;
  platform.fail_at = platform.fallible_calls + 1;
  EXPECT_FALSE(table.StorePair(EntryLine{0, "c", "d"}, false));
  EXPECT_EQ(table.PairCount(), 1);
  EXPECT_EQ(platform.reserved, reserved);
}

// A budget of a fixed number of bytes, with no platform behind it.
class FixedBudget final : public StorageBudget {
 public:
  explicit FixedBudget(size_t bytes) : left_(bytes) {}
  bool Reserve(size_t n) override {
    // A refused request changes neither counter, so left_ + taken_ stays equal to the starting
    // size.
    if (n > left_) return false;
    left_ -= n;
    taken_ += n;
    return true;
  }
  void Release(size_t n) override {
    left_ += n;
    taken_ -= n;
  }
  size_t taken() const { return taken_; }

 private:
  size_t left_;
  size_t taken_ = 0;
};

// The table takes its storage from whatever budget it is given, gives every byte back
// when it ends, and a budget too small for its own storage is reported, not a crash.
TEST(PairTableBudgetTest, TakesFromTheBudgetItIsGivenAndGivesEverythingBack) {
  FixedBudget budget(1 << 20);
  {
    PairTable table(budget);
    EXPECT_TRUE(table.storage_reserved());
    const size_t own = budget.taken();
    EXPECT_GT(own, 0U);
    ASSERT_TRUE(table.StorePair(EntryLine{0, "abc", "de"}, false));
    EXPECT_EQ(budget.taken(), own + (3 + 1) + (2 + 1));
  }
  EXPECT_EQ(budget.taken(), 0U);

  // 16 bytes cannot hold the table's own storage, yet entries may still be stored: "abc" and "de"
  // take 4 + 3 = 7, leaving 9, and the next pair needs 9 + 9 = 18 and is refused.
  FixedBudget tiny(16);
  {
    PairTable table(tiny);
    EXPECT_FALSE(table.storage_reserved());
    ASSERT_TRUE(table.StorePair(EntryLine{0, "abc", "de"}, false));
    EXPECT_FALSE(table.StorePair(EntryLine{0, "abcdefgh", "ijklmnop"}, false));
    EXPECT_EQ(table.PairCount(), 1);
  }
  EXPECT_EQ(tiny.taken(), 0U);
}

}  // namespace
}  // namespace zantrix
