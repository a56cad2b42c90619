// The whole scans where the settle tables hold (see BinaryPlan::settle_by_tables_):
// a scan loop of their own, since the dense tables' output is stored a position at
// a time there, and the positions that a match covers can take an outcome that
// writes nothing rather than a mask each. Written once for the plain level
// (PlainTableScans) and the AVX2 one, whose kernels differ in their class scan and
// settle.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/binary_plan.h"
#include "engine/binary_whole_scan.h"

namespace zantrix {

// Whole scans one after the other, as WholeScans in binary_whole_scan.h takes them,
// for a plan whose settle tables hold, at the plain level.
bool PlainTableScans(const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
                     int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                     ScanMasks& m);

// The steps of WholeScan (binary_whole_scan.h) for kernels K whose Settle takes a
// scan's hard positions by the tables, confirms any long place's rest, and returns
// unsettled where a group cannot settle one; with K::kSettleFills, it also writes
// every position's outcome to index, the byte's own where no longer entry wins,
// else it finds them there and writes only the winners.
namespace table_scan {

// Steps that replace in one scan from which every position stores its outcome:
// fewer than whole_scan::kDenseEvents, since the store of a position here costs no
// mask, and the block copy of each gap at this level moves a scan's width.
inline constexpr int kDenseEvents = 16;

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
  if constexpr (!K::kSettleFills) {
    for (int32_t i = 0; i < kScanWidth; ++i) {
      index[i] = uint32_t{at[i]} * uint32_t{sizeof(BinaryPlan::Outcome)};
    }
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
    K::Silence(covered, silent, index);
    EmitDense<kLong>(plan, index, out, o);
  } else {
    Emit<K, false, kLong>(plan, at, index, events, count, covered, out, o);
  }
  replaced += count;
  p += std::max(reach, kScanWidth);
  return true;
}

// WholeScans for the kernels K, whose Settle settles by the tables.
template <class K, bool kLong>
inline bool TableScans(const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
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

}  // namespace table_scan
}  // namespace zantrix
