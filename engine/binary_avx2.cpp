// The binary matcher's whole scans at the AVX2 level.
#include "engine/binary_avx2.h"
#include "engine/binary_plain_scan.h"
#include "engine/binary_sparse_scan.h"

#ifdef ZANTRIX_VECTOR_KERNELS

namespace zantrix::avx2 {
namespace {

// Everything the scans call is compiled into them, so that all of it uses the
// level's instructions.
template <class K>
__attribute__((target(ZANTRIX_AVX2_TARGETS), flatten)) bool WholeScans(
    const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
    int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced, ScanMasks& m) {
  return whole_scan::WholeScans<K>(plan, in, data_end, in_limit, out_limit, out, o, p, replaced, m);
}

// The kernels of the table scans (see binary_plain_scan.h): the level's class scan
// and settle by the tables, with no lone twos of their own, which the tables settle
// as they do any other pair.
struct TableKernels : Avx2Kernels {
  static constexpr bool kSettleFills = true;
  // The outcome that writes nothing at every covered position, eight positions to a
  // blend, with no loop over the positions, whose exit no guess foresees.
  ZANTRIX_AVX2 static void Silence(uint64_t covered, uint32_t silent, uint32_t* index) {
    static_assert(kScanWidth == 64);
    const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i nothing = _mm256_set1_epi32(static_cast<int>(silent));
    for (int eighth = 0; eighth < 8; ++eighth) {
      auto* const to = reinterpret_cast<__m256i*>(index + 8 * eighth);
      const __m256i bits = _mm256_set1_epi32(static_cast<int>((covered >> (8 * eighth)) & 0xFFu));
      const __m256i is_covered = _mm256_cmpeq_epi32(_mm256_and_si256(bits, lane_bits), lane_bits);
      _mm256_storeu_si256(to, _mm256_blendv_epi8(_mm256_loadu_si256(to), nothing, is_covered));
    }
  }
  ZANTRIX_AVX2 static Settled Settle(const BinaryPlan& plan, const uint8_t* at,
                                     const uint8_t* heads, uint64_t hard, uint32_t* index) {
    Settled s = SettleByTables(plan, at, heads, hard, index);
    if (!s.unsettled && plan.confirms_) whole_scan::ConfirmLongPlaces(plan, at, heads, s, index);
    return s;
  }
};

// Where the settle tables hold, the scans of their own, whose dense output stores
// every position with no mask, rather than WholeScans.
__attribute__((target(ZANTRIX_AVX2_TARGETS), flatten)) bool TableScans(
    const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
    int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced, ScanMasks& m) {
  if (!plan.settle_by_tables_) {
    return whole_scan::WholeScans<Avx2Kernels>(plan, in, data_end, in_limit, out_limit, out, o, p,
                                               replaced, m);
  }
  return plan.long_outcomes_
             ? table_scan::TableScans<TableKernels, true>(plan, in, data_end, in_limit, out_limit,
                                                          out, o, p, replaced, m)
             : table_scan::TableScans<TableKernels, false>(plan, in, data_end, in_limit, out_limit,
                                                           out, o, p, replaced, m);
}

}  // namespace

WholeScansFn WholeScansFor(bool sparse) {
  return sparse ? WholeScans<sparse_scan::WithSparseScans<Avx2Kernels>> : TableScans;
}

}  // namespace zantrix::avx2

#endif
