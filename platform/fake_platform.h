// An in-memory platform for tests: files in a map, scripted keys and standard input,
// captured standard output and standard error, fixed random draws, a settable memory
// budget, and failure injection for any fallible operation. Test support only.
#pragma once

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zantrix {

class FakePlatform final : public Platform {
 public:
  struct ScriptedKey {
    int code;
    int polls_before = 0;  // KeyAvailable answers false this many times first
  };

  FakePlatform();
  ~FakePlatform() override;

  // --- Arrangement and inspection; every member is public on purpose.
  std::vector<std::string> args{"zantrix"};
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;       // name -> contents
  std::set<std::string> directories;              // exist, but are no files
  std::set<std::string> read_only;                // readable, not writable
  std::set<std::string> unreadable;               // exist, cannot be opened at all
  std::set<std::string> removed;                  // every name Remove deleted
  // Special files by kind (a FIFO, a device). Their bytes live in files like any
  // other's, but Create truncates nothing: what is written to one is appended, as
  // the other end of a pipe would see it. Opening a FIFO throws, since a real one
  // would wait for a writer.
  std::map<std::string, FileKind> special;
  // Permission bits by name, as CopyPermissions copies them; a file without an
  // entry has kDefaultPermissions.
  static constexpr int kDefaultPermissions = 0644;
  std::map<std::string, int> permissions;
  std::vector<std::pair<std::string, std::string>> aliases;  // pairs naming one file
  std::deque<ScriptedKey> keys;
  bool has_keyboard = true;
  std::deque<std::string> stdin_lines;  // empty: standard input at its end
  std::string out;                      // standard output
  std::string err;                      // standard error
  std::string screen;                   // both, in the order written, as one terminal
  std::deque<int> random_draws;         // then a fixed-seed generator takes over
  int64_t memory = 2147483647;          // what the process may still take
  int64_t reserved = 0;
  int64_t peak_reserved = 0;
  bool stderr_is_terminal = false;
  // The clock: NowMs answers now_ms and then moves it on by ms_per_clock_read.
  int64_t now_ms = 0;
  int64_t ms_per_clock_read = 0;
  int key_polls = 0;     // KeyAvailable calls so far
  int open_files = 0;    // files opened and not yet destroyed

  // Failure injection: the fail_at-th fallible call (counted from 1 over every
  // operation that can fail) fails; 0 never. fallible_calls counts them all, and
  // failed_operation names the one that failed.
  int fail_at = 0;
  int fallible_calls = 0;
  std::string failed_operation;

  // Queues the characters of text as keys, available at once.
  void TypeKeys(std::string_view text);
  // Queues one key that KeyAvailable reports only after polls_before polls.
  void KeyAfterPolls(int polls_before, int code);

  // --- Platform
  const std::vector<std::string>& Args() override { return args; }
  std::string GetEnv(std::string_view name) override;
  bool FileExists(const std::string& name) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  FileInfo Inspect(const std::string& name) override;
  Status OpenRead(const std::string& name, std::unique_ptr<InFile>* file) override;
  Status OpenReadWrite(const std::string& name, std::unique_ptr<InFile>* file) override;
  Status Create(const std::string& name, std::unique_ptr<OutFile>* file) override;
  Status CopyPermissions(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& name) override;
  Status WriteOut(std::string_view text) override;
  Status FlushOut() override;
  Status WriteErr(std::string_view text) override;
  Status ReadInputLine(std::string* line, bool* at_end) override;
  bool StderrIsTerminal() override { return stderr_is_terminal; }
  bool KeyAvailable() override;
  int ReadKey() override;
  int RandomPercent() override;
  int64_t NowMs() override;
  int64_t MemoryBudget() override;
  bool Reserve(size_t n) override;
  void Release(size_t n) override;

  // True when this call is the injected failure; counts the call. Used by the fake's
  // files too.
  bool Fails(const std::string& operation);

 private:
  Status Open(const std::string& name, bool need_write, const char* what, const char* how,
              std::unique_ptr<InFile>* file);
  std::mt19937 random_{12345};
};

// Passes every call on to its fake, so that a test double derives from it and
// overrides only the operations it changes.
class FakePlatformWrapper : public Platform {
 public:
  FakePlatform fake;

  const std::vector<std::string>& Args() override { return fake.Args(); }
  std::string GetEnv(std::string_view name) override { return fake.GetEnv(name); }
  bool FileExists(const std::string& name) override { return fake.FileExists(name); }
  bool SameFile(const std::string& a, const std::string& b) override {
    return fake.SameFile(a, b);
  }
  FileInfo Inspect(const std::string& name) override { return fake.Inspect(name); }
  Status OpenRead(const std::string& name, std::unique_ptr<InFile>* file) override {
    return fake.OpenRead(name, file);
  }
  Status OpenReadWrite(const std::string& name, std::unique_ptr<InFile>* file) override {
    return fake.OpenReadWrite(name, file);
  }
  Status Create(const std::string& name, std::unique_ptr<OutFile>* file) override {
    return fake.Create(name, file);
  }
  Status CopyPermissions(const std::string& from, const std::string& to) override {
    return fake.CopyPermissions(from, to);
  }
  Status Remove(const std::string& name) override { return fake.Remove(name); }
  Status WriteOut(std::string_view text) override { return fake.WriteOut(text); }
  Status FlushOut() override { return fake.FlushOut(); }
  Status WriteErr(std::string_view text) override { return fake.WriteErr(text); }
  Status ReadInputLine(std::string* line, bool* at_end) override {
    return fake.ReadInputLine(line, at_end);
  }
  bool StderrIsTerminal() override { return fake.StderrIsTerminal(); }
  bool KeyAvailable() override { return fake.KeyAvailable(); }
  int ReadKey() override { return fake.ReadKey(); }
  int RandomPercent() override { return fake.RandomPercent(); }
  int64_t NowMs() override { return fake.NowMs(); }
  int64_t MemoryBudget() override { return fake.MemoryBudget(); }
  bool Reserve(size_t n) override { return fake.Reserve(n); }
  void Release(size_t n) override { fake.Release(n); }
};

}  // namespace zantrix
