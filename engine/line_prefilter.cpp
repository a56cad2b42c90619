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
// A piece is classified from its 64 bytes and the two behind it.
constexpr size_t kReach = 2;
constexpr size_t kPadded = LinePrefilter::kChunk + kReach;
constexpr size_t kTail = LinePrefilter::kChunk + 32;

uint64_t Below(size_t bit) { return bit >= 64 ? ~uint64_t{0} : (uint64_t{1} << bit) - 1; }

// bytes[k][c]: bit b set when group b accepts the byte c at string position k.
ChunkMasks ClassifyScalar(const uint8_t* p, size_t valid,
                          const std::array<std::array<uint8_t, 256>, 3>& bytes) {
  ChunkMasks m;
  for (size_t j = 0; j < valid; ++j) {
    const uint64_t bit = uint64_t{1} << j;
    if (p[j] == kCR) m.cr |= bit;
    if (p[j] == kLF) m.lf |= bit;
    if ((bytes[0][p[j]] & bytes[1][p[j + 1]] & bytes[2][p[j + 2]]) != 0) m.candidates |= bit;
  }
  return m;
}

using ByteTables = std::array<std::array<uint8_t, 256>, 3>;

// The candidate places among the eight at p, as the low eight bits: three table looks
// a place, their bits put together without a branch. Reads p[0, 10).
inline uint64_t Candidates8(const uint8_t* p, const ByteTables& bytes) {
  uint64_t bits = 0;
  for (size_t k = 0; k < 8; ++k) {
    bits |= uint64_t{(bytes[0][p[k]] & bytes[1][p[k + 1]] & bytes[2][p[k + 2]]) != 0} << k;
  }
  return bits;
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

// Where the piece at text + at can be read with the two bytes behind it: in place, or,
// at the end of the text, from tail, where the bytes behind the text read as 0.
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
CleanRun FindCleanRunPlain(const char* text, size_t size, const ByteTables& bytes) {
  CleanRun run;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (size_t start = 0;;) {
    const size_t look = std::min(size - start, LinePrefilter::kMaxLine + 1);
    const void* found = std::memchr(text + start, kCR, look);
    if (found == nullptr) return run;  // the text ends first, or a line too long
    const size_t cr = static_cast<size_t>(static_cast<const char*>(found) - text);
    if (cr + 1 >= size || text[cr + 1] != kLF) return run;  // a lone CR
    // Every LF before the line's CR is a lone one, even one right at its start: the
    // byte before that is the LF of the line before, or nothing. The bytes read behind
    // a place are at most its line's CR and LF. Eight places a step, then the rest.
    size_t j = start;
    for (; j + 8 <= cr; j += 8) {
      if (HasLineFeed8(text + j) || Candidates8(p + j, bytes) != 0) {
        run.next = cr - start;
        return run;
      }
    }
    for (; j < cr; ++j) {
      if (p[j] == kLF || (bytes[0][p[j]] & bytes[1][p[j + 1]] & bytes[2][p[j + 2]]) != 0) {
        run.next = cr - start;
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
struct Avx2Tables {
  __m256i low[3];
  __m256i high[3];

  ZANTRIX_AVX2 Avx2Tables(const std::array<uint8_t, 16>* low_table,
                                              const std::array<uint8_t, 16>* high_table) {
    for (size_t k = 0; k < 3; ++k) {
      low[k] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(low_table[k].data())));
      high[k] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(high_table[k].data())));
    }
  }
};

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

ZANTRIX_AVX2 inline ChunkMasks ClassifyAvx2(const uint8_t* p, size_t valid,
                                                               const Avx2Tables& t) {
  const uint64_t keep = Below(valid);
  ChunkMasks m;
  m.cr = (BytesEqualAvx2(p, kCR) | uint64_t{BytesEqualAvx2(p + 32, kCR)} << 32) & keep;
  m.lf = (BytesEqualAvx2(p, kLF) | uint64_t{BytesEqualAvx2(p + 32, kLF)} << 32) & keep;
  m.candidates = (CandidatesAvx2(p, t) | uint64_t{CandidatesAvx2(p + 32, t)} << 32) & keep;
  return m;
}

// The whole look in one function, so that the tables stay in registers and the bit
// counts are single instructions.
ZANTRIX_AVX2 CleanRun FindCleanRunAvx2(
    const char* text, size_t size, const std::array<std::array<uint8_t, 16>, 3>& low,
    const std::array<std::array<uint8_t, 16>, 3>& high) {
  const Avx2Tables tables(low.data(), high.data());
  RunScan scan;
  alignas(32) uint8_t tail[kTail];
  for (size_t at = 0; at < size; at += LinePrefilter::kChunk) {
    const ChunkMasks m = ClassifyAvx2(PieceAt(text, size, at, tail),
                                      std::min(LinePrefilter::kChunk, size - at), tables);
    if (scan.Step(m, text, size, at)) return scan.Result(m, text, size, at);
  }
  return scan.Result();
}

ZANTRIX_AVX2 void FindCandidatesAvx2(
    const uint8_t* padded, size_t size, const std::array<std::array<uint8_t, 16>, 3>& low,
    const std::array<std::array<uint8_t, 16>, 3>& high, LineCandidates* bits) {
  const Avx2Tables tables(low.data(), high.data());
  for (size_t w = 0; w < bits->size(); ++w) {
    const size_t at = w * LinePrefilter::kChunk;
    if (at >= size) {
      (*bits)[w] = 0;
      continue;
    }
    const uint64_t found =
        CandidatesAvx2(padded + at, tables) | uint64_t{CandidatesAvx2(padded + at + 32, tables)} << 32;
    (*bits)[w] = found & Below(size - at);
  }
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
  // so the first eight strings get a group each.
  std::array<Halves, kGroups> groups{};
  std::array<bool, kGroups> used{};
  for (std::string_view str : strings) {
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
#ifdef ZANTRIX_VECTOR_KERNELS
  if (avx2_) {
    return ClassifyAvx2(p, valid, Avx2Tables(low_.data(), high_.data()));
  }
#endif
  return ClassifyScalar(p, valid, byte_);
}

CleanRun LinePrefilter::FindCleanRun(const char* text, size_t size) const {
#ifdef ZANTRIX_VECTOR_KERNELS
  if (avx2_) return FindCleanRunAvx2(text, size, low_, high_);
#endif
  return FindCleanRunPlain(text, size, byte_);
}

// The bytes behind the line can only add candidates at its last two places, never
// take one away: an occurrence lies inside the line.
void LinePrefilter::FindCandidates(const char* line, size_t size, LineCandidates* bits) const {
  const uint8_t* padded = reinterpret_cast<const uint8_t*>(line);
  size = std::min(size, kMaxLine);
#ifdef ZANTRIX_VECTOR_KERNELS
  if (avx2_) {
    FindCandidatesAvx2(padded, size, low_, high_, bits);
    return;
  }
#endif
  // Eight places a step: padded holds every byte the last step reads.
  for (size_t w = 0; w < bits->size(); ++w) {
    const size_t at = w * kChunk;
    uint64_t found = 0;
    for (size_t k = 0; at < size && k < kChunk; k += 8) {
      found |= Candidates8(padded + at + k, byte_) << k;
    }
    (*bits)[w] = at < size ? found & Below(size - at) : 0;
  }
}

}  // namespace zantrix
