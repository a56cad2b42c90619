#include "engine/text_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/pair_table.h"
#include "console/case_fold.h"
#include "console/console.h"
#include "engine/line_prefilter.h"
#include "engine/match_decision.h"
#include "engine/simd_level.h"
#include "lines/text_reader.h"
#include "lines/work_line.h"

namespace zantrix {
namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);
constexpr size_t kLineCapacity = WorkLine::kCapacity;
constexpr char kBlank = ' ';
constexpr std::string_view kArrowPiece = "\"  ==>  \"";

// Up to this many entries each one simply searches the line; beyond it one pass over
// the line finds which entries can occur at all, so a big table costs little more
// than a small one.
constexpr int kDirectSearchLimit = 4;

// Up to this many entries the prefilter tells the index where to look in a line:
// eight strings or fewer share a group of its tables, which stay narrow enough.
constexpr int kPlacesSearchLimit = 64;

// Every so many looks for clean lines, fewer lines found than a quarter as many mean
// that nearly every line can change: the look then rests for a while.
constexpr int kAttemptsPerReview = 32;
constexpr int kRestLines = 512;

// True when the n bytes at a and b are equal. Entries are mostly short words, for
// which a plain loop beats a call to memcmp.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Copies n bytes; entries are mostly short words, for which a plain loop beats a call
// to memcpy.
inline void CopyShort(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

constexpr uint64_t kLowBits = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;

inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
// The first n bytes of s, n at most 8, the bytes behind them zero.
inline uint64_t Head8(std::string_view s, size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, s.data(), n);
  return v;
}
// The first byte of eight read at once is the lowest, as on every processor this is
// built for; the masks of their first bytes are made by shifts.
static_assert(std::endian::native == std::endian::little);
inline uint64_t HeadMask(size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }
// Puts the bytes of value that mask selects at p, leaving the other ones of the eight.
inline void Overlay8(char* p, uint64_t value, uint64_t mask) {
  const uint64_t v = (Load8(p) & ~mask) | (value & mask);
  std::memcpy(p, &v, sizeof(v));
}
// Nonzero when some byte of v is zero. It can also flag a byte above a zero byte,
// so a hit is only a hint; it never misses one.
inline uint64_t ZeroByteHint(uint64_t v) { return (v - kLowBits) & ~v & kHighBits; }

inline bool MatchAt(const char* hay, size_t i, const char* needle, size_t n) {
  return hay[i] == needle[0] && hay[i + 1] == needle[1] &&
         SameBytes(hay + i + 2, needle + 2, n - 2);
}

// The leftmost occurrence of needle in hay at or after from, or kNotFound. An empty
// needle never matches.
//
// Kept in one piece for speed: lines are short and the first letters of common words
// are everywhere, so rather than calling memchr at each of them the scan tests eight
// places at a time for the needle's first two bytes together.
size_t FindFrom(const char* hay, size_t hay_len, size_t from, const char* needle, size_t n) {
  if (n == 0 || from >= hay_len || n > hay_len - from) return kNotFound;
  if (n == 1) {
    const void* hit = std::memchr(hay + from, needle[0], hay_len - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay) : kNotFound;
  }
  const size_t last = hay_len - n;  // the last place a match can begin
  const uint64_t first = kLowBits * static_cast<unsigned char>(needle[0]);
  const uint64_t second = kLowBits * static_cast<unsigned char>(needle[1]);
  size_t i = from;
  for (; i <= last && hay_len - i >= 9; i += 8) {
    if ((ZeroByteHint(Load8(hay + i) ^ first) & ZeroByteHint(Load8(hay + i + 1) ^ second)) == 0) {
      continue;
    }
    for (size_t k = i; k < i + 8 && k <= last; ++k) {
      if (MatchAt(hay, k, needle, n)) return k;
    }
  }
  for (; i <= last; ++i) {
    if (MatchAt(hay, i, needle, n)) return i;
  }
  return kNotFound;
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
__attribute__((target("avx2"))) inline __m256i EightBytesAvx2(const char* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The hit loop of the scan for entries of three bytes or more, eight places a step:
// from *j on, while eight places are left before end, each place whose three bytes'
// key has its bit in bits goes to hits[count] as the place with the key above its
// eight bits. Returns the new count and leaves *j where it stopped. Reads the text
// up to end + 1; hits needs room for seven more than it keeps.
__attribute__((target("avx2,popcnt"))) size_t TripleHitsAvx2(const char* text, size_t* j,
                                                             size_t end, const uint64_t* bits,
                                                             uint32_t* hits, size_t count) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i low5 = _mm256_set1_epi32(31);
  const __m256i factor = _mm256_set1_epi32(static_cast<int>(0x9E3779B1U));
  const int* words = reinterpret_cast<const int*>(bits);
  size_t at = *j;
  for (; at + 8 <= end; at += 8) {
    const __m256i three =
        _mm256_or_si256(EightBytesAvx2(text + at),
                        _mm256_or_si256(_mm256_slli_epi32(EightBytesAvx2(text + at + 1), 8),
                                        _mm256_slli_epi32(EightBytesAvx2(text + at + 2), 16)));
    const __m256i key = _mm256_srli_epi32(_mm256_mullo_epi32(three, factor), 16);
    const __m256i word = _mm256_i32gather_epi32(words, _mm256_srli_epi32(key, 5), 4);
    // The key's bit moved to the top of its lane, where the mask takes it.
    const __m256i top =
        _mm256_sllv_epi32(word, _mm256_sub_epi32(low5, _mm256_and_si256(key, low5)));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(top)));
    const __m256i value =
        _mm256_or_si256(_mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(at))),
                        _mm256_slli_epi32(key, 8));
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kFrontOrders[mask])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hits + count),
                        _mm256_permutevar8x32_epi32(value, order));
    count += static_cast<size_t>(_mm_popcnt_u32(mask));
  }
  *j = at;
  return count;
}
#endif

// Output of the copy, gathered into blocks so that the file sees few large writes.
class OutputBuffer {
 public:
  static constexpr size_t kSize = 256 * 1024;

  OutputBuffer(OutFile& output, Console& console)
      : output_(output), console_(console), data_(new char[kSize]) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  // A run that ends early (a failing console write, no keyboard for a question) still
  // leaves every line copied so far in the file; nothing is reported from here.
  ~OutputBuffer() {
    if (used_ > 0 && !failed_) (void)output_.Write(data_.get(), used_);
  }

  void WriteLine(std::string_view line) {
    if (kSize - used_ < line.size() + 2) Flush();
    std::memcpy(data_.get() + used_, line.data(), line.size());
    used_ += line.size();
    data_[used_++] = '\r';
    data_[used_++] = '\n';
  }

  // Bytes that are whole output lines already: a block of them goes to the file
  // without a copy.
  void Append(const char* data, size_t n) {
    if (kSize - used_ < n) Flush();
    if (n >= kSize) {
      Write(data, n);
      return;
    }
    std::memcpy(data_.get() + used_, data, n);
    used_ += n;
  }

  // Ends the run (status 12) when the write fails.
  void Flush() {
    if (used_ == 0) return;
    const size_t n = used_;
    used_ = 0;
    Write(data_.get(), n);
  }

  // Writes what is held without reporting a failure: for a run that is failing anyway.
  void FlushQuietly() {
    if (used_ > 0 && !failed_) (void)output_.Write(data_.get(), used_);
    used_ = 0;
  }

 private:
  void Write(const char* data, size_t n) {
    Status written = output_.Write(data, n);
    if (!written.ok()) {
      failed_ = true;
      console_.Fatal(ExitCode::kOutputFailed, written.message());
    }
  }

  OutFile& output_;
  Console& console_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
  bool failed_ = false;
};

// What becomes of every match of an entry when that is known before the match: with
// no reports and no word-edge switch, an entry whose Action is to replace, or to skip,
// has no question, no draw and no line to write. A plain entry's replacement also
// keeps the length of the match and makes no occurrence of a later entry.
enum class Plain : uint8_t { kNo, kReplace, kSkip };

// One entry as the search sees it: with case ignored both strings upper-cased, so that
// the upper-cased copy of the line can be edited in step with the line itself.
struct SearchPair {
  std::string_view search;
  std::string_view replacement;  // as stored (case ignored: upper-cased)
  // False when no later entry can have an occurrence that this entry's replacement
  // creates, so the text around a replacement need not be looked at again.
  bool may_create = true;
};

// What a line done from its list of occurrences reads of an entry, kept apart and
// small so that it stays near: its Plain for the ConfirmState in force, the length
// of its search string, and a replacement of eight bytes or fewer as eight bytes to
// lay over the line, as stored and as the search sees it.
struct PlainEntry {
  Plain plain = Plain::kNo;
  uint8_t length = 0;
};
struct PlainCover {
  uint64_t cover = 0;
  uint64_t folded_cover = 0;
  uint64_t search = 0;  // the search string of eight bytes or fewer, as the search sees it
};

// The entries that may occur in a line, one bit per entry. Bits may be set for
// entries that turn out absent; an entry that occurs always has its bit.
class CandidateSet {
 public:
  void Clear() {
    words_.fill(0);
    used_ = 0;
  }
  bool Has(int i) const { return (words_[Word(i)] >> Bit(i)) & 1U; }
  // pos: where an occurrence of entry i begins.
  void Add(int i, size_t pos) {
    const size_t k = static_cast<size_t>(i);
    const auto at = static_cast<uint8_t>(pos);
    if (!Has(i)) {
      first_[k] = at;
      last_[k] = at;
    } else {
      first_[k] = std::min(first_[k], at);
      last_[k] = std::max(last_[k], at);
    }
    words_[Word(i)] |= uint64_t{1} << Bit(i);
    used_ |= uint64_t{1} << Word(i);
  }
  // Where the leftmost and the rightmost occurrence of entry i seen begin.
  // REQUIRES: Has(i).
  size_t First(int i) const { return first_[static_cast<size_t>(i)]; }
  size_t Last(int i) const { return last_[static_cast<size_t>(i)]; }
  // The first entry at or after i with its bit set, or -1. A line has few entries,
  // so the words without any are skipped by the bits of used_ rather than one by one.
  int NextFrom(int i) const {
    const size_t w = Word(i);
    if (w >= words_.size()) return -1;
    const uint64_t bits = words_[w] & ~uint64_t{0} << Bit(i);
    if (bits != 0) return static_cast<int>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
    const uint64_t later = w + 1 < 64 ? used_ & ~uint64_t{0} << (w + 1) : 0;
    if (later == 0) return -1;
    const size_t next = static_cast<size_t>(std::countr_zero(later));
    return static_cast<int>(next * 64 + static_cast<size_t>(std::countr_zero(words_[next])));
  }

 private:
  static size_t Word(int i) { return static_cast<size_t>(i) / 64; }
  static unsigned Bit(int i) { return static_cast<unsigned>(i) % 64; }
  std::array<uint64_t, PairTable::kCapacity / 64> words_{};
  static_assert(PairTable::kCapacity / 64 <= 64);
  uint64_t used_ = 0;  // one bit per word of words_ that is not zero
  std::array<uint8_t, PairTable::kCapacity> first_{};
  std::array<uint8_t, PairTable::kCapacity> last_{};
};

// Every occurrence one scan of a line found: its place and its entry, packed so that
// the order of the values is the order of the places. The places come in the order
// the scan met them, which is the order of the places when the scan looks for one
// kind of entry only.
class OccurrenceList {
 public:
  // Lines of real text hold a handful; a line that holds more takes the search that
  // needs no list.
  static constexpr size_t kCapacity = 256;

  void Clear() {
    count_ = 0;
    full_ = false;
  }
  void Add(int i, size_t pos) {
    if (count_ == kCapacity) {
      full_ = true;
      return;
    }
    items_[count_++] = Item(i, pos);
  }
  static uint32_t Item(int i, size_t pos) {
    return static_cast<uint32_t>(pos) << kPlaceShift | static_cast<uint32_t>(i);
  }
  // The items and their count for a scan that adds to them itself, holding the count
  // where the compiler can keep it in a register: the bytes of the text may alias the
  // list's own count.
  uint32_t* items() { return items_.data(); }
  void Resize(size_t count, bool full) {
    count_ = count;
    full_ = full_ || full;
  }
  // Drops the occurrences from first on for which keep is false.
  template <typename Keep>
  void KeepFrom(size_t first, const Keep& keep) {
    size_t kept = first;
    for (size_t k = first; k < count_; ++k) {
      items_[kept] = items_[k];
      kept += keep(Entry(k), Place(k));
    }
    count_ = kept;
  }
  // True when occurrences were lost for want of room.
  bool full() const { return full_; }
  size_t size() const { return count_; }
  void SortByPlace() { std::sort(items_.begin(), items_.begin() + static_cast<ptrdiff_t>(count_)); }
  size_t Place(size_t k) const { return items_[k] >> kPlaceShift; }
  int Entry(size_t k) const { return static_cast<int>(items_[k] & kEntryMask); }

 private:
  static constexpr unsigned kPlaceShift = 16;
  static constexpr uint32_t kEntryMask = (uint32_t{1} << kPlaceShift) - 1;
  static_assert(PairTable::kCapacity <= kEntryMask);
  std::array<uint32_t, kCapacity> items_;
  size_t count_ = 0;
  bool full_ = false;
};

#ifdef ZANTRIX_VECTOR_KERNELS
// The members of a big table's groups column by column, four of them read at once:
// their first eight bytes and the mask of those that belong to the member, the next
// eight and their mask, and each member's occurrence item without its place.
struct MemberColumns {
  const uint16_t* start;  // the members of key k are start[k] up to start[k + 1]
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

__attribute__((target("avx2"))) inline __m256i FourAvx2(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The member comparison of the scan for entries of three bytes or more, four members
// at a time, for the hits from the first on while their places leave sixteen bytes of
// room in the text: each member whose first sixteen bytes stand at the place (as many
// as it has) goes to items[*count] with the place. Returns the hits done; a list
// with no room for four more is full, and no more are done.
__attribute__((target("avx2,popcnt"))) size_t MembersAvx2(const MemberColumns& columns,
                                                          const char* text, size_t length,
                                                          size_t room, const uint32_t* hits,
                                                          size_t hit_count, uint32_t* items,
                                                          size_t* count, bool* full) {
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
    const size_t last = columns.start[key + 1];
    for (size_t first = columns.start[key]; first < last; first += 4) {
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
  *count = added;
  return h;
}
#endif

// The entries grouped by how they begin, so that one pass over a line tells which
// entries occur in it: entries of one byte by that byte, of two bytes by both, and
// longer ones by a hash of their first three bytes, which keeps the groups small even
// when hundreds of common words share their first letters.
class CandidateIndex {
 public:
  // vector: whether the scan may take the processor's vector instructions.
  void Build(const std::vector<SearchPair>& pairs, bool vector) {
    pairs_ = &pairs;
    vector_ = vector;
    for (const SearchPair& pair : pairs) max_length_ = std::max(max_length_, pair.search.size());
    singles_.Build(pairs, 1, 256);
    doubles_.Build(pairs, 2, kBuckets);
    triples_.Build(pairs, 3, kBuckets);
  }

  size_t max_length() const { return max_length_; }

  // Adds to *set every entry that has an occurrence beginning at a position from
  // begin up to (not including) end in the line text[0, length).
  //
  // This loop runs over every byte of every line, so it is kept in one piece: per
  // position one bit test for each kind of entry the table holds, and a comparison
  // only where a group's key stands.
  template <typename Set>
  void Scan(const char* text, size_t length, size_t begin, size_t end, Set* set) const {
    end = std::min(end, length);
    if (singles_.any) ScanGroups<1>(singles_, text, length, begin, end, set);
    if (doubles_.any) ScanGroups<2>(doubles_, text, length, begin, end, set);
    if (triples_.any) ScanGroups<3>(triples_, text, length, begin, end, set);
  }

  // True when the table holds entries of more than one of the three kinds, which
  // Scan looks for one kind after the other.
  bool mixed_kinds() const {
    const int kinds = int{singles_.any} + int{doubles_.any} + int{triples_.any};
    return kinds > 1;
  }

  // The same for the whole line, looking only at the places that places has bits for:
  // every place where some entry may begin.
  template <typename Set>
  void ScanPlaces(const char* text, size_t length, const LineCandidates& places, Set* set) const {
    for (size_t w = 0; w < places.size(); ++w) {
      for (uint64_t bits = places[w]; bits != 0; bits &= bits - 1) {
        const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
        if (singles_.any) AddMembers(singles_, KeyAt(text + j, 1), text, length, j, set);
        if (doubles_.any && j + 2 <= length) {
          AddMembers(doubles_, KeyAt(text + j, 2), text, length, j, set);
        }
        if (triples_.any && j + 3 <= length) {
          AddMembers(triples_, KeyAt(text + j, 3), text, length, j, set);
        }
      }
    }
  }

 private:
  static constexpr size_t kBuckets = 65536;
  static constexpr size_t kMembersAtOnce = 4;
  static size_t Byte(char c) { return static_cast<unsigned char>(c); }
  static size_t Key2(const char* p) { return Byte(p[0]) | Byte(p[1]) << 8; }
  static size_t Key3(const char* p) {
    const uint32_t x = static_cast<uint32_t>(Byte(p[0]) | Byte(p[1]) << 8 | Byte(p[2]) << 16);
    return (x * 0x9E3779B1U) >> 16;
  }

  // The entries of one kind (length 1, length 2, or longer), grouped by key: the
  // members of key k are members[start[k]] up to members[start[k + 1]], in table order.
  // A member as the comparison wants it: its first eight bytes (as many as it has)
  // at hand, so that a short entry is compared without looking at its string.
  struct Member {
    uint64_t head = 0;
    uint64_t head_mask = 0;  // the bytes of head that belong to the entry
    uint64_t tail = 0;       // the eight bytes behind the head, as many as it has
    uint64_t tail_mask = 0;
    uint16_t index = 0;
    uint16_t size = 0;
  };

  struct Groups {
    bool any = false;
    size_t longest = 0;          // the longest member's size
    std::vector<uint64_t> bits;  // one bit per key that has members
    std::vector<uint16_t> start;
    std::vector<Member> members;
    // The members again, column by column, for the vector comparison.
    std::vector<uint64_t> heads;
    std::vector<uint64_t> head_masks;
    std::vector<uint64_t> tails;
    std::vector<uint64_t> tail_masks;
    std::vector<uint32_t> items;

    bool Hit(size_t key) const { return (bits[key / 64] >> (key % 64)) & 1U; }
#ifdef ZANTRIX_VECTOR_KERNELS
    MemberColumns Columns() const {
      return {start.data(), heads.data(),      head_masks.data(),
              tails.data(), tail_masks.data(), items.data()};
    }
#endif

    void Build(const std::vector<SearchPair>& pairs, size_t kind, size_t key_count) {
      std::vector<size_t> keys(pairs.size(), key_count);  // key_count: not of this kind
      for (size_t i = 0; i < pairs.size(); ++i) {
        const std::string_view search = pairs[i].search;
        if (search.empty() || std::min<size_t>(search.size(), 3) != kind) continue;
        keys[i] = kind == 1   ? Byte(search[0])
                  : kind == 2 ? Key2(search.data())
                              : Key3(search.data());
      }
      // A kind the table does not hold takes no memory and no time in the scan.
      if (std::all_of(keys.begin(), keys.end(), [&](size_t k) { return k == key_count; })) {
        return;
      }
      start.assign(key_count + 1, 0);
      for (size_t key : keys) {
        if (key < key_count) ++start[key + 1];
      }
      for (size_t k = 0; k < key_count; ++k)
        start[k + 1] = static_cast<uint16_t>(start[k + 1] + start[k]);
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
      for (const Member& member : members) {
        heads.push_back(member.head);
        head_masks.push_back(member.head_mask);
        tails.push_back(member.tail);
        tail_masks.push_back(member.tail_mask);
        items.push_back(OccurrenceList::Item(member.index, 0));
      }
    }
  };

  static size_t KeyAt(const char* p, size_t kind) {
    return kind == 1 ? Byte(p[0]) : kind == 2 ? Key2(p) : Key3(p);
  }

  // This loop runs over every byte of every line, so it is kept in one piece. Whether
  // a position holds a group's key is close to a coin toss on real text, so the
  // positions are first gathered without a branch and only then compared.
  // The three bytes of a longer entry's key roll along: one byte read per place.
  template <size_t kKind, typename Set>
  void ScanGroups(const Groups& groups, const char* text, size_t length, size_t begin, size_t end,
                  Set* set) const {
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
        const uint32_t key = (bytes * 0x9E3779B1U) >> 16;
        hits[count] = static_cast<uint32_t>(j) | key << 8;
        count += groups.Hit(key);
        bytes >>= 8;
      }
    } else {
      for (size_t j = begin; j < end; ++j) {
        const size_t key = KeyAt(text + j, kKind);
        hits[count] = static_cast<uint32_t>(j | key << 8);
        count += groups.Hit(key);
      }
    }
    if constexpr (std::is_same_v<Set, OccurrenceList>) {
      const size_t first = set->size();
      uint32_t* items = set->items();
      size_t added = first;
      bool full = false;
      size_t h = 0;
#ifdef ZANTRIX_VECTOR_KERNELS
      if (vector_) {
        h = MembersAvx2(groups.Columns(), text, length, kLineCapacity, hits.data(), count, items,
                        &added, &full);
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
  void AddMembersToList(const Groups& groups, size_t key, const char* text, size_t length, size_t j,
                        uint32_t* items, size_t& count, bool& full) const {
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
    const size_t last = groups.start[key + 1];
    for (size_t first = groups.start[key]; first < last; first += kMembersAtOnce) {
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

  // Adds the entries of the group of key, which stands at j, that occur there.
  // text has room for kLineCapacity bytes, whatever stands behind the line.
  template <typename Set>
  void AddMembers(const Groups& groups, size_t key, const char* text, size_t length, size_t j,
                  Set* set) const {
    const bool whole_head = j + 8 <= kLineCapacity;
    const uint64_t head = whole_head ? Load8(text + j) : 0;
    for (uint16_t m = groups.start[key]; m < groups.start[key + 1]; ++m) {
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

  const std::vector<SearchPair>* pairs_ = nullptr;
  bool vector_ = false;
  size_t max_length_ = 0;
  Groups singles_;
  Groups doubles_;
  Groups triples_;
};

// The quoted view of the current match, built into the second work line on demand.
class MatchContext final : public ContextSource {
 public:
  MatchContext(const WorkLine& line, WorkLine* out) : line_(line), out_(out) {}

  void Set(size_t pos, size_t length, const MatchFacts& facts, std::string_view replacement) {
    pos_ = pos;
    length_ = length;
    prefix_ = facts.prefix;
    suffix_ = facts.suffix;
    replacement_ = replacement;
    built_ = false;
  }

  std::string_view ContextText() override {
    if (!built_) Build();
    built_ = true;
    return out_->view();
  }

 private:
  void Build() {
    const std::string_view line = line_.view();
    const std::string_view before = line.substr(pos_ - prefix_, prefix_);
    const std::string_view after = line.substr(pos_ + length_, suffix_);
    size_ = 0;
    Append("\"");
    Append(before);
    Append(line.substr(pos_, length_));
    Append(after);
    Append(kArrowPiece);
    Append(before);
    Append(replacement_);
    Append(after);
    Append("\"");
    out_->SetSize(size_);
  }
  // Appends what still fits in 255 characters.
  void Append(std::string_view piece) {
    const size_t take = std::min(piece.size(), kLineCapacity - size_);
    std::memcpy(out_->data() + size_, piece.data(), take);
    size_ += take;
  }

  const WorkLine& line_;
  WorkLine* out_;
  size_t pos_ = 0;
  size_t length_ = 0;
  size_t prefix_ = 0;
  size_t suffix_ = 0;
  std::string_view replacement_;
  size_t size_ = 0;
  bool built_ = false;
};

class TextEngine {
 public:
  explicit TextEngine(const TextJob& job)
      : job_(job),
        line_(job.line),
        fold_(job.settings.ignore_case),
        quiet_decisions_(job.settings.char_mode == CharMode::kNone &&
                         job.settings.verbosity < Verbosity::kVerbose),
        decisions_(job.settings, job.console, job.platform),
        context_(job.line, &job.context) {
    // Every byte of the work line set, since the prefilter reads behind the line.
    std::memset(line_.data(), 0, kLineCapacity);
    PrepareSearch();
  }

  OutcomeCode Run();

 private:
  void PrepareSearch();
  bool CopyCleanLines(TextReader& reader, OutputBuffer& out);
  void ProcessLine();
  // The prefilter's candidate places of the current line into places_; the line
  // upper-cased serves as well, since an upper-case byte is a raw form of itself.
  // A line that leaves room in its work line is looked at where it stands.
  void FindPlaces() {
    const bool in_place = !fold_ && LinePrefilter::ReadSize(line_.size()) <= kLineCapacity;
    prefilter_->FindCandidates(in_place ? line_.data() : folded_.data(), line_.size(), &places_);
  }
  void RunPair(int index);
  // Does the whole line from its list of occurrences when every one of them belongs
  // to a plain entry, and returns false, having changed nothing, otherwise.
  bool RunPlainLine();
  // The occurrences first to last of the list that overlap each other.
  void RunPlainCluster(size_t first, size_t last);
  void ApplyPlain(int index, size_t pos, int64_t* replaced, int64_t* skipped);
  void MarkPlainEntries();
  void Replace(size_t pos, size_t length, const ReplacementPair& pair, const SearchPair& search);
  uint16_t Prefix(size_t pos) const;
  uint16_t Suffix(size_t end) const;
  // True when DecideMatch would replace the next match and write, read, draw and
  // change nothing: Action 0 with no word-edge switch and no report lines. Neither the
  // word context nor the ContextText would be read, so neither is made.
  bool ReplacesSilently() const {
    return quiet_decisions_ && decisions_.action() == Action::kReplace;
  }
  // The bytes the search runs over: the line itself, or its upper-cased copy.
  const char* SearchText() const { return fold_ ? folded_.data() : line_.data(); }
  [[noreturn]] void FailRead(OutputBuffer& out, const TextReader& reader);
  // Hands what the line cut lost to the end step, which warns of it.
  void TakeCuts(const TextReader& reader);

  const TextJob job_;  // a copy of the references: one indirection less in the loops
  WorkLine& line_;
  const bool fold_;
  // No word-edge switch and no "Line #" reports: fixed for the run, since only
  // ConfirmState changes while the engine runs.
  const bool quiet_decisions_;
  MatchDecisions decisions_;
  MatchContext context_;
  std::vector<std::string> folded_strings_;  // upper-cased entry strings (case ignored)
  std::vector<SearchPair> pairs_;
  bool indexed_ = false;
  // The index looks only at the prefilter's candidate places; with many entries
  // nearly every place of a word is one, and the index is faster on its own.
  bool search_places_ = false;
  // A replacement has changed the length of the current line. Until one does, every
  // occurrence in the line stands where the scan saw it: no replacement moves text,
  // and one that may create an occurrence has its surroundings scanned again.
  bool line_shifted_ = false;
  // A replacement has changed the current line (searched entry by entry).
  bool line_changed_ = false;
  size_t first_place_ = 0;  // the line's first and last candidate place
  size_t last_place_ = 0;
  CandidateIndex index_;
  OccurrenceList occurrences_;
  CandidateSet candidates_;
  // Whether entries can be plain at all in this run, and the ConfirmState for which
  // they were marked: only an answer changes it, and each change marks them anew.
  bool plain_lines_ = false;
  ConfirmState plain_state_ = ConfirmState::kReplace;
  bool all_plain_ = false;  // every entry that can occur is plain
  std::vector<PlainEntry> plain_entries_;
  std::vector<PlainCover> plain_covers_;
  std::optional<LinePrefilter> prefilter_;
  LineCandidates places_{};
  // The look for clean lines pays only while it finds some: when it keeps finding
  // none, the next rest_ lines go straight to the line search.
  int attempts_ = 0;
  int64_t gained_ = 0;
  int rest_ = 0;
  // The last look copied a run of lines and stopped at the line behind it, which is
  // not clean (or not whole in the block).
  bool run_ended_ = false;
  // The line upper-cased and kept in step, or without ignore case the line as read
  // (for the prefilter only), with room behind it for the prefilter's look.
  std::array<char, LinePrefilter::kPaddedLine> folded_{};
};

void TextEngine::PrepareSearch() {
  const PairTable& table = job_.table;
  const size_t count = static_cast<size_t>(table.PairCount());
  if (fold_) {
    folded_strings_.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
      folded_strings_.push_back(UpCaseStr(table.Pair(static_cast<int>(i)).search));
      folded_strings_.push_back(UpCaseStr(table.Pair(static_cast<int>(i)).replacement));
    }
  }
  pairs_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const ReplacementPair& pair = table.Pair(static_cast<int>(i));
    if (fold_) {
      pairs_.push_back({folded_strings_[2 * i], folded_strings_[2 * i + 1]});
    } else {
      pairs_.push_back({pair.search, pair.replacement});
    }
  }
  std::vector<std::string_view> searches;
  for (const SearchPair& pair : pairs_) searches.push_back(pair.search);
  prefilter_.emplace(searches, fold_, job_.simd);
  indexed_ = table.PairCount() > kDirectSearchLimit;
  search_places_ = table.PairCount() <= kPlacesSearchLimit;
  if (!indexed_) return;
  index_.Build(pairs_, job_.simd >= SimdLevel::kAvx2);
  plain_lines_ = quiet_decisions_;
  // An occurrence the replacement creates shares a character with the inserted text,
  // or, when nothing is inserted, spans the place where the match was.
  std::array<bool, 256> later_bytes{};
  bool later_long = false;
  for (size_t i = count; i-- > 0;) {
    SearchPair& pair = pairs_[i];
    bool shares = false;
    for (char c : pair.replacement) shares = shares || later_bytes[static_cast<unsigned char>(c)];
    pair.may_create = shares || (pair.replacement.empty() && later_long);
    for (char c : pair.search) later_bytes[static_cast<unsigned char>(c)] = true;
    later_long = later_long || pair.search.size() >= 2;
  }
  if (plain_lines_) MarkPlainEntries();
}

void TextEngine::MarkPlainEntries() {
  plain_state_ = decisions_.confirm_state();
  all_plain_ = true;
  plain_entries_.resize(pairs_.size());
  plain_covers_.resize(pairs_.size());
  for (size_t i = 0; i < pairs_.size(); ++i) {
    const ReplacementPair& pair = job_.table.Pair(static_cast<int>(i));
    const SearchPair& search = pairs_[i];
    PlainEntry& entry = plain_entries_[i];
    entry.length = static_cast<uint8_t>(search.search.size());
    // The Action a pair's turn starts with depends on nothing but its mode, the
    // switches and the ConfirmState, and no line is looked at to select it.
    decisions_.SelectPairAction(pair);
    entry.plain = Plain::kNo;
    if (decisions_.action() == Action::kSkip) {
      entry.plain = Plain::kSkip;
    } else if (decisions_.action() == Action::kReplace && !search.may_create &&
               pair.replacement.size() == search.search.size()) {
      entry.plain = Plain::kReplace;
      if (search.search.size() <= 8) {
        plain_covers_[i].cover = Head8(pair.replacement, pair.replacement.size());
        plain_covers_[i].folded_cover = Head8(search.replacement, search.replacement.size());
      }
    }
    if (search.search.size() <= 8) {
      plain_covers_[i].search = Head8(search.search, search.search.size());
    }
    // An empty search string never occurs.
    all_plain_ = all_plain_ && (entry.plain != Plain::kNo || search.search.empty());
  }
}

uint16_t TextEngine::Prefix(size_t pos) const {
  size_t count = 0;
  while (count < pos && line_[pos - 1 - count] != kBlank) ++count;
  return static_cast<uint16_t>(count);
}

uint16_t TextEngine::Suffix(size_t end) const {
  size_t count = 0;
  while (end + count < line_.size() && line_[end + count] != kBlank) ++count;
  return static_cast<uint16_t>(count);
}

// Puts the replacement in place of the match and keeps the first 255 characters;
// the upper-cased copy gets the same edit so the two never drift apart.
void TextEngine::Replace(size_t pos, size_t length, const ReplacementPair& pair,
                         const SearchPair& search) {
  if (pair.replacement.size() == length) {
    // The common case of a replacement as long as its match: nothing moves.
    CopyShort(line_.data() + pos, pair.replacement.data(), length);
    if (fold_) CopyShort(folded_.data() + pos, search.replacement.data(), length);
    return;
  }
  const size_t size = line_.size();
  const size_t insert = std::min(pair.replacement.size(), kLineCapacity - pos);
  const size_t tail_from = pos + length;
  const size_t tail_to = pos + insert;
  const size_t tail = std::min(size - tail_from, kLineCapacity - tail_to);
  std::memmove(line_.data() + tail_to, line_.data() + tail_from, tail);
  std::memcpy(line_.data() + pos, pair.replacement.data(), insert);
  if (fold_) {
    std::memmove(folded_.data() + tail_to, folded_.data() + tail_from, tail);
    std::memcpy(folded_.data() + pos, search.replacement.data(), insert);
  }
  line_.SetSize(tail_to + tail);
}

void TextEngine::RunPair(int index) {
  const ReplacementPair& pair = job_.table.Pair(index);
  const SearchPair& search = pairs_[static_cast<size_t>(index)];
  const size_t length = search.search.size();
  // Where the line has kept its length, the entry's occurrences lie between the
  // leftmost and the rightmost place the scan saw it, and the search need not look
  // outside them. Without the index, the same holds for the prefilter's candidate
  // places of every entry, until a replacement changes the line.
  const bool seen = indexed_ ? !line_shifted_ : !line_changed_;
  size_t offset = !seen ? 0 : indexed_ ? candidates_.First(index) : first_place_;
  size_t limit = !seen ? line_.size()
                       : std::min(line_.size(),
                                  (indexed_ ? candidates_.Last(index) : last_place_) + length);
  for (bool first = true;; first = false) {
    const size_t pos = FindFrom(SearchText(), limit, offset, search.search.data(), length);
    if (pos == kNotFound) return;
    // The Action depends on nothing that can change before the first match, so a
    // pair that finds nothing on the line need not select one.
    if (first) decisions_.SelectPairAction(pair);
    if (!ReplacesSilently()) {
      MatchFacts facts{job_.counters.lines_read, Prefix(pos), Suffix(pos + length)};
      context_.Set(pos, length, facts, pair.replacement);
      if (decisions_.DecideMatch(facts, context_) == MatchVerdict::kSkipped) {
        ++job_.counters.skipped;
        offset = pos + length;
        continue;
      }
    }
    Replace(pos, length, pair, search);
    line_changed_ = true;
    if (pair.replacement.size() != length) {
      line_shifted_ = true;
      limit = line_.size();
    }
    ++job_.counters.replaced;
    offset = pos + pair.replacement.size();
    if (indexed_ && search.may_create) {
      // Only text around the inserted replacement can hold an occurrence that was
      // not in the line before; the entries found there join the candidates.
      const size_t reach = index_.max_length() - 1;
      const size_t begin = pos > reach ? pos - reach : 0;
      const size_t end = std::min(offset, line_.size());
      index_.Scan(SearchText(), line_.size(), begin, end, &candidates_);
    }
  }
}

void TextEngine::ProcessLine() {
  if (fold_) {
    for (size_t i = 0; i < line_.size(); ++i) folded_[i] = UpCaseChar(line_[i]);
  } else if ((search_places_ || !indexed_) &&
             LinePrefilter::ReadSize(line_.size()) > kLineCapacity) {
    std::memcpy(folded_.data(), line_.data(), line_.size());
  }
  if (!indexed_) {
    FindPlaces();
    size_t w = 0;
    while (w < places_.size() && places_[w] == 0) ++w;
    if (w == places_.size()) return;  // no entry can occur in the line
    first_place_ = w * 64 + static_cast<size_t>(std::countr_zero(places_[w]));
    w = places_.size() - 1;
    while (places_[w] == 0) --w;
    last_place_ = w * 64 + 63 - static_cast<size_t>(std::countl_zero(places_[w]));
    line_changed_ = false;
    for (int i = 0; i < job_.table.PairCount(); ++i) RunPair(i);
    return;
  }
  occurrences_.Clear();
  if (search_places_) {
    FindPlaces();
    index_.ScanPlaces(SearchText(), line_.size(), places_, &occurrences_);
  } else {
    index_.Scan(SearchText(), line_.size(), 0, line_.size(), &occurrences_);
  }
  candidates_.Clear();
  line_shifted_ = false;
  if (occurrences_.full()) {
    index_.Scan(SearchText(), line_.size(), 0, line_.size(), &candidates_);
  } else {
    if (plain_lines_) {
      if (decisions_.confirm_state() != plain_state_) MarkPlainEntries();
      if (!search_places_ && index_.mixed_kinds()) occurrences_.SortByPlace();
      if (RunPlainLine()) return;
    }
    for (size_t k = 0; k < occurrences_.size(); ++k) {
      candidates_.Add(occurrences_.Entry(k), occurrences_.Place(k));
    }
  }
  for (int i = candidates_.NextFrom(0); i >= 0; i = candidates_.NextFrom(i + 1)) RunPair(i);
}

// Plain entries make no occurrence and move no text, so the occurrences the scan
// found are all there will be, each where the scan saw it, as long as the text it
// stands on is not replaced. A match that overlaps no other is done at once; where
// matches overlap, they are done in the order of the entries and, for each entry,
// from left to right, each one looked at again.
bool TextEngine::RunPlainLine() {
  const OccurrenceList& list = occurrences_;
  const size_t count = list.size();
  const PlainEntry* entries = plain_entries_.data();
  auto entry = [&](size_t k) -> const PlainEntry& { return entries[list.Entry(k)]; };
  if (!all_plain_) {
    bool plain = true;
    for (size_t k = 0; k < count; ++k) plain &= entry(k).plain != Plain::kNo;
    if (!plain) return false;
  }
  int64_t replaced = 0;
  int64_t skipped = 0;
  for (size_t k = 0; k < count;) {
    size_t end = list.Place(k) + entry(k).length;
    size_t next = k + 1;
    for (; next < count && list.Place(next) < end; ++next) {
      end = std::max(end, list.Place(next) + entry(next).length);
    }
    if (next == k + 1) {
      ApplyPlain(list.Entry(k), list.Place(k), &replaced, &skipped);
    } else {
      RunPlainCluster(k, next);
    }
    k = next;
  }
  job_.counters.replaced += replaced;
  job_.counters.skipped += skipped;
  return true;
}

void TextEngine::RunPlainCluster(size_t first, size_t last) {
  // Each occurrence as its entry above its place, so that sorting puts them in the
  // order the entries take their turns.
  // Clusters are mostly two or three occurrences, which a plain insertion sorts best.
  std::array<uint32_t, OccurrenceList::kCapacity> order;
  size_t count = 0;
  for (size_t k = first; k < last; ++k) {
    const uint32_t item = static_cast<uint32_t>(occurrences_.Entry(k)) << 8 |
                          static_cast<uint32_t>(occurrences_.Place(k));
    size_t at = count++;
    for (; at > 0 && order[at - 1] > item; --at) order[at] = order[at - 1];
    order[at] = item;
  }
  const char* text = SearchText();
  uint32_t entry = ~uint32_t{0};
  size_t offset = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t index = order[k] >> 8;
    const size_t pos = order[k] & 0xff;
    if (index != entry) {
      entry = index;
      offset = 0;
    }
    if (pos < offset) continue;
    // An earlier entry's replacement may have taken the text away.
    const size_t length = plain_entries_[index].length;
    if (length <= 8 && pos + 8 <= kLineCapacity) {
      if (((Load8(text + pos) ^ plain_covers_[index].search) & HeadMask(length)) != 0) continue;
    } else if (!SameBytes(text + pos, pairs_[index].search.data(), length)) {
      continue;
    }
    ApplyPlain(static_cast<int>(index), pos, &job_.counters.replaced, &job_.counters.skipped);
    offset = pos + length;
  }
}

inline void TextEngine::ApplyPlain(int index, size_t pos, int64_t* replaced, int64_t* skipped) {
  const size_t i = static_cast<size_t>(index);
  const PlainEntry& entry = plain_entries_[i];
  if (entry.plain == Plain::kSkip) {
    ++*skipped;
    return;
  }
  ++*replaced;
  const size_t length = entry.length;
  if (length <= 8 && pos + 8 <= kLineCapacity) {
    const PlainCover& cover = plain_covers_[i];
    Overlay8(line_.data() + pos, cover.cover, HeadMask(length));
    if (fold_) Overlay8(folded_.data() + pos, cover.folded_cover, HeadMask(length));
    return;
  }
  Replace(pos, length, job_.table.Pair(index), pairs_[i]);
}

// Lines that no entry can change are the same in the output as in the input, CR LF
// and all, whatever the switches: decisions and random draws come only at matches.
bool TextEngine::CopyCleanLines(TextReader& reader, OutputBuffer& out) {
  if (rest_ > 0) {
    --rest_;
    return false;
  }
  // The line that ended the last run would end this one at once: it goes to the line
  // search without a second look.
  if (run_ended_) {
    run_ended_ = false;
    return false;
  }
  const std::string_view block = reader.Block();
  const CleanRun run = prefilter_->FindCleanRun(block.data(), block.size());
  gained_ += run.lines;
  if (++attempts_ == kAttemptsPerReview) {
    if (gained_ < kAttemptsPerReview / 4) rest_ = kRestLines;
    attempts_ = 0;
    gained_ = 0;
  }
  if (run.lines == 0) return false;
  run_ended_ = true;
  out.Append(block.data(), run.bytes);
  reader.Skip(run.bytes, run.lines);
  job_.counters.lines_read += run.lines;
  return true;
}

void TextEngine::FailRead(OutputBuffer& out, const TextReader& reader) {
  out.FlushQuietly();  // the lines before the failure stay in the output
  job_.console.Fatal(ExitCode::kInputFailed, reader.status().message());
}

void TextEngine::TakeCuts(const TextReader& reader) {
  job_.counters.lines_cut = reader.lines_cut();
  job_.counters.first_cut_line = reader.first_cut_line();
  job_.counters.lone_lf_seen = reader.lone_lf_seen();
}

OutcomeCode TextEngine::Run() {
  OutputBuffer out(job_.output, job_.console);
  TextReader reader(job_.input);
  // The Esc check follows every line, or every run of clean lines copied at once, and
  // its poll is the one poll before the next run: only when it found no key waiting
  // may the next lines go as a run. Otherwise (and at the start, before any poll) the
  // next line goes alone, followed by its own check, so keys typed ahead are taken one
  // per line and a stop lands after the very line it would without the runs. A key
  // that comes during a run is seen at the run's end. The poll does not take the key,
  // so asking the platform first and leaving the rest to EscapeCheck changes nothing
  // but the cost of the common case.
  bool key_may_wait = true;
  while (!reader.AtEnd()) {
    if (key_may_wait || !CopyCleanLines(reader, out)) {
      reader.ReadLine(&line_);
      if (!reader.status().ok()) FailRead(out, reader);
      ++job_.counters.lines_read;
      if (!line_.empty()) ProcessLine();
      out.WriteLine(line_.view());
    }
    key_may_wait = job_.console.KeyAvailable();
    if (key_may_wait && job_.console.EscapeCheck()) {
      out.Flush();
      TakeCuts(reader);
      return OutcomeCode::kStopped;
    }
  }
  if (!reader.status().ok()) FailRead(out, reader);
  out.Flush();
  TakeCuts(reader);
  return OutcomeCode::kFinished;
}

}  // namespace

OutcomeCode ProcessTextFile(const TextJob& job) {
  TextEngine engine(job);
  return engine.Run();
}

}  // namespace zantrix
