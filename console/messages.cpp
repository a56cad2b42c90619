/*
 * Builds the user's messages from plain facts and passes them to the Console, whose Say,
 * SayVerbose and SayStats decide by the verbosity whether a line appears. Report picks the text
 * for a code, and PrintUsageScreen goes through it for its banner. FatalMessage and PluralMark
 * only return text and write nothing.
 */
#include "console/messages.h"

#include <string>

#include "console/console.h"

namespace zantrix {
namespace {

// Shows the settings in force, in fixed alphabetical order whatever order they were given in. Each
// letter brings its own space, so binary mode with overwrite and nothing else set gives "*
// Switches: /B /O " with a space at the end. Verbosity and char_mode hold one value each, so /S
// and /V exclude each other, as do /F and /L.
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

// Writes two lines, both at the statistics level. The mode is taken from facts.settings, while the
// console's own verbosity decides whether they show.
void ReportStatistics(Console& console, const ReportFacts& facts) {
  const RunCounters& c = facts.counters;
  std::string first = "* " + std::to_string(c.replaced) + " item" +
                      std::string(PluralMark(c.replaced)) + " replaced and " +
                      std::to_string(c.skipped) + " item" + std::string(PluralMark(c.skipped)) +
                      " skipped in " + std::string(facts.input_file_name);
  console.SayStats(first);
  const bool binary = facts.settings.binary_mode;
  // Binary mode counts bytes and ignores lines_read; text mode does the reverse. With 7 lines read
  // and 0 bytes written, binary mode says "0 bytes".
  int64_t count = binary ? c.bytes_written : c.lines_read;
  std::string noun = binary ? " byte" : " line";
  console.SayStats("* " + std::to_string(count) + noun + std::string(PluralMark(count)) +
                   " written into " + std::string(facts.output_file_name));
}

}  // namespace

std::string_view PluralMark(int64_t count) { return count == 1 ? "" : "s"; }

void Report(Console& console, ReportCode code, const ReportFacts& facts) {
  // Available memory shrinks as it is allocated, so the mark taken earlier minus the present
  // figure is what was used: 1000 - 400 gives 600. It is worked out for every code; members the
  // caller left unset are zero or empty and do no harm.
  const std::string mem_diff = std::to_string(facts.mem_mark - facts.mem_now);
  const std::string section(facts.section_marker);
  const std::string config(facts.config_file_name);
  const std::string input(facts.input_file_name);
  // There is no default, so a compiler that checks enum switches can point out a new code that has
  // no case.
  switch (code) {
    case ReportCode::kBanner:
      console.Say(Banner());
      // SayVerbose checks the level itself; the test here spares building the line when it would
      // not show.
      if (console.verbosity() >= Verbosity::kVerbose) {
        console.SayVerbose(SwitchesLine(facts.settings));
      }
      return;
    case ReportCode::kFound:
      console.SayVerbose("* Found: " + section + " in " + config);
      return;
    case ReportCode::kItemsRead:
      console.SayStats("* " + std::to_string(facts.pair_count) + " items read from " + section);
      return;
    case ReportCode::kTooManyStrings:
      console.Say("* Warning: too many strings");
      return;
    case ReportCode::kUsingEnvironment:
      console.Say("* Using " + std::string(kProgramName) + " environment variable");
      return;
    case ReportCode::kProcessing:
      console.Say("* Processing: " + input + " ==> " + std::string(facts.output_file_name));
      return;
    case ReportCode::kFinished:
      ReportStatistics(console, facts);
      return;
    case ReportCode::kUsing:
      console.Say("* Using " + config);
      return;
    case ReportCode::kEmptyStrings:
      console.Say("* Warning: empty strings");
      return;
    case ReportCode::kStringBytes:
      console.SayStats("* " + mem_diff + " Bytes allocated for strings");
      return;
    case ReportCode::kBufferSize:
      console.SayStats("* Buffer size is " + std::to_string(facts.buf_size) + " Bytes");
      return;
    case ReportCode::kDeleting:
      console.Say("* Deleting " + input);
      return;
    case ReportCode::kVariableBytes:
      console.SayStats("* " + mem_diff + " Bytes allocated for variables");
      return;
    case ReportCode::kStopped:
      return;  // the end step's status 7 prints "* Exiting"
    case ReportCode::kMemoryAvailable:
      console.SayStats("* Memory available: " + std::to_string(facts.mem_now) + " Bytes");
      return;
  }
}

void PrintUsageScreen(Console& console, const UsageFacts& usage) {
  ReportFacts banner;
  // The banner message reads no other member of the facts. Without settings the switches line
  // shows the defaults of RunSettings.
  if (usage.settings) banner.settings = *usage.settings;
  Report(console, ReportCode::kBanner, banner);
  console.Say("Usage: " + usage.program_file_name + " [<-|/>switches] <title> <infile>" +
              " <outfile> [<config>]");
  // The hint is of use only to someone who has not set the variable yet.
  if (!usage.env_set) {
    console.Say("You can use the " + std::string(kProgramName) + " environment variable");
  }
  static constexpr std::string_view kSwitchLines[] = {
      "Switches:",
      "   b  binary replacement (non-text files)",
      "   c  confirm each string",
      "   d  delete infile",
      "   f  first character only",
      "   h  help",
      "   l  last character only",
      "   o  overwrite outfile",
      "   q  quiet mode, no output",
      "   r  reverse mode",
      "   s  show statistics, lots of output",
      "   u  replace upper or lowercase either",
      "   v  verbose mode, lots of output",
      "   ?  same as h",
  };
  // Each line is a Say of its own, so the limit of 255 characters applies to it singly, and quiet
  // mode drops the whole list.
  for (std::string_view line : kSwitchLines) console.Say(line);
  console.SayVerbose("Tips:");
  console.SayVerbose("   The /b switch negates /c /l and /f");
  console.SayVerbose("   The /f switch negates /l");
  console.SayVerbose("   The /q switch negates /v and /s");
  console.SayVerbose("   See the default config file (" + std::string(kProgramName) +
                     ".CFG) for more details");
  console.SayVerbose("   Use the \">\" operator to write the output to a file");
}

// The views point at string literals and stay valid for the whole run. Statuses without a text
// here, such as kNoKeyboard, give an empty view; their wording comes as a report from whoever ends
// the run.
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
