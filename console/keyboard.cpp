/*
 * Turns single keystrokes into prompt answers and stop requests. EscapeCheck polls through
 * EscPressed and, unless the run is quiet, asks its question and leaves the decision to
 * ReadAnswer.
 */
#include "console/keyboard.h"

#include "console/case_fold.h"
#include "console/messages.h"
#include "run/run_context.h"

namespace zantrix {
namespace {
constexpr int kEscKey = 27;
}  // namespace

char ReadAnswer(RunContext& ctx, std::string_view key_set) {
  for (;;) {
    int key = ctx.platform.ReadKey();
    if (key == kKeyNoKeyboard) {
      // Ends the line on which the prompt still stands, before the report is written.
      WriteOut(ctx, "\n");
      Fatal(ctx, ExitCode::kNoKeyboard, "no terminal to read the answer from");
    }
    if (key < 0 || key > 255) continue;
    char folded = UpCaseChar(static_cast<char>(key));
    if (key_set.find(folded) == std::string_view::npos) continue;
    WriteOut(ctx, std::string_view(&folded, 1));
    WriteOut(ctx, "\n");
    return folded;
  }
}

bool EscPressed(RunContext& ctx) {
  // ReadKey would wait for a keystroke, so it is called only when one is there.
  if (!ctx.platform.KeyAvailable()) return false;
  return ctx.platform.ReadKey() == kEscKey;
}

bool EscapeCheck(RunContext& ctx) {
  if (!EscPressed(ctx)) return false;
  if (ctx.settings.verbosity == Verbosity::kQuiet) return true;
  WriteOut(ctx, "* ESC pressed. Exit program? [y/n] ");
  return ReadAnswer(ctx, kEscapeKeys) == 'Y';
}

}  // namespace zantrix
