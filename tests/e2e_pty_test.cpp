// The real binary through a pseudo-terminal: single keys without echo, keys typed
// ahead, the terminal put back on every way out, a run with no terminal, the typed
// output name, the confirmation question and Esc during a run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/pty_session.h"

namespace zantrix::testing {
namespace {

constexpr char kConfig[] = "[ZANTRIX]\r\n[T]\r\n0 a b\r\n[T]\r\n;\r\n";
const std::string kAsk = "* OUT.TXT already exist. Overwrite? [y/n/r] ";

// A scratch directory with the configuration, in.txt holding "abc" and an existing
// out.txt, so that a plain run stops at the overwrite prompt.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    dir.Write("ZANTRIX.CFG", kConfig);
    dir.Write("in.txt", "abc\r\n");
    dir.Write("out.txt", "old");
  }

  ChildOptions Words(std::vector<std::string> args) const {
    ChildOptions options;
    options.args = std::move(args);
    options.dir = dir.path();
    return options;
  }
  ChildOptions PromptRun() const { return Words({"t", "in.txt", "out.txt"}); }

  TempDir dir;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(EndToEnd, AnswerIsEchoedAsCapitalAndOtherKeysAreDropped) {
  PtySession run(PromptRun());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitFor(kAsk)) << run.output();
  // A letter and a digit outside the set, cursor up, F3 (whose last byte is R) in
  // two encodings, then the answer in lower case, all in one burst.
  run.Type("x5\x1b[A\x1bOR\x1b[1;5Ry");
  EXPECT_EQ(run.Wait(), 0) << run.output();
  EXPECT_EQ(run.OutputFrom(kAsk), kAsk + "Y\r\n* Processing: IN.TXT ==> OUT.TXT\r\n");
  EXPECT_EQ(dir.Read("out.txt"), "bbc\r\n");
}

TEST_F(EndToEnd, KeyTypedBeforeTheProgramStartedIsTheFirstKey) {
  ChildOptions options = PromptRun();
  options.type_ahead = "n";
  PtySession run(options);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.Wait(), 7) << run.output();
  EXPECT_EQ(run.OutputFrom(kAsk), kAsk + "N\r\n* Exiting\r\n");
  EXPECT_EQ(dir.Read("out.txt"), "old");
}

TEST_F(EndToEnd, TerminalIsPutBackOnEveryWayOut) {
  const struct {
    const char* name;
    const char* keys;  // typed at the prompt
    int signal;        // or sent to the process
    int status;
  } cases[] = {
      {"answer", "y", 0, 0},
      // The session has no shell to stop it for, so the Ctrl-Z handler resumes at
      // once and the prompt goes on in single-key mode.
      {"Ctrl-Z then an answer", "\x1ay", 0, 0},
      {"Ctrl-C", "\x03", 0, 130},
      {"SIGTERM", "", SIGTERM, 143},
      {"SIGHUP", "", SIGHUP, 129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("out.txt", "old");
    PtySession run(PromptRun());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor(kAsk)) << run.output();
    // At the prompt the terminal is in single-key mode...
    const termios raw = run.SettingsNow();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_NE(raw.c_oflag & OPOST, 0u);
    run.Type(c.keys);
    if (c.signal != 0) kill(run.pid(), c.signal);
    EXPECT_EQ(run.Wait(), c.status) << run.output();
    // ...and afterwards exactly as before.
    EXPECT_TRUE(SameSettings(run.SettingsNow(), run.settings_before()));
  }
}

TEST_F(EndToEnd, WithoutATerminalAPromptEndsTheRunAndARunWithoutOneFinishes) {
  std::string output;
  EXPECT_EQ(RunWithoutTerminal(PromptRun(), &output), 17) << output;
  EXPECT_NE(output.find(kAsk + "\nzantrix: no terminal to read the answer from\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(dir.Read("out.txt"), "old");

  EXPECT_EQ(RunWithoutTerminal(Words({"/o", "t", "in.txt", "out.txt"}), &output), 0) << output;
  EXPECT_EQ(dir.Read("out.txt"), "bbc\r\n");
}

TEST_F(EndToEnd, NewNameAfterR) {
  const struct {
    const char* name;
    std::optional<std::string> stdin_text;  // else typed on the terminal
    bool typed_ahead;                       // the name typed in the same burst as r
    std::string shown;                      // what the terminal shows after the request
  } cases[] = {
      {"piped", "new.txt\n", false, ""},
      {"typed", std::nullopt, false, "new.txt\r\n"},
      {"typed ahead", std::nullopt, true, "new.txt\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir.path() + "/new.txt").c_str());
    ChildOptions options = PromptRun();
    options.stdin_text = c.stdin_text;
    PtySession run(options);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor(kAsk)) << run.output();
    if (c.stdin_text) {
      run.Type("r");
    } else if (c.typed_ahead) {
      run.Type("rnew.txt\n");
    } else {
      run.Type("r");
      ASSERT_TRUE(run.WaitFor("Enter new name: ")) << run.output();
      run.Type("new.txt\n");
    }
    EXPECT_EQ(run.Wait(), 0) << run.output();
    EXPECT_EQ(run.OutputFrom(kAsk),
              kAsk + "R\r\n  Enter new name: " + c.shown + "* Processing: IN.TXT ==> new.txt\r\n");
    EXPECT_EQ(dir.Read("new.txt"), "bbc\r\n");
    EXPECT_EQ(dir.Read("out.txt"), "old");
  }
}

TEST_F(EndToEnd, ConfirmationAnswers) {
  const struct {
    const char* answers;
    const char* result;
  } cases[] = {
      {"yna", "xb\r\nxa\r\nxb\r\nxb\r\nxb\r\n"},  // a: the rest without asking
      {"nyq", "xa\r\nxb\r\nxa\r\nxa\r\nxa\r\n"},  // q: the rest skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    dir.Write("in.txt", "xa\r\nxa\r\nxa\r\nxa\r\nxa\r\n");
    PtySession run(Words({"/c", "/o", "t", "in.txt", "out.txt"}));
    ASSERT_TRUE(run.started());
    int asked = 0;
    for (const char* key = c.answers; *key != '\0'; ++key) {
      ASSERT_TRUE(run.WaitFor("[y/n/a/q] ", ++asked)) << run.output();
      run.Type(std::string(1, *key));
    }
    EXPECT_EQ(run.Wait(), 0) << run.output();
    EXPECT_EQ(dir.Read("out.txt"), c.result);
    const std::string shown = run.OutputFrom("Line #1:");
    EXPECT_NE(shown.find(std::string("[y/n/a/q] ") + static_cast<char>(std::toupper(c.answers[0])) +
                         "\r\nLine #2:"),
              std::string::npos)
        << shown;
    EXPECT_FALSE(run.WaitFor("[y/n/a/q] ", asked + 1, 0)) << "asked again";
  }
}

TEST_F(EndToEnd, EscDuringARunAsksAndStops) {
  // Long enough that the copy is still going when Esc comes.
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "abcdefghij abcdefghij abcdefghij abcdefghij\r\n";
  dir.Write("in.txt", text);
  PtySession run(Words({"/d", "/o", "t", "in.txt", "out.txt"}));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitFor("* Processing: IN.TXT ==> OUT.TXT\r\n")) << run.output();
  const std::string esc_prompt = "* ESC pressed. Exit program? [y/n] ";
  run.Type("\x1b");
  ASSERT_TRUE(run.WaitFor(esc_prompt)) << run.output();
  run.Type("n");  // the run goes on
  ASSERT_TRUE(run.WaitFor(esc_prompt + "N\r\n")) << run.output();
  run.Type("\x1b");
  ASSERT_TRUE(run.WaitFor(esc_prompt, 2)) << run.output();
  run.Type("y");
  EXPECT_EQ(run.Wait(), 7) << run.output();
  EXPECT_EQ(run.OutputFrom(esc_prompt), esc_prompt + "N\r\n" + esc_prompt + "Y\r\n* Exiting\r\n");
  // Stopped part-way: the input stays, the output holds whole lines of a prefix.
  EXPECT_EQ(dir.Read("in.txt"), text);
  const std::optional<std::string> out = dir.Read("out.txt");
  ASSERT_TRUE(out.has_value());
  EXPECT_LT(out->size(), text.size());
  EXPECT_EQ(out->size() % 45, 0u);
}

// Keys typed ahead are taken one per step of the copy, however many there are: one
// per line in text mode, one per byte in binary mode, so n keys and then Esc stop the
// copy at step n + 1 whether n is below, at or far above what the keyboard reads from
// the terminal at a time. The lines hold no match, so text mode would copy them in
// runs, and binary mode has no key to wait for between its bulk runs.
TEST_F(EndToEnd, EveryKeyTypedAheadIsOneStepOfTheCopy) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + "\r\n";
  dir.Write("in.txt", text);
  const std::string esc_prompt = "* ESC pressed. Exit program? [y/n] ";
  for (const char* mode : {"/v", "/b"}) {
    for (size_t n : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{128}, size_t{1000}}) {
      SCOPED_TRACE(std::string(mode) + " " + std::to_string(n) + " keys, then Esc");
      ChildOptions options = Words({mode, "/o", "t", "in.txt", "out.txt"});
      // The answer to the Esc question is typed ahead too.
      options.type_ahead = std::string(n, 'x') + "\x1by";
      PtySession run(options);
      ASSERT_TRUE(run.started());
      EXPECT_EQ(run.Wait(), 7) << run.output();
      EXPECT_NE(run.output().find(esc_prompt + "Y\r\n* Exiting\r\n"), std::string::npos)
          << run.OutputFrom("* Processing: ");
      const std::optional<std::string> out = dir.Read("out.txt");
      ASSERT_TRUE(out.has_value());
      if (std::string(mode) == "/b") {
        // Stopped at byte n + 1, before the first block was due.
        EXPECT_EQ(out->size(), 0u);
      } else {
        size_t lines_end = 0;
        for (size_t i = 0; i <= n; ++i) lines_end = text.find("\r\n", lines_end) + 2;
        EXPECT_EQ(out->size(), lines_end) << "stopped after line " << n + 1 << " of the input";
        EXPECT_TRUE(*out == text.substr(0, out->size()));
      }
    }
  }
}

}  // namespace
}  // namespace zantrix::testing
