// The input check, the output preparation and the deletion of the input: the groups
// on their own, and whole runs on the fake platform.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lines/text_reader.h"
#include "run/file_checks.h"
#include "run/run_context.h"
#include "tests/run_fixture.h"

namespace zantrix::testing {
namespace {

constexpr std::string_view kProbe = "Quorvane Systems Limited";
constexpr int kEsc = 27;

// Runs step, which is expected to end the run; -1 when it returned.
template <typename Step>
int EndStatusOf(Step step) {
  try {
    step();
  } catch (const RunEnd& end) {
    return static_cast<int>(end.status);
  }
  return -1;
}

// --- The groups on their own: open, read or write, close; the first failure skips
// the rest of its group and the next group, and the check ends with status 2.

struct GroupCase {
  int fail_at;
  const char* failed_operation;
  const char* reason = "";  // on standard error, behind "zantrix: cannot "
};

TEST(InputCheck, ReadsTheInputTwiceAndFailsOnAnyOperation) {
  const GroupCase cases[] = {
      {1, "open in.txt", "open in.txt for reading"},
      {2, "read in.txt", "read in.txt"},
      {3, "close in.txt", "close in.txt"},
      {4, "open for update in.txt", "open in.txt for reading and writing"},
      {5, "read in.txt", "read in.txt"},
      {6, "close in.txt", "close in.txt"},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.fail_at);
    FakePlatform platform;
    platform.files["in.txt"] = "no line end";
    RunContext ctx(platform);
    const int before = platform.fallible_calls;  // the context's own storage
    platform.fail_at = before + c.fail_at;
    ctx.input_open_name = "in.txt";
    ctx.input_file_name = "IN.TXT";
    EXPECT_EQ(EndStatusOf([&] { CheckInputFile(ctx); }), 2);
    EXPECT_EQ(platform.failed_operation, c.failed_operation);
    EXPECT_EQ(platform.out, "* Cannot open file <IN.TXT>\n");
    EXPECT_EQ(platform.err, "zantrix: cannot " + std::string(c.reason) + ": Input/output error\n");
    // Nothing more is tried after the failure: only the message is written.
    EXPECT_EQ(platform.fallible_calls, before + c.fail_at + 1);
    EXPECT_EQ(platform.open_files, 0);
  }
}

TEST(InputCheck, PassesAnEmptyFileAndAFileWithoutLineEnd) {
  for (const char* contents : {"", "no line end", "\x1a"}) {
    SCOPED_TRACE(contents);
    FakePlatform platform;
    platform.files["in.txt"] = contents;
    RunContext ctx(platform);
    const int before = platform.fallible_calls;
    ctx.input_open_name = "in.txt";
    ctx.input_file_name = "IN.TXT";
    EXPECT_EQ(EndStatusOf([&] { CheckInputFile(ctx); }), -1);
    EXPECT_EQ(platform.fallible_calls, before + 6);
    EXPECT_EQ(platform.files["in.txt"], contents);
    EXPECT_EQ(platform.out, "");
  }
}

TEST(OutputProbe, LeavesTheMakerNameAndFailsOnAnyOperation) {
  const GroupCase cases[] = {
      {0, ""},
      {1, "create out.txt"}, {2, "write out.txt"}, {3, "close out.txt"},
      {4, "create out.txt"}, {5, "write out.txt"}, {6, "close out.txt"},
      {7, "set permissions out.txt"},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.fail_at);
    FakePlatform platform;
    platform.files["in.txt"] = "abc\r\n";
    platform.permissions["in.txt"] = 0750;
    RunContext ctx(platform);
    const int before = platform.fallible_calls;
    if (c.fail_at != 0) platform.fail_at = before + c.fail_at;
    ctx.input_open_name = "in.txt";
    ctx.output_open_name = "out.txt";
    ctx.output_file_name = "OUT.TXT";
    const int status = EndStatusOf([&] { PrepareOutputFile(ctx); });
    EXPECT_EQ(platform.failed_operation, c.failed_operation);
    EXPECT_EQ(platform.open_files, 0);
    if (c.fail_at == 0 || c.fail_at == 7) {
      // The new output takes the input's permissions; failing that loses no data,
      // so the run goes on with a warning.
      EXPECT_EQ(status, -1);
      EXPECT_EQ(platform.files["out.txt"], kProbe);
      EXPECT_EQ(platform.fallible_calls, before + 7);
      const int kept = c.fail_at == 0 ? 0750 : -1;
      EXPECT_EQ(platform.permissions.count("out.txt") ? platform.permissions["out.txt"] : -1, kept);
      EXPECT_EQ(platform.err, c.fail_at == 0 ? ""
                                             : "zantrix: warning: cannot set the permissions of "
                                               "out.txt: Operation not permitted\n");
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(platform.out, "* Cannot open file <OUT.TXT>\n");
      EXPECT_EQ(platform.err,
                "zantrix: cannot " + std::string(c.failed_operation) + ": Input/output error\n");
      EXPECT_EQ(platform.fallible_calls, before + c.fail_at + 1);
    }
    if (c.fail_at == 3) {
      EXPECT_EQ(platform.files["out.txt"], std::string(kProbe) + "\r\n");
    }
  }
}

// --- Whole runs: title T, one entry turning "a" into "b", in.txt holding "abc".

class FileChecksRun : public RunTest {
 protected:
  void SetUp() override {
    platform.files["ZANTRIX.CFG"] = ConfigWithSection("T", {"0 a b"});
    platform.files["in.txt"] = DosLines({"abc"});
  }

  int RunWords(const std::vector<std::string>& words) {
    platform.args = {"zantrix"};
    platform.args.insert(platform.args.end(), words.begin(), words.end());
    return RunZantrix(platform);
  }

  // Standard output from the first occurrence of marker on; "" when it never came.
  std::string OutFrom(std::string_view marker) const {
    const size_t at = platform.out.find(marker);
    return at == std::string::npos ? std::string() : platform.out.substr(at);
  }
  bool Asked() const { return platform.out.find("Overwrite?") != std::string::npos; }
};

struct InputCase {
  const char* name;
  void (*arrange)(FakePlatform&);
  const char* reason;  // the line on standard error
  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

class UnreadableInput : public FileChecksRun, public ::testing::WithParamInterface<InputCase> {};

TEST_P(UnreadableInput, EndsWithStatus2BeforeAnyPromptAndWritesNothing) {
  platform.files["out.txt"] = "old";
  GetParam().arrange(platform);
  EXPECT_EQ(Run({"t", "in.txt", "out.txt"}), 2);
  EXPECT_EQ(OutFrom("* Cannot"), "* Cannot open file <IN.TXT>\n");
  EXPECT_EQ(platform.err, "zantrix: " + std::string(GetParam().reason) + "\n");
  EXPECT_FALSE(Asked());
  EXPECT_EQ(platform.files["out.txt"], "old");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UnreadableInput,
    ::testing::Values(
        InputCase{"Missing", [](FakePlatform& p) { p.files.erase("in.txt"); },
                  "cannot open in.txt for reading: No such file or directory"},
        InputCase{"Directory",
                  [](FakePlatform& p) {
                    p.files.erase("in.txt");
                    p.directories.insert("in.txt");
                  },
                  "cannot open in.txt for reading: Is a directory"},
        InputCase{"Unreadable", [](FakePlatform& p) { p.unreadable.insert("in.txt"); },
                  "cannot open in.txt for reading: Permission denied"},
        // Readable as text, but the byte check opens it for update.
        InputCase{"ReadOnly", [](FakePlatform& p) { p.read_only.insert("in.txt"); },
                  "cannot open in.txt for reading and writing: Permission denied"},
        // The name is used as typed: IN.TXT is another file.
        InputCase{"OtherCase",
                  [](FakePlatform& p) {
                    p.files["IN.TXT"] = p.files["in.txt"];
                    p.files.erase("in.txt");
                  },
                  "cannot open in.txt for reading: No such file or directory"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

struct PromptCase {
  const char* name;
  std::vector<std::string> switches;
  std::string keys;
  std::vector<std::string> stdin_lines;
  int status;
  std::string tail;      // standard output from the first prompt on
  std::string written;   // the file that ends up holding the copy, if any
  friend void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }
};

class OverwritePrompt : public FileChecksRun, public ::testing::WithParamInterface<PromptCase> {
 protected:
  void SetUp() override {
    FileChecksRun::SetUp();
    platform.files["out.txt"] = "old";
    platform.files["other.txt"] = "other";
  }
};

TEST_P(OverwritePrompt, AnswersDecideTheOutput) {
  const PromptCase& c = GetParam();
  // Every prompt drops a cursor key typed first.
  platform.KeyAfterPolls(0, kKeyNoCharacter);
  platform.TypeKeys(c.keys);
  platform.stdin_lines.assign(c.stdin_lines.begin(), c.stdin_lines.end());
  std::vector<std::string> words = c.switches;
  words.insert(words.end(), {"t", "in.txt", "out.txt"});
  EXPECT_EQ(RunWords(words), c.status);
  EXPECT_EQ(OutFrom("* OUT.TXT already"), c.tail);
  EXPECT_TRUE(platform.keys.empty()) << "keys left unread";
  EXPECT_EQ(platform.files["in.txt"], DosLines({"abc"}));
  for (const char* name : {"out.txt", "other.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    const std::string before = std::string(name) == "out.txt" ? "old"
                               : std::string(name) == "other.txt" ? "other"
                                                                  : "";
    if (c.written == name) {
      EXPECT_EQ(platform.files[name], DosLines({"bbc"}));
    } else if (before.empty()) {
      EXPECT_EQ(platform.files.count(name), 0u);
    } else {
      EXPECT_EQ(platform.files[name], before);
    }
  }
}

const std::string kAsk = "* OUT.TXT already exist. Overwrite? [y/n/r] ";
const std::string kAskName = "  Enter new name: ";

INSTANTIATE_TEST_SUITE_P(
    Answers, OverwritePrompt,
    ::testing::Values(
        // Keys outside the set, a cursor key and a digit are dropped without echo.
        PromptCase{"No", {}, "x5\rn", {}, 7, kAsk + "N\n* Exiting\n", ""},
        PromptCase{"NoQuiet", {"/q"}, "N", {}, 7, kAsk + "N\n", ""},
        PromptCase{"Yes", {}, "y", {}, 0, kAsk + "Y\n* Processing: IN.TXT ==> OUT.TXT\n",
                   "out.txt"},
        PromptCase{"YesQuiet", {"/q"}, "Y", {}, 0, kAsk + "Y\n", "out.txt"},
        // The typed name is used and shown as typed; only the prompt upper-cases it.
        PromptCase{"RenameToNewFile", {}, "r", {"new.txt"}, 0,
                   kAsk + "R\n" + kAskName + "* Processing: IN.TXT ==> new.txt\n", "new.txt"},
        PromptCase{"RenameToExistingAsksAgain", {}, "ry", {"other.txt"}, 0,
                   kAsk + "R\n" + kAskName +
                       "* OTHER.TXT already exist. Overwrite? [y/n/r] Y\n"
                       "* Processing: IN.TXT ==> other.txt\n",
                   "other.txt"},
        PromptCase{"RenameTwice", {}, "rr", {"other.txt", "new.txt"}, 0,
                   kAsk + "R\n" + kAskName + "* OTHER.TXT already exist. Overwrite? [y/n/r] R\n" +
                       kAskName + "* Processing: IN.TXT ==> new.txt\n",
                   "new.txt"},
        PromptCase{"EmptyNameAskedAgain", {}, "r", {"", "new.txt"}, 0,
                   kAsk + "R\n" + kAskName + kAskName + "* Processing: IN.TXT ==> new.txt\n",
                   "new.txt"},
        PromptCase{"StdinAtEnd", {}, "r", {}, 18, kAsk + "R\n" + kAskName + "\n", ""},
        PromptCase{"StdinEndsAfterEmptyName", {}, "r", {""}, 18,
                   kAsk + "R\n" + kAskName + kAskName + "\n", ""},
        PromptCase{"RenameToTheInput", {}, "r", {"in.txt"}, 19, kAsk + "R\n" + kAskName, ""}),
    [](const ::testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

TEST_F(FileChecksRun, ReportsWhyNoNameCameAndWhatFileIsBothInputAndOutput) {
  platform.files["out.txt"] = "old";
  platform.TypeKeys("r");
  EXPECT_EQ(Run({"t", "in.txt", "out.txt"}), 18);
  EXPECT_EQ(platform.err, "zantrix: standard input ended before a new output name was typed\n");

  platform.out.clear();
  platform.err.clear();
  platform.TypeKeys("r");
  platform.stdin_lines = {"in.txt"};
  EXPECT_EQ(Run({"t", "in.txt", "out.txt"}), 19);
  EXPECT_EQ(platform.err, "zantrix: the output file in.txt is the input file in.txt\n");
}

TEST_F(FileChecksRun, OverwriteSwitchReplacesWithoutAsking) {
  platform.files["out.txt"] = "old";
  EXPECT_EQ(Run({"/o", "t", "in.txt", "out.txt"}), 0);
  EXPECT_FALSE(Asked());
  EXPECT_EQ(platform.files["out.txt"], DosLines({"bbc"}));
}

TEST_F(FileChecksRun, OneFileNamedTwiceIsRefusedBeforeAnythingIsWritten) {
  platform.files["link.txt"] = "";
  platform.aliases = {{"link.txt", "in.txt"}};
  const std::vector<std::string> runs[] = {
      {"t", "in.txt", "in.txt"},
      {"/o", "t", "in.txt", "in.txt"},
      {"/o", "t", "in.txt", "link.txt"},
  };
  for (const auto& words : runs) {
    SCOPED_TRACE(words.back());
    platform.out.clear();
    platform.err.clear();
    EXPECT_EQ(RunWords(words), 19);
    EXPECT_FALSE(Asked());
    EXPECT_EQ(platform.err,
              "zantrix: the output file " + words.back() + " is the input file in.txt\n");
    EXPECT_EQ(platform.files["in.txt"], DosLines({"abc"}));
    EXPECT_EQ(platform.files["link.txt"], "");
  }
}

struct OutputCase {
  const char* name;
  std::vector<std::string> words;  // switches, title, input, output
  std::string keys;
  std::vector<std::string> stdin_lines;
  std::string shown;   // the name the message shows
  std::string reason;  // the line on standard error
  friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class UncreatableOutput : public FileChecksRun, public ::testing::WithParamInterface<OutputCase> {
};

TEST_P(UncreatableOutput, EndsWithStatus2NamingTheOutput) {
  const OutputCase& c = GetParam();
  platform.directories = {"dir"};
  platform.files["locked.txt"] = "old";
  platform.read_only = {"locked.txt"};
  platform.files["out.txt"] = "old";
  platform.TypeKeys(c.keys);
  platform.stdin_lines.assign(c.stdin_lines.begin(), c.stdin_lines.end());
  EXPECT_EQ(RunWords(c.words), 2);
  EXPECT_EQ(OutFrom("* Cannot"), "* Cannot open file <" + c.shown + ">\n");
  EXPECT_EQ(platform.err, "zantrix: " + c.reason + "\n");
  EXPECT_EQ(platform.files["locked.txt"], "old");
  EXPECT_TRUE(platform.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, UncreatableOutput,
    ::testing::Values(
        // A directory is no existing file: no prompt, the probe fails.
        OutputCase{"Directory", {"t", "in.txt", "dir"}, "", {}, "DIR",
                   "cannot create dir: Is a directory"},
        OutputCase{"ReadOnlyWithSwitch", {"/o", "t", "in.txt", "locked.txt"}, "", {},
                   "LOCKED.TXT", "cannot create locked.txt: Permission denied"},
        // Typed names are shown as typed.
        OutputCase{"TypedDirectory", {"t", "in.txt", "out.txt"}, "r", {"dir"}, "dir",
                   "cannot create dir: Is a directory"},
        OutputCase{"TypedReadOnlyAnsweredYes", {"t", "in.txt", "out.txt"}, "ry", {"locked.txt"},
                   "locked.txt", "cannot create locked.txt: Permission denied"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// A pipe or a device as the input would never end (or lose its first block to the
// check): refused before anything is opened or written. The fake throws if a FIFO
// is opened.
TEST_F(FileChecksRun, SpecialInputIsRefusedWithStatus21BeforeAnythingIsWritten) {
  const struct {
    FileKind kind;
    const char* what;
  } cases[] = {
      {FileKind::kFifo, "a pipe (FIFO)"},
      {FileKind::kCharDevice, "a character device"},
      {FileKind::kBlockDevice, "a block device"},
      {FileKind::kSocket, "a socket"},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"/v", "/vb"}) {
      SCOPED_TRACE(std::string(c.what) + " " + mode);
      platform.out.clear();
      platform.err.clear();
      platform.special = {{"pipe", c.kind}};
      platform.files["pipe"] = "abc\r\n";
      platform.files.erase("out.txt");
      EXPECT_EQ(RunWords({mode, "t", "pipe", "out.txt"}), 21);
      EXPECT_EQ(platform.err, "zantrix: the input file pipe is " + std::string(c.what) +
                                  ", not a regular file; save it to a file first\n");
      EXPECT_EQ(OutFrom("* Found"), "* Found: [T] in ZANTRIX.CFG\n") << "nothing after it";
      EXPECT_EQ(platform.files.count("out.txt"), 0u);
      EXPECT_EQ(platform.files["pipe"], "abc\r\n");
    }
  }
}

// A pipe as the output gets the copy and nothing else: no probe ahead of the data.
// A device (the null device, to count matches with /s) is written as a file would be.
TEST_F(FileChecksRun, PipeAsOutputGetsExactlyTheCopy) {
  for (const char* mode : {"/s", "/b"}) {
    SCOPED_TRACE(mode);
    platform.special = {{"fifo", FileKind::kFifo}, {"null", FileKind::kCharDevice}};
    platform.files["fifo"] = "";
    platform.files["null"] = "";
    EXPECT_EQ(RunWords({mode, "t", "in.txt", "fifo"}), 0);
    EXPECT_EQ(platform.files["fifo"], DosLines({"bbc"}));
    EXPECT_EQ(RunWords({mode, "t", "in.txt", "null"}), 0);
    EXPECT_FALSE(Asked());
    EXPECT_NE(platform.out.find("* 1 item replaced and 0 items skipped in IN.TXT"),
              std::string::npos);
    EXPECT_EQ(platform.err, "");
    EXPECT_EQ(platform.permissions.size(), 0u) << "no permissions given to a pipe or device";
  }
}

// A new output takes the input's permissions; an existing one keeps its own.
TEST_F(FileChecksRun, NewOutputTakesTheInputsPermissions) {
  platform.permissions["in.txt"] = 0755;
  platform.permissions["old.txt"] = 0600;
  platform.files["old.txt"] = "old";
  EXPECT_EQ(Run({"/b", "t", "in.txt", "new.txt"}), 0);
  EXPECT_EQ(Run({"/b", "/o", "t", "in.txt", "old.txt"}), 0);
  EXPECT_EQ(platform.permissions,
            (std::map<std::string, int>{{"in.txt", 0755}, {"new.txt", 0755}, {"old.txt", 0600}}));
  EXPECT_EQ(platform.files["new.txt"], DosLines({"bbc"}));
}

TEST_F(FileChecksRun, ReadOnlyOutputAnsweredYesEndsAtTheProbe) {
  platform.files["out.txt"] = "old";
  platform.read_only = {"out.txt"};
  platform.TypeKeys("y");
  EXPECT_EQ(Run({"t", "in.txt", "out.txt"}), 2);
  EXPECT_EQ(OutFrom("* OUT.TXT"), kAsk + "Y\n* Cannot open file <OUT.TXT>\n");
  EXPECT_EQ(platform.files["out.txt"], "old");
}

TEST_F(FileChecksRun, ATableThatFailsAfterTheProbeLeavesTheMakerName) {
  const struct {
    std::vector<std::string_view> entries;
    int status;
  } cases[] = {
      {{"0 a b", "0 b c"}, 4},  // b is searched after an earlier entry put it in
      {{"0 ~ x"}, 6},           // the only entry is removed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::string config = "[ZANTRIX]\r\n[T]\r\n";
    for (std::string_view entry : c.entries) config.append(entry).append("\r\n");
    platform.files["ZANTRIX.CFG"] = config + "[T]\r\n;\r\n";
    platform.files["out.txt"] = "old contents";
    EXPECT_EQ(Run({"/o", "t", "in.txt", "out.txt"}), c.status);
    EXPECT_EQ(platform.files["out.txt"], kProbe);
  }
}

TEST_F(FileChecksRun, DeleteSwitchRemovesTheInputAfterAFinishedCopy) {
  EXPECT_EQ(Run({"/d", "t", "in.txt", "out.txt"}), 0);
  EXPECT_EQ(OutFrom("* Processing"), "* Processing: IN.TXT ==> OUT.TXT\n* Deleting IN.TXT\n");
  EXPECT_EQ(platform.files.count("in.txt"), 0u);
  EXPECT_EQ(platform.removed, std::set<std::string>{"in.txt"});
  EXPECT_EQ(platform.files["out.txt"], DosLines({"bbc"}));
}

TEST_F(FileChecksRun, DeleteSwitchKeepsTheInputOfAStoppedRun) {
  platform.files["in.txt"] = DosLines({"abc", "abc", "abc"});
  platform.KeyAfterPolls(0, kEsc);
  platform.TypeKeys("y");
  EXPECT_EQ(Run({"/d", "t", "in.txt", "out.txt"}), 7);
  EXPECT_EQ(OutFrom("* Processing"),
            "* Processing: IN.TXT ==> OUT.TXT\n* ESC pressed. Exit program? [y/n] Y\n"
            "* Exiting\n");
  EXPECT_TRUE(platform.removed.empty());
  EXPECT_EQ(platform.files["in.txt"], DosLines({"abc", "abc", "abc"}));
}

// --- An input that another process cuts short, or lengthens, while the copy reads it.

// The engine's own open of the input, its bytes changed to now once the copy has
// begun: the reads deliver now, and the stored file holds now from the first read,
// as a truncation (or a write) by another process leaves it. The open itself, its
// close and its count of open files are the fake's.
class ChangedInFile final : public InFile {
 public:
  ChangedInFile(std::unique_ptr<InFile> opened, std::string* stored, std::string now)
      : opened_(std::move(opened)), stored_(stored), now_(std::move(now)) {}
  Status Read(char* buf, size_t n, size_t* got) override {
    *stored_ = now_;
    *got = std::min(n, now_.size() - pos_);
    std::memcpy(buf, now_.data() + pos_, *got);
    pos_ += *got;
    return Status();
  }
  Status Close() override { return opened_->Close(); }

 private:
  std::unique_ptr<InFile> opened_;
  std::string* stored_;
  const std::string now_;
  size_t pos_ = 0;
};

// The fake, with in.txt changed under the copy: change maps its bytes at the engine's
// open (the third open of in.txt, after the input check's two) to those the copy
// then finds. Inspect still gives the size at that open, the size the run started
// the copy with.
class ChangingInputPlatform final : public FakePlatformWrapper {
 public:
  std::function<std::string(const std::string&)> change;

  Status OpenRead(const std::string& name, std::unique_ptr<InFile>* file) override {
    return Changed(name, fake.OpenRead(name, file), file);
  }
  Status OpenReadWrite(const std::string& name, std::unique_ptr<InFile>* file) override {
    return Changed(name, fake.OpenReadWrite(name, file), file);
  }

 private:
  Status Changed(const std::string& name, Status opened, std::unique_ptr<InFile>* file) {
    if (opened.ok() && name == "in.txt" && ++opens_ == 3) {
      std::string* stored = &fake.files[name];
      *file = std::make_unique<ChangedInFile>(std::move(*file), stored, change(*stored));
    }
    return opened;
  }
  int opens_ = 0;
};

// What a run with this switch writes from input when nothing changes under it.
std::string UnchangedOutput(const std::string& switch_word, const std::string& input) {
  FakePlatform platform;
  platform.files["ZANTRIX.CFG"] = ConfigWithSection("T", {"0 a b"});
  platform.files["in.txt"] = input;
  platform.args = {"zantrix", switch_word, "t", "in.txt", "out.txt"};
  EXPECT_EQ(RunZantrix(platform), 0);
  return platform.files["out.txt"];
}

// Numbered lines, every hundredth with an a for the entry a -> b to replace.
std::string NumberedLines(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += (i % 100 ? "line " : "an a ") + std::to_string(i) + "\r\n";
  return text;
}

// A run that comes to the end of its input before the size the input had when the
// copy began (Ctrl-Z aside) says so on standard error at every verbosity, keeps the
// input under /d and ends as it would have; the output is the copy of what was read.
// An input that grows is read to its end without a word.
TEST(ChangingInput, AShrunkInputIsReportedAndKeptAGrownOneReadToItsEnd) {
  const std::string small = NumberedLines(300);     // 2,890 bytes
  const std::string large = NumberedLines(30'000);  // 348,890 bytes, 2 text blocks
  std::string ctrl_z = small;
  ctrl_z[500] = TextReader::kCtrlZ;
  std::string large_ctrl_z = large;
  large_ctrl_z[100] = TextReader::kCtrlZ;
  const auto cut_to = [](size_t n) {
    return [n](const std::string& bytes) { return bytes.substr(0, n); };
  };
  struct Case {
    const char* name;
    const std::string& input;
    std::function<std::string(const std::string&)> change;
    const char* text_shrank;  // the sizes the warning gives: "from 2890 bytes to 1000 bytes"
    const char* binary_shrank;
  } cases[] = {
      {"cut to a third", small, cut_to(1000), "from 2890 bytes to 1000 bytes",
       "from 2890 bytes to 1000 bytes"},
      {"cut to nothing", small, cut_to(0), "from 2890 bytes to 0 bytes",
       "from 2890 bytes to 0 bytes"},
      {"cut to one byte", small, cut_to(1), "from 2890 bytes to 1 byte",
       "from 2890 bytes to 1 byte"},
      {"cut across blocks", large, cut_to(300'000), "from 348 kB to 300 kB",
       "from 348 kB to 300 kB"},
      // The text reader's block comes whole, and the next read finds nothing.
      {"cut at a block edge", large, cut_to(TextReader::kBufferSize), "from 348 kB to 262 kB",
       "from 348 kB to 262 kB"},
      {"cut by a byte", small, cut_to(small.size() - 1), "from 2890 bytes to 2889 bytes",
       "from 2890 bytes to 2889 bytes"},
      {"not cut", small, cut_to(small.size()), "", ""},
      {"grown", small, [](const std::string& bytes) { return bytes + NumberedLines(20); }, "", ""},
      {"grown across blocks", small, [&](const std::string& bytes) { return bytes + large; }, "",
       ""},
      // The text ends at the Ctrl-Z, as it would have without the cut; the bytes go on.
      {"cut behind a Ctrl-Z", ctrl_z, cut_to(1000), "", "from 2890 bytes to 1000 bytes"},
      // Text mode reads no block behind the Ctrl-Z's: fewer bytes read, no cut.
      {"Ctrl-Z in a larger file", large_ctrl_z, cut_to(std::string::npos), "", ""},
  };
  for (const Case& c : cases) {
    for (bool binary : {false, true}) {
      const std::string now = c.change(c.input);
      const std::string expected = UnchangedOutput(binary ? "/b" : "/q", now);
      for (const char* verbosity : {"/q", "/v"}) {
        for (bool delete_input : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + (binary ? " /b " : " ") + verbosity +
                       (delete_input ? " /d" : ""));
          const std::string shrank = binary ? c.binary_shrank : c.text_shrank;
          std::vector<std::string> switches{verbosity};
          if (binary) switches.push_back("/b");
          ChangingInputPlatform p;
          p.change = c.change;
          p.fake.files["ZANTRIX.CFG"] = ConfigWithSection("T", {"0 a b"});
          p.fake.files["in.txt"] = c.input;
          p.fake.args = {"zantrix"};
          p.fake.args.insert(p.fake.args.end(), switches.begin(), switches.end());
          if (delete_input) p.fake.args.push_back("/d");
          for (const char* word : {"t", "in.txt", "out.txt"}) p.fake.args.push_back(word);
          EXPECT_EQ(RunZantrix(p), 0);
          EXPECT_EQ(p.fake.open_files, 0);

          std::string err;
          if (!shrank.empty()) {
            err = "zantrix: warning: IN.TXT shrank " + shrank +
                  " during the run; OUT.TXT holds what was read";
            if (delete_input) err += "; IN.TXT was kept, not deleted";
            err += "\n";
          }
          EXPECT_EQ(p.fake.err, err);
          EXPECT_TRUE(p.fake.files["out.txt"] == expected)
              << "the output is no copy of what was read";
          const bool deleted = delete_input && shrank.empty();
          EXPECT_EQ(p.fake.files.count("in.txt"), deleted ? 0u : 1u);
          if (!deleted) {
            EXPECT_TRUE(p.fake.files["in.txt"] == now);
          }
          EXPECT_EQ(p.fake.out.find("* Deleting") != std::string::npos,
                    deleted && std::string(verbosity) != "/q");
        }
      }
    }
  }
}

// --- The end step with a failure injected into its close or delete. The operation's
// number is found by failing each call in turn; the end step's calls are the last
// ones of their name.

std::unique_ptr<FakePlatform> DeletingRun(int fail_at, int* status = nullptr) {
  auto platform = std::make_unique<FakePlatform>();
  platform->files["ZANTRIX.CFG"] = ConfigWithSection("T", {"0 a b"});
  platform->files["in.txt"] = DosLines({"abc"});
  platform->args = {"zantrix", "/d", "t", "in.txt", "out.txt"};
  platform->fail_at = fail_at;
  const int returned = RunZantrix(*platform);
  if (status) *status = returned;
  return platform;
}

// The step before the engine: text mode reads the input, binary mode opens it for
// update as the byte file is; a failure to open the input creates no output.
TEST(EngineFiles, OpenedByModeAndEachFailureWithItsStatus) {
  struct Case {
    const char* name;
    bool binary;
    void (*arrange)(FakePlatform&);
    int status;  // -1: both opened
    const char* report;
  };
  const Case cases[] = {
      {"text", false, [](FakePlatform&) {}, -1, ""},
      {"binary", true, [](FakePlatform&) {}, -1, ""},
      {"text: read-only input", false, [](FakePlatform& p) { p.read_only.insert("in"); }, -1, ""},
      {"binary: read-only input", true, [](FakePlatform& p) { p.read_only.insert("in"); }, 11,
       "zantrix: cannot open in"},
      {"missing input", false, [](FakePlatform& p) { p.files.erase("in"); }, 11,
       "zantrix: cannot open missing"},
      {"text: output a directory", false, [](FakePlatform& p) { p.directories.insert("out"); },
       12, "zantrix: cannot create out"},
      {"binary: output a directory", true, [](FakePlatform& p) { p.directories.insert("out"); },
       12, "zantrix: cannot create out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.files["in"] = "x";
    c.arrange(platform);
    RunContext ctx(platform);
    ctx.settings.binary_mode = c.binary;
    ctx.input_open_name = platform.files.count("in") ? "in" : "missing";
    ctx.output_open_name = "out";
    EXPECT_EQ(EndStatusOf([&] { OpenEngineFiles(ctx); }), c.status);
    EXPECT_EQ(platform.err.rfind(c.report, 0), 0u) << platform.err;
    if (c.status == -1) {
      EXPECT_TRUE(ctx.input && ctx.output);
      EXPECT_EQ(platform.files["out"], "");
    }
    if (c.status == 11) {
      EXPECT_EQ(platform.files.count("out"), 0U) << "output created for an input that failed";
    }
  }
}

TEST(EndStep, AFailedCloseOrDeleteKeepsTheInput) {
  const int calls = DeletingRun(0)->fallible_calls;
  const struct {
    const char* operation;
    int status;
  } cases[] = {
      {"close out.txt", 13},
      {"close in.txt", 13},
      {"remove in.txt", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    int last = 0;
    for (int n = 1; n <= calls; ++n) {
      if (DeletingRun(n)->failed_operation == c.operation) last = n;
    }
    ASSERT_NE(last, 0);
    int status = -1;
    auto platform = DeletingRun(last, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(platform->files["in.txt"], DosLines({"abc"}));
    EXPECT_EQ(platform->files["out.txt"], DosLines({"bbc"}));
    EXPECT_EQ(platform->out.find("* Exiting"), std::string::npos);
    EXPECT_EQ(platform->err.rfind("zantrix: cannot ", 0), 0u) << platform->err;
    EXPECT_EQ(platform->open_files, 0);
  }
}

}  // namespace
}  // namespace zantrix::testing
