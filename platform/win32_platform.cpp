// The platform of a real process on Windows. Names and words travel through the
// program as UTF-8 and meet the system only through its wide-character calls, so a
// name in any script works on every Windows version, with no manifest and whatever
// the ANSI code page is.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/native_platform.h"
#include "platform/process_account.h"
#include "platform/stop_line.h"

namespace zantrix {
namespace {

// The console input handle and the mode it had before single-key mode are the only
// file-level state: the control handler runs on a thread of its own and must put
// the mode back before the process ends.
std::atomic<HANDLE> g_console_in{INVALID_HANDLE_VALUE};
std::atomic<DWORD> g_saved_mode{0};
std::atomic<bool> g_mode_changed{false};

// Whoever comes first, the control handler or the platform's destructor, puts the
// mode back; the other finds nothing left to do.
void RestoreConsole() {
  if (g_mode_changed.exchange(false)) SetConsoleMode(g_console_in.load(), g_saved_mode.load());
}

void WriteAll(HANDLE handle, const char* data, size_t n) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    n -= written;
  }
}

// The control handler runs on a thread of its own while the program goes on. Before
// it tells what the output holds, it closes the gate that every write of the program
// (to the output, standard output and standard error) passes: a write under way is
// let finish, and any later one waits for ever, until the process ends. Nothing is
// suspended, so no lock that a write may hold is left held.
std::atomic<bool> g_stopping{false};
std::atomic<int> g_writes_under_way{0};

class WriteGate {
 public:
  WriteGate() {
    ++g_writes_under_way;
    while (g_stopping) {
      --g_writes_under_way;
      Sleep(INFINITE);
    }
  }
  ~WriteGate() { --g_writes_under_way; }
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;
};

void CloseWriteGate() {
  g_stopping = true;
  // A write to a pipe whose reader has stopped reading may never finish; the stop
  // does not wait for it past a few seconds.
  for (int waited = 0; g_writes_under_way > 0 && waited < 3000; ++waited) Sleep(1);
}

// The output file being written: its name as it was opened, whether it is a file on
// disk (which holds what it got) or a pipe or device (which passes it on), and the
// bytes it got so far.
std::atomic<const char*> g_out_name{nullptr};
std::atomic<bool> g_out_on_disk{false};
std::atomic<uint64_t> g_out_sent{0};

// The width of the unfinished line that standard error shows (the progress line),
// for the handler to blank before its own line.
std::atomic<size_t> g_err_width{0};

// Ctrl+C, Ctrl+Break, a closed console window and the end of the session end the
// run as the POSIX signals do: 128 plus the number the Windows C runtime gives the
// matching signal (SIGINT 2, SIGBREAK 21, SIGTERM 15), and 129 for the closed window
// as for a terminal that hung up. The progress line is taken off the screen and the
// line that says why also says what the output holds. TerminateProcess, like _exit,
// runs nothing of the program on the way out; what was written to the output stays
// written. Nothing here allocates: the heap's lock may be held by a write that
// waits at the gate.
BOOL WINAPI OnConsoleControl(DWORD event) {
  UINT status;
  const char* start;
  switch (event) {
    case CTRL_C_EVENT:
      status = 130;
      start = "zantrix: stopped by Ctrl+C";
      break;
    case CTRL_BREAK_EVENT:
      status = 149;
      start = "zantrix: stopped by Ctrl+Break";
      break;
    case CTRL_CLOSE_EVENT:
      status = 129;
      start = "zantrix: stopped: the console window was closed";
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      status = 143;
      start = "zantrix: stopped: the session is ending";
      break;
    default:
      return FALSE;
  }
  CloseWriteGate();
  RestoreConsole();
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  size_t width = g_err_width;
  if (width > 0) {
    char blanks[256];
    std::memset(blanks, ' ', sizeof blanks);
    WriteAll(err, "\r", 1);
    for (size_t n; width > 0; width -= n) {
      n = width < sizeof blanks ? width : sizeof blanks;
      WriteAll(err, blanks, n);
    }
    WriteAll(err, "\r", 1);
  } else {
    // Behind a prompt the line starts on a line of its own.
    WriteAll(err, "\n", 1);
  }
  StopLine line(start);
  const char* name = g_out_name;
  if (name != nullptr) {
    if (g_out_on_disk) {
      line.FileHolds(name, g_out_sent);
    } else {
      line.Sent(name, g_out_sent);
    }
  }
  WriteAll(err, line.text(), line.size());
  TerminateProcess(GetCurrentProcess(), status);
  return TRUE;
}

std::string Narrow(const wchar_t* text, int n) {
  if (n <= 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, n, result.data(), size, nullptr, nullptr);
  return result;
}

std::string Narrow(const wchar_t* text) {
  return Narrow(text, static_cast<int>(std::wcslen(text)));
}

// A byte string that is no UTF-8 (a name piped in by an old batch file) is read in
// the ANSI code page instead.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = static_cast<int>(text.size());
  UINT page = CP_UTF8;
  int size = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
  if (size <= 0) {
    page = CP_ACP;
    size = MultiByteToWideChar(page, 0, text.data(), n, nullptr, 0);
  }
  std::wstring result(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(page, 0, text.data(), n, result.data(), size);
  return result;
}

// The common reasons in the words the POSIX build uses for them, so that a failure
// reads the same on both; any other in the system's own words.
std::string ReasonText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return "Invalid argument";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "Broken pipe";
    case ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return "Input/output error";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = n > 0 ? Narrow(text, static_cast<int>(n)) : std::string();
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

// "<what> <name><how>: <reason>"; how says in what way the file was wanted.
Status Win32Error(const std::string& what, const std::string& name, DWORD error,
                  const char* how = "") {
  std::string message = what;
  if (!name.empty() || what.find("standard") == std::string::npos) message += " " + name;
  message += how;
  message += ": " + ReasonText(error);
  return Status::Error(message);
}

// Files are shared as POSIX shares them: another program may read, write or
// delete a file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenFile(const std::string& name, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileW(Widen(name).c_str(), access, kShareAll, nullptr, disposition, flags,
                     nullptr);
}

// A handle for asking about a file, directories included, that reads nothing.
HANDLE OpenForQuery(const std::string& name) {
  return OpenFile(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

std::wstring FullName(const std::wstring& name) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                     nullptr);
    if (n == 0) return std::wstring();
    if (n < full.size()) return full.substr(0, n);
    full.resize(n);
  }
}

bool IsDirectory(const std::string& name) {
  const DWORD attributes = GetFileAttributesW(Widen(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Reads and writes go in pieces a DWORD can count.
constexpr size_t kMaxChunk = size_t{1} << 30;

// An open file's handle and name; closes without reporting unless Close is called.
class FileHandle {
 public:
  FileHandle(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE get() const { return handle_; }
  const std::string& name() const { return name_; }

  Status Close() {
    if (handle_ == INVALID_HANDLE_VALUE) return Status();
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return Win32Error("cannot close", name_, GetLastError());
    return Status();
  }

 private:
  HANDLE handle_;
  std::string name_;
};

class Win32InFile final : public InFile {
 public:
  Win32InFile(HANDLE handle, std::string name) : file_(handle, std::move(name)) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    // Fill the request unless the file ends: a short count means the end of the
    // input to the engines, so a pipe's short reads must not cut it.
    while (*got < n) {
      const size_t want = n - *got < kMaxChunk ? n - *got : kMaxChunk;
      DWORD r = 0;
      if (!ReadFile(file_.get(), buf + *got, static_cast<DWORD>(want), &r, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
        return Win32Error("cannot read", file_.name(), error);
      }
      if (r == 0) break;
      *got += r;
    }
    return Status();
  }

  Status Close() override { return file_.Close(); }

 private:
  FileHandle file_;
};

// The output file is the one the control handler names, from its creation to its
// close.
class Win32OutFile final : public OutFile {
 public:
  Win32OutFile(HANDLE handle, std::string name) : file_(handle, std::move(name)) {
    g_out_name = nullptr;
    g_out_sent = 0;
    g_out_on_disk = GetFileType(handle) == FILE_TYPE_DISK;
    g_out_name = file_.name().c_str();
  }
  ~Win32OutFile() override { (void)Close(); }

  Status Write(const char* data, size_t n) override {
    while (n > 0) {
      const size_t want = n < kMaxChunk ? n : kMaxChunk;
      DWORD w = 0;
      {
        WriteGate gate;
        if (!WriteFile(file_.get(), data, static_cast<DWORD>(want), &w, nullptr)) {
          return Win32Error("cannot write", file_.name(), GetLastError());
        }
        sent_ += w;
        if (g_out_name == file_.name().c_str()) g_out_sent = sent_;
      }
      if (w == 0) return Win32Error("cannot write", file_.name(), ERROR_WRITE_FAULT);
      data += w;
      n -= w;
    }
    return Status();
  }

  Status Close() override {
    if (g_out_name == file_.name().c_str()) g_out_name = nullptr;
    return file_.Close();
  }

 private:
  FileHandle file_;
  uint64_t sent_ = 0;
};

// The 8-bit code of a console input record that is a keystroke, in the console's
// input code page; -1 for any other record.
int KeyOfRecord(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return -1;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  const int code = static_cast<unsigned char>(key.uChar.AsciiChar);
  if (!key.bKeyDown) {
    // A character typed as Alt and digits on the numeric pad comes with the release
    // of Alt.
    return key.wVirtualKeyCode == VK_MENU && code != 0 ? code : -1;
  }
  switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return -1;  // a modifier held down is part of the next key, not a key
    case VK_ESCAPE:
      return 27;  // wine's terminal console delivers Esc without its character
    default:
      return code != 0 ? code : kKeyNoCharacter;
  }
}

std::vector<std::string> CommandLineWords() {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return words;
  for (int i = 0; i < count; ++i) words.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return words;
}

class Win32Platform final : public Platform {
 public:
  Win32Platform() : args_(CommandLineWords()), memory_(MeasureMemory()) {
    out_buffer_.reserve(kOutBufferSize);
    DWORD mode;
    stdout_is_terminal_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    stderr_is_terminal_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }
  ~Win32Platform() override {
    (void)FlushOut();
    RestoreConsole();
    if (console_in_ != INVALID_HANDLE_VALUE) {
      g_console_in = INVALID_HANDLE_VALUE;
      CloseHandle(console_in_);
    }
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  }

  const std::vector<std::string>& Args() override { return args_; }

  std::string GetEnv(std::string_view name) override {
    const std::wstring wide_name = Widen(std::string(name));
    std::wstring value(256, L'\0');
    for (;;) {
      const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
      if (n == 0) return std::string();
      if (n < value.size()) return Narrow(value.data(), static_cast<int>(n));
      value.resize(n);
    }
  }

  bool FileExists(const std::string& name) override {
    return Inspect(name).kind == FileKind::kRegular;
  }

  // One file has one volume serial number and one file index, whatever the case of
  // its name or the path that leads to it.
  bool SameFile(const std::string& a, const std::string& b) override {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!Identify(a, &ia) || !Identify(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  }

  // Never opens the name: a named pipe would take the connection. Devices (NUL,
  // CON, COM1) and pipes (\\.\pipe\x) are told by the full name the system gives
  // them, in its device namespace.
  FileInfo Inspect(const std::string& name) override {
    FileInfo info;
    const std::wstring wide = Widen(name);
    if (wide.empty()) return info;
    const std::wstring full = FullName(wide);
    if (full.rfind(L"\\\\.\\", 0) == 0) {
      std::wstring device = full.substr(4);
      for (wchar_t& c : device) c = static_cast<wchar_t>(std::towlower(c));
      info.kind = device.rfind(L"pipe\\", 0) == 0 ? FileKind::kFifo : FileKind::kCharDevice;
      return info;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return info;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      info.kind = FileKind::kDirectory;
      return info;
    }
    info.kind = FileKind::kRegular;
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return info;
  }

  Status OpenRead(const std::string& name, std::unique_ptr<InFile>* file) override {
    return Open(name, GENERIC_READ, " for reading", file);
  }

  Status OpenReadWrite(const std::string& name, std::unique_ptr<InFile>* file) override {
    return Open(name, GENERIC_READ | GENERIC_WRITE, " for reading and writing", file);
  }

  Status Create(const std::string& name, std::unique_ptr<OutFile>* file) override {
    file->reset();
    // A pipe or a device is opened as it is, with nothing to truncate.
    const FileKind kind = Inspect(name).kind;
    const bool special = kind == FileKind::kFifo || kind == FileKind::kCharDevice;
    HANDLE handle = OpenFile(name, GENERIC_WRITE, special ? OPEN_EXISTING : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return OpenError("cannot create", name, "", GetLastError());
    *file = std::make_unique<Win32OutFile>(handle, name);
    return Status();
  }

  Status Remove(const std::string& name) override {
    if (!DeleteFileW(Widen(name).c_str())) {
      return OpenError("cannot delete", name, "", GetLastError());
    }
    return Status();
  }

  // Windows has no rights of owner, group and others to copy: its read-only
  // attribute is all there is, and the output must stay writable for the copy that
  // follows, so the new output keeps none.
  Status CopyPermissions(const std::string& from, const std::string& to) override {
    if (GetFileAttributesW(Widen(from).c_str()) == INVALID_FILE_ATTRIBUTES) {
      return Win32Error("cannot read the permissions of", from, GetLastError());
    }
    const std::wstring wide_to = Widen(to);
    const DWORD attributes = GetFileAttributesW(wide_to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return Win32Error("cannot set the permissions of", to, GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return Status();
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(wide_to.c_str(), writable)) {
      return Win32Error("cannot set the permissions of", to, GetLastError());
    }
    return Status();
  }

  Status WriteOut(std::string_view text) override {
    out_buffer_.append(text);
    // A user watching the console sees each line as it is finished; a file or pipe
    // gets large writes.
    const bool line_done = stdout_is_terminal_ && !text.empty() && text.back() == '\n';
    if (line_done || out_buffer_.size() >= kOutBufferSize) return FlushOut();
    return Status();
  }

  Status FlushOut() override {
    if (out_buffer_.empty()) return Status();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* data = out_buffer_.data();
    size_t n = out_buffer_.size();
    while (n > 0) {
      const size_t want = n < kMaxChunk ? n : kMaxChunk;
      DWORD w = 0;
      WriteGate gate;
      if (!WriteFile(out, data, static_cast<DWORD>(want), &w, nullptr) || w == 0) {
        const DWORD error = out == nullptr ? ERROR_INVALID_HANDLE : GetLastError();
        out_buffer_.clear();
        return Win32Error("cannot write standard output", "", error);
      }
      data += w;
      n -= w;
    }
    out_buffer_.clear();
    return Status();
  }

  Status WriteErr(std::string_view text) override {
    (void)FlushOut();
    // While the text is on its way, the handler blanks the wider of the line before
    // and the line after.
    const size_t before = err_line_.width();
    const size_t after = err_line_.Add(text);
    WriteGate gate;
    g_err_width = before > after ? before : after;
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
    g_err_width = after;
    return Status();
  }

  bool StderrIsTerminal() override { return stderr_is_terminal_; }

  Status ReadInputLine(std::string* line, bool* at_end) override {
    line->clear();
    *at_end = false;
    (void)FlushOut();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
      return ReadConsoleLine(in, mode, line, at_end);
    }
    return ReadStreamLine(in, line, at_end);
  }

  bool KeyAvailable() override {
    if (repeats_left_ > 0) return true;
    if (!OpenKeyboard()) return false;
    // Asking the console costs a call into the system; the engines ask once per
    // line or byte, so a poll that found nothing is repeated only after a tick of
    // the coarse clock. Once a key has been found, every poll asks again until one
    // finds none: keys typed ahead are taken one per step however many there are.
    if (last_poll_empty_) {
      if (++calls_since_clock_ < kCallsPerClockRead) return false;
      calls_since_clock_ = 0;
      if (GetTickCount64() - last_empty_poll_ms_ < kPollIntervalMs) return false;
    }
    if (PeekKey()) {
      last_poll_empty_ = false;
      return true;
    }
    last_poll_empty_ = true;
    calls_since_clock_ = 0;
    last_empty_poll_ms_ = GetTickCount64();
    return false;
  }

  int ReadKey() override {
    const bool keyboard = OpenKeyboard();
    (void)FlushOut();
    if (!keyboard) return kKeyNoKeyboard;
    if (repeats_left_ > 0) {
      --repeats_left_;
      return repeated_key_;
    }
    for (;;) {
      INPUT_RECORD record;
      DWORD got = 0;
      if (!ReadConsoleInputA(console_in_, &record, 1, &got)) return kKeyNoKeyboard;
      if (got == 0) continue;
      const int key = KeyOfRecord(record);
      if (key < 0) continue;
      // More may wait behind it.
      last_poll_empty_ = false;
      // A key held down comes as one record with a count: each repeat is a keystroke.
      if (record.Event.KeyEvent.wRepeatCount > 1) {
        repeated_key_ = key;
        repeats_left_ = record.Event.KeyEvent.wRepeatCount - 1;
      }
      return key;
    }
  }

  int RandomPercent() override { return draws_.Next(); }

  // The coarse tick count: a read costs no call into the kernel.
  int64_t NowMs() override { return static_cast<int64_t>(GetTickCount64()); }

  int64_t MemoryBudget() override { return memory_.Budget(); }
  bool Reserve(size_t n) override { return memory_.Reserve(n); }
  void Release(size_t n) override { memory_.Release(n); }

 private:
  static constexpr size_t kOutBufferSize = 16 * 1024;
  static constexpr int kCallsPerClockRead = 64;
  static constexpr ULONGLONG kPollIntervalMs = 5;

  // A job's memory limit is what a data-size limit is on POSIX; without one, the
  // physical memory still free, or the address space left if that is smaller.
  static int64_t MeasureMemory() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                  nullptr)) {
      const DWORD flags = job.BasicLimitInformation.LimitFlags;
      SIZE_T limit = 0;
      if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) limit = job.ProcessMemoryLimit;
      if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) && (limit == 0 || job.JobMemoryLimit < limit)) {
        limit = job.JobMemoryLimit;
      }
      if (limit > 0) return static_cast<int64_t>(limit);
    }
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
      const DWORDLONG free = status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys
                                                                          : status.ullAvailVirtual;
      return free > 0x7fffffffffffffffULL ? INT64_MAX : static_cast<int64_t>(free);
    }
    return 2147483647;
  }

  // Opening a directory fails with a bare "access denied"; say what POSIX says.
  static Status OpenError(const std::string& what, const std::string& name, const char* how,
                          DWORD error) {
    if (error == ERROR_ACCESS_DENIED && IsDirectory(name)) {
      return Status::Error(what + " " + name + how + ": Is a directory");
    }
    return Win32Error(what, name, error, how);
  }

  static bool Identify(const std::string& name, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE handle = OpenForQuery(name);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(handle, info) != 0;
    CloseHandle(handle);
    return ok;
  }

  Status Open(const std::string& name, DWORD access, const char* how,
              std::unique_ptr<InFile>* file) {
    file->reset();
    HANDLE handle = OpenFile(name, access, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return OpenError("cannot open", name, how, GetLastError());
    *file = std::make_unique<Win32InFile>(handle, name);
    return Status();
  }

  // Opens the console's input buffer on first use and sets it for single keys: no
  // line editing, no echo, cursor keys as key codes rather than escape sequences, no
  // mouse or window records; Ctrl+C stays a control event. Keys typed ahead stay in
  // the buffer and are read first. No console (a detached process, or input and
  // output all redirected by a service) means no keyboard.
  bool OpenKeyboard() {
    if (keyboard_tried_) return console_in_ != INVALID_HANDLE_VALUE;
    keyboard_tried_ = true;
    HANDLE handle = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode;
    if (!GetConsoleMode(handle, &mode)) {
      CloseHandle(handle);
      return false;
    }
    console_in_ = handle;
    g_console_in = handle;
    g_saved_mode = mode;
    const DWORD single_key = (mode | ENABLE_PROCESSED_INPUT) &
                             ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                 ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT |
                                                 ENABLE_VIRTUAL_TERMINAL_INPUT);
    // The flag goes up first: Ctrl+C between the two must still find something to
    // restore.
    g_mode_changed = true;
    if (!SetConsoleMode(handle, single_key)) g_mode_changed = false;
    return true;
  }

  // True when a keystroke waits; records that are no keystrokes (key releases, focus
  // changes) are dropped on the way, so that they are not looked at again.
  bool PeekKey() {
    for (;;) {
      DWORD count = 0;
      if (!GetNumberOfConsoleInputEvents(console_in_, &count) || count == 0) return false;
      INPUT_RECORD record;
      DWORD got = 0;
      if (!PeekConsoleInputA(console_in_, &record, 1, &got) || got == 0) return false;
      if (KeyOfRecord(record) >= 0) return true;
      if (!ReadConsoleInputA(console_in_, &record, 1, &got)) return false;
    }
  }

  // The console's own line editing and echo for the time of the line, whatever mode
  // the keyboard has been set to; the mode it had comes back after. The line comes
  // in UTF-16, so a typed name in any script survives.
  static Status ReadConsoleLine(HANDLE in, DWORD mode, std::string* line, bool* at_end) {
    SetConsoleMode(in, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    std::wstring wide;
    Status status;
    bool ended = false;
    for (;;) {
      wchar_t buf[256];
      DWORD got = 0;
      if (!ReadConsoleW(in, buf, 256, &got, nullptr)) {
        status = Win32Error("cannot read standard input", "", GetLastError());
        break;
      }
      if (got == 0) {
        ended = wide.empty();
        break;
      }
      wide.append(buf, got);
      if (wide.back() == L'\n') break;
    }
    SetConsoleMode(in, mode);
    if (!status.ok()) return status;
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
    // Ctrl+Z alone on the line is the console's end of input.
    *at_end = ended || wide == L"\x1a";
    if (!*at_end) *line = Narrow(wide.data(), static_cast<int>(wide.size()));
    return Status();
  }

  static Status ReadStreamLine(HANDLE in, std::string* line, bool* at_end) {
    bool any = false;
    for (;;) {
      char c;
      DWORD got = 0;
      if (!ReadFile(in, &c, 1, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
          return Win32Error("cannot read standard input", "", error);
        }
        got = 0;
      }
      if (got == 0) {
        *at_end = !any;
        break;
      }
      any = true;
      if (c == '\n') break;
      line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return Status();
  }

  std::vector<std::string> args_;
  std::string out_buffer_;
  bool stdout_is_terminal_ = false;
  bool stderr_is_terminal_ = false;
  UnfinishedLine err_line_;
  MemoryAccount memory_;
  PercentDraws draws_;

  bool keyboard_tried_ = false;
  HANDLE console_in_ = INVALID_HANDLE_VALUE;
  int repeated_key_ = 0;
  int repeats_left_ = 0;
  bool last_poll_empty_ = false;  // the first poll is made at once
  int calls_since_clock_ = 0;
  ULONGLONG last_empty_poll_ms_ = 0;
};

}  // namespace

// The command line comes from the system in UTF-16; the words main gets are in the
// ANSI code page and would lose every character outside it.
std::unique_ptr<Platform> CreateNativePlatform(int /*argc*/, char** /*argv*/) {
  return std::make_unique<Win32Platform>();
}

}  // namespace zantrix
