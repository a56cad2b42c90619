// The binary matcher's plan: what a table compiles to before the copy, and never
// changes after. The entries as lists by the byte pair they start with, the byte
// classes of the start scan, each byte's expansion, and for the steps of whole scans
// the groups, outcomes, wide filter bits and compressed output tables. Made once per
// run; the matcher's steps and every kernel only read it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/pair_table.h"
#include "engine/byte_class_scan.h"

namespace zantrix {

// Bytes the matcher may read behind the data and write behind the output's room.
inline constexpr int32_t kMatcherInSlack = 160;
inline constexpr int32_t kMatcherOutSlack = 64;
// Positions looked at by one start scan.
inline constexpr int32_t kScanWidth = 64;
static_assert(2 * kScanWidth + 16 <= kMatcherInSlack);

// The bit matrices of the wide filter's hashes, for the Galois-field affine transform
// of the vector filter; each maps the 256 byte values one to one.
inline constexpr uint64_t kMix[11] = {0x51c9bc701e7ea419u, 0xa5aec7978306d03bu, 0x9293de8fc88b2875u,
                               0x7dabe929c4a334bfu, 0xc5e818fac0433cbdu, 0xe4163207d0944996u,
                               0xffb88309fadb8908u, 0x5b4c8012ede7bd0cu, 0xc22ae652fc34e72cu,
                               0x9a16b7817e635bf8u, 0xdea9feaf1521ab2au};

class BinaryPlan {
 public:
  BinaryPlan(const PairTable& table, bool ignore_case);
  // The lists point into the plan's own strings.
  BinaryPlan(const BinaryPlan&) = delete;
  BinaryPlan& operator=(const BinaryPlan&) = delete;

  struct Candidate {
    uint64_t head;       // the first (up to) 8 search bytes, folded when case is ignored
    uint64_t head_mask;  // the bytes of head that count
    const uint8_t* search;
    const uint8_t* replacement;  // padded by kMatcherOutSlack bytes
    int32_t search_len;
    int32_t replacement_len;
  };

  // Made by the constructor, only read after it: the matcher holds its plan const,
  // and its kernels are handed it as const. Public, so that every level's kernels
  // read the same fields by the same names.
  bool ignore_case_;
  std::array<uint8_t, 256> fold_;      // UpCaseChar when case is ignored, else the byte itself
  std::vector<std::string> folded_;    // the search strings as compared
  std::vector<uint8_t> replacements_;  // every replacement, with slack behind
  std::vector<size_t> replacement_at_;
  std::vector<Candidate> items_;      // the lists, one after the other
  std::vector<uint32_t> list_begin_;  // list -> its first item; list 0 is empty
  // Raw byte pair -> list, with kSplitList where the list is split into sub-groups.
  std::unique_ptr<uint16_t[]> pair_list_;
  static constexpr unsigned kSplitList = 0x8000;
  const Candidate* lone_[256] = {};   // raw byte -> its first one-byte entry
  bool start_[256] = {};              // raw byte -> some entry starts with it
  int single_start_ = -1;             // the only start byte, when there is just one

  // What a byte becomes where no entry of two bytes or more can win: the first
  // one-byte entry's replacement, or the byte itself; 16 bytes each, so that one
  // fixed-size store writes any of them.
  struct alignas(16) Expansion {
    uint8_t bytes[16];
  };
  std::array<Expansion, 256> expansion_{};
  std::array<uint8_t, 256> expansion_len_{};
  std::array<uint8_t, 256> expansion_replaces_{};
  int32_t max_expansion_ = 1;  // the longest expansion
  // Lone twos: two-byte entries first in their lists, so that they win wherever
  // their pairs stand. The vector path finds them with two compares each, and their
  // positions need no group; a few of them at most, since every one costs each scan
  // some instructions. Their pairs' bytes and their outcomes, as index holds them.
  static constexpr int kMaxLoneTwos = 4;
  std::array<uint8_t, kMaxLoneTwos> lone_two_first_{};
  std::array<uint8_t, kMaxLoneTwos> lone_two_second_{};
  std::array<uint32_t, kMaxLoneTwos> lone_two_outcome_{};
  int lone_twos_ = 0;
  // For the compressed output: the outcomes that a whole scan takes by byte or by
  // lone two, as classes: 0 copies the byte, and each other class is one output of
  // eight bytes or fewer, kept as byte planes, so that one permute over two
  // registers looks up a plane for a whole scan.
  static constexpr int kMaxClasses = 128;
  struct CompressedTables {
    uint8_t class_of[256];  // byte -> its outcome's class
    uint8_t plane[8][kMaxClasses];
    uint8_t len[kMaxClasses];  // class -> the bytes it writes
    uint8_t two_class[kMaxLoneTwos];
  };
  CompressedTables compressed_{};
  // The planes that any step writes into; 0: some step writes more than eight bytes,
  // or there are more classes than a permute can tell apart.
  int compressed_planes_ = 0;
  // Whether the wide filter holds every group that needs it, and reads bytes as
  // the groups compare them (the raw ones, which are the folded ones only where
  // case counts).
  bool wide_filter_holds_ = false;

  // Raw byte pair, as one 16-bit load reads it, -> the position needs the whole
  // table: an entry of two bytes or more may win there, or the one-byte entry's
  // replacement is longer than an expansion.
  std::array<uint64_t, 1024> hard_{};
  // The hard pairs are fewer than half of the pairs of a hard first byte and a hard
  // second byte that the byte classes mark.
  bool pair_map_sharpens_ = false;
  // Raw second and third bytes, as one 16-bit load behind a position reads them, ->
  // a group place of three bytes or more may go on with them, or a group with a
  // place of two bytes, a lone two or that cannot settle has that second byte (and
  // so any third): with the pair map, a superset of the positions that need their
  // groups, for the plain level.
  std::array<uint64_t, 1024> place_tails_{};
  // The tails of the places are few, and so are the second bytes that go on with
  // any third, as on tables of few entries: on large tables they stand nearly
  // everywhere the pairs do, and telling them apart costs more than it saves.
  bool place_tails_sharpen_ = false;

  // For the steps of a whole scan: what a step gives where it lands, and per list
  // the first few entries of two bytes or more that can win behind its pair, as
  // masked heads that are all compared at once, so that no position waits for the
  // outcome of a compare. An entry that can never win, because an earlier one in the
  // list is its prefix, has no place; a list that needs more places is split by the
  // bytes behind its pair (see ListGroups), and a sub-group that still needs more, or
  // a list with an entry longer than kMaxConfirmed, cannot be settled this way.
  static constexpr int kGroupSize = 4;
  struct alignas(64) Group {
    uint64_t head[kGroupSize];
    uint64_t mask[kGroupSize];
  };
  // The bytes a step writes (one fixed-size store), how many it writes, and the
  // input bytes it takes: none where the byte is copied as it is. A step that
  // writes more than one store holds its first 16 bytes here and copies the whole
  // replacement of its item; a place whose entry is longer than its 8-byte head
  // confirms the rest of the entry's bytes by its item.
  struct alignas(32) Outcome {
    uint8_t bytes[16];
    uint8_t out_len;
    uint8_t in_len;
    uint32_t item;  // into items_: the entry that the step takes
  };
  // The longest entry that a group place holds, whose bytes past its head are
  // confirmed after the compare: longer ones leave their lists unsettled.
  static constexpr int32_t kMaxConfirmed = 64;
  // Some step of a whole scan writes more than one store: an outcome whose out_len
  // exceeds 16.
  bool long_outcomes_ = false;
  // Some group place holds an entry longer than its head.
  bool confirms_ = false;
  int32_t longest_out_ = 1;    // the longest output of any step
  int32_t longest_place_ = 8;  // the bytes a group compare may look at behind a position
  // By list, or for a list with more longer entries than a group has places, by
  // sub-group of the list (see ListGroups). An entry of exactly two bytes matches
  // wherever its pair stands, so nothing behind it can win: it takes the last place,
  // and the compare's bits are kTwoHits where it wins. A group that cannot settle
  // every position of its pair has places that all match everywhere:
  // kUnsettledHits, which a group that can settle gives only where three longer
  // entries and the two bytes all match, so that counting it as unsettled costs
  // nothing but time.
  std::vector<Group> groups_;
  // A crowded list is split by the bytes behind its pair: a position's group is
  // first + ((third + fourth * fourth_weight) & mask) of the bytes that stand there,
  // and each sub-group holds, in table order, the list's entries that can match
  // where that index comes out: an entry of four bytes or more in the one of its own
  // bytes, an entry of three in every one its third byte reaches, the entry of two
  // in all. A list that one group holds has mask 0, and its group has the list's
  // number, so that its positions need no look-up of their split; a split list's
  // sub-groups follow the lists' groups. A sub-group that still needs more places is
  // unsettled, as a whole list was.
  struct ListGroups {
    uint32_t first;
    uint16_t mask;
    uint16_t fourth_weight;  // 0: the third byte alone picks the sub-group
  };
  std::vector<ListGroups> list_groups_;
  // The sub-groups beyond one a list that all crowded lists together may have.
  static constexpr int kMaxSubGroups = 256;
  // A superset of the positions whose group may find a winner or cannot settle them,
  // as bits that the vector filter looks up by hashes of the bytes that stand there:
  // twice by the first three bytes of the places of three bytes, twice by the first
  // four of the longer places, once by the pair of the groups with a place of two
  // bytes or that cannot settle. 1024 bits each, so that one two-register byte
  // permute reads each. Not over-aligned: the matcher lives on the stack, which not
  // every target aligns beyond 16 bytes.
  struct WideFilterBits {
    uint8_t triple[2][128];
    uint8_t quad[2][128];
    uint8_t pair[128];
  };
  WideFilterBits wide_bits_{};
  // The same superset by byte classes, for the levels without the wide filter's
  // permutes: positions whose first three bytes may begin a place of three bytes or
  // more, or whose pair may be that of a group with a place of two bytes or that
  // cannot settle. Every raw form of each byte, so that it holds where case is
  // ignored too, and there also the pairs of the lone twos, whose other raw forms
  // take their groups.
  ByteSet place_first_;
  ByteSet place_second_;
  ByteSet place_third_;
  ByteSet whole_first_;
  ByteSet whole_second_;
  // The pairs of the whole_ classes are fewer than half of those that the byte
  // classes of the hard pairs mark, so that the place classes may tell many marked
  // positions apart; where most of the hard pairs are whole ones, as in a code page
  // turned back, they tell few, and are not asked.
  bool place_classes_sharpen_ = false;
  // The first and second bytes of the hard pairs' classes are those of the places,
  // and no group's pair counts whole, as where every entry has three bytes or more
  // or all of them share one pair: the hard pairs' classes have tested the first
  // two bytes already, and only the third is left to the place classes.
  bool place_thirds_alone_ = false;
  // Where hard_first_ holds one byte and hard_second_ one byte, as where every entry
  // of two bytes or more begins with the same pair: those bytes, which a compare
  // tests for a whole register at once; else -1.
  int hard_only_first_ = -1;
  int hard_only_second_ = -1;
  // Where besides no lone two and no one-byte entry longer than an expansion makes
  // its pairs hard, every position where an entry of two bytes or more may win has
  // a place's third byte too: the vector levels' class scan tests it with the pair,
  // and its hard bits serve the steps one at a time all the same.
  bool place_thirds_in_scan_ = false;
  // The same superset once more, for the levels without the wide filter, where
  // every group place has four bytes or more and no group's pair counts as a whole:
  // a bit by a hash of the first four bytes of each place. Byte classes let through
  // every position of a run of zeros where one place starts with three zeros, and a
  // group compare there finds nothing; the four bytes tell those positions from the
  // place with one bit test. Where shorter places or whole pairs would need more
  // tests, and the places stand densely, as on large tables of short entries, the
  // tests cost more than the compares they save: there it does not hold. Built where
  // the raw bytes are the ones the groups compare, as the wide filter is.
  static constexpr int kPlaceHashBits = 13;  // 1 KiB: the peak memory has little room
  std::array<uint64_t, (size_t{1} << kPlaceHashBits) / 64> place_hash_{};
  bool place_hash_holds_ = false;
  bool short_places_ = false;  // some place has three bytes, or some pair counts whole
  // Where the place hash holds and the places are few, the vector levels without the
  // wide filter find the positions it may pass 64 at a time, in place of the place
  // classes: by two byte-wide hashes of the first four bytes (see QuadHash), each
  // place's in a byte set. With more places than kMaxQuadPlaces the sets would hold
  // most of the 256 values and let most positions through.
  static constexpr int kMaxQuadPlaces = 96;
  ByteSet quad_hashes_[2];
  int quad_places_ = 0;
  bool quad_filter_ = false;
  static constexpr int kTwoPlace = kGroupSize - 1;
  static constexpr unsigned kTwoHits = 1u << kTwoPlace;
  static constexpr unsigned kUnsettledHits = (1u << kGroupSize) - 1;
  // First by raw byte, where no entry of two bytes or more wins; then by group,
  // kGroupSize each: the group's places in order.
  std::vector<Outcome> outcomes_;
  // The byte classes the start scan looks for: bytes whose one-byte entry wins
  // unless a longer one does, and, as a superset of the hard pairs, their first and
  // their second bytes.
  ByteSet lone_set_;
  ByteSet hard_first_;
  ByteSet hard_second_;
  ByteClasses classes_;  // the three as one table, for the plain scan

  // For the plain level's scans (binary_plain_plan.cpp): raw byte pair, as one
  // 16-bit load reads it, -> kPlainLone where its first byte is in lone_set_, and
  // kPlainHard where the pair is hard; one look-up per position gives both bits,
  // the hard ones exactly rather than as the byte classes' superset. kPlainWhole
  // where its group, or one of its sub-groups, has a place of two bytes or cannot
  // settle: every position of the pair needs its group.
  static constexpr uint8_t kPlainLone = 1;
  static constexpr uint8_t kPlainHard = 2;
  static constexpr uint8_t kPlainWhole = 4;
  // kPlainTwo where the pair's list is not split and its group has no place but the
  // one of two bytes: that entry wins wherever the pair stands, so the pair alone
  // names the outcome, with no group compare.
  static constexpr uint8_t kPlainTwo = 8;
  // kPlainTail where the pair, as the second and third bytes of a position, is in
  // the place tails, so that the scan gives the hard positions that pass them.
  static constexpr uint8_t kPlainTail = 16;
  std::unique_ptr<uint8_t[]> plain_pairs_;
  // Whether the pairs named by the pair alone are many of the hard ones, as in a
  // code page turned back, so that the plain settle looks for them first.
  bool plain_twos_ = false;
  // With the whole pairs, a superset of the hard positions whose group may find a
  // winner, where every place has four bytes or more: a bit by a hash of the first
  // four bytes, as the heads compare them, of each place (see PlainPlaceSpot). A
  // position whose pair is no whole one and whose bit is clear takes its byte's own
  // outcome without a group compare, which costs several times the bit tests.
  static constexpr int kPlainPlaceBits = 16;  // 8 KiB
  std::array<uint64_t, (size_t{1} << kPlainPlaceBits) / 64> plain_places_{};
  // Whether the plain settle asks the place bits: where the places are few, most
  // hard pairs are no whole ones, and every place has at least kMinPlainFilterPlace
  // bytes. Short places win at most positions whose first bytes they share, so
  // that the bits pass nearly every position that the tails pass, at several times
  // their cost; the first bytes of long ones stand in runs of zeros and other bytes
  // that begin no place, which the tails pass.
  static constexpr int kMaxPlainFilterPlaces = 128;
  static constexpr int kMinPlainFilterPlace = 5;
  bool plain_places_filter_ = false;
  // For the settles of every level (the plain one reads them a position at a time): what
  // a position's pair and third byte tell of its winner among the entries of two bytes
  // or more, so that most positions of a dense table take two look-ups and no group
  // compare. The pair picks a row, the third byte a value in it: kNoLonger (none of them
  // wins: the byte's own outcome stands), a winner's outcome number (its offset in
  // outcomes_ over the size of an Outcome) with kTwoWins where the winner has exactly
  // two bytes, kByThisGroup with a group, which must compare the bytes behind, or
  // kByGroup: the group that the position's bytes name (see GroupAt) must. A list whose
  // first entry that can win has two bytes has a row of its winner alone; equal rows are
  // shared, and the lists beyond the rows that a byte can name take the row of kByGroup.
  static constexpr uint16_t kNoLonger = 0;
  static constexpr uint16_t kTwoWins = 0x4000;
  static constexpr uint16_t kByGroup = 0xFFFF;
  static constexpr uint16_t kByThisGroup = 0x8000;  // | the group
  static constexpr uint16_t kOutcomeNumber = kTwoWins - 1;
  static constexpr uint8_t kNoLongerRow = 0;
  static constexpr uint8_t kByGroupRow = 1;
  // Raw byte pair, as one 16-bit load reads it, -> its row: a byte, so that the rows
  // of a dense table's pairs take half the cache that the lists' numbers do.
  std::unique_ptr<uint8_t[]> pair_row_;
  // Row * 256 + third byte as the heads compare it -> its value.
  std::vector<uint16_t> third_outcome_;
  // Whether the tables name the winners of enough positions to pay for their look-ups:
  // more lists than the lone twos have rows that name one. Where nearly every list
  // begins with an entry of four bytes or more, as on small tables and tables of long
  // entries, the positions that the filters let through need their groups all the
  // same, and a look-up before each group compare only costs. Where it does not
  // hold, the tables are not kept.
  bool settle_by_tables_ = false;
  // For the plain level's scans by the settle tables (binary_plain_scan.cpp): the
  // offset in outcomes_ of one that writes nothing (an empty replacement, or a place
  // that no entry of its group fills), which the positions that a match covers take,
  // so that the dense output stores every position with no test of its own; -1
  // where no outcome writes nothing.
  int32_t plain_silent_ = -1;
  // The bits that every byte that starts an entry has set, among them the top one
  // (as 0xC0 in every lead byte of UTF-8, or 0x80 for a code page's upper half),
  // for the plain level's start scan (see PlainKernels::ScanPairs); else 0.
  uint8_t plain_start_bits_ = 0;

 private:
  void MakePlainTables();
  Candidate MakeCandidate(int index) const;
  void AddList(const std::vector<int>& entries);
  // Appends the group of the list's entries live (items, in table order) that can
  // match where a position's sub-group index is sub; returns whether it settles.
  bool AddGroup(const std::vector<uint32_t>& live, const ListGroups& split, unsigned sub,
                bool lone_two_allowed);
  void LiveEntries(size_t list, std::vector<uint32_t>& live, bool& too_long) const;
  void MakeGroups();
  void AddToWideFilter(const Candidate& c, bool whole_pair);
  void AddPlaceHash(const Candidate& c, bool whole_pair);
  void AddWholePair(const Candidate& c);
  void AddTails(const Candidate& c, bool whole_pair);
  void MakeSettleTables();
};

inline unsigned Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Where the place hashes keep the first four bytes of a place, as one 32-bit load
// reads them: one multiply.
inline constexpr uint32_t kPlaceHashMultiplier = 0x9E3779B1u;
inline unsigned PlaceSpot(uint32_t key) {
  return (key * kPlaceHashMultiplier) >> (32 - BinaryPlan::kPlaceHashBits);
}
inline bool PlaceHashHas(const BinaryPlan& plan, unsigned spot) {
  return (plan.place_hash_[spot >> 6] >> (spot & 63)) & 1u;
}

// Where the plain level's place bits keep the first four bytes of a place, as one
// 32-bit load reads them: one multiply.
inline unsigned PlainPlaceSpot(uint32_t key) {
  return (key * 0x9E3779B1u) >> (32 - BinaryPlan::kPlainPlaceBits);
}
inline bool PlainPlaceHas(const BinaryPlan& plan, unsigned spot) {
  return (plan.plain_places_[spot >> 6] >> (spot & 63)) & 1u;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The outcome at a byte offset from the first: an offset needs no scaling where it
// is used, which an index would.
inline const BinaryPlan::Outcome& OutcomeAt(const BinaryPlan::Outcome* outcomes, uint32_t offset) {
  return *reinterpret_cast<const BinaryPlan::Outcome*>(reinterpret_cast<const uint8_t*>(outcomes) +
                                                       offset);
}

// The outcome of a position whose group's compare gave hits, not 0.
inline uint32_t WinnerAt(uint32_t group, unsigned hits) {
  return (256 + group * BinaryPlan::kGroupSize + static_cast<uint32_t>(std::countr_zero(hits))) *
         uint32_t{sizeof(BinaryPlan::Outcome)};
}

// The sub-group of a crowded list that bytes with these third and fourth bytes
// pick (see ListGroups).
inline unsigned SubGroup(const BinaryPlan::ListGroups& split, unsigned third, unsigned fourth) {
  return (third + fourth * split.fourth_weight) & split.mask;
}

// The group of the position at, whose first eight bytes as the heads compare them
// are head. A branch on whether its list is split: an extra look-up and sum for
// every position costs more on most tables than the guesses it saves where split
// and whole lists stand mixed.
inline uint32_t GroupAt(const BinaryPlan& plan, const uint8_t* at, uint64_t head) {
  const unsigned list = plan.pair_list_[Load16(at)];
  if ((list & BinaryPlan::kSplitList) == 0) return list;
  const BinaryPlan::ListGroups& split = plan.list_groups_[list & ~BinaryPlan::kSplitList];
  return split.first + SubGroup(split, static_cast<unsigned>(head >> 16) & 0xFFu,
                                static_cast<unsigned>(head >> 24) & 0xFFu);
}

// The group that a settle table's value leaves a position to: the one it names with
// kByThisGroup, or for kByGroup the one the position's bytes name.
inline uint32_t GroupOfValue(const BinaryPlan& plan, const uint8_t* at, uint64_t head,
                             unsigned value) {
  return value != BinaryPlan::kByGroup ? value & ~unsigned{BinaryPlan::kByThisGroup}
                                       : GroupAt(plan, at, head);
}

// The bits of positions 0 to n - 1, for n from 0 to 64.
inline uint64_t BitsBelow(int32_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Two bits per position of a scan: hard where the byte and the one behind it may
// need the whole table, lone where the byte's one-byte entry wins unless an entry of
// two bytes or more does.
struct ScanMasks {
  uint64_t hard;
  uint64_t lone;
};

// Whole scans one after the other from p (see WholeScans in binary_whole_scan.h),
// one function for each level's kernels.
using WholeScansFn = bool (*)(const BinaryPlan& plan, const uint8_t* in, int32_t data_end,
                              int32_t in_limit, int32_t out_limit, uint8_t* out, int32_t& o,
                              int32_t& p, int64_t& replaced, ScanMasks& m);
bool WholeScansPlain(const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
                     int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                     ScanMasks& m);
namespace avx2 {
// REQUIRES: the AVX2 level. sparse: scans with few starts take the sparse scan (see
// binary_sparse_scan.h).
WholeScansFn WholeScansFor(bool sparse);
}  // namespace avx2
namespace avx512 {
// REQUIRES: the AVX-512 level; wide: plan.wide_filter_holds_; compressed:
// plan.compressed_planes_ > 0; sparse as for AVX2.
WholeScansFn WholeScansFor(bool wide, bool compressed, bool sparse);
}  // namespace avx512

}  // namespace zantrix
