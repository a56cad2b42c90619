// Every fallible platform call of a whole run, failed in turn. A clean run first
// counts the calls; then each one is made to fail, and the run must end with the
// status that belongs to the operation and the step it failed in, say so in the
// documented way, release everything, and leave the user's files in a state the
// rules allow: the input untouched and only deleted after a finished copy, the
// output holding its old contents, a probe, or a prefix of the full result.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/messages.h"
#include "platform/fake_platform.h"
#include "run/run_context.h"
#include "run/run_sequence.h"
#include "tests/binary_model.h"
#include "tests/run_fixture.h"

namespace zantrix {
namespace {

using testing::ConfigWithSection;
using testing::DosLines;

constexpr char kOldOutput[] = "old output, to be replaced after the answer Y\r\n";

struct Scenario {
  const char* name;
  std::vector<std::string> args;
  std::string config;
  std::string input;
  std::string expected_output;
  bool binary = false;
  int64_t memory = 2147483647;
};

// What one failed call must lead to.
struct Expectation {
  ExitCode status;
  std::string message;  // the last standard output line for status 2; else empty
};

// Walks the operations in the order the run makes them and tells, for each, the
// step it belongs to and so the status its failure must give.
class StepTracker {
 public:
  explicit StepTracker(bool binary) : binary_(binary) {}

  Expectation Next(const std::string& op) {
    ++seen_[op];
    const std::string engine_open = binary_ ? "open for update IN" : "open IN";
    if (op == "open CFG" && seen_[op] == 2) step_ = kConfigBody;
    if (op == "open IN" && seen_[op] == 1) step_ = kInputCheck;
    if (op == "create OUT" && seen_[op] == 1) step_ = kProbe;
    if (op == engine_open && seen_[op] == 2) step_ = kEngine;
    if (op == "close OUT" && step_ == kEngine && seen_["create OUT"] == 3) step_ = kEnd;

    if (op == "allocate memory") return {ExitCode::kOutOfMemory, ""};
    if (op == "write standard output") return {ExitCode::kStdoutFailed, ""};
    if (op == "read key") return {ExitCode::kNoKeyboard, ""};
    switch (step_) {
      case kConfigHeader:
        return {ExitCode::kCannotOpen, "* Cannot open file <CFG>"};
      case kConfigBody:
        return {ExitCode::kConfigFailed, ""};
      case kInputCheck:
        return {ExitCode::kCannotOpen, "* Cannot open file <IN>"};
      case kProbe:
        return {ExitCode::kCannotOpen, "* Cannot open file <OUT>"};
      case kEngine:
        return {op.find(" IN") != std::string::npos ? ExitCode::kInputFailed
                                                      : ExitCode::kOutputFailed,
                ""};
      case kEnd:
        return {op == "remove IN" ? ExitCode::kDeleteFailed : ExitCode::kCloseFailed, ""};
    }
    return {ExitCode::kInternalError, ""};
  }

  bool before_probe() const { return step_ < kProbe; }
  // The input has been deleted by an earlier call: the copy finished, both files
  // closed, and only the report is left.
  bool input_deleted() { return seen_["remove IN"] > 0; }

 private:
  enum Step { kConfigHeader, kConfigBody, kInputCheck, kProbe, kEngine, kEnd };
  bool binary_;
  Step step_ = kConfigHeader;
  std::map<std::string, int> seen_;
};

struct Outcome {
  int status = -1;
  std::string failed_operation;
  int fallible_calls = 0;
};

Outcome RunOnce(const Scenario& s, int fail_at, FakePlatform& p) {
  p.args = {"zantrix"};
  p.args.insert(p.args.end(), s.args.begin(), s.args.end());
  p.files["CFG"] = s.config;
  p.files["IN"] = s.input;
  p.files["OUT"] = kOldOutput;
  p.memory = s.memory;
  p.TypeKeys("y");  // the overwrite question
  p.fail_at = fail_at;
  Outcome o;
  o.status = RunZantrix(p);
  o.failed_operation = p.failed_operation;
  o.fallible_calls = p.fallible_calls;
  return o;
}

bool IsPrefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0 && part.size() <= whole.size();
}

std::string LastLine(const std::string& out) {
  if (out.empty() || out.back() != '\n') return "";
  const size_t end = out.size() - 1;
  const size_t newline = out.rfind('\n', end - 1);
  const size_t start = newline == std::string::npos ? 0 : newline + 1;
  return out.substr(start, end - start);
}

// The operation's kind: its first word, "write standard output" and friends kept whole.
std::string KindOf(const std::string& op) {
  for (const char* whole : {"write standard output", "read key", "allocate memory"}) {
    if (op == whole) return op;
  }
  if (op.rfind("open", 0) == 0 || op.rfind("create", 0) == 0) return "open";
  return op.substr(0, op.find(' '));
}

void CheckEveryFaultPoint(const Scenario& s) {
  FakePlatform clean;
  const Outcome first = RunOnce(s, 0, clean);
  ASSERT_EQ(first.status, 0) << clean.out << clean.err;
  ASSERT_EQ(clean.files["OUT"], s.expected_output);
  ASSERT_EQ(clean.files.count("IN"), 0u) << "a finished run with /d deletes the input";
  ASSERT_EQ(clean.open_files, 0);
  ASSERT_EQ(clean.reserved, 0);
  const int calls = first.fallible_calls;
  ASSERT_GT(calls, 20);

  StepTracker steps(s.binary);
  std::set<std::string> kinds;
  std::map<std::string, int> counts;
  for (int i = 1; i <= calls; ++i) {
    FakePlatform p;
    const Outcome o = RunOnce(s, i, p);
    SCOPED_TRACE(std::string(s.name) + ": call " + std::to_string(i) + " of " +
                 std::to_string(calls) + ", " + o.failed_operation);
    ASSERT_FALSE(o.failed_operation.empty()) << "the run made fewer calls than the clean one";
    kinds.insert(KindOf(o.failed_operation));
    ++counts[o.failed_operation];
    const bool before_probe = steps.before_probe();
    const bool input_deleted = steps.input_deleted();
    const Expectation want = steps.Next(o.failed_operation);

    EXPECT_EQ(o.status, static_cast<int>(want.status)) << p.out << p.err;
    if (want.status == ExitCode::kCannotOpen) {
      EXPECT_EQ(LastLine(p.out), want.message);
      // And the reason, one line that names the operation and the file.
      const std::string file = o.failed_operation.substr(o.failed_operation.rfind(' ') + 1);
      EXPECT_EQ(p.err.rfind("zantrix: cannot ", 0), 0u) << p.err;
      EXPECT_NE(p.err.find(" " + file), std::string::npos) << p.err;
      EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
    } else {
      // One line on standard error, naming the failure.
      EXPECT_EQ(p.err.rfind("zantrix: ", 0), 0u) << p.err;
      EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
      EXPECT_GT(p.err.size(), 12u);
    }
    EXPECT_EQ(p.open_files, 0) << "a file was left open";
    EXPECT_EQ(p.reserved, 0) << "reserved memory was not given back";

    const std::string& out = p.files["OUT"];
    if (input_deleted) {
      EXPECT_EQ(p.files.count("IN"), 0u);
      EXPECT_EQ(out, s.expected_output);
      continue;
    }
    ASSERT_EQ(p.files.count("IN"), 1u) << "the input went although the run failed";
    EXPECT_EQ(p.files["IN"], s.input);
    EXPECT_TRUE(p.removed.empty());
    if (before_probe) {
      EXPECT_EQ(out, kOldOutput);
    } else {
      const std::string text_probe = std::string(kMakerName) + "\r\n";
      EXPECT_TRUE(out == kMakerName || out == text_probe || IsPrefix(out, s.expected_output))
          << "output holds: " << out.substr(0, 80);
    }
  }
  // A run that makes one more call than it did clean would be a different run.
  FakePlatform beyond;
  EXPECT_EQ(RunOnce(s, calls + 1, beyond).status, 0);
  for (const char* kind : {"open", "read", "write", "close", "remove", "write standard output",
                           "read key", "allocate memory"}) {
    EXPECT_EQ(kinds.count(kind), 1u) << s.name << ": no " << kind << " was failed";
  }
  if (s.binary) {
    // Besides the two checks and the two probes, several blocks each way.
    EXPECT_GE(counts["read IN"], 2 + 3);
    EXPECT_GE(counts["write OUT"], 2 + 3);
  }
  std::cout << "[          ] " << s.name << ": " << calls << " fault points\n";
}

Scenario TextScenario() {
  Scenario s;
  s.name = "text run";
  s.args = {"/d", "/s", "T", "IN", "OUT", "CFG"};
  s.config = ConfigWithSection("T", {"0 colour color", "0 ab ~", "1 zz ZZ"});
  s.input = DosLines({"colour ab", "", "abab colour", "no match here"}) + "last colour";
  s.expected_output = DosLines({"color ", "", " color", "no match here", "last color"});
  return s;
}

// Small buffers (BufSize 256), so that the copy reads and writes several blocks.
Scenario BinaryScenario() {
  Scenario s;
  s.name = "binary run";
  s.binary = true;
  s.args = {"/b", "/d", "T", "IN", "OUT", "CFG"};
  s.config = ConfigWithSection("T", {"0 AB xy", "0 A ~", "0 ~00 ~FF~FF"});
  for (int i = 0; i < 2000; ++i) s.input += static_cast<char>("ABxA\0yB"[i % 7]);
  s.expected_output =
      testing::BinaryModel(s.input, {{"AB", "xy"}, {"A", ""}, {std::string(1, '\0'), "\xFF\xFF"}},
                           false)
          .output;
  // What the run holds when the buffers are sized, plus the budget for BufSize 256.
  FakePlatform probe;
  RunOnce(s, 0, probe);
  s.memory = probe.peak_reserved - (3 * 256 + 2 * 32768) + 1300;
  return s;
}

TEST(FaultInjectionTest, EveryFailureOfATextRunEndsAsDocumented) {
  CheckEveryFaultPoint(TextScenario());
}

TEST(FaultInjectionTest, EveryFailureOfABinaryRunEndsAsDocumented) {
  CheckEveryFaultPoint(BinaryScenario());
}

}  // namespace
}  // namespace zantrix
