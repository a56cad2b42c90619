// The state of one run: the settings the switches made, the counters, the two work
// lines, the file names, the replacement table, the open files and the platform.
// Every step takes the one RunContext by reference; there are no other globals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/pair_table.h"
#include "lines/work_line.h"
#include "platform/platform.h"

namespace zantrix {

// Process exit statuses. 0 to 7 and 9 are the outcomes the program names itself;
// 10 and up are failures of the system around it, each kind with its own number.
enum class ExitCode : uint8_t {
  kSuccess = 0,
  kUsage = 1,
  kCannotOpen = 2,
  kUnexpectedEnd = 3,
  kRecursive = 4,
  kCorrupt = 5,
  kNothingToDo = 6,
  kExiting = 7,
  kNotEnoughMemory = 9,
  kStdoutFailed = 10,       // writing to standard output failed
  kInputFailed = 11,        // opening or reading the input file for the copy failed
  kOutputFailed = 12,       // creating or writing the output file for the copy failed
  kCloseFailed = 13,        // closing the input or output file failed
  kDeleteFailed = 14,       // deleting the input file failed
  kConfigFailed = 15,       // reading the configuration file after its header failed
  kOutOfMemory = 16,        // memory ran out while the entries were stored
  kNoKeyboard = 17,         // a prompt needs a key and there is no terminal
  kNameInputFailed = 18,    // standard input ended or failed while a name was typed
  kSameFile = 19,           // the input and the output are one file
  kInternalError = 20,      // a fault of the program itself
};

// How an engine hands the end of the copy to the end step.
enum class OutcomeCode : uint8_t { kFinished = 8, kStopped = 16 };

enum class Verbosity : uint16_t { kQuiet = 0, kNormal = 1, kVerbose = 2, kStatistics = 3 };
enum class ConfirmState : uint16_t { kReplace = 0, kAsk = 1, kStopped = 2 };
enum class CharMode : uint16_t { kNone = 0, kWordStart = 1, kWordEnd = 2 };

struct RunSettings {
  Verbosity verbosity = Verbosity::kNormal;
  ConfirmState confirm_state = ConfirmState::kReplace;
  CharMode char_mode = CharMode::kNone;
  bool binary_mode = false;
  bool reverse = false;
  bool ignore_case = false;
  bool overwrite = false;
  bool delete_input = false;
};

// 64-bit so that the statistics stay right on inputs of any size.
struct RunCounters {
  int64_t replaced = 0;
  int64_t skipped = 0;
  int64_t lines_read = 0;
  int64_t bytes_written = 0;
};

// The sizes of the binary engine's buffers, fixed by the buffer sizing.
struct BufferSizes {
  static constexpr int32_t kOverlap = 256;
  static constexpr int32_t kMinBufSize = 240;
  int32_t buf_size = 32768;
  int32_t read_chunk = 0;
  int32_t in_buf_size = 0;
};

// Thrown by Fatal only, caught by RunZantrix only. Deliberately no std::exception, so
// that no handler for those can swallow the end of a run.
struct RunEnd {
  ExitCode status;
};

struct RunContext {
  explicit RunContext(Platform& p) : platform(p), table(p) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Platform& platform;
  RunSettings settings;
  RunCounters counters;

  // The first work line: the current switch word, configuration line or input line,
  // and the file name that "Cannot open file" shows. The second: header line, entry
  // fields, context text and the data of the input check.
  WorkLine line1;
  WorkLine line2;

  // The names as messages show them (upper-cased from the command line). Kept
  // whole: a name cut to fit would open a different file.
  std::string input_file_name;
  std::string output_file_name;
  std::string config_file_name = "ZANTRIX.CFG";
  // The names files are opened by: the words exactly as typed, since POSIX file
  // systems tell cases apart. A name typed at the overwrite prompt or taken from the
  // environment is the same in both.
  std::string input_open_name;
  std::string output_open_name;
  std::string config_open_name = "ZANTRIX.CFG";

  std::string program_file_name;  // for the usage screen
  bool env_set = false;           // ZANTRIX was non-empty at start-up
  int switch_words = 0;           // n: the switch words at the front
  std::string section_marker;

  int64_t mem_mark = 0;
  int64_t mem_now = 0;
  BufferSizes sizes;

  PairTable table;

  // The engine's files, left open for the end step.
  std::unique_ptr<InFile> input;
  std::unique_ptr<OutFile> output;
};

// Ends the run with status: prints the status's message (the usage screen for 1,
// nothing for 0) and unwinds to RunZantrix, which releases everything. Never returns.
[[noreturn]] void Fatal(RunContext& ctx, ExitCode status);
// The same for a failure the status table does not name: the one-line report goes
// to standard error first.
[[noreturn]] void Fatal(RunContext& ctx, ExitCode status, std::string_view report);

}  // namespace zantrix
