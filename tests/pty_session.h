// Support for end-to-end tests of the real binary: the binary run under a
// pseudo-terminal or with no terminal at all, in a TempDir. Every wait is
// bounded; a child still running at a timeout or at the end of a test is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/temp_dir.h"

namespace zantrix::testing {

inline constexpr int kWaitMs = 20000;

struct ChildOptions {
  std::vector<std::string> args;  // the words after the program name
  std::string dir;                // the working directory
  std::string type_ahead;         // typed on the terminal before the program starts
  // When set, standard input is a pipe holding this text instead of the terminal.
  std::optional<std::string> stdin_text;
  std::string env;  // the value of ZANTRIX; unset when empty
  // When set, standard error of a terminal run goes to this file instead.
  std::string stderr_path;
  // When not 0, the most bytes a file the binary writes may hold (ulimit -f).
  rlim_t file_size_limit = 0;
};

// The exit status of a child: its own status, or 256 + the signal that killed it.
inline int DecodeStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 256 + WTERMSIG(wait_status);
  return -1;
}

// Writes all of data; the tests need no report, the output they check shows it.
inline void WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = write(fd, data.data(), data.size());
    if (w <= 0) return;
    data.remove_prefix(static_cast<size_t>(w));
  }
}

// Runs in the forked child, which has one thread: the environment variable that
// would point to another configuration is dropped unless the test sets it.
[[noreturn]] inline void ExecBinary(const ChildOptions& options, char* const* argv) {
  unsetenv("ZANTRIX");
  if (!options.env.empty()) setenv("ZANTRIX", options.env.c_str(), 1);
  if (options.file_size_limit != 0) {
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
  }
  // The binary starts with the signals as a shell gives them, whatever the test
  // runner ignores.
  signal(SIGXFSZ, SIG_DFL);
  if (chdir(options.dir.c_str()) != 0) _exit(125);
  execv(ZANTRIX_BINARY, argv);
  _exit(126);
}

inline std::vector<char*> ArgvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

inline std::vector<std::string> WordsOf(const ChildOptions& options) {
  std::vector<std::string> words{ZANTRIX_BINARY};
  words.insert(words.end(), options.args.begin(), options.args.end());
  return words;
}

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for pid until deadline_ms; kills it when the time is up. -1 after a timeout.
inline int ReapBefore(pid_t pid, int64_t deadline_ms) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return DecodeStatus(status);
    if (r < 0) return -1;
    if (NowMs() >= deadline_ms) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(5000);
  }
}

// The binary under a new pseudo-terminal, which is its controlling terminal and its
// standard output (and, unless a pipe is asked for, its standard input).
class PtySession {
 public:
  explicit PtySession(const ChildOptions& options) {
    std::vector<std::string> words = WordsOf(options);
    std::vector<char*> argv = ArgvOf(words);
    int go[2];   // the child waits on it, so type-ahead is queued before the exec
    int in[2] = {-1, -1};
    if (pipe(go) != 0) return;
    if (options.stdin_text && pipe(in) != 0) return;
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      close(go[1]);
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(124);
      if (in[0] >= 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        close(in[1]);
      }
      if (!options.stderr_path.empty()) {
        const int err = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0) _exit(123);
        dup2(err, STDERR_FILENO);
        close(err);
      }
      ExecBinary(options, argv.data());
    }
    close(go[0]);
    if (in[0] >= 0) close(in[0]);
    if (pid_ < 0) {
      close(go[1]);
      return;
    }
    // Held open so that the terminal's settings can be read after the child is gone.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ >= 0) tcgetattr(slave_, &before_);
    Type(options.type_ahead);
    WriteFully(go[1], "g");
    close(go[1]);
    if (in[1] >= 0) {
      WriteFully(in[1], *options.stdin_text);
      close(in[1]);
    }
  }

  ~PtySession() {
    if (pid_ > 0 && !reaped_) ReapBefore(pid_, 0);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return pid_ > 0 && slave_ >= 0; }
  pid_t pid() const { return pid_; }

  // Types keys on the terminal, as one write.
  void Type(std::string_view keys) { WriteFully(master_, keys); }

  // Reads the terminal until what it showed holds text count times; false at the
  // timeout.
  bool WaitFor(std::string_view text, int count = 1, int timeout_ms = kWaitMs) {
    const int64_t deadline = NowMs() + timeout_ms;
    while (Occurrences(text) < count) {
      const int64_t left = deadline - NowMs();
      if (left <= 0 || !Pump(static_cast<int>(left))) return Occurrences(text) >= count;
    }
    return true;
  }

  // Waits for the child's end, reading its output meanwhile; -1 after a timeout (the
  // child is killed).
  int Wait(int timeout_ms = kWaitMs) {
    const int64_t deadline = NowMs() + timeout_ms;
    int status = 0;
    for (;;) {
      Pump(10);
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (r < 0 || NowMs() >= deadline) {
        reaped_ = true;
        ReapBefore(pid_, 0);
        return -1;
      }
    }
    reaped_ = true;
    while (Pump(50)) {
    }
    return DecodeStatus(status);
  }

  // What the terminal showed so far.
  const std::string& output() const { return output_; }
  // What it showed after the first occurrence of marker; "" when it never came.
  std::string OutputFrom(std::string_view marker) const {
    const size_t at = output_.find(marker);
    return at == std::string::npos ? std::string() : output_.substr(at);
  }

  const termios& settings_before() const { return before_; }
  termios SettingsNow() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }

 private:
  int Occurrences(std::string_view text) const {
    int n = 0;
    for (size_t at = output_.find(text); at != std::string::npos;
         at = output_.find(text, at + text.size())) {
      ++n;
    }
    return n;
  }

  // Reads what the terminal has, waiting up to timeout_ms; false when nothing came.
  bool Pump(int timeout_ms) {
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t r = read(master_, buf, sizeof buf);
    if (r <= 0) return false;
    output_.append(buf, static_cast<size_t>(r));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string output_;
};

// Runs the binary in a new session without a controlling terminal, standard input
// /dev/null, standard output and error into *output. The exit status, or -1 after a
// timeout (the child is killed).
inline int RunWithoutTerminal(const ChildOptions& options, std::string* output,
                              int timeout_ms = kWaitMs) {
  std::vector<std::string> words = WordsOf(options);
  std::vector<char*> argv = ArgvOf(words);
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    ExecBinary(options, argv.data());
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return -1;
  }
  const int64_t deadline = NowMs() + timeout_ms;
  output->clear();
  for (;;) {
    const int64_t left = deadline - NowMs();
    pollfd pfd{out[0], POLLIN, 0};
    if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    ssize_t r = read(out[0], buf, sizeof buf);
    if (r <= 0) break;
    output->append(buf, static_cast<size_t>(r));
  }
  close(out[0]);
  return ReapBefore(pid, deadline);
}

}  // namespace zantrix::testing
