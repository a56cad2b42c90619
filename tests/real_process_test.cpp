// The real binary where the system around it fails: standard output that cannot be
// written, an output file on a full file system or past the size the process may
// write, signals at a prompt, in the middle of a long run and on a file system that
// has just filled up, a run with standard input closed and no terminal, pipes as
// input and output, the reasons behind "Cannot open file", the permissions of a new
// output and an output whose blocks do not end on page boundaries, finished or
// stopped by a signal. Every wait is bounded and a child still running at its
// deadline is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/binary_engine.h"
#include "platform/stop_line.h"
#include "tests/binary_model.h"
#include "tests/pty_session.h"

namespace zantrix::testing {
namespace {

constexpr char kConfig[] = "[ZANTRIX]\r\n[T]\r\n0 ~00 ~01\r\n0 a b\r\n[T]\r\n;\r\n";

// Where the child's standard streams go when it runs without a terminal.
struct Streams {
  const char* stdout_path = nullptr;  // nullptr: a pipe, read into out
  bool close_stdin = false;           // else /dev/null
};

struct Result {
  int status = -1;
  std::string out;  // standard output when it was a pipe
  std::string err;
};

// Reads both pipes to their end or the deadline.
void Drain(int out_fd, int err_fd, int64_t deadline, Result* result) {
  std::vector<pollfd> fds;
  if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
  fds.push_back({err_fd, POLLIN, 0});
  while (!fds.empty()) {
    const int64_t left = deadline - NowMs();
    if (left <= 0 || poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      (fds[i].fd == err_fd ? result->err : result->out).append(buf, static_cast<size_t>(r));
    }
  }
}

// Runs the binary in a session of its own, so without a controlling terminal.
Result RunDetached(const ChildOptions& options, const Streams& streams) {
  std::vector<std::string> words = WordsOf(options);
  std::vector<char*> argv = ArgvOf(words);
  int out[2] = {-1, -1}, err[2];
  Result result;
  if (pipe(err) != 0 || (!streams.stdout_path && pipe(out) != 0)) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (streams.close_stdin) {
      close(STDIN_FILENO);
    } else {
      dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    }
    dup2(streams.stdout_path ? open(streams.stdout_path, O_WRONLY) : out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    ExecBinary(options, argv.data());
  }
  for (int fd : {out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  const int64_t deadline = NowMs() + kWaitMs;
  if (pid > 0) {
    Drain(out[0], err[0], deadline, &result);
    result.status = ReapBefore(pid, deadline);
  }
  for (int fd : {out[0], err[0]}) {
    if (fd >= 0) close(fd);
  }
  return result;
}

// The binary in a session of its own, as RunDetached runs it, with standard output
// and error pipes that the test reads as it likes while the run goes on.
class DetachedRun {
 public:
  explicit DetachedRun(const ChildOptions& options) {
    std::vector<std::string> words = WordsOf(options);
    std::vector<char*> argv = ArgvOf(words);
    int out[2], err[2];
    if (pipe(out) != 0) return;
    if (pipe(err) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      ExecBinary(options, argv.data());
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~DetachedRun() {
    if (pid_ > 0 && !reaped_) ReapBefore(pid_, 0);
    for (int fd : {out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }
  DetachedRun(const DetachedRun&) = delete;
  DetachedRun& operator=(const DetachedRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int out_fd() const { return out_; }

  // Reads what is left of both pipes and waits for the end; what standard output
  // had before this call is not in the result.
  Result Finish() {
    Result result;
    const int64_t deadline = NowMs() + kWaitMs;
    Drain(out_, err_, deadline, &result);
    result.status = ReapBefore(pid_, deadline);
    reaped_ = true;
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// Disk space that a file holds beyond its size, in bytes (a few blocks of the file
// system's own bookkeeping count too).
int64_t SpaceBeyondSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  const int64_t in_blocks = (static_cast<int64_t>(st.st_size) + 4095) / 4096 * 4096;
  return static_cast<int64_t>(st.st_blocks) * 512 - in_blocks;
}
constexpr int64_t kBookkeeping = 64 * 1024;

// One line on standard error that says what failed.
void ExpectOneLineReport(const std::string& err) {
  EXPECT_EQ(err.rfind("zantrix: ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

class RealProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    dir.Write("ZANTRIX.CFG", kConfig);
    dir.Write("in.txt", kInput);
  }
  ChildOptions Words(std::vector<std::string> args) const {
    ChildOptions options;
    options.args = std::move(args);
    options.dir = dir.path();
    return options;
  }
  // A sparse input of zero bytes, each one replaced: long enough to be stopped in
  // the middle, and quick to make.
  std::string LongInput() const {
    const std::string name = dir.path() + "/long.bin";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, int64_t{2} << 30), 0);
    close(fd);
    return "long.bin";
  }

  static constexpr char kInput[] = "a line\r\nand another\r\n";
  TempDir dir;
};

TEST_F(RealProcess, StandardOutputThatCannotBeWrittenEndsWithStatus10) {
  const Result r = RunDetached(Words({"/o", "t", "in.txt", "out.txt"}), {"/dev/full"});
  EXPECT_EQ(r.status, 10) << r.err;
  ExpectOneLineReport(r.err);
  EXPECT_EQ(dir.Read("in.txt"), kInput);
}

// A small file system of its own for the output; mounting needs privileges that a
// CI machine may not grant.
class SmallFileSystem {
 public:
  // A tmpfs of the size given ("64k", "4m"), or with ext4 an ext4 image of that size
  // on a loop device, which the system's mount tool sets up.
  explicit SmallFileSystem(const std::string& path, const char* size = "64k", bool ext4 = false)
      : path_(path), image_(ext4 ? path + ".img" : "") {
    mkdir(path_.c_str(), 0755);
    if (!ext4) {
      mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
      return;
    }
    const std::string make = std::string("truncate -s ") + size + " '" + image_ +
                             "' && mkfs.ext4 -q -F '" + image_ + "' && mount -o loop '" + image_ +
                             "' '" + path_ + "'";
    mounted_ = std::system((make + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount(path_.c_str());
    rmdir(path_.c_str());
    if (!image_.empty()) unlink(image_.c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  std::string image_;
  bool mounted_ = false;
};

TEST_F(RealProcess, OutputThatCannotBeWrittenEndsTheRunAndKeepsTheInput) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "a line of text\r\n";  // 320 KB
  dir.Write("big.txt", big);
  {
    SCOPED_TRACE("/dev/full as the output: the probe finds it out");
    const Result r = RunDetached(Words({"/o", "t", "big.txt", "/dev/full"}), {});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.out.find("* Cannot open file </DEV/FULL>\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("big.txt"), big);
  }
  SmallFileSystem small(dir.path() + "/small");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs could be mounted for the full file system";
  for (const char* mode : {"/b", "/s"}) {
    SCOPED_TRACE(mode);
    const Result r = RunDetached(Words({mode, "/d", "t", "big.txt", "small/out.txt"}), {});
    EXPECT_EQ(r.status, 12) << r.out << r.err;
    ExpectOneLineReport(r.err);
    EXPECT_EQ(dir.Read("big.txt"), big) << "the input must survive a failed copy";
    const auto out = dir.Read("small/out.txt");
    ASSERT_TRUE(out.has_value());
    EXPECT_LT(out->size(), big.size());
    unlink((dir.path() + "/small/out.txt").c_str());
  }
}

// The offset of the first byte of the file at path that is not expected, reading
// it in large pieces; npos when every byte is. *size gets the file's length.
size_t FirstByteOtherThan(const std::string& path, char expected, size_t* size) {
  std::ifstream in(path, std::ios::binary);
  std::string chunk(size_t{1} << 20, '\0');
  size_t at = 0;
  while (in.read(chunk.data(), std::streamsize(chunk.size())).gcount() > 0) {
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] != expected) return at + i;
    }
    at += got;
  }
  *size = at;
  return std::string::npos;
}

// What the stop's line says of an output of size bytes.
std::string HoldsLine(const char* signal, const char* name, uint64_t size) {
  StopLine line;
  line.Append(signal);
  line.FileHolds(name, size);
  return line.text();
}

// Every signal that ends the process by default and comes from outside it, at a
// prompt and in the middle of a copy: the terminal is put back, the run ends with
// 128 + the signal, its line names the signal and, during the copy, what the output
// holds, which is a true prefix of the copy with no space reserved past its end.
TEST_F(RealProcess, SignalsPutTheTerminalBackAndEndWith128PlusTheSignal) {
  const std::string long_input = LongInput();
  dir.Write("out.txt", "old");
  const struct {
    const char* where;
    int signal;
    const char* name;
  } cases[] = {
      {"prompt", SIGINT, "SIGINT"},
      {"prompt", SIGTERM, "SIGTERM"},
      {"prompt", SIGHUP, "SIGHUP"},
      {"prompt", SIGUSR1, "SIGUSR1"},
      {"run", SIGINT, "SIGINT"},
      {"run", SIGTERM, "SIGTERM"},
      {"run", SIGHUP, "SIGHUP"},
      {"run", SIGQUIT, "SIGQUIT"},
      {"run", SIGUSR1, "SIGUSR1"},
      {"run", SIGUSR2, "SIGUSR2"},
      {"run", SIGALRM, "SIGALRM"},
      {"run", SIGVTALRM, "SIGVTALRM"},
      {"run", SIGPROF, "SIGPROF"},
      {"run", SIGXCPU, "SIGXCPU"},
      {"run", SIGPOLL, "SIGPOLL"},
      {"run", SIGPWR, "SIGPWR"},
      {"run", SIGRTMIN, "SIGRTMIN"},
      {"run", SIGRTMIN + 1, "SIGRTMIN+1"},
      {"run", SIGRTMAX - 1, "SIGRTMAX-1"},
      {"run", SIGRTMAX, "SIGRTMAX"},
  };
  for (const auto& c : cases) {
    const bool at_prompt = std::string(c.where) == "prompt";
    SCOPED_TRACE(std::string(c.where) + " " + c.name);
    PtySession run(at_prompt ? Words({"t", "in.txt", "out.txt"})
                             : Words({"/b", "/o", "t", long_input, "long.out"}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor(at_prompt ? "Overwrite? [y/n/r] " : "* Processing: ")) << run.output();
    if (!at_prompt) usleep(200 * 1000);  // well into the copy, polling the keyboard
    // Single-key mode, so that putting the terminal back is something to check.
    EXPECT_EQ(run.SettingsNow().c_lflag & (ICANON | ECHO), 0u);
    kill(run.pid(), c.signal);
    EXPECT_EQ(run.Wait(), 128 + c.signal) << run.output();
    EXPECT_TRUE(SameSettings(run.SettingsNow(), run.settings_before()));
    EXPECT_EQ(dir.Read("out.txt"), "old");
    if (at_prompt) {
      EXPECT_EQ(run.OutputFrom("Overwrite? [y/n/r] "),
                std::string("Overwrite? [y/n/r] \r\nzantrix: stopped by ") + c.name + "\r\n");
      continue;
    }
    // The output is a true prefix of the copy, named in the line with its length,
    // and the space reserved ahead of its end is given back.
    const std::string out_path = dir.path() + "/long.out";
    size_t size = 0;
    EXPECT_EQ(FirstByteOtherThan(out_path, '\x01', &size), std::string::npos);
    EXPECT_GT(size, 0u) << "stopped before the copy wrote anything";
    std::string line = HoldsLine(c.name, "long.out", size);
    line.insert(line.size() - 1, "\r");
    EXPECT_NE(run.output().find("\n" + line), std::string::npos) << run.OutputFrom("* Processing");
    EXPECT_LE(SpaceBeyondSize(out_path), kBookkeeping);
    unlink(out_path.c_str());
  }
}

// The output grows in many small writes, for which space is reserved ahead in large
// steps; a finished run leaves none of it behind, in either mode.
TEST_F(RealProcess, FinishedOutputHoldsNoSpaceBeyondItsEnd) {
  std::string input;
  for (int i = 0; input.size() < 3u << 20; ++i) input += "line " + std::to_string(i) + "\r\n";
  dir.Write("mid.txt", input);
  for (const char* mode : {"/b", "/s"}) {
    SCOPED_TRACE(mode);
    const Result r = RunDetached(Words({mode, "/o", "t", "mid.txt", "mid.out"}), {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto out = dir.Read("mid.out");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), input.size());
    EXPECT_LE(SpaceBeyondSize(dir.path() + "/mid.out"), kBookkeeping);
  }
}

// Every occurrence of search in text replaced, left to right.
std::string ReplaceAll(const std::string& text, const std::string& search, const std::string& by) {
  std::string result;
  size_t from = 0;
  for (size_t at; (at = text.find(search, from)) != std::string::npos; from = at + search.size()) {
    result.append(text, from, at - from).append(by);
  }
  return result.append(text, from);
}

// The file on disk holds whole pages but the bytes of the last part page a while
// behind the engine's blocks; a finished run has all of them, in order, whether the
// output is many blocks of a length the engine chose, or less than one page.
TEST_F(RealProcess, FinishedOutputIsExactlyTheCopyWhateverTheLengthOfItsBlocks) {
  // "ne" grows to five bytes, so a binary block is 32768 to 32772 bytes, and the
  // text blocks end where the lines do.
  dir.Write("grow.cfg", "[ZANTRIX]\r\n[T]\r\n0 ne 12345\r\n[T]\r\n;\r\n");
  std::string big;
  for (int i = 0; big.size() < 3u << 20; ++i) big += "line " + std::to_string(i) + "\r\n";
  const struct {
    const char* mode;
    std::string input;
  } cases[] = {
      {"/b", big},
      {"/q", big},
      {"/b", "one line\r\n"},
      {"/q", "one line\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.input.size()) + " bytes");
    dir.Write("grow.txt", c.input);
    const Result r =
        RunDetached(Words({c.mode, "/o", "t", "grow.txt", "grow.out", "grow.cfg"}), {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto out = dir.Read("grow.out");
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == ReplaceAll(c.input, "ne", "12345")) << out->size() << " bytes";
    EXPECT_LE(SpaceBeyondSize(dir.path() + "/grow.out"), kBookkeeping);
  }
}

// A signal in the middle of a copy whose blocks are no page multiples: the file ends
// exactly where one of the engine's blocks ended, with the bytes of the part page
// that were still held back, and holds what the copy wrote up to there.
TEST_F(RealProcess, SignalMidCopyLeavesTheBlocksWrittenSoFarAndNothingElse) {
  const std::string long_input = LongInput();
  const std::string pattern = "\x01\x02\x03";
  dir.Write("grow.cfg", "[ZANTRIX]\r\n[T]\r\n0 ~00 ~01~02~03\r\n[T]\r\n;\r\n");
  // The engine's blocks for the same input, from the start of a shorter copy of it:
  // all of one length, which is no page multiple, so a held-back part page shows.
  const StepModelResult model =
      StepModel(std::string(size_t{1} << 20, '\0'), {{std::string(1, '\0'), pattern}}, false,
                BufferSizes{}.buf_size);
  ASSERT_GT(model.writes.size(), 2u);
  const size_t block = model.writes[0];
  for (size_t i = 0; i + 1 < model.writes.size(); ++i) ASSERT_EQ(model.writes[i], block) << i;
  ASSERT_NE(block % 4096, 0u);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    PtySession run(Words({"/b", "/o", "t", long_input, "long.out", "grow.cfg"}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor("* Processing: ")) << run.output();
    usleep(300 * 1000);  // well into the copy
    kill(run.pid(), signal);
    ASSERT_EQ(run.Wait(), 128 + signal) << run.output();
    const std::string out_path = dir.path() + "/long.out";
    struct stat st {};
    ASSERT_EQ(stat(out_path.c_str(), &st), 0);
    const auto size = static_cast<size_t>(st.st_size);
    EXPECT_GT(size, 0u) << "stopped before the copy wrote anything";
    EXPECT_EQ(size % block, 0u) << size << " bytes is no block boundary; the last boundary was "
                                << size / block * block;
    EXPECT_LE(SpaceBeyondSize(out_path), kBookkeeping);
    std::ifstream in(out_path, std::ios::binary);
    std::string chunk(size_t{1} << 20, '\0');
    size_t at = 0, first_wrong = std::string::npos;
    while (first_wrong == std::string::npos &&
           in.read(chunk.data(), std::streamsize(chunk.size())).gcount() > 0) {
      const auto got = static_cast<size_t>(in.gcount());
      for (size_t i = 0; i < got && first_wrong == std::string::npos; ++i) {
        if (chunk[i] != pattern[(at + i) % 3]) first_wrong = at + i;
      }
      at += got;
    }
    EXPECT_EQ(first_wrong, std::string::npos) << "not the copy's bytes from " << first_wrong;
    EXPECT_EQ(at, size);
    unlink(out_path.c_str());
  }
}

TEST_F(RealProcess, NoTerminalAndStandardInputClosedEndsAPromptWithStatus17) {
  dir.Write("out.txt", "old");
  Streams streams;
  streams.close_stdin = true;
  const Result r = RunDetached(Words({"t", "in.txt", "out.txt"}), streams);
  EXPECT_EQ(r.status, 17) << r.out << r.err;
  ExpectOneLineReport(r.err);
  EXPECT_NE(r.out.find("* OUT.TXT already exist. Overwrite? [y/n/r] \n"), std::string::npos)
      << r.out;
  EXPECT_EQ(dir.Read("out.txt"), "old");
}

// A long copy on a terminal shows how far it got on standard error, and takes the
// line off the screen before the Esc question; with standard error redirected, no
// such line is written anywhere.
TEST_F(RealProcess, ProgressLineShowsOnATerminalOnly) {
  const std::string long_input = LongInput();
  const std::string err_file = dir.path() + "/err.txt";
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "standard error redirected" : "standard error on the terminal");
    ChildOptions options = Words({"/b", "/o", "t", long_input, "long.out"});
    if (redirected) options.stderr_path = err_file;
    PtySession run(options);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor("* Processing: ")) << run.output();
    if (redirected) {
      usleep(2000 * 1000);  // well past the time the line would show
    } else {
      ASSERT_TRUE(run.WaitFor("% read, ")) << run.output();
      EXPECT_TRUE(run.WaitFor("% read, ", 3)) << "updated while the copy goes on";
    }
    run.Type("");
    ASSERT_TRUE(run.WaitFor("Exit program? [y/n] ")) << run.output();
    run.Type("y");
    EXPECT_EQ(run.Wait(), 7) << run.output();
    const std::string screen = run.output();
    if (redirected) {
      EXPECT_EQ(screen.find("% read"), std::string::npos) << screen;
      EXPECT_EQ(dir.Read("err.txt"), "");
    } else {
      // The last update is blanked out right before the question is written.
      const size_t last = screen.rfind("\rzantrix: ");
      const size_t question = screen.find("* ESC pressed");
      ASSERT_LT(last, question);
      const size_t width = screen.find_first_of("\r", last + 1) - last - 1;
      EXPECT_NE(screen.find("\r" + std::string(width, ' ') + "\r", last), std::string::npos);
      EXPECT_EQ(screen.find("% read", question), std::string::npos) << screen.substr(question);
    }
    unlink((dir.path() + "/long.out").c_str());
  }
}

// A signal while the progress line shows: the line is blanked first, as before
// every other message, and the stop's line takes its place and says what the output
// holds.
TEST_F(RealProcess, SignalTakesTheProgressLineOffBeforeItsLine) {
  const std::string long_input = LongInput();
  PtySession run(Words({"/b", "/o", "t", long_input, "long.out"}));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitFor("% read, ")) << run.output();
  kill(run.pid(), SIGINT);
  EXPECT_EQ(run.Wait(), 130) << run.output();
  const std::string screen = run.output();
  const size_t last = screen.rfind("\rzantrix: ", screen.rfind("% read, "));
  ASSERT_NE(last, std::string::npos) << screen;
  const size_t width = screen.find('\r', last + 1) - last - 1;
  size_t size = 0;
  EXPECT_EQ(FirstByteOtherThan(dir.path() + "/long.out", '\x01', &size), std::string::npos);
  std::string line = HoldsLine("SIGINT", "long.out", size);
  line.insert(line.size() - 1, "\r");
  // The last update may be followed by a blank of itself or of a wider one before it.
  const size_t blank = screen.find("\r" + std::string(width, ' '), last + 1);
  ASSERT_NE(blank, std::string::npos) << ::testing::PrintToString(screen.substr(last));
  const size_t back = screen.find_first_not_of(' ', blank + 1);
  EXPECT_EQ(screen.substr(back), "\r" + line) << screen.substr(last);
  EXPECT_LE(SpaceBeyondSize(dir.path() + "/long.out"), kBookkeeping);
}

// A FIFO as the input would never end: refused at once, with nothing written. Were
// it opened, the run would wait for a writer until the deadline kills it.
TEST_F(RealProcess, FifoAsInputIsRefusedWithStatus21WithoutWaiting) {
  ASSERT_EQ(mkfifo((dir.path() + "/in.fifo").c_str(), 0644), 0);
  for (const char* mode : {"/v", "/b"}) {
    SCOPED_TRACE(mode);
    const int64_t start = NowMs();
    const Result r = RunDetached(Words({mode, "t", "in.fifo", "out.txt"}), {});
    EXPECT_EQ(r.status, 21) << r.out << r.err;
    EXPECT_LT(NowMs() - start, kWaitMs / 2);
    EXPECT_EQ(r.err,
              "zantrix: the input file in.fifo is a pipe (FIFO), not a regular file; save it "
              "to a file first\n");
    EXPECT_FALSE(dir.Read("out.txt").has_value()) << "nothing written";
  }
}

// A FIFO as the output: the reader on the other end gets the converted data and
// nothing else, in both modes. The null device as output counts matches with /s.
TEST_F(RealProcess, FifoAsOutputReceivesExactlyTheCopy) {
  const std::string fifo = dir.path() + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const char* mode : {"/q", "/b"}) {
    SCOPED_TRACE(mode);
    std::string received;
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buf[4096];
      for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) received.append(buf, size_t(r));
      close(fd);
    });
    const Result r = RunDetached(Words({mode, "t", "in.txt", "out.fifo"}), {});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(received, "b line\r\nbnd bnother\r\n");
  }
  const Result r = RunDetached(Words({"/s", "t", "in.txt", "/dev/null"}), {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("* 3 items replaced and 0 items skipped in IN.TXT"), std::string::npos)
      << r.out;
}

// The system's reason comes on standard error behind "Cannot open file", for each of
// the three files.
TEST_F(RealProcess, CannotOpenGivesTheSystemsReason) {
  mkdir((dir.path() + "/adir").c_str(), 0755);
  const struct {
    std::vector<std::string> words;
    const char* env;
    std::string err;
  } cases[] = {
      {{"t", "adir", "out.txt"}, "", "zantrix: cannot open adir for reading: Is a directory\n"},
      {{"t", "in.txt", "nodir/out.txt"},
       "",
       "zantrix: cannot create nodir/out.txt: No such file or directory\n"},
      {{"t", "in.txt", "out.txt", "none.cfg"},
       "none.cfg",
       "zantrix: cannot open none.cfg for reading: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ChildOptions options = Words(c.words);
    options.env = c.env;
    const Result r = RunDetached(options, {});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("* Cannot open file <"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
}

// A patched copy of a program still runs: the new output has the input's
// permissions; an existing output keeps its own.
TEST_F(RealProcess, NewOutputKeepsTheInputsPermissions) {
  const std::string program = dir.path() + "/prog";
  dir.Write("prog", "#!/bin/sh\necho a\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  dir.Write("old", "old");
  ASSERT_EQ(chmod((dir.path() + "/old").c_str(), 0600), 0);
  const mode_t mask = umask(0);
  umask(mask);
  for (const char* output : {"patched", "old"}) {
    SCOPED_TRACE(output);
    const Result r = RunDetached(Words({"/b", "/o", "t", "prog", output}), {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/" + output).c_str(), &st), 0);
    const mode_t expected = std::string(output) == "old" ? 0600 : (0755 & ~mask) | 0200;
    EXPECT_EQ(st.st_mode & 07777, expected);
  }
  EXPECT_EQ(dir.Read("patched"), "#!/bin/sh\necho b\n");
}

// Lines that each hold one match, so that a verbose run writes a line on standard
// output for each.
std::string MatchingLines(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "a line of text " + std::to_string(i) + "\r\n";
  return text;
}

// A file that grows past the size the process may write (ulimit -f): the write that
// meets the limit fails (the system's SIGXFSZ does not end the process), and the run
// ends as a failed write: status 12 with its report, the bytes up to the limit in
// the output, no space reserved past them, the input kept. On the file system of the
// scratch directory and on a tmpfs, whose space reservation meets the limit too.
TEST_F(RealProcess, FileSizeLimitEndsTheRunAsTheFailedWriteItIs) {
  const std::string input = MatchingLines(3u << 20);
  const std::string copy = ReplaceAll(input, "a", "b");
  dir.Write("big.txt", input);
  constexpr rlim_t kLimit = 1'000'000;
  SmallFileSystem small(dir.path() + "/small", "8m");
  for (const char* folder : {".", "small"}) {
    if (std::string(folder) == "small" && !small.mounted()) continue;
    for (const char* mode : {"/b", "/q"}) {
      SCOPED_TRACE(std::string(folder) + " " + mode);
      const std::string out = std::string(folder) + "/out.txt";
      ChildOptions options = Words({mode, "/d", "/o", "t", "big.txt", out});
      options.file_size_limit = kLimit;
      const Result r = RunDetached(options, {});
      EXPECT_EQ(r.status, 12) << r.out << r.err;
      EXPECT_EQ(r.err, "zantrix: cannot write " + out + ": File too large\n");
      EXPECT_EQ(dir.Read("big.txt"), input) << "the input must survive a failed copy";
      const auto written = dir.Read(out);
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(written->size(), kLimit);
      EXPECT_TRUE(*written == copy.substr(0, written->size())) << "no true prefix of the copy";
      EXPECT_LE(SpaceBeyondSize(dir.path() + "/" + out), kBookkeeping);
      unlink((dir.path() + "/" + out).c_str());
    }
  }
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs could be mounted: checked on one file system";
}

// The run of options, whose verbose copy to out_path is held still by a reader of
// its standard output that stops reading, ended by SIGTERM once the rest of the file
// system is filled.
void EndOnAFullFileSystem(const ChildOptions& options, const std::string& out_path,
                          const std::string& copy) {
  DetachedRun run(options);
  ASSERT_TRUE(run.started());
  const int64_t deadline = NowMs() + kWaitMs;
  auto size_now = [&] {
    struct stat st {};
    return stat(out_path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  };
  // Read standard output slowly until some units are in the file...
  while (size_now() < 500'000 && NowMs() < deadline) {
    pollfd pfd{run.out_fd(), POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[4096];
    if (read(run.out_fd(), buf, sizeof buf) <= 0) break;
  }
  // ...then not at all, until the copy stands still at its next line.
  for (int64_t last = -1; size_now() != last && NowMs() < deadline;) {
    last = size_now();
    usleep(300 * 1000);
  }
  const int64_t stood_at = size_now();
  {
    const std::string fill_path = out_path.substr(0, out_path.rfind('/')) + "/fill";
    const int fill = open(fill_path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fill, 0);
    const std::string block(64 * 1024, 'f');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    close(fill);
  }
  kill(run.pid(), SIGTERM);
  const Result result = run.Finish();
  ASSERT_EQ(result.status, 128 + SIGTERM) << result.err;
  std::ifstream in(out_path, std::ios::binary);
  const std::optional<std::string> written =
      in ? std::optional<std::string>(std::string(std::istreambuf_iterator<char>(in), {}))
         : std::nullopt;
  ASSERT_TRUE(written.has_value());
  EXPECT_GE(static_cast<int64_t>(written->size()), stood_at);
  EXPECT_TRUE(*written == copy.substr(0, written->size()))
      << "the output's " << written->size() << " bytes are no true prefix of the copy";
  EXPECT_EQ(result.err, "\n" + HoldsLine("SIGTERM", options.args.back().c_str(), written->size()));
  EXPECT_LE(SpaceBeyondSize(out_path), kBookkeeping);
}

// A signal when the file system has just filled up: the space reserved ahead could
// not be had (the file system is smaller than one step of it; ext4 keeps what part
// of it it found), the copy has sent whole units and holds back the bytes behind
// them, which may no longer fit. The output ends at the last byte the file system
// took: a true prefix of the copy, nothing past it that the copy did not write, no
// space reserved. Standard output is a slow reader that the test stops reading,
// which holds the verbose copy still while the rest of the file system is filled.
TEST_F(RealProcess, SignalOnAFullFileSystemEndsTheOutputWhereItsWritesReached) {
  const std::string input = MatchingLines(3u << 20);
  const std::string copy = ReplaceAll(input, "a", "b");
  dir.Write("big.txt", input);
  const std::string out_path = dir.path() + "/small/out.txt";
  int mounted = 0;
  for (bool ext4 : {false, true}) {
    SCOPED_TRACE(ext4 ? "ext4" : "tmpfs");
    SmallFileSystem small(dir.path() + "/small", ext4 ? "8m" : "4m", ext4);
    if (!small.mounted()) continue;
    ++mounted;
    EndOnAFullFileSystem(Words({"/v", "/o", "t", "big.txt", "small/out.txt"}), out_path, copy);
  }
  if (mounted < 2) GTEST_SKIP() << "only " << mounted << " of tmpfs and ext4 could be mounted";
}

// A signal while the output is a pipe: the line says how much went through it,
// rounded down, and the reader has at least that much, all of it the copy's.
TEST_F(RealProcess, SignalWhileWritingToAPipeSaysHowMuchWentThrough) {
  const std::string long_input = LongInput();
  const std::string fifo = dir.path() + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::atomic<size_t> received{0};
  std::atomic<bool> all_the_copy{true};
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[65536];
    for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) {
      for (ssize_t i = 0; i < r; ++i) {
        if (buf[i] != '\x01') all_the_copy = false;
      }
      received += static_cast<size_t>(r);
    }
    close(fd);
  });
  DetachedRun run(Words({"/b", "/o", "t", long_input, "out.fifo"}));
  ASSERT_TRUE(run.started());
  const int64_t deadline = NowMs() + kWaitMs;
  while (received < (size_t{20} << 20) && NowMs() < deadline) usleep(1000);
  kill(run.pid(), SIGTERM);
  const Result r = run.Finish();
  reader.join();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_TRUE(all_the_copy);
  std::smatch said;
  ASSERT_TRUE(std::regex_match(
      r.err, said, std::regex("\nzantrix: stopped by SIGTERM; the first ([0-9]+) MB went to out.fifo\n")))
      << r.err;
  const uint64_t mb = std::stoull(said[1].str());
  EXPECT_GE(mb, 20u);
  EXPECT_LE(mb, received / 1'000'000);
}

}  // namespace
}  // namespace zantrix::testing
