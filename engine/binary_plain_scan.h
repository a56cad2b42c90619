// The plain level's whole scans where the settle tables hold (see
// BinaryPlan::settle_by_tables_): a scan loop of their own, since the dense tables'
// output at this level is stored a position at a time, and the positions that a
// match covers can take an outcome that writes nothing rather than a mask each.
#pragma once

#include <cstdint>

#include "engine/binary_plan.h"

namespace zantrix {

// Whole scans one after the other, as WholeScans in binary_whole_scan.h takes them,
// for a plan whose settle tables hold.
bool PlainTableScans(const BinaryPlan& plan, const uint8_t* in, int32_t data_end, int32_t in_limit,
                     int32_t out_limit, uint8_t* out, int32_t& o, int32_t& p, int64_t& replaced,
                     ScanMasks& m);

}  // namespace zantrix
