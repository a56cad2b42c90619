// The look for the bytes of the one-byte entries: byte by byte, or 32 bytes a step by
// the nibble tables of the byte set where the processor has AVX2.
#include "engine/single_bytes.h"

#include "engine/vector_kernels.h"

namespace zantrix {
namespace {

constexpr size_t kChunk = LinePrefilter::kChunk;

uint64_t FindPlain(const uint8_t* at, const ByteSet& set) {
  uint64_t bits = 0;
  for (unsigned i = 0; i < kChunk; ++i) bits |= uint64_t{set.Has(at[i])} << i;
  return bits;
}

#ifdef ZANTRIX_VECTOR_KERNELS
// The low four bits of a byte pick a row, its high four bits a bit of the row: of
// the rows of the upper eight values when its top bit is set.
__attribute__((target("avx2"))) inline uint32_t Find32Avx2(const uint8_t* at, __m256i low_rows,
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

__attribute__((target("avx2"))) void FindAvx2(const uint8_t* text, size_t pieces,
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
#endif

}  // namespace

void SingleBytes::Clear() {
  set_ = ByteSet();
  fates_ = {};
  any_ = false;
}

void SingleBytes::Add(uint8_t searched, const SingleByteFate& fate) {
  set_.Add(searched);
  fates_[searched] = fate;
  any_ = true;
}

void SingleBytes::Find(const char* padded, size_t size, PrefilterKernel kernel,
                       LineCandidates* bits) const {
  const auto* text = reinterpret_cast<const uint8_t*>(padded);
  const size_t pieces = (size + kChunk - 1) / kChunk;
  bits->fill(0);
#ifdef ZANTRIX_VECTOR_KERNELS
  if (kernel == PrefilterKernel::kAvx2) {
    FindAvx2(text, pieces, set_, bits);
  } else
#endif
  {
    (void)kernel;
    for (size_t w = 0; w < pieces; ++w) (*bits)[w] = FindPlain(text + w * kChunk, set_);
  }
  // Nothing behind the line counts.
  if (size % kChunk != 0) (*bits)[pieces - 1] &= (uint64_t{1} << (size % kChunk)) - 1;
}

}  // namespace zantrix
