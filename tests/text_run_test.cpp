// Whole text-mode runs: the switches reach the engine and the decisions, the answers
// hold for the rest of the run, the statistics count what was decided, and Esc ends a
// run with the output holding the lines copied so far.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/run_fixture.h"

namespace zantrix::testing {
namespace {

constexpr int kEsc = 27;

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// One whole run on a platform of its own: a configuration with section T, the input
// in.txt, and the words t in.txt out.txt after the switches.
struct TextRun {
  // entry: one entry line, or several joined by CR LF.
  TextRun(std::string_view entry, const std::vector<std::string>& input) {
    platform.files["ZANTRIX.CFG"] = ConfigWithSection("T", {entry});
    platform.files["in.txt"] = Lines(input);
  }
  ~TextRun() {
    EXPECT_EQ(platform.open_files, 0) << "a file was left open";
    EXPECT_EQ(platform.reserved, 0) << "reserved memory was not given back";
  }
  int Run(const std::vector<std::string>& switches) {
    platform.args = {"zantrix"};
    platform.args.insert(platform.args.end(), switches.begin(), switches.end());
    for (const char* word : {"t", "in.txt", "out.txt"}) platform.args.push_back(word);
    return RunZantrix(platform);
  }
  // Answers for questions, kept from the Esc poll between lines, which would take a
  // key that is already waiting.
  void Answer(std::string_view keys) {
    for (char key : keys) platform.KeyAfterPolls(1 << 30, static_cast<unsigned char>(key));
  }
  // Standard output from the "* Processing" line on.
  std::string EngineOut() const {
    const size_t at = platform.out.find("* Processing");
    return at == std::string::npos ? "" : platform.out.substr(at);
  }

  FakePlatform platform;
};

const std::string kProcessing = "* Processing: IN.TXT ==> OUT.TXT\n";

TEST(TextRun, SwitchesReachTheDecisions) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::string entry;
    std::string line;
    std::string keys;
    std::string output;
    std::string engine_out;  // after the "* Processing" line
  };
  const Case cases[] = {
      {"verbose reports each replacement",
       {"/v"},
       "0 ll LL",
       "big hello world",
       "",
       "big heLLo world",
       "Line #1:  \"hello\"  ==>  \"heLLo\"\n"},
      {"ignore case", {"/u"}, "0 he HE", "He said hello", "", "HE said HEllo", ""},
      {"reverse swaps the strings and makes mode 3 ask",
       {"/r"},
       "3 LL ll",
       "hello",
       "y",
       "heLLo",
       "Line #1:  \"hello\"  ==>  \"heLLo\"  [y/n/a/q] Y\n"},
      {"mode 3 without reverse replaces silently", {}, "3 ll LL", "hello", "", "heLLo", ""},
      {"word starts only",
       {"/f", "/v"},
       "0 a A",
       "an oak",
       "",
       "An oak",
       "Line #1:  \"an\"  ==>  \"An\"\nLine #1:  \"oak\"  ==>  \"oAk\"  Skipped\n"},
      {"word ends only", {"/l"}, "0 a A", "an ska", "", "an skA", ""},
      {"confirm each, at quiet",
       {"/c", "/q"},
       "0 o 0",
       "foo",
       "ny",
       "fo0",
       "Line #1:  \"foo\"  ==>  \"f0o\"  [y/n/a/q] N\nLine #1:  \"foo\"  ==>  \"fo0\"  [y/n/a/q] "
       "Y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextRun run(c.entry, {c.line});
    run.Answer(c.keys);
    EXPECT_EQ(run.Run(c.switches), 0);
    EXPECT_EQ(run.platform.files["out.txt"], Lines({c.output}));
    const bool quiet = c.switches.size() > 1 && c.switches[1] == "/q";
    if (quiet) {
      EXPECT_EQ(run.platform.out, c.engine_out);  // questions come at every verbosity
    } else {
      EXPECT_EQ(run.EngineOut(), kProcessing + c.engine_out);
    }
    EXPECT_TRUE(run.platform.keys.empty());
  }
}

// Answer a, then q, under /c: a ends the questions of mode 0 for the rest of the run,
// a pair of mode 1 still asks, and after q every match is skipped to the end.
TEST_F(RunTest, AnswersChangeTheRestOfTheRunAndTheStatisticsCountIt) {
  platform.files["ZANTRIX.CFG"] = ConfigWithSection("T", {"0 a A", "1 b B"});
  platform.files["in.txt"] = DosLines({"aa b", "a b", "ab", "", "ba"});
  for (char key : {'a', 'q'}) platform.KeyAfterPolls(1 << 30, key);  // not for the Esc poll
  EXPECT_EQ(Run({"/c", "/s", "t", "in.txt", "out.txt"}), 0);
  EXPECT_EQ(platform.files["out.txt"], DosLines({"AA b", "a b", "ab", "", "ba"}));
  EXPECT_EQ(platform.out.substr(platform.out.find("* Processing")),
            kProcessing +
                "Line #1:  \"aa\"  ==>  \"Aa\"  [y/n/a/q] A\n"
                "Line #1:  \"Aa\"  ==>  \"AA\"\n"
                "Line #1:  \"b\"  ==>  \"B\"  [y/n/a/q] Q\n"
                "Line #2:  \"a\"  ==>  \"A\"  Skipped\n"
                "Line #2:  \"b\"  ==>  \"B\"  Skipped\n"
                "Line #3:  \"ab\"  ==>  \"Ab\"  Skipped\n"
                "Line #3:  \"ab\"  ==>  \"aB\"  Skipped\n"
                "Line #5:  \"ba\"  ==>  \"bA\"  Skipped\n"
                "Line #5:  \"ba\"  ==>  \"Ba\"  Skipped\n"
                "* 2 items replaced and 7 items skipped in IN.TXT\n"
                "* 5 lines written into OUT.TXT\n");
}

TEST(TextRun, EscEndsTheRunWithTheLinesCopiedSoFar) {
  struct Case {
    const char* name;
    std::string verbosity;
    std::string answer;
    int status;
    std::vector<std::string> output;
    std::string engine_out;
    // Quiet, a table of one entry that keeps the length does every whole line in runs,
    // matches and all, and the Esc is seen at the end of the run; a second entry that
    // matches nothing leaves each line that holds a match to the line path.
    std::string_view entries = "0 x X\r\n0 # %";
  };
  const std::string question = "* ESC pressed. Exit program? [y/n] ";
  const Case cases[] = {
      {"quiet stops at once", "/q", "", 7, {"X1", "X2"}, ""},
      {"quiet, one entry: at the end of the run of lines 2 and 3", "/q", "", 7, {"X1", "X2", "X3"},
       "", "0 x X"},
      {"verbose, answered y",
       "/v",
       "y",
       7,
       {"X1", "X2"},
       kProcessing + "Line #1:  \"x1\"  ==>  \"X1\"\nLine #2:  \"x2\"  ==>  \"X2\"\n" + question +
           "Y\n* Exiting\n"},
      {"verbose, answered n",
       "/v",
       "n",
       0,
       {"X1", "X2", "X3"},
       kProcessing + "Line #1:  \"x1\"  ==>  \"X1\"\nLine #2:  \"x2\"  ==>  \"X2\"\n" + question +
           "N\nLine #3:  \"x3\"  ==>  \"X3\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextRun run(c.entries, {"x1", "x2", "x3"});
    run.platform.KeyAfterPolls(1, kEsc);  // seen after the second line
    run.platform.TypeKeys(c.answer);
    EXPECT_EQ(run.Run({c.verbosity, "/d"}), c.status);
    EXPECT_EQ(run.platform.files["out.txt"], Lines(c.output));
    EXPECT_EQ(run.EngineOut(), c.engine_out + (c.status == 0 ? "* Deleting IN.TXT\n" : ""));
    EXPECT_EQ(run.platform.files.count("in.txt"), c.status == 0 ? 0U : 1U);
    if (c.verbosity == "/q") {
      EXPECT_EQ(run.platform.out, "");
    }
  }
}

// Lines longer than 255 characters are cut as ever, but the run says so on standard
// error at every verbosity, and under /d it keeps the input, their only full copy.
TEST(TextRun, CutLinesAreReportedAndKeepTheInput) {
  const std::string x300(300, 'x');
  const std::string x255(255, 'x');
  std::string lf_text;  // a file with LF line ends: 100 short lines, one long line
  for (int i = 0; i < 100; ++i) lf_text += "a line\n";
  std::string lf_head = lf_text.substr(0, 255);  // as the entry a -> b leaves it
  std::replace(lf_head.begin(), lf_head.end(), 'a', 'b');
  const std::string warning = "zantrix: warning: ";
  const std::string lf_note =
      "; IN.TXT seems to have LF line ends, but in text mode lines end at CR: convert it with "
      "the TODOS section of the shipped ZANTRIX.CFG (/b TODOS), or use /b, which keeps every "
      "byte";
  struct Case {
    const char* name;
    std::string input;
    std::string output;  // the same as without the warning
    std::string err;
  } cases[] = {
      {"a line of 300", "a\r\n" + x300 + "\r\na\r\n", "b\r\n" + x255 + "\r\nb\r\n",
       warning + "1 line cut to 255 characters, the first at line 2"},
      {"two long lines", x300 + "\r\n" + x300 + "\r\n", x255 + "\r\n" + x255 + "\r\n",
       warning + "2 lines cut to 255 characters, the first at line 1"},
      {"LF line ends", lf_text, lf_head + "\r\n",
       warning + "1 line cut to 255 characters, the first at line 1" + lf_note},
      {"255 characters are no cut", x255 + "\r\n", x255 + "\r\n", ""},
      {"short LF text loses nothing", "a\nb\n", "b\nb\n\r\n", ""},
  };
  for (const Case& c : cases) {
    for (const char* verbosity : {"/q", "/v"}) {
      for (bool delete_input : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " " + verbosity + (delete_input ? " /d" : ""));
        TextRun run("0 a b", {});
        run.platform.files["in.txt"] = c.input;
        std::vector<std::string> switches{verbosity};
        if (delete_input) switches.push_back("/d");
        EXPECT_EQ(run.Run(switches), 0);
        EXPECT_EQ(run.platform.files["out.txt"], c.output);
        const bool cut = !c.err.empty();
        std::string err = c.err;
        if (cut && delete_input) err += "; IN.TXT was kept, not deleted";
        EXPECT_EQ(run.platform.err, cut ? err + "\n" : "");
        EXPECT_EQ(run.platform.files.count("in.txt"), delete_input && !cut ? 0u : 1u);
        // Standard output is what it always was, less the deletion that did not happen.
        const bool deleted = delete_input && !cut;
        if (std::string(verbosity) == "/q") {
          EXPECT_EQ(run.platform.out, "");
        } else {
          EXPECT_EQ(run.platform.out.find("* Deleting") != std::string::npos, deleted);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zantrix::testing
