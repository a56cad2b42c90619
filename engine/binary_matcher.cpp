#include "engine/binary_matcher.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "console/case_fold.h"
#include "engine/simd_level.h"

namespace zantrix {
namespace {

// Positions looked at by one start scan.
constexpr int32_t kScanWidth = 64;
// Steps that replace in one scan from which every position stores its outcome.
constexpr int kDenseEvents = 24;
static_assert(2 * kScanWidth + 16 <= BinaryMatcher::kInSlack);

inline unsigned Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bit matrices of the wide filter's hashes, for the Galois-field affine transform
// of the vector filter; each maps the 256 byte values one to one.
constexpr uint64_t kMix[11] = {0x51c9bc701e7ea419u, 0xa5aec7978306d03bu, 0x9293de8fc88b2875u,
                               0x7dabe929c4a334bfu, 0xc5e818fac0433cbdu, 0xe4163207d0944996u,
                               0xffb88309fadb8908u, 0x5b4c8012ede7bd0cu, 0xc22ae652fc34e72cu,
                               0x9a16b7817e635bf8u, 0xdea9feaf1521ab2au};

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

// Up to 16 bytes by a fixed-size copy, which compiles to two moves; the slack behind
// the buffers and behind the replacements makes the excess harmless.
inline void CopyShort(uint8_t* to, const uint8_t* from, int32_t n) {
  if (n <= 16) {
    std::memcpy(to, from, 16);
  } else {
    std::memcpy(to, from, static_cast<size_t>(n));
  }
}

// The outcome at a byte offset from the first: an offset needs no scaling where it
// is used, which an index would.
template <typename Outcome>
inline const Outcome& OutcomeAt(const Outcome* outcomes, uint32_t offset) {
  return *reinterpret_cast<const Outcome*>(reinterpret_cast<const uint8_t*>(outcomes) + offset);
}

#ifdef ZANTRIX_VECTOR_KERNELS
__attribute__((target("avx2"))) inline void CopyScanVector(uint8_t* to, const uint8_t* from) {
  static_assert(kScanWidth == 64);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), high);
}
#endif

// A scan's width of bytes; in two vector moves where the caller has them, since the
// plain copy is made of four.
template <bool kVector>
inline void CopyScan(uint8_t* to, const uint8_t* from) {
#ifdef ZANTRIX_VECTOR_KERNELS
  if constexpr (kVector) {
    CopyScanVector(to, from);
    return;
  }
#endif
  std::memcpy(to, from, kScanWidth);
}

// The bits of positions 0 to n - 1, for n from 0 to 64.
inline uint64_t BitsBelow(int32_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

}  // namespace

BinaryMatcher::Candidate BinaryMatcher::MakeCandidate(int index) const {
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

void BinaryMatcher::AddList(const std::vector<int>& entries) {
  for (int i : entries) items_.push_back(MakeCandidate(i));
  list_begin_.push_back(static_cast<uint32_t>(items_.size()));
}

// A byte that can start no entry is copied without touching the table at all. At a
// byte that can, the next byte picks the list of the only entries that can match
// there: those whose first two bytes are these two, in table order, and last the
// first one-byte entry of the first byte, which matches wherever that byte stands,
// so no later entry behind it can win. A large table therefore costs little more
// than a small one.
BinaryMatcher::BinaryMatcher(const PairTable& table, bool ignore_case,
                             const MatcherOptions& options)
    : ignore_case_(ignore_case), list_begin_{0, 0}, pair_list_(65536, 0) {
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
  replacements_.resize(replacements_.size() + kOutSlack, 0);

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
  std::vector<uint16_t> folded_list(65536, 0);
  std::vector<bool> long_pair(65536, false);  // folded pair -> an entry of 2+ bytes
  for (size_t g = 0; g < by_pair.size();) {
    const unsigned key = by_pair[g].first;
    std::vector<int> entries;
    for (; g < by_pair.size() && by_pair[g].first == key; ++g) entries.push_back(by_pair[g].second);
    if (lone[key >> 8] >= 0) entries.push_back(lone[key >> 8]);
    folded_list[key] = static_cast<uint16_t>(list_begin_.size() - 1);
    long_pair[key] = true;
    AddList(entries);
  }
  for (int b0 = 0; b0 < 256; ++b0) {
    const uint8_t f0 = fold_[static_cast<size_t>(b0)];
    Expansion& e = expansion_[static_cast<size_t>(b0)];
    e.bytes[0] = static_cast<uint8_t>(b0);
    expansion_len_[static_cast<size_t>(b0)] = 1;
    bool long_lone = false;
    if (lone[f0] >= 0) {
      const Candidate* c = &items_[list_begin_[lone_list[f0]]];
      lone_[b0] = c;
      if (c->replacement_len <= 16) {
        std::memcpy(e.bytes, c->replacement, 16);
        expansion_len_[static_cast<size_t>(b0)] = static_cast<uint8_t>(c->replacement_len);
        expansion_replaces_[static_cast<size_t>(b0)] = 1;
        lone_set_.Add(static_cast<uint8_t>(b0));
        max_expansion_ = std::max(max_expansion_, c->replacement_len);
      } else {
        long_lone = true;
      }
    }
    for (int b1 = 0; b1 < 256; ++b1) {
      const size_t key = static_cast<size_t>(f0) << 8 | fold_[static_cast<size_t>(b1)];
      const uint16_t list = folded_list[key] ? folded_list[key] : lone_list[f0];
      const uint8_t bytes[2] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1)};
      const unsigned loaded = Load16(bytes);
      pair_list_[loaded] = list;
      if (list) start_[b0] = true;
      if (long_lone || long_pair[key]) {
        hard_[loaded >> 6] |= uint64_t{1} << (loaded & 63);
        hard_first_.Add(static_cast<uint8_t>(b0));
        hard_second_.Add(static_cast<uint8_t>(b1));
      }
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
  window_room_ = kScanWidth * std::min(longest, int32_t{16});
#ifdef ZANTRIX_VECTOR_KERNELS
  const SimdLevel level = options.level;
#else
  const SimdLevel level = SimdLevel::kPlain;
#endif
  vector_scan_ = level >= SimdLevel::kAvx2;
  // Working out a scan's steps side by side pays on every table with more than one
  // start byte: a scan without any start is copied as cheaply as before.
  whole_scans_ = options.whole_scans;
  scan_classes_ = ScanClassesFor(level);
  const bool filter_holds_every_group = MakeGroups();
  // The filter reads the raw bytes, which are the folded ones only where case counts.
  const bool wide =
      filter_holds_every_group && options.wide_filter && !ignore_case_ && level >= SimdLevel::kAvx512;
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
  const bool compressed =
      compressed_planes_ > 0 && options.compress_emit && level >= SimdLevel::kAvx512;
  whole_scans_fn_ = &BinaryMatcher::WholeScansPlain;
#ifdef ZANTRIX_VECTOR_KERNELS
  if (vector_scan_) {
    if (wide) {
      whole_scans_fn_ =
          compressed ? &BinaryMatcher::WholeScansWideCompressed : &BinaryMatcher::WholeScansWide;
    } else {
      whole_scans_fn_ =
          compressed ? &BinaryMatcher::WholeScansCompressed : &BinaryMatcher::WholeScansVector;
    }
  }
#else
  (void)wide;
  (void)compressed;
#endif
}

void BinaryMatcher::AddToWideFilter(const Candidate& c, bool whole_pair) {
  if (whole_pair) {
    AddSpot(wide_bits_.pair, PairSpot(c.search[0], c.search[1]));
    return;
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

bool BinaryMatcher::SameFolded(const uint8_t* at, const Candidate& c) const {
  for (int32_t k = 0; k < c.search_len; ++k) {
    if (fold_[at[k]] != c.search[k]) return false;
  }
  return true;
}

// The first entry in table order whose search bytes stand at p, none running past
// data_end, or nullptr. REQUIRES: p < data_end; 16 readable bytes behind data_end.
inline const BinaryMatcher::Candidate* BinaryMatcher::Match(const uint8_t* buf, int32_t p,
                                                            int32_t data_end) const {
  if (p + 1 == data_end) return lone_[buf[p]];
  const unsigned list = pair_list_[Load16(buf + p)];
  const Candidate* c = items_.data() + list_begin_[list];
  const Candidate* const last = items_.data() + list_begin_[list + 1];
  const uint8_t* at = buf + p;
  const int32_t room = data_end - p;
  if (!ignore_case_) {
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
inline BinaryMatcher::ScanMasks BinaryMatcher::Scan(const uint8_t* at) const {
  const ClassMasks c = scan_classes_(at, lone_set_, hard_first_, hard_second_);
  ScanMasks m{0, c.first};
  // The byte classes give a superset of the hard pairs; the pair map settles each.
  for (uint64_t maybe = c.second & c.third; maybe != 0; maybe &= maybe - 1) {
    const int i = std::countr_zero(maybe);
    const unsigned key = Load16(at + i);
    m.hard |= ((hard_[key >> 6] >> (key & 63)) & 1u) << i;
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
  return single_start_ >= 0 ? RunSingle(w, in_limit, out_limit) : RunMany(w, in_limit, out_limit);
}

// One byte can start an entry: the bytes between two of them are found by memchr
// and copied whole.
int64_t BinaryMatcher::RunSingle(CopyWindow& w, int32_t in_limit, int32_t out_limit) const {
  const uint8_t* const in = w.in;
  uint8_t* const out = w.out;
  int32_t in_pos = w.in_pos;
  int32_t out_pos = w.out_pos;
  int64_t replaced = 0;
  for (;;) {
    const int32_t end = in_pos + std::min(in_limit - in_pos, out_limit - out_pos);
    if (end <= in_pos) break;
    int32_t p = in_pos;
    const Candidate* hit = nullptr;
    for (;;) {
      const void* at = std::memchr(in + p, single_start_, static_cast<size_t>(end - p));
      if (!at) {
        p = end;
        break;
      }
      p = static_cast<int32_t>(static_cast<const uint8_t*>(at) - in);
      hit = Match(in, p, w.data_end);
      if (hit) break;
      ++p;
    }
    CopyShort(out + out_pos, in + in_pos, p - in_pos);
    out_pos += p - in_pos;
    in_pos = p;
    if (!hit) break;
    CopyShort(out + out_pos, hit->replacement, hit->replacement_len);
    out_pos += hit->replacement_len;
    in_pos += hit->search_len;
    ++replaced;
  }
  w.in_pos = in_pos;
  w.out_pos = out_pos;
  return replaced;
}

// The groups and outcomes for the steps of whole scans, from the lists.
bool BinaryMatcher::MakeGroups() {
  const size_t lists = list_begin_.size() - 1;
  outcomes_.assign(256 + lists * kGroupSize, Outcome{});
  for (int b = 0; b < 256; ++b) {
    Outcome& out = outcomes_[static_cast<size_t>(b)];
    out.bytes[0] = static_cast<uint8_t>(b);
    out.out_len = 1;
    if (expansion_replaces_[static_cast<size_t>(b)]) {
      std::memcpy(out.bytes, expansion_[static_cast<size_t>(b)].bytes, 16);
      out.out_len = expansion_len_[static_cast<size_t>(b)];
      out.in_len = 1;
    }
  }
  groups_.assign(lists, Group{});
  bool wide_possible = true;
  for (size_t l = 0; l < lists; ++l) {
    Group& g = groups_[l];
    for (int k = 0; k < kGroupSize; ++k) {
      g.head[k] = 1;  // no bytes count, so never equal
      g.mask[k] = 0;
    }
    Outcome* out = &outcomes_[256 + l * kGroupSize];
    int places = 0;  // of three bytes or more, in the places before kTwoPlace
    bool unsettled = false;
    for (uint32_t i = list_begin_[l]; i < list_begin_[l + 1]; ++i) {
      const Candidate& c = items_[i];
      // Where none of the places matches, the position is its byte's: copied, or
      // replaced by its one-byte entry if that entry's replacement takes one store.
      if (c.replacement_len > 16) unsettled = true;
      if (c.search_len == 1) break;
      bool shadowed = false;  // an earlier entry in the list is a prefix of this one
      for (uint32_t e = list_begin_[l]; e < i; ++e) {
        const Candidate& earlier = items_[e];
        if (earlier.search_len <= c.search_len &&
            std::memcmp(earlier.search, c.search, static_cast<size_t>(earlier.search_len)) == 0) {
          shadowed = true;
        }
      }
      if (shadowed) continue;
      if ((c.search_len > 2 && places == kTwoPlace) || c.search_len > 8) {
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
      if (c.search_len == 2) {
        // Matches wherever its pair stands; first in its list, it always wins there.
        // With case ignored, the raw bytes equal to the folded pair are found this
        // way, since a folded byte folds to itself; its other raw forms take the group.
        if (places == 0 && !unsettled && lone_twos_ < kMaxLoneTwos) {
          lone_two_first_[static_cast<size_t>(lone_twos_)] = c.search[0];
          lone_two_second_[static_cast<size_t>(lone_twos_)] = c.search[1];
          lone_two_outcome_[static_cast<size_t>(lone_twos_)] =
              WinnerAt(static_cast<unsigned>(l), kTwoHits);
          ++lone_twos_;
        } else {
          AddToWideFilter(c, true);
        }
        break;
      }
    }
    if (unsettled) {
      // Its positions must reach the group, which sends them the step-by-step way.
      const Candidate* pair = nullptr;
      for (uint32_t i = list_begin_[l]; i < list_begin_[l + 1] && !pair; ++i) {
        if (items_[i].search_len >= 2) pair = &items_[i];
      }
      if (pair) {
        AddToWideFilter(*pair, true);
      } else {
        wide_possible = false;  // a one-byte entry's long replacement: every pair of its byte
      }
      for (int k = 0; k < kGroupSize; ++k) {
        g.head[k] = 0;  // every place matches everywhere
        g.mask[k] = 0;
        out[k] = Outcome{};  // never taken, since the scan goes step by step
      }
    }
  }
  return wide_possible;
}

// The outcome of a position whose group's compare gave hits, not 0.
inline uint32_t BinaryMatcher::WinnerAt(unsigned list, unsigned hits) {
  return (256 + list * kGroupSize + static_cast<uint32_t>(std::countr_zero(hits))) *
         uint32_t{sizeof(Outcome)};
}

// The positions of hard, each settled on its own by its pair's group: the outcome of
// a position where an entry of two bytes or more wins goes to index, and the
// returned bits are those positions. heads: the bytes as the heads compare them.
inline BinaryMatcher::Settled BinaryMatcher::SettlePlain(const uint8_t* at, const uint8_t* heads,
                                                         uint64_t hard, uint32_t* index) const {
  // First only the compares, with no branch; then the winners, which are fewer.
  uint8_t hits_at[kScanWidth];
  Settled s;
  for (; hard != 0; hard &= hard - 1) {
    const int32_t j = std::countr_zero(hard);
    const Group& g = groups_[pair_list_[Load16(at + j)]];
    const uint64_t head = Load64(heads + j);
    unsigned hits = 0;
    for (int k = 0; k < kGroupSize; ++k) hits |= unsigned{(head & g.mask[k]) == g.head[k]} << k;
    hits_at[j] = static_cast<uint8_t>(hits);
    s.longer |= uint64_t{hits != 0} << j;
  }
  for (uint64_t won = s.longer; won != 0; won &= won - 1) {
    const int32_t j = std::countr_zero(won);
    const unsigned hits = hits_at[j];
    index[j] = WinnerAt(pair_list_[Load16(at + j)], hits);
    s.two |= uint64_t{hits == kTwoHits} << j;
    s.unsettled |= hits == kUnsettledHits;
  }
  return s;
}

#ifdef ZANTRIX_VECTOR_KERNELS
// The bits of a group's places whose heads equal head's bytes that count, in one
// vector compare.
__attribute__((target("avx2"))) inline unsigned BinaryMatcher::GroupHits(const Group& g,
                                                                         uint64_t head) {
  const __m256i masked =
      _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(head)),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(g.mask)));
  const __m256i equal =
      _mm256_cmpeq_epi64(masked, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.head)));
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(equal)));
}

// The same with a group's heads compared in one vector.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline BinaryMatcher::Settled
BinaryMatcher::SettleVector(const uint8_t* at, const uint8_t* heads, uint64_t hard,
                            uint32_t* index) const {
  static_assert(kGroupSize == 4 && kScanWidth == 64);
  // First only the compares, each position's hits kept apart, with no branch and
  // nothing carried from one position to the next; then the winners, which are
  // fewer, from the hits.
  alignas(32) uint8_t hits_at[kScanWidth] = {};
  for (uint64_t h = hard; h != 0; h &= h - 1) {
    const int32_t j = std::countr_zero(h);
    hits_at[j] = static_cast<uint8_t>(
        GroupHits(groups_[pair_list_[Load16(at + j)]], Load64(heads + j)));
  }
  Settled s;
  uint32_t unsettled = 0;
  for (int half = 0; half < 2; ++half) {
    const __m256i hits = _mm256_load_si256(reinterpret_cast<const __m256i*>(hits_at + 32 * half));
    const auto none = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
    const auto two = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_set1_epi8(kTwoHits))));
    s.longer |= uint64_t{~none} << (32 * half);
    s.two |= uint64_t{two} << (32 * half);
    unsettled |= static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_set1_epi8(kUnsettledHits))));
  }
  s.unsettled = unsettled != 0;
  for (uint64_t won = s.longer; won != 0; won &= won - 1) {
    const int32_t j = std::countr_zero(won);
    index[j] = WinnerAt(pair_list_[Load16(at + j)], hits_at[j]);
  }
  return s;
}

// The same in one pass, for the compressed output, which reads index only where an
// entry of two bytes or more wins: each position's compare goes straight to its
// bits, and its winner to index whether it wins or not, with no branch.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline BinaryMatcher::Settled
BinaryMatcher::SettleEach(const uint8_t* at, const uint8_t* heads, uint64_t hard,
                          uint32_t* index) const {
  Settled s;
  for (uint64_t h = hard; h != 0; h &= h - 1) {
    const int32_t j = std::countr_zero(h);
    const unsigned list = pair_list_[Load16(at + j)];
    const unsigned hits = GroupHits(groups_[list], Load64(heads + j));
    index[j] = WinnerAt(list, hits);
    s.longer |= uint64_t{hits != 0} << j;
    s.two |= uint64_t{hits == kTwoHits} << j;
    s.unsettled |= hits == kUnsettledHits;
  }
  return s;
}
#endif

#ifdef ZANTRIX_VECTOR_KERNELS
// Every position's outcome into index, with no branch and no loop over positions:
// its byte's, or where a lone two's pair stands, that entry's. Returns the positions
// of the lone twos.
__attribute__((target("avx2"))) inline uint64_t BinaryMatcher::IndexVector(
    const uint8_t* at, uint32_t* index) const {
  static_assert(sizeof(Outcome) == 32 && kScanWidth == 64);
  uint64_t found = 0;
  for (int half = 0; half < 2; ++half) {
    const uint8_t* const from = at + 32 * half;
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 1));
    // By lone two, its positions as bytes of all ones.
    alignas(32) uint8_t stands[kMaxLoneTwos][32];
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < lone_twos_; ++k) {
      const auto at_k = static_cast<size_t>(k);
      const __m256i first = _mm256_set1_epi8(static_cast<char>(lone_two_first_[at_k]));
      const __m256i second = _mm256_set1_epi8(static_cast<char>(lone_two_second_[at_k]));
      const __m256i pair =
          _mm256_and_si256(_mm256_cmpeq_epi8(here, first), _mm256_cmpeq_epi8(next, second));
      _mm256_store_si256(reinterpret_cast<__m256i*>(stands[k]), pair);
      any = _mm256_or_si256(any, pair);
    }
    const auto stand = static_cast<uint32_t>(_mm256_movemask_epi8(any));
    found |= uint64_t{stand} << (32 * half);
    // On a large table the lone twos are rarely the pairs that stand.
    const int blends = stand != 0 ? lone_twos_ : 0;
    for (int eighth = 0; eighth < 4; ++eighth) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + 8 * eighth));
      __m256i outcome = _mm256_slli_epi32(_mm256_cvtepu8_epi32(bytes), 5);
      for (int k = 0; k < blends; ++k) {
        const __m256i where = _mm256_cvtepi8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stands[k] + 8 * eighth)));
        outcome = _mm256_blendv_epi8(
            outcome, _mm256_set1_epi32(static_cast<int>(lone_two_outcome_[static_cast<size_t>(k)])),
            where);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + 32 * half + 8 * eighth), outcome);
    }
  }
  return found;
}
#endif

#ifdef ZANTRIX_VECTOR_KERNELS
#define ZANTRIX_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))
namespace {

ZANTRIX_WIDE_TARGET inline __m512i WideMix(__m512i x, int which) {
  return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(kMix[which])),
                                       0);
}

// The positions whose bytes index and bit pick a set bit of bits (128 bytes).
ZANTRIX_WIDE_TARGET inline __mmask64 WidePasses(const uint8_t* bits, __m512i index, __m512i bit) {
  // Byte k of every eight: bit k.
  const __m512i bit_of = _mm512_set1_epi64(0x8040201008040201);
  const __m512i low = _mm512_loadu_si512(bits);
  const __m512i high = _mm512_loadu_si512(bits + 64);
  const __m512i byte = _mm512_permutex2var_epi8(low, index, high);
  return _mm512_test_epi8_mask(
      byte, _mm512_shuffle_epi8(bit_of, _mm512_and_si512(bit, _mm512_set1_epi8(7))));
}

}  // namespace

// The positions of [at, at + kScanWidth) that may need their group: where the
// three bytes that stand there pass both triple filters, their four both quad
// filters, or their pair the pair filter. Each look-up is one byte permute over two
// registers of the filter's bits and one bit test, for all the positions at once;
// the hashes are the affine transforms that Mix mirrors, so that the filters are
// built with the very same.
ZANTRIX_WIDE_TARGET inline uint64_t BinaryMatcher::WideFilter(const uint8_t* at) const {
  const __m512i b0 = _mm512_loadu_si512(at);
  const __m512i b1 = _mm512_loadu_si512(at + 1);
  const __m512i b2 = _mm512_loadu_si512(at + 2);
  const __m512i b3 = _mm512_loadu_si512(at + 3);
  const __m512i index0 = _mm512_xor_si512(b0, _mm512_xor_si512(WideMix(b1, 0), WideMix(b2, 1)));
  const __m512i bit0 = _mm512_xor_si512(WideMix(b0, 2), _mm512_xor_si512(b1, b2));
  const __m512i index1 = _mm512_xor_si512(WideMix(b0, 3), _mm512_xor_si512(b1, WideMix(b2, 4)));
  const __m512i bit1 = _mm512_xor_si512(b0, _mm512_xor_si512(WideMix(b1, 5), b2));
  const __mmask64 triple = WidePasses(wide_bits_.triple[0], index0, bit0) &
                           WidePasses(wide_bits_.triple[1], index1, bit1);
  const __mmask64 quad =
      WidePasses(wide_bits_.quad[0], _mm512_xor_si512(index0, WideMix(b3, 8)),
                 _mm512_xor_si512(bit0, WideMix(b3, 9))) &
      WidePasses(wide_bits_.quad[1], _mm512_xor_si512(index1, WideMix(b3, 10)),
                 _mm512_xor_si512(bit1, b3));
  const __mmask64 pair = WidePasses(wide_bits_.pair, _mm512_xor_si512(b0, WideMix(b1, 6)),
                                    _mm512_xor_si512(WideMix(b0, 7), b1));
  return triple | quad | pair;
}
#undef ZANTRIX_WIDE_TARGET
#endif

// The bytes of a scan as the groups' heads compare them: folded into folded where
// case is ignored, else the scan's own.
inline const uint8_t* BinaryMatcher::Heads(const uint8_t* at, uint8_t* folded) const {
  if (!ignore_case_) return at;
  for (int32_t i = 0; i < kScanWidth + 8; ++i) folded[i] = fold_[at[i]];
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
inline uint64_t BinaryMatcher::Covered(const Settled& s, const uint32_t* index,
                                       int32_t& reach) const {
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
    from = next + OutcomeAt(outcomes_.data(), index[next]).in_len;
    covered |= BitsBelow(from) & ~BitsBelow(next + 1);
  }
}

// The output of a scan's steps once every position's outcome is known. Where the
// steps that replace stand densely, each position stores its outcome, one
// fixed-size store and one length add, with no branch; elsewhere the bytes between
// two of them are copied as a block.
// by_byte: no position has a longer winner, so its byte alone names its outcome,
// and index is not looked at.
template <bool kVector, bool kByByte>
inline void BinaryMatcher::Emit(const uint8_t* at, const uint32_t* index, uint64_t events,
                                int events_count, uint64_t covered, uint8_t* out,
                                int32_t& o) const {
  const auto outcome_at = [&](int32_t i) {
    return kByByte ? uint32_t{at[i]} * uint32_t{sizeof(Outcome)} : index[i];
  };
  // Locals: the stores through out may alias anything a reference or member names.
  const Outcome* const outcomes = outcomes_.data();
  if (events_count >= kDenseEvents) {
    uint8_t* to = out + o;
    // Without covered positions, as is most common, no mask is needed.
    const auto store = [&](int32_t i, bool any_covered) {
      const Outcome& step = OutcomeAt(outcomes, outcome_at(i));
      std::memcpy(to, step.bytes, 16);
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
    CopyScan<kVector>(to, from);
    to += here - from;
    const Outcome& step = OutcomeAt(outcomes, outcome_at(static_cast<int32_t>(here - at)));
    std::memcpy(to, step.bytes, 16);
    to += step.out_len;
    from = here + step.in_len;
  }
  CopyScan<kVector>(to, from);
  to += std::max<std::ptrdiff_t>(at + kScanWidth - from, 0);
  o = static_cast<int32_t>(to - out);
}

#ifdef ZANTRIX_VECTOR_KERNELS
#define ZANTRIX_COMPRESS_TARGET                                                            \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,"     \
                        "avx512vbmi2,gfni")))
namespace {

// The bytes of a 256-byte table that the bytes of b pick.
ZANTRIX_COMPRESS_TARGET inline __m512i LookUp256(const uint8_t* table, __m512i b) {
  const __m512i low_half = _mm512_permutex2var_epi8(_mm512_loadu_si512(table), b,
                                                    _mm512_loadu_si512(table + 64));
  const __m512i high_half = _mm512_permutex2var_epi8(_mm512_loadu_si512(table + 128), b,
                                                     _mm512_loadu_si512(table + 192));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(b), low_half, high_half);
}

// The bytes of a 128-byte table that the bytes of b below 128 pick.
ZANTRIX_COMPRESS_TARGET inline __m512i LookUp128(const uint8_t* table, __m512i b) {
  return _mm512_permutex2var_epi8(_mm512_loadu_si512(table), b, _mm512_loadu_si512(table + 64));
}

// A register of permute indices.
struct alignas(64) PermuteIndices {
  uint8_t bytes[64];
};

// Indices that interleave two registers' elements: element 2i + t of the result is
// element i + first of register t.
constexpr PermuteIndices InterleaveBytes(int first) {
  PermuteIndices v{};
  for (int i = 0; i < 32; ++i) {
    v.bytes[2 * i] = static_cast<uint8_t>(first + i);
    v.bytes[2 * i + 1] = static_cast<uint8_t>(64 + first + i);
  }
  return v;
}
template <typename T, int kCount>
constexpr PermuteIndices InterleaveWide(int first) {
  PermuteIndices v{};
  T elements[kCount] = {};
  for (int i = 0; i < kCount / 2; ++i) {
    elements[2 * i] = static_cast<T>(first + i);
    elements[2 * i + 1] = static_cast<T>(kCount + first + i);
  }
  for (int i = 0; i < kCount; ++i) {
    for (size_t k = 0; k < sizeof(T); ++k) {
      v.bytes[static_cast<size_t>(i) * sizeof(T) + k] =
          static_cast<uint8_t>(static_cast<unsigned>(elements[i]) >> (8 * k));
    }
  }
  return v;
}
constexpr PermuteIndices kBytesLow = InterleaveBytes(0), kBytesHigh = InterleaveBytes(32);
constexpr PermuteIndices kWordsLow = InterleaveWide<uint16_t, 32>(0),
                         kWordsHigh = InterleaveWide<uint16_t, 32>(16);
constexpr PermuteIndices kDwordsLow = InterleaveWide<uint32_t, 16>(0),
                         kDwordsHigh = InterleaveWide<uint32_t, 16>(8);

// Byte 8k + s: 8g + k, the position of group g whose eight bytes these are; and s.
constexpr PermuteIndices Spread(int g) {
  PermuteIndices v{};
  for (int i = 0; i < 64; ++i) v.bytes[i] = static_cast<uint8_t>(8 * g + i / 8);
  return v;
}
constexpr PermuteIndices kSpread[8] = {Spread(0), Spread(1), Spread(2), Spread(3),
                                     Spread(4), Spread(5), Spread(6), Spread(7)};
constexpr PermuteIndices Slots() {
  PermuteIndices v{};
  for (int i = 0; i < 64; ++i) v.bytes[i] = static_cast<uint8_t>(i % 8);
  return v;
}
constexpr PermuteIndices kSlots = Slots();

ZANTRIX_COMPRESS_TARGET inline __m512i Indices(const PermuteIndices& v) {
  return _mm512_load_si512(v.bytes);
}

// Byte planes to positions: plane[s] holds byte s of every position's output; the
// result's register g holds, for positions 8g to 8g + 7 in turn, their eight bytes.
// Three rounds of interleaving, of bytes, words and double words.
ZANTRIX_COMPRESS_TARGET inline void PlanesToPositions(const __m512i* plane, __m512i* positions) {
  __m512i bytes[8];  // [pair of planes][half of the positions]
  for (int pair = 0; pair < 4; ++pair) {
    bytes[2 * pair] =
        _mm512_permutex2var_epi8(plane[2 * pair], Indices(kBytesLow), plane[2 * pair + 1]);
    bytes[2 * pair + 1] =
        _mm512_permutex2var_epi8(plane[2 * pair], Indices(kBytesHigh), plane[2 * pair + 1]);
  }
  __m512i words[8];  // [four planes][quarter of the positions]
  for (int half = 0; half < 2; ++half) {
    for (int four = 0; four < 2; ++four) {
      const __m512i a = bytes[4 * four + half];
      const __m512i b = bytes[4 * four + 2 + half];
      words[4 * four + 2 * half] = _mm512_permutex2var_epi16(a, Indices(kWordsLow), b);
      words[4 * four + 2 * half + 1] = _mm512_permutex2var_epi16(a, Indices(kWordsHigh), b);
    }
  }
  for (int quarter = 0; quarter < 4; ++quarter) {
    const __m512i a = words[quarter];
    const __m512i b = words[4 + quarter];
    positions[2 * quarter] = _mm512_permutex2var_epi32(a, Indices(kDwordsLow), b);
    positions[2 * quarter + 1] = _mm512_permutex2var_epi32(a, Indices(kDwordsHigh), b);
  }
}

}  // namespace

// The output of a scan's steps, eight positions to a register: every position's
// class, from its byte or from the lone two that stands there, picks what it writes
// by plane, for all the positions at once; the planes are turned into eight bytes
// per position; and each register is compressed to the bytes its positions write,
// which one store writes. The positions where the groups found a winner are
// written over last, each with one masked store where its output lies. A covered
// position writes nothing. False, with nothing written, where the scan's output
// would reach out_limit. two_at: by lone two, where it stands; settled: the
// positions that take a group's winner, whose outcome is in index.
ZANTRIX_COMPRESS_TARGET inline bool BinaryMatcher::EmitCompressed(
    const uint8_t* at, const uint64_t* two_at, uint64_t settled, const uint32_t* index,
    uint64_t covered, uint8_t* out, int32_t& o, int32_t out_limit) const {
  const __m512i b = _mm512_loadu_si512(at);
  __m512i classes = LookUp256(compressed_.class_of, b);
  for (int k = 0; k < lone_twos_; ++k) {
    classes = _mm512_mask_set1_epi8(classes, _cvtu64_mask64(two_at[k]),
                                    static_cast<char>(compressed_.two_class[k]));
  }
  __m512i plane[8];
  for (int s = 0; s < 8; ++s) {
    plane[s] = s < compressed_planes_ ? LookUp128(compressed_.plane[s], classes)
                                      : _mm512_setzero_si512();
  }
  plane[0] = _mm512_mask_mov_epi8(plane[0], _mm512_testn_epi8_mask(classes, classes), b);
  __m512i len = LookUp128(compressed_.len, classes);
  for (uint64_t x = settled; x != 0; x &= x - 1) {
    const uint32_t j = static_cast<uint32_t>(std::countr_zero(x));
    len = _mm512_mask_set1_epi8(len, _cvtu64_mask64(uint64_t{1} << j),
                                static_cast<char>(OutcomeAt(outcomes_.data(), index[j]).out_len));
  }
  len = _mm512_maskz_mov_epi8(_cvtu64_mask64(~covered), len);
  // Byte s of a position's eight is written where s is below its length: compared
  // for eight positions at once, each length spread over its position's eight bytes.
  uint64_t mask[8];
  int32_t total = 0;
  for (int g = 0; g < 8; ++g) {
    mask[g] = _cvtmask64_u64(_mm512_cmpgt_epu8_mask(
        _mm512_permutex2var_epi8(len, Indices(kSpread[g]), len), Indices(kSlots)));
    total += std::popcount(mask[g]);
  }
  // Every step is taken, and the run goes on behind them, where the output stays
  // below its limit; near the limit, the scan goes step by step.
  if (o + total >= out_limit) return false;
  __m512i positions[8];
  PlanesToPositions(plane, positions);
  int32_t at_group[8];
  int32_t to = o;
  for (int g = 0; g < 8; ++g) {
    at_group[g] = to;
    _mm512_storeu_si512(out + to,
                        _mm512_maskz_compress_epi8(_cvtu64_mask64(mask[g]), positions[g]));
    to += std::popcount(mask[g]);
  }
  for (uint64_t x = settled; x != 0; x &= x - 1) {
    const int j = std::countr_zero(x);
    const uint64_t group = mask[j >> 3];
    const int32_t place = at_group[j >> 3] + std::popcount(group & BitsBelow(8 * (j & 7)));
    const Outcome& step = OutcomeAt(outcomes_.data(), index[j]);
    _mm_mask_storeu_epi8(out + place, _cvtu32_mask16((1u << step.out_len) - 1u),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(step.bytes)));
  }
  o = to;
  return true;
}

// A whole scan's steps as WholeScan takes them, with the lone twos found by compares
// of 64 positions at once and the output compressed (see EmitCompressed).
template <bool kWide>
ZANTRIX_COMPRESS_TARGET inline bool BinaryMatcher::WholeScanCompressed(
    const uint8_t* at, uint8_t* out, int32_t& o, int32_t out_limit, int32_t& p,
    int64_t& replaced, const ScanMasks& m) const {
  uint64_t two_at[kMaxLoneTwos] = {};
  if (m.hard == 0) {
    if (!EmitCompressed(at, two_at, 0, nullptr, 0, out, o, out_limit)) return false;
    replaced += std::popcount(m.lone);
    p += kScanWidth;
    return true;
  }
  const __m512i here = _mm512_loadu_si512(at);
  const __m512i next = _mm512_loadu_si512(at + 1);
  uint64_t two = 0;
  for (int k = 0; k < lone_twos_; ++k) {
    two_at[k] = _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(
        _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(static_cast<char>(lone_two_first_[k]))),
        next, _mm512_set1_epi8(static_cast<char>(lone_two_second_[k]))));
    two |= two_at[k];
  }
  uint64_t hard = m.hard & ~two;
  if constexpr (kWide) hard &= WideFilter(at);
  uint8_t folded[kScanWidth + 8];
  const uint8_t* const heads = Heads(at, folded);
  uint32_t index[kScanWidth];  // the settled positions' outcomes
  Settled settled;
  if (hard != 0) {
    settled = SettleEach(at, heads, hard, index);
    if (settled.unsettled) return false;
  }
  const uint64_t by_group = settled.longer;
  settled.longer |= two;
  settled.two |= two;
  int32_t reach;
  const uint64_t covered = Covered(settled, index, reach);
  if (!EmitCompressed(at, two_at, by_group & ~covered, index, covered, out, o, out_limit)) {
    return false;
  }
  replaced += std::popcount((m.lone | settled.longer) & ~covered);
  p += std::max(reach, kScanWidth);
  return true;
}
#undef ZANTRIX_COMPRESS_TARGET
#endif

// A whole scan's steps at once, where they lie before the refill point, every entry
// that may match in it ends before the data does, and the output has room for the
// longest output of every one of them. The outcome at each marked position is
// worked out on its own, so that their look-ups overlap instead of waiting for one
// another; then the matches of two bytes or more are taken in order, each one not
// covered by the one before; last the output is stored. m: the scan's byte classes,
// with a superset of the hard pairs. False, with nothing done, when a position's
// group cannot settle it.
template <bool kVector, bool kWide, bool kCompressed>
inline bool BinaryMatcher::WholeScan(const uint8_t* at, uint8_t* out, int32_t& o,
                                     [[maybe_unused]] int32_t out_limit, int32_t& p,
                                     int64_t& replaced, const ScanMasks& m) const {
#ifdef ZANTRIX_VECTOR_KERNELS
  if constexpr (kCompressed) {
    return WholeScanCompressed<kWide>(at, out, o, out_limit, p, replaced, m);
  }
#endif
  if (m.hard == 0) {
    const int count = std::popcount(m.lone);
    Emit<kVector, true>(at, nullptr, m.lone, count, 0, out, o);
    replaced += count;
    p += kScanWidth;
    return true;
  }
  uint32_t index[kScanWidth];  // position -> its outcome, by its offset in outcomes_
  // Where a lone two stands; these positions are among the marked ones, since a lone
  // two's pair is hard.
  // The vector kernels are named only where kVector holds, which a build without
  // them never instantiates.
  uint64_t two = 0;
  if constexpr (kVector) {
    two = IndexVector(at, index);
  } else {
    for (int32_t i = 0; i < kScanWidth; ++i) index[i] = uint32_t{at[i]} * uint32_t{sizeof(Outcome)};
  }
  uint64_t hard = m.hard & ~two;
  if constexpr (kWide) hard &= WideFilter(at);
  uint8_t folded[kScanWidth + 8];
  const uint8_t* const heads = Heads(at, folded);
  Settled settled;
  if (hard != 0) {
    if constexpr (kVector) {
      settled = SettleVector(at, heads, hard, index);
    } else {
      settled = SettlePlain(at, heads, hard, index);
    }
    if (settled.unsettled) return false;
  }
  settled.longer |= two;
  settled.two |= two;
  int32_t reach;
  const uint64_t covered = Covered(settled, index, reach);
  const uint64_t events = (m.lone | settled.longer) & ~covered;
  const int count = std::popcount(events);
  Emit<kVector, false>(at, index, events, count, covered, out, o);
  replaced += count;
  p += std::max(reach, kScanWidth);
  return true;
}

// Whole scans one after the other from p while they lie before the refill point,
// every entry that may match in them ends before the data does, and the output has
// room for the longest output of every step (see WholeScan); a scan without any
// start is copied as it is. True, with the byte classes of the scan at p in m, when
// that scan's groups cannot settle it.
template <bool kVector, bool kWide, bool kCompressed>
inline bool BinaryMatcher::WholeScans(const uint8_t* in, int32_t data_end, int32_t in_limit,
                                      int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p,
                                      int64_t& replaced, ScanMasks& m) const {
  const int32_t last = std::min(in_limit, data_end - 8) - kScanWidth;  // the last start
  // The compressed output tells by itself whether a scan's output has room.
  const int32_t room = kCompressed ? kScanWidth : window_room_;
  while (p <= last && o + room < out_limit) {
    const uint8_t* const at = in + p;
    // The groups settle the superset of the hard pairs that the byte classes give
    // as cheaply as the pair map would tell the hard ones apart.
    const ClassMasks c = kVector ? ScanClassesVector(at, lone_set_, hard_first_, hard_second_)
                                 : scan_classes_(at, lone_set_, hard_first_, hard_second_);
    m = {c.second & c.third, c.first};
    if ((m.hard | m.lone) == 0) {
      std::memcpy(out + o, at, kScanWidth);
      o += kScanWidth;
      p += kScanWidth;
    } else if (!WholeScan<kVector, kWide, kCompressed>(at, out, o, out_limit, p, replaced, m)) {
      return true;
    }
  }
  return false;
}

bool BinaryMatcher::WholeScansPlain(const uint8_t* in, int32_t data_end, int32_t in_limit,
                                    int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p,
                                    int64_t& replaced, ScanMasks& m) const {
  return WholeScans<false, false, false>(in, data_end, in_limit, out_limit, out, o, p, replaced, m);
}

#ifdef ZANTRIX_VECTOR_KERNELS
// Not on Windows, where the compiler does not align the stack for the vector
// values it may keep there. Everything the scans call is compiled into them, so
// that all of it uses the processor's bit instructions.
__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten)) bool BinaryMatcher::WholeScansVector(
    const uint8_t* in, int32_t data_end, int32_t in_limit, int32_t out_limit, uint8_t* out,
    int32_t& o, int32_t& p, int64_t& replaced, ScanMasks& m) const {
  return WholeScans<true, false, false>(in, data_end, in_limit, out_limit, out, o, p, replaced, m);
}

__attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi,gfni"),
               flatten)) bool
BinaryMatcher::WholeScansWide(const uint8_t* in, int32_t data_end, int32_t in_limit,
                              int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p,
                              int64_t& replaced, ScanMasks& m) const {
  return WholeScans<true, true, false>(in, data_end, in_limit, out_limit, out, o, p, replaced, m);
}

__attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,"
                      "gfni"),
               flatten)) bool
BinaryMatcher::WholeScansCompressed(const uint8_t* in, int32_t data_end, int32_t in_limit,
                                    int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p,
                                    int64_t& replaced, ScanMasks& m) const {
  return WholeScans<true, false, true>(in, data_end, in_limit, out_limit, out, o, p, replaced, m);
}

__attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,"
                      "gfni"),
               flatten)) bool
BinaryMatcher::WholeScansWideCompressed(const uint8_t* in, int32_t data_end, int32_t in_limit,
                                        int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p,
                                        int64_t& replaced, ScanMasks& m) const {
  return WholeScans<true, true, true>(in, data_end, in_limit, out_limit, out, o, p, replaced, m);
}
#endif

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
  const int32_t whole_room = kScanWidth * max_expansion_;
  int32_t p = w.in_pos;
  int32_t o = w.out_pos;
  int64_t replaced = 0;
  while (p < in_limit && o < out_limit) {
    ScanMasks m;
    const bool scanned = whole_scans_ && (this->*whole_scans_fn_)(in, data_end, in_limit, out_limit,
                                                                  out, o, p, replaced, m);
    if (p >= in_limit || o >= out_limit) break;
    const int32_t base = p;
    if (!scanned) m = Scan(in + base);
    if (m.hard == 0 && base + kScanWidth <= in_limit && o + whole_room < out_limit) {
      if (m.lone == 0) {
        std::memcpy(out + o, in + p, kScanWidth);
        o += kScanWidth;
      } else {
        for (int32_t i = 0; i < kScanWidth; ++i) {
          const uint8_t b = in[p + i];
          std::memcpy(out + o, expansion_[b].bytes, 16);
          o += expansion_len_[b];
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
        std::memcpy(out + o, expansion_[in[p]].bytes, 16);
        o += expansion_len_[in[p]];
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
        std::memcpy(out + o, expansion_[b].bytes, 16);
        o += expansion_len_[b];
        replaced += expansion_replaces_[b];
      }
      if (o >= out_limit) goto done;
    }
  }
done:
  w.in_pos = p;
  w.out_pos = o;
  return replaced;
}

}  // namespace zantrix
