#include "console/progress_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake_platform.h"

namespace zantrix {
namespace {

TEST(ProgressLineTest, TextShowsThePartReadAndTheRate) {
  const struct {
    uint64_t read, total;
    int64_t ms;
    const char* text;
  } kCases[] = {
      {0, 1000, 1000, "zantrix: 0% read, 0.0 kB/s"},
      {420, 1000, 2000, "zantrix: 42% read, 0.2 kB/s"},
      {25'000'000, 100'000'000, 2000, "zantrix: 25% read, 12.5 MB/s"},
      {999, 1000, 1000, "zantrix: 99% read, 0.9 kB/s"},
      {1500, 1000, 1000, "zantrix: 100% read, 1.5 kB/s"},                // the file grew
      {4'500'000'000, 0, 1500, "zantrix: 4500.0 MB read, 3000.0 MB/s"},  // no size known
      {5'000'000, 10'000'000, 0, "zantrix: 50% read, 5000.0 MB/s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ProgressLine::Text(c.read, c.total, c.ms), c.text);
  }
}

// Rounded down at every unit, so that a file holds at least what a line says.
TEST(ProgressLineTest, SizeTextIsExactToTenThousandBytesThenWholeKilobytesThenMegabytes) {
  const struct {
    uint64_t bytes;
    const char* text;
  } kCases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {9'999, "9999 bytes"},
      {10'000, "10 kB"},
      {262'144, "262 kB"},
      {9'999'999, "9999 kB"},
      {10'000'000, "10 MB"},
      {120'999'999, "120 MB"},
      {uint64_t{1} << 62, "4611686018427 MB"},
  };
  for (const auto& c : kCases) EXPECT_EQ(SizeText(c.bytes), c.text);
}

// Blocks of 1000 bytes of a 100000-byte input, each read 100 ms after the one before.
class ProgressLineRun : public ::testing::Test {
 protected:
  void SetUp() override { platform.ms_per_clock_read = 100; }
  void Blocks(int n) {
    for (int i = 0; i < n; ++i) line.Advance(1000);
  }
  FakePlatform platform;
  ProgressLine line{platform};
};

TEST_F(ProgressLineRun, ShowsAfterASecondAndUpdatesAFewTimesASecond) {
  line.Start(100'000, true);  // the clock reads 0
  Blocks(9);                  // up to 900 ms
  EXPECT_EQ(platform.err, "");
  Blocks(1);  // 1000 ms
  EXPECT_EQ(platform.err, "\rzantrix: 10% read, 10.0 kB/s");
  EXPECT_TRUE(line.shown());
  platform.err.clear();
  Blocks(2);  // 1100 and 1200 ms: not yet due
  EXPECT_EQ(platform.err, "");
  Blocks(1);  // 1300 ms
  EXPECT_EQ(platform.err, "\rzantrix: 13% read, 10.0 kB/s");
}

TEST_F(ProgressLineRun, EraseBlanksTheLineAndTheNextUpdateShowsItAgain) {
  line.Start(100'000, true);
  Blocks(10);
  platform.err.clear();
  line.Erase();
  const std::string blank = "\r" + std::string(28, ' ') + "\r";
  EXPECT_EQ(platform.err, blank);
  EXPECT_FALSE(line.shown());
  line.Erase();  // nothing shown, nothing written
  EXPECT_EQ(platform.err, blank);
  Blocks(3);
  EXPECT_EQ(platform.err, blank + "\rzantrix: 13% read, 10.0 kB/s");
  platform.err.clear();
  line.Stop();
  Blocks(50);
  EXPECT_EQ(platform.err, blank) << "stopped: erased, and no update after";
}

TEST_F(ProgressLineRun, AShorterLineCoversTheLongerOne) {
  platform.ms_per_clock_read = 1000;
  line.Start(0, true);
  line.Advance(123'456'789);  // 1000 ms
  platform.err.clear();
  line.Advance(1);  // 2000 ms: a slower rate, a shorter text
  EXPECT_EQ(platform.err, "\rzantrix: 123.4 MB read, 61.7 MB/s" + std::string(1, ' '));
}

TEST_F(ProgressLineRun, DisabledNeverShowsNorReadsTheClock) {
  line.Start(100'000, false);
  Blocks(1000);
  line.Erase();
  line.Stop();
  EXPECT_EQ(platform.err, "");
  EXPECT_EQ(platform.now_ms, 0);
}

}  // namespace
}  // namespace zantrix
