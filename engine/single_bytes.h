// The entries of one byte of a plain table, done as one translation of the line's
// bytes rather than as occurrences one by one: a table of what becomes of each byte
// after every one-byte entry has had its turn, and an exact look for the places of the
// bytes that any of them looks for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/byte_class_scan.h"
#include "engine/line_prefilter.h"
#include "engine/simd_level.h"

namespace zantrix {

// What the one-byte entries do, in table order, to one byte of the searched text
// that stands in no longer entry's occurrence.
struct SingleByteFate {
  uint8_t raw = 0;       // the byte the line gets (unchanged when no entry replaces it)
  uint8_t searched = 0;  // and what the search then sees there
  uint8_t replaced = 0;  // how many entries replace it, and how many skip it
  uint8_t skipped = 0;
  // The entry whose replacement is the last (raw and searched are its first bytes),
  // and how much longer that is than the byte.
  uint16_t entry = 0;
  int16_t growth = 0;
};

// What every byte of a run of whole lines becomes where each entry of the table is
// one byte and none changes the length: the byte the output gets and how many entries
// replace and skip it, by the byte as it stands in the line (under ignore case the
// fate of its upper case). CR and LF, which a run holds only as its line ends, stay.
struct ByteMap {
  std::array<uint8_t, 256> to{};
  std::array<uint8_t, 256> replaced{};
  std::array<uint8_t, 256> skipped{};
  bool skips = false;  // some byte is skipped
};

// Writes text[0, size) through map into out[0, size) and adds the counts, by the
// kernel of level: a 256-byte lookup 64 bytes a step (AVX-512), the rows of the bytes
// that change 32 a step (AVX2), or eight bytes a step. text and out do not overlap.
void MapBytes(const ByteMap& map, const char* text, size_t size, char* out, SimdLevel level,
              int64_t* replaced, int64_t* skipped);

class SingleBytes {
 public:
  // Starts an empty set; Add each byte that some one-byte entry looks for.
  void Clear();
  void Add(uint8_t searched, const SingleByteFate& fate);
  bool any() const { return any_; }
  bool Has(uint8_t b) const { return set_.Has(b); }
  const SingleByteFate& Fate(uint8_t b) const { return fates_[b]; }

  // The places of the line padded[0, size) that hold a byte of the set, exactly, by
  // the kernel of level. REQUIRES: padded holds LinePrefilter::ReadSize(size) bytes.
  void Find(const char* padded, size_t size, SimdLevel level, LineCandidates* bits) const;

  // The same over text[0, size) of any length, bit j of bits[j / 64] for its byte j:
  // bits holds (size + 63) / 64 words. Nothing behind text is read.
  void FindRun(const char* text, size_t size, SimdLevel level, uint64_t* bits) const;

  // The set's rows again, four times over, for the look 64 bytes a step.
  struct WideRows {
    std::array<uint8_t, 64> low{};
    std::array<uint8_t, 64> high{};
  };

 private:
  ByteSet set_;
  std::array<uint8_t, 256> in_set_{};  // one for each byte of the set, for the plain look
  WideRows wide_rows_;
  std::array<SingleByteFate, 256> fates_{};
  bool any_ = false;
};

}  // namespace zantrix
