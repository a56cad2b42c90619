// The binary matcher's plain steps: the match at a position through the whole
// table, the runs of steps between the starts that the start scan marks, and the
// choice of the level's whole scans; and the whole scans of the plain level.
#include "engine/binary_matcher.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "engine/binary_plain_scan.h"
#include "engine/binary_whole_scan.h"

namespace zantrix {
namespace {

// Up to 16 bytes by a fixed-size copy, which compiles to two moves; the slack behind
// the buffers and behind the replacements makes the excess harmless.
inline void CopyShort(uint8_t* to, const uint8_t* from, int32_t n) {
  if (n <= 16) {
    std::memcpy(to, from, 16);
  } else {
    std::memcpy(to, from, static_cast<size_t>(n));
  }
}

// The one byte that stands second in every entry, where a single byte starts them
// all and has no one-byte entry: the start byte followed by any other byte has an
// empty list, so that no entry can match there. Else -1. (A one-byte entry stands
// in every list of its byte's pairs, so the lists alone would say so too; the pair
// scan must never pass over a byte that matches by itself.)
int OnlySecondByte(const BinaryPlan& plan) {
  if (plan.single_start_ < 0 || plan.lone_[plan.single_start_] != nullptr) return -1;
  int second = -1;
  for (int b = 0; b < 256; ++b) {
    const uint8_t pair[2] = {static_cast<uint8_t>(plan.single_start_), static_cast<uint8_t>(b)};
    const unsigned list = plan.pair_list_[Load16(pair)] & ~BinaryPlan::kSplitList;
    if (plan.list_begin_[list] == plan.list_begin_[list + 1]) continue;
    if (second >= 0) return -1;
    second = b;
  }
  return second;
}

}  // namespace

// A byte that can start no entry is copied without touching the table at all. At a
// byte that can, the next byte picks the list of the only entries that can match
// there (see BinaryPlan). A large table therefore costs little more than a small one.
BinaryMatcher::BinaryMatcher(const PairTable& table, bool ignore_case,
                             const MatcherOptions& options)
    : plan_(table, ignore_case) {
#ifdef ZANTRIX_VECTOR_KERNELS
  const SimdLevel level = options.level;
#else
  const SimdLevel level = SimdLevel::kPlain;
#endif
  scan_classes_ = ScanClassesFor(level);
  pair_scan_ = PairScanFor(level);
  single_second_ = OnlySecondByte(plan_);
  // Working out a scan's steps side by side pays on every table with more than one
  // start byte: a scan without any start is copied as cheaply as before.
  if (!options.whole_scans) return;
  whole_scans_ = WholeScansPlain;
  // Vector whole scans copy the bytes between starts nearly as fast as memchr finds
  // them, so that one start in 16 bytes is dense enough to hand over; the plain ones
  // do not, and hand over only where the starts stand much more densely.
  dense_start_ = level >= SimdLevel::kAvx2 ? 16 : 4;
#ifdef ZANTRIX_VECTOR_KERNELS
  // Where one-byte entries replace, a scan's starts are its bytes that have one, which
  // on tables of many short entries stand in most scans, a few to a dozen: there the
  // dense scan takes a dozen starts faster than they are settled one after the other.
  // Where the place hash holds, every place has four bytes or more, and the dense
  // scans' quad or wide filter tells the marked positions of a scan from the places
  // 64 at a time, for less than the sparse scans' test of each.
  const bool sparse =
      options.sparse_scans && plan_.lone_set_.Empty() && !plan_.place_hash_holds_;
  if (level >= SimdLevel::kAvx512) {
    // Where most hard pairs are those of groups that take their pair as a whole, as
    // in a code page turned back, the filter's pair bits pass nearly every marked
    // position, as the place classes would: it costs each scan its look-ups and
    // spares few group compares.
    const bool wide =
        options.wide_filter && plan_.wide_filter_holds_ && plan_.place_classes_sharpen_;
    whole_scans_ = avx512::WholeScansFor(
        wide, options.compress_emit && plan_.compressed_planes_ > 0, sparse);
  } else if (level >= SimdLevel::kAvx2) {
    whole_scans_ = avx2::WholeScansFor(sparse);
  }
#endif
}

bool BinaryMatcher::SameFolded(const uint8_t* at, const Candidate& c) const {
  for (int32_t k = 0; k < c.search_len; ++k) {
    if (plan_.fold_[at[k]] != c.search[k]) return false;
  }
  return true;
}

// The first entry in table order whose search bytes stand at, by the group of the
// position's pair as a whole scan settles it: the first place whose head matches and,
// for a place longer than its head, whose rest stands there too; where no place does,
// the byte's own one-byte entry, which the list ends with. Sets hit and returns true,
// or false where the group cannot settle the position. REQUIRES: every entry of a
// group place ends before the data does.
inline bool BinaryMatcher::MatchByGroup(const uint8_t* at, const Candidate** hit) const {
  uint64_t head = Load64(at);
  if (plan_.ignore_case_) {
    head = 0;
    for (int k = 7; k >= 0; --k) head = head << 8 | plan_.fold_[at[k]];
  }
  const uint32_t group = GroupAt(plan_, at, head);
  const BinaryPlan::Group& g = plan_.groups_[group];
  unsigned hits = 0;
  for (int k = 0; k < BinaryPlan::kGroupSize; ++k) {
    hits |= unsigned{(head & g.mask[k]) == g.head[k]} << k;
  }
  if (hits == BinaryPlan::kUnsettledHits) return false;
  for (; hits != 0; hits &= hits - 1) {
    const BinaryPlan::Outcome& step = OutcomeAt(plan_.outcomes_.data(), WinnerAt(group, hits));
    if (step.in_len <= 8 || whole_scan::TailMatches(plan_, at, step)) {
      *hit = &plan_.items_[step.item];
      return true;
    }
  }
  *hit = plan_.lone_[at[0]];
  return true;
}

// The first entry in table order whose search bytes stand at p, none running past
// data_end, or nullptr. A long list, where the entries of the group place stand well
// before the data's end, is settled by its group rather than walked entry by entry:
// a frequent pair with many entries (zeros in binary files) costs each step that
// meets it a walk of most of them otherwise. REQUIRES: p < data_end; 16 readable
// bytes behind data_end.
inline const BinaryMatcher::Candidate* BinaryMatcher::Match(const uint8_t* buf, int32_t p,
                                                            int32_t data_end) const {
  constexpr std::ptrdiff_t kWalked = 4;  // the longest list walked where a group could settle
  if (p + 1 == data_end) return plan_.lone_[buf[p]];
  const unsigned list = plan_.pair_list_[Load16(buf + p)] & ~BinaryPlan::kSplitList;
  const Candidate* c = plan_.items_.data() + plan_.list_begin_[list];
  const Candidate* const last = plan_.items_.data() + plan_.list_begin_[list + 1];
  const uint8_t* at = buf + p;
  const int32_t room = data_end - p;
  if (last - c > kWalked && room >= plan_.longest_place_) {
    const Candidate* hit = nullptr;
    if (MatchByGroup(at, &hit)) return hit;
  }
  if (!plan_.ignore_case_) {
    for (; c != last; ++c) {
      if ((Load64(at) & c->head_mask) == c->head && c->search_len <= room &&
          (c->search_len <= 8 ||
           std::memcmp(at + 8, c->search + 8, static_cast<size_t>(c->search_len - 8)) == 0)) {
        return c;
      }
    }
    return nullptr;
  }
  for (; c != last; ++c) {
    if (c->search_len <= room && SameFolded(at, *c)) return c;
  }
  return nullptr;
}

// Two bits per position of [at, at + kScanWidth): hard where the byte and the one
// behind it may need the whole table, lone where the byte's one-byte entry wins
// unless an entry of two bytes or more does. Built without a branch, so that how densely
// the starts stand costs no guessing. A byte behind the data is slack or stale; a
// false bit there only costs a Match, which knows where the data ends, and a missing
// one at the last byte is harmless, since no entry of two bytes can match there.
inline ScanMasks BinaryMatcher::Scan(const uint8_t* at) const {
  if (scan_classes_ == ScanClassesScalar) {
    // The plain level's pair look-ups give the same bits in one pass.
    const ClassMasks c = whole_scan::PlainKernels::ScanPairs<false>(plan_, at);
    return {c.second, c.first};
  }
  const ClassMasks c = scan_classes_(at, plan_.lone_set_, plan_.hard_first_, plan_.hard_second_);
  ScanMasks m{0, c.first};
  // The byte classes give a superset of the hard pairs; the pair map settles each.
  for (uint64_t maybe = c.second & c.third; maybe != 0; maybe &= maybe - 1) {
    const int i = std::countr_zero(maybe);
    const unsigned key = Load16(at + i);
    m.hard |= ((plan_.hard_[key >> 6] >> (key & 63)) & 1u) << i;
  }
  return m;
}

// One step through the whole table at p < data_end; returns the replacements.
inline int64_t BinaryMatcher::TableStep(const uint8_t* in, int32_t data_end, int32_t& p,
                                        uint8_t* out, int32_t& o) const {
  if (const Candidate* hit = Match(in, p, data_end)) {
    CopyShort(out + o, hit->replacement, hit->replacement_len);
    o += hit->replacement_len;
    p += hit->search_len;
    return 1;
  }
  out[o++] = in[p++];
  return 0;
}

int64_t BinaryMatcher::Step(CopyWindow& w) const {
  if (w.in_pos >= w.data_end) return 0;
  return TableStep(w.in, w.data_end, w.in_pos, w.out, w.out_pos);
}

int64_t BinaryMatcher::Run(CopyWindow& w, int32_t in_limit, int32_t out_limit) const {
  return plan_.single_start_ >= 0 ? RunSingle(w, in_limit, out_limit) : RunMany(w, in_limit, out_limit);
}

// One byte can start an entry: the bytes between two of them are found by memchr
// (or by a scan for the pair that every entry begins with, where there is one) and
// copied whole. Where that byte stands densely, as zeros do in binary files,
// memchr finds little to skip and every start walks its list, so once more than one
// position in dense_start_ has been a start, the rest of the run goes the way of many
// start bytes, whose whole scans settle the starts side by side. Both take the very
// same steps, and the hand-over falls between two of them. The density is that of
// the latest stretch of at least kLookedAt bytes, not of all the run so far: a
// file's sparse part (code, text) must not hide the dense part behind it (its tables
// of zeros) for the rest of a block. The stretch is short, since every run, and so
// every block's, starts here again, and where the starts stand densely each of them
// walks its list until the hand-over.
int64_t BinaryMatcher::RunSingle(CopyWindow& w, int32_t in_limit, int32_t out_limit) const {
  constexpr int32_t kLookedAt = 64;
  const int32_t dense_start = dense_start_;
  const uint8_t* const in = w.in;
  uint8_t* const out = w.out;
  int32_t in_pos = w.in_pos;
  int32_t out_pos = w.out_pos;
  int64_t replaced = 0;
  int32_t stretch = w.in_pos;  // where the stretch whose starts are counted begins
  int32_t starts = 0;
  // Counts a start whose step ends before q; whether the stretch up to q is dense.
  const auto dense_to = [&](int32_t q) {
    ++starts;
    if (q - stretch < kLookedAt) return false;
    if (starts * dense_start > q - stretch) return whole_scans_ != nullptr;
    stretch = q;
    starts = 0;
    return false;
  };
  // The next position in [from, to) where an entry may match, or to: the start
  // byte, or where every entry begins with the same pair, that pair.
  const auto start = static_cast<uint8_t>(plan_.single_start_);
  const int second = single_second_;
  const auto next_start = [&](int32_t from, int32_t to) {
    if (second >= 0) return pair_scan_(in, from, to, start, static_cast<uint8_t>(second));
    const void* at = std::memchr(in + from, start, static_cast<size_t>(to - from));
    return at ? static_cast<int32_t>(static_cast<const uint8_t*>(at) - in) : to;
  };
  bool dense = false;
  for (;;) {
    const int32_t end = in_pos + std::min(in_limit - in_pos, out_limit - out_pos);
    if (end <= in_pos) break;
    int32_t p = in_pos;
    const Candidate* hit = nullptr;
    for (;;) {
      p = next_start(p, end);
      if (p == end) break;
      hit = Match(in, p, w.data_end);
      if (hit) break;
      ++p;
      // The byte at p - 1 was copied by the step that found no entry there.
      dense = dense_to(p);
      if (dense) break;
    }
    CopyShort(out + out_pos, in + in_pos, p - in_pos);
    out_pos += p - in_pos;
    in_pos = p;
    if (!hit) break;
    CopyShort(out + out_pos, hit->replacement, hit->replacement_len);
    out_pos += hit->replacement_len;
    in_pos += hit->search_len;
    ++replaced;
    dense = dense_to(in_pos);
    if (dense) break;
  }
  w.in_pos = in_pos;
  w.out_pos = out_pos;
  // The step just taken may have been the run's last one.
  if (dense && in_pos < in_limit && out_pos < out_limit) replaced += RunMany(w, in_limit, out_limit);
  return replaced;
}

// Many start bytes. Positions where no entry of two bytes or more can win are the
// common case of a dense table; there the byte's expansion decides (one fixed-size
// store and one length add per byte), and where the whole scan holds no start at all
// its bytes are copied as one block. The other positions, marked by the start scan,
// go through the whole table. A scan is expanded without a test per byte only when
// it lies before the refill point and the output has room for its longest
// expansion, so that no flush or refill falls inside it.
int64_t BinaryMatcher::RunMany(CopyWindow& w, int32_t in_limit, int32_t out_limit) const {
  const uint8_t* const in = w.in;
  uint8_t* const out = w.out;
  const int32_t data_end = w.data_end;
  const int32_t whole_room = kScanWidth * plan_.max_expansion_;
  const bool plain_scan = scan_classes_ == ScanClassesScalar;
  int32_t p = w.in_pos;
  int32_t o = w.out_pos;
  int64_t replaced = 0;
  while (p < in_limit && o < out_limit) {
    ScanMasks m;
    const bool scanned =
        whole_scans_ && whole_scans_(plan_, in, data_end, in_limit, out_limit, out, o, p, replaced, m);
    if (p >= in_limit || o >= out_limit) break;
    const int32_t base = p;
    // The plain scans drop from their marks the hard positions that the place
    // tails tell apart, which the steps below must not: a byte whose one-byte
    // entry's replacement is no expansion is taken through the table.
    if (!scanned || (plain_scan && plan_.place_tails_sharpen_)) m = Scan(in + base);
    if (m.hard == 0 && base + kScanWidth <= in_limit && o + whole_room < out_limit) {
      if (m.lone == 0) {
        std::memcpy(out + o, in + p, kScanWidth);
        o += kScanWidth;
      } else {
        for (int32_t i = 0; i < kScanWidth; ++i) {
          const uint8_t b = in[p + i];
          std::memcpy(out + o, plan_.expansion_[b].bytes, 16);
          o += plan_.expansion_len_[b];
        }
        replaced += std::popcount(m.lone);
      }
      p += kScanWidth;
      continue;
    }
    // Step by step from one start to the next: the bytes between are copied as
    // they are, a lone byte is expanded, a marked position goes through the table.
    // Near the end of the output's room every byte is tested on its own.
    const int32_t limit = std::min(base + kScanWidth, in_limit);
    const uint64_t starts = m.lone | m.hard;
    while (p < limit && o + whole_room < out_limit) {
      const uint64_t ahead = starts >> (p - base);
      const int32_t next = std::min(ahead ? p + std::countr_zero(ahead) : limit, limit);
      CopyShort(out + o, in + p, next - p);
      o += next - p;
      p = next;
      if (p == limit) break;
      if ((m.hard >> (p - base)) & 1u) {
        replaced += TableStep(in, data_end, p, out, o);
      } else {
        std::memcpy(out + o, plan_.expansion_[in[p]].bytes, 16);
        o += plan_.expansion_len_[in[p]];
        ++p;
        ++replaced;
      }
      if (o >= out_limit) goto done;
    }
    while (p < limit) {
      if ((m.hard >> (p - base)) & 1u) {
        replaced += TableStep(in, data_end, p, out, o);
      } else {
        const uint8_t b = in[p++];
        std::memcpy(out + o, plan_.expansion_[b].bytes, 16);
        o += plan_.expansion_len_[b];
        replaced += plan_.expansion_replaces_[b];
      }
      if (o >= out_limit) goto done;
    }
  }
done:
  w.in_pos = p;
  w.out_pos = o;
  return replaced;
}


namespace {

// The plain kernels where the place bits hold (see BinaryPlan::plain_places_): the
// hard positions whose group may find a winner first, by a bit test or two, which
// cost much less than a group compare; on such tables most hard positions find none.
struct PlainPlaceKernels : whole_scan::PlainKernels {
  static whole_scan::Settled Settle(const BinaryPlan& plan, const uint8_t* at,
                                    const uint8_t* heads, uint64_t hard, uint32_t* index) {
    const uint8_t* const pairs = plan.plain_pairs_.get();
    uint64_t kept = 0;
    for (uint64_t x = hard; x != 0; x &= x - 1) {
      const int32_t j = std::countr_zero(x);
      const unsigned pass = unsigned{(pairs[Load16(at + j)] & BinaryPlan::kPlainWhole) != 0} |
                            PlainPlaceHas(plan, PlainPlaceSpot(Load32(heads + j)));
      kept |= uint64_t{pass} << j;
    }
    if (kept == 0) return {};
    return whole_scan::SettlePlain(plan, at, heads, kept, index);
  }
};

// The plain kernels where many hard pairs name their outcome alone (see
// BinaryPlan::kPlainTwo): their positions take the entry of two bytes at once, and
// only the others are settled by their groups.
struct PlainTwoKernels : whole_scan::PlainKernels {
  static whole_scan::Settled Settle(const BinaryPlan& plan, const uint8_t* at,
                                    const uint8_t* heads, uint64_t hard, uint32_t* index) {
    const uint8_t* const pairs = plan.plain_pairs_.get();
    const uint16_t* const lists = plan.pair_list_.get();
    uint64_t twos = 0;
    for (uint64_t x = hard; x != 0; x &= x - 1) {
      const int32_t j = std::countr_zero(x);
      const unsigned key = Load16(at + j);
      const bool two = (pairs[key] & BinaryPlan::kPlainTwo) != 0;
      // No branch: the outcome is stored either way, the position's own where it
      // is none of them.
      const uint32_t winner = WinnerAt(lists[key], BinaryPlan::kTwoHits);
      index[j] = two ? winner : index[j];
      twos |= uint64_t{two} << j;
    }
    whole_scan::Settled s;
    if ((hard & ~twos) != 0) s = whole_scan::PlainKernels::Settle(plan, at, heads, hard & ~twos, index);
    s.longer |= twos;
    s.two |= twos;
    return s;
  }
};

// The kernels K whose scan also tests the place tails (see PlainKernels::ScanPairs).
template <class K>
struct WithTails : K {
  static ClassMasks ScanClasses(const BinaryPlan& plan, const uint8_t* at) {
    return whole_scan::PlainKernels::ScanPairs<true>(plan, at);
  }
};

template <class K>
bool WholeScansOf(const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
                  int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                  ScanMasks& m) {
  if (plan.place_tails_sharpen_) {
    return whole_scan::WholeScans<WithTails<K>>(plan, in, data_end, in_limit, out_limit, out, o, p,
                                                replaced, m);
  }
  return whole_scan::WholeScans<K>(plan, in, data_end, in_limit, out_limit, out, o, p, replaced, m);
}

}  // namespace

// Not flattened: the plain level has no target of its own to compile the scans for.
bool WholeScansPlain(const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
                     int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                     ScanMasks& m) {
  if (plan.plain_twos_) {
    return WholeScansOf<PlainTwoKernels>(plan, in, data_end, in_limit, out_limit, out, o, p,
                                         replaced, m);
  }
  // The tables after the pairs named alone: settling a scan by them has a fixed
  // cost, which a code page turned back, with a hard position every few bytes and
  // most of them such pairs, does not earn back (about 1.45 times as long there).
  if (plan.settle_by_tables_) {
    return PlainTableScans(plan, in, data_end, in_limit, out_limit, out, o, p, replaced, m);
  }
  if (plan.plain_places_filter_) {
    return WholeScansOf<PlainPlaceKernels>(plan, in, data_end, in_limit, out_limit, out, o, p,
                                           replaced, m);
  }
  return WholeScansOf<whole_scan::PlainKernels>(plan, in, data_end, in_limit, out_limit, out, o, p,
                                                replaced, m);
}

}  // namespace zantrix
