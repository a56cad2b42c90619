#include "engine/byte_class_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "engine/byte_class_scan_avx2.h"
#include "tests/simd_levels.h"

namespace zantrix {
namespace {

// A random set of byte values of one of full + 1 densities: none, each value with a
// chance of 1 to full - 1 in out_of, or every value; member tells which are in it.
ByteSet RandomSet(std::mt19937& rng, int full, int out_of, std::vector<bool>* member) {
  ByteSet set;
  member->assign(256, false);
  const int density = static_cast<int>(rng() % static_cast<unsigned>(full + 1));
  for (int b = 0; b < 256; ++b) {
    if (density == full || static_cast<int>(rng() % static_cast<unsigned>(out_of)) < density) {
      (*member)[static_cast<size_t>(b)] = true;
      set.Add(static_cast<uint8_t>(b));
    }
  }
  return set;
}

// Random sets of every density, random bytes: every scan gives the bits the sets
// define, position by position. Every byte value stands in some set and some input,
// the top half of the byte range included, which the vector scan looks up apart.
TEST(ByteClassScanTest, EveryScanGivesEachSetsBits) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    ByteSet sets[3];
    std::vector<bool> member[3];
    for (int k = 0; k < 3; ++k) sets[k] = RandomSet(rng, 4, 4, &member[k]);
    uint8_t bytes[65];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    if (round < 4) {
      for (int i = 0; i < 65; ++i) bytes[i] = static_cast<uint8_t>(64 * round + i);
    }
    ClassMasks want{0, 0, 0};
    for (int i = 0; i < 64; ++i) {
      want.first |= uint64_t{member[0][bytes[i]]} << i;
      want.second |= uint64_t{member[1][bytes[i]]} << i;
      want.third |= uint64_t{member[2][bytes[i + 1]]} << i;
    }
    for (SimdLevel level : testing::LevelsToTest()) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", level " << SimdLevelName(level));
      const ClassMasks got = ScanClassesFor(level)(bytes, sets[0], sets[1], sets[2]);
      EXPECT_EQ(got.first, want.first);
      EXPECT_EQ(got.second, want.second);
      EXPECT_EQ(got.third, want.third);
    }
    // The plain scan by the combined table, which whole scans take at the plain level.
    SCOPED_TRACE(::testing::Message() << "round " << round << ", combined table");
    const ClassMasks got = ScanClassesTable(bytes, CombineClasses(sets[0], sets[1], sets[2]));
    EXPECT_EQ(got.first, want.first);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(got.third, want.third);
    // The scan that asks a fourth set of the bytes two on, with or without a first
    // set: the first of the sets stands in for the fourth, and is left out now and
    // then, which the scan must tell.
    uint8_t thirds[66];
    std::copy(std::begin(bytes), std::end(bytes), thirds);
    thirds[65] = static_cast<uint8_t>(rng());
    const ByteSet none;
    const bool empty_first = round % 2 == 1;
    ClassMasks want_thirds = want;
    if (empty_first) want_thirds.first = 0;
    for (int i = 0; i < 64; ++i) {
      if (!member[0][thirds[i + 2]]) want_thirds.third &= ~(uint64_t{1} << i);
    }
    for (SimdLevel level : testing::LevelsToTest()) {
      if (level < SimdLevel::kAvx2) continue;
      SCOPED_TRACE(::testing::Message() << "thirds, level " << SimdLevelName(level));
      const ClassMasks got_thirds = ScanClassesThirdsVector(thirds, empty_first ? none : sets[0],
                                                            sets[1], sets[2], sets[0]);
      EXPECT_EQ(got_thirds.first, want_thirds.first);
      EXPECT_EQ(got_thirds.second, want_thirds.second);
      EXPECT_EQ(got_thirds.third, want_thirds.third);
    }
  }
}

// Five random sets on random bytes, the sets of first, second and third bytes and of
// whole pairs: both scans give the positions the sets define, with the last
// positions reading two bytes past the scan, and empty and full sets among them;
// and both member scans, from the third bytes on, those of the third set.
TEST(ByteClassScanTest, TripleScansGiveTheTriplesAndPairsThatStand) {
  std::mt19937 rng(23);
  for (int round = 0; round < 200; ++round) {
    ByteSet sets[5];
    std::vector<bool> member[5];
    for (int k = 0; k < 5; ++k) sets[k] = RandomSet(rng, 5, 8, &member[k]);
    // Few byte values, so that triples of members stand often.
    const unsigned values = round % 2 == 0 ? 256u : 4u;
    uint8_t bytes[66];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % values * (255 / (values - 1)));
    uint64_t want = 0;
    uint64_t thirds = 0;  // the third bytes alone, which the member scans give
    for (int i = 0; i < 64; ++i) {
      const bool triple = member[0][bytes[i]] && member[1][bytes[i + 1]] && member[2][bytes[i + 2]];
      const bool pair = member[3][bytes[i]] && member[4][bytes[i + 1]];
      want |= uint64_t{triple || pair} << i;
      thirds |= uint64_t{member[2][bytes[i + 2]]} << i;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    EXPECT_EQ(ScanTriplesScalar(bytes, sets[0], sets[1], sets[2], sets[3], sets[4]), want);
    EXPECT_EQ(ScanMembersScalar(bytes + 2, sets[2]), thirds);
    for (SimdLevel level : testing::LevelsToTest()) {
      if (level < SimdLevel::kAvx2) continue;
      EXPECT_EQ(ScanTriplesVector(bytes, sets[0], sets[1], sets[2], sets[3], sets[4]), want);
      EXPECT_EQ(ScanMembersVector(bytes + 2, sets[2]), thirds);
    }
  }
}

// Two random sets of hash values on random bytes, on runs of one byte and on bytes
// of every value: both scans give the positions whose two hashes of their four bytes
// are in the sets (or the first alone in its set), the last ones reading three
// bytes past the scan; and the hashes of the four bytes of a place, put in the
// sets, pass the place wherever it stands.
TEST(ByteClassScanTest, QuadScansGiveThePositionsWhoseHashesAreInTheSets) {
  std::mt19937 rng(41);
  for (int round = 0; round < 200; ++round) {
    ByteSet sets[2];
    std::vector<bool> member[2];
    for (int k = 0; k < 2; ++k) sets[k] = RandomSet(rng, 4, 8, &member[k]);
    const unsigned values = round % 3 == 0 ? 2u : 256u;
    uint8_t bytes[67];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % values * (255 / (values - 1)));
    // A place of four bytes somewhere, its hashes in the sets.
    const auto place = static_cast<size_t>(rng() % 64);
    sets[0].Add(QuadHash(0, bytes + place));
    member[0][QuadHash(0, bytes + place)] = true;
    sets[1].Add(QuadHash(1, bytes + place));
    member[1][QuadHash(1, bytes + place)] = true;
    uint64_t want = 0;
    uint64_t first = 0;  // by the first hash alone
    for (int i = 0; i < 64; ++i) {
      want |= uint64_t{member[0][QuadHash(0, bytes + i)] && member[1][QuadHash(1, bytes + i)]} << i;
      first |= uint64_t{member[0][QuadHash(0, bytes + i)]} << i;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    EXPECT_NE(want & (uint64_t{1} << place), 0u);
    EXPECT_EQ(ScanQuadsScalar(bytes, sets[0], sets[1]), want);
    for (SimdLevel level : testing::LevelsToTest()) {
      if (level < SimdLevel::kAvx2) continue;
      EXPECT_EQ(ScanQuadsVector(bytes, sets[0], sets[1]), want);
      EXPECT_EQ(ScanQuadVector(bytes, sets[0]), first);
    }
  }
}

// Each hash tells apart the four bytes that differ in one byte, as much as a byte
// can: no position of the four and no bit of it leaves a hash unmoved.
TEST(ByteClassScanTest, QuadHashesMoveWithEveryBitOfTheFourBytes) {
  const uint8_t zeros[4] = {};
  for (int which = 0; which < 2; ++which) {
    for (int k = 0; k < 4; ++k) {
      for (int bit = 0; bit < 8; ++bit) {
        uint8_t bytes[4] = {};
        bytes[k] = static_cast<uint8_t>(1u << bit);
        EXPECT_NE(QuadHash(which, bytes), QuadHash(which, zeros))
            << which << " " << k << " " << bit;
      }
    }
  }
}

#ifdef ZANTRIX_VECTOR_KERNELS
// The thirds scan where the second and third classes are one byte each, by a compare
// of each: the same bits as the set tests give, on bytes of a small alphabet around
// that pair (so that it stands in runs and alone, and its bytes stand apart), of
// both halves of the byte range, with a first set or without.
TEST(ByteClassScanTest, ThirdsOfOnePairGiveTheSetsBits) {
  if (testing::LevelsToTest().back() < SimdLevel::kAvx2) GTEST_SKIP() << "no AVX2 level";
  std::mt19937 rng(11);
  const uint8_t kPairs[][2] = {{0x00, 0x00}, {0xC3, 0xA1}, {0x7F, 0x80}, {0xFF, 0x01}};
  for (int round = 0; round < 200; ++round) {
    const uint8_t b = kPairs[round % 4][0];
    const uint8_t c = kPairs[round % 4][1];
    const uint8_t alphabet[] = {b, c, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    uint8_t bytes[66];
    for (uint8_t& x : bytes) x = alphabet[rng() % 4];
    ByteSet sets[2];  // a and d
    std::vector<bool> member[2];
    for (int k = 0; k < 2; ++k) sets[k] = RandomSet(rng, 4, 4, &member[k]);
    ByteSet one_b, one_c;
    one_b.Add(b);
    one_c.Add(c);
    const bool empty_first = round % 3 == 0;
    ClassMasks want{0, 0, 0};
    for (int i = 0; i < 64; ++i) {
      if (!empty_first) want.first |= uint64_t{member[0][bytes[i]]} << i;
      want.second |= uint64_t{bytes[i] == b} << i;
      want.third |= uint64_t{bytes[i + 1] == c && member[1][bytes[i + 2]]} << i;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const ByteSet none;
    const ClassMasks by_sets =
        ScanClassesThirdsVector(bytes, empty_first ? none : sets[0], one_b, one_c, sets[1]);
    const ClassMasks got =
        empty_first ? class_scan::ScanClassesThirdsOfPair<false>(bytes, none, b, c, sets[1])
                    : class_scan::ScanClassesThirdsOfPair<true>(bytes, sets[0], b, c, sets[1]);
    EXPECT_EQ(by_sets.first, want.first);
    EXPECT_EQ(by_sets.second, want.second);
    EXPECT_EQ(by_sets.third, want.third);
    EXPECT_EQ(got.first, want.first);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(got.third, want.third);
  }
}
#endif

}  // namespace
}  // namespace zantrix
