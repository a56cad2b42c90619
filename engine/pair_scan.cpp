// The pair scans: both bytes compared at once, eight positions to a word at the plain
// level and 32 or 64 to a vector at the others, so that a first byte that stands densely (a
// letter of a text, a zero of a binary) costs no stop of its own where the second
// byte does not follow it.
#include "engine/pair_scan.h"

#include <bit>
#include <cstring>

namespace zantrix {
namespace {

static_assert(std::endian::native == std::endian::little, "the words are read little-endian");

inline uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Eight positions to a word: a position holds the pair where the bytes there and
// behind it, each xored with its byte of the pair, are both zero. The zero test
// marks the high bit of every zero byte and, by the borrow, of some bytes above a
// zero one, never below it, so the lowest mark is the first pair exactly. (A
// little-endian word: its low byte stands first.)
int32_t PairScanPlain(const uint8_t* in, int32_t from, int32_t end, uint8_t first,
                      uint8_t second) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  const uint64_t a = kOnes * first;
  const uint64_t b = kOnes * second;
  const auto zeros = [](uint64_t t) { return (t - kOnes) & ~t & kHighs; };
  for (int32_t p = from; p < end; p += 16) {
    const uint64_t low = zeros((Word(in + p) ^ a) | (Word(in + p + 1) ^ b));
    const uint64_t high = zeros((Word(in + p + 8) ^ a) | (Word(in + p + 9) ^ b));
    if ((low | high) == 0) continue;
    const int32_t at = p + (low ? std::countr_zero(low) : 64 + std::countr_zero(high)) / 8;
    return at < end ? at : end;
  }
  return end;
}

#ifdef ZANTRIX_VECTOR_KERNELS

ZANTRIX_AVX2 inline uint32_t PairsAt(const uint8_t* at, __m256i a, __m256i b) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(here, a), _mm256_cmpeq_epi8(next, b));
  return static_cast<uint32_t>(_mm256_movemask_epi8(both));
}

// 64 positions a round, as two halves whose masks are tested together.
ZANTRIX_AVX2 int32_t PairScanAvx2(const uint8_t* in, int32_t from, int32_t end, uint8_t first,
                                  uint8_t second) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(first));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(second));
  for (int32_t p = from; p < end; p += 64) {
    const uint64_t m = uint64_t{PairsAt(in + p, a, b)} | uint64_t{PairsAt(in + p + 32, a, b)} << 32;
    if (m == 0) continue;
    const int32_t at = p + std::countr_zero(m);
    return at < end ? at : end;
  }
  return end;
}

ZANTRIX_AVX512 int32_t PairScanAvx512(const uint8_t* in, int32_t from, int32_t end,
                                      uint8_t first, uint8_t second) {
  const __m512i a = _mm512_set1_epi8(static_cast<char>(first));
  const __m512i b = _mm512_set1_epi8(static_cast<char>(second));
  for (int32_t p = from; p < end; p += 64) {
    const __m512i here = _mm512_loadu_si512(in + p);
    const __m512i next = _mm512_loadu_si512(in + p + 1);
    const uint64_t m = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(here, a), next, b);
    if (m == 0) continue;
    const int32_t at = p + std::countr_zero(m);
    return at < end ? at : end;
  }
  return end;
}

#endif

}  // namespace

PairScanFn PairScanFor(SimdLevel level) {
#ifdef ZANTRIX_VECTOR_KERNELS
  if (level >= SimdLevel::kAvx512) return PairScanAvx512;
  if (level >= SimdLevel::kAvx2) return PairScanAvx2;
#else
  (void)level;
#endif
  return PairScanPlain;
}

}  // namespace zantrix
