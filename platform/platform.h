// The one door to the operating system. Everything the program needs from outside
// (command line, environment, files, console, keyboard, random numbers, clock,
// memory) is an operation of Platform; the POSIX implementation and the in-memory
// fake for tests both implement it, so no other folder includes an operating-system
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/storage_budget.h"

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
  // A buffer of at least n bytes to gather the next write in, lent until the next
  // call of the file: Commit(k) then writes its first k bytes as Write would. A file
  // that holds bytes back lends its own buffer, where they are gathered anyway, so
  // that they are never copied; any other file lends one of the object's, which
  // costs the copy of a Write. REQUIRES: the file is open.
  virtual char* Room(size_t n) {
    if (room_.size() < n) room_.resize(n);
    return room_.data();
  }
  // Writes the first n bytes of the buffer Room lent, or fails as Write does.
  // REQUIRES: the last call of the file was Room, for at least n bytes.
  virtual Status Commit(size_t n) { return Write(room_.data(), n); }
  // Writes all n bytes or fails, as the last write of the copy: a file that holds
  // bytes back may send them on with these rather than hold these back too.
  // REQUIRES: the file is open.
  virtual Status WriteLast(const char* data, size_t n) { return Write(data, n); }
  // Sends on any bytes of the writes that the file still holds back; a failure is
  // the failure of those writes. Most files hold nothing back.
  virtual Status Flush() { return Status(); }
  // Closes the file; a second call does nothing and succeeds.
  virtual Status Close() = 0;

 private:
  std::vector<char> room_;
};

// What a name stands for in the file system. Anything that is neither missing nor a
// regular file nor a directory is a special file of some kind.
enum class FileKind : uint8_t {
  kMissing = 0,  // nothing by that name, or the name cannot be looked up
  kRegular,
  kDirectory,
  kFifo,        // a named pipe, or an anonymous pipe reached by a name such as /dev/stdin
  kCharDevice,  // a terminal, /dev/null, ...
  kBlockDevice,
  kSocket,
  kOther,
};

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  uint64_t size = 0;  // in bytes for a regular file; 0 for every other kind
};

// ReadKey's answer for a key that produces no character (a cursor or function key):
// outside every answer set and not Esc.
inline constexpr int kKeyNoCharacter = 256;
// ReadKey's answer when there is no keyboard to read (no terminal, or it went away).
inline constexpr int kKeyNoKeyboard = -1;

class Platform : public StorageBudget {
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
  // What name stands for, following symbolic links, and its size. Never opens the
  // file (opening a pipe could wait for ever for its other end) and never fails: a
  // name that cannot be looked up reads as kMissing.
  virtual FileInfo Inspect(const std::string& name) = 0;
  // Opens an existing file for reading. A failure's message reads
  // "cannot open <name> for reading: <reason>", the reason as the system words it.
  virtual Status OpenRead(const std::string& name, std::unique_ptr<InFile>* file) = 0;
  // Opens an existing file for reading and writing (the byte-file access); only reads
  // are made, but a file that may not be written fails here. A failure's message
  // reads "cannot open <name> for reading and writing: <reason>".
  virtual Status OpenReadWrite(const std::string& name, std::unique_ptr<InFile>* file) = 0;
  // Creates a file, or truncates an existing one to nothing, for writing. A new file
  // gets the permissions the system gives new files. On a pipe or a device nothing
  // is truncated: what is written goes to the other end (opening a named pipe waits
  // until a reader has opened it too). A failure's message reads
  // "cannot create <name>: <reason>".
  virtual Status Create(const std::string& name, std::unique_ptr<OutFile>* file) = 0;
  // Gives the file named to the permissions of the file named from, as a new copy of
  // from would get them: the read, write and execute rights of owner, group and
  // others, less those the process withholds from new files (the umask on POSIX),
  // without any set-id or sticky bit; the owner always keeps the right to write,
  // since the caller goes on writing the file. Where the system has no such rights
  // (Windows), the read-only attribute is all there is to copy. REQUIRES: both exist
  // as files.
  virtual Status CopyPermissions(const std::string& from, const std::string& to) = 0;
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
  // True when standard error is a terminal, where a line can be shown and then
  // rewritten in place by a carriage return. Fixed for the life of the platform.
  virtual bool StderrIsTerminal() = 0;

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

  // --- Clock: milliseconds from an arbitrary start, never going backwards (not the
  // time of day). Cheap enough to be read once per block of input; a resolution of
  // a few milliseconds is enough.
  virtual int64_t NowMs() = 0;

  // --- Memory
  // The number of bytes the run may still take: the smaller of 2147483647 and what
  // the process may still allocate, less what has been reserved below.
  virtual int64_t MemoryBudget() = 0;
  // Records that the run takes n more bytes of its own storage. False when the memory
  // cannot be had; nothing is recorded then.
  bool Reserve(size_t n) override = 0;
  // Gives back n bytes recorded by Reserve.
  void Release(size_t n) override = 0;
};

}  // namespace zantrix
