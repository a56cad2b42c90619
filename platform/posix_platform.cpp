#include "platform/native_platform.h"
#include "platform/process_account.h"
#include "platform/stop_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace zantrix {
namespace {

// The saved terminal settings are the only file-level state: the signal handlers
// need them to put the terminal back before the process ends.
volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_tty_raw = 0;
struct termios g_saved_termios;
struct termios g_raw_termios;

void RestoreTerminal() {
  if (g_tty_raw && g_tty_fd >= 0) {
    tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
    g_tty_raw = 0;
  }
}

// The output file being written, for the signal handlers: however the run ends, it
// is left holding the bytes of the writes completed so far, as far as the file
// system took them, and the disk space reserved ahead of its end is given back.
// SIGKILL alone is seen by no handler: the file then holds the whole units written
// (kUnit, below) and not the bytes held back behind them, and the space reserved
// past its end stays allocated until the file is next truncated or removed.
std::atomic<int> g_out_fd{-1};
// Its name as it was opened, whether it is a regular file (which can be completed,
// cut and measured), and for any other kind the bytes sent to it so far: what the
// stop's message says about it.
std::atomic<const char*> g_out_name{nullptr};
std::atomic<bool> g_out_regular{false};
std::atomic<uint64_t> g_out_sent{0};

// Where the bytes of the completed writes end, counted from the file's start; or -1
// where nothing is held back and the file's offset is the end. The file object
// holds back the bytes past the last whole unit (kUnit) in the buffer at g_carry, so
// the end also tells where they go: from the unit boundary below it (which is where
// the file's offset stands once the earlier writes are done) up to the end. One value for both
// means the handler never sees one of them changed without the other.
//
// Lock-free atomics may be used by a signal handler. Every access is sequentially
// consistent, so the handler sees the file object's stores in their order, and the
// buffer's bytes before an end that covers them.
std::atomic<int64_t> g_out_end{-1};
std::atomic<const char*> g_carry{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<size_t>::is_always_lock_free);

// The width of the unfinished line that standard error shows (the progress line),
// for the handlers to blank before their own line.
std::atomic<size_t> g_err_width{0};

// What the file gets in one write: many pages, since a write that ends inside a page
// costs the kernel a partial-page update at both of its ends, and every write costs
// the kernel much more than its bytes once the copy's own work has evicted the
// kernel's data from the caches. 128 KiB takes nearly all of that gain; the buffer
// counts against the small memory the run may use.
constexpr size_t kUnit = size_t{128} << 10;

// The number of bytes written: all n, or fewer when a write failed.
size_t WriteAll(int fd, const char* text, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, text + done, n - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

void WriteAll(int fd, const char* text) { (void)WriteAll(fd, text, std::strlen(text)); }

// Gives back the space reserved past the end of the file written so far; its size
// and contents stay as they are.
void ReleaseReservedSpace(int fd) {
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end >= 0) (void)ftruncate(fd, end);
}

// Makes the regular file end where its completed writes end, as far as they reached
// it, and returns that length (-1 when the file cannot tell its offset; it is left as
// it is then). The file's offset tells how far the writes have come: short of the
// end, the held-back bytes from there on are written (the ones that reached the file
// are not written again), and when the file system takes only part of them (it is
// full) the file ends at the last byte it took; past the end, a write in progress
// has put part of its bytes in the file, and they are cut off, since that write has
// not returned. The file is never made longer than what was written into it, which
// would fill it up with zeros the copy never held. Cutting also gives back the space
// reserved behind the end.
int64_t CompleteOutput(int fd) {
  const off_t now = lseek(fd, 0, SEEK_CUR);
  if (now < 0) return -1;
  int64_t reached = now;
  const int64_t end = g_out_end;
  if (end >= 0) {
    const int64_t held_from = end / int64_t{kUnit} * int64_t{kUnit};
    if (now >= end) {
      reached = end;
    } else if (now >= held_from) {
      reached += static_cast<int64_t>(WriteAll(fd, g_carry.load() + (now - held_from),
                                               static_cast<size_t>(end - now)));
    }
  }
  (void)ftruncate(fd, static_cast<off_t>(reached));
  return reached;
}

// Blanks the unfinished line that standard error shows, and leaves the cursor at its
// start; false when there is none.
bool EraseErrorLine() {
  size_t width = g_err_width;
  if (width == 0) return false;
  char blanks[256];
  std::memset(blanks, ' ', sizeof blanks);
  WriteAll(STDERR_FILENO, "\r");
  while (width > 0) {
    const size_t n = width < sizeof blanks ? width : sizeof blanks;
    (void)WriteAll(STDERR_FILENO, blanks, n);
    width -= n;
  }
  WriteAll(STDERR_FILENO, "\r");
  g_err_width = 0;
  return true;
}

struct SignalName {
  int number;
  const char* name;
};

// The signals whose default ends the process and that come from outside the program:
// from the user, another process, the terminal or a limit of the system. The faults
// of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS)
// keep their default: after one nothing the process holds can be trusted.
constexpr SignalName kTerminatingSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},         {SIGQUIT, "SIGQUIT"},
    {SIGTERM, "SIGTERM"}, {SIGUSR1, "SIGUSR1"},       {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},   {SIGPROF, "SIGPROF"},
    {SIGXCPU, "SIGXCPU"},
#ifdef SIGPOLL
    {SIGPOLL, "SIGPOLL"},
#endif
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};

// The signal's name as kill -l gives it.
void AppendSignalName(StopLine* line, int sig) {
  for (const SignalName& known : kTerminatingSignals) {
    if (known.number == sig) {
      line->Append(known.name);
      return;
    }
  }
#ifdef SIGRTMIN
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    if (sig == SIGRTMIN) {
      line->Append("SIGRTMIN");
    } else if (sig == SIGRTMAX) {
      line->Append("SIGRTMAX");
    } else if (sig - SIGRTMIN <= SIGRTMAX - sig) {
      line->Append("SIGRTMIN+");
      line->AppendNumber(static_cast<uint64_t>(sig - SIGRTMIN));
    } else {
      line->Append("SIGRTMAX-");
      line->AppendNumber(static_cast<uint64_t>(SIGRTMAX - sig));
    }
    return;
  }
#endif
  line->Append("signal ");
  line->AppendNumber(static_cast<uint64_t>(sig));
}

// Only async-signal-safe calls: put the terminal back, take the progress line off
// the screen, leave the output as its completed writes made it, say so and end the
// process.
extern "C" void OnTerminatingSignal(int sig) {
  RestoreTerminal();
  const bool erased = EraseErrorLine();
  StopLine line;
  AppendSignalName(&line, sig);
  const int out_fd = g_out_fd;
  const char* name = g_out_name;
  if (out_fd >= 0 && name != nullptr) {
    if (g_out_regular) {
      const int64_t reached = CompleteOutput(out_fd);
      if (reached >= 0) line.FileHolds(name, static_cast<uint64_t>(reached));
    } else {
      line.Sent(name, g_out_sent);
    }
  }
  // Behind a prompt or an echoed key the line starts on a line of its own.
  if (!erased) WriteAll(STDERR_FILENO, "\n");
  (void)WriteAll(STDERR_FILENO, line.text(), line.size());
  _exit(128 + sig);
}

// Puts the terminal in single-key mode. The flag goes up first: a signal that comes
// between the two must still find something to restore.
bool MakeTerminalRaw() {
  g_tty_raw = 1;
  if (tcsetattr(g_tty_fd, TCSANOW, &g_raw_termios) == 0) return true;
  g_tty_raw = 0;
  return false;
}

extern "C" void OnStopSignal(int sig);

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Ctrl-Z: give the shell a sane terminal while stopped, take it back on resume.
extern "C" void OnStopSignal(int sig) {
  const int saved_errno = errno;
  const bool was_raw = g_tty_raw;
  RestoreTerminal();
  SetHandler(sig, SIG_DFL);
  // The signal is blocked while its handler runs; raised as it is, it would only be
  // delivered on return, to the handler again, for ever. Unblocked, it stops the
  // process right here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(sig);
  // Resumed. Returning restores the signal mask.
  SetHandler(sig, OnStopSignal);
  // Resumed in the background, the terminal is not ours to change.
  if (was_raw && g_tty_fd >= 0 && tcgetpgrp(g_tty_fd) == getpgrp()) MakeTerminalRaw();
  errno = saved_errno;
}

// A signal that the parent set to be ignored (nohup, a shell without job control)
// stays ignored.
void HandleUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  SetHandler(sig, handler);
}

void InstallSignalHandlers() {
  for (const SignalName& sig : kTerminatingSignals) {
    HandleUnlessIgnored(sig.number, OnTerminatingSignal);
  }
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) HandleUnlessIgnored(sig, OnTerminatingSignal);
#endif
  HandleUnlessIgnored(SIGTSTP, OnStopSignal);
  // A closed pipe on standard output, and a file that would grow past the size the
  // process may write (ulimit -f), are reported like any failed write (the write
  // fails with EPIPE or EFBIG), not a silent death that leaves the output's
  // reserved space and held-back bytes behind.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// "<what> <name><how>: <reason>"; how says in what way the file was wanted.
Status PosixError(const std::string& what, const std::string& name, int error,
                  const char* how = "") {
  std::string message = what;
  if (!name.empty() || what.find("standard") == std::string::npos) message += " " + name;
  message += how;
  message += ": ";
  message += std::strerror(error);
  return Status::Error(message);
}

// What an input and an output file have in common: the descriptor, closed once, and
// the name that every failure report shows.
class PosixFile {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  Status Close() {
    if (fd_ < 0) return Status();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return PosixError("cannot close", name_, errno);
    return Status();
  }

 private:
  int fd_;
  std::string name_;
};

class PosixInFile final : public InFile {
 public:
  PosixInFile(int fd, std::string name) : file_(fd, std::move(name)) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    // Fill the request unless the file ends: a short count means the end of the
    // input to the engines, so a pipe's short reads must not cut it.
    while (*got < n) {
      ssize_t r = ::read(file_.fd(), buf + *got, n - *got);
      if (r < 0) {
        if (errno == EINTR) continue;
        return PosixError("cannot read", file_.name(), errno);
      }
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    return Status();
  }

  Status Close() override { return file_.Close(); }

 private:
  PosixFile file_;
};

class PosixOutFile final : public OutFile {
 public:
  PosixOutFile(int fd, std::string name) : file_(fd, std::move(name)) {
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    reserve_ = regular && st.st_size == 0;
    aligned_ = reserve_;
    Register(regular);
  }
  ~PosixOutFile() override { (void)Close(); }

  // The engines' blocks are small and rarely page multiples, so a file that is
  // written from its start gets whole units only and holds back the bytes past the
  // last one. The engine's blocks are still all there whenever the run ends: at its
  // finish (Flush), its close, a failed write (which loses what a plain write would)
  // and a terminating signal (whose handler writes them).
  Status Write(const char* data, size_t n) override {
    if (reserve_ && written_ + carry_len_ + n > reserved_) Reserve(written_ + carry_len_ + n);
    if (!aligned_) return Send(data, n);
    if (carry_len_ + n < kUnit) {
      // Behind the bytes that the handler's end still covers.
      std::memcpy(carry_ + carry_len_, data, n);
      carry_len_ += n;
      Publish();
      return Status();
    }
    // The held-back bytes and the new ones up to the last whole unit go out in one
    // call, the new ones straight from the caller's buffer; the rest is held back.
    const size_t head = (carry_len_ + n) / kUnit * kUnit - carry_len_;
    Status sent = carry_len_ > 0 ? SendBehindCarry(data, head) : Send(data, head);
    if (!sent.ok()) return sent;
    // The handler, still given the old end, cuts what this write sent; the carry's
    // old bytes are all in the file, so it reads none of the buffer while it changes.
    carry_len_ = n - head;
    std::memcpy(carry_, data + head, carry_len_);
    Publish();
    return Status();
  }

  // The room is the carry's own buffer behind the bytes it holds, so that what the
  // caller gathers there is held back, or sent as whole units, where it stands.
  char* Room(size_t n) override {
    lent_ = n <= kRoom;
    return lent_ ? carry_ + carry_len_ : OutFile::Room(n);
  }

  Status Commit(size_t n) override {
    if (!lent_) return OutFile::Commit(n);
    lent_ = false;
    if (reserve_ && written_ + carry_len_ + n > reserved_) Reserve(written_ + carry_len_ + n);
    if (!aligned_) return Send(carry_, n);  // nothing is held back then
    if (carry_len_ + n < kUnit) {
      // Already behind the bytes that the handler's end covers.
      carry_len_ += n;
      Publish();
      return Status();
    }
    // As in Write: the handler, still given the old end, cuts what is sent here and
    // reads none of the buffer while the rest moves to its front.
    const size_t held = carry_len_ + n;
    const size_t whole = held / kUnit * kUnit;
    Status sent = Send(carry_, whole);
    if (!sent.ok()) return sent;
    carry_len_ = held - whole;
    std::memmove(carry_, carry_ + whole, carry_len_);
    Publish();
    return Status();
  }

  // Nothing follows the last write, so it goes out behind the held-back bytes
  // straight from the caller's buffer: the carry's room is not touched for a tail
  // that would only be sent on at once.
  Status WriteLast(const char* data, size_t n) override {
    if (reserve_ && written_ + carry_len_ + n > reserved_) Reserve(written_ + carry_len_ + n);
    if (!aligned_) return Send(data, n);
    // The handler, still given the old end, cuts what this write sent, as in Write.
    Status sent = carry_len_ > 0 ? SendBehindCarry(data, n) : Send(data, n);
    if (!sent.ok()) return sent;
    carry_len_ = 0;
    aligned_ = false;
    if (g_out_fd == file_.fd()) g_out_end = -1;
    return Status();
  }

  Status Flush() override {
    if (file_.fd() < 0 || carry_len_ == 0) return Status();
    Status sent = Send(carry_, carry_len_);
    if (!sent.ok()) return sent;
    // All of it is in the file, whose offset is its end again; any later writes go
    // out as they come.
    carry_len_ = 0;
    aligned_ = false;
    if (g_out_fd == file_.fd()) g_out_end = -1;
    return Status();
  }

  Status Close() override {
    if (file_.fd() < 0) return Status();
    Status status = Flush();
    if (reserved_any_) ReleaseReservedSpace(file_.fd());
    if (g_out_fd == file_.fd()) g_out_fd = -1;
    Status closed = file_.Close();
    return status.ok() ? closed : status;
  }

 private:
  // Writes n bytes at the file's offset; a failure ends the holding back, and the
  // bytes held so far are lost with the write, as a plain write would lose them.
  Status Send(const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(file_.fd(), data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Failed(errno);
      }
      data += w;
      n -= static_cast<size_t>(w);
      written_ += static_cast<uint64_t>(w);
      if (g_out_fd == file_.fd()) g_out_sent = written_;
    }
    return Status();
  }

  // The carry, then the first n bytes of data, in one call as far as it goes.
  Status SendBehindCarry(const char* data, size_t n) {
    size_t carry_done = 0;
    while (carry_done < carry_len_) {
      struct iovec parts[2] = {{carry_ + carry_done, carry_len_ - carry_done},
                               {const_cast<char*>(data), n}};
      ssize_t w = ::writev(file_.fd(), parts, 2);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Failed(errno);
      }
      written_ += static_cast<uint64_t>(w);
      const size_t taken = static_cast<size_t>(w);
      if (taken <= carry_len_ - carry_done) {
        carry_done += taken;
        continue;
      }
      const size_t of_data = taken - (carry_len_ - carry_done);
      carry_done = carry_len_;
      data += of_data;
      n -= of_data;
    }
    return Send(data, n);
  }

  // What was held back is lost with the failed write, and the writes that may
  // follow go out as they come.
  Status Failed(int error) {
    carry_len_ = 0;
    aligned_ = false;
    if (g_out_fd == file_.fd()) g_out_end = -1;
    return PosixError("cannot write", file_.name(), error);
  }

  // Makes this file the one the handlers complete, cut and name, with what it holds
  // back.
  void Register(bool regular) {
    g_out_fd = -1;
    g_carry = carry_;
    g_out_end = aligned_ ? End() : -1;
    g_out_name = file_.name().c_str();
    g_out_regular = regular;
    g_out_sent = 0;
    g_out_fd = file_.fd();
  }

  void Publish() {
    if (g_out_fd == file_.fd()) g_out_end = End();
  }

  // The bytes reach the file in whole units only, so the held-back ones always begin
  // on a unit boundary, which the end's unit gives.
  int64_t End() const { return static_cast<int64_t>(written_ + carry_len_); }

  // A file that grows by many small writes costs the file system a block allocation
  // for each; space reserved ahead in large steps (the file's size unchanged) makes
  // each write a plain copy. Where the file system cannot or there is no room, the
  // writes go on as they are and meet whatever they meet by themselves.
  void Reserve(uint64_t needed) {
#ifdef FALLOC_FL_KEEP_SIZE
    constexpr uint64_t kStep = uint64_t{8} << 20;
    const uint64_t to = needed + kStep;
    // The handlers know the file from its start (a file that reserves is one that
    // holds back), so a failed reservation that still took some is given back too.
    reserved_any_ = true;
    if (::fallocate(file_.fd(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                    static_cast<off_t>(to - reserved_)) == 0) {
      reserved_ = to;
      return;
    }
#else
    (void)needed;
#endif
    reserve_ = false;
  }

  PosixFile file_;
  bool reserve_ = false;       // a regular file, written from its start
  bool reserved_any_ = false;  // space may stand reserved past the end
  bool aligned_ = false;       // writes end on unit boundaries; the rest is held back
  uint64_t written_ = 0;       // bytes that reached the file
  uint64_t reserved_ = 0;
  // The room lent behind the held-back bytes: more than the binary engine's output
  // buffer asks for.
  static constexpr size_t kRoom = size_t{64} << 10;
  char carry_[kUnit + kRoom];
  size_t carry_len_ = 0;
  bool lent_ = false;  // the last Room was carry_ + carry_len_
};

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv) : memory_(MeasureMemory()) {
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
    out_buffer_.reserve(kOutBufferSize);
    stdout_is_terminal_ = isatty(STDOUT_FILENO) == 1;
    stderr_is_terminal_ = isatty(STDERR_FILENO) == 1;
    InstallSignalHandlers();
  }
  ~PosixPlatform() override {
    (void)FlushOut();
    RestoreTerminal();
    if (tty_fd_ >= 0) {
      g_tty_fd = -1;
      ::close(tty_fd_);
    }
  }

  const std::vector<std::string>& Args() override { return args_; }

  std::string GetEnv(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string(value) : std::string();
  }

  bool FileExists(const std::string& name) override {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  FileInfo Inspect(const std::string& name) override {
    FileInfo info;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return info;
    info.kind = KindOf(st.st_mode);
    if (info.kind == FileKind::kRegular) info.size = static_cast<uint64_t>(st.st_size);
    return info;
  }

  Status OpenRead(const std::string& name, std::unique_ptr<InFile>* file) override {
    return Open(name, O_RDONLY, " for reading", file);
  }

  Status OpenReadWrite(const std::string& name, std::unique_ptr<InFile>* file) override {
    return Open(name, O_RDWR, " for reading and writing", file);
  }

  Status Create(const std::string& name, std::unique_ptr<OutFile>* file) override {
    file->reset();
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PosixError("cannot create", name, errno);
    *file = std::make_unique<PosixOutFile>(fd, name);
    return Status();
  }

  Status CopyPermissions(const std::string& from, const std::string& to) override {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) {
      return PosixError("cannot read the permissions of", from, errno);
    }
    // The mask can only be read by setting it; there is one thread, and it is put
    // back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = ((st.st_mode & 0777) & ~mask) | S_IWUSR;
    if (::chmod(to.c_str(), mode) != 0) {
      return PosixError("cannot set the permissions of", to, errno);
    }
    return Status();
  }

  Status Remove(const std::string& name) override {
    if (::unlink(name.c_str()) != 0) return PosixError("cannot delete", name, errno);
    return Status();
  }

  Status WriteOut(std::string_view text) override {
    out_buffer_.append(text);
    // A user watching a terminal sees each line as it is finished; a file or pipe
    // gets large writes.
    const bool line_done = stdout_is_terminal_ && !text.empty() && text.back() == '\n';
    if (line_done || out_buffer_.size() >= kOutBufferSize) return FlushOut();
    return Status();
  }

  Status FlushOut() override {
    const char* data = out_buffer_.data();
    size_t n = out_buffer_.size();
    while (n > 0) {
      ssize_t w = ::write(STDOUT_FILENO, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        int error = errno;
        out_buffer_.clear();
        return PosixError("cannot write standard output", "", error);
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    out_buffer_.clear();
    return Status();
  }

  Status WriteErr(std::string_view text) override {
    (void)FlushOut();
    // While the text is on its way, the handlers blank the wider of the line before
    // and the line after.
    const size_t before = err_line_.width();
    const size_t after = err_line_.Add(text);
    g_err_width = before > after ? before : after;
    (void)WriteAll(STDERR_FILENO, text.data(), text.size());
    g_err_width = after;
    return Status();
  }

  Status ReadInputLine(std::string* line, bool* at_end) override {
    line->clear();
    *at_end = false;
    // When standard input is the keyboard's terminal, the line is typed with echo
    // and line editing, switched on before the request shows, and the keys the
    // terminal has already given up begin it.
    const bool from_keyboard = StdinIsKeyboard();
    LineMode line_mode(from_keyboard);
    (void)FlushOut();
    if (from_keyboard && TakePendingLine(line)) return Status();
    bool any = !line->empty();
    for (;;) {
      char c;
      ssize_t r = ::read(STDIN_FILENO, &c, 1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return PosixError("cannot read standard input", "", errno);
      }
      if (r == 0) {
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

  bool StderrIsTerminal() override { return stderr_is_terminal_; }

  bool KeyAvailable() override {
    if (pending_count_ > 0) return true;
    if (!OpenKeyboard()) return false;
    // Asking the terminal costs a system call; the engines ask once per line or
    // byte, so a poll that found nothing is repeated only after a few milliseconds.
    // A poll that found keys is followed by another at once when they are used up:
    // the terminal may hold more than pending_ takes, and keys typed ahead are taken
    // one per step however many there are.
    if (last_poll_empty_) {
      if (++calls_since_clock_ < kCallsPerClockRead) return false;
      calls_since_clock_ = 0;
      if (CoarseNowNs() - last_empty_poll_ns_ < kPollIntervalNs) return false;
    }
    if (FillPending(0)) return true;
    last_poll_empty_ = true;
    calls_since_clock_ = 0;
    last_empty_poll_ns_ = CoarseNowNs();
    return false;
  }

  int ReadKey() override {
    // Single-key mode first, then the prompt: a key typed as soon as the prompt
    // shows must not be echoed by the terminal.
    const bool keyboard = OpenKeyboard();
    (void)FlushOut();
    if (!keyboard) return kKeyNoKeyboard;
    if (pending_count_ == 0 && !FillPending(-1)) return kKeyNoKeyboard;
    const int key = pending_[0];
    if (key != kEsc) return TakePending(1, key);
    return TakeEscape();
  }

  int RandomPercent() override { return draws_.Next(); }

  int64_t NowMs() override { return CoarseNowNs() / 1'000'000; }

  int64_t MemoryBudget() override { return memory_.Budget(); }
  bool Reserve(size_t n) override { return memory_.Reserve(n); }
  void Release(size_t n) override { memory_.Release(n); }

 private:
  static constexpr size_t kOutBufferSize = 16 * 1024;
  static constexpr int kEsc = 27;
  static constexpr int kSequenceWaitMs = 30;
  static constexpr int kCallsPerClockRead = 64;
  static constexpr int64_t kPollIntervalNs = 5'000'000;

  static int64_t CoarseNowNs() {
    struct timespec ts;
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  static int64_t MeasureMemory() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      return static_cast<int64_t>(limit.rlim_cur);
    }
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) return static_cast<int64_t>(pages) * page_size;
    return 2147483647;
  }

  static FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::kRegular;
    if (S_ISDIR(mode)) return FileKind::kDirectory;
    if (S_ISFIFO(mode)) return FileKind::kFifo;
    if (S_ISCHR(mode)) return FileKind::kCharDevice;
    if (S_ISBLK(mode)) return FileKind::kBlockDevice;
    if (S_ISSOCK(mode)) return FileKind::kSocket;
    return FileKind::kOther;
  }

  Status Open(const std::string& name, int flags, const char* how, std::unique_ptr<InFile>* file) {
    file->reset();
    int fd;
    do {
      fd = ::open(name.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PosixError("cannot open", name, errno, how);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return PosixError("cannot open", name, EISDIR, how);
    }
    *file = std::make_unique<PosixInFile>(fd, name);
    return Status();
  }

  // Opens the controlling terminal on first use and puts it in single-key mode
  // (no line editing, no echo; signals and output processing stay on). Pending
  // input is never flushed, so keys typed ahead are read first.
  bool OpenKeyboard() {
    if (keyboard_tried_) return tty_fd_ >= 0;
    keyboard_tried_ = true;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // A background job would be stopped by the terminal; it gets no keyboard.
    if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &g_saved_termios) != 0) {
      ::close(fd);
      return false;
    }
    g_raw_termios = g_saved_termios;
    g_raw_termios.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    g_raw_termios.c_cc[VMIN] = 1;
    g_raw_termios.c_cc[VTIME] = 0;
    tty_fd_ = fd;
    g_tty_fd = fd;
    MakeTerminalRaw();
    return true;
  }

  // Reads what the terminal has into pending_, waiting up to timeout_ms (-1 for
  // ever) for the first byte. False when nothing came or the terminal is gone. Keys
  // that came, by whichever call, mean more may wait behind them.
  bool FillPending(int timeout_ms) {
    if (pending_count_ >= sizeof pending_) return true;
    struct pollfd pfd = {tty_fd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    ssize_t r;
    do {
      r = ::read(tty_fd_, pending_ + pending_count_, sizeof pending_ - pending_count_);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    pending_count_ += static_cast<size_t>(r);
    last_poll_empty_ = false;
    return true;
  }

  // Esc alone is 27. Esc '[' and Esc 'O' begin the sequences that cursor and
  // function keys send; such a sequence is read whole and is one key without a
  // character. Any other byte behind Esc is a key of its own, so that keys typed
  // ahead (Esc, then the answer) are not merged into one.
  int TakeEscape() {
    if (pending_count_ < 2) FillPending(kSequenceWaitMs);
    if (pending_count_ < 2 || (pending_[1] != '[' && pending_[1] != 'O')) {
      return TakePending(1, kEsc);
    }
    const bool single_final = pending_[1] == 'O';
    size_t i = 2;
    while (i < sizeof pending_) {
      if (i >= pending_count_ && !FillPending(kSequenceWaitMs)) break;
      const unsigned char c = pending_[i++];
      // The Linux console's F1 to F5 send Esc [ [ and a letter.
      const bool console_function_key = i == 3 && c == '[';
      if (single_final || (c >= 0x40 && c <= 0x7E && !console_function_key)) break;
    }
    return TakePending(i, kKeyNoCharacter);
  }

  // Standard input is the keyboard when it is a terminal of this process's session,
  // that is the controlling terminal (/dev/tty itself has another device number).
  bool StdinIsKeyboard() {
    if (tty_fd_ < 0 || !g_tty_raw) return false;
    const pid_t session = tcgetsid(STDIN_FILENO);
    return session != -1 && session == getsid(0);
  }

  // Moves the keys waiting in pending_ into *line, up to a line end, echoing them
  // since they were typed without echo. True when the line end was among them.
  bool TakePendingLine(std::string* line) {
    size_t n = 0;
    bool ended = false;
    while (n < pending_count_ && !ended) {
      const char c = static_cast<char>(pending_[n++]);
      ended = c == '\n' || c == '\r';
      if (!ended) line->push_back(c);
    }
    if (n > 0) {
      std::string echo = *line + (ended ? "\n" : "");
      WriteAll(tty_fd_, echo.c_str());
    }
    TakePending(n, 0);
    return ended;
  }

  // For the time of a typed line the terminal is as the user had it: echo and line
  // editing on. Single-key mode comes back after.
  class LineMode {
   public:
    explicit LineMode(bool active) : active_(active) {
      if (active_) RestoreTerminal();
    }
    ~LineMode() {
      if (active_) MakeTerminalRaw();
    }
    LineMode(const LineMode&) = delete;
    LineMode& operator=(const LineMode&) = delete;

   private:
    bool active_;
  };

  int TakePending(size_t n, int key) {
    if (n > pending_count_) n = pending_count_;
    std::memmove(pending_, pending_ + n, pending_count_ - n);
    pending_count_ -= n;
    return key;
  }

  std::vector<std::string> args_;
  std::string out_buffer_;
  bool stdout_is_terminal_ = false;
  bool stderr_is_terminal_ = false;
  UnfinishedLine err_line_;
  MemoryAccount memory_;
  PercentDraws draws_;

  bool keyboard_tried_ = false;
  int tty_fd_ = -1;
  unsigned char pending_[64];
  size_t pending_count_ = 0;
  bool last_poll_empty_ = false;  // the first poll is made at once
  int calls_since_clock_ = 0;
  int64_t last_empty_poll_ns_ = 0;
};

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  return std::make_unique<PosixPlatform>(argc, argv);
}

}  // namespace zantrix
