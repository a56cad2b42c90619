#include "console/messages.h"

#include <string>

#include "run/run_context.h"

namespace zantrix {
namespace {

constexpr size_t kMessageLimit = 255;
constexpr std::string_view kLineEnd = "\n";

void SayAt(RunContext& ctx, Verbosity level, std::string_view text) {
  if (ctx.settings.verbosity < level) return;
  std::string line(text.substr(0, kMessageLimit));
  line.append(kLineEnd);
  WriteOut(ctx, line);
}

std::string SwitchesLine(const RunSettings& s) {
  std::string line = "* Switches: ";
  if (s.binary_mode) line += "/B ";
  if (s.confirm_state != ConfirmState::kReplace) line += "/C ";
  if (s.delete_input) line += "/D ";
  if (s.char_mode == CharMode::kWordStart) line += "/F ";
  if (s.char_mode == CharMode::kWordEnd) line += "/L ";
  if (s.overwrite) line += "/O ";
  if (s.reverse) line += "/R ";
  if (s.verbosity == Verbosity::kStatistics) line += "/S ";
  if (s.ignore_case) line += "/U ";
  if (s.verbosity == Verbosity::kVerbose) line += "/V ";
  return line;
}

std::string Banner() {
  std::string banner(kProgramName);
  banner.append(" ").append(kVersionText).append(" ").append(kNoticeText);
  banner.append(" ").append(kMakerName);
  return banner;
}

void ReportStatistics(RunContext& ctx) {
  const RunCounters& c = ctx.counters;
  std::string first = "* " + std::to_string(c.replaced) + " item" +
                      std::string(PluralMark(c.replaced)) + " replaced and " +
                      std::to_string(c.skipped) + " item" + std::string(PluralMark(c.skipped)) +
                      " skipped in " + ctx.input_file_name;
  SayStats(ctx, first);
  int64_t count = ctx.settings.binary_mode ? c.bytes_written : c.lines_read;
  std::string noun = ctx.settings.binary_mode ? " byte" : " line";
  SayStats(ctx, "* " + std::to_string(count) + noun + std::string(PluralMark(count)) +
                    " written into " + ctx.output_file_name);
}

}  // namespace

void Say(RunContext& ctx, std::string_view text) { SayAt(ctx, Verbosity::kNormal, text); }
void SayVerbose(RunContext& ctx, std::string_view text) {
  SayAt(ctx, Verbosity::kVerbose, text);
}
void SayStats(RunContext& ctx, std::string_view text) {
  SayAt(ctx, Verbosity::kStatistics, text);
}

void WriteOut(RunContext& ctx, std::string_view text) {
  Status s = ctx.platform.WriteOut(text);
  if (!s.ok()) Fatal(ctx, ExitCode::kStdoutFailed, s.message());
}

std::string_view PluralMark(int64_t count) { return count == 1 ? "" : "s"; }

void Report(RunContext& ctx, ReportCode code) {
  const std::string mem_diff = std::to_string(ctx.mem_mark - ctx.mem_now);
  switch (code) {
    case ReportCode::kBanner:
      Say(ctx, Banner());
      if (ctx.settings.verbosity >= Verbosity::kVerbose) SayVerbose(ctx, SwitchesLine(ctx.settings));
      return;
    case ReportCode::kFound:
      SayVerbose(ctx, "* Found: " + ctx.section_marker + " in " + ctx.config_file_name);
      return;
    case ReportCode::kItemsRead:
      SayStats(ctx, "* " + std::to_string(ctx.table.PairCount()) + " items read from " +
                        ctx.section_marker);
      return;
    case ReportCode::kTooManyStrings:
      Say(ctx, "* Warning: too many strings");
      return;
    case ReportCode::kUsingEnvironment:
      Say(ctx, "* Using " + std::string(kProgramName) + " environment variable");
      return;
    case ReportCode::kProcessing:
      Say(ctx, "* Processing: " + ctx.input_file_name + " ==> " + ctx.output_file_name);
      return;
    case ReportCode::kFinished:
      ReportStatistics(ctx);
      Fatal(ctx, ExitCode::kSuccess);
    case ReportCode::kUsing:
      Say(ctx, "* Using " + ctx.config_file_name);
      return;
    case ReportCode::kEmptyStrings:
      Say(ctx, "* Warning: empty strings");
      return;
    case ReportCode::kStringBytes:
      SayStats(ctx, "* " + mem_diff + " Bytes allocated for strings");
      return;
    case ReportCode::kBufferSize:
      SayStats(ctx, "* Buffer size is " + std::to_string(ctx.sizes.buf_size) + " Bytes");
      return;
    case ReportCode::kDeleting:
      Say(ctx, "* Deleting " + ctx.input_file_name);
      return;
    case ReportCode::kVariableBytes:
      SayStats(ctx, "* " + mem_diff + " Bytes allocated for variables");
      return;
    case ReportCode::kStopped:
      Fatal(ctx, ExitCode::kExiting);
    case ReportCode::kMemoryAvailable:
      SayStats(ctx, "* Memory available: " + std::to_string(ctx.mem_now) + " Bytes");
      return;
  }
}

std::string_view FatalMessage(ExitCode status) {
  switch (status) {
    case ExitCode::kCannotOpen:
      return "* Cannot open file <";  // the name and ">" follow
    case ExitCode::kUnexpectedEnd:
      return "* Unexpexted end of configuration file";
    case ExitCode::kRecursive:
      return "* Recoursive declaration";
    case ExitCode::kCorrupt:
      return "* Configuration file is corrupt";
    case ExitCode::kNothingToDo:
      return "* Nothing to do";
    case ExitCode::kExiting:
      return "* Exiting";
    case ExitCode::kNotEnoughMemory:
      return "* Not enough memory";
    default:
      return "";
  }
}

}  // namespace zantrix
