#include "run/command_line.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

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

constexpr std::string_view kSwitchLetters = "LFVSQH?CBROUD";

// One character of a typed word: a byte, or a UTF-8 letter with its continuation
// bytes, so that a letter outside ASCII is named whole.
size_t CharLength(std::string_view word, size_t at) {
  size_t end = at + 1;
  if (static_cast<unsigned char>(word[at]) >= 0xC0) {
    while (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) ++end;
  }
  return end - at;
}

std::string JoinNames(const std::vector<std::string>& names, std::string_view separator) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += separator;
    joined += name;
  }
  return joined;
}

// Every letter of a switch word counts, so a word like --quiet sets switches its
// user never meant (/q /u): the reading stays, and the warning says what it was.
// Empty when the word is read as it looks.
std::string OddSwitchWordWarning(std::string_view typed) {
  std::string seen;  // the switch letters found, folded
  std::vector<std::string> switches;
  std::vector<std::string> others;
  std::vector<std::string> others_folded;
  for (size_t at = 1; at < typed.size();) {
    const size_t length = CharLength(typed, at);
    const std::string_view character = typed.substr(at, length);
    at += length;
    if (character == "-" || character == "/") continue;
    const std::string folded = UpCaseStr(character);
    if (length == 1 && kSwitchLetters.find(folded[0]) != std::string_view::npos) {
      if (seen.find(folded[0]) != std::string::npos) continue;
      seen += folded[0];
      switches.push_back("/" + std::string(1, static_cast<char>(std::tolower(folded[0]))));
    } else if (std::find(others_folded.begin(), others_folded.end(), folded) ==
               others_folded.end()) {
      others_folded.push_back(folded);
      others.emplace_back(character);
    }
  }
  if (others.empty() && typed.substr(0, 2) != "--") return std::string();

  std::string warning = std::string(typed) + " is read as ";
  if (switches.empty()) {
    warning += "no switch";
  } else {
    warning += (switches.size() == 1 ? "the switch " : "the switches ") + JoinNames(switches, " ");
  }
  if (!others.empty()) {
    warning += (switches.empty() ? ", since " : "; ") + JoinNames(others, ", ") +
               (others.size() == 1 ? " is no switch" : " are no switches");
  }
  const char example = switches.empty() ? 'q' : switches.front()[1];
  warning += std::string(" (switches are letters: /") + example + ", -" + example + ")";
  return warning;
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
    const std::string warning = OddSwitchWordWarning(Word(ctx, ctx.switch_words + 1));
    if (!warning.empty()) ctx.console.Warn(warning);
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
