// The state of one run sequence: the settings the switches made, the counters, the
// console, the two work lines, the file names, the replacement table and the open
// files. Only the steps in run/ take it; everything below gets what it uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/run_end.h"
#include "base/settings.h"
#include "base/work_line.h"
#include "config/config_file.h"
#include "config/pair_table.h"
#include "console/console.h"
#include "console/messages.h"
#include "engine/binary_engine.h"
#include "platform/platform.h"

namespace zantrix {

struct RunContext {
  explicit RunContext(Platform& p) : platform(p), console(p, settings.verbosity), table(p) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Platform& platform;
  RunSettings settings;  // before the console, which reads its verbosity
  RunCounters counters;
  Console console;

  // The first work line: the current switch word and input line. The second: the
  // context text and the data of the input check.
  WorkLine line1;
  WorkLine line2;

  // The names as messages show them (upper-cased from the command line). Kept
  // whole: a name cut to fit would open a different file.
  std::string input_file_name;
  std::string output_file_name;
  // The names files are opened by: the words exactly as typed, since POSIX file
  // systems tell cases apart. A name typed at the overwrite prompt is the same in both.
  std::string input_open_name;
  std::string output_open_name;
  ConfigFileName config_name;

  int switch_words = 0;  // n: the switch words at the front
  BufferSizes sizes;

  // The input as the copy found it: its size when the copy began, the bytes the
  // engine read, and whether a read came to the end of the file (a short read), and
  // in text mode whether that last block held a Ctrl-Z, which ends the text.
  struct InputTally {
    uint64_t size_at_start = 0;
    uint64_t bytes_read = 0;
    bool end_reached = false;
    bool ctrl_z_at_end = false;
  };
  InputTally input_tally;

  PairTable table;

  // The engine's files, left open for the end step.
  std::unique_ptr<InFile> input;
  std::unique_ptr<OutFile> output;
};

// The names and figures of the numbered messages, as the run holds them now.
ReportFacts RunFacts(const RunContext& ctx);

}  // namespace zantrix
