#include "engine/line_fold.h"

#include <cstdint>
#include <cstring>

#include "engine/text_bytes.h"

namespace zantrix {
namespace {

// ascii_rule: the table folds the bytes below 0x80 as the range a to z lowered by
// 0x20 and nothing else, so eight of them without a byte from 0x80 up are folded at
// once: no sum below carries out of its byte.
void FoldPlain(const char* from, size_t size, char* to, bool ascii_rule) {
  size_t i = 0;
  for (; ascii_rule && i + 8 <= size; i += 8) {
    uint64_t v = Load8(from + i);
    if ((v & kHighBits) != 0) {
      for (size_t k = i; k < i + 8; ++k) to[k] = UpCaseChar(from[k]);
      continue;
    }
    const uint64_t from_a = v + kLowBits * (0x80 - 'a');       // top bit: the byte is 'a' or more
    const uint64_t past_z = v + kLowBits * (0x80 - 'z' - 1);   // top bit: the byte is past 'z'
    v -= (from_a & ~past_z & kHighBits) >> 2;                  // 0x80 >> 2: the case bit
    std::memcpy(to + i, &v, sizeof(v));
  }
  for (; i < size; ++i) to[i] = UpCaseChar(from[i]);
}

#ifdef ZANTRIX_VECTOR_KERNELS
// others_high: every pair of others folds a byte from 0x80 up, so that a block of
// bytes below 0x80 needs none of them.
ZANTRIX_AVX2 void FoldAvx2(const char* from, size_t size, char* to,
                           const std::vector<CasePair>& others, bool others_high) {
  size_t i = 0;
  const __m256i before_a = _mm256_set1_epi8('a' - 1);
  const __m256i after_z = _mm256_set1_epi8('z' + 1);
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  for (; i + 32 <= size; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    // Signed compares: the bytes from 0x80 up are below 'a' and out of the range.
    const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, before_a),
                                            _mm256_cmpgt_epi8(after_z, bytes));
    __m256i folded = _mm256_sub_epi8(bytes, _mm256_and_si256(letter, case_bit));
    if (!others_high || _mm256_movemask_epi8(bytes) != 0) {
      for (const CasePair& pair : others) {
        const __m256i hit =
            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(pair.lower)));
        folded = _mm256_blendv_epi8(folded, _mm256_set1_epi8(static_cast<char>(pair.upper)), hit);
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), folded);
  }
  FoldPlain(from + i, size - i, to + i, others_high);
}

ZANTRIX_AVX512 void FoldAvx512(const char* from, size_t size, char* to) {
  const uint8_t* table = internal::kUpCaseLookup.data();
  const __m512i t0 = _mm512_loadu_si512(table);
  const __m512i t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128);
  const __m512i t3 = _mm512_loadu_si512(table + 192);
  for (size_t i = 0; i < size; i += 64) {
    const size_t left = size - i;
    const __mmask64 inside = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i bytes = _mm512_maskz_loadu_epi8(inside, from + i);
    // The low seven bits pick a byte of the lower or the upper half of the table, the
    // top bit the half.
    const __m512i low = _mm512_permutex2var_epi8(t0, bytes, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, bytes, t3);
    _mm512_storeu_si512(to + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high));
  }
}
#endif

}  // namespace

LineFolder::LineFolder(SimdLevel level) : level_(level) {
  // The AVX2 fold takes the range a to z as a rule; should the table not follow it,
  // the plain fold serves.
  bool range = true;
  for (int c = 'a'; c <= 'z'; ++c) {
    range = range && UpCaseChar(static_cast<uint8_t>(c)) == c - 0x20;
  }
  for (const CasePair& pair : CaseTable) {
    if (pair.lower < 'a' || pair.lower > 'z') others_.push_back(pair);
  }
  ascii_rule_ = range;
  for (int c = 0; c < 0x80; ++c) {
    const bool letter = c >= 'a' && c <= 'z';
    ascii_rule_ = ascii_rule_ && UpCaseChar(static_cast<uint8_t>(c)) == (letter ? c - 0x20 : c);
  }
  others_high_ = true;
  for (const CasePair& pair : others_) others_high_ = others_high_ && pair.lower >= 0x80;
  if (!range && level_ == SimdLevel::kAvx2) level_ = SimdLevel::kPlain;
}

void LineFolder::Fold(const char* from, size_t size, char* to) const {
#ifdef ZANTRIX_VECTOR_KERNELS
  if (level_ >= SimdLevel::kAvx512) {
    FoldAvx512(from, size, to);
    return;
  }
  if (level_ == SimdLevel::kAvx2) {
    FoldAvx2(from, size, to, others_, others_high_);
    return;
  }
#endif
  FoldPlain(from, size, to, ascii_rule_);
}

}  // namespace zantrix
