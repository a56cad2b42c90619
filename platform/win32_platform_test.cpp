// The Windows platform on a real file system: the failure reports read as on POSIX,
// names outside ASCII work, and one file is one file whatever its name's case or
// path.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/native_platform.h"

namespace zantrix {
namespace {

namespace fs = std::filesystem;

// The platform, run in a fresh directory that is the current one for the test.
class Win32PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // create_directory returns false when the name is already taken, so the loop draws another
    // number; other failures throw and end the test.
    do {
      dir_ = fs::temp_directory_path() / ("zantrix-win32-" + std::to_string(random()));
    } while (!fs::create_directory(dir_));
    // Kept so that TearDown can go back: Windows does not remove a directory that is still a
    // process's current one.
    before_ = fs::current_path();
    fs::current_path(dir_);
    fs::create_directory("sub");
    // 11 letters and spaces plus CR LF make 13 bytes, the size WhatANameStandsFor expects.
    Write("letter.txt", "Dear friend\r\n");
    platform_ = CreateNativePlatform(0, nullptr);
  }
  // The order matters: the platform goes first, then the process leaves the directory, then ro.txt
  // loses its read-only attribute, which could stop remove_all from deleting it. Where a test made
  // no ro.txt, that call fails harmlessly, and the error_code overload keeps a failed removal from
  // throwing.
  void TearDown() override {
    platform_.reset();
    fs::current_path(before_);
    SetFileAttributesW((dir_ / "ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Binary mode keeps the bytes as given; text mode would turn "\r\n" into "\r\r\n". The temporary
  // stream is closed when the statement ends, so the file can be opened again at once.
  static void Write(const fs::path& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  // Reads until a call gives less than a full buffer, which counts as the end. A 13-byte file
  // would come as 5, 5 and 3 bytes; one of 5 bytes would need a second read that gives 0.
  std::string ReadAll(const std::string& name) {
    std::unique_ptr<InFile> file;
    Status status = platform_->OpenRead(name, &file);
    EXPECT_TRUE(status.ok()) << status.message();
    // EXPECT_TRUE does not stop the function, so a failed open still gets here with no file to
    // read.
    if (!file) return std::string();
    std::string data;
    char buf[5];
    size_t got = 0;
    do {
      EXPECT_TRUE(file->Read(buf, sizeof buf, &got).ok());
      data.append(buf, got);
    } while (got == sizeof buf);
    EXPECT_TRUE(file->Close().ok());
    EXPECT_TRUE(file->Close().ok()) << "a second close does nothing";
    return data;
  }

  fs::path dir_;
  fs::path before_;
  std::unique_ptr<Platform> platform_;
};

// One row: which call to make, on which name, and the complete message it must fail with.
struct FailureCase {
  const char* operation;
  const char* name;
  const char* message;
};

void ExpectFailures(Platform& platform, const std::vector<FailureCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.name);
    std::unique_ptr<InFile> in;
    std::unique_ptr<OutFile> out;
    const std::string operation = c.operation;
    // Whatever is not open, update or create runs as Remove, which is how the "delete" rows get
    // there.
    Status status = operation == "open"     ? platform.OpenRead(c.name, &in)
                    : operation == "update" ? platform.OpenReadWrite(c.name, &in)
                    : operation == "create" ? platform.Create(c.name, &out)
                                            : platform.Remove(c.name);
    EXPECT_EQ(status.message(), c.message);
    // A failed call must leave the caller's pointer null, not hand back a half-opened file.
    EXPECT_FALSE(in || out);
  }
}

TEST_F(Win32PlatformTest, FailuresAreReportedInThePosixWords) {
  // Windows has separate errors for a missing file and a missing directory on the way, yet both
  // must read the same here. Opening a directory as a file is refused with the same access error
  // as a read-only file, so "Is a directory" has to be told apart from the "Permission denied" of
  // the next test.
  ExpectFailures(*platform_, {
      {"open", "missing.txt", "cannot open missing.txt for reading: No such file or directory"},
      {"open", "nodir/x.txt", "cannot open nodir/x.txt for reading: No such file or directory"},
      {"open", "sub", "cannot open sub for reading: Is a directory"},
      {"update", "sub", "cannot open sub for reading and writing: Is a directory"},
      {"create", "nodir/x.txt", "cannot create nodir/x.txt: No such file or directory"},
      {"create", "sub", "cannot create sub: Is a directory"},
      {"delete", "missing.txt", "cannot delete missing.txt: No such file or directory"},
  });
}

TEST_F(Win32PlatformTest, ReadOnlyFileReadsButRefusesWrites) {
  Write("ro.txt", "x");
  // Set only after the contents are written, since the attribute would block that write too.
  SetFileAttributesW(L"ro.txt", FILE_ATTRIBUTE_READONLY);
  // Tries the write directly, without the platform. If it succeeds, the attribute is not enforced
  // here and the refusals below could not be expected.
  HANDLE probe = CreateFileW(L"ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    // Wine keeps the attribute as the file's permission bits, which root ignores.
    GTEST_SKIP() << "this file system lets the read-only attribute be written through";
  }
  ExpectFailures(*platform_, {
      {"update", "ro.txt", "cannot open ro.txt for reading and writing: Permission denied"},
      {"create", "ro.txt", "cannot create ro.txt: Permission denied"},
  });
  // The contents must survive the refused create, so the refusal has to come before any
  // truncation.
  EXPECT_EQ(ReadAll("ro.txt"), "x");
}

// Devices and pipes are told apart without opening them; only disk files exist.
TEST_F(Win32PlatformTest, WhatANameStandsFor) {
  const struct {
    const char* name;
    FileKind kind;
    uint64_t size;
  } kCases[] = {
      {"letter.txt", FileKind::kRegular, 13},    {"LETTER.TXT", FileKind::kRegular, 13},
      {".\\letter.txt", FileKind::kRegular, 13}, {"sub", FileKind::kDirectory, 0},
      {"missing.txt", FileKind::kMissing, 0},    {"", FileKind::kMissing, 0},
      {"NUL", FileKind::kCharDevice, 0},         {"con", FileKind::kCharDevice, 0},
      {"\\\\.\\pipe\\zantrix", FileKind::kFifo, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FileInfo info = platform_->Inspect(c.name);
    EXPECT_EQ(static_cast<int>(info.kind), static_cast<int>(c.kind));
    EXPECT_EQ(info.size, c.size);
    // Only regular files count as existing: "sub" and "NUL" are found by Inspect, yet FileExists
    // must say no to them.
    EXPECT_EQ(platform_->FileExists(c.name), c.kind == FileKind::kRegular);
  }
}

TEST_F(Win32PlatformTest, ANewOutputStaysWritable) {
  Write("out.txt", "");
  SetFileAttributesW(L"out.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(platform_->CopyPermissions("letter.txt", "out.txt").ok());
  // A failed query returns all bits set, so it fails this check as well instead of passing as
  // writable.
  EXPECT_EQ(GetFileAttributesW(L"out.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(platform_->CopyPermissions("missing.txt", "out.txt").message(),
            "cannot read the permissions of missing.txt: No such file or directory");
}

TEST_F(Win32PlatformTest, SameFileWhateverTheCaseOrPathOfItsName) {
  // Same bytes as letter.txt, so comparing contents would wrongly call the two one file. A missing
  // name is not even the same as itself, because there is no file to identify.
  Write("other.txt", "Dear friend\r\n");
  const struct {
    const char* a;
    const char* b;
    bool same;
  } kCases[] = {
      {"letter.txt", "LETTER.TXT", true},  {"letter.txt", ".\\letter.txt", true},
      {"letter.txt", "sub/../Letter.Txt", true}, {"letter.txt", "other.txt", false},
      {"letter.txt", "missing.txt", false}, {"missing.txt", "missing.txt", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(platform_->SameFile(c.a, c.b), c.same) << c.a << " and " << c.b;
  }
  const std::string full = (dir_ / "letter.txt").string();
  EXPECT_TRUE(platform_->SameFile(full, "letter.txt")) << full;
}

TEST_F(Win32PlatformTest, NamesOutsideAsciiAreUsedAsTyped) {
  // UTF-8, as the command line and the environment reach the program.
  const std::string name = "\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91 t\xC3\xBCk\xC3\xB6r.txt";
  // The capitals differ in their bytes too, such as C3 81 for C3 A1, so folding only A to Z would
  // not match the names.
  const std::string upper = "\xC3\x81RV\xC3\x8DZT\xC5\xB0R\xC5\x90 T\xC3\x9CK\xC3\x96R.TXT";
  std::unique_ptr<OutFile> out;
  ASSERT_TRUE(platform_->Create(name, &out).ok());
  // 0x93 alone is not valid UTF-8, so this also shows that contents pass through as plain bytes,
  // unlike names.
  ASSERT_TRUE(out->Write("\x93\r\n", 3).ok());
  ASSERT_TRUE(out->Close().ok());
  // Looks the name up without the platform. If Create and OpenRead both misread the UTF-8 in the
  // same way, their errors would cancel out and the checks below would still pass.
  EXPECT_TRUE(fs::exists(dir_ / fs::path(u8"árvíztűrő tükör.txt")));
  EXPECT_TRUE(platform_->FileExists(name));
  EXPECT_EQ(ReadAll(name), "\x93\r\n");
  EXPECT_TRUE(platform_->SameFile(name, upper));
  EXPECT_TRUE(platform_->Remove(name).ok());
  EXPECT_FALSE(platform_->FileExists(name));
}

TEST_F(Win32PlatformTest, EnvironmentValuesComeAsUtf8) {
  SetEnvironmentVariableW(L"ZANTRIX_PLATFORM_TEST", L"C:\\t\u00e1bl\u00e1k\\cwi2.cfg");
  // The literal is split because a hex escape takes in every hex digit after it: "\xA1b" would be
  // read as one escape.
  EXPECT_EQ(platform_->GetEnv("ZANTRIX_PLATFORM_TEST"), "C:\\t\xC3\xA1" "bl\xC3\xA1k\\cwi2.cfg");
  EXPECT_EQ(platform_->GetEnv("zantrix_platform_test"), platform_->GetEnv("ZANTRIX_PLATFORM_TEST"))
      << "names are compared in upper case";
  // A null value deletes the variable, and an unset variable must read as an empty string.
  SetEnvironmentVariableW(L"ZANTRIX_PLATFORM_TEST", nullptr);
  EXPECT_EQ(platform_->GetEnv("ZANTRIX_PLATFORM_TEST"), "");
}

TEST_F(Win32PlatformTest, TypedLinesFromRedirectedStandardInput) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const std::string text = "\xC3\xBAj n\xC3\xA9v.txt\r\nlast, without its end";
  DWORD written = 0;
  // The 35 bytes are written before anyone reads, on the same thread, so they have to fit in the
  // pipe's buffer.
  ASSERT_TRUE(WriteFile(write_end, text.data(), static_cast<DWORD>(text.size()), &written,
                        nullptr));
  // With the last write handle closed, the reader gets an end of input; otherwise the third
  // ReadInputLine would wait forever.
  CloseHandle(write_end);
  HANDLE before = GetStdHandle(STD_INPUT_HANDLE);
  // platform_ was created before this swap, so it must not have settled on a standard input handle
  // by then.
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  std::string line;
  // Starts as true so that the first call has to clear it.
  bool at_end = true;
  EXPECT_TRUE(platform_->ReadInputLine(&line, &at_end).ok());
  EXPECT_EQ(line, "\xC3\xBAj n\xC3\xA9v.txt");
  EXPECT_FALSE(at_end);
  EXPECT_TRUE(platform_->ReadInputLine(&line, &at_end).ok());
  EXPECT_EQ(line, "last, without its end");
  // A last line without its end is still a line; only the following call reports the end.
  EXPECT_FALSE(at_end);
  EXPECT_TRUE(platform_->ReadInputLine(&line, &at_end).ok());
  EXPECT_TRUE(at_end);
  // Put back before read_end is closed, so standard input never names a closed handle.
  SetStdHandle(STD_INPUT_HANDLE, before);
  CloseHandle(read_end);
}

TEST_F(Win32PlatformTest, ClockNeverGoesBack) {
  const int64_t start = platform_->NowMs();
  Sleep(50);
  const int64_t later = platform_->NowMs();
  // The lower bound is under the 50 ms slept to allow for a coarse clock, and the upper one leaves
  // room for a busy machine.
  EXPECT_GE(later - start, 30);
  EXPECT_LT(later - start, 5000);
  DWORD mode;
  // GetConsoleMode succeeds only on a console handle, so it gives 0 when stderr goes to a file or
  // a pipe.
  EXPECT_EQ(platform_->StderrIsTerminal(),
            GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0);
}

TEST_F(Win32PlatformTest, MemoryBudgetIsWhatIsFreeLessWhatIsReserved) {
  const int64_t budget = platform_->MemoryBudget();
  EXPECT_GT(budget, 1 << 20);
  EXPECT_LE(budget, 2147483647);
  ASSERT_TRUE(platform_->Reserve(1000));
  // The exact difference, and the exact return after Release, need the underlying figure to stay
  // the same between calls.
  EXPECT_EQ(platform_->MemoryBudget(), budget - 1000);
  platform_->Release(1000);
  EXPECT_EQ(platform_->MemoryBudget(), budget);
  // The fixture passed a count of 0 and a null list, so these words must come from elsewhere.
  ASSERT_FALSE(platform_->Args().empty());
  EXPECT_FALSE(platform_->Args()[0].empty()) << "word 0 is the program";
}

// Keys waiting in the console's input buffer, however many, are each seen by the
// next poll once a poll has found one: the engines take one waiting key per step, so
// n keys and then Esc give Esc at step n + 1. A process without a console gets one
// of its own for the test; where none can be had, there is nothing to check.
TEST_F(Win32PlatformTest, EveryWaitingKeyIsSeenByTheNextPoll) {
  // CONIN$ reaches the console's input even when standard input is redirected.
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE && AllocConsole()) {
    in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
  }
  DWORD mode;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    GTEST_SKIP() << "no console to put keys in";
  }
  for (int n : {1, 63, 64, 65, 1000}) {
    SCOPED_TRACE(std::to_string(n) + " keys, then Esc");
    // Leftover events would add steps and spoil the count below.
    FlushConsoleInputBuffer(in);
    std::vector<INPUT_RECORD> records;
    // The bound is inclusive: n letters, then Esc as the last key. Each key adds a press and a
    // release, so n = 1000 queues 2002 records.
    for (int i = 0; i <= n; ++i) {
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = TRUE;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.wVirtualKeyCode = i < n ? 'X' : VK_ESCAPE;
      record.Event.KeyEvent.uChar.AsciiChar = i < n ? 'x' : 27;
      records.push_back(record);
      record.Event.KeyEvent.bKeyDown = FALSE;  // the release, which is no key
      records.push_back(record);
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputA(in, records.data(), static_cast<DWORD>(records.size()), &written));
    ASSERT_EQ(written, records.size());
    // A new platform each round carries over no keys from the round before.
    auto platform = CreateNativePlatform(0, nullptr);
    int step = 0;
    int key = 0;
    // The cap, 20 polls for n = 1, ends the loop if Esc is lost.
    while (key != 27 && step < 10 * n + 10) {
      ++step;
      if (platform->KeyAvailable()) key = platform->ReadKey();
    }
    EXPECT_EQ(key, 27);
    // For n = 1, x comes at step 1 and Esc at step 2; a release taken for a key, or one empty poll
    // in between, would make it more.
    EXPECT_EQ(step, n + 1);
  }
  CloseHandle(in);
}

}  // namespace
}  // namespace zantrix
