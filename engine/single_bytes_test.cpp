// The look for the one-byte entries' bytes and the line fold, each level against the
// byte-by-byte rule: every byte value, at every place of lines of every length, with
// bytes behind the line that must not count.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "console/case_fold.h"
#include "engine/line_fold.h"
#include "engine/line_prefilter.h"
#include "engine/single_bytes.h"
#include "tests/simd_levels.h"

namespace zantrix {
namespace {

TEST(SingleBytesTest, FindsExactlyTheBytesOfTheSetAtEveryLevel) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    SingleBytes singles;
    singles.Clear();
    std::array<bool, 256> in{};
    const int count = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 200 : 12));
    for (int i = 0; i < count; ++i) {
      const auto b = static_cast<uint8_t>(rng());
      in[b] = true;
      singles.Add(b, SingleByteFate());
    }
    const size_t size = rng() % (LinePrefilter::kMaxLine + 1);
    std::array<char, LinePrefilter::kPaddedLine> line{};
    for (char& c : line) c = static_cast<char>(rng());
    LineCandidates expected{};
    for (size_t j = 0; j < size; ++j) {
      if (in[static_cast<uint8_t>(line[j])]) expected[j / 64] |= uint64_t{1} << (j % 64);
    }
    for (SimdLevel level : testing::LevelsToTest()) {
      LineCandidates bits;
      singles.Find(line.data(), size, level, &bits);
      ASSERT_EQ(bits, expected) << "level " << SimdLevelName(level) << ", line of " << size;
    }
  }
}

// Lines of any bytes, of bytes below 0x80 only (which the folds take eight or 32 at a
// time without the accented pairs), and of those with an accented letter or another
// byte from 0x80 up here and there, so that blocks with and without one alternate.
// The map of a run of lines and its counts, each level against a byte at a time: maps
// that change a few bytes (a row or two of sixteen, as letters are) or any of them,
// with and without skips, over text of every byte value, of lengths around the
// steps of each kernel; nothing written outside the run.
TEST(SingleBytesTest, MapsARunAndCountsItAtEveryLevel) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    ByteMap map;
    for (size_t b = 0; b < 256; ++b) map.to[b] = static_cast<uint8_t>(b);
    const int changes = 1 + static_cast<int>(rng() % (round % 4 == 0 ? 256 : 10));
    for (int i = 0; i < changes; ++i) {
      // Mostly bytes of one or two rows, now and then any byte.
      const auto b = static_cast<uint8_t>(round % 3 == 0 ? rng() : 0x60 + rng() % 32);
      map.to[b] = static_cast<uint8_t>(rng());
      map.replaced[b] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 1 + rng() % 3);
      if (round % 2 == 0 && rng() % 3 == 0) {
        map.skipped[b] = static_cast<uint8_t>(rng());
        map.skips = true;
      }
    }
    static const size_t kSizes[] = {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, 200, 4096, 70000};
    const size_t size = kSizes[round % std::size(kSizes)] + (round % 5 == 0 ? rng() % 64 : 0);
    std::string text(size, ' ');
    for (char& c : text) c = static_cast<char>(round % 3 == 1 ? 0x60 + rng() % 32 : rng());
    std::string expected = text;
    int64_t expected_replaced = 0;
    int64_t expected_skipped = 0;
    for (char& c : expected) {
      const auto b = static_cast<uint8_t>(c);
      expected_replaced += map.replaced[b];
      expected_skipped += map.skipped[b];
      c = static_cast<char>(map.to[b]);
    }
    for (SimdLevel level : testing::LevelsToTest()) {
      SCOPED_TRACE(std::string(SimdLevelName(level)) + ", round " + std::to_string(round));
      std::string out(size + 64, '#');
      int64_t replaced = 5;
      int64_t skipped = 7;
      MapBytes(map, text.data(), size, out.data(), level, &replaced, &skipped);
      EXPECT_TRUE(out.substr(0, size) == expected);
      EXPECT_EQ(out.substr(size), std::string(64, '#'));
      EXPECT_EQ(replaced, 5 + expected_replaced);
      EXPECT_EQ(skipped, 7 + expected_skipped);
    }
  }
}

TEST(LineFoldTest, UpperCasesEveryByteAtEveryLevel) {
  std::mt19937 rng(11);
  for (int mix = 0; mix < 3; ++mix) {
    for (size_t size = 0; size <= LinePrefilter::kMaxLine; ++size) {
      std::string line(size, ' ');
      for (char& c : line) c = static_cast<char>(mix == 0 ? rng() : rng() % 0x80);
      if (mix == 2) {
        for (size_t n = rng() % 4; n > 0 && size > 0; --n) {
          const uint8_t high = rng() % 2 ? CaseTable[rng() % CaseTable.size()].lower
                                         : static_cast<uint8_t>(0x80 + rng() % 0x80);
          line[rng() % size] = static_cast<char>(high);
        }
      }
      // Every byte value somewhere in the longest lines: below 0x80 only, where the
      // other bytes stay out.
      if (size == LinePrefilter::kMaxLine) {
        for (size_t i = 0; i < size; ++i) line[i] = static_cast<char>(mix == 1 ? i % 0x80 : i);
      }
      for (SimdLevel level : testing::LevelsToTest()) {
        std::array<char, LinePrefilter::kPaddedLine> folded{};
        LineFolder(level).Fold(line.data(), size, folded.data());
        ASSERT_EQ(std::string(folded.data(), size), UpCaseStr(line))
            << "level " << SimdLevelName(level) << ", mix " << mix << ", line of " << size;
      }
    }
  }
}

}  // namespace
}  // namespace zantrix
