// The one voice of a run: every line, prompt and answer between the program and its
// user passes here, and so does every end of a run. While a run goes on, standard
// output and standard error are written nowhere else; only RunZantrix, once the run
// is over, flushes and may report that last flush or a lack of memory itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/run_end.h"
#include "base/settings.h"
#include "console/progress_line.h"
#include "platform/platform.h"

namespace zantrix {

// The answer sets of the prompts, upper-case letters.
inline constexpr std::string_view kOverwriteKeys = "NRY";
inline constexpr std::string_view kEscapeKeys = "NY";
inline constexpr std::string_view kConfirmKeys = "ANQY";

// What the usage screen names besides its fixed texts.
struct UsageFacts {
  std::string program_file_name;
  bool env_set = false;  // the environment variable was non-empty at start-up
  // The switches as far as they are read, for the banner's switches line; must
  // outlive the console. None: the defaults.
  const RunSettings* settings = nullptr;
};

class Console {
 public:
  // The verbosity is read through the reference at every line, so that each switch
  // word takes effect at once. Both must outlive the console.
  Console(Platform& platform, const Verbosity& verbosity)
      : platform_(platform), verbosity_(verbosity) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Verbosity verbosity() const { return verbosity_; }

  // Write text and a line end to standard output when the verbosity is at least
  // 1, 2 or 3; text is cut at 255 characters. A failing write ends the run (status 10).
  void Say(std::string_view text);
  void SayVerbose(std::string_view text);
  void SayStats(std::string_view text);

  // Writes text to standard output at every verbosity (prompts, echoes, "Line #"
  // lines). A failing write ends the run (status 10).
  void WriteOut(std::string_view text);
  // Writes out what standard output still buffers; a failure ends the run (status 10).
  void FlushOut();

  // Reads keys until one, folded by UpCaseChar, is in key_set; other keys are dropped
  // silently. Echoes the accepted letter and a line end at every verbosity and returns
  // it. The caller has written the prompt. Ends the run (status 17) when there is no
  // keyboard to read from, rather than waiting for ever.
  char ReadAnswer(std::string_view key_set);
  // One typed line from standard input, without its line end.
  Status ReadInputLine(std::string* line, bool* at_end) {
    return platform_.ReadInputLine(line, at_end);
  }

  // True when a keystroke is waiting; never waits, never consumes.
  bool KeyAvailable() { return platform_.KeyAvailable(); }
  // The Esc poll: when a key is waiting it is consumed; true only when it was Esc.
  bool EscPressed();
  // Between units of work: true when the user asked to stop. Esc stops at once at
  // verbosity 0; otherwise the question "Exit program?" decides.
  bool EscapeCheck();

  // The progress line of the copy of an input of total_bytes (0: not known). It shows
  // only when standard error is a terminal and the run is not quiet, and it is erased
  // before anything else is written to standard output or standard error.
  void StartProgress(uint64_t total_bytes) {
    progress_.Start(total_bytes,
                    platform_.StderrIsTerminal() && verbosity_ != Verbosity::kQuiet);
  }
  // Once per block of input read, never per line: cheap unless an update is due.
  void BlockRead(size_t bytes) { progress_.Advance(bytes); }
  // The copy is over: the line is erased for good.
  void StopProgress() { progress_.Stop(); }

  // What the usage screen of status 1 shows.
  void SetUsage(UsageFacts usage) { usage_ = std::move(usage); }

  // Ends the run with status: prints the status's message (the usage screen for 1,
  // nothing for 0) and throws RunEnd. For status 2 use FatalCannotOpen.
  [[noreturn]] void Fatal(ExitCode status);
  // Status 2: "Cannot open file" with the name of the file on standard output, as
  // ever, then the system's reason (the failure's message) as one line on standard
  // error, at every verbosity, since it is what the user needs to put things right.
  [[noreturn]] void FatalCannotOpen(std::string_view file_name, const Status& reason);
  // Statuses 3 to 6: the status's message on standard output, as ever, then what was
  // looked for and what was found as one line on standard error, at every verbosity:
  // the message alone does not tell the user which line to mend.
  [[noreturn]] void FatalWithReason(ExitCode status, std::string_view reason);
  // A failure the status table does not name: the one-line report goes to standard
  // error, at every verbosity.
  [[noreturn]] void Fatal(ExitCode status, std::string_view report);

  // A warning of something the run did that cost the user data or rights, as one
  // line "zantrix: warning: " + text on standard error, at every verbosity. The run
  // goes on.
  void Warn(std::string_view text);

 private:
  void SayAt(Verbosity level, std::string_view text);
  // "zantrix: " + text + a line end on standard error.
  void WriteReport(std::string_view text);

  Platform& platform_;
  const Verbosity& verbosity_;
  UsageFacts usage_;
  ProgressLine progress_{platform_};
};

}  // namespace zantrix
