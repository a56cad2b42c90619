// What becomes of one text-mode match: replaced silently, asked, skipped or replaced
// at random. The run-wide ConfirmState, the entry's mode and the word-edge switches
// together give the Action in force; this module also writes the "Line #" reports
// and asks the confirmation question.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/settings.h"

namespace zantrix {

class Console;
class Platform;
struct ReplacementPair;

// The decision in force for the current pair and match. 101 to 199 replace at random
// with a chance of (value - 100) in 100; the values between are not used.
enum class Action : uint16_t {
  kReplace = 0,
  kAsk = 1,
  kSkip = 2,
  kAskAtWordEnd = 3,
  kAskAtWordStart = 4,
  kRandomFirst = 101,
  kRandomLast = 199,
};

enum class MatchVerdict : uint8_t { kReplaced, kSkipped };

// The quoted before-and-after view of a match, made only when a report or question
// shows it, so that a silent run never spends time building it.
class ContextSource {
 public:
  virtual std::string_view ContextText() = 0;

 protected:
  ~ContextSource() = default;
};

// The facts about one match that the decision reads.
struct MatchFacts {
  int64_t line_number = 0;  // the lines-read counter: 1 for the first line
  uint16_t prefix = 0;      // non-blank characters directly before the match
  uint16_t suffix = 0;      // non-blank characters directly after the match
};

// Holds the Action between the matches of one pair on one line. One object serves a
// whole run; it reads the settings and keeps the ConfirmState, which starts as the
// settings give it and changes only by the answers a and q.
class MatchDecisions {
 public:
  // The console asks and reports; the platform draws the random numbers. All three
  // must outlive the object; settings are read as they stand at each call.
  MatchDecisions(const RunSettings& settings, Console& console, Platform& platform);
  MatchDecisions(const MatchDecisions&) = delete;
  MatchDecisions& operator=(const MatchDecisions&) = delete;

  // Sets the Action for pair's turn on a line, before its first search there.
  void SelectPairAction(const ReplacementPair& pair);

  // Decides one match of the current pair: may write a "Line #" line (verbosity 2 and
  // up) or the question (every verbosity), read the answer, draw a random number and
  // change ConfirmState. Never touches the line, the search position or the counters.
  // A failing console write or a missing keyboard ends the run through Fatal.
  MatchVerdict DecideMatch(const MatchFacts& facts, ContextSource& context);

  Action action() const { return action_; }
  ConfirmState confirm_state() const { return confirm_state_; }

 private:
  void ApplyWordEdges(const MatchFacts& facts);
  MatchVerdict Ask(const MatchFacts& facts, ContextSource& context);
  MatchVerdict DrawAtRandom(const MatchFacts& facts, ContextSource& context);
  // "Line #<n>:  <context><tail>" and, when end_line, a line end.
  void WriteLineReport(const MatchFacts& facts, ContextSource& context, std::string_view tail,
                       bool end_line);
  bool Verbose() const;
  Action ConfirmAction() const;

  const RunSettings& settings_;
  Console& console_;
  Platform& platform_;
  ConfirmState confirm_state_;
  Action action_ = Action::kReplace;
  std::string report_;  // reused for every report line, never reallocated per match
};

}  // namespace zantrix
