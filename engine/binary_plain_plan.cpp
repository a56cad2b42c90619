// The plan's tables that only the plain level reads: made from what the rest of the
// plan holds, once its lists, groups and pair map are done.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "engine/binary_plan.h"

namespace zantrix {

void BinaryPlan::MakePlainTables() {
  const auto needs_whole = [&](uint32_t group) {
    const Group& g = groups_[group];
    for (int k = 0; k < kGroupSize; ++k) {
      if (g.mask[k] == 0 && g.head[k] == 0) return true;  // cannot settle
    }
    return g.mask[kTwoPlace] != 0;
  };
  int hard_pairs = 0;
  int whole_pairs = 0;
  int two_pairs = 0;
  plain_pairs_ = std::make_unique<uint8_t[]>(size_t{1} << 16);
  for (unsigned key = 0; key < (1u << 16); ++key) {
    unsigned bits = lone_set_.Has(static_cast<uint8_t>(key & 0xFFu)) ? kPlainLone : 0u;
    if ((place_tails_[key >> 6] >> (key & 63)) & 1u) bits |= kPlainTail;
    if ((hard_[key >> 6] >> (key & 63)) & 1u) {
      bits |= kPlainHard;
      const unsigned list = pair_list_[key];
      bool whole = false;
      if ((list & kSplitList) == 0) {
        whole = needs_whole(list);
      } else {
        const ListGroups& split = list_groups_[list & ~kSplitList];
        for (uint32_t sub = 0; sub <= split.mask && !whole; ++sub) whole = needs_whole(split.first + sub);
      }
      if (whole) bits |= kPlainWhole;
      if ((list & kSplitList) == 0 && groups_[list].mask[kTwoPlace] != 0 &&
          groups_[list].mask[0] == 0) {
        bits |= kPlainTwo;
        ++two_pairs;
      }
      hard_pairs += 1;
      whole_pairs += whole;
    }
    plain_pairs_[key] = static_cast<uint8_t>(bits);
  }
  int places = 0;
  int shortest = 8;  // the head's bytes: longer places count as 8
  for (const Group& g : groups_) {
    for (int k = 0; k < kTwoPlace; ++k) {
      const int bytes = std::popcount(g.mask[k]) / 8;
      if (bytes < 3) continue;  // no place, or one of the group's whole pair
      ++places;
      shortest = std::min(shortest, bytes);
      if (bytes < 4) continue;  // the bits do not hold
      const unsigned spot = PlainPlaceSpot(static_cast<uint32_t>(g.head[k]));
      plain_places_[spot >> 6] |= uint64_t{1} << (spot & 63);
    }
  }
  for (size_t k = 0; k < outcomes_.size() && plain_silent_ < 0; ++k) {
    if (outcomes_[k].out_len == 0) plain_silent_ = static_cast<int32_t>(k * sizeof(Outcome));
  }
  unsigned start_bits = 0xFFu;
  bool any_start = false;
  for (int b = 0; b < 256; ++b) {
    if (!start_[b]) continue;
    start_bits &= static_cast<unsigned>(b);
    any_start = true;
  }
  // Only where the starts are bytes of 128 and up, which text holds few of: bits
  // that letters share too (a table of UTF-16 strings, every start a letter) pass
  // half the bytes of a binary file, and the test then costs each scan more than
  // the look-ups it saves.
  plain_start_bits_ = any_start && (start_bits & 0x80u) != 0 ? static_cast<uint8_t>(start_bits) : 0;
  plain_twos_ = 2 * two_pairs >= hard_pairs;
  plain_places_filter_ = places <= kMaxPlainFilterPlaces && 2 * whole_pairs <= hard_pairs &&
                        shortest >= kMinPlainFilterPlace;
}

}  // namespace zantrix
