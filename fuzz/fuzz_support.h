// Shared pieces of the fuzz targets: a check that aborts with a message (so that the
// fuzzer keeps the input), a reader that takes bytes off the front of the fuzz data,
// and a platform over the fake that scripts the memory budget and never runs out of
// answer keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_platform.h"
#include "tests/escaped_bytes.h"

#define FUZZ_CHECK(cond)                                                     \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

namespace zantrix::fuzz {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  std::string Bytes(size_t n) {
    n = n < rest_.size() ? n : rest_.size();
    std::string taken(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return taken;
  }
  std::string Rest() {
    std::string taken(rest_);
    rest_ = {};
    return taken;
  }

 private:
  std::string_view rest_;
};

// The fake platform with two changes: MemoryBudget gives a fixed figure when one is
// set (the buffer sizing is the only reader whose answer changes the run), and the
// keyboard answers every prompt from a repeating script while never reporting a
// waiting key to the Esc poll.
class FuzzPlatform final : public FakePlatformWrapper {
 public:
  int64_t budget = -1;     // -1: the fake's own figure
  std::string answers = "y";  // cycled through by ReadKey
  size_t keys_read = 0;

  bool KeyAvailable() override { return false; }
  int ReadKey() override {
    if (answers.empty()) return kKeyNoKeyboard;
    return static_cast<uint8_t>(answers[keys_read++ % answers.size()]);
  }
  int64_t MemoryBudget() override { return budget >= 0 ? budget : fake.MemoryBudget(); }
};

// After a run: nothing open, nothing reserved, a status the program can end with.
inline void CheckReleased(const FuzzPlatform& p, int status) {
  FUZZ_CHECK(p.fake.open_files == 0);
  FUZZ_CHECK(p.fake.reserved == 0);
  FUZZ_CHECK(status >= 0 && status <= 20);
}

// The lines of a DOS text, the way the program's reader splits them: CR ends a line
// (an LF right behind it belongs to the line end), Ctrl-Z ends the text, and a line
// is kept to its first 255 characters. Used to count what the text engine must write.
// *cut, when given, counts the lines longer than 255 characters and *first_cut
// numbers the first of them (0 when none).
inline std::vector<std::string> DosTextLines(std::string_view text, int64_t* cut = nullptr,
                                             int64_t* first_cut = nullptr) {
  std::vector<std::string> lines;
  int64_t cuts = 0, first = 0;
  size_t pos = 0;
  for (;;) {
    if (pos >= text.size() || text[pos] == 26) break;  // nothing but an optional Ctrl-Z
    std::string line;
    const size_t begin = pos;
    while (pos < text.size() && text[pos] != '\r' && text[pos] != 26) {
      if (line.size() < 255) line += text[pos];
      ++pos;
    }
    if (pos - begin > 255 && cuts++ == 0) first = static_cast<int64_t>(lines.size()) + 1;
    if (pos < text.size() && text[pos] == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    lines.push_back(line);
    if (pos < text.size() && text[pos] == 26) break;
  }
  if (cut) *cut = cuts;
  if (first_cut) *first_cut = first;
  return lines;
}

}  // namespace zantrix::fuzz
