/*
 * Checks how the configuration file is found and read, from single fields up to whole runs,
 * against a FakePlatform that holds the files as strings. The parsing functions are called
 * directly with tables of input and expected result. Whole runs go through LocateConfigFile, which
 * settles the name, and then ReadConfiguration, which opens that name and fills the pair table, so
 * the order of the two matters. A step that ends the run throws RunEnd, and its status is turned
 * into a number that a table can list beside kPassed. The tables of whole runs build a new
 * platform and run for each case, so that output, failure points and stored entries do not carry
 * over.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.h"
#include "lines/text_reader.h"
#include "platform/fake_platform.h"

namespace zantrix {
namespace {

// ExitCode has an unsigned underlying type, so a negative number cannot be mistaken for a status,
// not even for kSuccess, which is 0.
constexpr int kPassed = -1;  // the step returned instead of ending the run

// The explicit length keeps NUL bytes; a string built from the bare literal would stop at the
// first one. n must count the bytes of the literal by hand: "9 a\0b c\0" is 8.
std::string Bytes(const char* data, size_t n) { return std::string(data, n); }

// Joins lines with CR LF after each.
std::string Dos(std::initializer_list<std::string> lines) {
  // The text ends right behind the last line given, which the reader takes for an early end. A
  // closing "" in the list adds one more CR LF and so puts text behind the line before it: {"a",
  // ""} gives "a\r\n\r\n", where "a" may be taken, while {"a"} alone may not.
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The fields are cut from the front, and what is left is the second string, so a line with too few
// blanks loses its first string and not its second. "7 a " is trimmed to "7 a"; the mode takes
// "7", no blank is left for the first string, and "a" becomes the second. A tab does not separate:
// in "1\tabc def" the mode field is "1\tabc", which is no number and gives 0.
TEST(ParseEntryLineTest, Table) {
  const struct {
    std::string line;
    int mode;
    std::string first;
    std::string second;
  } kCases[] = {
      {"1 colour color", 1, "colour", "color"},
      {"  101   teh   the", 101, "teh", "the"},
      {"0 and or else", 0, "and", "or else"},
      {"$FF a b", 255, "a", "b"},
      {"-1 a b", 255, "a", "b"},
      {"256 a b", 0, "a", "b"},
      {"x a b", 0, "a", "b"},
      {"5 abc", 5, "", "abc"},
      {"abc", 0, "", "abc"},
      {"12", 0, "", "12"},
      {"     ", 0, "", ""},
      {"", 0, "", ""},
      {"1\tabc def", 0, "", "def"},
      {"1 a\tb c\td", 1, "a\tb", "c\td"},
      {"7 a  b   c  ", 7, "a", "b   c"},
      {"7 a ", 7, "", "a"},
      {"3 ~ ~", 3, "~", "~"},
      {"2 ~E1 a", 2, "~E1", "a"},
      {"[LATIN] ", 0, "", "[LATIN]"},
      {Bytes("9 a\0b c\0", 8), 9, Bytes("a\0b", 3), Bytes("c\0", 2)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    const EntryLine entry = ParseEntryLine(c.line);
    EXPECT_EQ(entry.mode, c.mode);
    EXPECT_EQ(entry.first, c.first);
    EXPECT_EQ(entry.second, c.second);
  }
}

TEST(ParseEntryLineTest, LongestFields) {
  // A 255-character line: three fields leave the first string 251 characters at most,
  // and only a line without a blank gives a 255-character second string.
  const std::string three = "1 " + std::string(251, 'a') + " b";
  // The two blanks, the one-digit mode and the one-character second string take 4 of the 255
  // characters, which leaves 251.
  EXPECT_EQ(ParseEntryLine(three).first.size(), 251u);
  EXPECT_EQ(ParseEntryLine(std::string(255, 'z')).second, std::string(255, 'z'));
}

// A rejected field and a number whose low 8 bits are zero both give 0, so the rows on either side
// of a limit matter most. "2147483647" is in range and gives 255, while "2147483648" is rejected.
// "-156" negates 156 in 32 bits, and its low byte is 256 - 156 = 100. Leading zeros do not count
// against the range, because the limit is tested on the value and not on the number of digits.
TEST(ParseModeTest, Table) {
  const struct {
    const char* field;
    int mode;
  } kCases[] = {
      {"0", 0},           {"1", 1},           {"255", 255},        {"256", 0},
      {"257", 1},         {"-1", 255},        {"-156", 100},       {"+5", 5},
      {"007", 7},         {"0000000000000000000001", 1},           {"2147483647", 255},
      {"2147483648", 0},  {"-2147483648", 0}, {"-2147483647", 1},  {"-2147483649", 0},
      {"99999999999", 0}, {"$FF", 255},       {"$ff", 255},        {"$0", 0},
      {"$101", 1},        {"$FFFFFFFF", 255}, {"$FFFFFF65", 101},  {"$000000000FF", 255},
      {"$100000000", 0},  {"$1FFFFFFFF", 0},  {"-$1", 255},        {"+$10", 16},
      {"-$FFFFFFFF", 1},  {"", 0},            {"+", 0},            {"-", 0},
      {"$", 0},           {"-$", 0},          {"$-1", 0},          {"+-1", 0},
      {"--1", 0},         {"0x10", 0},        {"1.5", 0},          {"12a", 0},
      {"$G", 0},          {"$1G", 0},         {"1\t", 0},          {"ABC", 0},
      {"\xB3", 0},        {"101", 101},       {"199", 199},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("field \"") + c.field + "\"");
    EXPECT_EQ(ParseMode(c.field), c.mode);
  }
}

// Each row runs through the std::string form and the WorkLine form, which are written separately
// and must agree. Text made of c alone must come out empty in both. No row is longer than 255
// characters, since Assign would cut it and the two results would differ for that reason.
TEST(TrimCharTest, BothForms) {
  const struct {
    std::string text;
    char c;
    std::string result;
  } kCases[] = {
      {"  [LATIN]  ", ' ', "[LATIN]"},
      {"[LATIN]", ' ', "[LATIN]"},
      {"   ", ' ', ""},
      {"", ' ', ""},
      {" a b ", ' ', "a b"},
      {"\t a \t", ' ', "\t a \t"},
      {"xxaxbxx", 'x', "axb"},
      {std::string(255, ' '), ' ', ""},
      {" " + std::string(253, 'q') + " ", ' ', std::string(253, 'q')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    std::string text = c.text;
    TrimChar(text, c.c);
    EXPECT_EQ(text, c.result);
    WorkLine line;
    line.Assign(c.text);
    TrimChar(line, c.c);
    EXPECT_EQ(line.view(), c.result);
  }
}

// The cut applies after the brackets are added. "ABCDEFGH" makes exactly 10 characters and keeps
// its closing bracket; "ABCDEFGHI" makes 11 and loses it. Titles that share their first nine
// letters therefore lead to the same section.
TEST(BuildSectionMarkerTest, Table) {
  const struct {
    const char* title;
    const char* marker;
  } kCases[] = {
      {"LATIN", "[LATIN]"},       {"latin", "[LATIN]"},          {"ABCDEFGH", "[ABCDEFGH]"},
      {"ABCDEFGHI", "[ABCDEFGHI"}, {"ABCDEFGHIJK", "[ABCDEFGHI"}, {"x", "[X]"},
      {"", "[]"},                 {"a b", "[A B]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(BuildSectionMarker(c.title), c.marker) << c.title;
  }
}

// What a run hands the configuration reader.
struct ConfigRun {
  // p is kept by reference and must outlive the run.
  explicit ConfigRun(FakePlatform& p) : platform(p), console(p, settings.verbosity), table(p) {}

  void Locate(const std::string& word) {
    LocateConfigFile(platform, console, word, &name);
  }
  void Read(const std::string& title) {
    // The settings are read at the time of the call, so a test may change reverse after the run is
    // built. The memory mark is 0 because no test here looks at the memory figures.
    ReadConfiguration(platform, console, name, ConfigRequest{title, settings.reverse, 0}, &table);
  }

  FakePlatform& platform;
  RunSettings settings;
  // Must stay declared behind settings: members are built in this order, and the console's
  // constructor is given settings.verbosity.
  Console console;
  ConfigFileName name;
  PairTable table;
};

// LocateConfigFile then ReadConfiguration; the status the run ended with, or kPassed.
int LocateAndRead(ConfigRun& run, const std::string& title, const std::string& word = "") {
  // Only RunEnd is caught, so any other exception still fails the test instead of passing for a
  // status. When Locate ends the run, Read is not reached.
  try {
    run.Locate(word);
    run.Read(title);
  } catch (const RunEnd& end) {
    return static_cast<int>(end.status);
  }
  return kPassed;
}

// The reader's inputs on the fake, with a configuration file to read.
class ConfigTest : public ::testing::Test {
 protected:
  int Read(const std::string& title, const std::string& word = "") {
    return LocateAndRead(reading, title, word);
  }

  using Entry = std::tuple<int, std::string, std::string>;  // mode, search, replacement
  // Lists the pairs by index, which is the order they were stored in, so a comparison also checks
  // that the file's order is kept.
  std::vector<Entry> Entries() const {
    std::vector<Entry> entries;
    for (int i = 0; i < reading.table.PairCount(); ++i) {
      const ReplacementPair& p = reading.table.Pair(i);
      entries.emplace_back(p.mode, p.search, p.replacement);
    }
    return entries;
  }

  FakePlatform platform;
  // Built from platform, which has to be declared before it.
  ConfigRun reading{platform};
};

// Reads significant lines until one says the text ended too early behind it.
TEST_F(ConfigTest, ReadSignificantLine) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;  // the lines taken before the one the text ends behind
  } kCases[] = {
      {"empty file", "", {}},
      {"comments only", Dos({";a", "", ";b"}), {}},
      {"one line, nothing behind", Dos({"a"}), {}},
      {"one line and an empty line", Dos({"a", ""}), {"a"}},
      {"skips wherever they stand", Dos({"", ";x", "a", ";", "", "b", ";"}), {"a", "b"}},
      {"blank lines and blank comments are significant", Dos({"   ", " ;x", ""}),
       {"   ", " ;x"}},
      {"no line end at the end", "a\r\nb\r\nc", {"a", "b"}},
      {"LF alone is one line", "a\nb\nc\n", {}},
      {"lone CR ends a line", "a\rb\r;", {"a", "b"}},
      {"Ctrl-Z ends the text", "a\r\nb\r\n\x1A;\r\n;\r\n", {"a"}},
      {"Ctrl-Z inside a line", "a\r\nb\x1A;\r\n", {"a"}},
      {"the text ends while skipping", Dos({"a", ";", ""}), {"a"}},
  };
  // The line behind which the text ends is returned with ended set and is left out of the list,
  // which is why the single line of "one line, nothing behind" is not expected. In "the text ends
  // while skipping", "a" counts because a comment follows it; the next call then runs into the end
  // while it skips.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    p.files["C"] = c.text;
    std::unique_ptr<InFile> file;
    ASSERT_TRUE(p.OpenRead("C", &file).ok());
    TextReader reader(*file);
    std::vector<std::string> lines;
    bool ended = false;
    // The bound keeps a reader that does not reach its end from hanging the test; the check of
    // ended behind the loop tells that case from a proper end.
    for (int i = 0; i < 100 && !ended; ++i) {
      WorkLine line;
      ASSERT_TRUE(ReadSignificantLine(reader, &line, &ended).ok());
      if (!ended) lines.emplace_back(line.view());
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(ConfigTest, ReadFailureIsReturnedNotTakenForTheEnd) {
  platform.files["C"] = Dos({"a", "b"});
  std::unique_ptr<InFile> file;
  ASSERT_TRUE(platform.OpenRead("C", &file).ok());
  TextReader reader(*file);
  // Set after the file is open, so that the next fallible call, the read, is the one that fails.
  platform.fail_at = platform.fallible_calls + 1;
  WorkLine line;
  bool ended = false;
  EXPECT_FALSE(ReadSignificantLine(reader, &line, &ended).ok());
  // ReadSignificantLine returns the failure before it writes *ended, so the value from before the
  // call must still stand.
  EXPECT_FALSE(ended);
  EXPECT_EQ(platform.out, "");
}

// The file of the format description, line by line.
const std::string kLatinGreek = Dos({"; replacement tables", "[ZANTRIX]", "", "[LATIN]",
                                     "1 colour color", "0 ~E1 a", "[LATIN]", "[GREEK]",
                                     "0 x y", "[GREEK]", ";"});

// The expected status shows which step ends the run. A text with LF alone gives 3 and not 5,
// because it is read as one line with nothing behind it, and that is found before the line is
// compared with the header. The search starts at the header line, so the title "zantrix" opens its
// section there and "[LATIN]" inside it is stored as an entry. In the long entry, "2 ab " takes 5
// of the 255 characters, which leaves 250 for the second string.
TEST_F(ConfigTest, Sections) {
  using E = Entry;
  const struct {
    const char* name;
    std::string text;
    std::string title;
    int status;
    std::vector<Entry> entries;
  } kCases[] = {
      {"first section", kLatinGreek, "LATIN", kPassed,
       {E{1, "colour", "color"}, E{0, "~E1", "a"}}},
      {"second section", kLatinGreek, "GREEK", kPassed, {E{0, "x", "y"}}},
      {"title upper-cased", kLatinGreek, "latin", kPassed,
       {E{1, "colour", "color"}, E{0, "~E1", "a"}}},
      {"marker must be upper case", Dos({"[ZANTRIX]", "[latin]", "0 a b", "[latin]", ""}),
       "latin", 3, {}},
      {"missing section", kLatinGreek, "ROMAN", 3, {}},
      {"title of the header",
       Dos({"[ZANTRIX]", "0 a b", "[LATIN]", "[ZANTRIX] ", "[ZANTRIX]", "0 c d", ""}),
       "zantrix", kPassed,
       {E{0, "a", "b"}, E{0, "", "[LATIN]"}, E{0, "", "[ZANTRIX]"}}},
      {"opening marker between blanks",
       Dos({"[ZANTRIX]", "   [LATIN]  ", "0 a b", "[LATIN]", ""}), "LATIN", kPassed,
       {E{0, "a", "b"}}},
      {"closing with a blank is an entry",
       Dos({"[ZANTRIX]", "[LATIN]", "0 a b", "[LATIN] ", " [LATIN]", "[LATIN]", ""}), "LATIN",
       kPassed, {E{0, "a", "b"}, E{0, "", "[LATIN]"}, E{0, "", "[LATIN]"}}},
      {"nine-character title", Dos({"[ZANTRIX]", "[ABCDEFGHI]", "0 a b", "[ABCDEFGHI]",
                                    " [ABCDEFGHI ", "0 c d", "[ABCDEFGHI", ""}),
       "abcdefghijk", kPassed, {E{0, "c", "d"}}},
      {"blank line is an entry, comments are not",
       Dos({"[ZANTRIX]", "[LATIN]", ";c", "  ", "", "1\tabc def", "[LATIN]", ""}), "LATIN",
       kPassed, {E{0, "", ""}, E{0, "", "def"}}},
      {"lines after the closing line are not read",
       Dos({"[ZANTRIX]", "[LATIN]", "0 a b", "[LATIN]", "garbage", "[LATIN]"}) + "\x1A", "LATIN",
       kPassed, {E{0, "a", "b"}}},
      {"closing line is the last line", Dos({"[ZANTRIX]", "[LATIN]", "0 a b", "[LATIN]"}),
       "LATIN", 3, {}},
      {"closing line then Ctrl-Z", Dos({"[ZANTRIX]", "[LATIN]", "0 a b", "[LATIN]"}) + "\x1A;",
       "LATIN", 3, {}},
      {"closing line then an empty line",
       Dos({"[ZANTRIX]", "[LATIN]", "0 a b", "[LATIN]", ""}), "LATIN", kPassed,
       {E{0, "a", "b"}}},
      {"no closing line", Dos({"[ZANTRIX]", "[LATIN]", "0 a b", "0 c d", ""}), "LATIN", 3, {}},
      {"empty section", Dos({"[ZANTRIX]", "[LATIN]", "[LATIN]", ";"}), "LATIN", 6, {}},
      {"comments before the header", Dos({";x", "", ";", "[ZANTRIX]", "[A]", "0 a b", "[A]", ""}),
       "A", kPassed, {E{0, "a", "b"}}},
      {"blank before the header", Dos({" [ZANTRIX]", "[A]", "0 a b", "[A]", ""}), "A", 5, {}},
      {"blank after the header", Dos({"[ZANTRIX] ", "[A]", "0 a b", "[A]", ""}), "A", 5, {}},
      {"header in lower case", Dos({"[zantrix]", "[A]", "0 a b", "[A]", ""}), "A", 5, {}},
      {"other first line", Dos({"[A]", "[ZANTRIX]", "[A]", "0 a b", "[A]", ""}), "A", 5, {}},
      {"NUL in the header", Bytes("[ZANTRIX]\0\r\n;\r\n", 15), "A", 5, {}},
      {"header is the last line", Dos({";", "[ZANTRIX]"}), "A", 3, {}},
      {"header then comments", Dos({"[ZANTRIX]", ";", ""}), "A", 3, {}},
      {"empty file", "", "A", 3, {}},
      {"comments only", Dos({";", ""}), "A", 3, {}},
      {"lines end in LF alone", "[ZANTRIX]\n[A]\n0 a b\n[A]\n;\n", "A", 3, {}},
      {"lines end in CR alone", "[ZANTRIX]\r[A]\r0 a b\r[A]\r;\r", "A", kPassed,
       {E{0, "a", "b"}}},
      {"raw bytes kept", Dos({"[ZANTRIX]", "[A]", Bytes("0 a\0 \xFF~00", 9), "[A]", ""}), "A",
       kPassed, {E{0, Bytes("a\0", 2), "\xFF~00"}}},
      {"long entry cut at 255", Dos({"[ZANTRIX]", "[A]", "2 ab " + std::string(5000, 'c'), "[A]",
                                     ""}),
       "A", kPassed, {E{2, "ab", std::string(250, 'c')}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    ConfigRun run(p);
    p.files["ZANTRIX.CFG"] = c.text;
    const int status = LocateAndRead(run, c.title);
    EXPECT_EQ(status, c.status);
    // A run that ended may have stored pairs before it stopped: without a closing line, both
    // entries are in the table when status 3 comes. Its table is therefore not compared.
    if (status != kPassed) continue;
    std::vector<Entry> entries;
    for (int i = 0; i < run.table.PairCount(); ++i) {
      const ReplacementPair& pair = run.table.Pair(i);
      entries.emplace_back(pair.mode, pair.search, pair.replacement);
    }
    EXPECT_EQ(entries, c.entries);
    // The file is opened once for the header and once more for the section, and both must be
    // closed again.
    EXPECT_EQ(p.open_files, 0);
  }
}

// The swap concerns the slots and not the parsing. "5 abc" has an empty first string, so in
// reverse "abc" becomes the search string and the replacement is empty.
TEST_F(ConfigTest, ReverseDirectionSwapsTheSlots) {
  platform.files["ZANTRIX.CFG"] = Dos({"[ZANTRIX]", "[A]", "4 colour color", "5 abc", "[A]", ""});
  reading.settings.reverse = true;
  EXPECT_EQ(Read("A"), kPassed);
  EXPECT_EQ(Entries(), (std::vector<Entry>{{4, "color", "colour"}, {5, "abc", ""}}));
}

// n entry lines e0, e1, ... in section [A], then the given tail.
std::string SectionOf(int n, const std::string& tail) {
  // With an empty tail, the text ends right behind the last entry line.
  std::string text = Dos({"[ZANTRIX]", "[A]"});
  for (int i = 0; i < n; ++i) text += "0 e" + std::to_string(i) + " r\r\n";
  return text + tail;
}

// The reader takes one significant line beyond the full table, and that line too needs text behind
// it. With 513 entries and a closing line, the 513th is read but not stored, and since it is not
// the marker the warning is printed. With 600 entries, reading stops at that same line, so the
// missing closing line goes unnoticed. When the text ends behind the 513th, taking that line
// already ends the run with status 3.
TEST_F(ConfigTest, EntryLimit) {
  const struct {
    const char* name;
    std::string text;
    int status;
    int count;
    bool warning;
  } kCases[] = {
      {"511 and the closing line", SectionOf(511, Dos({"[A]", ""})), kPassed, 511, false},
      {"512 and the closing line", SectionOf(512, Dos({"[A]", ""})), kPassed, 512, false},
      {"512 and the closing line last", SectionOf(512, Dos({"[A]"})), 3, 0, false},
      {"513 and the closing line", SectionOf(513, Dos({"[A]", ""})), kPassed, 512, true},
      {"600, no closing line", SectionOf(600, ""), kPassed, 512, true},
      {"512, the text ends behind them", SectionOf(512, ""), 3, 0, false},
      {"513, the text ends behind them", SectionOf(513, ""), 3, 0, false},
      {"512 and a comment", SectionOf(512, Dos({";", ""})), 3, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    ConfigRun run(p);
    p.files["ZANTRIX.CFG"] = c.text;
    const int status = LocateAndRead(run, "A");
    EXPECT_EQ(status, c.status);
    if (status != kPassed) continue;
    ASSERT_EQ(run.table.PairCount(), c.count);
    EXPECT_EQ(run.table.Pair(0).search, "e0");
    // The last pair shows that the first entries are kept and the surplus is dropped: for 513
    // lines it is e511.
    EXPECT_EQ(run.table.Pair(c.count - 1).search, "e" + std::to_string(c.count - 1));
    EXPECT_EQ(p.out.find("* Warning: too many strings\n") != std::string::npos, c.warning);
  }
}

TEST_F(ConfigTest, Lookup) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> directories;
    std::string env;
    std::string word;
    int status;
    std::string out;
    std::string shown;
    std::string opened;
  } kCases[] = {
      {"default", {"ZANTRIX.CFG"}, {}, "", "", kPassed, "* Using ZANTRIX.CFG\n", "ZANTRIX.CFG",
       "ZANTRIX.CFG"},
      {"named, opened as typed", {"my.cfg"}, {}, "", "my.cfg", kPassed, "* Using MY.CFG\n",
       "MY.CFG", "my.cfg"},
      {"named file missing", {"ZANTRIX.CFG"}, {}, "", "my.cfg", 2,
       "* Cannot open file <MY.CFG>\n", "MY.CFG", "my.cfg"},
      {"default missing", {}, {}, "", "", 2, "* Cannot open file <ZANTRIX.CFG>\n", "ZANTRIX.CFG",
       "ZANTRIX.CFG"},
      {"directory is no file", {}, {"ZANTRIX.CFG"}, "", "", 2,
       "* Cannot open file <ZANTRIX.CFG>\n", "ZANTRIX.CFG", "ZANTRIX.CFG"},
      {"environment", {}, {}, "/etc/z/Tables.cfg", "", kPassed,
       "* Using ZANTRIX environment variable\n", "/etc/z/Tables.cfg", "/etc/z/Tables.cfg"},
      {"environment behind a directory", {}, {"ZANTRIX.CFG"}, "t.cfg", "", kPassed,
       "* Using ZANTRIX environment variable\n", "t.cfg", "t.cfg"},
      {"environment behind a missing named file", {}, {}, "t.cfg", "x.cfg", kPassed,
       "* Using ZANTRIX environment variable\n", "t.cfg", "t.cfg"},
      {"named file before the environment", {"x.cfg"}, {}, "t.cfg", "x.cfg", kPassed,
       "* Using X.CFG\n", "X.CFG", "x.cfg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    ConfigRun run(p);
    // Empty contents are enough, since the lookup asks whether the file exists and does not open
    // it.
    for (const std::string& f : c.files) p.files[f] = "";
    for (const std::string& d : c.directories) {
      // A directory is entered in both places: the path exists, yet it must not be accepted as a
      // file.
      p.files[d] = "";
      p.directories.insert(d);
    }
    if (!c.env.empty()) p.env["ZANTRIX"] = c.env;
    int status = kPassed;
    // Only the lookup runs here. A name taken from the environment passes even though no such file
    // is there, because opening it is left to the reader.
    try {
      run.Locate(c.word);
    } catch (const RunEnd& end) {
      status = static_cast<int>(end.status);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(p.out, c.out);
    // The name is checked after status 2 as well, since the lookup sets it from the word before it
    // tests the file.
    EXPECT_EQ(run.name.shown, c.shown);
    EXPECT_EQ(run.name.open, c.opened);
  }
}

// The lookup accepts the path and reports it; the failure comes later, when the header check opens
// the file. That is why both lines are printed.
TEST_F(ConfigTest, EnvironmentPathThatDoesNotExist) {
  platform.env["ZANTRIX"] = "/no/such.cfg";
  EXPECT_EQ(Read("A"), 2);
  EXPECT_EQ(platform.out,
            "* Using ZANTRIX environment variable\n* Cannot open file </no/such.cfg>\n");
}

// Every fallible operation of a configuration read, failed one at a time: until the
// header has been read and the file closed, a failure means the file cannot be
// opened; after it, the failure is reported on its own and ends the run.
TEST_F(ConfigTest, EachFailurePoint) {
  // The rows stand in the order of the calls: open, read and close for the header check, then open
  // and read for the section, one allocation for each of the two entries, and the last close.
  // Another entry in the text would need another allocation row, and a text larger than the read
  // buffer would need further read rows.
  const std::string text = Dos({"[ZANTRIX]", "[A]", "0 a b", "0 c d", "[A]", ""});
  const struct {
    const char* operation;
    int status;
  } kExpected[] = {
      {"open ZANTRIX.CFG", 2}, {"read ZANTRIX.CFG", 2},  {"close ZANTRIX.CFG", 2},
      {"open ZANTRIX.CFG", 15}, {"read ZANTRIX.CFG", 15}, {"allocate memory", 16},
      {"allocate memory", 16},  {"close ZANTRIX.CFG", 15},
  };
  int k = 0;
  for (const auto& e : kExpected) {
    ++k;
    SCOPED_TRACE("failure " + std::to_string(k) + ": " + e.operation);
    FakePlatform p;
    p.files["ZANTRIX.CFG"] = text;
    ConfigRun run(p);
    run.settings.verbosity = Verbosity::kQuiet;  // no console writes among the calls
    // Counted from here, so that calls made while the run was built do not shift the row numbers.
    p.fail_at = p.fallible_calls + k;
    const int status = LocateAndRead(run, "A");
    EXPECT_EQ(p.failed_operation, e.operation);
    EXPECT_EQ(status, e.status);
    EXPECT_EQ(p.open_files, 0);
    // Every failure has its one line on standard error; those of the file name it,
    // status 2 with the system's reason behind "Cannot open file".
    EXPECT_EQ(p.err.find("zantrix: "), 0u);
    // The first line feed is also the last character, so there is one line and it is complete.
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << "one line";
    // The message for status 16 is put together by StoreEntries and carries no error text of the
    // system, so the check for one leaves it out.
    if (e.status != 16) {
      EXPECT_NE(p.err.find(" ZANTRIX.CFG"), std::string::npos) << p.err;
      EXPECT_NE(p.err.find(": Input/output error\n"), std::string::npos) << p.err;
    }
  }
  // One more point would be past the reading.
  FakePlatform p;
  p.files["ZANTRIX.CFG"] = text;
  ConfigRun run(p);
  run.settings.verbosity = Verbosity::kQuiet;
  // k is still 8 from the loop, so the ninth call would fail. That it is not reached proves the
  // list above complete. Nothing catches RunEnd here, so a run that ends early fails the test too.
  p.fail_at = p.fallible_calls + k + 1;
  run.Locate("");
  run.Read("A");
  EXPECT_EQ(p.failed_operation, "");
}

TEST_F(ConfigTest, HeaderReadFailureNamesTheFileInUse) {
  // More than one buffer of comments before the header: the second read fails.
  std::string text;
  while (text.size() < 2 * TextReader::kBufferSize) text += ";" + std::string(200, '-') + "\r\n";
  // The comments fill at least two buffers, so the header is not reached by the first read, and
  // the second one fails while lines are still being skipped. This must come out as a file that
  // cannot be opened, status 2, and not as a text that ended early, status 3.
  platform.files["t.cfg"] = text + Dos({"[ZANTRIX]", "[A]", "0 a b", "[A]", ""});
  platform.env["ZANTRIX"] = "t.cfg";
  platform.fail_at = platform.fallible_calls + 3;  // open, read, read
  EXPECT_EQ(Read("A"), 2);
  EXPECT_EQ(platform.failed_operation, "read t.cfg");
  EXPECT_EQ(platform.out,
            "* Using ZANTRIX environment variable\n* Cannot open file <t.cfg>\n");
}

// The file exists, so the lookup settles on it and reports it before the header check finds that
// it cannot be read.
TEST_F(ConfigTest, UnreadableFile) {
  platform.files["ZANTRIX.CFG"] = kLatinGreek;
  platform.unreadable.insert("ZANTRIX.CFG");
  EXPECT_EQ(Read("LATIN"), 2);
  EXPECT_EQ(platform.out, "* Using ZANTRIX.CFG\n* Cannot open file <ZANTRIX.CFG>\n");
}

}  // namespace
}  // namespace zantrix
