// The texts the program tells its user: the numbered progress messages of Report
// with the banner and switches line, the usage screen, and the texts of the fatal
// statuses. All message texts live here once; the Console writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "base/settings.h"

namespace zantrix {

class Console;
struct UsageFacts;

inline constexpr std::string_view kProgramName = "ZANTRIX";
inline constexpr std::string_view kVersionText = "v1.28d";
inline constexpr std::string_view kNoticeText = "String replacement filter (C)";
inline constexpr std::string_view kMakerName = "Quorvane Systems Limited";

// The numbered progress messages.
enum class ReportCode : uint8_t {
  kBanner = 1,
  kFound = 2,
  kItemsRead = 3,
  kTooManyStrings = 4,
  kUsingEnvironment = 5,
  kProcessing = 7,
  kFinished = 8,
  kUsing = 9,
  kEmptyStrings = 10,
  kStringBytes = 12,
  kBufferSize = 13,
  kDeleting = 14,
  kVariableBytes = 15,
  kStopped = 16,
  kMemoryAvailable = 17,
};

// The names and figures the numbered messages print; each message reads only the
// members it names, so a caller fills in those.
struct ReportFacts {
  RunSettings settings;                   // kBanner (the switches line), kFinished
  std::string_view section_marker;        // kFound, kItemsRead
  std::string_view config_file_name;      // kFound, kUsing
  std::string_view input_file_name;       // kProcessing, kDeleting, kFinished
  std::string_view output_file_name;      // kProcessing, kFinished
  int pair_count = 0;                     // kItemsRead
  int64_t mem_mark = 0;                   // kVariableBytes, kStringBytes: mark - now
  int64_t mem_now = 0;                    // kMemoryAvailable; the two above
  int32_t buf_size = 0;                   // kBufferSize
  RunCounters counters;                   // kFinished
};

// Writes the numbered message code from facts, at the level the message has.
// kFinished prints the statistics (level 3); kStopped prints nothing of its own (the
// end step's status 7 says "* Exiting"). Ending the run is the caller's.
void Report(Console& console, ReportCode code, const ReportFacts& facts);

// The banner, the usage line, the hint line, the switch list and the tips, each at
// its level.
void PrintUsageScreen(Console& console, const UsageFacts& usage);

// The one-line message of a status of the table, empty for the others.
std::string_view FatalMessage(ExitCode status);

// "s" unless count is exactly 1.
std::string_view PluralMark(int64_t count);

}  // namespace zantrix
