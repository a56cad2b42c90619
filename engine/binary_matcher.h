// The binary copy rule's steps over one input window: at each position the first
// entry in table order whose search bytes stand there is replaced, otherwise the byte
// is copied. Knows nothing of files, keys or counters; the engine around it does the
// flushes, refills and Esc checks between the runs of steps that it asks for. The
// table is compiled into a BinaryPlan (binary_plan.h); the steps here are plain,
// and the whole scans come from the kernels of the matcher's level
// (binary_whole_scan.h, binary_avx2.*, binary_avx512.cpp).
#pragma once

#include <cstdint>

#include "config/pair_table.h"
#include "engine/binary_plan.h"
#include "engine/byte_class_scan.h"
#include "engine/pair_scan.h"
#include "engine/simd_level.h"

namespace zantrix {

// Where the steps work: the input window and the output buffer, with the positions
// the design names.
struct CopyWindow {
  const uint8_t* in;  // kInSlack readable bytes behind data_end
  int32_t data_end;   // one past the last valid input byte
  int32_t in_pos;
  uint8_t* out;  // room for out_limit + 256 + kOutSlack bytes
  int32_t out_pos;
};

// The matcher's vector level, and its choices made for speed. Every choice takes the
// very same steps; tests and fuzz targets switch paths off to cover each on its own.
struct MatcherOptions {
  // The plain start scan and group compares, or the vector ones from AVX2 up.
  SimdLevel level = SimdLevel::kPlain;
  // Whether a scan's steps may be taken all at once (see WholeScan in
  // binary_whole_scan.h), as they are on every table with more than one start byte,
  // or never.
  bool whole_scans = true;
  // At the AVX-512 level, whole scans filter the positions that need a group compare
  // first (see WideFilter in binary_avx512.cpp).
  bool wide_filter = true;
  // At the AVX-512 level, where no step of the table writes more than eight bytes
  // and the table's one-byte entries and lone twos have few enough outputs, whole
  // scans store their output eight positions to a vector (see EmitCompressed in
  // binary_avx512.cpp).
  bool compress_emit = true;
  // From AVX2 up, on tables without one-byte entries, whole scans with few starts
  // settle each start on its own, in order, and copy the bytes between them as
  // blocks (see binary_sparse_scan.h).
  bool sparse_scans = true;
};

class BinaryMatcher {
 public:
  // Bytes the matcher may read behind the data and write behind the output's room.
  static constexpr int32_t kInSlack = kMatcherInSlack;
  static constexpr int32_t kOutSlack = kMatcherOutSlack;

  BinaryMatcher(const PairTable& table, bool ignore_case, const MatcherOptions& options);
  // The plan's lists point into its own strings.
  BinaryMatcher(const BinaryMatcher&) = delete;
  BinaryMatcher& operator=(const BinaryMatcher&) = delete;

  // Takes steps from w.in_pos until the first step after which w.in_pos >= in_limit
  // or w.out_pos >= out_limit, or none at all when that holds already. Returns the
  // replacements made. REQUIRES: in_limit <= data_end.
  int64_t Run(CopyWindow& w, int32_t in_limit, int32_t out_limit) const;

  // Exactly one step (nothing at the end of the data); returns the replacements (0
  // or 1).
  int64_t Step(CopyWindow& w) const;

  // Whether one byte starts every entry, so that runs go the way of RunSingle.
  bool OneStart() const { return plan_.single_start_ >= 0; }

 private:
  using Candidate = BinaryPlan::Candidate;
  const Candidate* Match(const uint8_t* buf, int32_t p, int32_t data_end) const;
  bool MatchByGroup(const uint8_t* at, const Candidate** hit) const;
  int64_t TableStep(const uint8_t* in, int32_t data_end, int32_t& p, uint8_t* out,
                    int32_t& o) const;
  bool SameFolded(const uint8_t* at, const Candidate& c) const;
  ScanMasks Scan(const uint8_t* at) const;
  int64_t RunSingle(CopyWindow& w, int32_t in_limit, int32_t out_limit) const;
  int64_t RunMany(CopyWindow& w, int32_t in_limit, int32_t out_limit) const;

  const BinaryPlan plan_;
  ScanClassesFn scan_classes_;  // the start scan of the level
  // The whole scans of the level, or nullptr where scans' steps are never taken all
  // at once.
  WholeScansFn whole_scans_ = nullptr;
  // Where one start byte's steps hand over to whole scans: once more than one
  // position in this many has been a start (see RunSingle).
  int32_t dense_start_ = 16;
  // Where the one start byte has no entry of its own and one second byte follows it
  // in every entry: that byte, whose pair RunSingle scans for; else -1.
  int single_second_ = -1;
  PairScanFn pair_scan_;
};

}  // namespace zantrix
