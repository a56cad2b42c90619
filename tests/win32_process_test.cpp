// The real zantrix.exe as a child process without a console: it must write exactly
// the bytes the same run gives on the fake platform (the run every other test pins
// down), end with the same statuses, and take names in any script and of any case.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "run/run_sequence.h"

namespace zantrix::testing {
namespace {

namespace fs = std::filesystem;

// Bounds each wait on the child, in milliseconds, so a hung program fails its test instead of
// blocking the suite.
constexpr DWORD kWaitMs = 20000;

// The detour through std::u8string makes fs::path read the bytes as UTF-8; from a plain
// std::string it would use the system's narrow code page.
std::wstring Wide(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

// Binary mode keeps CR LF as it is. A file that cannot be opened gives an empty string, just like
// an empty file.
std::string ReadFile(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ExampleFile(const std::string& name) {
  return ReadFile(fs::path(ZANTRIX_SOURCE_DIR) / "examples" / name);
}

// The initial status stays when the child could not be started, so comparisons with an expected
// status fail too.
struct Result {
  DWORD status = 9999;
  std::string out;
  std::string err;
};

// kReadOnly hands the child a standard output handle without write access, so that its writes
// fail.
enum class Stdout { kFile, kReadOnly };

class Win32Process : public ::testing::Test {
 protected:
  // create_directory returns false when the name is already taken, and the loop then draws another
  // number. The output streams get a subdirectory so that Files() does not count them among the
  // run's files.
  void SetUp() override {
    std::random_device random;
    do {
      dir_ = fs::temp_directory_path() / ("zantrix-exe-" + std::to_string(random()));
    } while (!fs::create_directory(dir_));
    fs::create_directory(dir_ / "streams");
  }
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void Write(const std::string& utf8_name, const std::string& bytes) {
    std::ofstream(dir_ / fs::path(Wide(utf8_name)), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& utf8_name) {
    return ReadFile(dir_ / fs::path(Wide(utf8_name)));
  }
  // Maps UTF-8 names to contents for regular files directly in the directory; subdirectories are
  // passed over. The same form serves as the fake's starting files and for comparing the results.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (!entry.is_regular_file()) continue;
      const std::u8string name = entry.path().filename().u8string();
      files[std::string(name.begin(), name.end())] = ReadFile(entry.path());
    }
    return files;
  }

  // Runs zantrix.exe in the test directory with no console at all, standard input
  // from NUL and the two output streams in files.
  Result Run(const std::vector<std::string>& words, Stdout stdout_kind = Stdout::kFile) {
    const fs::path program = fs::absolute(ZANTRIX_BINARY);
    std::wstring command = L"\"" + program.wstring() + L"\"";
    // Words are quoted but not escaped, so a word must hold no double quote and must not end in a
    // backslash.
    for (const std::string& word : words) command += L" \"" + Wide(word) + L"\"";
    // The TRUE makes the three handles inheritable; the child gets them because CreateProcessW is
    // also told to inherit.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const fs::path out_name = dir_ / "streams" / "out", err_name = dir_ / "streams" / "err";
    // OPEN_EXISTING below needs the file to be there, so an empty one is made first.
    if (stdout_kind == Stdout::kReadOnly) std::ofstream(out_name, std::ios::binary) << "";
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(out_name.c_str(),
                             stdout_kind == Stdout::kReadOnly ? GENERIC_READ : GENERIC_WRITE,
                             FILE_SHARE_READ, &inherit,
                             stdout_kind == Stdout::kReadOnly ? OPEN_EXISTING : CREATE_ALWAYS, 0,
                             nullptr);
    HANDLE err = CreateFileW(err_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    Result result;
    // CreateProcessW may write into the command line, hence the modifiable buffer.
    // DETACHED_PROCESS keeps the child off the test's own console, and dir_ as its working
    // directory makes relative names resolve there.
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                       nullptr, dir_.c_str(), &startup, &process)) {
      if (WaitForSingleObject(process.hProcess, kWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 9998);
        // TerminateProcess returns before the process has ended; without this second wait the exit
        // code could still read as "still active".
        WaitForSingleObject(process.hProcess, kWaitMs);
        ADD_FAILURE() << "zantrix.exe did not end in time";
      }
      GetExitCodeProcess(process.hProcess, &result.status);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
    }
    // Closed before returning, because the next Run reopens the same names for writing and
    // TearDown deletes them, and open handles would block both.
    for (HANDLE h : {in, out, err}) CloseHandle(h);
    result.out = ReadFile(out_name);
    result.err = ReadFile(err_name);
    return result;
  }

  fs::path dir_;
};

// The same words on the fake platform, holding the same files as the directory.
struct FakeRun {
  int status;
  std::string out;
  std::map<std::string, std::string> files;
};

// Turning the keyboard off matches the child, which has no console. The files come back as they
// stand after the run, inputs included.
FakeRun RunOnFake(const std::map<std::string, std::string>& files,
                  const std::vector<std::string>& words) {
  FakePlatform fake;
  fake.has_keyboard = false;
  fake.files = files;
  fake.args = {"zantrix"};
  fake.args.insert(fake.args.end(), words.begin(), words.end());
  const int status = RunZantrix(fake);
  return {status, fake.out, fake.files};
}

std::string AllByteValues() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST_F(Win32Process, WritesTheBytesOfTheSameRunOnTheFake) {
  const struct {
    const char* what;
    std::vector<std::string> words;
  } kCases[] = {
      {"the README's first run", {"/o", "/s", "SPELLING", "LETTER.TXT", "LETTER.OUT"}},
      {"the letter, verbose", {"/o", "/v", "TYPOS", "LETTER.TXT", "LETTER.OUT"}},
      {"CR LF to LF", {"/o", "/b", "/s", "TOUNIX", "LETTER.TXT", "LETTER.OUT"}},
      {"CWI-2 to UTF-8", {"/b", "/o", "CWI2UTF8", "HIMNUSZ.TXT", "HIMNUSZ.UTF", "CWI2.CFG"}},
      {"every byte to UTF-8", {"/b", "/o", "/s", "CWI2UTF8", "ALL.BIN", "ALL.OUT", "CWI2.CFG"}},
      {"every byte to ISO-8859-2", {"/b", "/o", "CWI2ISO2", "ALL.BIN", "ALL.OUT", "CWI2.CFG"}},
      {"every byte to code page 852", {"/b", "/o", "CWI2852", "ALL.BIN", "ALL.OUT", "CWI2.CFG"}},
      {"every byte back from 852", {"/b", "/o", "/r", "CWI2852", "ALL.BIN", "ALL.OUT", "CWI2.CFG"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Inputs are written anew for each case, but earlier outputs stay: LETTER.OUT already exists
    // when the second case starts. Both sides see it, since the fake starts from Files().
    for (const char* name : {"ZANTRIX.CFG", "LETTER.TXT", "CWI2.CFG", "HIMNUSZ.TXT"}) {
      Write(name, ExampleFile(name));
    }
    Write("ALL.BIN", AllByteValues());
    // The fake must run first: after the child's run, Files() would hold its output as well.
    const FakeRun expected = RunOnFake(Files(), c.words);
    const Result r = Run(c.words);
    EXPECT_EQ(r.status, static_cast<DWORD>(expected.status)) << r.err;
    EXPECT_EQ(r.out, expected.out);
    // Comparing the whole directory also catches a changed input or a stray extra file.
    EXPECT_EQ(Files(), expected.files);
    EXPECT_EQ(r.err, "");
  }
}

constexpr char kConfig[] = "[ZANTRIX]\r\n[T]\r\n0 a b\r\n[T]\r\n;\r\n";
constexpr char kInput[] = "a line\r\nand another\r\n";

TEST_F(Win32Process, FailuresEndWithTheirStatus) {
  const struct {
    const char* what;
    const char* config;
    std::vector<std::string> words;
    DWORD status;
    // An empty string is found in any output, so such cases check nothing here.
    const char* out_line;  // a line standard output must hold
  } kCases[] = {
      {"no input file", kConfig, {"/o", "t", "missing.txt", "out.txt"}, 2,
       "* Cannot open file <MISSING.TXT>\n"},
      {"a directory as input", kConfig, {"/o", "t", "sub", "out.txt"}, 2,
       "* Cannot open file <SUB>\n"},
      {"a device as input", kConfig, {"/o", "t", "NUL", "out.txt"}, 21, ""},
      {"no closing marker", "[ZANTRIX]\r\n[T]\r\n0 a b\r\n", {"t", "in.txt", "out.txt"}, 3,
       "* Unexpexted end of configuration file\n"},
      {"a prompt and no console", kConfig, {"t", "in.txt", "existing.txt"}, 17,
       "* EXISTING.TXT already exist. Overwrite? [y/n/r] \n"},
      {"the input in other letters", kConfig, {"/o", "t", "in.txt", "IN.TXT"}, 19, ""},
      {"the input by another path", kConfig, {"/o", "t", ".\\in.txt", "sub\\..\\In.Txt"}, 19,
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Write("ZANTRIX.CFG", c.config);
    Write("in.txt", kInput);
    Write("existing.txt", "old");
    // From the second case on the directory exists, and create_directory then returns false
    // without an error.
    fs::create_directory(dir_ / "sub");
    const Result r = Run(c.words);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out_line), std::string::npos) << r.out;
    EXPECT_EQ(Read("in.txt"), kInput) << "the input is never touched";
    EXPECT_EQ(Read("existing.txt"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
    // The statuses above 9 come with one line on standard error.
    if (c.status > 9) {
      EXPECT_EQ(r.err.rfind("zantrix: ", 0), 0u) << r.err;
      // The first line break must be the last character, so there is exactly one line. Empty text
      // would pass this check, npos on both sides, but fails the one before.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

TEST_F(Win32Process, StandardOutputThatCannotBeWrittenEndsWithStatus10) {
  Write("ZANTRIX.CFG", kConfig);
  Write("in.txt", kInput);
  const Result r = Run({"/o", "t", "in.txt", "out.txt"}, Stdout::kReadOnly);
  EXPECT_EQ(r.status, 10u) << r.err;
  EXPECT_EQ(r.err.rfind("zantrix: cannot write standard output: ", 0), 0u) << r.err;
}

TEST_F(Win32Process, NamesOutsideAsciiOnTheCommandLineAndInTheEnvironment) {
  // Kölcsey.txt, Kőrös.out and a configuration file in a folder named táblák.
  const std::string in = "K\xC3\xB6lcsey.txt", out = "K\xC5\x91r\xC3\xB6s.out";
  Write(in, kInput);
  fs::create_directory(dir_ / fs::path(u8"táblák"));
  // The literal is split after \xA1 because a hex escape takes every hex digit that follows, and
  // the b of "bl" is one.
  Write("t\xC3\xA1" "bl\xC3\xA1k\\zantrix.cfg", kConfig);
  // The child inherits this process's environment. The test directory itself holds no
  // configuration file, so the run depends on this variable; it is cleared afterwards to keep
  // later tests unaffected.
  SetEnvironmentVariableW(L"ZANTRIX", (dir_ / fs::path(u8"táblák") / "zantrix.cfg").c_str());
  const Result r = Run({"t", in, out});
  SetEnvironmentVariableW(L"ZANTRIX", nullptr);
  EXPECT_EQ(r.status, 0u) << r.out << r.err;
  // The entry 0 a b changes every a: "and another" becomes "bnd bnother".
  EXPECT_EQ(Read(out), "b line\r\nbnd bnother\r\n");
  EXPECT_EQ(Read(in), kInput);
  // Names are shown upper-cased by the CWI-2 table, which leaves these UTF-8 bytes be.
  EXPECT_NE(r.out.find("* Processing: K\xC3\xB6LCSEY.TXT ==> K\xC5\x91R\xC3\xB6S.OUT\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace zantrix::testing
