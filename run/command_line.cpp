#include "run/command_line.h"

#include <utility>

#include "console/case_fold.h"
#include "console/messages.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

std::string Word(RunContext& ctx, int index) {
  const auto& args = ctx.platform.Args();
  if (index < 0 || static_cast<size_t>(index) >= args.size()) return std::string();
  return args[static_cast<size_t>(index)];
}

bool Has(std::string_view word, char letter) {
  return word.find(letter) != std::string_view::npos;
}

// The letters are tested in this fixed order, so within one word a later letter
// overrides an earlier one (F over L, S over V, Q over both) and H or ? end the run
// with only the letters before them applied.
void ApplySwitchWord(RunContext& ctx, std::string_view word) {
  RunSettings& s = ctx.settings;
  if (Has(word, 'L')) s.char_mode = CharMode::kWordEnd;
  if (Has(word, 'F')) s.char_mode = CharMode::kWordStart;
  if (Has(word, 'V')) s.verbosity = Verbosity::kVerbose;
  if (Has(word, 'S')) s.verbosity = Verbosity::kStatistics;
  if (Has(word, 'Q')) s.verbosity = Verbosity::kQuiet;
  if (Has(word, 'H')) ctx.console.Fatal(ExitCode::kUsage);
  if (Has(word, '?')) ctx.console.Fatal(ExitCode::kUsage);
  if (Has(word, 'C')) s.confirm_state = ConfirmState::kAsk;
  if (Has(word, 'B')) s.binary_mode = true;
  if (Has(word, 'R')) s.reverse = true;
  if (Has(word, 'U')) s.ignore_case = true;
  if (Has(word, 'O')) s.overwrite = true;
  if (Has(word, 'D')) s.delete_input = true;
}

bool IsSwitchWord(std::string_view word) {
  return !word.empty() && (word[0] == '-' || word[0] == '/');
}

}  // namespace

void ReadSwitches(RunContext& ctx) {
  UsageFacts usage;
  usage.program_file_name = ProgramFileName(Word(ctx, 0));
  usage.env_set = !ctx.platform.GetEnv(kProgramName).empty();
  usage.settings = &ctx.settings;
  ctx.console.SetUsage(std::move(usage));
  ctx.line1.Assign(UpCaseStr(Word(ctx, 1)));
  if (ctx.line1.empty()) {
    Report(ctx.console, ReportCode::kBanner, RunFacts(ctx));
    ctx.console.Fatal(ExitCode::kSuccess);
  }
  ctx.switch_words = 0;
  while (IsSwitchWord(ctx.line1.view())) {
    ApplySwitchWord(ctx, ctx.line1.view());
    ++ctx.switch_words;
    ctx.line1.Assign(UpCaseStr(Word(ctx, ctx.switch_words + 1)));
  }
}

void CheckWordCount(RunContext& ctx) {
  // Word 0 is the program; the title, input and output must all be there.
  if (ctx.platform.Args().size() < static_cast<size_t>(ctx.switch_words + 4)) {
    ctx.console.Fatal(ExitCode::kUsage);
  }
}

std::string PositionalWord(RunContext& ctx, int k) { return Word(ctx, ctx.switch_words + k); }

std::string ProgramFileName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace zantrix
