// The plain level's whole scans by the settle tables: the steps of WholeScan
// (binary_whole_scan.h) for the kernels below, with a dense output of its own.
#include "engine/binary_plain_scan.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "engine/binary_whole_scan.h"

namespace zantrix {
namespace {

// The plain kernels where the settle tables name the winners of many lists (see
// BinaryPlan::pair_row_): a position's pair and third byte, two look-ups, tell most
// hard positions of a dense table their winner, or that none of the entries of two
// bytes or more wins there, where a group compare costs several times that. Only
// the positions that the tables leave to a group compare their heads.
struct PlainTableKernels : whole_scan::PlainKernels {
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


// Steps that replace in one scan from which every position stores its outcome:
// fewer than whole_scan::kDenseEvents, since the store of a position here costs no
// mask, and the block copy of each gap at this level moves a scan's width.
constexpr int kDenseEvents = 16;

// The output of a dense scan once every position's outcome is known: each position
// stores its outcome, one fixed-size store and one length add, where the covered
// positions have taken plan.plain_silent_, which writes nothing.
template <bool kLong>
inline void EmitDense(const BinaryPlan& plan, const uint32_t* index, uint8_t* out, int32_t& o) {
  // Locals: the stores through out may alias anything a reference or member names.
  const BinaryPlan::Outcome* const outcomes = plan.outcomes_.data();
  const BinaryPlan::Candidate* const items = plan.items_.data();
  uint8_t* to = out + o;
  const auto store = [&](int32_t i) {
    const BinaryPlan::Outcome& step = OutcomeAt(outcomes, index[i]);
    std::memcpy(to, step.bytes, 16);
    if constexpr (kLong) {
      if (step.out_len > 16) std::memcpy(to, items[step.item].replacement, step.out_len);
    }
    to += step.out_len;
  };
  for (int32_t i = 0; i < kScanWidth; i += 4) {
    store(i);
    store(i + 1);
    store(i + 2);
    store(i + 3);
  }
  o = static_cast<int32_t>(to - out);
}

// One whole scan's steps, as WholeScan takes them for the kernels K, which settle by
// the tables. False, with nothing done, when a position's group cannot settle it.
template <class K, bool kLong>
inline bool TableScan(const BinaryPlan& plan, const uint8_t* at, uint8_t* out, int32_t& o,
                      int32_t out_limit, int32_t& p, int64_t& replaced, const ScanMasks& m) {
  using whole_scan::Emit;
  if (m.hard == 0) {
    const int count = K::CountBits(m.lone);
    if (!whole_scan::Room(plan, o, out_limit, count)) return false;
    Emit<K, true, kLong>(plan, at, nullptr, m.lone, count, 0, out, o);
    replaced += count;
    p += kScanWidth;
    return true;
  }
  // Position -> its outcome, by its offset in outcomes_: the byte's own, until the
  // settle names a longer winner.
  uint32_t index[kScanWidth];
  for (int32_t i = 0; i < kScanWidth; ++i) {
    index[i] = uint32_t{at[i]} * uint32_t{sizeof(BinaryPlan::Outcome)};
  }
  uint8_t folded[kScanWidth + 8];
  const uint8_t* const heads = whole_scan::Heads(plan, at, folded);
  whole_scan::Settled settled = K::Settle(plan, at, heads, m.hard, index);
  if (settled.unsettled) return false;
  int32_t reach;
  const uint64_t covered = settled.two == 0
                               ? whole_scan::CoveredLonger(plan, settled.longer, index, reach)
                               : whole_scan::Covered(plan, settled, index, reach);
  const uint64_t events = (m.lone | settled.longer) & ~covered;
  const int count = K::CountBits(events);
  if (!whole_scan::Room(plan, o, out_limit, count)) return false;
  if (count >= kDenseEvents && plan.plain_silent_ >= 0) {
    const auto silent = static_cast<uint32_t>(plan.plain_silent_);
    for (uint64_t x = covered; x != 0; x &= x - 1) index[std::countr_zero(x)] = silent;
    EmitDense<kLong>(plan, index, out, o);
  } else {
    Emit<K, false, kLong>(plan, at, index, events, count, covered, out, o);
  }
  replaced += count;
  p += std::max(reach, kScanWidth);
  return true;
}

// WholeScans for the kernels K.
template <class K, bool kLong>
bool TableScansOf(const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
                  int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                  ScanMasks& m) {
  const int32_t last = std::min(in_limit, data_end - plan.longest_place_) - kScanWidth;
  while (p <= last && o + kScanWidth < out_limit) {
    const uint8_t* const at = in + p;
    const ClassMasks c = K::ScanClasses(plan, at);
    m = {c.second & c.third, c.first};
    if ((m.hard | m.lone) == 0) {
      std::memcpy(out + o, at, kScanWidth);
      o += kScanWidth;
      p += kScanWidth;
    } else if (!TableScan<K, kLong>(plan, at, out, o, out_limit, p, replaced, m)) {
      return true;
    }
  }
  return false;
}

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
               ? TableScansOf<TableTailKernels, true>(plan, in, data_end, in_limit, out_limit, out,
                                                      o, p, replaced, m)
               : TableScansOf<TableTailKernels, false>(plan, in, data_end, in_limit, out_limit,
                                                       out, o, p, replaced, m);
  }
  return plan.long_outcomes_
             ? TableScansOf<PlainTableKernels, true>(plan, in, data_end, in_limit, out_limit, out, o,
                                                   p, replaced, m)
             : TableScansOf<PlainTableKernels, false>(plan, in, data_end, in_limit, out_limit, out,
                                                    o, p, replaced, m);
}

}  // namespace zantrix
