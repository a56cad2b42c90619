// The AVX2 kernels of the binary matcher's whole scans: the gap copy in one or two
// moves, the group compares in one vector each, the lone twos found and the
// positions' outcomes filled in without a loop over positions. Inline here, since the
// AVX-512 scans use them too; each carries the AVX2 target, and only a file that runs
// at AVX2 or above includes this.
#pragma once

#include "engine/binary_whole_scan.h"
#include "engine/simd_level.h"

#ifdef ZANTRIX_VECTOR_KERNELS

namespace zantrix::avx2 {

using whole_scan::Settled;

// The n bytes of a gap inside a scan, and any up to 64 behind them: a gap of at most
// 32 bytes, as between the steps of a dense table most are, in one move.
ZANTRIX_AVX2 inline void CopyScan(uint8_t* to, const uint8_t* from, std::ptrdiff_t n) {
  static_assert(kScanWidth == 64);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  if (n > 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)));
  }
}

// The bits of a group's places whose heads equal head's bytes that count, in one
// vector compare.
ZANTRIX_AVX2 inline unsigned GroupHits(const BinaryPlan::Group& g, uint64_t head) {
  const __m256i masked =
      _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(head)),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(g.mask)));
  const __m256i equal =
      _mm256_cmpeq_epi64(masked, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.head)));
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(equal)));
}

// The same with a group's heads compared in one vector.
ZANTRIX_AVX2 inline Settled SettleVector(const BinaryPlan& plan, const uint8_t* at,
                                        const uint8_t* heads, uint64_t hard, uint32_t* index) {
  static_assert(BinaryPlan::kGroupSize == 4 && kScanWidth == 64);
  // First only the compares, each position's hits kept apart, with no branch and
  // nothing carried from one position to the next; then the winners, which are
  // fewer, from the hits.
  alignas(32) uint8_t hits_at[kScanWidth] = {};
  uint32_t group_at[kScanWidth];
  for (uint64_t h = hard; h != 0; h &= h - 1) {
    const int32_t j = std::countr_zero(h);
    const uint64_t head = Load64(heads + j);
    const uint32_t group = GroupAt(plan, at + j, head);
    group_at[j] = group;
    hits_at[j] = static_cast<uint8_t>(GroupHits(plan.groups_[group], head));
  }
  Settled s;
  uint32_t unsettled = 0;
  for (int half = 0; half < 2; ++half) {
    const __m256i hits = _mm256_load_si256(reinterpret_cast<const __m256i*>(hits_at + 32 * half));
    const auto none = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
    const auto two = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_set1_epi8(BinaryPlan::kTwoHits))));
    s.longer |= uint64_t{~none} << (32 * half);
    s.two |= uint64_t{two} << (32 * half);
    unsettled |= static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_set1_epi8(BinaryPlan::kUnsettledHits))));
  }
  s.unsettled = unsettled != 0;
  for (uint64_t won = s.longer; won != 0; won &= won - 1) {
    const int32_t j = std::countr_zero(won);
    index[j] = WinnerAt(group_at[j], hits_at[j]);
  }
  return s;
}

// The same in one pass, for the compressed output, which reads index only where an
// entry of two bytes or more wins: each position's compare goes straight to its
// bits, and its winner to index whether it wins or not, with no branch.
ZANTRIX_AVX2 inline Settled SettleEach(const BinaryPlan& plan, const uint8_t* at,
                                      const uint8_t* heads, uint64_t hard, uint32_t* index) {
  Settled s;
  for (uint64_t h = hard; h != 0; h &= h - 1) {
    const int32_t j = std::countr_zero(h);
    const uint64_t head = Load64(heads + j);
    const uint32_t group = GroupAt(plan, at + j, head);
    const unsigned hits = GroupHits(plan.groups_[group], head);
    index[j] = WinnerAt(group, hits);
    s.longer |= uint64_t{hits != 0} << j;
    s.two |= uint64_t{hits == BinaryPlan::kTwoHits} << j;
    s.unsettled |= hits == BinaryPlan::kUnsettledHits;
  }
  return s;
}

// The compares of 32 positions, 16 bits each, as 32 bits in their order.
ZANTRIX_AVX2 inline uint64_t CompareBits(__m256i low, __m256i high) {
  return uint64_t{static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8)))};
}

// The same by the settle tables (see BinaryPlan::pair_row_): each position's pair
// picks a row and its third byte the value in it, two look-ups that stay in the
// fast caches and no branch on what they find; only the positions that the tables
// leave to a group, few on dense tables, take a group compare, of the group that
// the value names where it names one. Every position's outcome goes to index: the
// winner's where there is one, else the byte's own.
ZANTRIX_AVX2 inline Settled SettleByTables(const BinaryPlan& plan, const uint8_t* at,
                                          const uint8_t* heads, uint64_t hard, uint32_t* index) {
  static_assert(kScanWidth == 64 && sizeof(BinaryPlan::Outcome) == 32);
  const uint8_t* const rows = plan.pair_row_.get();
  const uint16_t* const thirds = plan.third_outcome_.data();
  // First only the look-ups, each position's value kept apart; then the bits and
  // the winners of all the positions at once. Cleared by vector stores: the compiler
  // would clear it with a string instruction, whose start-up costs more than the
  // look-ups of a scan.
  alignas(32) uint16_t values[kScanWidth];
  for (int quarter = 0; quarter < 4; ++quarter) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(values + 16 * quarter), _mm256_setzero_si256());
  }
  for (uint64_t h = hard; h != 0; h &= h - 1) {
    const int32_t j = std::countr_zero(h);
    values[j] = thirds[unsigned{rows[Load16(at + j)]} * 256 + heads[j + 2]];
  }
  Settled s;
  uint64_t by_group = 0;
  const __m256i number = _mm256_set1_epi16(BinaryPlan::kOutcomeNumber);
  for (int half = 0; half < 2; ++half) {
    __m256i group[2], none[2], two[2];
    for (int k = 0; k < 2; ++k) {
      const int32_t first = 32 * half + 16 * k;
      const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(values + first));
      group[k] = _mm256_cmpgt_epi16(_mm256_setzero_si256(), v);
      none[k] = _mm256_cmpeq_epi16(v, _mm256_setzero_si256());
      two[k] = _mm256_cmpeq_epi16(_mm256_srli_epi16(v, 14), _mm256_set1_epi16(1));
      // The winner's outcome where the value names one, else the byte's own.
      const __m256i own = _mm256_or_si256(none[k], group[k]);
      const __m256i outcome = _mm256_blendv_epi8(
          _mm256_and_si256(v, number),
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first))), own);
      const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(outcome));
      const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(outcome, 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + first), _mm256_slli_epi32(low, 5));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + first + 8),
                          _mm256_slli_epi32(high, 5));
    }
    const int shift = 32 * half;
    by_group |= CompareBits(group[0], group[1]) << shift;
    s.longer |= CompareBits(_mm256_or_si256(group[0], none[0]), _mm256_or_si256(group[1], none[1]))
                << shift;
    s.two |= CompareBits(two[0], two[1]) << shift;
  }
  // Every position that is neither without a winner nor left to its group.
  s.longer = ~s.longer;
  for (uint64_t h = by_group; h != 0; h &= h - 1) {
    const int32_t j = std::countr_zero(h);
    const uint64_t head = Load64(heads + j);
    const unsigned value = values[j];
    const uint32_t group = GroupOfValue(plan, at + j, head, value);
    const unsigned hits = GroupHits(plan.groups_[group], head);
    if (hits != 0) index[j] = WinnerAt(group, hits);
    s.longer |= uint64_t{hits != 0} << j;
    s.two |= uint64_t{hits == BinaryPlan::kTwoHits} << j;
    s.unsettled |= hits == BinaryPlan::kUnsettledHits;
  }
  s.filled = true;
  return s;
}

// The positions of each lone two, into two_at, by two compares for 32 positions at
// once; returns all of them.
ZANTRIX_AVX2 inline uint64_t LoneTwosVector(const BinaryPlan& plan, const uint8_t* at,
                                            uint64_t* two_at) {
  static_assert(kScanWidth == 64);
  uint64_t found = 0;
  for (int k = 0; k < plan.lone_twos_; ++k) {
    const auto at_k = static_cast<size_t>(k);
    const __m256i first = _mm256_set1_epi8(static_cast<char>(plan.lone_two_first_[at_k]));
    const __m256i second = _mm256_set1_epi8(static_cast<char>(plan.lone_two_second_[at_k]));
    uint64_t stands = 0;
    for (int half = 0; half < 2; ++half) {
      const uint8_t* const from = at + 32 * half;
      const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 1));
      const __m256i pair =
          _mm256_and_si256(_mm256_cmpeq_epi8(here, first), _mm256_cmpeq_epi8(next, second));
      stands |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(pair))} << (32 * half);
    }
    two_at[k] = stands;
    found |= stands;
  }
  return found;
}

// The byte's outcome into index at every position outside taken, eight positions to
// a masked store, with no branch.
ZANTRIX_AVX2 inline void FillIndexVector(const uint8_t* at, uint64_t taken, uint32_t* index) {
  static_assert(sizeof(BinaryPlan::Outcome) == 32 && kScanWidth == 64);
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  for (int eighth = 0; eighth < 8; ++eighth) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 8 * eighth));
    const __m256i outcome = _mm256_slli_epi32(_mm256_cvtepu8_epi32(bytes), 5);
    const __m256i bits = _mm256_set1_epi32(static_cast<int>((taken >> (8 * eighth)) & 0xFFu));
    const __m256i free =
        _mm256_cmpeq_epi32(_mm256_and_si256(bits, lane_bits), _mm256_setzero_si256());
    _mm256_maskstore_epi32(reinterpret_cast<int*>(index + 8 * eighth), free, outcome);
  }
}

// The byte's outcome into index at every position, eight positions to a store.
ZANTRIX_AVX2 inline void FillEveryIndexVector(const uint8_t* at, uint32_t* index) {
  static_assert(sizeof(BinaryPlan::Outcome) == 32 && kScanWidth == 64);
  for (int eighth = 0; eighth < 8; ++eighth) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 8 * eighth));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + 8 * eighth),
                        _mm256_slli_epi32(_mm256_cvtepu8_epi32(bytes), 5));
  }
}

// The kernels of the AVX2 level.
// The positions of a scan whose groups may find a winner or cannot settle them, by
// their first three bytes' classes; a superset, as the wide filter's is.
ZANTRIX_AVX2 inline uint64_t PlaceClasses(const BinaryPlan& plan, const uint8_t* at) {
  // The class scan tested the third byte with the pair (see Avx2Kernels::ScanClasses).
  if (plan.place_thirds_in_scan_) return ~uint64_t{0};
  // A set test of one byte costs a fifth of the five the triples take.
  if (plan.place_thirds_alone_) return ScanMembersVector(at + 2, plan.place_third_);
  return ScanTriplesVector(at, plan.place_first_, plan.place_second_, plan.place_third_,
                           plan.whole_first_, plan.whole_second_);
}

struct Avx2Kernels : whole_scan::PlainKernels {
  static constexpr bool kPairMap = false;
  // Where many positions of a hard first and second byte begin no place, as in runs
  // of zeros, a vector test of their third byte is much cheaper than their groups.
  static constexpr bool kPlaceClasses = true;
  // And where the classes let through the positions of runs of zeros, the place
  // hashes tell most of them apart with a bit test each.
  static constexpr bool kPlaceHashes = true;
  ZANTRIX_AVX2 static uint64_t PlaceClasses(const BinaryPlan& plan, const uint8_t* at) {
    return avx2::PlaceClasses(plan, at);
  }
  // By the first hash alone: with sixteen registers the second hash costs nearly
  // as much again, and the place hashes behind it tell the few more positions it
  // lets through apart with a bit test each. (The AVX-512 level, with twice the
  // registers, keeps both.)
  ZANTRIX_AVX2 static uint64_t PlaceQuads(const BinaryPlan& plan, const uint8_t* at) {
    return ScanQuadVector(at, plan.quad_hashes_[0]);
  }
  ZANTRIX_AVX2 static int CountBits(uint64_t x) { return std::popcount(x); }
  // Where the hard pairs' classes leave only the places' third byte to test, the
  // class scan tests it too, splitting each byte once; and asks no lone set where no
  // byte has an entry of its own.
  ZANTRIX_AVX2 static ClassMasks ScanClasses(const BinaryPlan& plan, const uint8_t* at) {
    if (plan.place_thirds_in_scan_) {
      return ScanClassesThirdsVector(at, plan.lone_set_, plan.hard_first_, plan.hard_second_,
                                     plan.place_third_);
    }
    return ScanClassesVector(at, plan.lone_set_, plan.hard_first_, plan.hard_second_);
  }
  ZANTRIX_AVX2 static void CopyScan(uint8_t* to, const uint8_t* from, std::ptrdiff_t n) {
    avx2::CopyScan(to, from, n);
  }
  ZANTRIX_AVX2 static uint64_t LoneTwos(const BinaryPlan& plan, const uint8_t* at,
                                        uint64_t* two_at) {
    return LoneTwosVector(plan, at, two_at);
  }
  static constexpr bool kLateIndex = true;
  ZANTRIX_AVX2 static void FillIndex(const uint8_t* at, uint64_t taken, uint32_t* index) {
    FillIndexVector(at, taken, index);
  }
  ZANTRIX_AVX2 static void FillEveryIndex(const uint8_t* at, uint32_t* index) {
    FillEveryIndexVector(at, index);
  }
  ZANTRIX_AVX2 static Settled Settle(const BinaryPlan& plan, const uint8_t* at,
                                     const uint8_t* heads, uint64_t hard, uint32_t* index) {
    return plan.settle_by_tables_ ? SettleByTables(plan, at, heads, hard, index)
                                  : SettleVector(plan, at, heads, hard, index);
  }
};

}  // namespace zantrix::avx2

#endif
