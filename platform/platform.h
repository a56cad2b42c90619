// The one door to the operating system. Everything the program needs from outside
// (command line, environment, files, console, keyboard, random numbers, memory)
// is an operation of Platform; the POSIX implementation and the in-memory fake for
// tests both implement it, so no other folder includes an operating-system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zantrix {

// The result of a platform operation. Success is an empty message and costs nothing;
// a failure carries one line that names the operation, the file and the reason.
class Status {
 public:
  Status() = default;
  static Status Error(std::string message) {
    Status s;
    s.message_ = message.empty() ? std::string("unknown failure") : std::move(message);
    return s;
  }
  bool ok() const { return message_.empty(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A file opened for reading. Not copyable; the destructor closes without reporting.
class InFile {
 public:
  InFile() = default;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  virtual ~InFile() = default;

  // Reads up to n bytes into buf and sets *got to the number delivered. Fewer than n
  // bytes (0 included) are delivered only at the end of the file, never because a
  // pipe or a signal cut the read short. REQUIRES: the file is open.
  virtual Status Read(char* buf, size_t n, size_t* got) = 0;
  // Closes the file; a second call does nothing and succeeds.
  virtual Status Close() = 0;
};

// A file opened for writing, created empty. Not copyable; the destructor closes
// without reporting, so a close whose result matters is an explicit call.
class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  virtual ~OutFile() = default;

  // Writes all n bytes or fails. REQUIRES: the file is open.
  virtual Status Write(const char* data, size_t n) = 0;
  // Closes the file; a second call does nothing and succeeds.
  virtual Status Close() = 0;
};

// ReadKey's answer for a key that produces no character (a cursor or function key):
// outside every answer set and not Esc.
inline constexpr int kKeyNoCharacter = 256;
// ReadKey's answer when there is no keyboard to read (no terminal, or it went away).
inline constexpr int kKeyNoKeyboard = -1;

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // --- Command line and environment
  // The command-line words; word 0 is the path of the running program.
  virtual const std::vector<std::string>& Args() = 0;
  // The value of an environment variable; unset reads as "".
  virtual std::string GetEnv(std::string_view name) = 0;

  // --- Files. Names are used exactly as given, relative to the current directory.
  // True only for an existing regular file (not a directory or other special file).
  virtual bool FileExists(const std::string& name) = 0;
  // True when both names exist and are the same file (whatever the names say).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // Opens an existing file for reading.
  virtual Status OpenRead(const std::string& name, std::unique_ptr<InFile>* file) = 0;
  // Opens an existing file for reading and writing (the byte-file access); only reads
  // are made, but a file that may not be written fails here.
  virtual Status OpenReadWrite(const std::string& name, std::unique_ptr<InFile>* file) = 0;
  // Creates a file, or truncates an existing one to nothing, for writing.
  virtual Status Create(const std::string& name, std::unique_ptr<OutFile>* file) = 0;
  // Deletes a file.
  virtual Status Remove(const std::string& name) = 0;

  // --- Console
  // Writes text to standard output. Output may be buffered; a failure is reported by
  // the call that meets it (this one or a later one, or FlushOut).
  virtual Status WriteOut(std::string_view text) = 0;
  // Writes out whatever standard output still buffers.
  virtual Status FlushOut() = 0;
  // Writes text to standard error, unbuffered. Standard output is flushed first so
  // that the two streams keep their order on a shared terminal.
  virtual Status WriteErr(std::string_view text) = 0;
  // Reads one line from standard input, without its line end. Sets *at_end when the
  // input ended before a line could be read.
  virtual Status ReadInputLine(std::string* line, bool* at_end) = 0;

  // --- Keyboard: the console keyboard itself, never standard input, no echo.
  // True when a keystroke is waiting. Never waits, never consumes, and is cheap
  // enough to be called once per input byte.
  virtual bool KeyAvailable() = 0;
  // Waits for one keystroke and consumes it: its 8-bit code, 27 for Esc,
  // kKeyNoCharacter for a key without a character, kKeyNoKeyboard when there is no
  // keyboard to wait for. Standard output is flushed before waiting.
  virtual int ReadKey() = 0;

  // --- Random numbers: a whole number 0..99, equal chances, seeded once.
  virtual int RandomPercent() = 0;

  // --- Memory
  // The number of bytes the run may still take: the smaller of 2147483647 and what
  // the process may still allocate, less what has been reserved below.
  virtual int64_t MemoryBudget() = 0;
  // Records that the run takes n more bytes of its own storage. False when the memory
  // cannot be had; nothing is recorded then.
  virtual bool Reserve(size_t n) = 0;
  // Gives back n bytes recorded by Reserve.
  virtual void Release(size_t n) = 0;
};

}  // namespace zantrix
