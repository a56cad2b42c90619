// The plain level's whole scans by the settle tables: the steps of WholeScan
// (binary_whole_scan.h) for the kernels below, with a dense output of its own.
#include "engine/binary_plain_scan.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>


namespace zantrix {
namespace {

// The plain kernels where the settle tables name the winners of many lists (see
// BinaryPlan::pair_row_): a position's pair and third byte, two look-ups, tell most
// hard positions of a dense table their winner, or that none of the entries of two
// bytes or more wins there, where a group compare costs several times that. Only
// the positions that the tables leave to a group compare their heads.
struct PlainTableKernels : whole_scan::PlainKernels {
  // The look-ups keep the byte's own outcome where no longer winner has a larger one.
  static constexpr bool kSettleFills = false;
  // The outcome that writes nothing at every covered position.
  static void Silence(uint64_t covered, uint32_t silent, uint32_t* index) {
    for (uint64_t x = covered; x != 0; x &= x - 1) index[std::countr_zero(x)] = silent;
  }
  static whole_scan::Settled Settle(const BinaryPlan& plan, const uint8_t* at,
                                    const uint8_t* heads, uint64_t hard, uint32_t* index) {
    const uint8_t* const rows = plan.pair_row_.get();
    const uint16_t* const thirds = plan.third_outcome_.data();
    const BinaryPlan::Outcome* const outcomes = plan.outcomes_.data();
    static_assert(BinaryPlan::kByThisGroup == 1u << 15 && BinaryPlan::kTwoWins == 1u << 14 &&
                  kScanWidth == 64);
    // The look-ups first, each hard position's value kept, its top byte in kinds
    // and any winner's outcome in index; then the bits of all the positions at
    // once, eight to a word, with no branch on what the look-ups found: a compiler
    // makes branches of the choices that a test per position needs, and a test of
    // three bits per position costs more than the words' arithmetic. A winner's
    // number is at least 256, past the bytes' own outcomes, so that the larger of
    // the two offsets is the position's outcome with no test at all; a value of a
    // group gives a larger offset too, which the group's compare puts right.
    alignas(8) uint8_t kinds[kScanWidth];
    uint16_t values[kScanWidth];
    std::memset(kinds, 0, sizeof kinds);
    for (uint64_t h = hard; h != 0; h &= h - 1) {
      const auto j = static_cast<size_t>(std::countr_zero(h));
      const unsigned v = thirds[unsigned{rows[Load16(at + j)]} * 256 + heads[j + 2]];
      values[j] = static_cast<uint16_t>(v);
      kinds[j] = static_cast<uint8_t>(v >> 8);
      index[j] = std::max(index[j], (v & BinaryPlan::kOutcomeNumber) * uint32_t{sizeof(BinaryPlan::Outcome)});
    }
    // By byte of kinds: bit 7 marks a group, bit 6 with a winner of two bytes, and
    // the low six bits are those of a winner's number above the byte's own eight,
    // so not all zero. The eight bits k of a word are gathered into its top byte by
    // one multiply, whose products never meet.
    constexpr uint64_t kLowBits = 0x0101010101010101u;
    constexpr uint64_t kSix = 0x3F3F3F3F3F3F3F3Fu;
    constexpr uint64_t kGather = 0x0102040810204080u;
    const auto gather = [](uint64_t bits) { return (bits * kGather) >> 56; };
    uint64_t by_group = 0;
    whole_scan::Settled s;
    for (int32_t i = 0; i < kScanWidth; i += 8) {
      uint64_t w;
      std::memcpy(&w, kinds + i, sizeof w);
      const uint64_t group = (w >> 7) & kLowBits;
      const uint64_t won = ((((w & kSix) + kSix) >> 6) & kLowBits) & ~group;
      s.longer |= gather(won) << i;
      s.two |= gather((w >> 6) & won) << i;
      by_group |= gather(group) << i;
    }
    for (; by_group != 0; by_group &= by_group - 1) {
      const int32_t j = std::countr_zero(by_group);
      const uint64_t head = Load64(heads + j);
      const unsigned value = values[j];
      const uint32_t group = GroupOfValue(plan, at + j, head, value);
      const BinaryPlan::Group& g = plan.groups_[group];
      unsigned hits = 0;
      for (int k = 0; k < BinaryPlan::kGroupSize; ++k) {
        hits |= unsigned{(head & g.mask[k]) == g.head[k]} << k;
      }
      s.unsettled |= hits == BinaryPlan::kUnsettledHits;
      // Only a group's places may be longer than their heads: a table names
      // winners of three bytes at most. So the rest of a long place's entry is
      // confirmed here, where the positions are few, and not by a pass over every
      // winner of the scan (see ConfirmLongPlaces): where it does not stand there,
      // the next place that matches wins, and where none is left, the byte's own
      // outcome stands.
      if (plan.confirms_) {
        for (; hits != 0; hits &= hits - 1) {
          const BinaryPlan::Outcome& step = OutcomeAt(outcomes, WinnerAt(group, hits));
          if (step.in_len <= 8 || whole_scan::TailMatches(plan, at + j, step)) break;
        }
      }
      // No branch on whether the group found a winner, which no guess foresees.
      const uint32_t take = 0u - uint32_t{hits != 0};
      const uint32_t own = uint32_t{at[j]} * uint32_t{sizeof(BinaryPlan::Outcome)};
      index[j] = (WinnerAt(group, hits) & take) | (own & ~take);
      s.longer |= uint64_t{hits != 0} << j;
      s.two |= uint64_t{hits == BinaryPlan::kTwoHits} << j;
    }
    return s;
  }
};


// The kernels whose scan also tests the place tails (see PlainKernels::ScanPairs).
struct TableTailKernels : PlainTableKernels {
  static ClassMasks ScanClasses(const BinaryPlan& plan, const uint8_t* at) {
    return whole_scan::PlainKernels::ScanPairs<true>(plan, at);
  }
};

}  // namespace

bool PlainTableScans(const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
                     int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                     ScanMasks& m) {
  if (plan.place_tails_sharpen_) {
    return plan.long_outcomes_
               ? table_scan::TableScans<TableTailKernels, true>(plan, in, data_end, in_limit, out_limit, out,
                                                      o, p, replaced, m)
               : table_scan::TableScans<TableTailKernels, false>(plan, in, data_end, in_limit, out_limit,
                                                       out, o, p, replaced, m);
  }
  return plan.long_outcomes_
             ? table_scan::TableScans<PlainTableKernels, true>(plan, in, data_end, in_limit, out_limit, out, o,
                                                   p, replaced, m)
             : table_scan::TableScans<PlainTableKernels, false>(plan, in, data_end, in_limit, out_limit, out,
                                                    o, p, replaced, m);
}

}  // namespace zantrix
