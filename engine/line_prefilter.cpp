// The line prefilter: its tables, the byte-by-byte kernel and the AVX2 kernels.
#include "engine/line_prefilter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "console/case_fold.h"
#include "engine/text_bytes.h"

namespace zantrix {
namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr size_t kGroups = 8;
// A piece is classified from its 64 bytes and the reach of its last place.
constexpr size_t kReach = LinePrefilter::kReach;
constexpr size_t kPadded = LinePrefilter::kChunk + kReach;
constexpr size_t kTail = LinePrefilter::kChunk + 32;
static_assert(kTail >= kPadded);
// The byte tables are used alone while they let through at most so many three-byte
// beginnings.
constexpr uint64_t kNarrowTables = 64;

// The hash of a longer string's first four bytes (high 0), or of its first eight:
// the top bits of two products, which every bit of the bytes reaches. The vector
// kernel makes the same one lane by lane. A table of 65536 bits holding 100 strings
// lets through one place in 650, which is still one line in 17 of common text: a
// place it lets through is held to a second table, of another hash, before it counts.
constexpr unsigned kKeyBits = 16;
constexpr uint32_t kKeyFactorLow = 0x9E3779B1U;
constexpr uint32_t kKeyFactorHigh = 0x85EBCA77U;
constexpr size_t kKeyWords = (size_t{1} << kKeyBits) / 32;
inline uint32_t KeyHash(uint32_t low, uint32_t high) {
  return (low * kKeyFactorLow ^ high * kKeyFactorHigh) >> (32 - kKeyBits);
}
inline uint32_t CheckHash(uint32_t low, uint32_t high) {
  return (low * 0x27D4EB2FU + high * 0x165667B1U) >> (32 - kKeyBits);
}
inline bool HasBit(const uint32_t* words, uint32_t h) { return ((words[h / 32] >> (h % 32)) & 1U) != 0; }

// Where every longer string has twelve bytes or more, the hashes are taken only every
// fourth place: the eight bytes from the place four behind a multiple of four. Each
// occurrence holds the eight bytes from the first such place behind its start, one
// to four bytes in; so every string's table has its four sets of eight bytes from
// there, and a hit stands for the four places before the place it was taken at.
constexpr size_t kSampled = 12;
constexpr size_t kStride = 4;
inline uint32_t Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

uint64_t Below(size_t bit) { return bit >= 64 ? ~uint64_t{0} : (uint64_t{1} << bit) - 1; }

using ByteTables = std::array<std::array<uint8_t, 256>, 3>;

// What the kernels look for: the byte tables where by_bytes, and where key_size is
// not 0 the hashes of the longer strings' first key_size bytes, one bit each in keys
// and in checks.
struct Looks {
  const ByteTables* bytes;
  bool by_bytes;
  size_t key_size;
  const uint32_t* keys;
  const uint32_t* checks;
};

// True when the check table has the bit of the place p: reads p[0, 4), or p[0, 8)
// unless key_size is 4.
inline bool Checked(const uint8_t* p, size_t key_size, const uint32_t* checks) {
  return HasBit(checks, CheckHash(Load4(p), key_size != 4 ? Load4(p + 4) : 0));
}

// True when the hashes of the eight (key_size 4: four) bytes at p have their bits.
inline bool KeyAt(const uint8_t* p, const Looks& looks) {
  const uint32_t high = looks.key_size != 4 ? Load4(p + 4) : 0;
  return HasBit(looks.keys, KeyHash(Load4(p), high)) && Checked(p, looks.key_size, looks.checks);
}

// True when the place p may begin a string by the byte tables, or by the hashes of
// the bytes at it unless they are sampled. Reads p[0, 8).
inline bool CandidateAt(const uint8_t* p, const Looks& looks) {
  const ByteTables& bytes = *looks.bytes;
  const bool hit = looks.by_bytes && (bytes[0][p[0]] & bytes[1][p[1]] & bytes[2][p[2]]) != 0;
  if (hit || looks.key_size == 0 || looks.key_size == kSampled) return hit;
  return KeyAt(p, looks);
}

// The sampled hashes of the four places from p, a multiple of four from the start of
// what is looked at: reads p[4, 12).
inline bool SampleAt(const uint8_t* p, const Looks& looks) {
  return looks.key_size == kSampled && KeyAt(p + kStride, looks);
}

// p: a piece, with the bytes its places reach.
ChunkMasks ClassifyScalar(const uint8_t* p, size_t valid, const Looks& looks) {
  ChunkMasks m;
  for (size_t j = 0; j < valid; ++j) {
    const uint64_t bit = uint64_t{1} << j;
    if (p[j] == kCR) m.cr |= bit;
    if (p[j] == kLF) m.lf |= bit;
    if (CandidateAt(p + j, looks) || SampleAt(p + j / kStride * kStride, looks)) {
      m.candidates |= bit;
    }
  }
  return m;
}

// The candidate places among the eight at p, a multiple of four from the start of
// what is looked at, as the low eight bits, their bits put together without a
// branch. Reads p[0, 8 + kReach).
inline uint64_t Candidates8(const uint8_t* p, const Looks& looks) {
  uint64_t bits = 0;
  for (size_t k = 0; k < 8; ++k) bits |= uint64_t{CandidateAt(p + k, looks)} << k;
  bits |= uint64_t{SampleAt(p, looks)} * 0x0f | uint64_t{SampleAt(p + kStride, looks)} * 0xf0;
  return bits;
}

// The first bytes (up to three) of the one string of a table of one, each in every
// byte of a word, for the plain look eight places at a time.
struct OneStringWords {
  std::array<uint64_t, 3> bytes{};
  size_t count = 0;
  explicit OneStringWords(std::string_view one) : count(std::min<size_t>(one.size(), 3)) {
    for (size_t k = 0; k < count; ++k) bytes[k] = kLowBits * static_cast<uint8_t>(one[k]);
  }
};

// The places among the eight at p where the one string's first bytes stand, as the
// low eight bits: the same bits as its byte tables give, each byte compared exactly,
// eight at once. Reads p[0, 10).
inline uint64_t OneString8(const uint8_t* p, const OneStringWords& one) {
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fU;
  uint64_t same = kHighBits;
  for (size_t k = 0; k < one.count; ++k) {
    uint64_t v;
    std::memcpy(&v, p + k, sizeof(v));
    const uint64_t x = v ^ one.bytes[k];
    same &= ~(((x & kLow7) + kLow7) | x | kLow7);
  }
  // The top bit of byte k to bit k.
  return (same >> 7) * 0x0102040810204080U >> 56;
}

// True when one of the eight bytes at p is an LF: a hint from all eight at once,
// then each byte where it hints.
inline bool HasLineFeed8(const char* p) {
  if (ZeroByteHint(Load8(p) ^ (kLowBits * kLF)) == 0) return false;
  for (size_t k = 0; k < 8; ++k) {
    if (p[k] == kLF) return true;
  }
  return false;
}

// Where the piece at text + at can be read with the bytes behind it that its places
// reach: in place, or, at the end of the text, from tail, where the bytes behind the
// text read as 0.
inline const uint8_t* PieceAt(const char* text, size_t size, size_t at, uint8_t* tail) {
  if (size - at >= kPadded) return reinterpret_cast<const uint8_t*>(text + at);
  std::memset(tail, 0, kTail);
  std::memcpy(tail, text + at, size - at);
  return tail;
}

// The look for clean lines, one piece after the other. A line ends at its CR; an
// event (a candidate place, a lone CR or LF) stands in the line that holds it.
// Candidate bits on CR and LF bytes are dropped: a search string that begins with CR
// never matches, and one that begins with LF can match only in a line that holds a
// lone LF, which is no clean line anyway.
struct RunScan {
  size_t line_start = 0;  // where the line not yet known to be clean begins
  bool cr_before = false;
  int64_t lines = 0;

  // Takes in the piece at text + at; true when the clean run ends in it.
  bool Step(const ChunkMasks& m, const char* text, size_t size, size_t at) {
    const size_t valid = std::min(LinePrefilter::kChunk, size - at);
    const uint64_t lf_next =
        at + LinePrefilter::kChunk < size && text[at + LinePrefilter::kChunk] == kLF
            ? uint64_t{1} << 63
            : 0;
    const uint64_t lone_cr = m.cr & ~((m.lf >> 1) | lf_next);
    const uint64_t lone_lf = m.lf & ~((m.cr << 1) | uint64_t{cr_before});
    const uint64_t events = lone_cr | lone_lf | (m.candidates & ~(m.cr | m.lf));
    // The line open at line_start runs at least to the first CR here, or through the
    // whole piece; lines that begin in this piece and end in it are shorter than 64.
    const size_t first_cr =
        m.cr != 0 ? at + static_cast<size_t>(std::countr_zero(m.cr)) : at + valid;
    if (first_cr - line_start > LinePrefilter::kMaxLine) return true;
    const uint64_t crs = events != 0 ? m.cr & Below(static_cast<size_t>(std::countr_zero(events)))
                                     : m.cr;
    lines += std::popcount(crs);
    if (crs != 0) line_start = at + 63 - static_cast<size_t>(std::countl_zero(crs)) + 2;
    cr_before = (m.cr >> 63) != 0;
    return events != 0;
  }

  // Whatever follows the last whole line (a part line at the end) is not clean.
  CleanRun Result() const { return CleanRun{line_start, lines, CleanRun::kUnknown}; }

  // The run that Step ended in the piece m at text + at, with the length of the line
  // behind it. Its CR is mostly in that piece already; else it is looked for behind
  // the piece, no further than a line of 255 characters reaches.
  CleanRun Result(const ChunkMasks& m, const char* text, size_t size, size_t at) const {
    CleanRun run = Result();
    uint64_t crs = m.cr;
    if (line_start > at) crs &= ~Below(line_start - at);
    size_t cr = 0;
    if (crs != 0) {
      cr = at + static_cast<size_t>(std::countr_zero(crs));
    } else {
      const size_t from = std::max(at + std::min(LinePrefilter::kChunk, size - at), line_start);
      const size_t limit = std::min(size, line_start + LinePrefilter::kMaxLine + 1);
      if (from >= limit) return run;
      const void* found = std::memchr(text + from, kCR, limit - from);
      if (found == nullptr) return run;
      cr = static_cast<size_t>(static_cast<const char*>(found) - text);
    }
    if (cr - line_start <= LinePrefilter::kMaxLine && cr + 1 < size && text[cr + 1] == kLF) {
      run.next = cr - line_start;
    }
    return run;
  }
};

// The plain level's look, line by line: each line's CR found by memchr, and its bytes
// tried one at a time only up to the first event, which in a line that holds a match
// mostly comes within its first few bytes. The line with the event is then known
// whole, for its reader.
CleanRun FindCleanRunPlain(const char* text, size_t size, const Looks& looks) {
  CleanRun run;
  // The last lines of the text, whose places reach past its end, are looked at in a
  // copy where the bytes behind the text read as 0, as the pieces of the other
  // kernels are. The copy begins at a multiple of four, as the samples do.
  std::array<uint8_t, kStride + LinePrefilter::kMaxLine + 2 + kReach> copy;
  for (size_t start = 0;;) {
    const size_t look = std::min(size - start, LinePrefilter::kMaxLine + 1);
    const void* found = std::memchr(text + start, kCR, look);
    if (found == nullptr) return run;  // the text ends first, or a line too long
    const size_t cr = static_cast<size_t>(static_cast<const char*>(found) - text);
    if (cr + 1 >= size || text[cr + 1] != kLF) return run;  // a lone CR
    // Every LF before the line's CR is a lone one, even one right at its start: the
    // byte before that is the LF of the line before, or nothing. The bytes read behind
    // a place are at most its line's CR and LF and kReach - 1 more. Eight places a
    // step, then the rest.
    const size_t origin = start / kStride * kStride;
    const char* from = text + origin;  // the line's bytes from origin on
    if (cr + kStride + kReach > size) {
      copy.fill(0);
      std::memcpy(copy.data(), from, size - origin);
      from = reinterpret_cast<const char*>(copy.data());
    }
    const char* line = from + (start - origin);
    const auto* p = reinterpret_cast<const uint8_t*>(line);
    const size_t n = cr - start;
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
      uint64_t any = 0;
      for (size_t k = 0; k < 8; ++k) any |= uint64_t{CandidateAt(p + j + k, looks)};
      if (HasLineFeed8(line + j) || any != 0) {
        run.next = n;
        return run;
      }
    }
    for (; j < n; ++j) {
      if (p[j] == kLF || CandidateAt(p + j, looks)) {
        run.next = n;
        return run;
      }
    }
    // The samples of the line's places.
    for (size_t at = 0; looks.key_size == kSampled && origin + at < cr; at += kStride) {
      if (SampleAt(reinterpret_cast<const uint8_t*>(from) + at, looks)) {
        run.next = n;
        return run;
      }
    }
    start = cr + 2;
    run.bytes = start;
    ++run.lines;
  }
}

#ifdef ZANTRIX_VECTOR_KERNELS
// The tables as the vector kernel holds them, each copied into both halves.
// The ways the bytes of the shorter strings are looked for: not at all, by the
// tables, or, for a table of one string, by its first bytes themselves.
constexpr int kNoBytes = 0;
constexpr int kByTables = 1;
constexpr int kOneString = 2;

struct Avx2Tables {
  __m256i low[3];
  __m256i high[3];
  __m256i exact[3];  // kOneString: its first bytes, each in every lane
  size_t exact_count;

  ZANTRIX_AVX2 Avx2Tables(const std::array<uint8_t, 16>* low_table,
                          const std::array<uint8_t, 16>* high_table, std::string_view one)
      : exact_count(std::min<size_t>(one.size(), 3)) {
    for (size_t k = 0; k < 3; ++k) {
      low[k] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(low_table[k].data())));
      high[k] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(high_table[k].data())));
      exact[k] = _mm256_set1_epi8(k < one.size() ? one[k] : 0);
    }
  }
};

// The places among the 32 at p where the one string's first bytes (up to three)
// stand: the same bits as its tables give, which let through those bytes only.
ZANTRIX_AVX2 inline uint32_t OneStringAvx2(const uint8_t* p, const Avx2Tables& t) {
  __m256i same = _mm256_set1_epi8(-1);
  for (size_t k = 0; k < t.exact_count; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    same = _mm256_and_si256(same, _mm256_cmpeq_epi8(v, t.exact[k]));
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(same));
}

// Each byte split into its two halves, each half looked up in a 16-byte table of group
// bits, and the lookups of the three string positions combined: 32 places per step.
ZANTRIX_AVX2 inline uint32_t CandidatesAvx2(const uint8_t* p,
                                                               const Avx2Tables& t) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i groups = _mm256_set1_epi8(-1);
  for (size_t k = 0; k < 3; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    groups = _mm256_and_si256(groups, _mm256_shuffle_epi8(t.low[k], lo));
    groups = _mm256_and_si256(groups, _mm256_shuffle_epi8(t.high[k], hi));
  }
  const __m256i none = _mm256_cmpeq_epi8(groups, _mm256_setzero_si256());
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
}

ZANTRIX_AVX2 inline uint32_t BytesEqualAvx2(const uint8_t* p, char c) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
}

// For each mask of eight bits, the same bits four places apart: the places of the
// lanes of a look at four bytes a lane.
constexpr std::array<uint32_t, 256> MakeSpread4() {
  std::array<uint32_t, 256> spread{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1U) spread[mask] |= 1U << (4 * lane);
    }
  }
  return spread;
}
constexpr std::array<uint32_t, 256> kSpread4 = MakeSpread4();

// The places among the 32 at p whose hash of kKey bytes has its bit in keys: four
// looks, the one from p + k taking the places k, k + 4, ... in its lanes. Reads
// p[0, 32 + kKey - 1).
template <size_t kKey>
ZANTRIX_AVX2 inline uint32_t KeyCandidatesAvx2(const uint8_t* p, const int* keys,
                                               const uint32_t* checks) {
  const __m256i low_factor = _mm256_set1_epi32(static_cast<int>(kKeyFactorLow));
  const __m256i high_factor = _mm256_set1_epi32(static_cast<int>(kKeyFactorHigh));
  const __m256i low5 = _mm256_set1_epi32(31);
  uint32_t bits = 0;
  for (size_t k = 0; k < 4; ++k) {
    __m256i h = _mm256_mullo_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)), low_factor);
    if constexpr (kKey == 8) {
      h = _mm256_xor_si256(
          h, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 4)),
                                high_factor));
    }
    h = _mm256_srli_epi32(h, 32 - kKeyBits);
    const __m256i word = _mm256_i32gather_epi32(keys, _mm256_srli_epi32(h, 5), 4);
    // The hash's bit moved to the top of its lane, where the mask takes it.
    const __m256i top = _mm256_sllv_epi32(word, _mm256_sub_epi32(low5, _mm256_and_si256(h, low5)));
    bits |= kSpread4[static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(top)))] << k;
  }
  // Few places get this far: each is held to the check table one at a time.
  for (uint32_t rest = bits; rest != 0; rest &= rest - 1) {
    const auto j = static_cast<unsigned>(std::countr_zero(rest));
    if (!Checked(p + j, kKey, checks)) bits &= ~(1U << j);
  }
  return bits;
}

// The same sampled: the eight samples of the 32 places at p in one look, each for
// four places. Reads p[4, 40).
ZANTRIX_AVX2 inline uint32_t SampledCandidatesAvx2(const uint8_t* p, const int* keys,
                                                   const uint32_t* checks) {
  const __m256i low5 = _mm256_set1_epi32(31);
  __m256i h = _mm256_xor_si256(
      _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kStride)),
                         _mm256_set1_epi32(static_cast<int>(kKeyFactorLow))),
      _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * kStride)),
                         _mm256_set1_epi32(static_cast<int>(kKeyFactorHigh))));
  h = _mm256_srli_epi32(h, 32 - kKeyBits);
  const __m256i word = _mm256_i32gather_epi32(keys, _mm256_srli_epi32(h, 5), 4);
  const __m256i top = _mm256_sllv_epi32(word, _mm256_sub_epi32(low5, _mm256_and_si256(h, low5)));
  auto samples = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(top)));
  for (unsigned rest = samples; rest != 0; rest &= rest - 1) {
    const auto i = static_cast<unsigned>(std::countr_zero(rest));
    if (!Checked(p + kStride * (i + 1), 8, checks)) samples &= ~(1U << i);
  }
  return kSpread4[samples] * 0x0fU;
}

// The candidate places among the 32 at p: by the byte tables, the hashes, or both.
template <int kBytes, size_t kKey>
ZANTRIX_AVX2 inline uint32_t LookAvx2(const uint8_t* p, const Avx2Tables& t, const int* keys) {
  uint32_t bits = 0;
  if constexpr (kBytes == kByTables) bits = CandidatesAvx2(p, t);
  if constexpr (kBytes == kOneString) bits = OneStringAvx2(p, t);
  if constexpr (kKey != 0) {
    const uint32_t* checks = reinterpret_cast<const uint32_t*>(keys) + kKeyWords;
    if constexpr (kKey == kSampled) {
      bits |= SampledCandidatesAvx2(p, keys, checks);
    } else {
      bits |= KeyCandidatesAvx2<kKey>(p, keys, checks);
    }
  }
  return bits;
}

template <int kBytes, size_t kKey>
ZANTRIX_AVX2 inline ChunkMasks ClassifyAvx2(const uint8_t* p, size_t valid, const Avx2Tables& t,
                                            const int* keys) {
  const uint64_t keep = Below(valid);
  ChunkMasks m;
  m.cr = (BytesEqualAvx2(p, kCR) | uint64_t{BytesEqualAvx2(p + 32, kCR)} << 32) & keep;
  m.lf = (BytesEqualAvx2(p, kLF) | uint64_t{BytesEqualAvx2(p + 32, kLF)} << 32) & keep;
  m.candidates = (LookAvx2<kBytes, kKey>(p, t, keys) |
                  uint64_t{LookAvx2<kBytes, kKey>(p + 32, t, keys)} << 32) &
                 keep;
  return m;
}

// The whole look in one function, so that the tables stay in registers and the bit
// counts are single instructions.
template <int kBytes, size_t kKey>
ZANTRIX_AVX2 CleanRun FindCleanRunAvx2(const char* text, size_t size, const Avx2Tables& tables,
                                       const int* keys) {
  RunScan scan;
  alignas(32) uint8_t tail[kTail];
  for (size_t at = 0; at < size; at += LinePrefilter::kChunk) {
    const ChunkMasks m = ClassifyAvx2<kBytes, kKey>(
        PieceAt(text, size, at, tail), std::min(LinePrefilter::kChunk, size - at), tables, keys);
    if (scan.Step(m, text, size, at)) return scan.Result(m, text, size, at);
  }
  return scan.Result();
}

template <int kBytes, size_t kKey>
ZANTRIX_AVX2 void FindCandidatesAvx2(const uint8_t* padded, size_t size, const Avx2Tables& tables,
                                     const int* keys, LineCandidates* bits) {
  for (size_t w = 0; w < bits->size(); ++w) {
    const size_t at = w * LinePrefilter::kChunk;
    if (at >= size) {
      (*bits)[w] = 0;
      continue;
    }
    const uint64_t found = LookAvx2<kBytes, kKey>(padded + at, tables, keys) |
                           uint64_t{LookAvx2<kBytes, kKey>(padded + at + 32, tables, keys)} << 32;
    (*bits)[w] = found & Below(size - at);
  }
}

// The look of FindCandidatesAvx2 over count places of text[0, size), with the copy of
// each piece stored as it is loaded.
template <int kBytes, size_t kKey>
ZANTRIX_AVX2 void CopyCandidatesAvx2(const char* text, size_t size, size_t count, char* out,
                                     const Avx2Tables& tables, const int* keys, uint64_t* bits) {
  alignas(32) uint8_t tail[kTail];
  for (size_t at = 0; at < count; at += LinePrefilter::kChunk) {
    const uint8_t* p = PieceAt(text, size, at, tail);
    const size_t valid = std::min(LinePrefilter::kChunk, count - at);
    if (valid == LinePrefilter::kChunk) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at + 32),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    } else {
      std::memcpy(out + at, text + at, valid);
    }
    const uint64_t found = LookAvx2<kBytes, kKey>(p, tables, keys) |
                           uint64_t{LookAvx2<kBytes, kKey>(p + 32, tables, keys)} << 32;
    bits[at / LinePrefilter::kChunk] = found & Below(valid);
  }
}

// Calls run with the kernel's template arguments for what the prefilter looks for.
template <typename Run>
auto WithLooks(bool by_bytes, bool one_string, size_t key_size, const Run& run) {
  if (one_string) return run.template operator()<kOneString, 0>();
  if (key_size == 0) return run.template operator()<kByTables, 0>();
  if (!by_bytes) {
    return key_size == 4   ? run.template operator()<kNoBytes, 4>()
           : key_size == 8 ? run.template operator()<kNoBytes, 8>()
                           : run.template operator()<kNoBytes, kSampled>();
  }
  return key_size == 4   ? run.template operator()<kByTables, 4>()
         : key_size == 8 ? run.template operator()<kByTables, 8>()
                         : run.template operator()<kByTables, kSampled>();
}
#endif

}  // namespace

LinePrefilter::LinePrefilter(const std::vector<std::string_view>& searches, bool fold,
                             SimdLevel level)
    : avx2_(level >= SimdLevel::kAvx2) {
#ifndef ZANTRIX_VECTOR_KERNELS
  avx2_ = false;
#endif
  std::vector<std::string_view> strings;
  for (std::string_view s : searches) {
    if (!s.empty()) strings.push_back(s);
  }
  std::sort(strings.begin(), strings.end());
  // raw[f]: the bytes of the text that the search sees as f.
  std::array<std::string, 256> raw;
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<uint8_t>(c);
    raw[fold ? UpCaseChar(byte) : byte].push_back(static_cast<char>(byte));
  }
  // Each string's low and high halves at its first three bytes; one shorter than
  // three bytes takes every byte behind its end.
  struct Halves {
    std::array<uint16_t, 3> low{};
    std::array<uint16_t, 3> high{};
  };
  auto halves_of = [&](std::string_view str) {
    Halves h;
    for (size_t k = 0; k < 3; ++k) {
      if (k >= str.size()) {
        h.low[k] = h.high[k] = 0xffff;
        continue;
      }
      for (char c : raw[static_cast<uint8_t>(str[k])]) {
        h.low[k] = static_cast<uint16_t>(h.low[k] | 1U << (static_cast<uint8_t>(c) & 15U));
        h.high[k] = static_cast<uint16_t>(h.high[k] | 1U << (static_cast<uint8_t>(c) >> 4));
      }
    }
    return h;
  };
  // How many three-byte beginnings a group's tables let through.
  auto width = [](const Halves& h) {
    uint64_t w = 1;
    for (size_t k = 0; k < 3; ++k) {
      w *= static_cast<uint64_t>(std::popcount(h.low[k])) *
           static_cast<uint64_t>(std::popcount(h.high[k]));
    }
    return w;
  };
  // Each string joins the group that it widens least; an empty group has width 0,
  // so the first eight strings get a group each. Returns how many three-byte
  // beginnings the groups let through together.
  std::array<Halves, kGroups> groups{};
  auto group = [&](const std::vector<std::string_view>& members) {
    groups = {};
    std::array<bool, kGroups> used{};
    for (std::string_view str : members) {
      const Halves h = halves_of(str);
      size_t best = 0;
      uint64_t best_growth = ~uint64_t{0};
      for (size_t g = 0; g < kGroups; ++g) {
        Halves joined = groups[g];
        for (size_t k = 0; k < 3; ++k) {
          joined.low[k] = static_cast<uint16_t>(joined.low[k] | h.low[k]);
          joined.high[k] = static_cast<uint16_t>(joined.high[k] | h.high[k]);
        }
        const uint64_t growth = width(joined) - (used[g] ? width(groups[g]) : 0);
        if (growth < best_growth) {
          best_growth = growth;
          best = g;
        }
      }
      for (size_t k = 0; k < 3; ++k) {
        groups[best].low[k] = static_cast<uint16_t>(groups[best].low[k] | h.low[k]);
        groups[best].high[k] = static_cast<uint16_t>(groups[best].high[k] | h.high[k]);
      }
      used[best] = true;
    }
    uint64_t total = 0;
    for (size_t g = 0; g < kGroups; ++g) total += used[g] ? width(groups[g]) : 0;
    return total;
  };
  // The byte tables cost a third of what the hashes do, and where they let through
  // few beginnings (a family's first letters, a few words) they are sharp enough;
  // where many, the strings of four bytes and more go by their hashes instead, as
  // long as no shorter one is left to the tables: a look by both costs more than the
  // tables alone, even where the shorter ones let through few beginnings (a table of
  // a few common words, three letters and more). With ignore case every string goes
  // by the tables, which see every case of a byte.
  std::vector<std::string_view> shorter;
  std::vector<std::string_view> longer;
  for (std::string_view s : strings) (!fold && s.size() >= 4 ? longer : shorter).push_back(s);
  // The tables of every string, unless the longer ones go by their hashes.
  const uint64_t every_width = group(strings);
  if (!longer.empty() && shorter.empty() && every_width > kNarrowTables) {
    group(shorter);
    strings = shorter;
    const auto shortest = std::min_element(longer.begin(), longer.end(), [](auto a, auto b) {
                            return a.size() < b.size();
                          })->size();
    key_size_ = shortest >= kSampled ? kSampled : shortest >= 8 ? 8 : 4;
    // The first table and behind it the check table.
    keys_.assign(2 * kKeyWords, 0);
    auto add = [&](const uint8_t* p) {
      const uint32_t low = Load4(p);
      const uint32_t high = key_size_ != 4 ? Load4(p + 4) : 0;
      const uint32_t h = KeyHash(low, high);
      const uint32_t c = CheckHash(low, high);
      keys_[h / 32] |= 1U << (h % 32);
      keys_[kKeyWords + c / 32] |= 1U << (c % 32);
    };
    for (std::string_view s : longer) {
      const auto* p = reinterpret_cast<const uint8_t*>(s.data());
      if (key_size_ != kSampled) {
        add(p);
        continue;
      }
      for (size_t in = 1; in <= kStride; ++in) add(p + in);
    }
  }
  by_bytes_ = !strings.empty();
  // A table of one string, case not ignored, has tables that let through its bytes
  // only: the vector look compares them directly, for less.
  if (!fold && key_size_ == 0 && strings.size() == 1) one_string_ = std::string(strings[0]);
  exact_ = one_string_.size() >= 1 && one_string_.size() <= 3;
  for (size_t g = 0; g < kGroups; ++g) {
    for (size_t k = 0; k < 3; ++k) {
      for (size_t n = 0; n < 16; ++n) {
        if ((groups[g].low[k] >> n) & 1U) low_[k][n] = static_cast<uint8_t>(low_[k][n] | 1U << g);
        if ((groups[g].high[k] >> n) & 1U) high_[k][n] = static_cast<uint8_t>(high_[k][n] | 1U << g);
      }
    }
  }
  for (size_t k = 0; k < 3; ++k) {
    for (size_t c = 0; c < 256; ++c) byte_[k][c] = low_[k][c & 15U] & high_[k][c >> 4];
  }
}

ChunkMasks LinePrefilter::Classify(const char* text, size_t size, size_t at) const {
  alignas(32) uint8_t tail[kTail];
  const uint8_t* p = PieceAt(text, size, at, tail);
  const size_t valid = std::min(kChunk, size - at);
  const uint32_t* keys = keys_.data();
  const uint32_t* checks = keys_.empty() ? nullptr : keys + kKeyWords;
#ifdef ZANTRIX_VECTOR_KERNELS
  if (avx2_) {
    const Avx2Tables tables(low_.data(), high_.data(), one_string_);
    const int* words = reinterpret_cast<const int*>(keys);
    return WithLooks(by_bytes_, !one_string_.empty(), key_size_, [&]<int kBytes, size_t kKey>() {
      return ClassifyAvx2<kBytes, kKey>(p, valid, tables, words);
    });
  }
#endif
  return ClassifyScalar(p, valid, Looks{&byte_, by_bytes_, key_size_, keys, checks});
}

CleanRun LinePrefilter::FindCleanRun(const char* text, size_t size) const {
  const uint32_t* checks = keys_.empty() ? nullptr : keys_.data() + kKeyWords;
#ifdef ZANTRIX_VECTOR_KERNELS
  if (avx2_) {
    const Avx2Tables tables(low_.data(), high_.data(), one_string_);
    const int* words = reinterpret_cast<const int*>(keys_.data());
    return WithLooks(by_bytes_, !one_string_.empty(), key_size_, [&]<int kBytes, size_t kKey>() {
      return FindCleanRunAvx2<kBytes, kKey>(text, size, tables, words);
    });
  }
#endif
  return FindCleanRunPlain(text, size, Looks{&byte_, by_bytes_, key_size_, keys_.data(), checks});
}

// The bytes behind the line can only add candidates at its last places, never take
// one away: an occurrence lies inside the line.
void LinePrefilter::FindCandidates(const char* line, size_t size, LineCandidates* bits) const {
  const uint8_t* padded = reinterpret_cast<const uint8_t*>(line);
  size = std::min(size, kMaxLine);
#ifdef ZANTRIX_VECTOR_KERNELS
  if (avx2_) {
    const Avx2Tables tables(low_.data(), high_.data(), one_string_);
    const int* words = reinterpret_cast<const int*>(keys_.data());
    WithLooks(by_bytes_, !one_string_.empty(), key_size_, [&]<int kBytes, size_t kKey>() {
      FindCandidatesAvx2<kBytes, kKey>(padded, size, tables, words, bits);
    });
    return;
  }
#endif
  // Eight places a step: padded holds every byte the last step reads.
  const uint32_t* checks = keys_.empty() ? nullptr : keys_.data() + kKeyWords;
  const Looks looks{&byte_, by_bytes_, key_size_, keys_.data(), checks};
  for (size_t w = 0; w < bits->size(); ++w) {
    const size_t at = w * kChunk;
    uint64_t found = 0;
    for (size_t k = 0; at < size && k < kChunk; k += 8) {
      found |= Candidates8(padded + at + k, looks) << k;
    }
    (*bits)[w] = at < size ? found & Below(size - at) : 0;
  }
}

void LinePrefilter::CopyCandidates(const char* text, size_t size, size_t count, char* out,
                                   uint64_t* bits) const {
#ifdef ZANTRIX_VECTOR_KERNELS
  if (avx2_) {
    const Avx2Tables tables(low_.data(), high_.data(), one_string_);
    const int* words = reinterpret_cast<const int*>(keys_.data());
    WithLooks(by_bytes_, !one_string_.empty(), key_size_, [&]<int kBytes, size_t kKey>() {
      CopyCandidatesAvx2<kBytes, kKey>(text, size, count, out, tables, words, bits);
    });
    return;
  }
#endif
  const uint32_t* checks = keys_.empty() ? nullptr : keys_.data() + kKeyWords;
  const Looks looks{&byte_, by_bytes_, key_size_, keys_.data(), checks};
  const OneStringWords one(one_string_);
  alignas(32) uint8_t tail[kTail];
  for (size_t at = 0; at < count; at += kChunk) {
    const uint8_t* p = PieceAt(text, size, at, tail);
    const size_t valid = std::min(kChunk, count - at);
    std::memcpy(out + at, text + at, valid);
    uint64_t found = 0;
    if (one.count != 0) {
      for (size_t k = 0; k < valid; k += 8) found |= OneString8(p + k, one) << k;
    } else {
      for (size_t k = 0; k < valid; k += 8) found |= Candidates8(p + k, looks) << k;
    }
    bits[at / kChunk] = found & Below(valid);
  }
}

}  // namespace zantrix
