/*
 * Checks how switch words are read, at two levels. Some tests call ReadSwitches or ProgramFileName
 * directly and look at the settings or the returned name; the others run the whole program on a
 * fake platform and compare exit status and output as exact text. The argument lists built here
 * start with the program name, because word 0 is skipped when switches are read. Loops on the
 * RunTest fixture share one platform, so they clear its output before each run.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "run/run_context.h"
#include "tests/run_fixture.h"

namespace zantrix {
namespace {

// The words leave out the program name, which the test puts in front. The other fields give the
// full expected state, untouched defaults included, so a letter that sets something extra is
// caught too.
struct SwitchCase {
  std::vector<std::string> words;
  int switch_words;
  Verbosity verbosity;
  CharMode char_mode;
  ConfirmState confirm;
  bool binary, reverse, ignore_case, overwrite, delete_input;
};

TEST(ReadSwitchesTest, AppliesLettersInTheirFixedOrder) {
  using V = Verbosity;
  using M = CharMode;
  using C = ConfirmState;
  // Within one word the test order decides: /FL and /LF both end as kWordStart, because L is
  // applied first and F overwrites it. Across words the typed order decides: /F /L applies F, then
  // L, and ends as kWordEnd. Likewise /VQ ends quiet, but /Q /V ends verbose.
  const SwitchCase cases[] = {
      {{"T", "I", "O"}, 0, V::kNormal, M::kNone, C::kReplace, false, false, false, false, false},
      // V, S, B, R and O all occur in the word; S is tested after V.
      {{"/verbose", "T", "I", "O"}, 1, V::kStatistics, M::kNone, C::kReplace, true, true, false,
       true, false},
      {{"/FL", "T", "I", "O"}, 1, V::kNormal, M::kWordStart, C::kReplace, false, false, false,
       false, false},
      {{"/LF", "T", "I", "O"}, 1, V::kNormal, M::kWordStart, C::kReplace, false, false, false,
       false, false},
      {{"/F", "/L", "T", "I", "O"}, 2, V::kNormal, M::kWordEnd, C::kReplace, false, false, false,
       false, false},
      {{"/L", "/F", "T", "I", "O"}, 2, V::kNormal, M::kWordStart, C::kReplace, false, false, false,
       false, false},
      {{"/VQ", "T", "I", "O"}, 1, V::kQuiet, M::kNone, C::kReplace, false, false, false, false,
       false},
      {{"/Q", "/V", "T", "I", "O"}, 2, V::kVerbose, M::kNone, C::kReplace, false, false, false,
       false, false},
      {{"-c", "-u", "-d", "T", "I", "O"}, 3, V::kNormal, M::kNone, C::kAsk, false, false, true,
       false, true},
      {{"/ccxyz", "T", "I", "O"}, 1, V::kNormal, M::kNone, C::kAsk, false, false, false, false,
       false},
      // A lone "-" is a switch word without letters.
      {{"-", "T", "I", "O"}, 1, V::kNormal, M::kNone, C::kReplace, false, false, false, false,
       false},
      // No word is a switch word once the title came first.
      {{"T", "-B", "I", "O"}, 0, V::kNormal, M::kNone, C::kReplace, false, false, false, false,
       false},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    FakePlatform platform;
    platform.args = {"zantrix"};
    platform.args.insert(platform.args.end(), c.words.begin(), c.words.end());
    RunContext ctx(platform);
    ReadSwitches(ctx);
    // Positional words are looked up at switch_words + k, so a wrong count would shift the title,
    // input and output.
    EXPECT_EQ(ctx.switch_words, c.switch_words);
    const RunSettings& s = ctx.settings;
    EXPECT_EQ(s.verbosity, c.verbosity);
    EXPECT_EQ(s.char_mode, c.char_mode);
    EXPECT_EQ(s.confirm_state, c.confirm);
    EXPECT_EQ(s.binary_mode, c.binary);
    EXPECT_EQ(s.reverse, c.reverse);
    EXPECT_EQ(s.ignore_case, c.ignore_case);
    EXPECT_EQ(s.overwrite, c.overwrite);
    EXPECT_EQ(s.delete_input, c.delete_input);
  }
}

// In /VHC, V is applied, H throws RunEnd out of ReadSwitches and C is not reached; the word /B is
// never read. The context lives outside the try block so that its settings can still be examined
// afterwards.
TEST(ReadSwitchesTest, HelpStopsBeforeTheLaterLetters) {
  FakePlatform platform;
  platform.args = {"zantrix", "/VHC", "/B", "T", "I", "O"};
  RunContext ctx(platform);
  try {
    ReadSwitches(ctx);
    FAIL() << "H must end the run";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, ExitCode::kUsage);
  }
  EXPECT_EQ(ctx.settings.verbosity, Verbosity::kVerbose);
  EXPECT_EQ(ctx.settings.confirm_state, ConfirmState::kReplace);
  EXPECT_FALSE(ctx.settings.binary_mode);
}

// Both separators count on whatever system the test runs, and the last one of either kind decides.
// A path without a separator comes back whole.
TEST(ProgramFileNameTest, KeepsTheLastComponent) {
  EXPECT_EQ(ProgramFileName("/usr/local/bin/zantrix"), "zantrix");
  EXPECT_EQ(ProgramFileName("C:\\DOS\\ZANTRIX.EXE"), "ZANTRIX.EXE");
  EXPECT_EQ(ProgramFileName("./tools\\zantrix"), "zantrix");
  EXPECT_EQ(ProgramFileName("zantrix"), "zantrix");
}

using testing::RunTest;

constexpr char kBanner[] = "ZANTRIX v1.28d String replacement filter (C) Quorvane Systems Limited\n";
constexpr char kUsageLine[] =
    "Usage: zantrix [<-|/>switches] <title> <infile> <outfile> [<config>]\n";
constexpr char kHint[] = "You can use the ZANTRIX environment variable\n";
constexpr char kSwitchList[] =
    "Switches:\n"
    "   b  binary replacement (non-text files)\n"
    "   c  confirm each string\n"
    "   d  delete infile\n"
    "   f  first character only\n"
    "   h  help\n"
    "   l  last character only\n"
    "   o  overwrite outfile\n"
    "   q  quiet mode, no output\n"
    "   r  reverse mode\n"
    "   s  show statistics, lots of output\n"
    "   u  replace upper or lowercase either\n"
    "   v  verbose mode, lots of output\n"
    "   ?  same as h\n";
// Expected once V or S has taken effect; at normal level the screen ends with the switch list.
constexpr char kTips[] =
    "Tips:\n"
    "   The /b switch negates /c /l and /f\n"
    "   The /f switch negates /l\n"
    "   The /q switch negates /v and /s\n"
    "   See the default config file (ZANTRIX.CFG) for more details\n"
    "   Use the \">\" operator to write the output to a file\n";

struct UsageCase {
  std::vector<std::string> words;
  const char* env;  // nullptr: unset
  std::string expected;
};

// The screen depends on the letters applied before H. /VH is already verbose and gets the switches
// line and the tips, while /H /V ends in its first word and stays at normal level. /SBH lists /S
// alone, since B is tested after H. /QH is already quiet and prints nothing. The last three cases
// have fewer than three positional words and end in CheckWordCount instead.
TEST_F(RunTest, UsageScreenAtEachLevel) {
  const std::string normal = std::string(kBanner) + kUsageLine + kHint + kSwitchList;
  const UsageCase cases[] = {
      {{"/QH"}, nullptr, ""},
      {{"/H"}, nullptr, normal},
      {{"/?"}, nullptr, normal},
      {{"/H", "/V"}, nullptr, normal},
      {{"/VH"}, nullptr,
       std::string(kBanner) + "* Switches: /V \n" + kUsageLine + kHint + kSwitchList + kTips},
      {{"/VHC"}, nullptr,
       std::string(kBanner) + "* Switches: /V \n" + kUsageLine + kHint + kSwitchList + kTips},
      {{"/SBH"}, nullptr,
       std::string(kBanner) + "* Switches: /S \n" + kUsageLine + kHint + kSwitchList + kTips},
      {{"/H"}, "/etc/zantrix.cfg", std::string(kBanner) + kUsageLine + kSwitchList},
      {{"/H"}, "", normal},
      // Too few words after the switches.
      {{"/V"}, nullptr,
       std::string(kBanner) + "* Switches: /V \n" + kUsageLine + kHint + kSwitchList + kTips},
      {{"TITLE", "IN"}, nullptr, normal},
      {{"/O", "TITLE", "IN"}, nullptr, normal},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    platform.out.clear();
    platform.env.clear();
    if (c.env) platform.env["ZANTRIX"] = c.env;
    platform.args = {"/usr/bin/zantrix"};
    platform.args.insert(platform.args.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(RunZantrix(platform), 1);
    EXPECT_EQ(platform.out, c.expected);
  }
}

// The line lists the settings in a fixed alphabetical order, not as typed: /S /B /R comes out as
// /B /R /S. Each case holds V or S, because normal output does not have this line.
TEST_F(RunTest, SwitchesLineListsTheSettingsInItsOrder) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/V"}, "* Switches: /V \n"},
      {{"/S", "/B", "/R"}, "* Switches: /B /R /S \n"},
      {{"/vbdorucl"}, "* Switches: /B /C /D /L /O /R /U /V \n"},
      {{"/vf"}, "* Switches: /F /V \n"},
  };
  for (const auto& [switches, line] : cases) {
    SCOPED_TRACE(line);
    platform.out.clear();
    platform.args = {"zantrix"};
    platform.args.insert(platform.args.end(), switches.begin(), switches.end());
    for (const char* w : {"TITLE", "IN", "OUT"}) platform.args.push_back(w);
    // No configuration file anywhere: the run stops at its lookup.
    EXPECT_EQ(RunZantrix(platform), 2);
    EXPECT_EQ(platform.out, std::string(kBanner) + line + "* Cannot open file <ZANTRIX.CFG>\n");
  }
}

// A switch word that starts with "--" or holds letters that are no switch is read
// as ever, letter by letter, and says so on standard error: each run gives the same
// status, standard output and output file as the plain switches it is read as.
TEST(SwitchWordWarningTest, ReadAsThePlainSwitchesAndSaysSo) {
  const std::string kNote = "zantrix: warning: ";
  // The warning names switches in the order typed, not the order applied: --verbose gives /v /r /b
  // /o /s. --VS is reported for its leading -- alone. The example in brackets uses the first
  // switch found, or q when there is none. In the --sq case the line for /w is expected although
  // /q is in force by then, so quiet mode does not silence warnings.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> plain;  // the switch words it is read as
    std::string err;
  } kCases[] = {
      {{"--quiet"}, {"/qu"},
       kNote + "--quiet is read as the switches /q /u; i, e, t are no switches "
               "(switches are letters: /q, -q)\n"},
      {{"--verbose"}, {"/vrbos"},
       kNote + "--verbose is read as the switches /v /r /b /o /s; e is no switch "
               "(switches are letters: /v, -v)\n"},
      {{"--VS"}, {"/vs"},
       kNote + "--VS is read as the switches /v /s (switches are letters: /v, -v)\n"},
      {{"--"}, {"-"}, kNote + "-- is read as no switch (switches are letters: /q, -q)\n"},
      {{"/x1"}, {"/"},
       kNote + "/x1 is read as no switch, since x, 1 are no switches "
               "(switches are letters: /q, -q)\n"},
      {{"-sX"}, {"-s"},
       kNote + "-sX is read as the switch /s; X is no switch (switches are letters: /s, -s)\n"},
      // Letters fold before they are named once; a letter outside ASCII is named whole.
      {{"/Ee\xC3\x89\xC3\xA9"}, {"/"},
       kNote + "/Ee\xC3\x89\xC3\xA9 is read as no switch, since E, \xC3\x89, \xC3\xA9 are no "
               "switches (switches are letters: /q, -q)\n"},
      // Each odd word has its own line; the plain ones none.
      {{"/v", "--sq", "/b", "/w"}, {"/v", "/sq", "/b", "/"},
       kNote + "--sq is read as the switches /s /q (switches are letters: /s, -s)\n" + kNote +
           "/w is read as no switch, since w is no switch (switches are letters: /q, -q)\n"},
      // H ends the run with the usage screen after the warning.
      {{"--help"}, {"/hl"},
       kNote + "--help is read as the switches /h /l; e, p are no switches "
               "(switches are letters: /h, -h)\n"},
      // What reads as it looks says nothing: repeated letters, "-" or "/" between them.
      {{"/uUu", "-v-s", "/o/b", "-", "/?x"}, {"/u", "/vs", "/ob", "-", "/?"},
       kNote + "/?x is read as the switch /?; x is no switch (switches are letters: /?, -?)\n"},
  };
  const std::string config = testing::ConfigWithSection("LATIN", {"0 colour color"});
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    FakePlatform odd;
    FakePlatform plain;
    for (FakePlatform* p : {&odd, &plain}) {
      p->files["ZANTRIX.CFG"] = config;
      p->files["IN.TXT"] = "The colour.\r\n";
      p->args = {"zantrix"};
      const std::vector<std::string>& words = p == &odd ? c.words : c.plain;
      p->args.insert(p->args.end(), words.begin(), words.end());
      for (const char* w : {"latin", "IN.TXT", "OUT.TXT"}) p->args.push_back(w);
    }
    // Just equality is asked for, so the same check serves runs that finish and runs that H or ?
    // ends early.
    EXPECT_EQ(RunZantrix(odd), RunZantrix(plain));
    EXPECT_EQ(odd.out, plain.out);
    EXPECT_EQ(odd.files["OUT.TXT"], plain.files["OUT.TXT"]);
    // The plain run must be silent on standard error, which leaves the warnings as the one
    // difference between the two runs.
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(odd.err, c.err);
  }
}

// Six words follow the switch, more than the four that have a meaning. CheckWordCount sets a lower
// limit only, so the run does not end with the usage status 1 but goes on and fails with 2.
TEST_F(RunTest, ExtraWordsAndQuietFailuresPrintNothing) {
  EXPECT_EQ(Run({"/Q", "TITLE", "IN", "OUT", "CFG", "MORE", "WORDS"}), 2);
  EXPECT_EQ(platform.out, "");
}

}  // namespace
}  // namespace zantrix
