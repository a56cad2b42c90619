// The text engine's output blocks: every write but the last whole blocks, wherever
// the lines and the runs of lines handed over end, and the bytes in their order.
#include "engine/output_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/binary_test_support.h"

namespace zantrix {
namespace {

constexpr size_t kBlock = OutputBuffer::kSize;

// A piece of output: a line (its CR LF added) or a run of bytes appended as they are,
// or, in_place, made straight into the block's room, as much at a time as it has.
struct Piece {
  bool line;
  size_t n;
  bool in_place = false;
};

TEST(OutputBufferTest, EveryWriteButTheLastIsWholeBlocks) {
  const struct {
    const char* name;
    std::vector<Piece> pieces;
  } kCases[] = {
      {"less than a block", {{true, 10}, {false, 300}}},
      {"lines across block ends", std::vector<Piece>(5000, {true, 255})},
      {"a line's CR LF across the end", {{false, kBlock - 256}, {true, 255}, {true, 3}}},
      {"exactly a block", {{false, kBlock - 7}, {true, 5}}},
      {"runs of several blocks, behind a part block",
       {{true, 100}, {false, 3 * kBlock + 5}, {false, kBlock}, {true, 0}, {false, 2 * kBlock}}},
      {"empty lines", std::vector<Piece>(200000, {true, 0})},
      {"made in place up to the block's end",
       {{true, 100}, {false, kBlock - 102, true}, {false, 3 * kBlock + 11, true}, {true, 7}}},
      {"in place behind a full block", {{false, kBlock - 2}, {true, 0}, {false, 40, true}}},
  };
  std::mt19937 rng(5);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::RecordingPlatform platform;
    testing::EngineRun run(platform);
    platform.fake.files["in"] = "";
    run.input_open_name = "in";
    run.output_open_name = "out";
    run.OpenFiles();
    std::string expected;
    {
      OutputBuffer out(*run.output, run.console);
      for (const Piece& piece : c.pieces) {
        std::string bytes(piece.n, '\0');
        for (char& b : bytes) b = static_cast<char>('a' + rng() % 26);
        if (piece.line) {
          out.WriteLine(bytes);
          expected += bytes + "\r\n";
        } else if (piece.in_place) {
          for (size_t at = 0; at < bytes.size();) {
            size_t room = 0;
            char* to = out.Room(&room);
            ASSERT_GT(room, 0u);
            const size_t n = std::min(room, bytes.size() - at);
            std::copy(bytes.begin() + static_cast<ptrdiff_t>(at),
                      bytes.begin() + static_cast<ptrdiff_t>(at + n), to);
            out.Commit(n);
            at += n;
          }
          expected += bytes;
        } else {
          out.Append(bytes.data(), bytes.size());
          expected += bytes;
        }
      }
      out.Flush();
    }
    const std::vector<size_t>& writes = platform.writes["out"];
    ASSERT_FALSE(writes.empty());
    for (size_t i = 0; i + 1 < writes.size(); ++i) {
      EXPECT_TRUE(writes[i] > 0 && writes[i] % kBlock == 0) << "write " << i << ": " << writes[i];
    }
    EXPECT_GT(writes.back(), 0u);
    EXPECT_LE(writes.back(), kBlock);
    EXPECT_TRUE(platform.fake.files["out"] == expected);
  }
}

}  // namespace
}  // namespace zantrix
