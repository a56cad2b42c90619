// The line upper-cased for a search that ignores case: eight bytes a step where they
// are all below 0x80, else byte by byte through the code page's table; or 32 bytes a
// step (AVX2: the range a to z, and the accented pairs one by one where a byte from
// 0x80 up stands) or 64 (AVX-512: the 256-byte table as two byte permutes).
#pragma once

#include <cstddef>
#include <vector>

#include "console/case_fold.h"
#include "engine/simd_level.h"

namespace zantrix {

class LineFolder {
 public:
  explicit LineFolder(SimdLevel level);

  // to[0, size) = from[0, size) upper-cased. to has room for size rounded up to 64;
  // from is read no further than size.
  void Fold(const char* from, size_t size, char* to) const;

 private:
  SimdLevel level_;
  // The pairs that the range a to z, each lowered by 0x20, does not give.
  std::vector<CasePair> others_;
  // The table folds the bytes below 0x80 by the range a to z alone, and every pair of
  // others folds a byte from 0x80 up.
  bool ascii_rule_ = false;
  bool others_high_ = false;
};

}  // namespace zantrix
