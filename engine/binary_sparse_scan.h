// The whole scans whose starts are few, as in text where only the lead bytes of
// accented letters begin an entry, or in code where a pair of zeros stands now and
// then: each start is settled on its own, in order, straight from the settle tables
// or its group, and the bytes between two steps that replace are copied as blocks.
// The dense scan's work for every position of a scan (the outcome index, the hits of
// every position kept apart, the covered positions worked out as bits) costs more
// there than the starts themselves. From AVX2 up; included by the files that
// instantiate the whole scans.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/binary_avx2.h"
#include "engine/binary_plan.h"
#include "engine/binary_whole_scan.h"
#include "engine/byte_class_scan_avx2.h"

#ifdef ZANTRIX_VECTOR_KERNELS

namespace zantrix::sparse_scan {

// The most starts a scan may have to take the sparse scan: with more, the dense
// scan's fixed cost is less than the starts settled one after the other, each
// waiting for the step before it to know where its output goes.
inline constexpr int kMaxStarts = 12;

// The first eight bytes from at as the groups' heads compare them.
inline uint64_t HeadAt(const BinaryPlan& plan, const uint8_t* at) {
  if (!plan.ignore_case_) return Load64(at);
  uint64_t head = 0;
  for (int k = 7; k >= 0; --k) head = head << 8 | plan.fold_[at[k]];
  return head;
}

// The outcome, by its offset in outcomes_, of a start whose settle table value
// leaves it to a group (kByGroup where the tables do not hold): the winner that the
// group finds, with a long place's rest confirmed, else the byte's own. False where
// the group cannot settle the position.
ZANTRIX_AVX2 inline bool SettleByGroup(const BinaryPlan& plan, const uint8_t* at, unsigned value,
                                       uint32_t& outcome) {
  const uint64_t head = HeadAt(plan, at);
  const uint32_t group = GroupOfValue(plan, at, head, value);
  unsigned hits = avx2::GroupHits(plan.groups_[group], head);
  if (hits == BinaryPlan::kUnsettledHits) return false;
  // The places in table order: the first whose entry stands here wins.
  for (; hits != 0; hits &= hits - 1) {
    const uint32_t winner = WinnerAt(group, hits);
    const BinaryPlan::Outcome& step = OutcomeAt(plan.outcomes_.data(), winner);
    if (step.in_len <= 8 || whole_scan::TailMatches(plan, at, step)) {
      outcome = winner;
      return true;
    }
  }
  return true;
}

// The classes of the scan at at, as the AVX2 kernels' ScanClasses gives them, by
// the kernels compiled into the loop. The sparse scans take only tables without
// entries of one byte (see the BinaryMatcher constructor), so no byte is lone.
ZANTRIX_AVX2 inline ClassMasks ScanClasses(const BinaryPlan& plan, const uint8_t* at) {
  if (plan.place_thirds_in_scan_ && plan.hard_only_first_ >= 0) {
    return class_scan::ScanClassesThirdsOfPair<false>(
        at, plan.lone_set_, static_cast<uint8_t>(plan.hard_only_first_),
        static_cast<uint8_t>(plan.hard_only_second_), plan.place_third_);
  }
  if (plan.place_thirds_in_scan_) {
    return class_scan::ScanClassesThirds<false>(at, plan.lone_set_, plan.hard_first_,
                                                plan.hard_second_, plan.place_third_);
  }
  return class_scan::ScanClasses<false>(at, plan.lone_set_, plan.hard_first_, plan.hard_second_);
}

// The whole scans from p, the first of which (with classes m) has at most kMaxStarts
// starts, one after the other as WholeScans takes them while each has so few:
// kDense at the first that has more, with its classes in m; kStopped, with nothing
// of that scan done and its classes in m, where it cannot be taken (as WholeScan
// cannot: the output may lack room, or a group cannot settle a start); kDone where
// whole scans end. last: the last start of a whole scan (see WholeScans).
//
// In a scan, from its first start on, each start that no match before it covers is
// settled, and where its outcome replaces, the gap before it is copied and its
// output stored. A start whose pair may be hard is settled by the settle tables
// where they hold (kByTables) and name its winner, or that no entry of two bytes or
// more wins; else by its group. A match may reach past the scan, and the next scan
// then starts behind it. No entry has one byte, so every start is hard.
template <class K, bool kByTables, bool kFold, bool kLong>
ZANTRIX_AVX2 inline whole_scan::SparseEnd SparseScansOf(const BinaryPlan& plan, const uint8_t* in,
                                                        int32_t last, int32_t out_limit,
                                                        uint8_t* out, int32_t& o, int32_t& p,
                                                        int64_t& replaced, ScanMasks& m) {
  // Locals, and pointers rather than offsets through references: the stores through
  // out may alias anything a reference or member names.
  const BinaryPlan::Outcome* const outcomes = plan.outcomes_.data();
  const BinaryPlan::Candidate* const items = plan.items_.data();
  // The third byte as the heads compare it, folded where case is ignored (kFold).
  const uint8_t* const fold = plan.fold_.data();
  const uint8_t* const rows = plan.pair_row_.get();
  const uint16_t* const thirds = plan.third_outcome_.data();
  const std::ptrdiff_t more_per_start = plan.longest_out_ - 1;
  const uint8_t* at = in + p;
  uint8_t* to = out + o;
  const uint8_t* const end = in + last;          // the last scan's first byte
  uint8_t* const limit = out + out_limit;
  int64_t count = 0;
  uint64_t hard = m.hard;
  whole_scan::SparseEnd why = whole_scan::SparseEnd::kDone;
  for (;;) {
    uint64_t starts = hard;
    // Room for every start with the longest output, every other position one byte
    // (see Room): the scan's last step ends below out_limit.
    if (to + kScanWidth + std::popcount(starts) * more_per_start >= limit) {
      why = whole_scan::SparseEnd::kStopped;
      break;
    }
    // Written behind to, and taken only once every start is settled: where one
    // cannot be, the bytes written are left to the steps that follow to write over.
    uint8_t* put = to;
    const uint8_t* from = at;  // the first byte not yet copied or replaced
    // The next scan's classes, while this scan's starts are laid, since its scan need
    // not wait for them: good unless a match reaches past this scan (rare). As at is
    // at most end, the read ends within the slack behind the data.
    const uint8_t* const next_at = at + kScanWidth;
    ClassMasks c = ScanClasses(plan, next_at);
    // Counted as they are laid, one live value fewer in the loop; the count of the
    // scans before is kept aside for a scan that cannot be taken.
    const int64_t count_before = count;
    for (; starts != 0; starts &= starts - 1) {
      const int32_t j = std::countr_zero(starts);
      const uint8_t* const here = at + j;
      // Covered by the match before: rare, so a branch that stays well guessed and
      // keeps the next start's look-ups from waiting for this step's length.
      if (here < from) continue;
      uint32_t outcome = uint32_t{here[0]} * uint32_t{sizeof(BinaryPlan::Outcome)};
      unsigned value = BinaryPlan::kByGroup;
      if constexpr (kByTables) {
        value = thirds[unsigned{rows[Load16(here)]} * 256 + (kFold ? fold[here[2]] : here[2])];
        if (value != BinaryPlan::kNoLonger && value < BinaryPlan::kByThisGroup) {
          outcome = (value & BinaryPlan::kOutcomeNumber) * uint32_t{sizeof(BinaryPlan::Outcome)};
        }
      }
      if (value >= BinaryPlan::kByThisGroup && !SettleByGroup(plan, here, value, outcome)) break;
      const BinaryPlan::Outcome& step = OutcomeAt(outcomes, outcome);
      if (step.in_len == 0) continue;  // the byte is copied as it stands
      K::CopyScan(put, from, here - from);
      put += here - from;
      std::memcpy(put, step.bytes, 16);
      if (kLong && step.out_len > 16) {
        std::memcpy(put, items[step.item].replacement, step.out_len);
      }
      put += step.out_len;
      from = here + step.in_len;
      ++count;
    }
    if (starts != 0) {  // a start that its group cannot settle
      count = count_before;
      why = whole_scan::SparseEnd::kStopped;
      break;
    }
    const std::ptrdiff_t rest = at + kScanWidth - from;
    K::CopyScan(put, from, rest);
    to = put + std::max<std::ptrdiff_t>(rest, 0);
    at = std::max(from, next_at);
    // On to the next scan that has a start, copying those that have none.
    for (;;) {
      if (at > end || to + kScanWidth >= limit) break;
      if (at != next_at) c = ScanClasses(plan, at);
      hard = c.second & c.third;
      if (hard != 0) break;
      std::memcpy(to, at, kScanWidth);
      to += kScanWidth;
      at += kScanWidth;
    }
    if (at > end || to + kScanWidth >= limit) break;
    if (std::popcount(hard) > kMaxStarts) {
      why = whole_scan::SparseEnd::kDense;
      break;
    }
  }
  m = {hard, 0};
  o = static_cast<int32_t>(to - out);
  p = static_cast<int32_t>(at - in);
  replaced += count;
  return why;
}

template <class K>
ZANTRIX_AVX2 inline whole_scan::SparseEnd SparseScans(const BinaryPlan& plan, const uint8_t* in,
                                                      int32_t last, int32_t out_limit,
                                                      uint8_t* out, int32_t& o, int32_t& p,
                                                      int64_t& replaced, ScanMasks& m) {
  // The choices of every step made once, so that the loop keeps its few values in
  // registers.
  const auto run = [&]<bool kByTables, bool kFold, bool kLong>() {
    return SparseScansOf<K, kByTables, kFold, kLong>(plan, in, last, out_limit, out, o, p,
                                                     replaced, m);
  };
  if (!plan.settle_by_tables_) {
    return plan.long_outcomes_ ? run.template operator()<false, false, true>()
                               : run.template operator()<false, false, false>();
  }
  if (plan.ignore_case_) {
    return plan.long_outcomes_ ? run.template operator()<true, true, true>()
                               : run.template operator()<true, true, false>();
  }
  return plan.long_outcomes_ ? run.template operator()<true, false, true>()
                             : run.template operator()<true, false, false>();
}

// The kernels K, with the scans of few starts taken by SparseScans.
template <class K>
struct WithSparseScans : K {
  static constexpr bool kSparse = true;
  static constexpr int kMaxSparseStarts = kMaxStarts;
  // Not inlined into the dense scans, whose many live values would leave the
  // sparse loop's own few in memory.
  __attribute__((target(ZANTRIX_AVX2_TARGETS), noinline, flatten)) static whole_scan::SparseEnd
  SparseScans(const BinaryPlan& plan, const uint8_t* in, int32_t last, int32_t out_limit,
              uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced, ScanMasks& m) {
    return sparse_scan::SparseScans<K>(plan, in, last, out_limit, out, o, p, replaced, m);
  }
};

}  // namespace zantrix::sparse_scan

#endif
