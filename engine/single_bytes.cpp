// The look for the bytes of the one-byte entries: byte by byte, or by the nibble
// tables of the byte set 32 bytes a step (AVX2) or 64 (AVX-512).
#include "engine/single_bytes.h"

#include <algorithm>
#include <array>
#include <tuple>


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

// The 256-byte lookup of table (four rows of 64) for the 64 bytes of x: two permutes
// of 128 bytes each, the byte's top bit choosing between them.
ZANTRIX_AVX512 inline __m512i Lookup512(const __m512i* table, __m512i x) {
  const __m512i low = _mm512_permutex2var_epi8(table[0], x, table[1]);
  const __m512i high = _mm512_permutex2var_epi8(table[2], x, table[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

ZANTRIX_AVX512 void MapAvx512(const ByteMap& map, const uint8_t* text, size_t size, uint8_t* out,
                              int64_t* replaced, int64_t* skipped) {
  __m512i to[4];
  __m512i rep[4];
  __m512i skip[4];
  for (size_t k = 0; k < 4; ++k) {
    to[k] = _mm512_loadu_si512(map.to.data() + 64 * k);
    rep[k] = _mm512_loadu_si512(map.replaced.data() + 64 * k);
    skip[k] = _mm512_loadu_si512(map.skipped.data() + 64 * k);
  }
  const __m512i zero = _mm512_setzero_si512();
  __m512i rep_sum = zero;
  __m512i skip_sum = zero;
  for (size_t at = 0; at < size; at += 64) {
    // The last piece is read and written under a mask: nothing outside the run.
    const __mmask64 keep = size - at >= 64 ? ~__mmask64{0} : (__mmask64{1} << (size - at)) - 1;
    const __m512i x = _mm512_maskz_loadu_epi8(keep, text + at);
    _mm512_mask_storeu_epi8(out + at, keep, Lookup512(to, x));
    // Bytes outside the mask read as 0, which may have counts of its own: they count
    // nothing.
    const __m512i reps = _mm512_maskz_mov_epi8(keep, Lookup512(rep, x));
    rep_sum = _mm512_add_epi64(rep_sum, _mm512_sad_epu8(reps, zero));
    if (map.skips) {
      const __m512i skips = _mm512_maskz_mov_epi8(keep, Lookup512(skip, x));
      skip_sum = _mm512_add_epi64(skip_sum, _mm512_sad_epu8(skips, zero));
    }
  }
  alignas(64) int64_t sums[8];
  _mm512_store_si512(sums, rep_sum);
  for (int64_t sum : sums) *replaced += sum;
  _mm512_store_si512(sums, skip_sum);
  for (int64_t sum : sums) *skipped += sum;
}

// The rows of sixteen bytes (by the high four bits) that hold a byte that changes or
// counts: for each, what to flip in a byte of it and its counts, by its low four bits.
// A byte of another row stays and counts nothing; text has few such rows (letters
// are two).
struct MapRows {
  size_t count = 0;
  alignas(32) std::array<std::array<uint8_t, 16>, 16> high{};  // the row's high bits
  alignas(32) std::array<std::array<uint8_t, 16>, 16> flip{};
  alignas(32) std::array<std::array<uint8_t, 16>, 16> replaced{};
  alignas(32) std::array<std::array<uint8_t, 16>, 16> skipped{};
};

MapRows RowsOf(const ByteMap& map) {
  MapRows rows;
  for (size_t h = 0; h < 16; ++h) {
    bool used = false;
    for (size_t l = 0; l < 16; ++l) {
      const size_t b = h * 16 + l;
      used = used || map.to[b] != b || map.replaced[b] != 0 || map.skipped[b] != 0;
    }
    if (!used) continue;
    const size_t r = rows.count++;
    rows.high[r].fill(static_cast<uint8_t>(h));
    for (size_t l = 0; l < 16; ++l) {
      const size_t b = h * 16 + l;
      rows.flip[r][l] = static_cast<uint8_t>(map.to[b] ^ b);
      rows.replaced[r][l] = map.replaced[b];
      rows.skipped[r][l] = map.skipped[b];
    }
  }
  return rows;
}

ZANTRIX_AVX2 inline __m256i Broadcast16(const std::array<uint8_t, 16>& row) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row.data())));
}

template <bool kSkips>
ZANTRIX_AVX2 void MapAvx2(const ByteMap& map, const uint8_t* text, size_t size, uint8_t* out,
                          int64_t* replaced, int64_t* skipped) {
  const MapRows rows = RowsOf(map);
  const __m256i fifteen = _mm256_set1_epi8(15);
  const __m256i zero = _mm256_setzero_si256();
  __m256i rep_sum = zero;
  __m256i skip_sum = zero;
  size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
    const __m256i low = _mm256_and_si256(x, fifteen);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), fifteen);
    __m256i flip = zero;
    __m256i rep = zero;
    __m256i skip = zero;
    for (size_t r = 0; r < rows.count; ++r) {
      const __m256i in_row = _mm256_cmpeq_epi8(high, Broadcast16(rows.high[r]));
      flip = _mm256_or_si256(flip, _mm256_and_si256(in_row, _mm256_shuffle_epi8(Broadcast16(rows.flip[r]), low)));
      rep = _mm256_or_si256(rep, _mm256_and_si256(in_row, _mm256_shuffle_epi8(Broadcast16(rows.replaced[r]), low)));
      if (kSkips) {
        skip = _mm256_or_si256(skip, _mm256_and_si256(in_row, _mm256_shuffle_epi8(Broadcast16(rows.skipped[r]), low)));
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_xor_si256(x, flip));
    rep_sum = _mm256_add_epi64(rep_sum, _mm256_sad_epu8(rep, zero));
    if (kSkips) skip_sum = _mm256_add_epi64(skip_sum, _mm256_sad_epu8(skip, zero));
  }
  alignas(32) uint64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), rep_sum);
  int64_t rep_total = static_cast<int64_t>(sums[0] + sums[1] + sums[2] + sums[3]);
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), skip_sum);
  int64_t skip_total = static_cast<int64_t>(sums[0] + sums[1] + sums[2] + sums[3]);
  for (; at < size; ++at) {
    out[at] = map.to[text[at]];
    rep_total += map.replaced[text[at]];
    skip_total += map.skipped[text[at]];
  }
  *replaced += rep_total;
  *skipped += skip_total;
}
#endif

// Eight bytes a step, each looked up; the two counts of a byte in one word, which the
// bytes of a run (a block at the most) cannot make carry from one half to the other.
void MapPlain(const ByteMap& map, const uint8_t* text, size_t size, uint8_t* out,
              int64_t* replaced, int64_t* skipped) {
  std::array<uint64_t, 256> counts;
  for (size_t b = 0; b < 256; ++b) counts[b] = map.replaced[b] | uint64_t{map.skipped[b]} << 32;
  uint64_t sum = 0;
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    for (size_t k = 0; k < 8; ++k) {
      out[at + k] = map.to[text[at + k]];
      sum += counts[text[at + k]];
    }
  }
  for (; at < size; ++at) {
    out[at] = map.to[text[at]];
    sum += counts[text[at]];
  }
  *replaced += static_cast<int64_t>(sum & 0xffffffffU);
  *skipped += static_cast<int64_t>(sum >> 32);
}

}  // namespace

void MapBytes(const ByteMap& map, const char* text, size_t size, char* out, SimdLevel level,
              int64_t* replaced, int64_t* skipped) {
  const auto* from = reinterpret_cast<const uint8_t*>(text);
  auto* to = reinterpret_cast<uint8_t*>(out);
#ifdef ZANTRIX_VECTOR_KERNELS
  if (level >= SimdLevel::kAvx512) {
    MapAvx512(map, from, size, to, replaced, skipped);
    return;
  }
  if (level == SimdLevel::kAvx2) {
    if (map.skips) {
      MapAvx2<true>(map, from, size, to, replaced, skipped);
    } else {
      MapAvx2<false>(map, from, size, to, replaced, skipped);
    }
    return;
  }
#endif
  (void)level;
  MapPlain(map, from, size, to, replaced, skipped);
}

void SingleBytes::FindRun(const char* text, size_t size, SimdLevel level, uint64_t* bits) const {
  // Whole pieces as the line's look reads them, four at a time, then the last part
  // piece from a copy.
  constexpr size_t kLinePieces = std::tuple_size_v<LineCandidates>;
  const size_t whole = size / kChunk;
  LineCandidates found;
  size_t w = 0;
  for (; w + kLinePieces <= whole; w += kLinePieces) {
    Find(text + w * kChunk, kLinePieces * kChunk, level, &found);
    std::copy(found.begin(), found.end(), bits + w);
  }
  if (w * kChunk < size) {
    std::array<char, kLinePieces * kChunk> piece{};
    const size_t rest = size - w * kChunk;
    std::copy(text + w * kChunk, text + size, piece.begin());
    Find(piece.data(), rest, level, &found);
    std::copy(found.begin(), found.begin() + static_cast<ptrdiff_t>((rest + kChunk - 1) / kChunk),
              bits + w);
  }
}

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
