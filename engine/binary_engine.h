// Binary mode: the input copied as a byte stream through fixed buffers, the first
// matching entry replaced at every position. Also the buffer sizing, which runs in
// both modes.
#pragma once

#include <cstdint>

#include "base/run_end.h"
#include "base/settings.h"
#include "engine/binary_matcher.h"

namespace zantrix {

class Console;
class InFile;
class OutFile;
class PairTable;
class Platform;

// The sizes of the binary engine's buffers, fixed by the buffer sizing.
struct BufferSizes {
  static constexpr int32_t kOverlap = 256;
  static constexpr int32_t kMinBufSize = 240;
  int32_t buf_size = 32768;
  int32_t read_chunk = 0;
  int32_t in_buf_size = 0;
  // The bytes each read asks for where one byte starts every entry and the budget
  // has room for them: whole pages, and few reads, for the table that copies most of
  // its input as it stands. No fewer than read_chunk; other tables read read_chunk.
  int32_t one_start_read = 128 * 1024;
};

// Halves BufSize from 32768 until both buffers fit the memory budget; ends the run
// with status 9 when no size of at least 240 fits. Reports the size in binary mode.
BufferSizes SizeBuffers(Platform& platform, Console& console, bool binary_mode);

// What one binary-mode copy works with; everything must outlive the copy.
struct BinaryJob {
  const PairTable& table;     // prepared
  InFile& input;              // open, nothing read yet
  OutFile& output;            // created empty
  const BufferSizes& sizes;   // from SizeBuffers
  bool ignore_case;
  MatcherOptions matcher;     // the run's vector level; tests also switch paths off
  Console& console;
  Platform& platform;         // the buffers' memory is reserved from its budget
  RunCounters& counters;      // added to
};

// Copies the bytes with their replacements and returns kFinished or kStopped. Both
// files stay open. A failing read or write ends the run (status 11 or 12).
OutcomeCode ProcessBinaryFile(const BinaryJob& job);

}  // namespace zantrix
