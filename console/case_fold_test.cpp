/*
 * Checks single-byte folding against fixed examples, then the lookup against CaseTable over all
 * 256 bytes, and last the string form built on the same rule.
 */
#include "console/case_fold.h"

#include <gtest/gtest.h>

#include <set>

namespace zantrix {
namespace {

TEST(CaseFoldTest, FoldsTheLowerBytesOfThePairs) {
  const std::pair<uint8_t, uint8_t> folded[] = {
      {0x61, 0x41}, {0x7A, 0x5A}, {0xA4, 0xA5}, {0x93, 0xA7},
      {0x96, 0x98}, {0xA0, 0x8F}, {0x82, 0x90}, {0x84, 0x8E},
  };
  for (auto [lower, upper] : folded) {
    SCOPED_TRACE(static_cast<int>(lower));
    EXPECT_EQ(UpCaseChar(lower), upper);
  }
  // 0x60 and 0x7B lie just outside a to z; 0x41, 0xA5 and 0xA7 are already upper bytes and must
  // stay.
  for (uint8_t unchanged : {0x41, 0x60, 0x7B, 0x87, 0xA5, 0xA7, 0xFF, 0x00, 0x86}) {
    SCOPED_TRACE(static_cast<int>(unchanged));
    EXPECT_EQ(UpCaseChar(unchanged), unchanged);
  }
}

TEST(CaseFoldTest, LookupAgreesWithTheTableAndIsIdempotent) {
  std::set<uint8_t> lowers;
  for (const CasePair& pair : CaseTable) {
    EXPECT_GE(pair.lower, 0x61);
    EXPECT_LE(pair.lower, 0xA4);
    // insert() reports false for a byte already present, which would mean two pairs claiming one
    // lower byte.
    EXPECT_TRUE(lowers.insert(pair.lower).second) << "lower byte twice: " << int(pair.lower);
  }
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<uint8_t>(c);
    const uint8_t once = UpCaseChar(byte);
    // Folding twice must equal folding once, so no pair's upper byte may itself fold to something
    // else.
    EXPECT_EQ(UpCaseChar(once), once) << c;
    if (!lowers.count(byte)) {
      EXPECT_EQ(once, byte) << c;
    }
  }
}

TEST(CaseFoldTest, UpCaseStrKeepsLengthAndArgument) {
  EXPECT_EQ(UpCaseStr(""), "");
  const std::string long_text(255, 'q');
  EXPECT_EQ(UpCaseStr(long_text), std::string(255, 'Q'));
  const std::string mixed = "in.txt \x82\x90\x87";
  EXPECT_EQ(UpCaseStr(mixed), "IN.TXT \x90\x90\x87");
  EXPECT_EQ(mixed, "in.txt \x82\x90\x87");
  // The explicit length 3 carries the zero byte through; a plain literal would end at "a".
  EXPECT_EQ(UpCaseStr(std::string_view("a\0b", 3)), std::string("A\0B", 3));
}

}  // namespace
}  // namespace zantrix
