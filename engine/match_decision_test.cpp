/*
 * Runs MatchDecisions against a scripted platform: typed keys and random draws are queued
 * beforehand, and console output is collected for comparison with exact text. One group of tests
 * checks the Action chosen per mode, state and reverse switch. Another plays whole turns and
 * compares verdict letters, output and the ConfirmState left behind. The rest cover when the
 * context is read, the long-run random rates and a missing keyboard. A turn is one
 * SelectPairAction followed by DecideMatch per match, since the Action carries over between
 * matches.
 */
#include "engine/match_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/pair_table.h"
#include "console/console.h"
#include "platform/fake_platform.h"

namespace zantrix {
namespace {

constexpr int kConfirm = -1;  // "whatever ConfirmState is" in the tables below

// Gives the same view for every match, so expected report lines can be written as constants, and
// counts how often a decision asks for it.
class FixedContext final : public ContextSource {
 public:
  std::string_view ContextText() override {
    ++calls;
    return "\"ab\"  ==>  \"xb\"";
  }
  int calls = 0;
};

// The word around a match, as counts of non-blank characters on each side. Zero means the match
// touches that edge of its word: {1, 0} ends a word but does not begin one.
struct Edge {
  uint16_t prefix;
  uint16_t suffix;
};

// Members are built in the order they are declared, and decisions takes references to settings,
// console and platform, so it has to stay below all three.
class MatchDecisionTest : public ::testing::Test {
 protected:
  // Runs one pair's turn on one line: SelectPairAction, then DecideMatch for each
  // match in order. Returns one letter per match: R replaced, S skipped.
  std::string Turn(uint8_t mode, const std::vector<Edge>& matches) {
    ReplacementPair pair{"ab", "xb", mode};
    // Called once per turn and not per match: DecideMatch may change the Action, and the next
    // match must start from what it left.
    decisions->SelectPairAction(pair);
    std::string verdicts;
    for (const Edge& edge : matches) {
      // The fixed line number 7 is the one in the "Line #7:" texts expected below.
      MatchFacts facts{7, edge.prefix, edge.suffix};
      verdicts += decisions->DecideMatch(facts, context) == MatchVerdict::kReplaced ? 'R' : 'S';
    }
    return verdicts;
  }

  // Decisions that start from state, as a run's start from its settings.
  void StartWith(ConfirmState state) {
    // The constructor copies confirm_state, so it is set before the object is built anew. A fresh
    // object also drops a state that an earlier answer a or q left behind.
    settings.confirm_state = state;
    decisions.emplace(settings, console, platform);
  }

  FakePlatform platform;
  RunSettings settings;
  Console console{platform, settings.verbosity};
  std::optional<MatchDecisions> decisions{std::in_place, settings, console, platform};
  FixedContext context;
};

TEST_F(MatchDecisionTest, SelectPairActionFollowsTheModeTable) {
  // The expected columns hold Action values as numbers: mode 5 gives the state's Action without
  // reverse and 3, kAskAtWordEnd, with it.
  struct Row {
    int mode;
    int without_reverse;
    int with_reverse;
  };
  const Row rows[] = {
      {0, kConfirm, kConfirm},
      {1, 1, 1},
      {2, 0, 0},
      {3, kConfirm, 1},
      {4, 3, 3},
      {5, kConfirm, 3},
      {6, 4, 4},
      {7, kConfirm, 4},
      {8, 2, 2},
      {50, 2, 2},
      {100, 2, 2},
      {101, 101, 101},
      {150, 150, 150},
      {199, 199, 199},
      {200, 2, 2},
      {255, 2, 2},
  };
  for (const Row& row : rows) {
    for (ConfirmState state :
         {ConfirmState::kReplace, ConfirmState::kAsk, ConfirmState::kStopped}) {
      for (bool reverse : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(row.mode) + " state " +
                     std::to_string(static_cast<int>(state)) + " reverse " +
                     std::to_string(reverse));
        StartWith(state);
        // Takes effect although the object already exists, because settings are read through a
        // reference at each call.
        settings.reverse = reverse;
        decisions->SelectPairAction(ReplacementPair{"a", "b", static_cast<uint8_t>(row.mode)});
        int expected = reverse ? row.with_reverse : row.without_reverse;
        // Relies on ConfirmState and Action sharing their numbers for replace, ask and
        // stopped/skip, just as ConfirmAction does with its cast.
        if (expected == kConfirm) expected = static_cast<int>(state);
        if (state == ConfirmState::kStopped) expected = 2;  // stopped is final
        EXPECT_EQ(static_cast<int>(decisions->action()), expected);
      }
    }
  }
}

// One pair's turn under given settings: verdicts, console output, the ConfirmState
// left behind and the Action the next match would start from.
struct TurnCase {
  const char* name;
  ConfirmState state;
  CharMode char_mode;
  Verbosity verbosity;
  int mode;
  std::vector<Edge> matches;
  // Typed before the turn. Every key has to be consumed, so a key too many reveals a question that
  // was not asked.
  std::string keys;
  // Results handed out by RandomPercent in order; with mode 150 the chance is 50, so a draw of 49
  // replaces and 50 skips.
  std::vector<int> draws;
  std::string verdicts;
  std::string out;
  ConfirmState state_after;
};

// Has no line end of its own: the cases append the echoed answer, such as "Y\n", even where a
// small y was typed.
const std::string kAsk = "Line #7:  \"ab\"  ==>  \"xb\"  [y/n/a/q] ";
const std::string kPlain = "Line #7:  \"ab\"  ==>  \"xb\"\n";
// Expected only when a pair's mode replaces while the state still is to ask; after answer a the
// state is kReplace and the plain line appears instead.
const std::string kForced = "Line #7:  \"ab\"  ==>  \"xb\"  F_Replaced\n";
const std::string kSkipped = "Line #7:  \"ab\"  ==>  \"xb\"  Skipped\n";
const std::string kRandomYes = "Line #7:  \"ab\"  ==>  \"xb\"  R_Replaced\n";
const std::string kRandomNo = "Line #7:  \"ab\"  ==>  \"xb\"  R_Skipped\n";

// Short names keep each table row readable; the digit is the number of the matching Action.
constexpr auto kR0 = ConfirmState::kReplace;
constexpr auto kC1 = ConfirmState::kAsk;
constexpr auto kQ2 = ConfirmState::kStopped;
constexpr auto kNo = CharMode::kNone;
constexpr auto kF = CharMode::kWordStart;
constexpr auto kL = CharMode::kWordEnd;
constexpr auto kV0 = Verbosity::kQuiet;
constexpr auto kV1 = Verbosity::kNormal;
constexpr auto kV2 = Verbosity::kVerbose;

// clang-format off
const TurnCase kTurnCases[] = {
    {"silent replace at normal verbosity", kR0, kNo, kV1, 0, {{0, 0}, {1, 1}}, "", {}, "RR", "", kR0},
    {"plain report lines when verbose", kR0, kNo, kV2, 0, {{0, 0}}, "", {}, "R", kPlain, kR0},
    {"mode 2 under /c is forced", kC1, kNo, kV2, 2, {{0, 0}}, "", {}, "R", kForced, kC1},
    {"mode 2 without /c", kR0, kNo, kV2, 2, {{0, 0}}, "", {}, "R", kPlain, kR0},
    {"skip modes report Skipped", kR0, kNo, kV2, 8, {{0, 0}, {0, 0}}, "", {}, "SS",
     kSkipped + kSkipped, kR0},
    {"skip mode 255 is silent below verbose", kR0, kNo, kV1, 255, {{0, 0}}, "", {}, "S", "", kR0},
    {"the question is asked at verbosity 0", kC1, kNo, kV0, 0, {{0, 0}}, "y", {}, "R", kAsk + "Y\n",
     kC1},
    {"answer n skips and asks again", kC1, kNo, kV1, 0, {{0, 0}, {0, 0}}, "nY", {}, "SR",
     kAsk + "N\n" + kAsk + "Y\n", kC1},
    {"other keys are dropped at the question", kC1, kNo, kV1, 0, {{0, 0}}, "x1\ry", {}, "R",
     kAsk + "Y\n", kC1},
    {"answer a replaces the rest silently", kC1, kNo, kV2, 0, {{0, 0}, {0, 0}}, "a", {}, "RR",
     kAsk + "A\n" + kPlain, kR0},
    {"answer q skips the rest", kC1, kNo, kV2, 0, {{0, 0}, {0, 0}}, "q", {}, "SS",
     kAsk + "Q\n" + kSkipped, kQ2},
    {"stopped state skips every mode", kQ2, kNo, kV2, 1, {{0, 0}}, "", {}, "S", kSkipped, kQ2},
    {"mode 1 asks without /c", kR0, kNo, kV1, 1, {{0, 0}, {0, 0}}, "yn", {}, "RS",
     kAsk + "Y\n" + kAsk + "N\n", kR0},
    // Ask at word end: the first match settles the pair's Action for the line.
    {"mode 4: word end asks, and so does the next", kR0, kNo, kV1, 4, {{1, 0}, {0, 1}}, "yy", {},
     "RR", kAsk + "Y\n" + kAsk + "Y\n", kR0},
    {"mode 4: inside a word replaces, and so does the next", kR0, kNo, kV1, 4, {{0, 1}, {1, 0}}, "",
     {}, "RR", "", kR0},
    {"mode 6: word start asks", kR0, kNo, kV1, 6, {{0, 3}}, "n", {}, "S", kAsk + "N\n", kR0},
    {"mode 6 inside a word under /c asks by the state", kC1, kNo, kV1, 6, {{2, 0}}, "y", {}, "R",
     kAsk + "Y\n", kC1},
    // Word-edge switches.
    {"/f skips a match inside a word", kR0, kF, kV2, 0, {{1, 0}, {0, 1}}, "", {}, "SR",
     kSkipped + kPlain, kR0},
    {"/l skips a match before more word", kR0, kL, kV2, 0, {{0, 1}, {1, 0}}, "", {}, "SR",
     kSkipped + kPlain, kR0},
    {"/l /c: asked at the word end, skipped inside", kC1, kL, kV1, 0, {{1, 0}, {0, 1}}, "y", {},
     "RS", kAsk + "Y\n", kC1},
    {"/f with mode 1: only the first match asks", kR0, kF, kV1, 1, {{0, 0}, {0, 0}}, "n", {}, "SR",
     kAsk + "N\n", kR0},
    {"/f: a skip for position does not skip the next", kC1, kF, kV1, 2, {{1, 0}, {0, 0}}, "y", {},
     "SR", kAsk + "Y\n", kC1},
    {"/l and answer a: the rest replaced", kC1, kL, kV1, 0, {{0, 0}, {0, 0}, {0, 0}}, "a", {},
     "RRR", kAsk + "A\n", kR0},
    {"/f and answer q: the rest skipped", kC1, kF, kV1, 1, {{0, 0}, {0, 0}}, "q", {}, "SS",
     kAsk + "Q\n", kQ2},
    {"/f with mode 4 inside a word follows the state", kR0, kF, kV1, 4, {{0, 2}, {0, 0}}, "", {},
     "RR", "", kR0},
    // Random modes: replaced when the draw is below mode - 100.
    {"101 replaces only on 0", kR0, kNo, kV2, 101, {{0, 0}, {0, 0}}, "", {0, 1}, "RS",
     kRandomYes + kRandomNo, kR0},
    {"150 splits at 50", kR0, kNo, kV2, 150, {{0, 0}, {0, 0}}, "", {49, 50}, "RS",
     kRandomYes + kRandomNo, kR0},
    {"199 skips only on 99", kR0, kNo, kV2, 199, {{0, 0}, {0, 0}}, "", {98, 99}, "RS",
     kRandomYes + kRandomNo, kR0},
    {"random under /c asks nothing", kC1, kNo, kV1, 150, {{0, 0}}, "", {10}, "R", "", kC1},
    // Skipped for its position without a draw; after it the pair follows the state.
    {"random skipped by /f draws nothing", kR0, kF, kV2, 150, {{1, 0}, {0, 0}}, "", {}, "SR",
     kSkipped + kPlain, kR0},
};
// clang-format on

TEST_F(MatchDecisionTest, TurnsFollowStateModeAndWordEdges) {
  for (const TurnCase& c : kTurnCases) {
    SCOPED_TRACE(c.name);
    // The fixture lasts for the whole table, so output and unread keys of one case are cleared
    // before they can spoil the next.
    platform.out.clear();
    platform.keys.clear();
    platform.TypeKeys(c.keys);
    platform.random_draws.assign(c.draws.begin(), c.draws.end());
    StartWith(c.state);
    settings.char_mode = c.char_mode;
    settings.verbosity = c.verbosity;
    EXPECT_EQ(Turn(static_cast<uint8_t>(c.mode), c.matches), c.verdicts);
    EXPECT_EQ(platform.out, c.out);
    EXPECT_EQ(decisions->confirm_state(), c.state_after);
    EXPECT_TRUE(platform.keys.empty()) << "keys left unread";
    EXPECT_TRUE(platform.random_draws.empty()) << "draws left unused";
  }
}

// Only WriteLineReport reads the context, and a silent replacement below kVerbose never gets
// there.
TEST_F(MatchDecisionTest, ContextIsBuiltOnlyWhenShown) {
  settings.verbosity = Verbosity::kNormal;
  EXPECT_EQ(Turn(0, {{0, 0}, {0, 0}}), "RR");
  EXPECT_EQ(context.calls, 0);
}

// With even draws from 0 to 99 the expected counts are 100, 5000 and 9900 of 10000. The bounds lie
// about six standard deviations or more away, so chance alone practically never fails the test.
TEST_F(MatchDecisionTest, RandomModesHitTheirChanceOverManyDraws) {
  struct Row {
    int mode;
    int low;
    int high;  // replaced count out of 10000, wide bounds
  };
  for (const Row& row : {Row{101, 40, 200}, Row{150, 4700, 5300}, Row{199, 9800, 9960}}) {
    SCOPED_TRACE(row.mode);
    std::vector<Edge> matches(10000, Edge{0, 0});
    const std::string verdicts = Turn(static_cast<uint8_t>(row.mode), matches);
    const auto replaced = std::count(verdicts.begin(), verdicts.end(), 'R');
    EXPECT_GE(replaced, row.low);
    EXPECT_LE(replaced, row.high);
  }
}

TEST_F(MatchDecisionTest, NoKeyboardEndsTheRunAtTheQuestion) {
  platform.has_keyboard = false;
  // FAIL is reached only if the turn returns normally. The run's end arrives as a RunEnd
  // exception, whose status tells a missing keyboard from other endings.
  try {
    Turn(1, {{0, 0}});
    FAIL() << "the question went on without a keyboard";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, ExitCode::kNoKeyboard);
  }
}

}  // namespace
}  // namespace zantrix
