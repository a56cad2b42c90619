// The steps of whole scans, written once: each level's kernels instantiate WholeScans
// with a policy class of its own (PlainKernels here, Avx2Kernels and Avx512Kernels in
// their files), which names the start scan, the scan copy, the outcome index, the
// group settle and, from AVX-512 up, the wide filter and the compressed output. The
// policies' kernels carry their level's target attribute, and each level's entry
// point is flattened under it, so that everything a scan calls is compiled for it.
// Included only by the files that instantiate it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/binary_plan.h"
#include "engine/byte_class_scan.h"

namespace zantrix::whole_scan {

// Steps that replace in one scan from which every position stores its outcome.
inline constexpr int kDenseEvents = 24;

// What the settling of a scan's positions found: the positions where an entry of
// two bytes or more wins, those of them where it has exactly two, and whether
// some position's group could not settle it.
struct Settled {
  uint64_t longer = 0;
  uint64_t two = 0;
  bool unsettled = false;
  // Every position's outcome is in index, the byte's own where no entry of two
  // bytes or more wins, so that the output needs no fill of its own.
  bool filled = false;
};

// The positions of hard, each settled on its own by its pair's group: the outcome of
// a position where an entry of two bytes or more wins goes to index, and the
// returned bits are those positions. heads: the bytes as the heads compare them.
inline Settled SettlePlain(const BinaryPlan& plan, const uint8_t* at, const uint8_t* heads,
                           uint64_t hard, uint32_t* index) {
  // First only the compares, with no branch; then the winners, which are fewer.
  uint8_t hits_at[kScanWidth];
  uint32_t group_at[kScanWidth];
  Settled s;
  for (; hard != 0; hard &= hard - 1) {
    const int32_t j = std::countr_zero(hard);
    const uint64_t head = Load64(heads + j);
    group_at[j] = GroupAt(plan, at + j, head);
    const BinaryPlan::Group& g = plan.groups_[group_at[j]];
    unsigned hits = 0;
    for (int k = 0; k < BinaryPlan::kGroupSize; ++k) hits |= unsigned{(head & g.mask[k]) == g.head[k]} << k;
    hits_at[j] = static_cast<uint8_t>(hits);
    s.longer |= uint64_t{hits != 0} << j;
  }
  for (uint64_t won = s.longer; won != 0; won &= won - 1) {
    const int32_t j = std::countr_zero(won);
    const unsigned hits = hits_at[j];
    index[j] = WinnerAt(group_at[j], hits);
    s.two |= uint64_t{hits == BinaryPlan::kTwoHits} << j;
    s.unsettled |= hits == BinaryPlan::kUnsettledHits;
  }
  return s;
}

// Whether the bytes at a position go on as the entry of a place longer than its head
// does, past the head that the group compared.
inline bool TailMatches(const BinaryPlan& plan, const uint8_t* at, const BinaryPlan::Outcome& step) {
  const BinaryPlan::Candidate& c = plan.items_[step.item];
  if (!plan.ignore_case_) {
    return std::memcmp(at + 8, c.search + 8, static_cast<size_t>(c.search_len - 8)) == 0;
  }
  for (int32_t k = 8; k < c.search_len; ++k) {
    if (plan.fold_[at[k]] != c.search[k]) return false;
  }
  return true;
}

// Where the winner of a position's compare is a place longer than its head, the rest
// of its entry confirmed: where it does not stand there, the next place that matches
// wins, in the places' order, which is the table's, so the first entry that matches
// still wins; where none is left, no entry of two bytes or more does. Only the
// positions whose heads matched a long place pay for it. The entries end before the
// data does, since a whole scan starts no later than longest_place_ before it.
inline void ConfirmLongPlaces(const BinaryPlan& plan, const uint8_t* at, const uint8_t* heads,
                              Settled& s, uint32_t* index) {
  const BinaryPlan::Outcome* const outcomes = plan.outcomes_.data();
  for (uint64_t won = s.longer & ~s.two; won != 0; won &= won - 1) {
    const int32_t j = std::countr_zero(won);
    if (OutcomeAt(outcomes, index[j]).in_len <= 8) continue;
    const uint64_t head = Load64(heads + j);
    const uint32_t group = GroupAt(plan, at + j, head);
    const BinaryPlan::Group& g = plan.groups_[group];
    unsigned hits = 0;
    for (int k = 0; k < BinaryPlan::kGroupSize; ++k) {
      hits |= unsigned{(head & g.mask[k]) == g.head[k]} << k;
    }
    for (; hits != 0; hits &= hits - 1) {
      const BinaryPlan::Outcome& step = OutcomeAt(outcomes, WinnerAt(group, hits));
      if (step.in_len <= 8 || TailMatches(plan, at + j, step)) break;
    }
    const uint64_t bit = uint64_t{1} << j;
    if (hits == 0) {
      // The byte's own outcome again, which the dense output stores.
      s.longer &= ~bit;
      index[j] = uint32_t{at[j]} * uint32_t{sizeof(BinaryPlan::Outcome)};
    } else {
      index[j] = WinnerAt(group, hits);
      if (hits == BinaryPlan::kTwoHits) s.two |= bit;
    }
  }
}

// The bytes of a scan as the groups' heads compare them: folded into folded where
// case is ignored, else the scan's own.
inline const uint8_t* Heads(const BinaryPlan& plan, const uint8_t* at, uint8_t* folded) {
  if (!plan.ignore_case_) return at;
  for (int32_t i = 0; i < kScanWidth + 8; ++i) folded[i] = plan.fold_[at[i]];
  return folded;
}

// The positions that the matches of two bytes or more cover, taken in order each
// where the one before does not cover it; and in reach, where the scan's steps end
// if the last match reaches past the scan, else kScanWidth or less.
//
// Between two matches of three bytes or more, and behind the last, the matches of
// exactly two bytes are taken without a loop: in a run of adjacent ones the first,
// third, fifth ... are, so it is the parity of a match's distance from the start of
// its run. Adding a run's lowest bit clears the run, so runs that start at an even
// position are told from those that start at an odd one. Only the longer matches,
// which are few, are taken one at a time.
inline uint64_t Covered(const BinaryPlan& plan, const Settled& s, const uint32_t* index,
                        int32_t& reach) {
  constexpr uint64_t kEven = 0x5555555555555555u;
  const uint64_t longer = s.longer & ~s.two;
  uint64_t covered = 0;
  int32_t from = 0;  // the first position that no match taken so far covers
  for (;;) {
    const uint64_t ahead = longer & ~BitsBelow(from);
    const int32_t next = ahead != 0 ? std::countr_zero(ahead) : kScanWidth;
    const uint64_t twos = s.two & BitsBelow(next) & ~BitsBelow(from);
    const uint64_t starts = twos & ~(twos << 1);
    const uint64_t even_runs = twos & ~(twos + (starts & kEven));
    const uint64_t taken = (even_runs & kEven) | (twos & ~even_runs & ~kEven);
    covered |= taken << 1;
    if (next == kScanWidth) {
      reach = (taken >> 63) != 0 ? kScanWidth + 1 : from;
      return covered;
    }
    if ((covered >> next) & 1u) {
      from = next + 1;
      continue;
    }
    from = next + OutcomeAt(plan.outcomes_.data(), index[next]).in_len;
    covered |= BitsBelow(from) & ~BitsBelow(next + 1);
  }
}

// Covered where no match of exactly two bytes stands, as on tables of long entries
// nearly every scan: then each match taken covers every position up to its end, and
// the matches are taken by one bit scan each, with none of the runs' arithmetic.
inline uint64_t CoveredLonger(const BinaryPlan& plan, uint64_t longer, const uint32_t* index,
                              int32_t& reach) {
  const BinaryPlan::Outcome* const outcomes = plan.outcomes_.data();
  uint64_t covered = 0;
  int32_t from = 0;  // the first position that no match taken so far covers
  for (uint64_t ahead = longer; ahead != 0; ahead &= ~BitsBelow(from)) {
    const int32_t next = std::countr_zero(ahead);
    from = next + OutcomeAt(outcomes, index[next]).in_len;
    covered |= BitsBelow(from) & ~BitsBelow(next + 1);
  }
  reach = from;
  return covered;
}

// The output of a scan's steps once every position's outcome is known. Where the
// steps that replace stand densely, each position stores its outcome, one
// fixed-size store and one length add, with no branch; elsewhere the bytes between
// two of them are copied as a block.
// by_byte: no position has a longer winner, so its byte alone names its outcome,
// and index is not looked at. long: some outcome of the table writes more than one
// store, and takes the general copy of its whole replacement behind the store.
template <class K, bool kByByte, bool kLong>
inline void Emit(const BinaryPlan& plan, const uint8_t* at, const uint32_t* index, uint64_t events,
                 int events_count, uint64_t covered, uint8_t* out, int32_t& o) {
  const auto outcome_at = [&](int32_t i) {
    return kByByte ? uint32_t{at[i]} * uint32_t{sizeof(BinaryPlan::Outcome)} : index[i];
  };
  // Locals: the stores through out may alias anything a reference or member names.
  const BinaryPlan::Outcome* const outcomes = plan.outcomes_.data();
  const BinaryPlan::Candidate* const items = plan.items_.data();
  const auto store_long = [&](uint8_t* to, const BinaryPlan::Outcome& step) {
    if constexpr (kLong) {
      if (step.out_len > 16) {
        std::memcpy(to, items[step.item].replacement, step.out_len);
      }
    }
  };
  if (events_count >= kDenseEvents) {
    uint8_t* to = out + o;
    // Without covered positions, as is most common, no mask is needed.
    const auto store = [&](int32_t i, bool any_covered) {
      const BinaryPlan::Outcome& step = OutcomeAt(outcomes, outcome_at(i));
      std::memcpy(to, step.bytes, 16);
      // A covered position's long copy is written over by the positions behind it,
      // or lies behind the output; the room check counts it all the same.
      store_long(to, step);
      to += any_covered ? step.out_len & (((covered >> i) & 1u) - 1u) : step.out_len;
    };
    const auto store_all = [&](bool any_covered) {
      for (int32_t i = 0; i < kScanWidth; i += 4) {
        store(i, any_covered);
        store(i + 1, any_covered);
        store(i + 2, any_covered);
        store(i + 3, any_covered);
      }
    };
    if (covered == 0) {
      store_all(false);
    } else {
      store_all(true);
    }
    o = static_cast<int32_t>(to - out);
    return;
  }
  // Every gap lies inside the scan, so one fixed-size copy of a scan's width takes
  // it whole; the slack behind the input and the output makes the excess harmless.
  uint8_t* to = out + o;
  const uint8_t* from = at;  // the first byte not yet copied or replaced
  for (; events != 0; events &= events - 1) {
    const uint8_t* const here = at + std::countr_zero(events);
    K::CopyScan(to, from, here - from);
    to += here - from;
    const BinaryPlan::Outcome& step = OutcomeAt(outcomes, outcome_at(static_cast<int32_t>(here - at)));
    std::memcpy(to, step.bytes, 16);
    store_long(to, step);
    to += step.out_len;
    from = here + step.in_len;
  }
  K::CopyScan(to, from, at + kScanWidth - from);
  to += std::max<std::ptrdiff_t>(at + kScanWidth - from, 0);
  o = static_cast<int32_t>(to - out);
}

// The kernels of the plain level. A policy with kWide also has WideFilter(plan, at),
// one with kCompressed WholeScanCompressed, taking a scan's steps as WholeScan does.
struct PlainKernels {
  static constexpr bool kWide = false;
  static constexpr bool kCompressed = false;
  // The marked positions are filtered by their first three bytes' classes (see
  // BinaryPlan::place_first_) before their groups; with PlaceClasses(plan, at), and
  // PlaceQuads(plan, at) for the quad filter (see BinaryPlan::quad_filter_), which
  // takes the classes' place where it holds.
  static constexpr bool kPlaceClasses = false;
  // The marked positions are tested against the place hashes before their groups
  // (see PlaceHashes).
  static constexpr bool kPlaceHashes = false;
  // The scan marks the hard pairs exactly, and tests the place tails where they
  // sharpen (see ScanPairs), so the shared pair map test is not asked.
  static constexpr bool kPairMap = false;
  // The bits set in x: without the processor's instruction, the compiler calls a
  // library function for std::popcount, which costs more than these few steps.
  static int CountBits(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
  }
  // The most positions of a scan that look up their pairs one at a time, past the
  // bytes that start no entry (see BinaryPlan::plain_start_bits_); where more are
  // left, every position looks its pair up, with no loop over them.
  static constexpr int kFewStarts = 16;
  // Every position's pair looked up once, eight of them gathered into a word: the
  // lone bits, and the hard pairs exactly, so that no pair map is asked behind the
  // byte classes. With kTails also the place tails, which the pair behind a
  // position's first byte gives (see BinaryPlan::kPlainTail), so that the hard
  // positions that no group place can go on from are dropped without a test of
  // their own; the tail of the last position is not looked at, and stays marked.
  // The third class stands for every position.
  template <bool kTails>
  static ClassMasks ScanPairs(const BinaryPlan& plan, const uint8_t* at) {
    constexpr uint64_t kLowBits = 0x0101010101010101u;
    constexpr uint64_t kGather = 0x0102040810204080u;
    constexpr int kTail = std::countr_zero(unsigned{BinaryPlan::kPlainTail});
    const uint8_t* const pairs = plan.plain_pairs_.get();
    if (plan.plain_start_bits_ != 0) {
      // Every byte that starts an entry has these bits set, as the lead bytes of
      // UTF-8 do: a byte that lacks one of them is told from the starts by word
      // arithmetic, eight at a time, and where the others are few only they look
      // up their pairs. In text most bytes are letters that start nothing.
      constexpr uint64_t kHighBits = 0x8080808080808080u;
      const uint64_t bits = uint64_t{plan.plain_start_bits_} * kLowBits;
      uint64_t maybe = 0;
      for (int32_t i = 0; i < kScanWidth; i += 8) {
        // Bit 7 of each byte that lacks one of the bits; no sum carries into the next.
        const uint64_t lacking = ~Load64(at + i) & bits;
        const uint64_t lacks = (((lacking & ~kHighBits) + ~kHighBits) | lacking) & kHighBits;
        maybe |= (((~lacks & kHighBits) >> 7) * kGather >> 56) << i;
      }
      if (CountBits(maybe) <= kFewStarts) {
        ClassMasks m{0, 0, ~uint64_t{0}};
        for (; maybe != 0; maybe &= maybe - 1) {
          const int32_t j = std::countr_zero(maybe);
          const unsigned v = pairs[Load16(at + j)];
          unsigned hard = (v >> 1) & 1u;
          if constexpr (kTails) {
            hard &= unsigned{j == kScanWidth - 1} | (pairs[Load16(at + j + 1)] >> kTail);
          }
          m.first |= uint64_t{v & 1u} << j;
          m.second |= uint64_t{hard} << j;
        }
        return m;
      }
    }
    uint64_t tail = 0;
    ClassMasks m{0, 0, ~uint64_t{0}};
    for (int32_t i = 0; i < kScanWidth; i += 8) {
      uint64_t word = 0;
      for (int32_t k = 0; k < 8; ++k) word |= uint64_t{pairs[Load16(at + i + k)]} << (8 * k);
      m.first |= ((word & kLowBits) * kGather >> 56) << i;
      m.second |= (((word >> 1) & kLowBits) * kGather >> 56) << i;
      if constexpr (kTails) tail |= (((word >> kTail) & kLowBits) * kGather >> 56) << i;
    }
    if constexpr (kTails) m.second &= tail >> 1 | uint64_t{1} << 63;
    return m;
  }
  // Where the tails do not sharpen (see BinaryPlan::place_tails_sharpen_), they
  // pass nearly every hard position, and gathering them costs more than it saves.
  static ClassMasks ScanClasses(const BinaryPlan& plan, const uint8_t* at) {
    return ScanPairs<false>(plan, at);
  }
  // A scan with at most kMaxSparseStarts starts, and those behind it, are taken by
  // SparseScans(plan, in, last, out_limit, out, o, p, replaced, m) (see
  // binary_sparse_scan.h), as WholeScans takes them, until a scan with more starts.
  static constexpr bool kSparse = false;
  static constexpr int kMaxSparseStarts = 0;
  // The n bytes of a gap inside a scan, and any up to the scan's width behind them.
  static void CopyScan(uint8_t* to, const uint8_t* from, std::ptrdiff_t) {
    std::memcpy(to, from, kScanWidth);
  }
  // The positions of the lone twos, by lone two into two_at, and all of them
  // returned: none, since the plain level leaves them to the groups.
  static uint64_t LoneTwos(const BinaryPlan&, const uint8_t*, uint64_t*) { return 0; }
  // Whether the outcomes of the positions that no group takes are filled in once the
  // steps are known, only where the output reads them (with FillIndex(at, taken,
  // index) for the dense output, and FillEveryIndex(at, index) before the groups
  // where lone bytes replace), or all of them before the groups: the plain level's
  // loop over every position compiles to a few vector moves, and a fill around the
  // groups' winners would not.
  static constexpr bool kLateIndex = false;
  static Settled Settle(const BinaryPlan& plan, const uint8_t* at, const uint8_t* heads,
                        uint64_t hard, uint32_t* index) {
    return SettlePlain(plan, at, heads, hard, index);
  }
};

// Whether the output has room for a scan's steps, count of which replace: each of
// them at most the longest output, every other position one byte, so that the
// scan's last step ends below out_limit. Asked once the scan's steps are known,
// since room for the longest output at every position would send the last few
// hundred bytes before every flush point step by step.
inline bool Room(const BinaryPlan& plan, int32_t o, int32_t out_limit, int count) {
  return o + (kScanWidth - count) + count * plan.longest_out_ < out_limit;
}

// The positions of maybe whose pairs are hard, by the pair map, and with kTails
// whose second and third bytes may also go on as a group place does, by the place
// tails: the byte classes mark every pair of a hard first byte and a hard second
// byte, and on large tables about half of those are no hard pair; in binary files
// most hard pairs of small tables stand in runs of zeros or of other bytes that no
// entry goes on with. Where a group compare is four scalar ones, a bit test or two
// first are cheaper.
template <bool kTails>
inline uint64_t HardPairs(const BinaryPlan& plan, const uint8_t* at, uint64_t maybe) {
  uint64_t hard = 0;
  for (; maybe != 0; maybe &= maybe - 1) {
    const int32_t j = std::countr_zero(maybe);
    const unsigned key = Load16(at + j);
    uint64_t bit = plan.hard_[key >> 6] >> (key & 63);
    if constexpr (kTails) {
      const unsigned tail = Load16(at + j + 1);
      bit &= plan.place_tails_[tail >> 6] >> (tail & 63);
    }
    hard |= (bit & 1u) << j;
  }
  return hard;
}

// The positions of maybe whose first four bytes may be those of a group place, by
// the place hash (see BinaryPlan::place_hash_): a bit test costs less than the group
// compare that a position of a run of zeros would otherwise take, only to find
// nothing.
inline uint64_t PlaceHashes(const BinaryPlan& plan, const uint8_t* at, uint64_t maybe) {
  uint64_t passed = 0;
  for (; maybe != 0; maybe &= maybe - 1) {
    const int32_t j = std::countr_zero(maybe);
    passed |= uint64_t{PlaceHashHas(plan, PlaceSpot(Load32(at + j)))} << j;
  }
  return passed;
}

// A whole scan's steps at once, where they lie before the refill point, every entry
// that may match in it ends before the data does, and the output has room for the
// longest output of every one of them. The outcome at each marked position is
// worked out on its own, so that their look-ups overlap instead of waiting for one
// another; then the matches of two bytes or more are taken in order, each one not
// covered by the one before; last the output is stored. m: the scan's byte classes,
// with a superset of the hard pairs. False, with nothing done, when a position's
// group cannot settle it.
template <class K>
inline bool WholeScan(const BinaryPlan& plan, const uint8_t* at, uint8_t* out, int32_t& o,
                      int32_t out_limit, int32_t& p, int64_t& replaced,
                      const ScanMasks& m) {
  if constexpr (K::kCompressed) {
    return K::WholeScanCompressed(plan, at, out, o, out_limit, p, replaced, m);
  }
  if (m.hard == 0) {
    const int count = K::CountBits(m.lone);
    if (!Room(plan, o, out_limit, count)) return false;
    if (plan.long_outcomes_) {
      Emit<K, true, true>(plan, at, nullptr, m.lone, count, 0, out, o);
    } else {
      Emit<K, true, false>(plan, at, nullptr, m.lone, count, 0, out, o);
    }
    replaced += count;
    p += kScanWidth;
    return true;
  }
  // Position -> its outcome, by its offset in outcomes_ (see kLateIndex).
  uint32_t index[kScanWidth];
  if constexpr (!K::kLateIndex) {
    for (int32_t i = 0; i < kScanWidth; ++i) {
      index[i] = uint32_t{at[i]} * uint32_t{sizeof(BinaryPlan::Outcome)};
    }
  }
  // Where a lone two stands; these positions are among the marked ones, since a lone
  // two's pair is hard.
  uint64_t two_at[BinaryPlan::kMaxLoneTwos] = {};
  const uint64_t two = K::LoneTwos(plan, at, two_at);
  uint64_t hard = m.hard & ~two;
  if constexpr (K::kWide) hard &= K::WideFilter(plan, at);
  // Where the settle tables hold, their look-up of a position's pair and third byte
  // tells it more than the classes of its first three bytes do, for about the cost
  // of the classes' vector test of a scan: on dense tables the classes let nearly
  // every hard position through.
  if constexpr (K::kPlaceClasses) {
    if (hard != 0 && plan.quad_filter_) {
      hard &= K::PlaceQuads(plan, at);
    } else if (hard != 0 && plan.place_classes_sharpen_ && !plan.settle_by_tables_) {
      hard &= K::PlaceClasses(plan, at);
    }
  }
  if constexpr (K::kPlaceHashes) {
    if (hard != 0 && plan.place_hash_holds_) hard = PlaceHashes(plan, at, hard);
  }
  if constexpr (K::kPairMap) {
    if (plan.place_tails_sharpen_) {
      hard = HardPairs<true>(plan, at, hard);
    } else if (plan.pair_map_sharpens_) {
      hard = HardPairs<false>(plan, at, hard);
    }
  }
  if ((hard | two | m.lone) == 0) {
    // The filters told every marked position from the places, and no byte has an
    // entry of its own: on tables of long entries most scans, which take no step
    // and are copied as they stand.
    std::memcpy(out + o, at, kScanWidth);
    o += kScanWidth;
    p += kScanWidth;
    return true;
  }
  uint8_t folded[kScanWidth + 8];
  const uint8_t* const heads = Heads(plan, at, folded);
  Settled settled;
  // Where lone bytes replace and the groups settle the hard positions, the outcomes
  // of every position are filled in at once, before the groups write their winners:
  // eight vector stores cost less than the loop over the lone steps behind them,
  // whose exit, at a different step on every scan, is mispredicted. The settle
  // tables fill in every position themselves, and without lone bytes the loop has
  // nothing to do.
  bool filled_first = false;
  if constexpr (K::kLateIndex) {
    if (m.lone != 0 && (!plan.settle_by_tables_ || hard == 0)) {
      K::FillEveryIndex(at, index);
      filled_first = true;
    }
  }
  if (hard != 0) {
    settled = K::Settle(plan, at, heads, hard, index);
    if (settled.unsettled) return false;
    if (plan.confirms_) ConfirmLongPlaces(plan, at, heads, settled, index);
  }
  const uint64_t by_group = settled.longer;
  settled.longer |= two;
  settled.two |= two;
  int32_t reach;
  const uint64_t covered = settled.two == 0 ? CoveredLonger(plan, settled.longer, index, reach)
                                            : Covered(plan, settled, index, reach);
  const uint64_t events = (m.lone | settled.longer) & ~covered;
  const int count = K::CountBits(events);
  if (!Room(plan, o, out_limit, count)) return false;
  // The dense output reads every position's outcome, the block copy only those of
  // the steps that replace: on most scans a few, or none.
  if constexpr (K::kLateIndex) {
    if (settled.filled || filled_first) {
      // Every position is filled in already.
    } else if (count >= kDenseEvents) {
      K::FillIndex(at, by_group, index);
    } else {
      for (uint64_t x = events & ~settled.longer; x != 0; x &= x - 1) {
        const int32_t j = std::countr_zero(x);
        index[j] = uint32_t{at[j]} * uint32_t{sizeof(BinaryPlan::Outcome)};
      }
    }
  }
  for (int k = 0; k < plan.lone_twos_ && two != 0; ++k) {
    for (uint64_t x = two_at[k]; x != 0; x &= x - 1) {
      index[std::countr_zero(x)] = plan.lone_two_outcome_[static_cast<size_t>(k)];
    }
  }
  if (plan.long_outcomes_) {
    Emit<K, false, true>(plan, at, index, events, count, covered, out, o);
  } else {
    Emit<K, false, false>(plan, at, index, events, count, covered, out, o);
  }
  replaced += count;
  p += std::max(reach, kScanWidth);
  return true;
}

// How the sparse scans (see PlainKernels::kSparse) end: where whole scans end, at a
// scan that a group cannot settle (m holding its classes), or at a scan with more
// starts than they take (m holding its classes).
enum class SparseEnd { kDone, kStopped, kDense };

// Whole scans one after the other from p while they lie before the refill point,
// every entry that may match in them ends before the data does, and the output has
// room for the longest output of every step (see WholeScan); a scan without any
// start is copied as it is. True, with the byte classes of the scan at p in m, when
// that scan's groups cannot settle it.
template <class K>
inline bool WholeScans(const BinaryPlan& plan, const uint8_t* in, int32_t data_end,
                       int32_t in_limit, int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p,
                       int64_t& replaced, ScanMasks& m) {
  // The last start, from which every entry that a group compares ends before the data.
  const int32_t last = std::min(in_limit, data_end - plan.longest_place_) - kScanWidth;
  // A scan without any start writes its bytes; the others ask whether their
  // output has room once their steps are known.
  while (p <= last && o + kScanWidth < out_limit) {
    const uint8_t* const at = in + p;
    // The groups settle the superset of the hard pairs that the byte classes give
    // as cheaply as the pair map would tell the hard ones apart.
    const ClassMasks c = K::ScanClasses(plan, at);
    m = {c.second & c.third, c.first};
    if ((m.hard | m.lone) == 0) {
      std::memcpy(out + o, at, kScanWidth);
      o += kScanWidth;
      p += kScanWidth;
    } else if constexpr (!K::kSparse) {
      if (!WholeScan<K>(plan, at, out, o, out_limit, p, replaced, m)) return true;
    } else {
      if (std::popcount(m.hard | m.lone) <= K::kMaxSparseStarts) {
        const SparseEnd end = K::SparseScans(plan, in, last, out_limit, out, o, p, replaced, m);
        if (end == SparseEnd::kStopped) return true;
        if (end == SparseEnd::kDone) return false;
        // A scan with more starts, whose classes m holds, at p.
      }
      if (!WholeScan<K>(plan, in + p, out, o, out_limit, p, replaced, m)) return true;
    }
  }
  return false;
}

}  // namespace zantrix::whole_scan
