// Shared pieces of the fuzz targets: a check that aborts with a message (so that the
// fuzzer keeps the input), a reader that takes bytes off the front of the fuzz data,
// and a platform over the fake that scripts the memory budget and never runs out of
// answer keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/large_blocks.h"
#include "platform/fake_platform.h"
#include "tests/escaped_bytes.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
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
  bool empty() const { return rest_.empty(); }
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
  // Each run makes one: the large blocks of the runs before it may be used again.
  FuzzPlatform() { NextRun(); }

  int64_t budget = -1;        // -1: the fake's own figure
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

// What the text engine must make of a DOS text, counted the way the program's reader
// splits it: CR ends a line (an LF right behind it belongs to the line end), Ctrl-Z
// ends the text, and a line is kept to its first 255 characters. cut counts the lines
// longer than that and first_cut numbers the first of them (0 when none).
struct DosTextCounts {
  int64_t lines = 0;
  int64_t cut = 0;
  int64_t first_cut = 0;
};

inline DosTextCounts CountDosText(std::string_view text) {
  DosTextCounts counts;
  const size_t end = std::min(text.find('\x1a'), text.size());
  size_t pos = 0;
  while (pos < end) {
    const size_t cr = std::min(text.find('\r', pos), end);
    ++counts.lines;
    if (cr - pos > 255 && counts.cut++ == 0) counts.first_cut = counts.lines;
    pos = cr;
    if (pos < end) {  // at the CR
      ++pos;
      if (pos < end && text[pos] == '\n') ++pos;
    }
  }
  return counts;
}

// The number of table entries from one byte of the input: mostly a few, from 0xe0 on
// 65 to 499, so that tables longer than one 64-bit mask of entries are fuzzed too.
// A long table takes its entries from the input while it lasts: hundreds of empty
// entries would cost set-up time and find nothing.
inline int EntryCount(uint8_t byte, int few) {
  return byte < 0xe0 ? 1 + byte % few : 65 + (byte - 0xe0) * 14;
}
inline bool TakeEntry(const ByteReader& in, int index, int few) {
  return index < few || !in.empty();
}

// The one place where a target takes the engines' vector level from two bits of its
// input, so that every level the machine has is fuzzed, the plain one included: the
// best the machine has, plain, 256-bit, 512-bit, named as the ZANTRIX_SIMD variable
// names them, which a run reads; a level the machine lacks falls back to the best it
// has.
inline const char* FuzzedVectorLevel(uint8_t bits) {
  static const char* const kLevels[] = {"", "off", "avx2", "avx512"};
  return kLevels[bits & 3];
}

}  // namespace zantrix::fuzz
