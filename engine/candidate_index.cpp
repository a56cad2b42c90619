// The candidate index: its groups built from the entries, the scans over a line in
// their plain form, and the AVX2 kernels that take the two hot steps of the scan for
// entries of three bytes or more eight places, or four members, at a time.
#include "engine/candidate_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/work_line.h"
#include "engine/simd_level.h"
#include "engine/text_bytes.h"

namespace zantrix {
namespace {

constexpr size_t kLineCapacity = WorkLine::kCapacity;
constexpr size_t kBuckets = 65536;  // the keys of two bytes
// The hash of three bytes keeps the top bits of a product: 16384 groups leave the
// groups of a full table small, and their starts take a quarter of the memory that
// one per key of two bytes would.
constexpr unsigned kTripleKeyBits = 14;
constexpr size_t kTripleBuckets = size_t{1} << kTripleKeyBits;
constexpr size_t kMembersAtOnce = 4;

size_t Byte(char c) { return static_cast<unsigned char>(c); }
size_t Key2(const char* p) { return Byte(p[0]) | Byte(p[1]) << 8; }
size_t Key3(const char* p) {
  const uint32_t x = static_cast<uint32_t>(Byte(p[0]) | Byte(p[1]) << 8 | Byte(p[2]) << 16);
  return (x * 0x9E3779B1U) >> (32 - kTripleKeyBits);
}
size_t KeyAt(const char* p, size_t kind) {
  return kind == 1 ? Byte(p[0]) : kind == 2 ? Key2(p) : Key3(p);
}
// The part of a split group that a member of six bytes or more at p belongs to.
constexpr size_t kSplitLength = 6;
size_t SplitPart(const char* p) {
  const uint32_t x = static_cast<uint32_t>(Byte(p[3]) | Byte(p[4]) << 8 | Byte(p[5]) << 16);
  return (x * 0x85EBCA77U) >> (32 - CandidateIndex::kSplitBits);
}

// The members of the group of key to compare at the place j of text[0, length), as
// up to two ranges [ranges[2r], ranges[2r + 1]); returns how many. split_of: null
// where no group is split. A member of six bytes or more does not fit where fewer
// are left.
inline size_t MemberRanges(const uint16_t* start, const uint16_t* split_of,
                           const CandidateIndex::Split* splits, size_t key, const char* text,
                           size_t length, size_t j, std::array<size_t, 4>* ranges) {
  const size_t which = split_of == nullptr ? 0 : split_of[key];
  if (which == 0) {
    *ranges = {start[key], start[key + 1], 0, 0};
    return 1;
  }
  const CandidateIndex::Split& split = splits[which - 1];
  if (j + kSplitLength > length) {
    *ranges = {start[key], split.short_end, 0, 0};
    return 1;
  }
  const size_t part = SplitPart(text + j);
  *ranges = {start[key], split.short_end, split.part[part], split.part[part + 1]};
  return 2;
}

#ifdef ZANTRIX_VECTOR_KERNELS
// For each mask of eight bits, the lanes whose bits are set, in order, one per byte:
// the order that moves them to the front.
constexpr std::array<uint64_t, 256> MakeFrontOrders() {
  std::array<uint64_t, 256> orders{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned taken = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1U) orders[mask] |= uint64_t{lane} << (8 * taken++);
    }
  }
  return orders;
}
constexpr std::array<uint64_t, 256> kFrontOrders = MakeFrontOrders();

// The eight bytes at p, one in each lane.
ZANTRIX_AVX2 inline __m256i EightBytesAvx2(const char* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Puts each of the eight places from at on whose key has its bit in words at
// hits[count], as the place with the key above its eight bits, and returns the new
// count; hits needs room for seven more than it keeps.
ZANTRIX_AVX2 inline size_t AppendHitsAvx2(__m256i key, size_t at, const int* words,
                                          uint32_t* hits, size_t count) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i low5 = _mm256_set1_epi32(31);
  const __m256i word = _mm256_i32gather_epi32(words, _mm256_srli_epi32(key, 5), 4);
  // The key's bit moved to the top of its lane, where the mask takes it.
  const __m256i top = _mm256_sllv_epi32(word, _mm256_sub_epi32(low5, _mm256_and_si256(key, low5)));
  const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(top)));
  const __m256i value = _mm256_or_si256(
      _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(at))), _mm256_slli_epi32(key, 8));
  const __m256i order =
      _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kFrontOrders[mask])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(hits + count),
                      _mm256_permutevar8x32_epi32(value, order));
  return count + static_cast<size_t>(_mm_popcnt_u32(mask));
}

// The hit loop of the scan for entries of three bytes or more, eight places a step:
// from *j on, while eight places are left before end, each place whose three bytes'
// key has its bit in bits goes to hits[count] as the place with the key above its
// eight bits. Returns the new count and leaves *j where it stopped. Reads the text
// up to end + 1; hits needs room for seven more than it keeps.
ZANTRIX_AVX2 size_t TripleHitsAvx2(const char* text, size_t* j, size_t end, const uint64_t* bits,
                                   uint32_t* hits, size_t count) {
  const __m256i factor = _mm256_set1_epi32(static_cast<int>(0x9E3779B1U));
  const int* words = reinterpret_cast<const int*>(bits);
  size_t at = *j;
  for (; at + 8 <= end; at += 8) {
    const __m256i three =
        _mm256_or_si256(EightBytesAvx2(text + at),
                        _mm256_or_si256(_mm256_slli_epi32(EightBytesAvx2(text + at + 1), 8),
                                        _mm256_slli_epi32(EightBytesAvx2(text + at + 2), 16)));
    const __m256i key = _mm256_srli_epi32(_mm256_mullo_epi32(three, factor), 32 - kTripleKeyBits);
    count = AppendHitsAvx2(key, at, words, hits, count);
  }
  *j = at;
  return count;
}

// The same for entries of two bytes, whose key is their two bytes themselves.
ZANTRIX_AVX2 size_t DoubleHitsAvx2(const char* text, size_t* j, size_t end, const uint64_t* bits,
                                   uint32_t* hits, size_t count) {
  const int* words = reinterpret_cast<const int*>(bits);
  size_t at = *j;
  for (; at + 8 <= end; at += 8) {
    const __m256i key = _mm256_or_si256(EightBytesAvx2(text + at),
                                        _mm256_slli_epi32(EightBytesAvx2(text + at + 1), 8));
    count = AppendHitsAvx2(key, at, words, hits, count);
  }
  *j = at;
  return count;
}

// The places of eight keys whose bit is set in words, as the eight bits of a mask.
ZANTRIX_AVX2 inline unsigned KeyBitsAvx2(__m256i key, const int* words) {
  const __m256i word = _mm256_i32gather_epi32(words, _mm256_srli_epi32(key, 5), 4);
  const __m256i top = _mm256_sllv_epi32(
      word, _mm256_sub_epi32(_mm256_set1_epi32(31), _mm256_and_si256(key, _mm256_set1_epi32(31))));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(top)));
}

// The bits of PairBits, 32 places a step from *j on while 32 are left before end;
// leaves *j where it stopped. Reads the text up to end + 1.
ZANTRIX_AVX2 void DoubleBitsAvx2(const char* text, size_t* j, size_t end, const uint64_t* bits,
                                 uint64_t* out) {
  const int* words = reinterpret_cast<const int*>(bits);
  size_t at = *j;
  for (; at + 32 <= end; at += 32) {
    uint64_t mask = 0;
    for (size_t part = 0; part < 32; part += 8) {
      const __m256i key =
          _mm256_or_si256(EightBytesAvx2(text + at + part),
                          _mm256_slli_epi32(EightBytesAvx2(text + at + part + 1), 8));
      mask |= static_cast<uint64_t>(KeyBitsAvx2(key, words)) << part;
    }
    out[at / 64] |= mask << (at % 64);
  }
  *j = at;
}

// The sixteen bytes at p in both halves of a register, as vpshufb's tables.
ZANTRIX_AVX2 inline __m256i SixteenTwiceAvx2(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The bits of PairBits by the nibbles' buckets, groups of eight buckets, 32 places a
// step from *j on while 32 are left before end; leaves *j where it stopped. Reads the
// text up to end + 1.
template <size_t kGroups>
ZANTRIX_AVX2 void NibbleBitsAvx2(const char* text, size_t* j, size_t end, const uint8_t* tables,
                                 uint64_t* out) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  size_t at = *j;
  for (; at + 32 <= end; at += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 1));
    const __m256i x_low = _mm256_and_si256(x, nibble);
    const __m256i x_high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    const __m256i y_low = _mm256_and_si256(y, nibble);
    const __m256i y_high = _mm256_and_si256(_mm256_srli_epi16(y, 4), nibble);
    __m256i taken = _mm256_setzero_si256();
    for (size_t g = 0; g < kGroups; ++g) {
      const uint8_t* t = tables + 64 * g;
      const __m256i first = _mm256_and_si256(_mm256_shuffle_epi8(SixteenTwiceAvx2(t), x_low),
                                             _mm256_shuffle_epi8(SixteenTwiceAvx2(t + 16), x_high));
      const __m256i second =
          _mm256_and_si256(_mm256_shuffle_epi8(SixteenTwiceAvx2(t + 32), y_low),
                           _mm256_shuffle_epi8(SixteenTwiceAvx2(t + 48), y_high));
      taken = _mm256_or_si256(taken, _mm256_and_si256(first, second));
    }
    const __m256i none = _mm256_cmpeq_epi8(taken, _mm256_setzero_si256());
    const uint64_t mask = ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
    out[at / 64] |= mask << (at % 64);
  }
  *j = at;
}

// The bits of PairBits by the classes of the bytes, 64 places a step, the last step
// with loads that stop at the text's end; end: length - 1, at least 1.
ZANTRIX_AVX512 void PairClassBitsAvx512(const char* text, size_t end, const uint8_t* first,
                                        const uint8_t* second_eight, const uint8_t* second_bit,
                                        const uint8_t* rows, uint64_t* out) {
  for (size_t at = 0; at < end; at += 64) {
    const size_t left = end - at;  // places left, each with its second byte
    const __mmask64 places = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i x = _mm512_maskz_loadu_epi8(places, text + at);
    const __m512i y = _mm512_maskz_loadu_epi8(places, text + at + 1);
    const __m512i row = _mm512_add_epi8(LookUp256(first, x), LookUp256(second_eight, y));
    const __mmask64 hit = _mm512_test_epi8_mask(LookUp256(rows, row), LookUp256(second_bit, y));
    out[at / 64] = hit & places;
  }
}
#endif

#ifdef ZANTRIX_VECTOR_KERNELS
// The members of a big table's groups column by column, four of them read at once:
// their first eight bytes and the mask of those that belong to the member, the next
// eight and their mask, and each member's occurrence item without its place.
struct MemberColumns {
  const uint16_t* start;  // the members of key k are start[k] up to start[k + 1]
  const uint16_t* split_of;  // how they are split (see CandidateIndex::Groups), or null
  const CandidateIndex::Split* splits;
  const uint64_t* heads;
  const uint64_t* head_masks;
  const uint64_t* tails;
  const uint64_t* tail_masks;
  const uint32_t* items;
};

// For each mask of four bits, the bytes that move the four-byte lanes whose bits are
// set to the front, in order.
constexpr std::array<std::array<uint8_t, 16>, 16> MakeFrontShuffles() {
  std::array<std::array<uint8_t, 16>, 16> shuffles{};
  for (unsigned mask = 0; mask < 16; ++mask) {
    unsigned taken = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      if (((mask >> lane) & 1U) == 0) continue;
      for (unsigned byte = 0; byte < 4; ++byte) {
        shuffles[mask][4 * taken + byte] = static_cast<uint8_t>(4 * lane + byte);
      }
      ++taken;
    }
  }
  return shuffles;
}
constexpr std::array<std::array<uint8_t, 16>, 16> kFrontShuffles = MakeFrontShuffles();

ZANTRIX_AVX2 inline __m256i FourAvx2(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The member comparison of the scan for entries of three bytes or more, four members
// at a time, for the hits from the first on while their places leave sixteen bytes of
// room in the text: each member whose first sixteen bytes stand at the place (as many
// as it has) goes to items[*count] with the place. Returns the hits done; a list
// with no room for four more is full, and no more are done.
ZANTRIX_AVX2 size_t MembersAvx2(const MemberColumns& columns, const char* text, size_t length,
                                size_t room, const uint32_t* hits, size_t hit_count,
                                uint32_t* items, size_t* count, bool* full) {
  size_t added = *count;
  size_t h = 0;
  for (; h < hit_count; ++h) {
    const size_t j = hits[h] & 0xff;
    if (j + 16 > room) break;
    const size_t key = hits[h] >> 8;
    const size_t left = length - j;
    const __m256i head = _mm256_set1_epi64x(static_cast<long long>(Load8(text + j)));
    const __m256i tail = _mm256_set1_epi64x(static_cast<long long>(Load8(text + j + 8)));
    const __m256i head_outside = _mm256_set1_epi64x(static_cast<long long>(~HeadMask(left)));
    const __m256i tail_outside =
        _mm256_set1_epi64x(static_cast<long long>(~HeadMask(left > 8 ? left - 8 : 0)));
    const __m128i place = _mm_set1_epi32(static_cast<int>(OccurrenceList::Item(0, j)));
    std::array<size_t, 4> ranges;
    const size_t range_count =
        MemberRanges(columns.start, columns.split_of, columns.splits, key, text, length, j, &ranges);
    for (size_t r = 0; r < range_count; ++r) {
    const size_t last = ranges[2 * r + 1];
    for (size_t first = ranges[2 * r]; first < last; first += 4) {
      if (added + 4 > OccurrenceList::kCapacity) {
        *full = true;
        *count = added;
        return hit_count;
      }
      const __m256i head_off = _mm256_and_si256(
          _mm256_or_si256(_mm256_xor_si256(head, FourAvx2(columns.heads + first)), head_outside),
          FourAvx2(columns.head_masks + first));
      const __m256i tail_off = _mm256_and_si256(
          _mm256_or_si256(_mm256_xor_si256(tail, FourAvx2(columns.tails + first)), tail_outside),
          FourAvx2(columns.tail_masks + first));
      const __m256i same =
          _mm256_cmpeq_epi64(_mm256_or_si256(head_off, tail_off), _mm256_setzero_si256());
      unsigned found = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(same)));
      if (last - first < 4) found &= (1U << (last - first)) - 1;
      const __m128i item = _mm_or_si128(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns.items + first)), place);
      const __m128i front = _mm_shuffle_epi8(
          item, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrontShuffles[found].data())));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(items + added), front);
      added += static_cast<size_t>(_mm_popcnt_u32(found));
    }
    }
  }
  *count = added;
  return h;
}
#endif

}  // namespace

namespace {

// The rank of each item of found[0, count) among found[0, kRow), distinct items
// below 2^31 - 1 and the row filled up with 2^31 - 1, is how many items lie below it;
// each goes to order[rank]. The comparisons take no branch, where an insertion sort
// guesses wrong at nearly every item of a word's few dozen.
template <size_t kRow>
void RankItems(const uint32_t* found, size_t count, uint32_t* order) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t item = found[i];
    uint32_t rank = 0;
    for (size_t k = 0; k < kRow; ++k) rank += found[k] < item;
    order[rank] = item;
  }
}

#ifdef ZANTRIX_VECTOR_KERNELS
// The same with eight items a comparison.
template <size_t kRow>
ZANTRIX_AVX2 void RankItemsAvx2(const uint32_t* found, size_t count, uint32_t* order) {
  static_assert(kRow % 8 == 0 && kRow <= 32);
  __m256i row[kRow / 8];
  for (size_t r = 0; r < kRow / 8; ++r) {
    row[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(found + 8 * r));
  }
  for (size_t i = 0; i < count; ++i) {
    const __m256i item = _mm256_set1_epi32(static_cast<int>(found[i]));
    uint32_t below = 0;
    for (size_t r = 0; r < kRow / 8; ++r) {
      below |= static_cast<uint32_t>(_mm256_movemask_ps(
                   _mm256_castsi256_ps(_mm256_cmpgt_epi32(item, row[r]))))
               << (8 * r);
    }
    order[_mm_popcnt_u32(below)] = found[i];
  }
}
#endif

}  // namespace

CandidateIndex::CandidateIndex(const std::vector<SearchPair>& pairs, SimdLevel level)
    : pairs_(&pairs) {
#ifdef ZANTRIX_VECTOR_KERNELS
  vector_ = level >= SimdLevel::kAvx2;
#else
  (void)level;
#endif
  for (const SearchPair& pair : pairs) max_length_ = std::max(max_length_, pair.search.size());
  singles_.Build(pairs, 1, 256);
  doubles_.Build(pairs, 2, kBuckets);
  triples_.Build(pairs, 3, kTripleBuckets);
#ifdef ZANTRIX_VECTOR_KERNELS
  if (level >= SimdLevel::kAvx512 && pairs_only()) BuildPairClasses();
  if (vector_ && !pair_classes_ && pairs_only()) BuildPairNibbles();
#endif
}

void CandidateIndex::BuildPairClasses() {
  std::array<uint8_t, 256> first{};   // each byte's number among the first bytes, from 1
  std::array<uint8_t, 256> second{};  // and among the second ones
  size_t firsts = 0;
  size_t seconds = 0;
  for (const SearchPair& pair : *pairs_) {
    if (pair.search.size() != 2) continue;
    const size_t a = Byte(pair.search[0]);
    const size_t b = Byte(pair.search[1]);
    if (first[a] == 0) first[a] = static_cast<uint8_t>(std::min<size_t>(++firsts, 255));
    if (second[b] == 0) second[b] = static_cast<uint8_t>(std::min<size_t>(++seconds, 255));
  }
  if (firsts > 31 || seconds > 63) return;
  for (size_t x = 0; x < 256; ++x) {
    classes_.first[x] = static_cast<uint8_t>(first[x] * 8);
    classes_.second_eight[x] = static_cast<uint8_t>(second[x] / 8);
    classes_.second_bit[x] = static_cast<uint8_t>(1U << (second[x] % 8));
  }
  // Row 0 and column 0 are the bytes of no entry: they stay empty.
  for (const SearchPair& pair : *pairs_) {
    if (pair.search.size() != 2) continue;
    const size_t a = first[Byte(pair.search[0])];
    const size_t b = second[Byte(pair.search[1])];
    classes_.rows[a * 8 + b / 8] = static_cast<uint8_t>(classes_.rows[a * 8 + b / 8] | 1U << (b % 8));
  }
  pair_classes_ = true;
}

void CandidateIndex::BuildPairNibbles() {
  // The entries as units of one first byte and one high nibble of the second byte:
  // the low nibbles of its second bytes. Each unit alone is an exact bucket.
  std::array<std::array<unsigned, 16>, 256> units{};
  for (const SearchPair& pair : *pairs_) {
    const size_t b = Byte(pair.search[1]);
    units[Byte(pair.search[0])][b >> 4] |= 1U << (b & 15);
  }
  // A bucket: its four sets of nibbles as bits, and the entries it holds. It passes
  // the product of the sets' sizes, which must be its entries' count to stay exact.
  struct Bucket {
    unsigned first_low = 0, first_high = 0, second_low = 0, second_high = 0;
    size_t entries = 0;
    size_t Passed() const {
      return static_cast<size_t>(std::popcount(first_low) * std::popcount(first_high) *
                                 std::popcount(second_low) * std::popcount(second_high));
    }
  };
  std::vector<Bucket> buckets;
  // A unit joins the first bucket it keeps exact; the widest units go first.
  for (int width = 16; width >= 1; --width) {
    for (size_t a = 0; a < 256; ++a) {
      for (size_t h = 0; h < 16; ++h) {
        const unsigned low = units[a][h];
        if (std::popcount(low) != width) continue;
        const Bucket unit{1U << (a & 15), 1U << (a >> 4), low, 1U << h, static_cast<size_t>(width)};
        bool joined = false;
        for (Bucket& bucket : buckets) {
          // Entries are told apart by (a, h): a unit is in no bucket twice.
          Bucket both{bucket.first_low | unit.first_low, bucket.first_high | unit.first_high,
                      bucket.second_low | unit.second_low, bucket.second_high | unit.second_high,
                      bucket.entries + unit.entries};
          if (both.Passed() == both.entries) {
            bucket = both;
            joined = true;
            break;
          }
        }
        if (!joined) buckets.push_back(unit);
      }
    }
  }
  if (buckets.size() > 8 * nibbles_.tables.size() / 64) return;
  nibbles_.groups = (buckets.size() + 7) / 8;
  for (size_t k = 0; k < buckets.size(); ++k) {
    uint8_t* t = nibbles_.tables.data() + 64 * (k / 8);
    const auto bit = static_cast<uint8_t>(1U << (k % 8));
    for (size_t n = 0; n < 16; ++n) {
      if ((buckets[k].first_low >> n & 1U) != 0) t[n] |= bit;
      if ((buckets[k].first_high >> n & 1U) != 0) t[16 + n] |= bit;
      if ((buckets[k].second_low >> n & 1U) != 0) t[32 + n] |= bit;
      if ((buckets[k].second_high >> n & 1U) != 0) t[48 + n] |= bit;
    }
  }
}

size_t CandidateIndex::PairPlaces(const char* text, size_t length, uint32_t* hits) const {
  if (length < 2) return 0;
  const size_t end = length - 1;
  size_t count = 0;
  size_t j = 0;
#ifdef ZANTRIX_VECTOR_KERNELS
  if (vector_) count = DoubleHitsAvx2(text, &j, end, doubles_.bits.data(), hits, 0);
#endif
  for (; j < end; ++j) {
    const size_t key = Key2(text + j);
    hits[count] = static_cast<uint32_t>(j | key << 8);
    count += doubles_.Hit(key);
  }
  // The key of a hit becomes its one member's item.
  const uint16_t* start = doubles_.start.data();
  const uint32_t* members = doubles_.items.data();
  for (size_t h = 0; h < count; ++h) {
    hits[h] = members[start[hits[h] >> 8]] | OccurrenceList::Item(0, hits[h] & 0xff);
  }
  return count;
}

void CandidateIndex::PairBits(const char* text, size_t length, uint64_t* bits) const {
  const size_t words = (length + 63) / 64;
  std::fill(bits, bits + words, uint64_t{0});
  if (length < 2) return;
  const size_t end = length - 1;
  size_t j = 0;
#ifdef ZANTRIX_VECTOR_KERNELS
  if (pair_classes_) {
    PairClassBitsAvx512(text, end, classes_.first.data(), classes_.second_eight.data(),
                        classes_.second_bit.data(), classes_.rows.data(), bits);
    return;
  }
  switch (nibbles_.groups) {
    case 1:
      NibbleBitsAvx2<1>(text, &j, end, nibbles_.tables.data(), bits);
      break;
    case 2:
      NibbleBitsAvx2<2>(text, &j, end, nibbles_.tables.data(), bits);
      break;
    case 3:
      NibbleBitsAvx2<3>(text, &j, end, nibbles_.tables.data(), bits);
      break;
    case 4:
      NibbleBitsAvx2<4>(text, &j, end, nibbles_.tables.data(), bits);
      break;
    default:
      if (vector_) DoubleBitsAvx2(text, &j, end, doubles_.bits.data(), bits);
      break;
  }
#endif
  // Eight places a step into a word of its own, which is stored once.
  const uint64_t* keys = doubles_.bits.data();
  auto hit = [&](size_t at) -> uint64_t {
    const size_t key = Key2(text + at);
    return (keys[key / 64] >> (key % 64)) & 1U;
  };
  while (j < end) {
    const size_t stop = std::min(end, (j / 64 + 1) * 64);
    uint64_t word = 0;
    for (; j + 8 <= stop; j += 8) {
      const uint64_t eight = hit(j) | hit(j + 1) << 1 | hit(j + 2) << 2 | hit(j + 3) << 3 |
                             hit(j + 4) << 4 | hit(j + 5) << 5 | hit(j + 6) << 6 |
                             hit(j + 7) << 7;
      word |= eight << (j % 64);
    }
    for (; j < stop; ++j) word |= hit(j) << (j % 64);
    bits[(stop - 1) / 64] |= word;
  }
}

void CandidateIndex::Groups::Build(const std::vector<SearchPair>& pairs, size_t kind,
                                   size_t key_count) {
  std::vector<size_t> keys(pairs.size(), key_count);  // key_count: not of this kind
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string_view search = pairs[i].search;
    if (search.empty() || std::min<size_t>(search.size(), 3) != kind) continue;
    keys[i] = kind == 1 ? Byte(search[0]) : kind == 2 ? Key2(search.data()) : Key3(search.data());
  }
  // A kind the table does not hold takes no memory and no time in the scan.
  if (std::all_of(keys.begin(), keys.end(), [&](size_t k) { return k == key_count; })) {
    return;
  }
  // start[k] counts the members of the keys below k: from the members' keys in
  // order, every key up to the next one that has members gets the same count, so the
  // table of every key is written run by run and once, not summed key by key.
  std::vector<size_t> present;
  for (size_t key : keys) {
    if (key < key_count) present.push_back(key);
  }
  std::sort(present.begin(), present.end());
  start.clear();
  start.reserve(key_count + 1);
  start.insert(start.end(), present.front() + 1, 0);
  for (size_t j = 0; j < present.size();) {
    const size_t key = present[j];
    while (j < present.size() && present[j] == key) ++j;
    const size_t next_key = j < present.size() ? present[j] : key_count;
    start.insert(start.end(), next_key - key, static_cast<uint16_t>(j));
  }
  // A key that two members share tells the two-byte scan to take its careful loop.
  one_each = std::adjacent_find(present.begin(), present.end()) == present.end();
  // Behind the last group, room for the members that the comparison in fours
  // reads and leaves out.
  members.assign(start.back() + kMembersAtOnce - 1, Member());
  std::vector<uint16_t> next(start.begin(), start.end() - 1);
  bits.assign((key_count + 63) / 64, 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key_count) continue;
    Member& member = members[next[keys[i]]++];
    const std::string_view search = pairs[i].search;
    const size_t head = std::min<size_t>(search.size(), 8);
    member.head = Head8(search, head);
    member.head_mask = HeadMask(head);
    if (search.size() > 8) {
      const size_t tail = std::min<size_t>(search.size() - 8, 8);
      member.tail = Head8(search.substr(8), tail);
      member.tail_mask = HeadMask(tail);
    }
    longest = std::max(longest, search.size());
    member.index = static_cast<uint16_t>(i);
    member.size = static_cast<uint16_t>(search.size());
    bits[keys[i] / 64] |= uint64_t{1} << (keys[i] % 64);
    any = true;
  }
  if (kind == 3) SplitBigGroups(pairs, key_count);
  for (const Member& member : members) {
    heads.push_back(member.head);
    head_masks.push_back(member.head_mask);
    tails.push_back(member.tail);
    tail_masks.push_back(member.tail_mask);
    items.push_back(OccurrenceList::Item(member.index, 0));
  }
}

void CandidateIndex::Groups::SplitBigGroups(const std::vector<SearchPair>& pairs,
                                            size_t key_count) {
  for (size_t key = 0; key < key_count; ++key) {
    const size_t first = start[key];
    const size_t last = start[key + 1];
    if (last - first <= kSplitAbove) continue;
    if (split_of.empty()) split_of.assign(key_count, 0);
    Split split;
    // The members of fewer than six bytes, then those of each part, each in table
    // order: a stable sort by that order.
    auto rank = [&](const Member& m) {
      return m.size < kSplitLength ? 0 : 1 + SplitPart(pairs[m.index].search.data());
    };
    std::stable_sort(members.begin() + static_cast<ptrdiff_t>(first),
                     members.begin() + static_cast<ptrdiff_t>(last),
                     [&](const Member& a, const Member& b) { return rank(a) < rank(b); });
    size_t at = first;
    while (at < last && rank(members[at]) == 0) ++at;
    split.short_end = static_cast<uint16_t>(at);
    for (size_t part = 0; part < kSplitParts; ++part) {
      split.part[part] = static_cast<uint16_t>(at);
      while (at < last && rank(members[at]) == 1 + part) ++at;
    }
    split.part[kSplitParts] = static_cast<uint16_t>(last);
    splits.push_back(split);
    split_of[key] = static_cast<uint16_t>(splits.size());
  }
}

size_t CandidateIndex::Groups::Ranges(size_t key, const char* text, size_t length, size_t j,
                                      std::array<size_t, 4>* ranges) const {
  return MemberRanges(start.data(), split_of.empty() ? nullptr : split_of.data(), splits.data(),
                      key, text, length, j, ranges);
}

void CandidateIndex::Scan(const char* text, size_t length, size_t begin, size_t end,
                          OccurrenceList* set, bool singles) const {
  ScanAll(text, length, begin, end, set, singles);
}

void CandidateIndex::Scan(const char* text, size_t length, size_t begin, size_t end,
                          CandidateSet* set) const {
  ScanAll(text, length, begin, end, set, true);
}

// This loop runs over every byte of every line, so it is kept in one piece: per
// position one bit test for each kind of entry the table holds, and a comparison
// only where a group's key stands.
template <typename Set>
void CandidateIndex::ScanAll(const char* text, size_t length, size_t begin, size_t end,
                             Set* set, bool singles) const {
  end = std::min(end, length);
  if (singles && singles_.any) ScanGroups<1>(singles_, text, length, begin, end, set);
  if (doubles_.any) ScanGroups<2>(doubles_, text, length, begin, end, set);
  if (triples_.any) ScanGroups<3>(triples_, text, length, begin, end, set);
}

void CandidateIndex::ScanPlaces(const char* text, size_t length, const LineCandidates& places,
                                OccurrenceList* set, bool singles) const {
  for (size_t w = 0; w < places.size(); ++w) {
    for (uint64_t bits = places[w]; bits != 0; bits &= bits - 1) {
      const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
      // Most places hold no group's key: the bit of the key is tested first.
      if (singles && singles_.any && singles_.Hit(KeyAt(text + j, 1))) {
        AddMembers(singles_, KeyAt(text + j, 1), text, length, j, set);
      }
      if (doubles_.any && j + 2 <= length) {
        // The key of two bytes is the bytes themselves: every member of its group
        // occurs.
        const size_t key = KeyAt(text + j, 2);
        if (doubles_.Hit(key)) {
          for (size_t m = doubles_.start[key]; m < doubles_.start[key + 1]; ++m) {
            set->Add(doubles_.members[m].index, j);
          }
        }
      }
      if (triples_.any && j + 3 <= length) {
        const size_t key = KeyAt(text + j, 3);
        if (triples_.Hit(key)) AddMembers(triples_, key, text, length, j, set);
      }
    }
  }
}

// A word has a few places, each looked at once for the three kinds: the members of a
// one- or two-byte key all occur there, those of a longer one are compared. Whether a
// place holds an entry is close to a coin toss, so where the place leaves sixteen
// bytes to read in the block and a key has one member at most, the member is written
// and counted without a branch; the careful loop takes the rest.
size_t CandidateIndex::WordOccurrences(const char* text, size_t length, size_t begin, size_t end,
                                       uint32_t* items, size_t capacity) const {
  // Where two members share a key of one or two bytes, the careful loop adds them.
  if ((singles_.any && !singles_.one_each) || (doubles_.any && !doubles_.one_each)) {
    return WordOccurrencesFrom(text, length, begin, begin, end, items, 0, capacity);
  }
  const int kinds = (singles_.any ? 4 : 0) | (doubles_.any ? 2 : 0) | (triples_.any ? 1 : 0);
  switch (kinds) {
    case 1:
      return WordPlaces<false, false, true>(text, length, begin, end, items, capacity);
    case 2:
      return WordPlaces<false, true, false>(text, length, begin, end, items, capacity);
    case 3:
      return WordPlaces<false, true, true>(text, length, begin, end, items, capacity);
    case 4:
      return WordPlaces<true, false, false>(text, length, begin, end, items, capacity);
    case 5:
      return WordPlaces<true, false, true>(text, length, begin, end, items, capacity);
    case 6:
      return WordPlaces<true, true, false>(text, length, begin, end, items, capacity);
    case 7:
      return WordPlaces<true, true, true>(text, length, begin, end, items, capacity);
    default:
      return 0;
  }
}

template <bool kSingles, bool kDoubles, bool kTriples>
size_t CandidateIndex::WordPlaces(const char* text, size_t length, size_t begin, size_t end,
                                  uint32_t* items, size_t capacity) const {
  const uint16_t* const single_start = singles_.start.data();
  const uint32_t* const single_items = singles_.items.data();
  const uint16_t* const double_start = doubles_.start.data();
  const uint32_t* const double_items = doubles_.items.data();
  const size_t stop = std::min(end, kLineCapacity - 15);
  size_t count = 0;
  // The places that leave room for a longer entry, then the last two, which do not:
  // the loops' ends are the only guesses about the length of the word.
  const size_t long_stop = kTriples && length >= 3 ? std::min(stop, std::max(begin, length - 2))
                                                   : begin;
  // Adds the members at j; false, having added none, when they may not fit.
  const auto add_at = [&]<bool kLong>(size_t j) {
    const auto place = static_cast<uint32_t>(j - begin);
    const size_t left = length - j;
    // The longer entries' groups are few among the keys: a place that holds none is
    // passed by at once.
    std::array<size_t, 4> ranges;
    size_t range_count = 0;
    size_t most = 2;  // the most members this place adds
    if constexpr (kLong) {
      const size_t key = Key3(text + j);
      if (triples_.Hit(key)) {
        range_count = triples_.Ranges(key, text, length, j, &ranges);
        for (size_t r = 0; r < range_count; ++r) most += ranges[2 * r + 1] - ranges[2 * r];
      }
    }
    // Room for them all and one more, written and not counted.
    if (most >= capacity - count) return false;
    if constexpr (kSingles) {
      const size_t key = Byte(text[j]);
      const size_t at = single_start[key];
      items[count] = single_items[at] << 8 | place;
      count += single_start[key + 1] - at;
    }
    if constexpr (kDoubles) {
      // The second byte may lie behind the text: its member then does not count.
      const size_t key = Key2(text + j);
      const size_t at = double_start[key];
      items[count] = double_items[at] << 8 | place;
      count += (double_start[key + 1] - at) & (0 - static_cast<size_t>(left >= 2));
    }
    if (range_count == 0) return true;
    const uint64_t head = Load8(text + j);
    const uint64_t tail = Load8(text + j + 8);
    for (size_t r = 0; r < range_count; ++r) {
      for (size_t m = ranges[2 * r]; m < ranges[2 * r + 1]; ++m) {
        // The head and tail hold a member's first sixteen bytes; one of more is
        // compared in full behind them.
        const Member& member = triples_.members[m];
        const uint64_t off =
            ((head ^ member.head) & member.head_mask) | ((tail ^ member.tail) & member.tail_mask);
        bool fits = member.size <= left;
        if (member.size > 16 && fits) {
          fits = SameBytes(text + j + 16, (*pairs_)[member.index].search.data() + 16,
                           member.size - 16);
        }
        items[count] = uint32_t{member.index} << 8 | place;
        count += static_cast<size_t>(off == 0) & static_cast<size_t>(fits);
      }
    }
    return true;
  };
  size_t j = begin;
  while (j < long_stop && add_at.template operator()<true>(j)) ++j;
  if (j == long_stop) {
    if constexpr (kSingles || kDoubles) {
      while (j < stop && add_at.template operator()<false>(j)) ++j;
    } else {
      j = stop;  // no place there leaves room for an entry
    }
  }
  return j == end ? count : WordOccurrencesFrom(text, length, begin, j, end, items, count, capacity);
}

size_t CandidateIndex::WordOccurrencesFrom(const char* text, size_t length, size_t begin,
                                           size_t from, size_t end, uint32_t* items, size_t count,
                                           size_t capacity) const {
  const auto add_all = [&](const Groups& groups, size_t key, uint32_t place) {
    for (size_t m = groups.start[key]; m < groups.start[key + 1]; ++m) {
      if (count == capacity) return false;
      items[count++] = uint32_t{groups.members[m].index} << 8 | place;
    }
    return true;
  };
  for (size_t j = from; j < end; ++j) {
    const auto place = static_cast<uint32_t>(j - begin);
    if (singles_.any && singles_.Hit(Byte(text[j])) && !add_all(singles_, Byte(text[j]), place)) {
      return capacity + 1;
    }
    if (doubles_.any && j + 2 <= length && doubles_.Hit(Key2(text + j)) &&
        !add_all(doubles_, Key2(text + j), place)) {
      return capacity + 1;
    }
    if (!triples_.any || j + 3 > length) continue;
    const size_t key = Key3(text + j);
    if (!triples_.Hit(key)) continue;
    const bool whole_head = j + 8 <= kLineCapacity;
    const uint64_t head = whole_head ? Load8(text + j) : 0;
    for (size_t m = triples_.start[key]; m < triples_.start[key + 1]; ++m) {
      const Member& member = triples_.members[m];
      if (member.size > length - j) continue;
      const std::string_view search = (*pairs_)[member.index].search;
      if (whole_head ? ((head ^ member.head) & member.head_mask) != 0 ||
                           (member.size > 8 &&
                            !SameBytes(text + j + 8, search.data() + 8, member.size - 8))
                     : !SameBytes(text + j, search.data(), member.size)) {
        continue;
      }
      if (count == capacity) return capacity + 1;
      items[count++] = uint32_t{member.index} << 8 | place;
    }
  }
  return count;
}

size_t CandidateIndex::WordTurns(const char* text, size_t size, uint32_t* turns,
                                 size_t capacity) const {
  // The row behind the items stays above every item: WordOccurrences writes no
  // further than one place behind the last it keeps.
  std::array<uint32_t, OccurrenceList::kCapacity + kLineCapacity> found;
  constexpr uint32_t kAbove = 0x7fffffff;
  std::fill(found.begin(), found.begin() + kWordTurnsRow, kAbove);
  const size_t room = std::min(capacity, found.size());
  const size_t count = WordOccurrences(text, size, 0, size, found.data(), room);
  if (count > room) return capacity + 1;
  if (count > kWordTurnsRow) {
    std::copy(found.begin(), found.begin() + static_cast<ptrdiff_t>(count), turns);
    std::sort(turns, turns + count);
    return count;
  }
  // Most words new to the cache hold one occurrence or none.
  if (count <= 1) {
    turns[0] = found[0];
    return count;
  }
  found[count] = kAbove;
#ifdef ZANTRIX_VECTOR_KERNELS
  if (vector_) {
    if (count <= 8) {
      RankItemsAvx2<8>(found.data(), count, turns);
    } else if (count <= 16) {
      RankItemsAvx2<16>(found.data(), count, turns);
    } else {
      RankItemsAvx2<32>(found.data(), count, turns);
    }
    return count;
  }
#endif
  if (count <= 8) {
    RankItems<8>(found.data(), count, turns);
  } else if (count <= 16) {
    RankItems<16>(found.data(), count, turns);
  } else {
    RankItems<32>(found.data(), count, turns);
  }
  return count;
}

// Whether a position holds a group's key is close to a coin toss on real text, so the
// positions are first gathered without a branch and only then compared. The three
// bytes of a longer entry's key roll along: one byte read per place.
template <size_t kKind, typename Set>
void CandidateIndex::ScanGroups(const Groups& groups, const char* text, size_t length, size_t begin,
                                size_t end, Set* set) const {
  if constexpr (std::is_same_v<Set, OccurrenceList>) set->StartRun();
  if (length < kKind) return;
  end = std::min(end, length - kKind + 1);
  if (begin >= end) return;
  // A hit is its place and its key (above the place's eight bits), so that the key
  // is not made twice.
  std::array<uint32_t, kLineCapacity + 7> hits;
  size_t count = 0;
  if constexpr (kKind == 3) {
    size_t j = begin;
#ifdef ZANTRIX_VECTOR_KERNELS
    if (vector_) count = TripleHitsAvx2(text, &j, end, groups.bits.data(), hits.data(), 0);
#endif
    uint32_t bytes = static_cast<uint32_t>(Byte(text[j]) | Byte(text[j + 1]) << 8);
    for (; j < end; ++j) {
      bytes |= static_cast<uint32_t>(Byte(text[j + 2]) << 16);
      const uint32_t key = (bytes * 0x9E3779B1U) >> (32 - kTripleKeyBits);
      hits[count] = static_cast<uint32_t>(j) | key << 8;
      count += groups.Hit(key);
      bytes >>= 8;
    }
  } else {
    size_t j = begin;
#ifdef ZANTRIX_VECTOR_KERNELS
    if constexpr (kKind == 2) {
      if (vector_) count = DoubleHitsAvx2(text, &j, end, groups.bits.data(), hits.data(), 0);
    }
#endif
    for (; j < end; ++j) {
      const size_t key = KeyAt(text + j, kKind);
      hits[count] = static_cast<uint32_t>(j | key << 8);
      count += groups.Hit(key);
    }
  }
  if constexpr (kKind == 2 && std::is_same_v<Set, OccurrenceList>) {
    // The key of two bytes is the bytes themselves: every member of a hit's group
    // occurs there, with nothing to compare. Where no two entries share their bytes,
    // as in a table of distinct words, each hit is one occurrence, written without a
    // branch while the list has room for them all.
    const size_t first = set->size();
    if (groups.one_each && first + count <= OccurrenceList::kCapacity) {
      uint32_t* items = set->items();
      const uint16_t* start = groups.start.data();
      const uint32_t* members = groups.items.data();
      for (size_t h = 0; h < count; ++h) {
        items[first + h] = members[start[hits[h] >> 8]] | OccurrenceList::Item(0, hits[h] & 0xff);
      }
      set->Resize(first + count, false);
      return;
    }
    for (size_t h = 0; h < count; ++h) {
      const size_t key = hits[h] >> 8;
      for (size_t m = groups.start[key]; m < groups.start[key + 1]; ++m) {
        set->Add(groups.members[m].index, hits[h] & 0xff);
      }
    }
  } else if constexpr (std::is_same_v<Set, OccurrenceList>) {
    const size_t first = set->size();
    uint32_t* items = set->items();
    size_t added = first;
    bool full = false;
    size_t h = 0;
#ifdef ZANTRIX_VECTOR_KERNELS
    if (vector_) {
      const MemberColumns columns{groups.start.data(),
                                  groups.split_of.empty() ? nullptr : groups.split_of.data(),
                                  groups.splits.data(),
                                  groups.heads.data(),
                                  groups.head_masks.data(),
                                  groups.tails.data(),
                                  groups.tail_masks.data(),
                                  groups.items.data()};
      h = MembersAvx2(columns, text, length, kLineCapacity, hits.data(), count, items, &added,
                      &full);
    }
#endif
    for (; h < count; ++h) {
      AddMembersToList(groups, hits[h] >> 8, text, length, hits[h] & 0xff, items, added, full);
    }
    set->Resize(added, full);
    // The comparison in fours looks at the first sixteen bytes of a member only.
    if (groups.longest > 16) {
      set->KeepFrom(first, [&](int i, size_t j) {
        const std::string_view search = (*pairs_)[static_cast<size_t>(i)].search;
        return search.size() <= 16 ||
               (search.size() <= length - j &&
                SameBytes(text + j + 16, search.data() + 16, search.size() - 16));
      });
    }
  } else {
    for (size_t h = 0; h < count; ++h) {
      AddMembers(groups, hits[h] >> 8, text, length, hits[h] & 0xff, set);
    }
  }
}

// AddMembers for the list of a line's occurrences, whose items, count and whether it
// is full are items, count and full. Groups are small and their sizes vary, and
// whether a member occurs is close to a coin toss, so the members are compared four
// at a time on their first sixteen bytes and added without a branch; a longer
// member is added when those match, and looked at again after the scan.
void CandidateIndex::AddMembersToList(const Groups& groups, size_t key, const char* text,
                                      size_t length, size_t j, uint32_t* items, size_t& count,
                                      bool& full) const {
  if (j + 16 > kLineCapacity) {
    for (size_t m = groups.start[key]; m < groups.start[key + 1]; ++m) {
      const Member& member = groups.members[m];
      const std::string_view search = (*pairs_)[member.index].search;
      if (member.size > length - j || !SameBytes(text + j, search.data(), search.size())) {
        continue;
      }
      if (count == OccurrenceList::kCapacity) {
        full = true;
        return;
      }
      items[count++] = OccurrenceList::Item(member.index, j);
    }
    return;
  }
  const uint64_t head = Load8(text + j);
  const uint64_t tail = Load8(text + j + 8);
  // The bytes of head and tail that lie in the line: a member that needs another
  // one does not fit there.
  const size_t left = length - j;
  const uint64_t head_inside = HeadMask(left);
  const uint64_t tail_inside = HeadMask(left > 8 ? left - 8 : 0);
  std::array<size_t, 4> ranges;
  const size_t range_count = groups.Ranges(key, text, length, j, &ranges);
  for (size_t r = 0; r < range_count; ++r) {
    const size_t last = ranges[2 * r + 1];
    for (size_t first = ranges[2 * r]; first < last; first += kMembersAtOnce) {
      // A list that fills up is not used.
      if (count + kMembersAtOnce > OccurrenceList::kCapacity) {
        full = true;
        return;
      }
      const Member* m = &groups.members[first];
      for (size_t k = 0; k < kMembersAtOnce; ++k) {
        const uint64_t off = (((head ^ m[k].head) | ~head_inside) & m[k].head_mask) |
                             (((tail ^ m[k].tail) | ~tail_inside) & m[k].tail_mask);
        items[count] = OccurrenceList::Item(m[k].index, j);
        count += (off == 0) & (first + k < last);
      }
    }
  }
}

// Adds the entries of the group of key, which stands at j, that occur there.
// text has room for kLineCapacity bytes, whatever stands behind the line.
template <typename Set>
void CandidateIndex::AddMembers(const Groups& groups, size_t key, const char* text, size_t length,
                                size_t j, Set* set) const {
  const bool whole_head = j + 8 <= kLineCapacity;
  const uint64_t head = whole_head ? Load8(text + j) : 0;
  std::array<size_t, 4> ranges;
  const size_t range_count = groups.Ranges(key, text, length, j, &ranges);
  for (size_t r = 0; r < range_count; ++r) {
    AddMembersIn(groups, ranges[2 * r], ranges[2 * r + 1], whole_head, head, text, length, j, set);
  }
}

template <typename Set>
void CandidateIndex::AddMembersIn(const Groups& groups, size_t first, size_t last, bool whole_head,
                                  uint64_t head, const char* text, size_t length, size_t j,
                                  Set* set) const {
  for (size_t m = first; m < last; ++m) {
    const Member& member = groups.members[m];
    if (member.size > length - j) continue;
    if (whole_head) {
      if (((head ^ member.head) & member.head_mask) != 0) continue;
      // An entry of eight bytes or fewer is wholly in its head.
      if (member.size <= 8) {
        set->Add(member.index, j);
        continue;
      }
    }
    const std::string_view search = (*pairs_)[member.index].search;
    const size_t checked = whole_head ? 8 : 0;
    if (SameBytes(text + j + checked, search.data() + checked, search.size() - checked)) {
      set->Add(member.index, j);
    }
  }
}

}  // namespace zantrix
