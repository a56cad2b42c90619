// The plan's tables that only the plain level reads: made from what the rest of the
// plan holds, once its lists, classes and pair map are done.
#include <cstdint>
#include <memory>

#include "engine/binary_plan.h"

namespace zantrix {

void BinaryPlan::MakePlainTables() {
  plain_pairs_ = std::make_unique<uint8_t[]>(size_t{1} << 16);
  for (unsigned key = 0; key < (1u << 16); ++key) {
    unsigned bits = lone_set_.Has(static_cast<uint8_t>(key & 0xFFu)) ? kPlainLone : 0u;
    if ((hard_[key >> 6] >> (key & 63)) & 1u) bits |= kPlainHard;
    plain_pairs_[key] = static_cast<uint8_t>(bits);
  }
}

}  // namespace zantrix
