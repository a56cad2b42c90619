// The binary copy rule's steps over one input window: at each position the first
// entry in table order whose search bytes stand there is replaced, otherwise the byte
// is copied. Knows nothing of files, keys or counters; the engine around it does the
// flushes, refills and Esc checks between the runs of steps that it asks for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/pair_table.h"
#include "engine/byte_class_scan.h"
#include "engine/simd_level.h"

namespace zantrix {

// Where the steps work: the input window and the output buffer, with the positions
// the design names.
struct CopyWindow {
  const uint8_t* in;  // kInSlack readable bytes behind data_end
  int32_t data_end;   // one past the last valid input byte
  int32_t in_pos;
  uint8_t* out;  // room for out_limit + 256 + kOutSlack bytes
  int32_t out_pos;
};

// The matcher's vector level, and its choices made for speed. Every choice takes the
// very same steps; tests and fuzz targets switch paths off to cover each on its own.
struct MatcherOptions {
  // The plain start scan and group compares, or the vector ones from AVX2 up.
  SimdLevel level = SimdLevel::kPlain;
  // Whether a scan's steps may be taken all at once (see BinaryMatcher::WholeScan),
  // as they are on every table with more than one start byte, or never.
  bool whole_scans = true;
  // At the AVX-512 level, whole scans filter the positions that need a group compare
  // first (see BinaryMatcher::WideFilter).
  bool wide_filter = true;
  // At the AVX-512 level, where no step of the table writes more than eight bytes
  // and the table's one-byte entries and lone twos have few enough outputs, whole
  // scans store their output eight positions to a vector (see
  // BinaryMatcher::EmitCompressed).
  bool compress_emit = true;
};

class BinaryMatcher {
 public:
  // Bytes the matcher may read behind the data and write behind the output's room.
  static constexpr int32_t kInSlack = 160;
  static constexpr int32_t kOutSlack = 64;

  BinaryMatcher(const PairTable& table, bool ignore_case, const MatcherOptions& options);
  // The lists point into the matcher's own strings.
  BinaryMatcher(const BinaryMatcher&) = delete;
  BinaryMatcher& operator=(const BinaryMatcher&) = delete;

  // Takes steps from w.in_pos until the first step after which w.in_pos >= in_limit
  // or w.out_pos >= out_limit, or none at all when that holds already. Returns the
  // replacements made. REQUIRES: in_limit <= data_end.
  int64_t Run(CopyWindow& w, int32_t in_limit, int32_t out_limit) const;

  // Exactly one step (nothing at the end of the data); returns the replacements (0
  // or 1).
  int64_t Step(CopyWindow& w) const;

  struct Candidate {
    uint64_t head;       // the first (up to) 8 search bytes, folded when case is ignored
    uint64_t head_mask;  // the bytes of head that count
    const uint8_t* search;
    const uint8_t* replacement;  // padded by kOutSlack bytes
    int32_t search_len;
    int32_t replacement_len;
  };

 private:
  const Candidate* Match(const uint8_t* buf, int32_t p, int32_t data_end) const;
  int64_t TableStep(const uint8_t* in, int32_t data_end, int32_t& p, uint8_t* out,
                    int32_t& o) const;
  bool SameFolded(const uint8_t* at, const Candidate& c) const;
  struct ScanMasks {
    uint64_t hard;
    uint64_t lone;
  };
  ScanMasks Scan(const uint8_t* at) const;
  uint64_t IndexVector(const uint8_t* at, uint32_t* index) const;
  // Returns whether the wide filter can hold the positions of every group that
  // needs them.
  bool MakeGroups();
  // What the settling of a scan's positions found: the positions where an entry of
  // two bytes or more wins, those of them where it has exactly two, and whether
  // some position's group could not settle it.
  struct Settled {
    uint64_t longer = 0;
    uint64_t two = 0;
    bool unsettled = false;
  };
  static uint32_t WinnerAt(unsigned list, unsigned hits);
  Settled SettlePlain(const uint8_t* at, const uint8_t* heads, uint64_t hard,
                      uint32_t* index) const;
  Settled SettleVector(const uint8_t* at, const uint8_t* heads, uint64_t hard,
                       uint32_t* index) const;
  Settled SettleEach(const uint8_t* at, const uint8_t* heads, uint64_t hard,
                     uint32_t* index) const;
  const uint8_t* Heads(const uint8_t* at, uint8_t* folded) const;
  uint64_t Covered(const Settled& s, const uint32_t* index, int32_t& reach) const;
  template <bool kVector, bool kByByte>
  void Emit(const uint8_t* at, const uint32_t* index, uint64_t events, int events_count,
            uint64_t covered, uint8_t* out, int32_t& o) const;
  template <bool kWide>
  bool WholeScanCompressed(const uint8_t* at, uint8_t* out, int32_t& o, int32_t out_limit,
                           int32_t& p, int64_t& replaced, const ScanMasks& m) const;
  bool EmitCompressed(const uint8_t* at, const uint64_t* two_at, uint64_t settled,
                      const uint32_t* index, uint64_t covered, uint8_t* out, int32_t& o,
                      int32_t out_limit) const;
  template <bool kVector, bool kWide, bool kCompressed>
  bool WholeScan(const uint8_t* at, uint8_t* out, int32_t& o, int32_t out_limit, int32_t& p,
                 int64_t& replaced, const ScanMasks& m) const;
  template <bool kVector, bool kWide, bool kCompressed>
  bool WholeScans(const uint8_t* in, int32_t data_end, int32_t in_limit, int32_t out_limit,
                  uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced, ScanMasks& m) const;
  bool WholeScansPlain(const uint8_t* in, int32_t data_end, int32_t in_limit, int32_t out_limit,
                       uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                       ScanMasks& m) const;
  bool WholeScansVector(const uint8_t* in, int32_t data_end, int32_t in_limit, int32_t out_limit,
                        uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                        ScanMasks& m) const;
  bool WholeScansWide(const uint8_t* in, int32_t data_end, int32_t in_limit, int32_t out_limit,
                      uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                      ScanMasks& m) const;
  bool WholeScansCompressed(const uint8_t* in, int32_t data_end, int32_t in_limit,
                            int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p,
                            int64_t& replaced, ScanMasks& m) const;
  bool WholeScansWideCompressed(const uint8_t* in, int32_t data_end, int32_t in_limit,
                                int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p,
                                int64_t& replaced, ScanMasks& m) const;
  uint64_t WideFilter(const uint8_t* at) const;
  void AddToWideFilter(const Candidate& c, bool whole_pair);
  int64_t RunSingle(CopyWindow& w, int32_t in_limit, int32_t out_limit) const;
  int64_t RunMany(CopyWindow& w, int32_t in_limit, int32_t out_limit) const;
  Candidate MakeCandidate(int index) const;
  void AddList(const std::vector<int>& entries);

  bool ignore_case_;
  bool vector_scan_ = false;
  std::array<uint8_t, 256> fold_;      // UpCaseChar when case is ignored, else the byte itself
  std::vector<std::string> folded_;    // the search strings as compared
  std::vector<uint8_t> replacements_;  // every replacement, with slack behind
  std::vector<size_t> replacement_at_;
  std::vector<Candidate> items_;      // the lists, one after the other
  std::vector<uint32_t> list_begin_;  // list -> its first item; list 0 is empty
  std::vector<uint16_t> pair_list_;   // raw byte pair -> list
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
  int32_t window_room_ = 0;    // output room for the steps of a whole scan
  bool whole_scans_ = true;    // whether scans' steps are taken all at once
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
  bool (BinaryMatcher::*whole_scans_fn_)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*,
                                         int32_t&, int32_t&, int64_t&, ScanMasks&) const;

  // Raw byte pair, as one 16-bit load reads it, -> the position needs the whole
  // table: an entry of two bytes or more may win there, or the one-byte entry's
  // replacement is longer than an expansion.
  std::array<uint64_t, 1024> hard_{};

  // For the steps of a whole scan: what a step gives where it lands, and per list
  // the first few entries of two bytes or more that can win behind its pair, as
  // masked heads that are all compared at once, so that no position waits for the
  // outcome of a compare. An entry that can never win, because an earlier one in the
  // list is its prefix, has no place; a list that needs more places, a compare past
  // the head or a replacement longer than one store cannot be settled this way.
  static constexpr int kGroupSize = 4;
  struct alignas(64) Group {
    uint64_t head[kGroupSize];
    uint64_t mask[kGroupSize];
  };
  // Where the processor has the vector compares: the bits of g's places that match.
  static unsigned GroupHits(const Group& g, uint64_t head);
  // The bytes a step writes (one fixed-size store), how many it writes, and the
  // input bytes it takes: none where the byte is copied as it is.
  struct alignas(32) Outcome {
    uint8_t bytes[16];
    uint8_t out_len;
    uint8_t in_len;
  };
  // By list. An entry of exactly two bytes matches wherever its pair stands, so
  // nothing behind it can win: it takes the last place, and the compare's bits are
  // kTwoHits where it wins. A group that cannot settle every position of its pair
  // has places that all match everywhere: kUnsettledHits, which a group that can
  // settle gives only where three longer entries and the two bytes all match, so
  // that counting it as unsettled costs nothing but time.
  std::vector<Group> groups_;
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
  static constexpr int kTwoPlace = kGroupSize - 1;
  static constexpr unsigned kTwoHits = 1u << kTwoPlace;
  static constexpr unsigned kUnsettledHits = (1u << kGroupSize) - 1;
  // First by raw byte, where no entry of two bytes or more wins; then by list,
  // kGroupSize each: the group's places in order.
  std::vector<Outcome> outcomes_;
  // The byte classes the start scan looks for: bytes whose one-byte entry wins
  // unless a longer one does, and, as a superset of the hard pairs, their first and
  // their second bytes.
  ByteSet lone_set_;
  ByteSet hard_first_;
  ByteSet hard_second_;
  ScanClassesFn scan_classes_;
};

}  // namespace zantrix
