// The decision for one text-mode match: the Action in force for a pair on a line,
// the random draw, the confirmation question with its answers, and the "Line #"
// report of each replacement.
#include "engine/match_decision.h"

#include <charconv>

#include "config/pair_table.h"
#include "console/console.h"
#include "platform/platform.h"

namespace zantrix {
namespace {

constexpr std::string_view kForcedTail = "  F_Replaced";
constexpr std::string_view kSkippedTail = "  Skipped";
constexpr std::string_view kRandomReplacedTail = "  R_Replaced";
constexpr std::string_view kRandomSkippedTail = "  R_Skipped";
constexpr std::string_view kQuestionTail = "  [y/n/a/q] ";

// Room for "Line #", a 64-bit number, ":  ", a 255-character context and the longest
// tail: the report buffer is sized once for the whole run.
constexpr size_t kReportCapacity = 6 + 20 + 3 + 255 + 16;

bool IsRandom(Action action) {
  return action >= Action::kRandomFirst && action <= Action::kRandomLast;
}

// The Action a pair's mode asks for, when replacing has not been stopped.
Action ActionForMode(uint8_t mode, bool reverse, Action confirm) {
  switch (mode) {
    case 0:
      return confirm;
    case 1:
      return Action::kAsk;
    case 2:
      return Action::kReplace;
    case 3:
      return reverse ? Action::kAsk : confirm;
    case 4:
      return Action::kAskAtWordEnd;
    case 5:
      return reverse ? Action::kAskAtWordEnd : confirm;
    case 6:
      return Action::kAskAtWordStart;
    case 7:
      return reverse ? Action::kAskAtWordStart : confirm;
    default:
      break;
  }
  if (mode >= 101 && mode <= 199) return static_cast<Action>(mode);
  return Action::kSkip;  // 8 to 100 and 200 to 255
}

}  // namespace

MatchDecisions::MatchDecisions(const RunSettings& settings, Console& console, Platform& platform)
    : settings_(settings),
      console_(console),
      platform_(platform),
      confirm_state_(settings.confirm_state) {
  report_.reserve(kReportCapacity);
}

Action MatchDecisions::ConfirmAction() const {
  return static_cast<Action>(confirm_state_);
}

bool MatchDecisions::Verbose() const { return settings_.verbosity >= Verbosity::kVerbose; }

void MatchDecisions::SelectPairAction(const ReplacementPair& pair) {
  action_ = ConfirmAction();
  if (confirm_state_ == ConfirmState::kStopped) return;
  action_ = ActionForMode(pair.mode, settings_.reverse, action_);
}

void MatchDecisions::ApplyWordEdges(const MatchFacts& facts) {
  const CharMode char_mode = settings_.char_mode;
  if (char_mode == CharMode::kWordStart && facts.prefix > 0) action_ = Action::kSkip;
  if (char_mode == CharMode::kWordEnd && facts.suffix > 0) action_ = Action::kSkip;
  if (action_ == Action::kAskAtWordEnd) {
    action_ = facts.suffix == 0 ? Action::kAsk : ConfirmAction();
  } else if (action_ == Action::kAskAtWordStart) {
    action_ = facts.prefix == 0 ? Action::kAsk : ConfirmAction();
  }
}

MatchVerdict MatchDecisions::DecideMatch(const MatchFacts& facts, ContextSource& context) {
  ApplyWordEdges(facts);
  MatchVerdict verdict = MatchVerdict::kSkipped;
  if (action_ == Action::kReplace) {
    verdict = MatchVerdict::kReplaced;
    if (Verbose()) {
      const bool forced = confirm_state_ == ConfirmState::kAsk;
      WriteLineReport(facts, context, forced ? kForcedTail : std::string_view(), true);
    }
  } else if (action_ == Action::kAsk) {
    verdict = Ask(facts, context);
  } else if (IsRandom(action_)) {
    verdict = DrawAtRandom(facts, context);
  } else {
    // Skip; an unset value cannot reach here, but skipping is the safe reading.
    if (Verbose()) WriteLineReport(facts, context, kSkippedTail, true);
  }
  // Under a word-edge switch only a pair's first match on a line keeps the pair's own
  // Action; the later ones follow the run-wide state.
  if (settings_.char_mode != CharMode::kNone) action_ = ConfirmAction();
  return verdict;
}

MatchVerdict MatchDecisions::Ask(const MatchFacts& facts, ContextSource& context) {
  WriteLineReport(facts, context, kQuestionTail, false);
  switch (console_.ReadAnswer(kConfirmKeys)) {
    case 'Y':
      return MatchVerdict::kReplaced;
    case 'A':
      confirm_state_ = ConfirmState::kReplace;
      action_ = Action::kReplace;
      return MatchVerdict::kReplaced;
    case 'Q':
      confirm_state_ = ConfirmState::kStopped;
      action_ = Action::kSkip;
      return MatchVerdict::kSkipped;
    default:  // 'N'
      return MatchVerdict::kSkipped;
  }
}

MatchVerdict MatchDecisions::DrawAtRandom(const MatchFacts& facts, ContextSource& context) {
  const int chance = static_cast<int>(action_) - 100;
  const bool replace = platform_.RandomPercent() < chance;
  if (Verbose()) {
    WriteLineReport(facts, context, replace ? kRandomReplacedTail : kRandomSkippedTail, true);
  }
  return replace ? MatchVerdict::kReplaced : MatchVerdict::kSkipped;
}

void MatchDecisions::WriteLineReport(const MatchFacts& facts, ContextSource& context,
                                     std::string_view tail, bool end_line) {
  char number[24];
  const auto converted = std::to_chars(number, number + sizeof(number), facts.line_number);
  report_.assign("Line #");
  report_.append(number, converted.ptr);
  report_.append(":  ");
  report_.append(context.ContextText());
  report_.append(tail);
  if (end_line) report_.push_back('\n');
  console_.WriteOut(report_);
}

}  // namespace zantrix
