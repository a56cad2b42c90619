/*
 * Carries the program's messages, key answers and fatal endings. Ordinary text passes the
 * verbosity test in SayAt and goes to standard output through WriteOut, while reports go through
 * WriteReport to the error stream at every verbosity. Each fatal path ends by throwing RunEnd with
 * the exit code, so control does not return to its caller.
 */
#include "console/console.h"

#include <string>

#include "console/case_fold.h"
#include "console/messages.h"

namespace zantrix {
namespace {
constexpr size_t kMessageLimit = 255;
constexpr int kEscKey = 27;
}  // namespace

void Console::SayAt(Verbosity level, std::string_view text) {
  if (verbosity_ < level) return;
  // Cut before the newline is added, so a long message still ends its line.
  std::string line(text.substr(0, kMessageLimit));
  line.push_back('\n');
  WriteOut(line);
}

void Console::Say(std::string_view text) { SayAt(Verbosity::kNormal, text); }
void Console::SayVerbose(std::string_view text) { SayAt(Verbosity::kVerbose, text); }
void Console::SayStats(std::string_view text) { SayAt(Verbosity::kStatistics, text); }

void Console::WriteOut(std::string_view text) {
  if (progress_.shown()) progress_.Erase();
  Status s = platform_.WriteOut(text);
  // Takes the overload with a report, which writes to the error stream; going through Say would
  // lead back into the output that has just failed.
  if (!s.ok()) Fatal(ExitCode::kStdoutFailed, s.message());
}

void Console::FlushOut() {
  Status s = platform_.FlushOut();
  if (!s.ok()) Fatal(ExitCode::kStdoutFailed, s.message());
}

char Console::ReadAnswer(std::string_view key_set) {
  for (;;) {
    int key = platform_.ReadKey();
    // Must come before the range test, which would otherwise skip this value if it lies outside 0
    // to 255 and keep the loop waiting.
    if (key == kKeyNoKeyboard) {
      WriteOut("\n");
      Fatal(ExitCode::kNoKeyboard, "no terminal to read the answer from");
    }
    if (key < 0 || key > 255) continue;
    char folded = UpCaseChar(static_cast<char>(key));
    // The key is already folded, so key_set must list upper-case letters; other keys are ignored
    // without an echo.
    if (key_set.find(folded) == std::string_view::npos) continue;
    WriteOut(std::string_view(&folded, 1));
    WriteOut("\n");
    return folded;
  }
}

bool Console::EscPressed() {
  if (!platform_.KeyAvailable()) return false;
  // The waiting key is consumed whatever it is, so a key other than Esc is lost.
  return platform_.ReadKey() == kEscKey;
}

bool Console::EscapeCheck() {
  if (!EscPressed()) return false;
  // In quiet mode no question is asked and Esc alone counts as a yes.
  if (verbosity_ == Verbosity::kQuiet) return true;
  WriteOut("* ESC pressed. Exit program? [y/n] ");
  return ReadAnswer(kEscapeKeys) == 'Y';
}

// Success prints nothing but still throws, so it ends the run like the other codes.
void Console::Fatal(ExitCode status) {
  switch (status) {
    case ExitCode::kSuccess:
      break;
    case ExitCode::kUsage:
      PrintUsageScreen(*this, usage_);
      break;
    default:
      Say(FatalMessage(status));
      break;
  }
  throw RunEnd{status};
}

void Console::FatalCannotOpen(std::string_view file_name, const Status& reason) {
  // The closing ">" follows the file name here, so the fixed message has to supply whatever stands
  // before the name.
  Say(std::string(FatalMessage(ExitCode::kCannotOpen)) + std::string(file_name) + ">");
  WriteReport(reason.message());
  throw RunEnd{ExitCode::kCannotOpen};
}

void Console::FatalWithReason(ExitCode status, std::string_view reason) {
  Say(FatalMessage(status));
  WriteReport(reason);
  throw RunEnd{status};
}

void Console::Fatal(ExitCode status, std::string_view report) {
  (void)platform_.FlushOut();  // it may be the stream that failed
  WriteReport(report);
  throw RunEnd{status};
}

void Console::Warn(std::string_view text) { WriteReport(std::string("warning: ").append(text)); }

void Console::WriteReport(std::string_view text) {
  // Clears a visible progress display first, so the report does not run into it.
  if (progress_.shown()) progress_.Erase();
  std::string line = "zantrix: ";
  line.append(text).append("\n");
  (void)platform_.WriteErr(line);
}

}  // namespace zantrix
