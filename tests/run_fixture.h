// Shared support for whole-run tests on the fake platform.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_platform.h"
#include "run/run_sequence.h"

namespace zantrix::testing {

// Joins lines with CR LF after each, the way a DOS text file holds them.
inline std::string DosLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) text.append(line).append("\r\n");
  return text;
}

// A configuration file with the header and one section, followed by a comment line
// so that its closing marker is not the last line.
inline std::string ConfigWithSection(std::string_view title,
                                     std::initializer_list<std::string_view> entries) {
  std::string marker = "[" + std::string(title) + "]";
  std::string text = "[ZANTRIX]\r\n" + marker + "\r\n";
  for (std::string_view entry : entries) text.append(entry).append("\r\n");
  text += marker + "\r\n;\r\n";
  return text;
}

class RunTest : public ::testing::Test {
 protected:
  // Runs zantrix with the given words after the program name; returns the status.
  int Run(std::initializer_list<std::string> words) {
    platform.args = {"zantrix"};
    platform.args.insert(platform.args.end(), words.begin(), words.end());
    return RunZantrix(platform);
  }

  // After every run: nothing left open, no memory still reserved.
  void TearDown() override {
    EXPECT_EQ(platform.open_files, 0) << "a file was left open";
    EXPECT_EQ(platform.reserved, 0) << "reserved memory was not given back";
  }

  FakePlatform platform;
};

}  // namespace zantrix::testing
