// The look for the bytes of the one-byte entries: byte by byte, or by the nibble
// tables of the byte set 32 bytes a step (AVX2) or 64 (AVX-512).
#include "engine/single_bytes.h"

#include <algorithm>
#include <array>


namespace zantrix {
namespace {

constexpr size_t kChunk = LinePrefilter::kChunk;

// Eight bytes a step: each one's byte of the table (one or zero) put in its own byte
// of a word, and the eight low bits gathered into the top byte by one product, where
// no two of them meet.
uint64_t FindPlain(const uint8_t* at, const std::array<uint8_t, 256>& in_set) {
  uint64_t bits = 0;
  for (unsigned i = 0; i < kChunk; i += 8) {
    uint64_t ones = 0;
    for (unsigned k = 0; k < 8; ++k) ones |= uint64_t{in_set[at[i + k]]} << (8 * k);
    bits |= (ones * 0x0102040810204080U >> 56) << i;
  }
  return bits;
}

#ifdef ZANTRIX_VECTOR_KERNELS
// The low four bits of a byte pick a row, its high four bits a bit of the row: of
// the rows of the upper eight values when its top bit is set.
ZANTRIX_AVX2 inline uint32_t Find32Avx2(const uint8_t* at, __m256i low_rows,
                                                           __m256i high_rows) {
  const __m256i fifteen = _mm256_set1_epi8(15);
  const __m256i bit_rows = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64,
                                            -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                            32, 64, -128);
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i low = _mm256_and_si256(bytes, fifteen);
  const __m256i bit = _mm256_shuffle_epi8(bit_rows, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), fifteen));
  const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, low),
                                         _mm256_shuffle_epi8(high_rows, low), bytes);
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit)));
}

ZANTRIX_AVX2 void FindAvx2(const uint8_t* text, size_t pieces,
                                              const ByteSet& set, LineCandidates* bits) {
  const __m256i low_rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(set.low_rows.data()));
  const __m256i high_rows =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(set.high_rows.data()));
  for (size_t w = 0; w < pieces; ++w) {
    const uint8_t* at = text + w * kChunk;
    (*bits)[w] = uint64_t{Find32Avx2(at, low_rows, high_rows)} |
                 uint64_t{Find32Avx2(at + 32, low_rows, high_rows)} << 32;
  }
}

// The same 64 bytes a step, the rows repeated in each 128-bit lane.
ZANTRIX_AVX512 void FindAvx512(const uint8_t* text, size_t pieces,
                               const SingleBytes::WideRows& wide_rows, LineCandidates* bits) {
  const __m512i low_rows = _mm512_loadu_si512(wide_rows.low.data());
  const __m512i high_rows = _mm512_loadu_si512(wide_rows.high.data());
  const __m512i bit_rows = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201));
  const __m512i fifteen = _mm512_set1_epi8(15);
  for (size_t w = 0; w < pieces; ++w) {
    const __m512i bytes = _mm512_loadu_si512(text + w * kChunk);
    const __m512i low = _mm512_and_si512(bytes, fifteen);
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), fifteen);
    const __m512i row = _mm512_mask_shuffle_epi8(_mm512_shuffle_epi8(low_rows, low),
                                                 _mm512_movepi8_mask(bytes), high_rows, low);
    (*bits)[w] = _mm512_test_epi8_mask(row, _mm512_shuffle_epi8(bit_rows, high));
  }
}
#endif

}  // namespace

void SingleBytes::Clear() {
  set_ = ByteSet();
  in_set_ = {};
  wide_rows_ = WideRows();
  fates_ = {};
  any_ = false;
}

void SingleBytes::Add(uint8_t searched, const SingleByteFate& fate) {
  set_.Add(searched);
  in_set_[searched] = 1;
  for (size_t k = 0; k < 64; k += 32) {
    std::copy(set_.low_rows.begin(), set_.low_rows.end(), wide_rows_.low.begin() + k);
    std::copy(set_.high_rows.begin(), set_.high_rows.end(), wide_rows_.high.begin() + k);
  }
  fates_[searched] = fate;
  any_ = true;
}

void SingleBytes::Find(const char* padded, size_t size, SimdLevel level,
                       LineCandidates* bits) const {
  const auto* text = reinterpret_cast<const uint8_t*>(padded);
  const size_t pieces = (size + kChunk - 1) / kChunk;
  bits->fill(0);
#ifdef ZANTRIX_VECTOR_KERNELS
  if (level >= SimdLevel::kAvx512) {
    FindAvx512(text, pieces, wide_rows_, bits);
  } else if (level == SimdLevel::kAvx2) {
    FindAvx2(text, pieces, set_, bits);
  } else
#endif
  {
    (void)level;
    for (size_t w = 0; w < pieces; ++w) (*bits)[w] = FindPlain(text + w * kChunk, in_set_);
  }
  // Nothing behind the line counts.
  if (size % kChunk != 0) (*bits)[pieces - 1] &= (uint64_t{1} << (size % kChunk)) - 1;
}

}  // namespace zantrix
