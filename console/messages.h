// Everything the program tells its user: the levelled lines (Say, SayVerbose,
// SayStats), the unconditional console writes of prompts, the numbered progress
// messages of Report with the banner and switches line, and the texts of the
// fatal statuses. All message texts live here once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrix {

struct RunContext;
enum class ExitCode : uint8_t;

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

// Write text and a line end to standard output when the verbosity is at least
// 1, 2 or 3. A failing write ends the run (status 10).
void Say(RunContext& ctx, std::string_view text);
void SayVerbose(RunContext& ctx, std::string_view text);
void SayStats(RunContext& ctx, std::string_view text);

// Writes text to standard output at every verbosity (prompts, echoes, "Line #"
// lines). A failing write ends the run (status 10).
void WriteOut(RunContext& ctx, std::string_view text);

// Writes the numbered message code from the state in ctx, at the level the message
// has. kFinished prints the statistics (level 3) and ends the run with status 0;
// kStopped ends it with status 7. Every other code returns.
void Report(RunContext& ctx, ReportCode code);

// The one-line message of a status of the table, empty for the others.
std::string_view FatalMessage(ExitCode status);

// "s" unless count is exactly 1.
std::string_view PluralMark(int64_t count);

}  // namespace zantrix
