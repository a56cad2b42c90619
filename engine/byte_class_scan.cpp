// The byte-class scan of the binary matcher: the plain loop and its AVX2 kernel.
#include "engine/byte_class_scan.h"

#include "engine/byte_class_scan_avx2.h"
#include "engine/simd_level.h"

namespace zantrix {

// Keeps two forms of the set in step: bits_ for Has, and the nibble rows for the vector scan.
// Adding 0xC3 sets bit 3 of bits_[3]; its low nibble is 3 and its high nibble 12, so high_rows[3]
// gains 1 << 4.
void ByteSet::Add(uint8_t b) {
  bits_[b >> 6] |= uint64_t{1} << (b & 63);
  const unsigned low = b & 15u;
  const unsigned high = b >> 4;
  auto& rows = high < 8 ? low_rows : high_rows;
  rows[low] |= static_cast<uint8_t>(1u << (high & 7));
  // A 256-bit byte shuffle indexes within its own 16-byte half only, so the upper half needs the
  // same row at low + 16.
  rows[low + 16] = rows[low];
}

ClassMasks ScanClassesScalar(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                             const ByteSet& c) {
  ClassMasks m{0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    m.first |= uint64_t{a.Has(at[i])} << i;
    m.second |= uint64_t{b.Has(at[i])} << i;
    m.third |= uint64_t{c.Has(at[i + 1])} << i;
  }
  return m;
}

uint64_t ScanTriplesScalar(const uint8_t* at, const ByteSet& a, const ByteSet& b, const ByteSet& c,
                           const ByteSet& d, const ByteSet& e) {
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    const bool triple = a.Has(at[i]) && b.Has(at[i + 1]) && c.Has(at[i + 2]);
    const bool pair = d.Has(at[i]) && e.Has(at[i + 1]);
    bits |= uint64_t{triple || pair} << i;
  }
  return bits;
}

uint64_t ScanMembersScalar(const uint8_t* at, const ByteSet& a) {
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= uint64_t{a.Has(at[i])} << i;
  return bits;
}

namespace {

// Fills the 256 table bytes in nested order, one xorshift step each. The seed must not be zero:
// shifts and exclusive-ors of zero stay zero, and every hash would then be 0.
constexpr QuadMix MakeQuadMix() {
  QuadMix mix{};
  uint64_t x = 0x9E3779B97F4A7C15u;  // any fixed seed
  for (auto& hash : mix.nibble) {
    for (auto& byte : hash) {
      for (auto& half : byte) {
        for (uint8_t& v : half) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          v = static_cast<uint8_t>(x >> 32);
        }
      }
    }
  }
  return mix;
}

}  // namespace

// The header's extern declaration gives this const external linkage. Its initializer is a constant
// expression, so the table is ready before any dynamic initializer runs.
alignas(16) const QuadMix kQuadMix = MakeQuadMix();

uint64_t ScanQuadsScalar(const uint8_t* at, const ByteSet& a, const ByteSet& b) {
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    bits |= uint64_t{a.Has(QuadHash(0, at + i)) && b.Has(QuadHash(1, at + i))} << i;
  }
  return bits;
}

ByteClasses CombineClasses(const ByteSet& a, const ByteSet& b, const ByteSet& c) {
  ByteClasses classes;
  for (int v = 0; v < 256; ++v) {
    const auto byte = static_cast<uint8_t>(v);
    // A byte in a and c but not in b gets 1 | 4 = 5.
    classes.of[byte] = static_cast<uint8_t>(unsigned{a.Has(byte)} | unsigned{b.Has(byte)} << 1 |
                                            unsigned{c.Has(byte)} << 2);
  }
  return classes;
}

ClassMasks ScanClassesTable(const uint8_t* at, const ByteClasses& classes) {
  // Bit k of every byte of a word, gathered into the word's top byte by one
  // multiply: no two of the products' bits meet.
  constexpr uint64_t kLowBits = 0x0101010101010101u;
  constexpr uint64_t kGather = 0x0102040810204080u;
  // The shift brings bit k of each byte to that byte's bit 0, and the mask drops what came over
  // from the byte above. With bit k set in bytes 0 and 3 alone, the product's top byte is 1 + 8 =
  // 9: byte n lands at bit n.
  const auto gather = [](uint64_t word, int k) { return ((word >> k) & kLowBits) * kGather >> 56; };
  ClassMasks m{0, 0, 0};
  uint64_t in_c = 0;  // by position, whether at[i] is in c
  for (int i = 0; i < 64; i += 8) {
    uint64_t word = 0;
    // Built by shifts rather than by a load, so at[i + k] is byte k of the word whatever the
    // machine's byte order.
    for (int k = 0; k < 8; ++k) word |= uint64_t{classes.of[at[i + k]]} << (8 * k);
    m.first |= gather(word, 0) << i;
    m.second |= gather(word, 1) << i;
    in_c |= gather(word, 2) << i;
  }
  // in_c is by the byte's own position, while third[i] asks about at[i + 1], hence the shift down
  // by one. Bit 63 then needs at[64], which no word of the loop covers.
  m.third = in_c >> 1 | uint64_t{(classes.of[at[64]] >> 2) & 1u} << 63;
  return m;
}

#ifdef ZANTRIX_VECTOR_KERNELS

using class_scan::Members;
using class_scan::Nibbles;
using class_scan::Split;

ZANTRIX_AVX2 ClassMasks ScanClassesVector(const uint8_t* at, const ByteSet& a,
                                                             const ByteSet& b, const ByteSet& c) {
  return class_scan::ScanClasses(at, a, b, c);
}

ZANTRIX_AVX2 ClassMasks ScanClassesThirdsVector(const uint8_t* at, const ByteSet& a,
                                                const ByteSet& b, const ByteSet& c,
                                                const ByteSet& d) {
  // Both forms give the same bits, since an empty a matches nothing; the false one saves the test.
  return a.Empty() ? class_scan::ScanClassesThirds<false>(at, a, b, c, d)
                   : class_scan::ScanClassesThirds<true>(at, a, b, c, d);
}

ZANTRIX_AVX2 uint64_t ScanTriplesVector(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                                       const ByteSet& c, const ByteSet& d, const ByteSet& e) {
  uint64_t bits = 0;
  for (int half = 0; half < 2; ++half) {
    const uint8_t* p = at + 32 * half;
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    // here is tested against a and d, and next against b and e, so each is split once and shared;
    // after meets one set and is split inside Members.
    const Nibbles h = Split(here);
    const Nibbles n = Split(next);
    const uint32_t triple = Members(here, h, a) &
                            Members(next, n, b) & Members(after, c);
    const uint32_t pair = Members(here, h, d) & Members(next, n, e);
    // Widened before the shift: the second half moves up by 32, which a 32-bit value cannot do.
    bits |= uint64_t{triple | pair} << (32 * half);
  }
  return bits;
}

ZANTRIX_AVX2 uint64_t ScanMembersVector(const uint8_t* at, const ByteSet& a) {
  uint64_t bits = 0;
  for (int half = 0; half < 2; ++half) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * half));
    bits |= uint64_t{Members(bytes, a)} << (32 * half);
  }
  return bits;
}

// A nibble table of kQuadMix in both halves of a register.
ZANTRIX_AVX2 inline __m256i MixTable(int which, int k, int half) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kQuadMix.nibble[which][k][half])));
}

namespace {

// The first kHashes of the two hashes of the 64 positions from at, each in its set.
template <int kHashes>
ZANTRIX_AVX2 inline uint64_t QuadHashesIn(const uint8_t* at, const ByteSet* const* sets) {
  const __m256i fifteen = _mm256_set1_epi8(15);
  // Byte by byte of the four, both halves of the scan at once, so that each of the
  // byte's nibble tables is loaded once for the scan rather than once a half: with
  // the hashes they fill at most twelve of the sixteen registers.
  __m256i hash[kHashes][2];
  for (auto& h : hash) h[0] = h[1] = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    __m256i tables[kHashes][2];
    for (int which = 0; which < kHashes; ++which) {
      tables[which][0] = MixTable(which, k, 0);
      tables[which][1] = MixTable(which, k, 1);
    }
    for (int half = 0; half < 2; ++half) {
      // Offset by k, so lane i holds byte k of the four bytes that start at position i of this
      // half. The last load, with half 1 and k 3, ends at at[66].
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * half + k));
      const __m256i low = _mm256_and_si256(bytes, fifteen);
      // The shift works on 16-bit lanes and lets in bits of the neighbouring byte. The mask clears
      // them; a stray top bit would also make the shuffle return zero.
      const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), fifteen);
      for (int which = 0; which < kHashes; ++which) {
        hash[which][half] = _mm256_xor_si256(
            hash[which][half], _mm256_xor_si256(_mm256_shuffle_epi8(tables[which][0], low),
                                                _mm256_shuffle_epi8(tables[which][1], high)));
      }
    }
  }
  uint64_t bits = 0;
  for (int half = 0; half < 2; ++half) {
    // Starts with every position in, and each hash can only take positions out.
    uint32_t in = ~uint32_t{0};
    for (int which = 0; which < kHashes; ++which) in &= Members(hash[which][half], *sets[which]);
    bits |= uint64_t{in} << (32 * half);
  }
  return bits;
}

}  // namespace

ZANTRIX_AVX2 uint64_t ScanQuadsVector(const uint8_t* at, const ByteSet& a, const ByteSet& b) {
  const ByteSet* const sets[2] = {&a, &b};
  return QuadHashesIn<2>(at, sets);
}

ZANTRIX_AVX2 uint64_t ScanQuadVector(const uint8_t* at, const ByteSet& a) {
  // QuadHashesIn reads as many sets as its template argument says, so the two must agree. With the
  // second hash untested, this passes at least the positions that ScanQuadsVector passes for the
  // same a.
  const ByteSet* const sets[1] = {&a};
  return QuadHashesIn<1>(at, sets);
}

#else

// Without the vector kernels the same names are still defined and give the same bits by the plain
// loops, so callers need no condition of their own.
uint64_t ScanMembersVector(const uint8_t* at, const ByteSet& a) { return ScanMembersScalar(at, a); }

uint64_t ScanQuadsVector(const uint8_t* at, const ByteSet& a, const ByteSet& b) {
  return ScanQuadsScalar(at, a, b);
}

uint64_t ScanQuadVector(const uint8_t* at, const ByteSet& a) {
  // A set of all 256 values makes the second hash's test always true, which leaves the first hash
  // to decide.
  ByteSet every;
  for (int v = 0; v < 256; ++v) every.Add(static_cast<uint8_t>(v));
  return ScanQuadsScalar(at, a, every);
}

uint64_t ScanTriplesVector(const uint8_t* at, const ByteSet& a, const ByteSet& b, const ByteSet& c,
                           const ByteSet& d, const ByteSet& e) {
  return ScanTriplesScalar(at, a, b, c, d, e);
}

ClassMasks ScanClassesVector(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                             const ByteSet& c) {
  return ScanClassesScalar(at, a, b, c);
}

ClassMasks ScanClassesThirdsVector(const uint8_t* at, const ByteSet& a, const ByteSet& b,
                                   const ByteSet& c, const ByteSet& d) {
  ClassMasks m = ScanClassesScalar(at, a, b, c);
  // Scanning from at + 2 lines up bit i with at[i + 2], as third[i] needs, and reads up to at[65].
  m.third &= ScanMembersScalar(at + 2, d);
  return m;
}

#endif

ScanClassesFn ScanClassesFor(SimdLevel level) {
#ifdef ZANTRIX_VECTOR_KERNELS
  // Levels above AVX2 take this kernel too. The choice rests on level alone, so the caller must
  // pass one that the processor supports.
  if (level >= SimdLevel::kAvx2) return ScanClassesVector;
#else
  (void)level;
#endif
  return ScanClassesScalar;
}

}  // namespace zantrix
