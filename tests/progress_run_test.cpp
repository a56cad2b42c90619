// The progress line in whole runs on the fake platform: shown on a terminal during a
// copy that lasts, in both modes, and erased before every line the run writes to
// standard output or standard error; never when standard error is no terminal or
// the run is quiet.
#include <string>
#include <vector>

#include "lines/text_reader.h"
#include "tests/run_fixture.h"

namespace zantrix::testing {
namespace {

// What a terminal shows of text: a carriage return goes back to the start of the
// line, other characters overwrite what stands there. Blanks at line ends dropped.
std::vector<std::string> Render(const std::string& text) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : text) {
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column == line.size())
        line.push_back(c);
      else
        line[column] = c;
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

class ProgressRun : public RunTest {
 protected:
  void SetUp() override {
    platform.files["ZANTRIX.CFG"] = ConfigWithSection("T", {"0 line LINE"});
    // Five blocks of the line reader, each read 400 ms after the one before.
    const std::string line =
        "a line" + std::string(5 * TextReader::kBufferSize / 40000 - 8, '.') + "\r\n";
    for (int i = 0; i < 40000; ++i) platform.files["in.txt"] += line;
    platform.ms_per_clock_read = 400;
  }
  size_t Updates() const {
    size_t n = 0;
    for (size_t at = platform.err.find("\rzantrix: "); at != std::string::npos;
         at = platform.err.find("\rzantrix: ", at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_F(ProgressRun, ShowsOnATerminalAndIsErasedBeforeEveryOtherLine) {
  platform.stderr_is_terminal = true;
  for (const char* mode : {"/v", "/s", "/b"}) {
    SCOPED_TRACE(mode);
    platform.out.clear();
    platform.err.clear();
    platform.screen.clear();
    // /v writes a "Line #" line for every match, in the middle of the updates; the
    // answer n to the Esc question goes on with the copy.
    platform.KeyAfterPolls(std::string(mode) == "/b" ? 3 : 30000, 27);
    platform.TypeKeys("n");
    ASSERT_EQ(Run({mode, "/o", "t", "in.txt", "out.txt"}), 0);
    EXPECT_GE(Updates(), 2u) << platform.err.substr(0, 200);
    EXPECT_NE(platform.err.find("% read, "), std::string::npos);
    EXPECT_NE(platform.out.find("* ESC pressed. Exit program? [y/n] N\n"), std::string::npos);
    // The screen shows standard output alone: every update was taken off in time,
    // the last one too.
    EXPECT_EQ(Render(platform.screen), Render(platform.out));
  }
}

TEST_F(ProgressRun, NeverWhenStandardErrorIsNoTerminalOrTheRunIsQuiet) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "quiet on a terminal" : "standard error redirected");
    platform.stderr_is_terminal = terminal;
    platform.err.clear();
    ASSERT_EQ(Run({terminal ? "/q" : "/s", "/o", "t", "in.txt", "out.txt"}), 0);
    EXPECT_EQ(platform.err, "");
  }
}

}  // namespace
}  // namespace zantrix::testing
