// The binary engine against a plain, byte-at-a-time model of the copy rule, on many
// random inputs and tables. Small alphabets make matches frequent; input lengths lie
// around the read boundaries; the budget varies BufSize down to 256.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/case_fold.h"
#include "tests/binary_test_support.h"

namespace zantrix {
namespace {

using testing::BinaryEntry;
using testing::BinaryFixture;
using testing::BinaryResult;
using testing::BudgetFor;
using testing::RecordingPlatform;

// One step per input position, exactly in the order the rule gives: match, copy,
// flush, refill, finish. No cleverness, so that it is easy to believe.
BinaryResult Model(const std::string& input, const std::vector<BinaryEntry>& table,
                   bool ignore_case, int32_t BufSize) {
  const int32_t Overlap = 256;
  const int32_t ReadChunk = BufSize + Overlap;
  const int32_t InBufSize = BufSize + 2 * Overlap;
  std::vector<uint8_t> InBuf(static_cast<size_t>(InBufSize));
  std::vector<uint8_t> OutBuf(static_cast<size_t>(ReadChunk));
  int32_t InPos = Overlap, OutPos = 0, LastRead = 0, DataEnd = 0;
  bool InputEnded = false;
  size_t source = 0;
  BinaryResult result;

  auto read = [&] {
    LastRead = static_cast<int32_t>(std::min<size_t>(ReadChunk, input.size() - source));
    std::memcpy(&InBuf[Overlap], input.data() + source, static_cast<size_t>(LastRead));
    source += static_cast<size_t>(LastRead);
    if (LastRead < ReadChunk) InputEnded = true;
    DataEnd = Overlap + LastRead;
  };
  auto write = [&] {
    result.output.append(reinterpret_cast<const char*>(OutBuf.data()), static_cast<size_t>(OutPos));
    if (OutPos > 0) result.writes.push_back(static_cast<size_t>(OutPos));
    result.bytes_written += OutPos;
    OutPos = 0;
  };
  auto same = [&](uint8_t a, char b) {
    const auto c = static_cast<uint8_t>(b);
    return ignore_case ? UpCaseChar(a) == UpCaseChar(c) : a == c;
  };

  read();
  for (;;) {
    const BinaryEntry* hit = nullptr;
    for (const BinaryEntry& e : table) {
      const auto n = static_cast<int32_t>(e.search.size());
      if (n == 0) continue;
      int32_t k = 0;
      while (k < n && InPos + k < DataEnd && same(InBuf[InPos + k], e.search[k])) ++k;
      if (k == n) {
        hit = &e;
        break;
      }
    }
    if (hit) {
      for (char c : hit->replacement) OutBuf[OutPos++] = static_cast<uint8_t>(c);
      InPos += static_cast<int32_t>(hit->search.size());
      ++result.replaced;
    } else if (InPos < DataEnd) {
      OutBuf[OutPos++] = InBuf[InPos++];
    }
    if (OutPos >= BufSize) write();
    if (!InputEnded && InPos > ReadChunk) {
      std::memmove(&InBuf[InPos - ReadChunk], &InBuf[InPos], static_cast<size_t>(InBufSize - InPos));
      InPos -= ReadChunk;
      read();
    }
    if (InputEnded && InPos == DataEnd) {
      write();
      return result;
    }
  }
}

class RandomCase {
 public:
  explicit RandomCase(uint32_t seed) : rng_(seed) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Two to four bytes, drawn from letters that fold, their upper cases, and bytes
  // that no case table touches.
  void PickAlphabet() {
    static const uint8_t kPool[] = {'a', 'A', 'b', 'B', 0x84, 0x8E, 0x00, 0xFF, '~', 0x87};
    alphabet_.clear();
    const int size = 2 + Below(3);
    while (static_cast<int>(alphabet_.size()) < size) {
      const char c = static_cast<char>(kPool[Below(sizeof kPool)]);
      if (alphabet_.find(c) == std::string::npos) alphabet_ += c;
    }
  }

  // Bytes of the alphabet, each standing with a chance of 1 in sparseness; the others
  // are a byte that no entry holds, so that long runs are copied without a match.
  std::string Text(size_t n, int sparseness = 1) {
    std::string s(n, kFiller);
    for (char& c : s) {
      if (Below(sparseness) == 0) {
        c = alphabet_[static_cast<size_t>(Below(static_cast<int>(alphabet_.size())))];
      }
    }
    return s;
  }

  // Mostly short strings; now and then an empty one or one of the longest lengths.
  size_t Length(bool search) {
    const int r = Below(20);
    if (r == 0) return 0;
    if (r == 1) return static_cast<size_t>(200 + Below(56));
    return static_cast<size_t>(1 + Below(search ? 5 : 7));
  }

  std::vector<BinaryEntry> Table() {
    std::vector<BinaryEntry> table;
    const int count = 1 + (Below(4) == 0 ? Below(60) : Below(8));
    for (int i = 0; i < count; ++i) table.push_back({Text(Length(true)), Text(Length(false))});
    return table;
  }

  std::string Input(int32_t buf_size) {
    const int32_t read_chunk = buf_size + 256;
    const int chunks = Below(buf_size >= 8192 ? 3 : 5);
    const int delta = Below(3) == 0 ? Below(read_chunk) : Below(601) - 300;
    const int64_t n = std::max<int64_t>(0, int64_t{chunks} * read_chunk + delta);
    const int sparseness[] = {1, 1, 10, 300};
    std::string input = Text(static_cast<size_t>(n), sparseness[Below(4)]);
    // Dense bytes where one read ends and the next begins.
    for (int64_t edge = read_chunk; edge - 6 < n; edge += read_chunk) {
      const auto from = static_cast<size_t>(edge - 6);
      input.replace(from, 12, Text(12).substr(0, std::min<size_t>(12, input.size() - from)));
    }
    return input;
  }

 private:
  static constexpr char kFiller = '.';
  std::mt19937 rng_;
  std::string alphabet_;
};

TEST(BinaryModelTest, EngineMatchesTheByteAtATimeRule) {
  const int32_t kBufSizes[] = {256, 256, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomCase random(seed);
    random.PickAlphabet();
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(2) == 0;
    const std::vector<BinaryEntry> table = random.Table();
    const std::string input = random.Input(buf_size);
    // Anywhere from the least budget for this size to just below the next one.
    const int64_t budget = BudgetFor(buf_size) + random.Below(static_cast<int>(2 * buf_size));
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", BufSize " << buf_size << ", "
                                    << table.size() << " entries, input " << input.size()
                                    << (ignore_case ? ", ignore case" : ""));

    const BinaryResult expected = Model(input, table, ignore_case, buf_size);
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.run.settings.ignore_case = ignore_case;
    fixture.SetTable(table);
    fixture.SetBudget(budget);
    const BinaryResult actual = fixture.Copy(input);
    ASSERT_EQ(fixture.run.sizes.buf_size, buf_size);
    EXPECT_EQ(actual.outcome, OutcomeCode::kFinished);
    EXPECT_EQ(actual.replaced, expected.replaced);
    EXPECT_EQ(actual.bytes_written, expected.bytes_written);
    EXPECT_EQ(actual.writes, expected.writes);
    ASSERT_EQ(actual.output.size(), expected.output.size());
    ASSERT_TRUE(actual.output == expected.output);
  }
}

}  // namespace
}  // namespace zantrix
