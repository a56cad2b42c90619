// The table compiler of the binary matcher: the plan's lists, expansions, groups,
// outcomes, wide filter bits and compressed output tables, made once from the table.
#include "engine/binary_plan.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "console/case_fold.h"

namespace zantrix {
namespace {

// The affine transform of one byte by matrix kMix[which], as the vector instruction
// computes it: bit i is the parity of the byte and row 7 - i of the matrix.
constexpr uint8_t Mix(int which, uint8_t x) {
  unsigned mixed = 0;
  for (int i = 0; i < 8; ++i) {
    const auto row = static_cast<unsigned>(kMix[which] >> (8 * (7 - i))) & 0xFFu;
    mixed |= (static_cast<unsigned>(std::popcount(row & x)) & 1u) << i;
  }
  return static_cast<uint8_t>(mixed);
}

// Where a hash puts a key in a filter: the byte by the low seven bits of index, the
// bit by the low three bits of bit.
struct FilterSpot {
  uint8_t index;
  uint8_t bit;
};

FilterSpot TripleSpot(int which, uint8_t b0, uint8_t b1, uint8_t b2) {
  if (which == 0) {
    return {static_cast<uint8_t>(b0 ^ Mix(0, b1) ^ Mix(1, b2)),
            static_cast<uint8_t>(Mix(2, b0) ^ b1 ^ b2)};
  }
  return {static_cast<uint8_t>(Mix(3, b0) ^ b1 ^ Mix(4, b2)),
          static_cast<uint8_t>(b0 ^ Mix(5, b1) ^ b2)};
}

// The first four bytes: the triple's spot, mixed with the fourth byte.
FilterSpot QuadSpot(int which, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const FilterSpot triple = TripleSpot(which, b0, b1, b2);
  if (which == 0) {
    return {static_cast<uint8_t>(triple.index ^ Mix(8, b3)),
            static_cast<uint8_t>(triple.bit ^ Mix(9, b3))};
  }
  return {static_cast<uint8_t>(triple.index ^ Mix(10, b3)), static_cast<uint8_t>(triple.bit ^ b3)};
}

FilterSpot PairSpot(uint8_t b0, uint8_t b1) {
  return {static_cast<uint8_t>(b0 ^ Mix(6, b1)), static_cast<uint8_t>(Mix(7, b0) ^ b1)};
}

void AddSpot(uint8_t* bits, FilterSpot spot) {
  bits[spot.index & 127u] = static_cast<uint8_t>(bits[spot.index & 127u] | 1u << (spot.bit & 7u));
}

}  // namespace

BinaryPlan::Candidate BinaryPlan::MakeCandidate(int index) const {
  const std::string& search = folded_[static_cast<size_t>(index)];
  Candidate c{};
  c.search = reinterpret_cast<const uint8_t*>(search.data());
  c.search_len = static_cast<int32_t>(search.size());
  for (size_t k = 0; k < search.size() && k < 8; ++k) {
    c.head |= uint64_t{static_cast<uint8_t>(search[k])} << (8 * k);
    c.head_mask |= uint64_t{0xFF} << (8 * k);
  }
  c.replacement = replacements_.data() + replacement_at_[static_cast<size_t>(index)];
  c.replacement_len = static_cast<int32_t>(replacement_at_[static_cast<size_t>(index) + 1] -
                                           replacement_at_[static_cast<size_t>(index)]);
  return c;
}

void BinaryPlan::AddList(const std::vector<int>& entries) {
  for (int i : entries) items_.push_back(MakeCandidate(i));
  list_begin_.push_back(static_cast<uint32_t>(items_.size()));
}

// A byte that can start no entry is copied without touching the table at all. At a
// byte that can, the next byte picks the list of the only entries that can match
// there: those whose first two bytes are these two, in table order, and last the
// first one-byte entry of the first byte, which matches wherever that byte stands,
// so no later entry behind it can win. A large table therefore costs little more
// than a small one.
BinaryPlan::BinaryPlan(const PairTable& table, bool ignore_case)
    : ignore_case_(ignore_case), list_begin_{0, 0}, pair_list_(new uint16_t[65536]()) {
  for (int b = 0; b < 256; ++b) {
    const auto raw = static_cast<uint8_t>(b);
    fold_[static_cast<size_t>(b)] = ignore_case ? UpCaseChar(raw) : raw;
  }
  const int count = table.PairCount();
  replacement_at_.push_back(0);
  for (int i = 0; i < count; ++i) {
    const ReplacementPair& pair = table.Pair(i);
    folded_.push_back(ignore_case ? UpCaseStr(pair.search) : pair.search);
    replacements_.insert(replacements_.end(), pair.replacement.begin(), pair.replacement.end());
    replacement_at_.push_back(replacements_.size());
  }
  replacements_.resize(replacements_.size() + kMatcherOutSlack, 0);

  // Folded first byte -> its first one-byte entry; folded pair -> the longer entries
  // that start with it and stand before that one-byte entry, in table order.
  std::vector<int> lone(256, -1);
  std::vector<std::pair<unsigned, int>> by_pair;  // (folded pair, entry)
  for (int i = 0; i < count; ++i) {
    const std::string& s = folded_[static_cast<size_t>(i)];
    if (s.empty()) continue;  // never matches
    const auto f0 = static_cast<uint8_t>(s[0]);
    if (lone[f0] >= 0) continue;  // shadowed
    if (s.size() == 1) {
      lone[f0] = i;
    } else {
      by_pair.emplace_back(static_cast<unsigned>(f0) << 8 | static_cast<uint8_t>(s[1]), i);
    }
  }
  // Grouped by pair; the stable sort keeps table order inside each group.
  std::stable_sort(by_pair.begin(), by_pair.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items_.reserve(static_cast<size_t>(2 * count + 256));  // candidates must not move
  std::vector<uint16_t> lone_list(256, 0);
  for (int f0 = 0; f0 < 256; ++f0) {
    if (lone[static_cast<size_t>(f0)] < 0) continue;
    lone_list[static_cast<size_t>(f0)] = static_cast<uint16_t>(list_begin_.size() - 1);
    AddList({lone[static_cast<size_t>(f0)]});
  }
  // Folded pair -> the list of its entries of two bytes or more (0: none), a row of
  // 256 for each folded first byte that starts such an entry (-1: none does), so that
  // a small table does not pay for a table of every pair.
  std::array<int, 256> pair_row;
  pair_row.fill(-1);
  int rows = 0;
  for (const auto& pair : by_pair) {
    if (pair_row[pair.first >> 8] < 0) pair_row[pair.first >> 8] = rows++;
  }
  std::vector<uint16_t> folded_list(size_t{256} * static_cast<size_t>(rows), 0);
  for (size_t g = 0; g < by_pair.size();) {
    const unsigned key = by_pair[g].first;
    std::vector<int> entries;
    for (; g < by_pair.size() && by_pair[g].first == key; ++g) entries.push_back(by_pair[g].second);
    if (lone[key >> 8] >= 0) entries.push_back(lone[key >> 8]);
    folded_list[static_cast<size_t>(pair_row[key >> 8]) * 256 + (key & 0xFFu)] =
        static_cast<uint16_t>(list_begin_.size() - 1);
    AddList(entries);
  }
  bool long_lones = false;  // some one-byte entry's replacement is no expansion
  for (int b0 = 0; b0 < 256; ++b0) {
    const uint8_t f0 = fold_[static_cast<size_t>(b0)];
    Expansion& e = expansion_[static_cast<size_t>(b0)];
    e.bytes[0] = static_cast<uint8_t>(b0);
    expansion_len_[static_cast<size_t>(b0)] = 1;
    bool long_lone = false;
    if (lone[f0] >= 0) {
      const Candidate* c = &items_[list_begin_[lone_list[f0]]];
      lone_[b0] = c;
      // A replacement longer than one store is no expansion: every pair of its byte
      // is hard, so the plain steps take it through the table, and whole scans by
      // its outcome, since it is the byte's one-byte entry all the same.
      lone_set_.Add(static_cast<uint8_t>(b0));
      if (c->replacement_len <= 16) {
        std::memcpy(e.bytes, c->replacement, 16);
        expansion_len_[static_cast<size_t>(b0)] = static_cast<uint8_t>(c->replacement_len);
        expansion_replaces_[static_cast<size_t>(b0)] = 1;
        max_expansion_ = std::max(max_expansion_, c->replacement_len);
      } else {
        long_lone = true;
        long_lones = true;
      }
    }
    // A byte that starts no entry leaves its pairs as they are: no list, none hard.
    const int row = pair_row[f0];
    if (lone[f0] < 0 && row < 0) continue;
    for (int b1 = 0; b1 < 256; ++b1) {
      const uint16_t pair =
          row < 0 ? 0 : folded_list[static_cast<size_t>(row) * 256 + fold_[static_cast<size_t>(b1)]];
      const uint16_t list = pair ? pair : lone_list[f0];
      const uint8_t bytes[2] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1)};
      const unsigned loaded = Load16(bytes);
      pair_list_[loaded] = list;
      if (list) start_[b0] = true;
      if (long_lone || pair != 0) {  // an entry of two bytes or more starts here
        hard_[loaded >> 6] |= uint64_t{1} << (loaded & 63);
        hard_first_.Add(static_cast<uint8_t>(b0));
        hard_second_.Add(static_cast<uint8_t>(b1));
      }
    }
  }
  classes_ = CombineClasses(lone_set_, hard_first_, hard_second_);
  int64_t hard_pairs = 0;
  for (const uint64_t bits : hard_) hard_pairs += std::popcount(bits);
  int64_t firsts = 0;
  int64_t seconds = 0;
  for (int b = 0; b < 256; ++b) {
    firsts += hard_first_.Has(static_cast<uint8_t>(b));
    seconds += hard_second_.Has(static_cast<uint8_t>(b));
  }
  pair_map_sharpens_ = 2 * hard_pairs < firsts * seconds;
  if (firsts == 1 && seconds == 1) {
    for (int b = 0; b < 256; ++b) {
      if (hard_first_.Has(static_cast<uint8_t>(b))) hard_only_first_ = b;
      if (hard_second_.Has(static_cast<uint8_t>(b))) hard_only_second_ = b;
    }
  }
  int starts = 0;
  for (int b = 0; b < 256; ++b) {
    if (!start_[b]) continue;
    ++starts;
    single_start_ = b;
  }
  if (starts != 1) single_start_ = -1;
  int32_t longest = max_expansion_;
  for (int i = 0; i < count; ++i) {
    longest = std::max(longest, static_cast<int32_t>(table.Pair(i).replacement.size()));
  }
  longest_out_ = longest;
  // The filter reads the raw bytes, which are the folded ones only where case counts.
  MakeGroups();
  MakeSettleTables();
  wide_filter_holds_ = !ignore_case_;
  place_hash_holds_ = !ignore_case_ && !short_places_;
  quad_filter_ = place_hash_holds_ && quad_places_ <= kMaxQuadPlaces;
  int64_t whole_firsts = 0;
  int64_t whole_seconds = 0;
  for (int b = 0; b < 256; ++b) {
    whole_firsts += whole_first_.Has(static_cast<uint8_t>(b));
    whole_seconds += whole_second_.Has(static_cast<uint8_t>(b));
  }
  place_classes_sharpen_ = 2 * whole_firsts * whole_seconds < firsts * seconds;
  place_thirds_alone_ =
      place_first_ == hard_first_ && place_second_ == hard_second_ && whole_first_.Empty();
  place_thirds_in_scan_ = place_thirds_alone_ && lone_twos_ == 0 && !long_lones;
  int place_tails = 0;  // beside the second bytes that go on with any third
  int any_third = 0;    // those second bytes
  for (int v1 = 0; v1 < 256; ++v1) {
    int row = 0;
    for (int v2 = 0; v2 < 256; ++v2) {
      const unsigned loaded = static_cast<unsigned>(v1) | static_cast<unsigned>(v2) << 8;
      row += static_cast<int>((place_tails_[loaded >> 6] >> (loaded & 63)) & 1u);
    }
    if (row < 256) place_tails += row;
    any_third += row == 256;
  }
  place_tails_sharpen_ = place_tails <= 128 && any_third <= 8;
  // The compressed output takes every step of eight bytes or fewer.
  int planes = 0;
  for (const Outcome& out : outcomes_) planes = std::max<int>(planes, out.out_len);
  // Equal outputs share a class.
  std::vector<std::array<uint8_t, 9>> classes(1);  // bytes, then length; 0 copies
  const auto class_of = [&](const Outcome& out) {
    std::array<uint8_t, 9> key{};
    std::memcpy(key.data(), out.bytes, 8);
    key[8] = out.out_len;
    const auto found = std::find(classes.begin() + 1, classes.end(), key);
    if (found != classes.end()) return static_cast<uint8_t>(found - classes.begin());
    classes.push_back(key);
    return static_cast<uint8_t>(std::min<size_t>(classes.size() - 1, kMaxClasses));
  };
  for (int b = 0; b < 256; ++b) {
    const Outcome& out = outcomes_[static_cast<size_t>(b)];
    compressed_.class_of[b] = out.in_len != 0 ? class_of(out) : 0;
  }
  for (int k = 0; k < lone_twos_; ++k) {
    compressed_.two_class[k] =
        class_of(OutcomeAt(outcomes_.data(), lone_two_outcome_[static_cast<size_t>(k)]));
  }
  compressed_planes_ =
      planes <= 8 && classes.size() <= size_t{kMaxClasses} ? std::max(planes, 1) : 0;
  for (size_t c = 0; c < classes.size() && c < size_t{kMaxClasses}; ++c) {
    for (int s = 0; s < 8; ++s) compressed_.plane[s][c] = classes[c][static_cast<size_t>(s)];
    compressed_.len[c] = classes[c][8];
  }
  compressed_.len[0] = 1;
  MakePlainTables();
}

// The raw bytes that fold to each of the pair's, in the classes of the pairs that
// need their group as a whole.
void BinaryPlan::AddWholePair(const Candidate& c) {
  for (int v = 0; v < 256; ++v) {
    const auto raw = static_cast<uint8_t>(v);
    if (fold_[raw] == c.search[0]) whole_first_.Add(raw);
    if (fold_[raw] == c.search[1]) whole_second_.Add(raw);
  }
}

// The raw forms of the entry's second and third bytes, or of its second byte with
// every third, in the place tails.
void BinaryPlan::AddTails(const Candidate& c, bool whole_pair) {
  for (int v1 = 0; v1 < 256; ++v1) {
    if (fold_[static_cast<size_t>(v1)] != c.search[1]) continue;
    for (int v2 = 0; v2 < 256; ++v2) {
      if (!whole_pair && fold_[static_cast<size_t>(v2)] != c.search[2]) continue;
      const uint8_t bytes[2] = {static_cast<uint8_t>(v1), static_cast<uint8_t>(v2)};
      const unsigned loaded = Load16(bytes);
      place_tails_[loaded >> 6] |= uint64_t{1} << (loaded & 63);
    }
  }
}

void BinaryPlan::AddPlaceHash(const Candidate& c, bool whole_pair) {
  if (whole_pair || c.search_len < 4) {
    short_places_ = true;
    return;
  }
  const unsigned spot = PlaceSpot(Load32(c.search));
  place_hash_[spot >> 6] |= uint64_t{1} << (spot & 63);
  for (int which = 0; which < 2; ++which) quad_hashes_[which].Add(QuadHash(which, c.search));
  ++quad_places_;
}

void BinaryPlan::AddToWideFilter(const Candidate& c, bool whole_pair) {
  AddTails(c, whole_pair);
  AddPlaceHash(c, whole_pair);
  if (whole_pair) {
    AddSpot(wide_bits_.pair, PairSpot(c.search[0], c.search[1]));
    AddWholePair(c);
    return;
  }
  for (int v = 0; v < 256; ++v) {
    const auto raw = static_cast<uint8_t>(v);
    if (fold_[raw] == c.search[0]) place_first_.Add(raw);
    if (fold_[raw] == c.search[1]) place_second_.Add(raw);
    if (fold_[raw] == c.search[2]) place_third_.Add(raw);
  }
  // By their first four bytes where they have them, since an entry's first three
  // often stand much more often than the entry does (runs of zeros, say).
  for (int which = 0; which < 2; ++which) {
    if (c.search_len == 3) {
      AddSpot(wide_bits_.triple[which], TripleSpot(which, c.search[0], c.search[1], c.search[2]));
    } else {
      AddSpot(wide_bits_.quad[which],
              QuadSpot(which, c.search[0], c.search[1], c.search[2], c.search[3]));
    }
  }
}

// The group of the entries of live that can match where a position's sub-group
// index is sub: the longer ones in table order, up to three, and the entry of two
// bytes last. Unsettled where more are needed.
bool BinaryPlan::AddGroup(const std::vector<uint32_t>& live, const ListGroups& split, unsigned sub,
                          bool lone_two_allowed) {
  const auto group = static_cast<uint32_t>(groups_.size());
  Group& g = groups_.emplace_back();
  for (int k = 0; k < kGroupSize; ++k) {
    g.head[k] = 1;  // no bytes count, so never equal
    g.mask[k] = 0;
  }
  outcomes_.resize(outcomes_.size() + kGroupSize, Outcome{});
  Outcome* out = &outcomes_[outcomes_.size() - kGroupSize];
  int places = 0;  // of three bytes or more, in the places before kTwoPlace
  bool unsettled = false;
  for (const uint32_t i : live) {
    const Candidate& c = items_[i];
    const bool reaches = c.search_len == 2 || (c.search_len == 3 && split.fourth_weight != 0) ||
                         SubGroup(split, c.search[2], c.search_len > 3 ? c.search[3] : 0) == sub;
    if (!reaches) continue;
    if (c.search_len > 2 && places == kTwoPlace) {
      unsettled = true;
      break;
    }
    const int k = c.search_len == 2 ? kTwoPlace : places++;
    if (c.search_len > 2) AddToWideFilter(c, false);
    g.head[k] = c.head;
    g.mask[k] = c.head_mask;
    Outcome& place = out[k];
    std::memcpy(place.bytes, c.replacement, 16);
    place.out_len = static_cast<uint8_t>(c.replacement_len);
    place.in_len = static_cast<uint8_t>(c.search_len);
    place.item = i;
    if (c.search_len > 8) {
      confirms_ = true;
      longest_place_ = std::max(longest_place_, c.search_len);
    }
    if (c.search_len == 2) {
      // Matches wherever its pair stands; first in its list, it always wins there.
      // With case ignored, the raw bytes equal to the folded pair are found this
      // way, since a folded byte folds to itself; its other raw forms take the group.
      if (lone_two_allowed && places == 0 && lone_twos_ < kMaxLoneTwos) {
        lone_two_first_[static_cast<size_t>(lone_twos_)] = c.search[0];
        lone_two_second_[static_cast<size_t>(lone_twos_)] = c.search[1];
        lone_two_outcome_[static_cast<size_t>(lone_twos_)] = WinnerAt(group, kTwoHits);
        ++lone_twos_;
        if (ignore_case_) AddWholePair(c);
        // The plain level leaves them to their groups.
        AddTails(c, true);
      } else {
        AddToWideFilter(c, true);
      }
      break;
    }
  }
  if (unsettled) {
    // Its positions must reach the group, which sends them the step-by-step way.
    AddToWideFilter(items_[live.front()], true);
    for (int k = 0; k < kGroupSize; ++k) {
      g.head[k] = 0;  // every place matches everywhere
      g.mask[k] = 0;
      out[k] = Outcome{};  // never taken, since the scan goes step by step
    }
  }
  return !unsettled;
}

// The list's entries that can win somewhere: in table order up to its one-byte
// entry, none that an earlier one is a prefix of, the entry of two bytes last;
// too_long where one is longer than a place confirms.
void BinaryPlan::LiveEntries(size_t l, std::vector<uint32_t>& live, bool& too_long) const {
  live.clear();
  too_long = false;
  for (uint32_t i = list_begin_[l]; i < list_begin_[l + 1]; ++i) {
    const Candidate& c = items_[i];
    if (c.search_len == 1) break;
    bool shadowed = false;
    for (const uint32_t e : live) {
      const Candidate& earlier = items_[e];
      if (earlier.search_len <= c.search_len &&
          std::memcmp(earlier.search, c.search, static_cast<size_t>(earlier.search_len)) == 0) {
        shadowed = true;
      }
    }
    if (shadowed) continue;
    if (c.search_len > kMaxConfirmed) {
      too_long = true;
      return;
    }
    live.push_back(i);
    if (c.search_len == 2) return;
  }
}

// The groups and outcomes for the steps of whole scans, from the lists.
void BinaryPlan::MakeGroups() {
  const size_t lists = list_begin_.size() - 1;
  outcomes_.assign(256, Outcome{});
  for (int b = 0; b < 256; ++b) {
    Outcome& out = outcomes_[static_cast<size_t>(b)];
    out.bytes[0] = static_cast<uint8_t>(b);
    out.out_len = 1;
    if (const Candidate* c = lone_[b]) {
      std::memcpy(out.bytes, c->replacement, 16);
      out.out_len = static_cast<uint8_t>(c->replacement_len);
      out.in_len = 1;
      out.item = static_cast<uint32_t>(c - items_.data());
    }
  }
  // First how each list is split, so that the groups and outcomes are made in room
  // of their final size.
  list_groups_.assign(lists, ListGroups{});
  std::vector<uint32_t> live;
  bool too_long = false;
  uint32_t group_count = 0;
  int sub_groups_left = kMaxSubGroups;
  for (size_t l = 0; l < lists; ++l) {
    LiveEntries(l, live, too_long);
    int longer = 0;
    for (const uint32_t i : live) longer += items_[i].search_len > 2;
    ListGroups split{static_cast<uint32_t>(l), 0, 0};
    if (!too_long && longer > kTwoPlace) {
      // The fewest sub-groups that leave the fewest of them crowded, by the third
      // byte alone or by the third and the fourth.
      int best_crowded = 1;
      for (const uint16_t weight : {uint16_t{0}, uint16_t{0x3B}}) {
        for (int bits = 1; bits <= 8 && (1 << bits) - 1 <= sub_groups_left; ++bits) {
          const ListGroups trial{0, static_cast<uint16_t>((1u << bits) - 1), weight};
          std::vector<int> count(size_t{1} << bits, 0);
          for (const uint32_t i : live) {
            const Candidate& c = items_[i];
            if (c.search_len == 2) continue;
            if (c.search_len == 3 && weight != 0) {
              for (int& n : count) ++n;
            } else {
              ++count[SubGroup(trial, c.search[2], c.search_len > 3 ? c.search[3] : 0)];
            }
          }
          int crowded = 0;
          for (const int n : count) crowded += n > kTwoPlace;
          // The smaller share of crowded sub-groups, against the whole list's one;
          // of two without any, the fewer sub-groups.
          const int share = crowded * (split.mask + 1) - best_crowded * (1 << bits);
          if (share < 0 || (share == 0 && crowded == 0 && (1 << bits) < split.mask + 1)) {
            best_crowded = crowded;
            split.mask = trial.mask;
            split.fourth_weight = weight;
          }
          if (crowded == 0) break;
        }
      }
      sub_groups_left -= split.mask;
    }
    if (split.mask != 0) {
      split.first = static_cast<uint32_t>(lists) + group_count;
      group_count += uint32_t{split.mask} + 1;
    }
    list_groups_[l] = split;
  }
  groups_.clear();
  groups_.reserve(lists + group_count);
  outcomes_.reserve(256 + (lists + size_t{group_count}) * kGroupSize);
  // The lists' own groups first, by list; a split list's stays empty.
  for (size_t l = 0; l < lists; ++l) {
    LiveEntries(l, live, too_long);
    const ListGroups& split = list_groups_[l];
    if (split.mask != 0) {
      AddGroup({}, split, 0, false);
      continue;
    }
    if (too_long) {
      // Its positions must reach the group, which sends them the step-by-step way.
      Group& g = groups_.emplace_back();
      for (int k = 0; k < kGroupSize; ++k) {
        g.head[k] = 0;  // every place matches everywhere
        g.mask[k] = 0;
      }
      outcomes_.resize(outcomes_.size() + kGroupSize, Outcome{});
      for (uint32_t i = list_begin_[l]; i < list_begin_[l + 1]; ++i) {
        if (items_[i].search_len >= 2) {
          AddToWideFilter(items_[i], true);
          break;
        }
      }
      continue;
    }
    AddGroup(live, split, 0, true);
  }
  for (size_t l = 0; l < lists; ++l) {
    const ListGroups& split = list_groups_[l];
    if (split.mask == 0) continue;
    LiveEntries(l, live, too_long);
    for (unsigned sub = 0; sub <= split.mask; ++sub) AddGroup(live, split, sub, false);
  }
  // Only the pairs of a split list are marked: none where no list is split, and only
  // those of the bytes that start an entry where one is, since every other pair has
  // the empty list.
  if (group_count != 0) {
    for (int b0 = 0; b0 < 256; ++b0) {
      if (!start_[b0]) continue;
      for (int b1 = 0; b1 < 256; ++b1) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1)};
        uint16_t& list = pair_list_[Load16(bytes)];
        if (list_groups_[list].mask != 0) list = static_cast<uint16_t>(list | kSplitList);
      }
    }
  }
  for (const Outcome& o : outcomes_) long_outcomes_ = long_outcomes_ || o.out_len > 16;
}

// The settle tables (see pair_row_): by list, a row of what each third byte tells:
// the first of the list's entries that can match behind that third byte wins where
// it has two or three bytes, since its pair (and third byte) stand there; where it is
// longer, the group compares the rest. A winner's outcome is a copy of its place's,
// made once per entry.
void BinaryPlan::MakeSettleTables() {
  const size_t lists = list_begin_.size() - 1;
  std::vector<uint16_t> number_of(items_.size(), 0);
  const auto winner = [&](uint32_t item) -> uint16_t {
    if (number_of[item] == 0) {
      const Candidate& c = items_[item];
      const size_t number = outcomes_.size();
      if (number > kOutcomeNumber) return kByGroup;
      Outcome& out = outcomes_.emplace_back();
      std::memcpy(out.bytes, c.replacement, 16);
      out.out_len = static_cast<uint8_t>(c.replacement_len);
      out.in_len = static_cast<uint8_t>(c.search_len);
      out.item = item;
      long_outcomes_ = long_outcomes_ || out.out_len > 16;
      number_of[item] = static_cast<uint16_t>(number);
    }
    return static_cast<uint16_t>(number_of[item] | (items_[item].search_len == 2 ? kTwoWins : 0));
  };
  // The group of the list's positions with this third byte, where the third byte
  // alone names it.
  const auto group_value = [&](size_t l, unsigned third) -> uint16_t {
    const ListGroups& split = list_groups_[l];
    if (split.mask != 0 && split.fourth_weight != 0) return kByGroup;
    const size_t group = split.mask == 0 ? l : split.first + SubGroup(split, third, 0);
    return group < kByGroup - kByThisGroup ? static_cast<uint16_t>(kByThisGroup | group) : kByGroup;
  };
  // Lists of a lone two are settled by their compares, before any table.
  const auto lone_two = [&](const Candidate& c) {
    for (int k = 0; k < lone_twos_; ++k) {
      if (c.search_len == 2 && c.search[0] == lone_two_first_[static_cast<size_t>(k)] &&
          c.search[1] == lone_two_second_[static_cast<size_t>(k)]) {
        return true;
      }
    }
    return false;
  };
  int winning_lists = 0;  // beside the lone twos', lists with a row that names a winner
  third_outcome_.assign(256, kNoLonger);
  third_outcome_.resize(512, kByGroup);
  std::vector<uint8_t> list_row(lists, kNoLongerRow);
  std::vector<uint32_t> live;
  std::vector<uint16_t> row(256);
  bool too_long = false;
  for (size_t l = 1; l < lists; ++l) {
    LiveEntries(l, live, too_long);
    if (too_long) {
      list_row[l] = kByGroupRow;
      continue;
    }
    if (live.empty()) continue;  // only the one-byte entry
    for (int third = 0; third < 256; ++third) {
      uint16_t value = kNoLonger;
      for (const uint32_t i : live) {
        const Candidate& c = items_[i];
        if (c.search_len > 2 && c.search[2] != third) continue;
        value = c.search_len <= 3 ? winner(i) : group_value(l, static_cast<unsigned>(third));
        break;
      }
      row[static_cast<size_t>(third)] = value;
    }
    const auto names_winner = [](uint16_t v) { return v != kNoLonger && v < kByThisGroup; };
    if (!lone_two(items_[live.front()]) && std::any_of(row.begin(), row.end(), names_winner)) {
      ++winning_lists;
    }
    const size_t rows = third_outcome_.size() / 256;
    size_t same = 0;
    while (same < rows && !std::equal(row.begin(), row.end(),
                                      third_outcome_.begin() + static_cast<std::ptrdiff_t>(256 * same))) {
      ++same;
    }
    if (same == rows) {
      if (rows > 255) {
        list_row[l] = kByGroupRow;
        continue;
      }
      third_outcome_.insert(third_outcome_.end(), row.begin(), row.end());
    }
    list_row[l] = static_cast<uint8_t>(same);
  }
  settle_by_tables_ = winning_lists > kMaxLoneTwos;
  if (!settle_by_tables_) {
    // Not kept where no settle reads them: the peak memory has little room.
    third_outcome_ = {};
    return;
  }
  pair_row_.reset(new uint8_t[65536]());
  for (int b0 = 0; b0 < 256; ++b0) {
    if (!start_[b0]) continue;
    for (int b1 = 0; b1 < 256; ++b1) {
      const uint8_t bytes[2] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1)};
      const unsigned loaded = Load16(bytes);
      pair_row_[loaded] = list_row[pair_list_[loaded] & ~kSplitList];
    }
  }
}

}  // namespace zantrix
