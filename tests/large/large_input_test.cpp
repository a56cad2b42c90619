// Inputs of more than 4 GiB through the real binary, one in binary mode and one in
// text mode. The files are sparse (zeros with a few known bytes), so they cost
// little disk and their statistics can be worked out exactly; the run's peak memory
// must be no larger than that of a run on a tiny input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/statistics.h"
#include "tests/temp_dir.h"

namespace zantrix::testing {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kLargeSize = int64_t{4608} * kMiB;  // 4.5 GiB
constexpr int64_t k4GiB = int64_t{1} << 32;
// Peak memory may grow with the input by no more than noise.
constexpr long kFlatMarginKiB = 1024;


// A file of size zero bytes with the given pieces written at their offsets; the
// rest stays a hole.
void MakeSparse(const std::string& name, int64_t size,
                const std::vector<std::pair<int64_t, std::string>>& pieces) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  for (const auto& [offset, bytes] : pieces) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

struct RunResult {
  int status = -1;
  std::string out;
  long peak_rss_kib = 0;
};

// Runs the binary in dir without a terminal; standard output is collected.
RunResult RunBinary(const std::string& dir, std::vector<std::string> words) {
  words.insert(words.begin(), ZANTRIX_BINARY);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  RunResult run;
  if (pipe(out) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    unsetenv("ZANTRIX");
    if (chdir(dir.c_str()) != 0) _exit(125);
    execv(argv[0], argv.data());
    _exit(126);
  }
  close(out[1]);
  char buf[4096];
  ssize_t r;
  while ((r = read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(r));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
    run.peak_rss_kib = usage.ru_maxrss;
  }
  return run;
}

std::string ReadAt(const std::string& name, int64_t offset, size_t n) {
  std::string bytes(n, '\0');
  const int fd = open(name.c_str(), O_RDONLY);
  const ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), n, offset);
  if (fd >= 0) close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

int64_t SizeOf(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 ? st.st_size : -1;
}

void Report(const char* what, const RunResult& large, const RunResult& small, const Statistics& stats) {
  std::printf("[          ] %s: %lld replaced, %lld written, peak RSS %ld KiB (tiny input: %ld KiB)\n",
              what, static_cast<long long>(stats.replaced), static_cast<long long>(stats.written),
              large.peak_rss_kib, small.peak_rss_kib);
}

// Zeros with "MARK" at the start, across the 4 GiB line and as the last bytes; each
// one becomes "mk".
TEST(LargeInput, BinaryModeOverFourGiB) {
  TempDir dir("zantrix-large");
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.File("ZANTRIX.CFG")) << "[ZANTRIX]\r\n[T]\r\n0 MARK mk\r\n[T]\r\n;\r\n";
  const std::vector<std::pair<int64_t, std::string>> marks = {
      {0, "MARK"}, {k4GiB - 2, "MARK"}, {kLargeSize - 4, "MARK"}};
  MakeSparse(dir.File("big.bin"), kLargeSize, marks);
  MakeSparse(dir.File("tiny.bin"), 100, {{0, "MARK"}});

  const RunResult small = RunBinary(dir.path(), {"/b", "/s", "t", "tiny.bin", "tiny.out"});
  ASSERT_EQ(small.status, 0) << small.out;
  const RunResult large = RunBinary(dir.path(), {"/b", "/s", "t", "big.bin", "big.out"});
  ASSERT_EQ(large.status, 0) << large.out;

  const Statistics stats = ParseStatistics(large.out);
  ASSERT_TRUE(stats.found) << large.out;
  EXPECT_EQ(stats.replaced, 3);
  EXPECT_EQ(stats.skipped, 0);
  const int64_t expected_size = kLargeSize - 3 * 2;
  EXPECT_EQ(stats.written, expected_size);
  EXPECT_EQ(SizeOf(dir.File("big.out")), expected_size);
  // Every mark moves down by two bytes for each mark before it.
  EXPECT_EQ(ReadAt(dir.File("big.out"), 0, 4), std::string("mk\0\0", 4));
  EXPECT_EQ(ReadAt(dir.File("big.out"), k4GiB - 2 - 2 - 2, 6), std::string("\0\0mk\0\0", 6));
  EXPECT_EQ(ReadAt(dir.File("big.out"), expected_size - 4, 4), std::string("\0\0mk", 4));
  EXPECT_LE(large.peak_rss_kib, small.peak_rss_kib + kFlatMarginKiB);
  Report("binary mode, 4.5 GiB", large, small, stats);
}

// Lines of 1 MiB, each ended by CR LF, so every line is cut to its first 255
// characters; every 512th line starts with "colour", which becomes "color". The 4097th
// line starts exactly at 4 GiB.
TEST(LargeInput, TextModeOverFourGiB) {
  TempDir dir("zantrix-large");
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.File("ZANTRIX.CFG")) << "[ZANTRIX]\r\n[T]\r\n0 colour color\r\n[T]\r\n;\r\n";
  const int64_t lines = kLargeSize / kMiB;
  std::vector<std::pair<int64_t, std::string>> pieces;
  std::string expected;
  int64_t marked = 0;
  for (int64_t k = 0; k < lines; ++k) {
    pieces.push_back({(k + 1) * kMiB - 2, "\r\n"});
    if (k % 512 == 0) {
      pieces.push_back({k * kMiB, "colour"});
      expected += "color" + std::string(249, '\0') + "\r\n";
      ++marked;
    } else {
      expected += std::string(255, '\0') + "\r\n";
    }
  }
  MakeSparse(dir.File("big.txt"), kLargeSize, pieces);
  MakeSparse(dir.File("tiny.txt"), 300, {{0, "colour"}, {298, "\r\n"}});

  const RunResult small = RunBinary(dir.path(), {"/s", "t", "tiny.txt", "tiny.out"});
  ASSERT_EQ(small.status, 0) << small.out;
  const RunResult large = RunBinary(dir.path(), {"/s", "t", "big.txt", "big.out"});
  ASSERT_EQ(large.status, 0) << large.out;

  const Statistics stats = ParseStatistics(large.out);
  ASSERT_TRUE(stats.found) << large.out;
  EXPECT_EQ(stats.replaced, marked);
  EXPECT_EQ(stats.skipped, 0);
  EXPECT_EQ(stats.written, lines);
  EXPECT_EQ(SizeOf(dir.File("big.out")), static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(ReadAt(dir.File("big.out"), 0, expected.size()) == expected);
  EXPECT_LE(large.peak_rss_kib, small.peak_rss_kib + kFlatMarginKiB);
  Report("text mode, 4.5 GiB", large, small, stats);
}

}  // namespace
}  // namespace zantrix::testing
