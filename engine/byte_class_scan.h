// Byte-set membership for 64 positions at a time, one bit per position: a plain
// loop, and one with 256-bit vector instructions for the AVX2 level. Both give the
// same bits; the caller picks one once, by its level.
#pragma once

#include <array>
#include <cstdint>

#include "engine/simd_level.h"

namespace zantrix {

// A set of byte values, arranged for both scans.
class ByteSet {
 public:
  void Add(uint8_t b);
  bool Has(uint8_t b) const { return (bits_[b >> 6] >> (b & 63)) & 1u; }
  bool operator==(const ByteSet& other) const { return bits_ == other.bits_; }
  bool Empty() const { return (bits_[0] | bits_[1] | bits_[2] | bits_[3]) == 0; }

  // For the vector scan: by the low four bits of a byte, a bit for each value of its
  // high four bits, 0 to 7 in low_rows and 8 to 15 in high_rows; twice over, once
  // for each half of a 256-bit register.
  alignas(32) std::array<uint8_t, 32> low_rows{};
  alignas(32) std::array<uint8_t, 32> high_rows{};

 private:
  std::array<uint64_t, 4> bits_{};
};

// The bits of three sets for the 64 bytes from at: first[i] when at[i] is in a,
// second[i] when at[i] is in b, third[i] when at[i + 1] is in c. Reads at[0..64].
struct ClassMasks {
  uint64_t first;
  uint64_t second;
  uint64_t third;
};

ClassMasks ScanClassesScalar(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                             const ByteSet& c);

// Three sets as one byte per value: bit 0 for a, bit 1 for b, bit 2 for c; so that
// the plain scan looks each byte up once, eight of them to a word.
struct ByteClasses {
  std::array<uint8_t, 256> of{};
};
ByteClasses CombineClasses(const ByteSet& a, const ByteSet& b, const ByteSet& c);
// The same bits as ScanClassesScalar for the sets that classes combines.
ClassMasks ScanClassesTable(const uint8_t* at, const ByteClasses& classes);

// REQUIRES: the level is SimdLevel::kAvx2 or higher.
ClassMasks ScanClassesVector(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                             const ByteSet& c);

// The same bits, with third[i] only where at[i + 2] is in d too, in one pass that
// splits each byte once for all of its sets; reads at[0..65]. REQUIRES: the level is
// SimdLevel::kAvx2 or higher.
ClassMasks ScanClassesThirdsVector(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                                   const ByteSet& c, const ByteSet& d);

// The bits of the 64 positions from at where at[i] is in a, at[i + 1] in b and
// at[i + 2] in c, or at[i] is in d and at[i + 1] in e. Reads at[0..65]. REQUIRES:
// the level is SimdLevel::kAvx2 or higher.
uint64_t ScanTriplesVector(const uint8_t* at, const ByteSet& a, const ByteSet& b, const ByteSet& c,
                           const ByteSet& d, const ByteSet& e);
// The same, one position at a time.
uint64_t ScanTriplesScalar(const uint8_t* at, const ByteSet& a, const ByteSet& b, const ByteSet& c,
                           const ByteSet& d, const ByteSet& e);

// The bits of the 64 positions from at where at[i] is in a. Reads at[0..63].
// REQUIRES: the level is SimdLevel::kAvx2 or higher.
uint64_t ScanMembersVector(const uint8_t* at, const ByteSet& a);
// The same, one position at a time.
uint64_t ScanMembersScalar(const uint8_t* at, const ByteSet& a);

// Two hashes of the four bytes from a position, each a byte: by hash, by byte of the
// four, and by its low and its high four bits, a byte, all of them exclusive-ored,
// so that the vector scan looks each up with one byte shuffle. Made once from a
// fixed seed; any pattern of the four bytes, runs of zeros too, lands anywhere.
struct QuadMix {
  uint8_t nibble[2][4][2][16];
};
extern const QuadMix kQuadMix;
inline uint8_t QuadHash(int which, const uint8_t* p) {
  unsigned h = 0;
  for (int k = 0; k < 4; ++k) {
    h ^= kQuadMix.nibble[which][k][0][p[k] & 15u] ^ kQuadMix.nibble[which][k][1][p[k] >> 4];
  }
  return static_cast<uint8_t>(h);
}

// The bits of the 64 positions from at whose first hash is in a and whose second is
// in b. Reads at[0..66]. REQUIRES: the level is SimdLevel::kAvx2 or higher.
uint64_t ScanQuadsVector(const uint8_t* at, const ByteSet& a, const ByteSet& b);
// The positions whose first hash is in a, by the first half of the same work.
uint64_t ScanQuadVector(const uint8_t* at, const ByteSet& a);
// The same, one position at a time.
uint64_t ScanQuadsScalar(const uint8_t* at, const ByteSet& a, const ByteSet& b);

using ScanClassesFn = ClassMasks (*)(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                                     const ByteSet& c);
// The scan of a level: the vector one from AVX2 up, else the plain one.
ScanClassesFn ScanClassesFor(SimdLevel level);

}  // namespace zantrix
