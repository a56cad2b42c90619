// Whole binary-mode runs on the fake platform: the run's lines, statuses and files.
#include <string>

#include "tests/run_fixture.h"

namespace zantrix::testing {
namespace {

class BinaryRunTest : public RunTest {
 protected:
  void SetUp() override {
    // The first pair turns the bytes 00 FF into 41, the letter A; the second deletes "ab". The
    // nine input bytes thus become 9 - 2 + 1 - 2 = 6, with two replacements.
    platform.files["ZANTRIX.CFG"] = ConfigWithSection("BIN", {"0 ~00~FF ~41", "0 ab ~"});
    platform.files["in.dat"] = input;
  }
  // The explicit length keeps the zero byte from ending the string, and the literal is split after
  // \xff because "ab" would otherwise be read as more hex digits.
  const std::string input = std::string("x\0\xff" "ab\r\n\x1a" "y", 9);
  const std::string output = std::string("xA\r\n\x1ay", 6);
};

TEST_F(BinaryRunTest, FinishedRunAtTheStatisticsLevel) {
  EXPECT_EQ(Run({"/b", "/s", "bin", "in.dat", "out.dat"}), 0);
  EXPECT_EQ(platform.files["out.dat"], output);
  const std::string out = platform.out;
  const size_t buffer = out.find("* Buffer size is 32768 Bytes\n");
  const size_t processing = out.find("* Processing: IN.DAT ==> OUT.DAT\n");
  ASSERT_NE(buffer, std::string::npos) << out;
  ASSERT_NE(processing, std::string::npos) << out;
  EXPECT_LT(buffer, processing);
  EXPECT_NE(out.find("Bytes allocated for strings\n* Buffer size is"), std::string::npos) << out;
  const std::string statistics =
      "* 2 items replaced and 0 items skipped in IN.DAT\n* 6 bytes written into OUT.DAT\n";
  // Without this guard a shorter output would make the unsigned subtraction below wrap round.
  ASSERT_GE(out.size(), statistics.size());
  EXPECT_EQ(out.substr(out.size() - statistics.size()), statistics);
}

TEST_F(BinaryRunTest, TextModeShowsNoBufferSize) {
  EXPECT_EQ(Run({"/s", "bin", "in.dat", "out.dat"}), 0);
  EXPECT_EQ(platform.out.find("Buffer size"), std::string::npos) << platform.out;
}

TEST_F(BinaryRunTest, TooLittleMemoryEndsEitherModeBeforeAnyFileIsTouched) {
  for (const char* mode : {"/b", "/v"}) {
    SCOPED_TRACE(mode);
    // The working storage alone takes 2 * 256 + 3 * 80 = 752 of these bytes, leaving at most 248
    // for the rest of the run.
    platform.memory = 1000;
    platform.out.clear();
    EXPECT_EQ(Run({mode, "bin", "in.dat", "out.dat"}), 9);
    EXPECT_NE(platform.out.find("* Not enough memory\n"), std::string::npos) << platform.out;
    // The run sizes its buffers before it prepares the output file, so ending there leaves no
    // out.dat behind.
    EXPECT_EQ(platform.files.count("out.dat"), 0u);
  }
}

TEST_F(BinaryRunTest, DeleteInputOnlyAfterAFinishedCopy) {
  struct Case {
    const char* keys;
    int status;
    bool deleted;
  };
  // No key lets the copy finish; a lone Esc stops a quiet run at once; Esc then n declines the
  // stop, so the copy finishes and the input goes; Esc then y stops with status 7 and keeps it.
  const Case cases[] = {{"", 0, true}, {"\x1b", 7, false}, {"\x1bn", 0, true}, {"\x1by", 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // The cases share one platform: an out.dat left from the last case could bring up the
    // overwrite prompt, which would take the keys meant for the Esc check, and a deleted input
    // must be put back.
    platform.files.erase("out.dat");
    platform.files["in.dat"] = input;
    platform.removed.clear();
    platform.out.clear();
    platform.TypeKeys(c.keys);
    const bool quiet = std::string(c.keys) == "\x1b";
    EXPECT_EQ(Run({quiet ? "/bdq" : "/bd", "bin", "in.dat", "out.dat"}), c.status);
    EXPECT_EQ(platform.files.count("in.dat") == 0, c.deleted);
    EXPECT_EQ(platform.out.find("* Deleting IN.DAT") != std::string::npos, c.deleted);
    if (quiet) {
      EXPECT_EQ(platform.out, "") << "a quiet stop prints nothing";
    } else if (c.status == 7) {
      EXPECT_NE(platform.out.find("* Exiting\n"), std::string::npos) << platform.out;
    }
    // The whole input fits one block: a stop leaves nothing flushed.
    EXPECT_EQ(platform.files["out.dat"], c.status == 0 ? output : "");
  }
}

}  // namespace
}  // namespace zantrix::testing
