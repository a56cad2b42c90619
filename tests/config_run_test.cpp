// Whole runs through the configuration steps: the lookup, the header and section,
// the memory figures and the entry count at each verbosity, and the status of each
// way the configuration can fail. Runs that get past the configuration are given an
// input file and a free output name, and only their configuration lines are checked.
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/run_fixture.h"

namespace zantrix::testing {
namespace {

// Drives the whole program against a fake platform, whose files, environment and output are plain
// data, and compares status, standard output, standard error and leftover resources with expected
// text. Tests of a single setup use the fixture's platform through Run and Out; tests that loop
// over many cases build a fresh FakePlatform in the loop and pass it to RunOn, so nothing carries
// over between cases. Output is cut into lines and then compared as a whole or at fixed indexes,
// which makes the number and order of the lines part of what is tested. The later tests feed in
// the shipped example files, read from the source tree by ExampleFile.
const std::string kBanner =
    "ZANTRIX v1.28d String replacement filter (C) Quorvane Systems Limited";

// Cuts at LF and gives no empty line for a final one: "a\n" and "a" both give one line, while
// "a\n\nb" gives three with an empty one in the middle. Empty output gives an empty vector, which
// is what the quiet cases compare with, so callers that take back() need a run that printed
// something.
std::vector<std::string> SplitLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without LF runs to the end of the text. Left at npos, end + 1 would wrap to 0
    // and the loop would start over without end.
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "* <number><rest>" read back, or -1.
int64_t NumberIn(const std::string& line, const std::string& before, const std::string& after) {
  // rfind with position 0 tests the prefix alone. The length test has to come before the suffix
  // test: on a line shorter than both texts together the subtraction could wrap, or prefix and
  // suffix could share characters.
  if (line.rfind(before, 0) != 0 || line.size() < before.size() + after.size() ||
      line.compare(line.size() - after.size(), after.size(), after) != 0) {
    // No figure in these tests is negative, so -1 marks a line of another shape and fails the
    // check that uses it.
    return -1;
  }
  // With before "* " and after " Bytes allocated for strings", the line "* 28 Bytes allocated for
  // strings" leaves "28". The middle must start with a number, since stoll throws otherwise.
  return std::stoll(line.substr(before.size(), line.size() - before.size() - after.size()));
}

// A whole run on a platform of the test's own, for the tests that make many.
int RunOn(FakePlatform& p, const std::vector<std::string>& words) {
  // Assigning drops the words of an earlier run on the same platform. The program name takes the
  // first place, so the words under test start at index 1. The caller keeps the platform and reads
  // the results from it afterwards.
  p.args = {"zantrix"};
  p.args.insert(p.args.end(), words.begin(), words.end());
  return RunZantrix(p);
}

// Fixture for the tests that use the platform member. SetUp gives that member an input file; a
// test that makes its own FakePlatform has to put IN.TXT there itself if its run gets as far as
// reading it.
class ConfigRunTest : public RunTest {
 protected:
  void SetUp() override { platform.files["IN.TXT"] = DosLines({"The colour of honour."}); }
  // The lines of standard output.
  std::vector<std::string> Out() const { return SplitLines(platform.out); }
};

TEST_F(ConfigRunTest, NormalRunPrintsUsingThenProcessing) {
  platform.files["ZANTRIX.CFG"] = ConfigWithSection("LATIN", {"0 colour color"});
  // The title is typed in lower case and still finds [LATIN], because it is put in upper case
  // before the search. The section names in the file are not: further down, a file with [latin] is
  // reported as having no [LATIN].
  EXPECT_EQ(Run({"latin", "IN.TXT", "OUT.TXT"}), 0);
  // The whole output is compared, so an extra line at the normal level fails the test just as a
  // lost one does.
  EXPECT_EQ(Out(), (std::vector<std::string>{kBanner, "* Using ZANTRIX.CFG",
                                             "* Processing: IN.TXT ==> OUT.TXT"}));
}

TEST_F(ConfigRunTest, QuietRunPrintsNothing) {
  platform.files["ZANTRIX.CFG"] = ConfigWithSection("LATIN", {"0 colour color"});
  EXPECT_EQ(Run({"/q", "latin", "IN.TXT", "OUT.TXT"}), 0);
  EXPECT_EQ(platform.out, "");
}

TEST_F(ConfigRunTest, VerboseRunNamesTheSection) {
  platform.files["ZANTRIX.CFG"] = ConfigWithSection("LATIN", {"0 colour color"});
  EXPECT_EQ(Run({"/v", "latin", "IN.TXT", "OUT.TXT"}), 0);
  const std::vector<std::string> out = Out();
  // This must stop the test, since the iterators below would run past the end of a shorter vector.
  ASSERT_GE(out.size(), 5u);
  // Just the first five lines are compared; what a verbose run prints after "Processing" belongs
  // to later steps.
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 5),
            (std::vector<std::string>{kBanner, "* Switches: /V ", "* Using ZANTRIX.CFG",
                                      "* Found: [LATIN] in ZANTRIX.CFG",
                                      "* Processing: IN.TXT ==> OUT.TXT"}));
}

TEST_F(ConfigRunTest, StatisticsRunPrintsTheMemoryFigures) {
  // The third entry is made of blanks alone. It still counts as an item and takes two empty
  // strings of one byte each, so the strings come to 13 + 13 + 2 = 28 bytes.
  platform.files["ZANTRIX.CFG"] =
      ConfigWithSection("LATIN", {"0 colour color", "0 honour honor", "   "});
  // Taken before the run, so it is the figure the run starts with.
  const int64_t budget = platform.MemoryBudget();
  EXPECT_EQ(Run({"/s", "latin", "IN.TXT", "OUT.TXT"}), 0);
  const std::vector<std::string> out = Out();
  // The fixed indexes below rely on this order: banner, switches, file, section, two memory
  // figures, item count, string bytes, processing.
  ASSERT_GE(out.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 4),
            (std::vector<std::string>{kBanner, "* Switches: /S ", "* Using ZANTRIX.CFG",
                                      "* Found: [LATIN] in ZANTRIX.CFG"}));
  // Neither memory figure has a fixed value, just their sum, so both are read back as numbers
  // instead of being compared as text.
  const int64_t available = NumberIn(out[4], "* Memory available: ", " Bytes");
  const int64_t variables = NumberIn(out[5], "* ", " Bytes allocated for variables");
  // The sum alone would also hold with one figure at zero, so both are checked to be positive
  // first. A line of another shape gives -1 and fails here with its text shown.
  EXPECT_GT(available, 0) << out[4];
  EXPECT_GT(variables, 0) << out[5];
  // Available plus what the working storage took is the budget the run started with.
  EXPECT_EQ(available + variables, budget);
  EXPECT_EQ(out[6], "* 3 items read from [LATIN]");
  // Each string takes its length plus one.
  EXPECT_EQ(out[7], "* " + std::to_string((6 + 1 + 5 + 1) + (6 + 1 + 5 + 1) + (0 + 1 + 0 + 1)) +
                        " Bytes allocated for strings");
  EXPECT_EQ(out[8], "* Processing: IN.TXT ==> OUT.TXT");
}

TEST_F(ConfigRunTest, OneEntryStillSaysItems) {
  platform.files["ZANTRIX.CFG"] = ConfigWithSection("LATIN", {"0 colour color"});
  EXPECT_EQ(Run({"/s", "latin", "IN.TXT", "OUT.TXT"}), 0);
  // The newlines at both ends tie the match to a whole line.
  EXPECT_NE(platform.out.find("\n* 1 items read from [LATIN]\n"), std::string::npos);
}

TEST_F(ConfigRunTest, NamedFileAndEnvironment) {
  // Neither file is called ZANTRIX.CFG, so a run can succeed only by the route it tests: the
  // fourth name on the command line, or the environment variable.
  platform.files["my.cfg"] = ConfigWithSection("LATIN", {"0 colour color"});
  platform.files["/etc/tables.cfg"] = ConfigWithSection("LATIN", {"0 colour color"});
  // The name given on the command line is shown in upper case, MY.CFG for my.cfg. The path from
  // the variable, in the second run, is shown as it stands.
  EXPECT_EQ(Run({"/v", "latin", "IN.TXT", "OUT.TXT", "my.cfg"}), 0);
  EXPECT_NE(platform.out.find("* Using MY.CFG\n* Found: [LATIN] in MY.CFG\n"), std::string::npos)
      << platform.out;

  // Leaves the second search with the output of the second run alone.
  platform.out.clear();
  // The first run has made OUT.TXT. The second run has no /o, so it needs the name to be free
  // again.
  platform.files.erase("OUT.TXT");
  platform.env["ZANTRIX"] = "/etc/tables.cfg";
  EXPECT_EQ(Run({"/v", "latin", "IN.TXT", "OUT.TXT"}), 0);
  EXPECT_NE(platform.out.find("* Using ZANTRIX environment variable\n"
                              "* Found: [LATIN] in /etc/tables.cfg\n"),
            std::string::npos)
      << platform.out;
}

TEST_F(ConfigRunTest, TooManyStringsWarnsAndGoesOn) {
  std::vector<std::string> entries;
  // 513 entries, s0 to s512, are one more than the table takes, so s512 is the one left out. The
  // replacement "r" contains none of the search strings; otherwise the table check of text mode
  // would end the run with status 4.
  for (int i = 0; i < 513; ++i) entries.push_back("0 s" + std::to_string(i) + " r");
  std::string config = "[ZANTRIX]\r\n[LATIN]\r\n";
  for (const std::string& e : entries) config += e + "\r\n";
  // A comment line follows the closing marker because a file that ends with that marker fails with
  // status 3, as the "closing line last" case below shows.
  platform.files["ZANTRIX.CFG"] = config + "[LATIN]\r\n;\r\n";
  EXPECT_EQ(Run({"/s", "latin", "IN.TXT", "OUT.TXT"}), 0);
  const std::vector<std::string> out = Out();
  // The warning comes between the item count and the string bytes, so the byte figure stands one
  // line later here than in a run without it.
  ASSERT_GE(out.size(), 9u);
  EXPECT_EQ(out[6], "* 512 items read from [LATIN]");
  EXPECT_EQ(out[7], "* Warning: too many strings");
  // Only the 512 entries kept are paid for. An entry takes the letter s, its digits and a byte,
  // then r and a byte: 5 bytes for "s7", 7 for "s511". With 10 numbers of one digit, 90 of two and
  // 412 of three, the sum is 512 * 4 + 1426 = 3474.
  EXPECT_EQ(NumberIn(out[8], "* ", " Bytes allocated for strings"),
            [] {
              int64_t bytes = 0;
              for (int i = 0; i < 512; ++i) bytes += 1 + std::to_string(i).size() + 1 + 1 + 1;
              return bytes;
            }());
}

// Runs that end in the configuration steps, at the normal level and in quiet.
TEST_F(ConfigRunTest, FailuresEndWithTheirStatus) {
  // A complete section with an entry, a closing line and a line after it, so its line ends are the
  // one thing that makes it fail. It is used alone, behind a comment and behind a header that ends
  // in CR LF.
  const std::string kLF = "[ZANTRIX]\n[LATIN]\n0 a b\n[LATIN]\n;\n";
  // A row describes one configuration and is run twice, at the normal level and with /q.
  const struct {
    const char* name;
    std::optional<std::string> config;  // none: no ZANTRIX.CFG
    // An empty string leaves the variable unset. It must not be null, since the loop looks at its
    // first character.
    const char* env;
    // What follows the program name; the loop puts /q in front for the quiet run.
    std::vector<std::string> words;
    // The same at both levels, as /q changes what is printed and not how the run ends.
    int status;
    // Checked at the normal level; the quiet run must print nothing at all.
    std::vector<std::string> lines;  // after the banner
    // Compared in full, with its final newline.
    std::string err;                 // standard error, at every verbosity
  } kCases[] = {
      {"no file, no variable", std::nullopt, "", {"latin", "IN.TXT", "OUT.TXT"}, 2,
       {"* Cannot open file <ZANTRIX.CFG>"},
       "zantrix: cannot open ZANTRIX.CFG: no such file, and the environment variable ZANTRIX "
       "is not set\n"},
      {"named file missing", "[ZANTRIX]\r\n", "", {"latin", "IN.TXT", "OUT.TXT", "other.cfg"}, 2,
       {"* Cannot open file <OTHER.CFG>"},
       "zantrix: cannot open other.cfg: no such file, and the environment variable ZANTRIX is "
       "not set\n"},
      {"variable names a missing file", std::nullopt, "cfg/Z.cfg",
       {"latin", "IN.TXT", "OUT.TXT"}, 2,
       {"* Using ZANTRIX environment variable", "* Cannot open file <cfg/Z.cfg>"},
       "zantrix: cannot open cfg/Z.cfg for reading: No such file or directory\n"},
      {"empty file", "", "", {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG holds nothing but comments and empty lines; its first significant "
       "line must be [ZANTRIX]\n"},
      {"comments only", "; a\r\n\r\n;\r\n", "", {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG holds nothing but comments and empty lines; its first significant "
       "line must be [ZANTRIX]\n"},
      {"header only", "[ZANTRIX]\r\n", "", {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG ends with its header [ZANTRIX]; the sections must follow it\n"},
      {"a wrong header as the last line", ";\r\n[zantrix]", "", {"latin", "IN.TXT", "OUT.TXT"},
       3, {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG ends with its first significant line \"[zantrix]\", which must be "
       "[ZANTRIX] with more lines behind it\n"},
      {"no such section", "[ZANTRIX]\r\n[GREEK]\r\n0 a b\r\n[GREEK]\r\n;\r\n", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG has no section [LATIN]; its sections are [GREEK]\n"},
      // The sections are listed once each, in file order; what stands inside one is
      // its entries, the bracketed line included; the header is none.
      {"no such section among many",
       "[ZANTRIX]\r\n[B]\r\n[X]\r\n[B]\r\nnoise\r\n[latin]\r\n[latin]\r\n [B] \r\n"
       "0 a b\r\n[B]\r\n;\r\n",
       "", {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG has no section [LATIN]; its sections are [B], [latin]\n"},
      {"a file without sections", "[ZANTRIX]\r\n0 a b\r\n;\r\n", "",
       {"nosuch", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG has no section [NOSUCH]; it has no sections\n"},
      {"many sections", [] {
         std::string text = "[ZANTRIX]\r\n";
         // Eleven sections, S0 to S10, with an opening and a closing line each and nothing between
         // them. The reason names the first eight and counts the rest, hence "and 3 others".
         for (int i = 0; i < 11; ++i) text += "[S" + std::to_string(i) + "]\r\n[S" +
                                               std::to_string(i) + "]\r\n";
         // Keeps the last marker from being the last line of the file.
         return text + ";\r\n";
       }(), "", {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG has no section [LATIN]; its sections are [S0], [S1], [S2], [S3], "
       "[S4], [S5], [S6], [S7] and 3 others\n"},
      // Cut to 10 characters, the marker loses its bracket: [LONGTITLE1] cannot be
      // selected, and the reason shows what was looked for.
      {"a title of more than 8 letters",
       "[ZANTRIX]\r\n[LONGTITLE1]\r\n0 a b\r\n[LONGTITLE1]\r\n;\r\n", "",
       {"longtitle1", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: the title LONGTITLE1 is cut to [LONGTITLE, which ZANTRIX.CFG does not have "
       "(titles of more than 8 letters are cut); its sections are [LONGTITLE1]\n"},
      {"opening line last", "[ZANTRIX]\r\n[GREEK]\r\n[GREEK]\r\n  [LATIN] ", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG ends with the line [LATIN] that opens the section; its entries and "
       "closing line must follow\n"},
      {"no closing line", "[ZANTRIX]\r\n[LATIN]\r\n0 a b\r\n0 c d\r\n;\r\n", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: the section [LATIN] of ZANTRIX.CFG has no closing line [LATIN]\n"},
      {"closing line with a blank", "[ZANTRIX]\r\n[LATIN]\r\n0 a b\r\n[LATIN] \r\n;\r\n", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: the section [LATIN] of ZANTRIX.CFG has no closing line [LATIN] (a [LATIN] "
       "line with blanks around it is an entry)\n"},
      {"closing line last", "[ZANTRIX]\r\n[LATIN]\r\n0 a b\r\n[LATIN]\r\n", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: the closing line [LATIN] is the last line of ZANTRIX.CFG; another line must "
       "follow it, an empty one will do\n"},
      {"lines end in LF alone", kLF, "", {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG has LF line ends; the configuration file needs CR LF\n"},
      {"LF alone behind a comment", "; made on Linux\n" + kLF, "",
       {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG has LF line ends; the configuration file needs CR LF\n"},
      {"LF alone behind a DOS header", "[ZANTRIX]\r\n" + kLF, "",
       {"latin", "IN.TXT", "OUT.TXT"}, 3,
       {"* Using ZANTRIX.CFG", "* Unexpexted end of configuration file"},
       "zantrix: ZANTRIX.CFG has LF line ends; the configuration file needs CR LF\n"},
      {"header with a blank", " [ZANTRIX]\r\n[LATIN]\r\n0 a b\r\n[LATIN]\r\n;\r\n", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 5,
       {"* Using ZANTRIX.CFG", "* Configuration file is corrupt"},
       "zantrix: the first significant line of ZANTRIX.CFG is \" [ZANTRIX]\", not [ZANTRIX]; "
       "the header has no blanks around it\n"},
      {"header in lower case", "[Zantrix]\r\n;\r\n", "", {"latin", "IN.TXT", "OUT.TXT"}, 5,
       {"* Using ZANTRIX.CFG", "* Configuration file is corrupt"},
       "zantrix: the first significant line of ZANTRIX.CFG is \"[Zantrix]\", not [ZANTRIX]; "
       "the header is written in upper case\n"},
      {"byte order mark", "\xEF\xBB\xBF[ZANTRIX]\r\n;\r\n", "", {"latin", "IN.TXT", "OUT.TXT"},
       5, {"* Using ZANTRIX.CFG", "* Configuration file is corrupt"},
       "zantrix: the first significant line of ZANTRIX.CFG is \"~EF~BB~BF[ZANTRIX]\", not "
       "[ZANTRIX]; the file starts with a UTF-8 byte order mark\n"},
      {"LF alone, then a CR", "[ZANTRIX]\n[LATIN]\n0 a b\n[LATIN]\r\n;\r\n", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 5,
       {"* Using ZANTRIX.CFG", "* Configuration file is corrupt"},
       "zantrix: the first significant line of ZANTRIX.CFG is \"[ZANTRIX]~0A[LATIN]~0A0 a "
       "b~0A[LATIN]\", not [ZANTRIX]; the file seems to have LF line ends, and the "
       "configuration file needs CR LF\n"},
      // Control bytes and ~ are shown as the file would write them; a long line is cut.
      {"no header at all", "0 a~b\tc " + std::string(100, 'x') + "\r\n;\r\n", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 5,
       {"* Using ZANTRIX.CFG", "* Configuration file is corrupt"},
       "zantrix: the first significant line of ZANTRIX.CFG is \"0 a~7Eb~09c " +
           std::string(48, 'x') + "...\", not [ZANTRIX]\n"},
      {"empty section", "[ZANTRIX]\r\n[LATIN]\r\n[LATIN]\r\n;\r\n", "",
       {"latin", "IN.TXT", "OUT.TXT"}, 6, {"* Using ZANTRIX.CFG", "* Nothing to do"},
       "zantrix: the section [LATIN] of ZANTRIX.CFG is empty: its closing line follows its "
       "opening line with no entry line between them\n"},
      {"empty section from the environment", std::nullopt, "etc/E.cfg",
       {"latin", "IN.TXT", "OUT.TXT"}, 6,
       {"* Using ZANTRIX environment variable", "* Nothing to do"},
       "zantrix: the section [LATIN] of etc/E.cfg is empty: its closing line follows its "
       "opening line with no entry line between them\n"},
  };
  for (const auto& c : kCases) {
    // Running both levels against the same row shows that status and standard error do not depend
    // on /q.
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
      // A new platform for each run: output, open files and reserved memory start afresh, and
      // OUT.TXT cannot be left from the run before.
      FakePlatform p;
      p.files["IN.TXT"] = "x\r\n";
      // Tests whether there is a text, not whether it is empty: the "empty file" row must still
      // create a ZANTRIX.CFG of no bytes, while nullopt must create none.
      if (c.config) p.files["ZANTRIX.CFG"] = *c.config;
      if (*c.env) p.env["ZANTRIX"] = c.env;
      // Present in all the runs, but only the row whose variable holds etc/E.cfg leads to it.
      p.files["etc/E.cfg"] = "[ZANTRIX]\r\n[LATIN]\r\n[LATIN]\r\n;\r\n";
      // A copy, because the row is constant and serves for both levels.
      std::vector<std::string> words = c.words;
      if (quiet) words.insert(words.begin(), "/q");
      EXPECT_EQ(RunOn(p, words), c.status);
      std::vector<std::string> expected;
      // In a quiet run the expected lines stay empty, which equals SplitLines of empty output.
      if (!quiet) {
        expected.push_back(kBanner);
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
      }
      EXPECT_EQ(SplitLines(p.out), expected);
      EXPECT_EQ(p.err, c.err);
      EXPECT_EQ(p.files.count("OUT.TXT"), 0u) << "nothing written before the output step";
      // A run that stops early must still close what it opened and, by the next check, give back
      // the memory it reserved.
      EXPECT_EQ(p.open_files, 0);
      EXPECT_EQ(p.reserved, 0);
    }
  }
}

// Declared ahead of its definition further down because the code-page test uses it before that
// point. Both stand in the same unnamed namespace, so they are the same function.
std::string ExampleFile(const std::string& name);

// The table checks after the output step: the status and its message as ever, the
// output holding the maker's name, and the reason on standard error at every level.
TEST_F(ConfigRunTest, TableFailuresSayWhy) {
  // The beginning shared by the recursion reasons. A row adds the two strings and their entry
  // numbers, and kAllow closes the sentence.
  const std::string kWhere = "zantrix: in [LATIN] of ZANTRIX.CFG the search string ";
  const std::string kAllow = "; text mode refuses such a table, binary mode (/b) allows it\n";
  // Unlike the rows of the test above, these have a configuration that loads, so the runs get as
  // far as checking the table and there is no variable to set.
  const struct {
    const char* name;
    std::string config;
    // Switches and title alone; the loop adds the two file names behind them.
    std::vector<std::string> words;
    int status;
    std::vector<std::string> lines;  // after the banner and the "* Using " line
    std::string err;
  } kCases[] = {
      {"recursion", ConfigWithSection("LATIN", {"0 a xby", "0 b c"}), {"latin"}, 4,
       {"* Recoursive declaration"}, kWhere + "\"b\" of entry 2 occurs in the replacement "
                                             "\"xby\" of entry 1" + kAllow},
      // Entries are named by their place in the section, a dropped one counted.
      {"recursion behind a dropped entry",
       ConfigWithSection("LATIN", {"0 ~ q", "0 q r", "0 a xby", "0 s t", "0 by c"}), {"latin"},
       4, {"* Warning: empty strings", "* Recoursive declaration"},
       kWhere + "\"by\" of entry 5 occurs in the replacement \"xby\" of entry 3" + kAllow},
      {"recursion the other way round", ConfigWithSection("LATIN", {"0 b a", "0 c b"}),
       {"/r", "latin"}, 4, {"* Recoursive declaration"},
       kWhere + "\"b\" of entry 2 occurs in the replacement \"b\" of entry 1" + kAllow},
      // The strings are shown as the file writes them, a long one cut.
      {"recursion on escaped bytes",
       ConfigWithSection("LATIN", {"0 x a~00b~7E" + std::string(50, 'z'), "0 ~00 y"}),
       {"latin"}, 4, {"* Recoursive declaration"},
       kWhere + "\"~00\" of entry 2 occurs in the replacement \"a~00b~7E" +
           std::string(32, 'z') + "...\" of entry 1" + kAllow},
      {"the one entry dropped", ConfigWithSection("LATIN", {"0 ~ a"}), {"latin"}, 6,
       {"* Warning: empty strings", "* Nothing to do"},
       "zantrix: the one entry of [LATIN] of ZANTRIX.CFG has the search string ~ alone, which "
       "drops an entry, so none is left\n"},
      {"both entries dropped", ConfigWithSection("LATIN", {"0 ~ a", "0 ~ b"}), {"latin"}, 6,
       {"* Warning: empty strings", "* Nothing to do"},
       "zantrix: both entries of [LATIN] of ZANTRIX.CFG have the search string ~ alone, which "
       "drops an entry, so none is left\n"},
      {"every entry dropped the other way round",
       ConfigWithSection("LATIN", {"0 a ~", "0 b ~", "0 ~ ~"}), {"/r", "latin"}, 6,
       {"* Warning: empty strings", "* Nothing to do"},
       "zantrix: all 3 entries of [LATIN] of ZANTRIX.CFG have the search string ~ alone (with "
       "/r the last string of an entry line), which drops an entry, so none is left\n"},
  };
  for (const auto& c : kCases) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
      FakePlatform p;
      p.files["IN.TXT"] = "x\r\n";
      p.files["ZANTRIX.CFG"] = c.config;
      std::vector<std::string> words = c.words;
      // /q goes to the front and the file names to the end, so a row of {"/r", "latin"} becomes /q
      // /r latin IN.TXT OUT.TXT.
      if (quiet) words.insert(words.begin(), "/q");
      for (const char* w : {"IN.TXT", "OUT.TXT"}) words.push_back(w);
      EXPECT_EQ(RunOn(p, words), c.status);
      std::vector<std::string> expected;
      if (!quiet) {
        // All the rows read ZANTRIX.CFG, so the "Using" line is added here and not repeated in the
        // rows.
        expected = {kBanner, "* Using ZANTRIX.CFG"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
      }
      EXPECT_EQ(SplitLines(p.out), expected);
      EXPECT_EQ(p.err, c.err);
      EXPECT_EQ(p.files["OUT.TXT"], "Quorvane Systems Limited");
      EXPECT_EQ(p.open_files, 0);
      EXPECT_EQ(p.reserved, 0);
    }
  }
}

// The shipped code-page tables are binary-only: run without /b, the reason says so.
TEST_F(ConfigRunTest, CodePageTableWithoutBinaryModeSaysWhy) {
  platform.files["CWI2.CFG"] = ExampleFile("CWI2.CFG");
  // The fourth name selects the configuration file. With /b left out the table is held to the rule
  // of text mode, and the run ends with status 4.
  EXPECT_EQ(Run({"CWI2UTF8", "IN.TXT", "OUT.TXT", "CWI2.CFG"}), 4);
  // Just the last line is checked, since this test is about how the run ends.
  EXPECT_EQ(Out().back(), "* Recoursive declaration");
  // The search string is the single byte 87, and the replacement of entry 1 is the two bytes C3
  // 87, so the match is on its second byte. A table that turns single bytes into longer sequences
  // meets this easily.
  EXPECT_EQ(platform.err,
            "zantrix: in [CWI2UTF8] of CWI2.CFG the search string \"~87\" of entry 8 occurs in "
            "the replacement \"~C3~87\" of entry 1; text mode refuses such a table, binary mode "
            "(/b) allows it\n");
}

TEST_F(ConfigRunTest, EmptySectionAtStatisticsLevel) {
  platform.files["ZANTRIX.CFG"] = "[ZANTRIX]\r\n[LATIN]\r\n[LATIN]\r\n;\r\n";
  EXPECT_EQ(Run({"/s", "latin", "IN.TXT", "OUT.TXT"}), 6);
  const std::vector<std::string> out = Out();
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[3], "* Found: [LATIN] in ZANTRIX.CFG");
  EXPECT_EQ(out[6], "* 0 items read from [LATIN]");
  EXPECT_EQ(out[7], "* Nothing to do");
}

// Every fallible call of a run is failed once; those on the configuration file end
// with status 2 up to the header check and with the configuration failure after it.
TEST_F(ConfigRunTest, EachConfigurationFileFailure) {
  const std::string config = ConfigWithSection("LATIN", {"0 colour color"});
  std::vector<std::string> seen;
  // k is the number of the call that fails, so the loop moves the failure through the run one call
  // at a time. The break below is the normal way out, and 400 is a bound in case it is not
  // reached.
  for (int k = 1; k < 400; ++k) {
    FakePlatform p;
    p.files["IN.TXT"] = "x\r\n";
    p.files["ZANTRIX.CFG"] = config;
    p.fail_at = k;
    const int status = RunOn(p, {"latin", "IN.TXT", "OUT.TXT"});
    // An empty name means the run ended before its k-th fallible call, so a larger k would find
    // nothing either.
    if (p.failed_operation.empty()) break;  // past the last fallible call
    // Failures on the other files are passed over. The text names the operation and the file, as
    // in "read ZANTRIX.CFG".
    if (p.failed_operation.find("ZANTRIX.CFG") == std::string::npos) continue;
    seen.push_back(p.failed_operation);
    SCOPED_TRACE(std::to_string(seen.size()) + ": " + p.failed_operation);
    // The current failure is already in the list, so the sizes 1 to 3 are the open, read and close
    // of the first pass, which checks the header. Sizes 4 to 6 are the second pass. If the number
    // of calls in the first pass changes, this 3 has to change too.
    const bool header_check = seen.size() <= 3;
    EXPECT_EQ(status, header_check ? 2 : 15);
    if (header_check) {
      EXPECT_EQ(SplitLines(p.out).back(), "* Cannot open file <ZANTRIX.CFG>");
      // A result of 0 from rfind with position 0 means that the text starts with these words. The
      // operation between "cannot" and the file name is left open, since it differs among the
      // three calls.
      EXPECT_EQ(p.err.rfind("zantrix: cannot ", 0), 0u) << p.err;
      EXPECT_NE(p.err.find(" ZANTRIX.CFG"), std::string::npos) << p.err;
      EXPECT_NE(p.err.find(": Input/output error\n"), std::string::npos) << p.err;
    } else {
      // After the header check just the beginning and the file name are fixed, not the wording
      // between them.
      EXPECT_EQ(p.err.rfind("zantrix: ", 0), 0u);
      EXPECT_NE(p.err.find("ZANTRIX.CFG"), std::string::npos) << p.err;
    }
    EXPECT_EQ(p.open_files, 0);
    EXPECT_EQ(p.reserved, 0);
  }
  // Pins down the calls themselves: two passes of open, read and close. It also catches a loop
  // that ended too soon or skipped a failure, which the checks inside the loop could not notice.
  EXPECT_EQ(seen, (std::vector<std::string>{"open ZANTRIX.CFG", "read ZANTRIX.CFG",
                                            "close ZANTRIX.CFG", "open ZANTRIX.CFG",
                                            "read ZANTRIX.CFG", "close ZANTRIX.CFG"}));
}

// Bad files get their status and one line of reason: random bytes, NUL bytes, lines
// of thousands of characters and tens of megabytes are read through to the end.
TEST_F(ConfigRunTest, RandomBytes) {
  // The seed makes the run repeatable with one library. The standard fixes the numbers of mt19937
  // but not those of uniform_int_distribution, so the sizes can differ between libraries and the
  // checks must hold for any bytes.
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    const size_t size = std::uniform_int_distribution<size_t>(1, 300000)(random);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      // Draws of 0 to 255 stand for themselves, NUL included, and 256 to 299 become CR. That makes
      // 45 draws of 300 a CR, so a CR LF pair turns up about once in 2000 bytes instead of once in
      // 65536.
      const unsigned draw = random() % 300;
      c = draw >= 256 ? '\r' : static_cast<char>(draw);  // more line ends than chance gives
    }
    // Alone, the first significant line is no header; behind a header, no line is
    // the marker of a title with Z in it.
    for (bool with_header : {false, true}) {
      SCOPED_TRACE("round " + std::to_string(round) + (with_header ? ", behind a header" : ""));
      FakePlatform p;
      p.files["IN.TXT"] = "x\r\n";
      p.files["ZANTRIX.CFG"] = (with_header ? "[ZANTRIX]\r\n" : "") + bytes;
      const int status = RunOn(p, {"ZZZZ", "IN.TXT", "OUT.TXT"});
      const std::string last = SplitLines(p.out).back();
      // Behind a header the section [ZZZZ] is not found, so the status must be 3. Without one, two
      // results are right: 3 if the file ends at or before its first significant line, 5 if more
      // lines follow. The bytes decide which, so the status picks the message to expect.
      if (with_header || status == 3) {
        EXPECT_EQ(status, 3);
        EXPECT_EQ(last, "* Unexpexted end of configuration file");
      } else {
        EXPECT_EQ(status, 5);
        EXPECT_EQ(last, "* Configuration file is corrupt");
      }
      // One reason, whatever the bytes.
      EXPECT_EQ(p.err.rfind("zantrix: ", 0), 0u) << p.err;
      // The first newline is the last character, so the reason is a single finished line. On empty
      // text both sides would be npos and agree; the check of the beginning above is what fails
      // then.
      EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
    }
  }
}

TEST_F(ConfigRunTest, HugeFileWithLongLinesAndNulBytes) {
  // About 20 MB of significant lines of 3000 characters, NUL bytes among them.
  std::string block = "0 ";
  // The text behind "0 " has a NUL at every seventh place and letters elsewhere, with no blank
  // that could split it. Code that treated the line as a C string would stop at its first
  // character.
  for (int i = 0; i < 3000; ++i) block += (i % 7 == 0) ? '\0' : static_cast<char>('a' + i % 26);
  block += "\r\n";
  std::string body;
  // The loop stops at the first size of 20 MiB or more, so it overshoots by less than a block, and
  // one block of extra room spares a reallocation.
  body.reserve((20u << 20) + block.size());
  while (body.size() < (20u << 20)) body += block;

  {
    // This platform goes out of scope before the second run, so its 40 MB are not held along with
    // the next file. It has no IN.TXT, as the run ends in the configuration steps.
    FakePlatform p;
    p.files["ZANTRIX.CFG"] = "[ZANTRIX]\r\n" + body + body + ";\r\n";
    EXPECT_EQ(RunOn(p, {"huge", "IN.TXT", "OUT.TXT"}), 3);
    EXPECT_EQ(SplitLines(p.out).back(), "* Unexpexted end of configuration file");
  }
  // The same lines in front of the section, and as its first 512 entries.
  platform.files["ZANTRIX.CFG"] = "[ZANTRIX]\r\n" + body + "[HUGE]\r\n" + body + "[HUGE]\r\n;\r\n";
  EXPECT_EQ(Run({"/s", "huge", "IN.TXT", "OUT.TXT"}), 0);
  const std::vector<std::string> out = Out();
  ASSERT_GE(out.size(), 9u);
  EXPECT_EQ(out[3], "* Found: [HUGE] in ZANTRIX.CFG");
  // The body has 6982 lines of 3004 bytes. The first 512 are kept and the rest are read past until
  // the closing marker. At 255 bytes an entry, the strings take 512 * 255 = 130560 bytes.
  EXPECT_EQ(out[6], "* 512 items read from [HUGE]");
  EXPECT_EQ(out[7], "* Warning: too many strings");
  // Every entry is cut at 255 characters: the mode, a blank and 253 characters
  // without a blank, so an empty first string and a second of 253.
  EXPECT_EQ(out[8], "* " + std::to_string(512 * ((0 + 1) + (253 + 1))) +
                        " Bytes allocated for strings");
}

std::string ExampleFile(const std::string& name) {
  // Binary mode keeps the bytes as they are on disk. The line ends matter here, since a
  // configuration file with LF alone is refused.
  std::ifstream in(std::string(ZANTRIX_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void. If the
  // file does not open, the failure is recorded and an empty string is returned.
  EXPECT_TRUE(in.good()) << name;
  // Stream buffer iterators copy all the bytes; istream_iterator would skip blanks and line ends.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every section of the shipped example loads and passes the table checks in both
// directions, in the mode it is written for.
TEST_F(ConfigRunTest, ExampleSectionsLoad) {
  const std::string config = ExampleFile("ZANTRIX.CFG");
  const struct {
    const char* title;
    bool binary;
    // The number of entry lines, the same in both directions: the count is printed for what was
    // read, so an entry dropped under /r is still in it. CLEANUP therefore gives 3 with /rs too.
    int entries;
    bool reverse_drops;  // deleting entries have no way back: /r drops them
  } kSections[] = {
      {"SPELLING", false, 22, false}, {"TYPOS", false, 5, false}, {"NOISE", false, 2, false},
      {"TOUNIX", true, 1, false},     {"TODOS", true, 2, false},  {"CLEANUP", true, 3, true},
  };
  for (const auto& section : kSections) {
    // Two switches may share one word, so /rs is /r and /s. Both directions need the s, which
    // prints the item count checked below.
    for (const char* direction : {"/s", "/rs"}) {
      SCOPED_TRACE(std::string(section.title) + " " + direction);
      FakePlatform p;
      p.files["ZANTRIX.CFG"] = config;
      p.files["IN.TXT"] = "-\r\n";  // nothing to replace, so nothing is asked
      std::vector<std::string> words = {direction, section.title, "IN.TXT", "OUT.TXT"};
      if (section.binary) words.insert(words.begin(), "/b");
      EXPECT_EQ(RunOn(p, words), 0) << p.out;
      EXPECT_NE(p.out.find("* " + std::to_string(section.entries) + " items read from [" +
                           section.title + "]\n"),
                std::string::npos)
          << p.out;
      // The std::string makes this a comparison of text; two char pointers would be compared by
      // address.
      const bool dropped = section.reverse_drops && direction == std::string("/rs");
      // Compares presence with expectation, so a warning where none is due fails as well as one
      // that does not come.
      EXPECT_EQ(p.out.find("* Warning: empty strings\n") != std::string::npos, dropped) << p.out;
      EXPECT_EQ(p.out.find("too many"), std::string::npos) << p.out;
    }
  }
}

// The first command of the README: the letter comes out in American spelling, with
// the switched-off entry left alone.
TEST_F(ConfigRunTest, ExampleLetter) {
  platform.files["ZANTRIX.CFG"] = ExampleFile("ZANTRIX.CFG");
  const std::string letter = ExampleFile("LETTER.TXT");
  platform.files["LETTER.TXT"] = letter;
  // The output name is already taken, and /o lets the run replace the file. The comparison at the
  // end shows that nothing of "old" is left.
  platform.files["LETTER.OUT"] = "old";
  EXPECT_EQ(Run({"/o", "/s", "SPELLING", "LETTER.TXT", "LETTER.OUT"}), 0);
  // The expected letter is made from the shipped one by the replacements below, so the rest of its
  // text is compared unchanged, byte for byte.
  std::string expected = letter;
  const std::pair<std::string, std::string> kWords[] = {
      {"colour", "color"},       {"favourite", "favorite"}, {"neighbour", "neighbor"},
      {"honour", "honor"},       {"labour", "labor"},       {"organise", "organize"},
      {"realise", "realize"},    {"apologise", "apologize"}, {"centre", "center"},
      {"theatre", "theater"},    {"travelled", "traveled"}, {"cancelled", "canceled"},
      {"defence", "defense"},    {"jewellery", "jewelry"},  {"aluminium", "aluminum"},
      {"programme", "program"},  {"cheque", "check"},       {"licence", "license"},
      {"tyre", "tire"},
  };
  for (const auto& [british, american] : kWords) {
    // The word must occur in the letter, since replace would throw on a position of npos.
    const size_t at = expected.find(british);
    ASSERT_NE(at, std::string::npos) << british << " is in the letter";
    expected.replace(at, british.size(), american);
    // Only the first place was changed, so a second one would still be found here. One occurrence
    // of each of the 19 words is also what makes the summary line below say 19 items.
    EXPECT_EQ(expected.find(british), std::string::npos) << british << " once only";
  }
  // This word is not in the list above, so it must come through the run as it is.
  EXPECT_NE(expected.find("aeroplane"), std::string::npos);
  EXPECT_EQ(platform.files["LETTER.OUT"], expected);
  EXPECT_NE(platform.out.find("* 19 items replaced and 1 item skipped in LETTER.TXT\n"),
            std::string::npos)
      << platform.out;
}

}  // namespace
}  // namespace zantrix::testing
