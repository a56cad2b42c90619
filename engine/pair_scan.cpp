// The pair scans: both bytes compared at once, 64 positions a round, so that a first
// byte that stands densely (a letter of a text, a zero of a binary) costs no stop of
// its own where the second byte does not follow it.
#include "engine/pair_scan.h"

#include <bit>
#include <cstring>

namespace zantrix {
namespace {

static_assert(std::endian::native == std::endian::little, "the words are read little-endian");

// 64 positions a round, a byte each, without a branch per position: compilers turn
// the loop into vector compares of the baseline instruction set where it has them
// (SSE2 on x86-64). The hit bytes read as little-endian words, whose lowest set
// byte stands first.
int32_t PairScanPlain(const uint8_t* in, int32_t from, int32_t end, uint8_t first,
                      uint8_t second) {
  for (int32_t p = from; p < end; p += 64) {
    uint8_t hit[64];
    for (int i = 0; i < 64; ++i) {
      hit[i] = static_cast<uint8_t>((in[p + i] == first) & (in[p + i + 1] == second));
    }
    uint64_t words[8];
    std::memcpy(words, hit, sizeof words);
    uint64_t any = 0;
    for (const uint64_t w : words) any |= w;
    if (any == 0) continue;
    int k = 0;
    while (words[k] == 0) ++k;
    const int32_t at = p + 8 * k + std::countr_zero(words[k]) / 8;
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
