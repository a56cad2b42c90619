// The line of a stop from outside and the width of the progress line it blanks.
#include "platform/stop_line.h"

#include <gtest/gtest.h>

#include <string>

namespace zantrix {
namespace {

std::string Holds(const char* name, uint64_t bytes) {
  StopLine line;
  line.Append("SIGINT");
  line.FileHolds(name, bytes);
  return std::string(line.text(), line.size());
}

// Rounded down at every unit, so that the output holds at least what the line says.
TEST(StopLineTest, SaysWhatTheOutputHoldsRoundedDown) {
  const struct {
    uint64_t bytes;
    const char* says;
  } cases[] = {
      {0, "OUT.TXT is empty"},
      {1, "OUT.TXT holds the first 1 byte"},
      {2, "OUT.TXT holds the first 2 bytes"},
      {9'999, "OUT.TXT holds the first 9999 bytes"},
      {10'000, "OUT.TXT holds the first 10 kB"},
      {10'999, "OUT.TXT holds the first 10 kB"},
      {9'999'999, "OUT.TXT holds the first 9999 kB"},
      {10'000'000, "OUT.TXT holds the first 10 MB"},
      {656'999'999, "OUT.TXT holds the first 656 MB"},
      {uint64_t{1} << 62, "OUT.TXT holds the first 4611686018427 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Holds("OUT.TXT", c.bytes), std::string("zantrix: stopped by SIGINT; ") + c.says + "\n");
  }
}

TEST(StopLineTest, PipeGetsWhatWasSentAndALongNameIsCutNotOverrun) {
  StopLine sent;
  sent.Append("SIGTERM");
  sent.Sent("out.fifo", 123'456);
  EXPECT_STREQ(sent.text(), "zantrix: stopped by SIGTERM; the first 123 kB went to out.fifo\n");
  StopLine none;
  none.Append("SIGTERM");
  none.Sent("/dev/null", 0);
  EXPECT_STREQ(none.text(), "zantrix: stopped by SIGTERM; nothing went to /dev/null\n");

  const std::string name(5000, 'n');
  StopLine cut;
  cut.Append("SIGINT");
  cut.FileHolds(name.c_str(), 5);
  const std::string text(cut.text(), cut.size());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_LT(text.size(), name.size());
  EXPECT_EQ(text.find("zantrix: stopped by SIGINT; nnn"), 0u);
}

// The progress line is written as "\r" + text, padded over a longer one before it,
// and blanked as "\r" + blanks + "\r"; every other line on standard error ends.
TEST(UnfinishedLineTest, WidthOfWhatShowsOnTheLastLine) {
  UnfinishedLine line;
  const std::string narrow = "zantrix: 5% read, 9.9 MB/s";
  const std::string wide = "zantrix: 6% read, 10.1 MB/s";
  EXPECT_EQ(line.Add("zantrix: warning: x\n"), 0u);
  EXPECT_EQ(line.Add("\r" + narrow), narrow.size());
  EXPECT_EQ(line.Add("\r" + wide), wide.size());
  EXPECT_EQ(line.Add("\r" + narrow + " "), wide.size()) << "padded over the wider one";
  EXPECT_EQ(line.Add("\r" + std::string(10, ' ')), wide.size()) << "blanked only in part";
  EXPECT_EQ(line.Add("\r" + std::string(wide.size(), ' ') + "\r"), 0u);
  EXPECT_EQ(line.Add("\rab"), 2u);
  EXPECT_EQ(line.Add(" c"), 4u) << "a blank between characters blanks nothing";
  EXPECT_EQ(line.Add("\n"), 0u);
}

}  // namespace
}  // namespace zantrix
