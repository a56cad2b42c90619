// Text mode: the input copied line by line, every entry of the table applied to
// every line, each match decided by the match decisions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "base/settings.h"
#include "engine/simd_level.h"

namespace zantrix {

class Console;
class InFile;
class OutFile;
class PairTable;
class Platform;
class WorkLine;

// What one text-mode copy works with; everything must outlive the copy.
struct TextJob {
  const PairTable& table;     // prepared
  InFile& input;              // open, nothing read yet
  OutFile& output;            // created empty
  WorkLine& line;             // the current input line
  WorkLine& context;          // the ContextText of a match
  const RunSettings& settings;
  SimdLevel simd;             // the kernels of the prefilter and the index
  Console& console;
  Platform& platform;         // the random draws of the decisions
  RunCounters& counters;      // added to
};

// Copies every line with its replacements and returns kFinished at the end of the
// input or kStopped when the user stopped the run with Esc. Both files stay open. A
// failing read or write ends the run (status 11 or 12), with every line before the
// failure in the output.
OutcomeCode ProcessTextFile(const TextJob& job);

namespace internal {

// For the tests of the word path: text, whole lines each ended by CR LF (none over
// 255 characters, no other CR or LF), done by the engine of job either as one run of
// lines at once or by the line path line by line. by_words is false, and nothing is
// done, where the table is not one the engine takes word by word.
struct WordRunResult {
  bool by_words = false;
  std::string output;
  int64_t replaced = 0;
  int64_t skipped = 0;
};
WordRunResult RunWordsForTest(const TextJob& job, std::string_view text, bool as_run);

// The same for the runs of a table of two-byte entries only; by_pairs is false, and
// nothing is done, where the engine does not take the table's runs so.
struct PairRunResult {
  bool by_pairs = false;
  std::string output;
  int64_t replaced = 0;
  int64_t skipped = 0;
};
PairRunResult RunPairsForTest(const TextJob& job, std::string_view text, bool as_run);

}  // namespace internal

}  // namespace zantrix
