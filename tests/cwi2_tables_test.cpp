// The shipped CWI-2 tables, run through the real binary in binary mode: each
// conversion must give exactly the bytes the system's iconv gives for the same input,
// and /r must bring back what the table maps one to one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/temp_dir.h"

namespace zantrix {
namespace {

namespace fs = std::filesystem;

struct Cwi2Table {
  const char* title;
  const char* iconv_name;
};

// Shown in test messages in place of the raw bytes of the two pointers.
void PrintTo(const Cwi2Table& table, std::ostream* os) { *os << table.title; }

constexpr Cwi2Table kTables[] = {
    {"CWI2UTF8", "UTF-8"},
    {"CWI2ISO2", "ISO-8859-2"},
    {"CWI2852", "CP852"},
};

std::string AllByteValues() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

class Cwi2TablesTest : public ::testing::TestWithParam<Cwi2Table> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    fs::copy_file(fs::path(ZANTRIX_SOURCE_DIR) / "examples" / "CWI2.CFG", dir_ / "CWI2.CFG");
    if (Shell("printf A | iconv -f CWI-2 -t UTF-8 >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "this system's iconv does not know CWI-2";
    }
  }

  // Runs a command in the test directory; short names keep well inside the 79
  // characters a file name may have.
  int Shell(const std::string& command) {
    return std::system(("cd '" + dir_.string() + "' && " + command).c_str());
  }

  int Zantrix(const std::string& switches, const std::string& in, const std::string& out) {
    return Shell(std::string("'") + ZANTRIX_BINARY + "' /b /q /o " + switches + " " +
                 GetParam().title + " " + in + " " + out + " CWI2.CFG");
  }

  // Transliteration depends on the locale; the tables were made in C.UTF-8.
  int Iconv(const std::string& from, const std::string& to, const std::string& in,
            const std::string& out) {
    return Shell("LC_ALL=C.UTF-8 iconv -f " + from + " -t " + to + " " + in + " >" + out);
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  std::string Read(const std::string& name) {
    std::ifstream file(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  testing::TempDir scratch_{"zantrix-cwi2"};
  fs::path dir_;
};

TEST_P(Cwi2TablesTest, AllByteValuesAsIconvConvertsThem) {
  const std::string target = GetParam().iconv_name;
  Write("ALL.BIN", AllByteValues());
  // Bytes the target lacks get iconv's own substitute, so the reference is //TRANSLIT.
  ASSERT_EQ(Zantrix("", "ALL.BIN", "ALL.OUT"), 0);
  ASSERT_EQ(Iconv("CWI-2", target + "//TRANSLIT", "ALL.BIN", "ALL.ICV"), 0);
  EXPECT_EQ(Read("ALL.OUT"), Read("ALL.ICV"));

  // Back again: every exactly mapped byte returns, every substitute stays as it is,
  // which is what iconv makes of the converted bytes.
  ASSERT_EQ(Zantrix("/r", "ALL.OUT", "ALL.BAK"), 0);
  ASSERT_EQ(Iconv(target, "CWI-2", "ALL.ICV", "BAK.ICV"), 0);
  EXPECT_EQ(Read("ALL.BAK"), Read("BAK.ICV"));
  if (target == "UTF-8") {
    EXPECT_EQ(Read("ALL.BAK"), AllByteValues());
  }
}

TEST_P(Cwi2TablesTest, HungarianTextConvertsExactlyAndComesBack) {
  fs::copy_file(fs::path(ZANTRIX_SOURCE_DIR) / "examples" / "HIMNUSZ.TXT", dir_ / "HIMNUSZ.TXT");
  const std::string original = Read("HIMNUSZ.TXT");
  ASSERT_NE(original.find('\x93'), std::string::npos) << "the sample should hold o double acute";

  ASSERT_EQ(Zantrix("", "HIMNUSZ.TXT", "NEW.TXT"), 0);
  // Every character of the text exists in all three targets: iconv converts it
  // without substitutes and fails otherwise.
  ASSERT_EQ(Iconv("CWI-2", GetParam().iconv_name, "HIMNUSZ.TXT", "NEW.ICV"), 0);
  EXPECT_EQ(Read("NEW.TXT"), Read("NEW.ICV"));

  ASSERT_EQ(Zantrix("/r", "NEW.TXT", "OLD.TXT"), 0);
  EXPECT_EQ(Read("OLD.TXT"), original);
}

INSTANTIATE_TEST_SUITE_P(ShippedTables, Cwi2TablesTest, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<Cwi2Table>& info) {
                           return std::string(info.param.title);
                         });

}  // namespace
}  // namespace zantrix
