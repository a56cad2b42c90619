// The scan of the binary matcher's one-start path where every entry begins with the
// same two bytes: the next place where that pair stands, at the matcher's level.
#pragma once

#include <cstdint>

#include "engine/simd_level.h"

namespace zantrix {

// The first p in [from, end) with in[p] == first and in[p + 1] == second, or end.
// REQUIRES: from <= end; the 64 bytes behind end are readable (the matcher's input
// slack), whatever they hold: a pair that reaches past end is never found.
using PairScanFn = int32_t (*)(const uint8_t* in, int32_t from, int32_t end, uint8_t first,
                               uint8_t second);

PairScanFn PairScanFor(SimdLevel level);

}  // namespace zantrix
