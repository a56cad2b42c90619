// The byte helpers of the text engine and its index: short comparisons and copies as
// plain loops, and the eight-bytes-at-once reads, masks and overlays that let a short
// entry be compared or written as one 64-bit value. Lines are at most 255 characters
// and entries mostly short words, so these beat calls into the C library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zantrix {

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

}  // namespace zantrix
