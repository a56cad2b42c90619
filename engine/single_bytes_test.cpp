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
