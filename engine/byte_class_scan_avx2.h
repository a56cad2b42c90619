// The AVX2 kernels of the byte-class scan, inline, so that a loop of scans built for
// the AVX2 level or above compiles them into itself: a call would cost each scan the
// loads of its sets again and leave the loop's own values in memory, since it
// clobbers every vector register. byte_class_scan.cpp builds its vector scans from
// the same kernels.
#pragma once

#include <cstdint>

#include "engine/byte_class_scan.h"
#include "engine/simd_level.h"

#ifdef ZANTRIX_VECTOR_KERNELS

namespace zantrix::class_scan {

// A byte's low four bits, and the bit of its row that its high four bits pick.
struct Nibbles {
  __m256i low;
  __m256i bit_of_high;
};

ZANTRIX_AVX2 inline Nibbles Split(__m256i bytes) {
  const __m256i fifteen = _mm256_set1_epi8(15);
  const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                        1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), fifteen);
  return {_mm256_and_si256(bytes, fifteen), _mm256_shuffle_epi8(bits, high)};
}

// 32 bytes against one set: the low four bits pick a row, the high four bits a bit
// of it (the row of the upper eight values where the byte's top bit is set).
ZANTRIX_AVX2 inline uint32_t Members(__m256i bytes, const Nibbles& n, const ByteSet& set) {
  const __m256i low_rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(set.low_rows.data()));
  const __m256i high_rows =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(set.high_rows.data()));
  const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, n.low),
                                         _mm256_shuffle_epi8(high_rows, n.low), bytes);
  const __m256i hit = _mm256_cmpeq_epi8(_mm256_and_si256(row, n.bit_of_high), n.bit_of_high);
  return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

ZANTRIX_AVX2 inline uint32_t Members(__m256i bytes, const ByteSet& set) {
  return Members(bytes, Split(bytes), set);
}

// ScanClassesVector's bits; without kFirst, as where a is empty, first is 0.
template <bool kFirst = true>
ZANTRIX_AVX2 inline ClassMasks ScanClasses(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                                           const ByteSet& c) {
  ClassMasks m{0, 0, 0};
  for (int half = 0; half < 2; ++half) {
    const uint8_t* p = at + 32 * half;
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const Nibbles n = Split(here);
    const int shift = 32 * half;
    if constexpr (kFirst) m.first |= uint64_t{Members(here, n, a)} << shift;
    m.second |= uint64_t{Members(here, n, b)} << shift;
    m.third |= uint64_t{Members(next, c)} << shift;
  }
  return m;
}

// ScanClassesThirdsVector's bits; without kFirst, as where a is empty, first is 0.
template <bool kFirst>
ZANTRIX_AVX2 inline ClassMasks ScanClassesThirds(const uint8_t* at, const ByteSet& a,
                                                 const ByteSet& b, const ByteSet& c,
                                                 const ByteSet& d) {
  ClassMasks m{0, 0, 0};
  for (int half = 0; half < 2; ++half) {
    const uint8_t* p = at + 32 * half;
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const Nibbles n = Split(here);
    const int shift = 32 * half;
    if constexpr (kFirst) m.first |= uint64_t{Members(here, n, a)} << shift;
    m.second |= uint64_t{Members(here, n, b)} << shift;
    m.third |= uint64_t{Members(next, c) & Members(after, d)} << shift;
  }
  return m;
}

// ScanClassesThirds's bits where b and c hold one byte each, b_byte and c_byte, as
// where every entry begins with the same pair: each tested by one compare.
template <bool kFirst>
ZANTRIX_AVX2 inline ClassMasks ScanClassesThirdsOfPair(const uint8_t* at, const ByteSet& a,
                                                       uint8_t b_byte, uint8_t c_byte,
                                                       const ByteSet& d) {
  const __m256i b = _mm256_set1_epi8(static_cast<char>(b_byte));
  const __m256i c = _mm256_set1_epi8(static_cast<char>(c_byte));
  ClassMasks m{0, 0, 0};
  for (int half = 0; half < 2; ++half) {
    const uint8_t* p = at + 32 * half;
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const int shift = 32 * half;
    if constexpr (kFirst) m.first |= uint64_t{Members(here, a)} << shift;
    m.second |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, b)))}
                << shift;
    m.third |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(next, c))) &
                        Members(after, d)}
               << shift;
  }
  return m;
}

}  // namespace zantrix::class_scan

#endif
