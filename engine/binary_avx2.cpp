// The binary matcher's whole scans at the AVX2 level.
#include "engine/binary_avx2.h"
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

}  // namespace

WholeScansFn WholeScansFor(bool sparse) {
  return sparse ? WholeScans<sparse_scan::WithSparseScans<Avx2Kernels>> : WholeScans<Avx2Kernels>;
}

}  // namespace zantrix::avx2

#endif
