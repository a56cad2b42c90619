// The AVX-512 kernels of the binary matcher's whole scans: the wide filter, which
// sends only the positions that may need their group to the group compares, and the
// compressed output, which stores a scan's outputs eight positions to a vector; and
// the whole scans at the AVX-512 level, with or without either.
#include "engine/binary_avx2.h"
#include "engine/binary_sparse_scan.h"
#include "engine/binary_whole_scan.h"

#ifdef ZANTRIX_VECTOR_KERNELS

namespace zantrix::avx512 {
namespace {

using whole_scan::Settled;


ZANTRIX_AVX512 inline __m512i WideMix(__m512i x, int which) {
  return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(kMix[which])),
                                       0);
}

// The positions whose bytes index and bit pick a set bit of bits (128 bytes).
ZANTRIX_AVX512 inline __mmask64 WidePasses(const uint8_t* bits, __m512i index, __m512i bit) {
  // Byte k of every eight: bit k.
  const __m512i bit_of = _mm512_set1_epi64(0x8040201008040201);
  const __m512i low = _mm512_loadu_si512(bits);
  const __m512i high = _mm512_loadu_si512(bits + 64);
  const __m512i byte = _mm512_permutex2var_epi8(low, index, high);
  return _mm512_test_epi8_mask(
      byte, _mm512_shuffle_epi8(bit_of, _mm512_and_si512(bit, _mm512_set1_epi8(7))));
}

// The positions of [at, at + kScanWidth) that may need their group: where the
// three bytes that stand there pass both triple filters, their four both quad
// filters, or their pair the pair filter. Each look-up is one byte permute over two
// registers of the filter's bits and one bit test, for all the positions at once;
// the hashes are the affine transforms that Mix mirrors, so that the filters are
// built with the very same.
ZANTRIX_AVX512 inline uint64_t WideFilter(const BinaryPlan& plan, const uint8_t* at) {
  const __m512i b0 = _mm512_loadu_si512(at);
  const __m512i b1 = _mm512_loadu_si512(at + 1);
  const __m512i b2 = _mm512_loadu_si512(at + 2);
  const __m512i b3 = _mm512_loadu_si512(at + 3);
  const __m512i index0 = _mm512_xor_si512(b0, _mm512_xor_si512(WideMix(b1, 0), WideMix(b2, 1)));
  const __m512i bit0 = _mm512_xor_si512(WideMix(b0, 2), _mm512_xor_si512(b1, b2));
  const __m512i index1 = _mm512_xor_si512(WideMix(b0, 3), _mm512_xor_si512(b1, WideMix(b2, 4)));
  const __m512i bit1 = _mm512_xor_si512(b0, _mm512_xor_si512(WideMix(b1, 5), b2));
  const __mmask64 triple = WidePasses(plan.wide_bits_.triple[0], index0, bit0) &
                           WidePasses(plan.wide_bits_.triple[1], index1, bit1);
  const __mmask64 quad =
      WidePasses(plan.wide_bits_.quad[0], _mm512_xor_si512(index0, WideMix(b3, 8)),
                 _mm512_xor_si512(bit0, WideMix(b3, 9))) &
      WidePasses(plan.wide_bits_.quad[1], _mm512_xor_si512(index1, WideMix(b3, 10)),
                 _mm512_xor_si512(bit1, b3));
  const __mmask64 pair = WidePasses(plan.wide_bits_.pair, _mm512_xor_si512(b0, WideMix(b1, 6)),
                                    _mm512_xor_si512(WideMix(b0, 7), b1));
  return triple | quad | pair;
}


// The bytes of a 128-byte table that the bytes of b below 128 pick.
ZANTRIX_AVX512 inline __m512i LookUp128(const uint8_t* table, __m512i b) {
  return _mm512_permutex2var_epi8(_mm512_loadu_si512(table), b, _mm512_loadu_si512(table + 64));
}

// A register of permute indices.
struct alignas(64) PermuteIndices {
  uint8_t bytes[64];
};

// Indices that interleave two registers' elements: element 2i + t of the result is
// element i + first of register t.
constexpr PermuteIndices InterleaveBytes(int first) {
  PermuteIndices v{};
  for (int i = 0; i < 32; ++i) {
    v.bytes[2 * i] = static_cast<uint8_t>(first + i);
    v.bytes[2 * i + 1] = static_cast<uint8_t>(64 + first + i);
  }
  return v;
}
template <typename T, int kCount>
constexpr PermuteIndices InterleaveWide(int first) {
  PermuteIndices v{};
  T elements[kCount] = {};
  for (int i = 0; i < kCount / 2; ++i) {
    elements[2 * i] = static_cast<T>(first + i);
    elements[2 * i + 1] = static_cast<T>(kCount + first + i);
  }
  for (int i = 0; i < kCount; ++i) {
    for (size_t k = 0; k < sizeof(T); ++k) {
      v.bytes[static_cast<size_t>(i) * sizeof(T) + k] =
          static_cast<uint8_t>(static_cast<unsigned>(elements[i]) >> (8 * k));
    }
  }
  return v;
}
constexpr PermuteIndices kBytesLow = InterleaveBytes(0), kBytesHigh = InterleaveBytes(32);
constexpr PermuteIndices kWordsLow = InterleaveWide<uint16_t, 32>(0),
                         kWordsHigh = InterleaveWide<uint16_t, 32>(16);
constexpr PermuteIndices kDwordsLow = InterleaveWide<uint32_t, 16>(0),
                         kDwordsHigh = InterleaveWide<uint32_t, 16>(8);

// Byte 8k + s: 8g + k, the position of group g whose eight bytes these are; and s.
constexpr PermuteIndices Spread(int g) {
  PermuteIndices v{};
  for (int i = 0; i < 64; ++i) v.bytes[i] = static_cast<uint8_t>(8 * g + i / 8);
  return v;
}
constexpr PermuteIndices kSpread[8] = {Spread(0), Spread(1), Spread(2), Spread(3),
                                     Spread(4), Spread(5), Spread(6), Spread(7)};
constexpr PermuteIndices Slots() {
  PermuteIndices v{};
  for (int i = 0; i < 64; ++i) v.bytes[i] = static_cast<uint8_t>(i % 8);
  return v;
}
constexpr PermuteIndices kSlots = Slots();

ZANTRIX_AVX512 inline __m512i Indices(const PermuteIndices& v) {
  return _mm512_load_si512(v.bytes);
}

// Byte planes to positions: plane[s] holds byte s of every position's output; the
// result's register g holds, for positions 8g to 8g + 7 in turn, their eight bytes.
// Three rounds of interleaving, of bytes, words and double words.
ZANTRIX_AVX512 inline void PlanesToPositions(const __m512i* plane, __m512i* positions) {
  __m512i bytes[8];  // [pair of planes][half of the positions]
  for (int pair = 0; pair < 4; ++pair) {
    bytes[2 * pair] =
        _mm512_permutex2var_epi8(plane[2 * pair], Indices(kBytesLow), plane[2 * pair + 1]);
    bytes[2 * pair + 1] =
        _mm512_permutex2var_epi8(plane[2 * pair], Indices(kBytesHigh), plane[2 * pair + 1]);
  }
  __m512i words[8];  // [four planes][quarter of the positions]
  for (int half = 0; half < 2; ++half) {
    for (int four = 0; four < 2; ++four) {
      const __m512i a = bytes[4 * four + half];
      const __m512i b = bytes[4 * four + 2 + half];
      words[4 * four + 2 * half] = _mm512_permutex2var_epi16(a, Indices(kWordsLow), b);
      words[4 * four + 2 * half + 1] = _mm512_permutex2var_epi16(a, Indices(kWordsHigh), b);
    }
  }
  for (int quarter = 0; quarter < 4; ++quarter) {
    const __m512i a = words[quarter];
    const __m512i b = words[4 + quarter];
    positions[2 * quarter] = _mm512_permutex2var_epi32(a, Indices(kDwordsLow), b);
    positions[2 * quarter + 1] = _mm512_permutex2var_epi32(a, Indices(kDwordsHigh), b);
  }
}

// The output of a scan's steps, eight positions to a register: every position's
// class, from its byte or from the lone two that stands there, picks what it writes
// by plane, for all the positions at once; the planes are turned into eight bytes
// per position; and each register is compressed to the bytes its positions write,
// which one store writes. The positions where the groups found a winner are
// written over last, each with one masked store where its output lies. A covered
// position writes nothing. False, with nothing written, where the scan's output
// would reach out_limit. two_at: by lone two, where it stands; settled: the
// positions that take a group's winner, whose outcome is in index.
ZANTRIX_AVX512 inline bool EmitCompressed(const BinaryPlan& plan, const uint8_t* at,
                                          const uint64_t* two_at, uint64_t settled,
                                          const uint32_t* index, uint64_t covered, uint8_t* out,
                                          int32_t& o, int32_t out_limit) {
  const __m512i b = _mm512_loadu_si512(at);
  __m512i classes = LookUp256(plan.compressed_.class_of, b);
  for (int k = 0; k < plan.lone_twos_; ++k) {
    classes = _mm512_mask_set1_epi8(classes, _cvtu64_mask64(two_at[k]),
                                    static_cast<char>(plan.compressed_.two_class[k]));
  }
  __m512i plane[8];
  for (int s = 0; s < 8; ++s) {
    plane[s] = s < plan.compressed_planes_ ? LookUp128(plan.compressed_.plane[s], classes)
                                      : _mm512_setzero_si512();
  }
  plane[0] = _mm512_mask_mov_epi8(plane[0], _mm512_testn_epi8_mask(classes, classes), b);
  __m512i len = LookUp128(plan.compressed_.len, classes);
  for (uint64_t x = settled; x != 0; x &= x - 1) {
    const uint32_t j = static_cast<uint32_t>(std::countr_zero(x));
    len = _mm512_mask_set1_epi8(len, _cvtu64_mask64(uint64_t{1} << j),
                                static_cast<char>(OutcomeAt(plan.outcomes_.data(), index[j]).out_len));
  }
  len = _mm512_maskz_mov_epi8(_cvtu64_mask64(~covered), len);
  // Byte s of a position's eight is written where s is below its length: compared
  // for eight positions at once, each length spread over its position's eight bytes.
  uint64_t mask[8];
  int32_t total = 0;
  for (int g = 0; g < 8; ++g) {
    mask[g] = _cvtmask64_u64(_mm512_cmpgt_epu8_mask(
        _mm512_permutex2var_epi8(len, Indices(kSpread[g]), len), Indices(kSlots)));
    total += std::popcount(mask[g]);
  }
  // Every step is taken, and the run goes on behind them, where the output stays
  // below its limit; near the limit, the scan goes step by step.
  if (o + total >= out_limit) return false;
  __m512i positions[8];
  PlanesToPositions(plane, positions);
  int32_t at_group[8];
  int32_t to = o;
  for (int g = 0; g < 8; ++g) {
    at_group[g] = to;
    _mm512_storeu_si512(out + to,
                        _mm512_maskz_compress_epi8(_cvtu64_mask64(mask[g]), positions[g]));
    to += std::popcount(mask[g]);
  }
  for (uint64_t x = settled; x != 0; x &= x - 1) {
    const int j = std::countr_zero(x);
    const uint64_t group = mask[j >> 3];
    const int32_t place = at_group[j >> 3] + std::popcount(group & BitsBelow(8 * (j & 7)));
    const BinaryPlan::Outcome& step = OutcomeAt(plan.outcomes_.data(), index[j]);
    _mm_mask_storeu_epi8(out + place, _cvtu32_mask16((1u << step.out_len) - 1u),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(step.bytes)));
  }
  o = to;
  return true;
}

// Whether a scan whose steps replace count times takes the block copy between them
// rather than the compressed output: where they are few, the compressed output's
// work for every position is more than the copies of the gaps; and where the output
// surely stays below out_limit, since the block copy does not check it on its way.
// Every step writes at most compressed_planes_ bytes.
ZANTRIX_AVX512 inline bool Sparse(const BinaryPlan& plan, int32_t o, int32_t out_limit, int count,
                                  int by_pair) {
  return count < whole_scan::kDenseEvents && 2 * by_pair >= count &&
         o + (kScanWidth - count) + count * plan.compressed_planes_ < out_limit;
}

// A whole scan's steps as WholeScan takes them, with the lone twos found by compares
// of 64 positions at once and the output compressed (see EmitCompressed).
template <bool kWide>
ZANTRIX_AVX512 inline bool WholeScanCompressed(const BinaryPlan& plan, const uint8_t* at,
                                               uint8_t* out, int32_t& o, int32_t out_limit,
                                               int32_t& p, int64_t& replaced, const ScanMasks& m) {
  uint64_t two_at[BinaryPlan::kMaxLoneTwos] = {};
  if (m.hard == 0) {
    if (!EmitCompressed(plan, at, two_at, 0, nullptr, 0, out, o, out_limit)) return false;
    replaced += std::popcount(m.lone);
    p += kScanWidth;
    return true;
  }
  const __m512i here = _mm512_loadu_si512(at);
  const __m512i next = _mm512_loadu_si512(at + 1);
  uint64_t two = 0;
  for (int k = 0; k < plan.lone_twos_; ++k) {
    two_at[k] = _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(
        _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(static_cast<char>(plan.lone_two_first_[k]))),
        next, _mm512_set1_epi8(static_cast<char>(plan.lone_two_second_[k]))));
    two |= two_at[k];
  }
  uint64_t hard = m.hard & ~two;
  if constexpr (kWide) {
    hard &= WideFilter(plan, at);
  } else {
    if (hard != 0 && plan.quad_filter_) {
      hard &= ScanQuadsVector(at, plan.quad_hashes_[0], plan.quad_hashes_[1]);
    } else if (hard != 0 && plan.place_classes_sharpen_) {
      hard &= avx2::PlaceClasses(plan, at);
    }
    if (hard != 0 && plan.place_hash_holds_) hard = whole_scan::PlaceHashes(plan, at, hard);
  }
  uint8_t folded[kScanWidth + 8];
  const uint8_t* const heads = whole_scan::Heads(plan, at, folded);
  uint32_t index[kScanWidth];  // the settled positions' outcomes
  Settled settled;
  if (hard != 0) {
    settled = plan.settle_by_tables_ ? avx2::SettleByTables(plan, at, heads, hard, index)
                                      : avx2::SettleEach(plan, at, heads, hard, index);
    if (settled.unsettled) return false;
    if (plan.confirms_) whole_scan::ConfirmLongPlaces(plan, at, heads, settled, index);
  }
  const uint64_t by_group = settled.longer;
  settled.longer |= two;
  settled.two |= two;
  int32_t reach;
  const uint64_t covered =
      settled.two == 0 ? whole_scan::CoveredLonger(plan, settled.longer, index, reach)
                       : whole_scan::Covered(plan, settled, index, reach);
  const uint64_t events = (m.lone | settled.longer) & ~covered;
  const int count = std::popcount(events);
  if (Sparse(plan, o, out_limit, count, std::popcount(settled.longer & ~covered))) {
    // The outcomes of the steps that no group settled, which the block copy reads
    // from index as it does the others.
    for (uint64_t x = events & ~by_group; x != 0; x &= x - 1) {
      const int j = std::countr_zero(x);
      index[j] = uint32_t{at[j]} * uint32_t{sizeof(BinaryPlan::Outcome)};
    }
    for (int k = 0; k < plan.lone_twos_; ++k) {
      for (uint64_t x = two_at[k] & events; x != 0; x &= x - 1) {
        index[std::countr_zero(x)] = plan.lone_two_outcome_[static_cast<size_t>(k)];
      }
    }
    whole_scan::Emit<avx2::Avx2Kernels, false, false>(plan, at, index, events, count, covered, out, o);
  } else if (!EmitCompressed(plan, at, two_at, by_group & ~covered, index, covered, out, o,
                             out_limit)) {
    return false;
  }
  replaced += count;
  p += std::max(reach, kScanWidth);
  return true;
}

// The kernels of the AVX-512 level: the AVX2 ones, the wide filter where kWideFilter
// holds, the compressed output where kCompress does.
template <bool kWideFilter, bool kCompress>
struct Avx512Kernels : avx2::Avx2Kernels {
  static constexpr bool kWide = kWideFilter;
  // The wide filter holds the third and fourth bytes already.
  static constexpr bool kPlaceClasses = !kWideFilter;
  static constexpr bool kPlaceHashes = !kWideFilter;
  static constexpr bool kCompressed = kCompress;
  ZANTRIX_AVX512 static uint64_t WideFilter(const BinaryPlan& plan, const uint8_t* at) {
    return avx512::WideFilter(plan, at);
  }
  ZANTRIX_AVX512 static bool WholeScanCompressed(const BinaryPlan& plan, const uint8_t* at,
                                                 uint8_t* out, int32_t& o, int32_t out_limit,
                                                 int32_t& p, int64_t& replaced,
                                                 const ScanMasks& m) {
    return avx512::WholeScanCompressed<kWideFilter>(plan, at, out, o, out_limit, p, replaced, m);
  }
};

// Everything the scans call is compiled into them, so that all of it uses the
// level's instructions.
template <class K>
__attribute__((target(ZANTRIX_AVX512_TARGETS), flatten)) bool WholeScans(
    const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
    int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced, ScanMasks& m) {
  return whole_scan::WholeScans<K>(plan, in, data_end, in_limit, out_limit, out, o, p, replaced, m);
}

template <bool kWide, bool kCompressed>
WholeScansFn WholeScansOf(bool sparse) {
  using K = Avx512Kernels<kWide, kCompressed>;
  return sparse ? WholeScans<sparse_scan::WithSparseScans<K>> : WholeScans<K>;
}

}  // namespace

WholeScansFn WholeScansFor(bool wide, bool compressed, bool sparse) {
  if (wide) return compressed ? WholeScansOf<true, true>(sparse) : WholeScansOf<true, false>(sparse);
  return compressed ? WholeScansOf<false, true>(sparse) : WholeScansOf<false, false>(sparse);
}

}  // namespace zantrix::avx512

#endif
