#include "lines/text_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_platform.h"
#include "tests/simd_levels.h"

namespace zantrix {
namespace {

using Lines = std::vector<std::string>;

constexpr size_t kBuf = TextReader::kBufferSize;

// What the cut at 255 characters lost: lines cut, the first of them, a lone LF seen.
struct Cuts {
  int64_t lines = 0;
  int64_t first = 0;
  bool lone_lf = false;
  bool operator==(const Cuts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Cuts& c) {
  return os << c.lines << " cut, first " << c.first << (c.lone_lf ? ", lone LF" : "");
}

// Every line of text, read the way the program reads a file: lines until AtEnd. With
// take, as the text engine reads: every line that stands whole at the front of the
// block, ended by CR LF, is taken with TakeLine, and only the others are read.
Lines ReadAll(FakePlatform& platform, const std::string& text, Status* status = nullptr,
              bool take = false, Cuts* cuts = nullptr, SimdLevel level = SimdLevel::kPlain) {
  platform.files["F"] = text;
  std::unique_ptr<InFile> file;
  EXPECT_TRUE(platform.OpenRead("F", &file).ok());
  TextReader reader(*file, level);
  Lines lines;
  WorkLine line;
  while (!reader.AtEnd()) {
    const std::string_view block = take ? reader.Block() : std::string_view();
    const size_t cr = block.substr(0, WorkLine::kCapacity + 1).find('\r');
    const bool whole =
        cr != std::string_view::npos && cr + 1 < block.size() && block[cr + 1] == '\n';
    if (whole) {
      reader.TakeLine(cr, &line);
    } else {
      reader.ReadLine(&line);
    }
    lines.emplace_back(line.view());
  }
  if (status) *status = reader.status();
  if (cuts) *cuts = {reader.lines_cut(), reader.first_cut_line(), reader.lone_lf_seen()};
  return lines;
}

Lines ReadAll(const std::string& text, SimdLevel level = SimdLevel::kPlain) {
  FakePlatform platform;
  return ReadAll(platform, text, nullptr, false, nullptr, level);
}

// The line convention written the plainest way, byte by byte, to hold the reader to.
Lines ModelLines(const std::string& text) {
  Lines lines;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n && text[p] != TextReader::kCtrlZ) {
    std::string line;
    while (p < n && text[p] != '\r' && text[p] != TextReader::kCtrlZ) {
      if (line.size() < WorkLine::kCapacity) line += text[p];
      ++p;
    }
    if (p < n && text[p] == '\r') {
      ++p;
      if (p < n && text[p] == '\n') ++p;
    }
    lines.push_back(line);
  }
  return lines;
}

Cuts ReaderCuts(const std::string& text, SimdLevel level = SimdLevel::kPlain) {
  FakePlatform platform;
  Cuts cuts;
  ReadAll(platform, text, nullptr, false, &cuts, level);
  return cuts;
}

// The lines and the cuts when every line that can be is taken whole.
Lines ReadAllTaking(const std::string& text, Cuts* cuts, SimdLevel level = SimdLevel::kPlain) {
  FakePlatform platform;
  return ReadAll(platform, text, nullptr, true, cuts, level);
}

// The run of whole lines FrontLines must find at the front of block, by the plainest
// rule: lines ended by CR LF inside the block, of at most 255 characters and no other
// CR or LF, within max bytes.
TextReader::WholeLines ModelFrontLines(std::string_view block, size_t max) {
  TextReader::WholeLines run;
  for (size_t start = 0;;) {
    size_t end = start;
    while (end < block.size() && block[end] != '\r' && block[end] != '\n') ++end;
    if (end + 1 >= block.size() || block[end] != '\r' || block[end + 1] != '\n') return run;
    if (end - start > WorkLine::kCapacity || end + 2 > max) return run;
    start = end + 2;
    run.bytes = start;
    ++run.lines;
  }
}

// As the text engine reads when it does runs of lines at once: at each step the run
// at the front of the block, held to the model, is taken whole (within a room that
// the seed varies), and where there is none the next line is read.
Lines ReadAllInRuns(const std::string& text, Cuts* cuts, SimdLevel level, uint32_t seed) {
  FakePlatform platform;
  platform.files["F"] = text;
  std::unique_ptr<InFile> file;
  EXPECT_TRUE(platform.OpenRead("F", &file).ok());
  TextReader reader(*file, level);
  std::mt19937 random(seed);
  static const size_t kRooms[] = {1, 40, 300, 5000, kBuf};
  Lines lines;
  WorkLine line;
  while (!reader.AtEnd()) {
    const std::string_view block = reader.Block();
    const size_t max = kRooms[random() % std::size(kRooms)];
    const TextReader::WholeLines run = reader.FrontLines(max);
    const TextReader::WholeLines model = ModelFrontLines(block, max);
    EXPECT_EQ(run.bytes, model.bytes);
    EXPECT_EQ(run.lines, model.lines);
    // Now and then the line path takes a line all the same, as after a key.
    if (run.lines == 0 || random() % 4 == 0) {
      reader.ReadLine(&line);
      lines.emplace_back(line.view());
      continue;
    }
    for (size_t at = 0; at < run.bytes;) {
      const size_t cr = block.find('\r', at);
      lines.emplace_back(block.substr(at, cr - at));
      at = cr + 2;
    }
    reader.Skip(run.bytes, run.lines);
  }
  *cuts = {reader.lines_cut(), reader.first_cut_line(), reader.lone_lf_seen()};
  return lines;
}

// The same by the plainest rule: a line of the text (up to a Ctrl-Z) that is longer
// than 255 characters is cut; a line feed not right behind a carriage return is lone.
Cuts ModelCuts(const std::string& text) {
  Cuts cuts;
  const size_t end = std::min(text.find(TextReader::kCtrlZ), text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) cuts.lone_lf = true;
  }
  int64_t number = 0;
  size_t p = 0;
  while (p < end) {
    size_t q = p;
    while (q < end && text[q] != '\r') ++q;
    ++number;
    if (q - p > WorkLine::kCapacity && cuts.lines++ == 0) cuts.first = number;
    p = q + 1;
    if (p < end && text[p] == '\n') ++p;
  }
  return cuts;
}

std::string Bytes(const char* data, size_t n) { return std::string(data, n); }

TEST(TextReaderTest, LineConvention) {
  const std::string x255(255, 'x');
  const struct {
    const char* name;
    std::string text;
    Lines lines;
  } kCases[] = {
      {"CR LF", "abc\r\ndef\r\n", {"abc", "def"}},
      {"lone CR ends a line", "abc\rdef\r", {"abc", "def"}},
      {"lone LF is a character", "abc\ndef\r\n", {"abc\ndef"}},
      {"LF CR", "a\n\r\nb\r\n", {"a\n", "b"}},
      {"CR CR LF", "abc\r\r\n", {"abc", ""}},
      {"CR LF LF", "abc\r\n\n\r\n", {"abc", "\n"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"no final line end", "abc\r\ndef", {"abc", "def"}},
      {"empty file", "", {}},
      {"only Ctrl-Z", "\x1A", {}},
      {"Ctrl-Z ends the line and the text", "ab\x1A" "cd\r\nef\r\n", {"ab"}},
      {"Ctrl-Z after a line end", "abc\r\n\x1A" "def\r\n", {"abc"}},
      {"Ctrl-Z right after CR", "abc\r\x1A\n", {"abc"}},
      {"NUL bytes are characters", Bytes("a\0b\r\n\0\r\n", 8), {Bytes("a\0b", 3), Bytes("\0", 1)}},
      {"255 kept", x255 + "\r\nz\r\n", {x255, "z"}},
      {"256th dropped", x255 + "y\r\nz\r\n", {x255, "z"}},
      {"long line dropped to its end", x255 + std::string(5000, 'y') + "\r\nz", {x255, "z"}},
      {"Ctrl-Z in the dropped part", x255 + "yy\x1A" "y\r\nz\r\n", {x255}},
      {"byte 255 is ordinary", "\xFF\xFE\r\n", {"\xFF\xFE"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (SimdLevel level : testing::LevelsToTest()) {
      SCOPED_TRACE(SimdLevelName(level));
      EXPECT_EQ(ReadAll(c.text, level), c.lines);
      Cuts cuts;
      EXPECT_EQ(ReadAllTaking(c.text, &cuts, level), c.lines);
      for (uint32_t seed = 0; seed < 4; ++seed) {
        EXPECT_EQ(ReadAllInRuns(c.text, &cuts, level, seed), c.lines);
        EXPECT_EQ(cuts, ModelCuts(c.text));
      }
    }
    EXPECT_EQ(ModelLines(c.text), c.lines);  // the model agrees with the table
    EXPECT_EQ(ReaderCuts(c.text), ModelCuts(c.text));
  }
}
TEST(TextReaderTest, CountsTheLinesItCutsAndNoticesLoneLineFeeds) {
  const std::string x256(256, 'x');
  const struct {
    const char* name;
    std::string text;
    Cuts cuts;
  } kCases[] = {
      {"CR LF lines of 255", std::string(255, 'x') + "\r\n" + std::string(255, 'y') + "\r\n", {}},
      {"one line of 300", "a\r\n" + std::string(300, 'x') + "\r\nb\r\n", {1, 2, false}},
      {"three long lines", "a\r\n" + x256 + "\r" + x256 + "\r\nb\r\n" + x256, {3, 2, false}},
      {"LF line ends",
       [] {
         std::string t;
         for (int i = 0; i < 100; ++i) t += "line\n";
         return t;
       }(),
       {1, 1, true}},
      {"short LF text is not cut", "a\nb\n", {0, 0, true}},
      {"LF behind CR at a block edge", std::string(kBuf - 1, 'x') + "\r\nz\r\n", {1, 1, false}},
      {"LF first", "\nabc\r\n", {0, 0, true}},
      {"nothing behind Ctrl-Z counts", "a\r\n\x1A" + x256 + "\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (SimdLevel level : testing::LevelsToTest()) {
      SCOPED_TRACE(SimdLevelName(level));
      EXPECT_EQ(ReaderCuts(c.text, level), c.cuts);
    }
    EXPECT_EQ(ModelCuts(c.text), c.cuts);
  }
}

// Every way a line end, a Ctrl-Z or a long line can fall on the 64 KiB buffer edge.
TEST(TextReaderTest, BufferEdge) {
  const struct {
    const char* name;
    std::string tail;  // what starts at the buffer edge offset below
  } kTails[] = {
      {"CR LF", "\r\nnext\r\n"}, {"lone CR", "\rnext\r\n"},   {"LF", "\nnext\r\n"},
      {"Ctrl-Z", "\x1Anext\r\n"}, {"CR Ctrl-Z", "\r\x1A\r\n"}, {"text", "abc\r\nnext\r\n"},
  };
  for (const auto& t : kTails) {
    for (size_t offset : {kBuf - 2, kBuf - 1, kBuf, kBuf + 1}) {
      for (size_t line_length : {size_t{10}, size_t{255}, size_t{256}, size_t{70000}}) {
        // Short lines, then a line of about line_length characters that runs up to
        // the edge, then the tail.
        std::string text;
        while (text.size() + 12 + line_length < offset) text += "0123456789\r\n";
        text += std::string(offset - text.size(), 'q');
        text += t.tail;
        SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(offset) + ", line " +
                     std::to_string(line_length));
        for (SimdLevel level : testing::LevelsToTest()) {
          SCOPED_TRACE(SimdLevelName(level));
          EXPECT_EQ(ReadAll(text, level), ModelLines(text));
          EXPECT_EQ(ReaderCuts(text, level), ModelCuts(text));
          Cuts cuts;
          EXPECT_EQ(ReadAllTaking(text, &cuts, level), ModelLines(text));
          EXPECT_EQ(cuts, ModelCuts(text));
          EXPECT_EQ(ReadAllInRuns(text, &cuts, level, static_cast<uint32_t>(offset)), ModelLines(text));
          EXPECT_EQ(cuts, ModelCuts(text));
        }
      }
    }
  }
}

// Texts of a few hundred KiB made of the bytes that matter, in varied mixes, each
// read as the model reads it.
TEST(TextReaderTest, AgreesWithModelOnRandomTexts) {
  std::mt19937 random(20240501);
  const std::string alphabets[] = {
      std::string("ab\r\n"), std::string("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r"),
      std::string("a\r\n\x1A", 4), std::string("a\0\r\n\xFF", 5), std::string("\r\r\n\n"),
      std::string(300, 'a') + "\r\n",
  };
  // From round 40 on, CR LF lines of up to 300 characters, as text mostly is, with a
  // lone CR or LF, a Ctrl-Z or no last line end now and then: long runs of whole
  // lines that end at each of those.
  auto lines_text = [&random] {
    std::string text;
    const size_t size = std::uniform_int_distribution<size_t>(0, 3 * kBuf)(random);
    while (text.size() < size) {
      text += std::string(random() % 8 == 0 ? 240 + random() % 60 : random() % 60, 'x');
      switch (random() % 200) {
        case 0: text += "\r"; break;
        case 1: text += "\n"; break;
        case 2: text += "\x1A"; break;
        default: text += "\r\n"; break;
      }
    }
    if (random() % 3 == 0 && !text.empty()) text.pop_back();
    return text;
  };
  for (int round = 0; round < 60; ++round) {
    const std::string& alphabet = alphabets[static_cast<size_t>(round) % std::size(alphabets)];
    const size_t size = std::uniform_int_distribution<size_t>(0, 3 * kBuf)(random);
    std::string text(size, 'a');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    if (round >= 40) text = lines_text();
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) + " bytes");
    const Lines model = ModelLines(text);
    const Cuts model_cuts = ModelCuts(text);
    for (SimdLevel level : testing::LevelsToTest()) {
      SCOPED_TRACE(SimdLevelName(level));
      EXPECT_EQ(ReadAll(text, level), model);
      EXPECT_EQ(ReaderCuts(text, level), model_cuts);
      Cuts cuts;
      EXPECT_EQ(ReadAllTaking(text, &cuts, level), model);
      EXPECT_EQ(cuts, model_cuts);
      EXPECT_EQ(ReadAllInRuns(text, &cuts, level, static_cast<uint32_t>(round)), model);
      EXPECT_EQ(cuts, model_cuts);
    }
  }
}

TEST(TextReaderTest, AtEndDoesNotConsume) {
  FakePlatform platform;
  platform.files["F"] = "abc\r\n";
  std::unique_ptr<InFile> file;
  ASSERT_TRUE(platform.OpenRead("F", &file).ok());
  TextReader reader(*file);
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_FALSE(reader.AtEnd());
  WorkLine line;
  reader.ReadLine(&line);
  EXPECT_EQ(line.view(), "abc");
  EXPECT_TRUE(reader.AtEnd());
  reader.ReadLine(&line);  // past the end: an empty line, no read past the data
  EXPECT_EQ(line.view(), "");
  EXPECT_TRUE(reader.status().ok());
}

TEST(TextReaderTest, ReadFailureIsStickyAndLooksLikeTheEnd) {
  // The first read delivers one buffer; the second one fails.
  std::string text;
  while (text.size() < 2 * kBuf) text += "0123456789\r\n";
  FakePlatform platform;
  platform.fail_at = 3;  // open, first read, second read
  Status status;
  const Lines lines = ReadAll(platform, text, &status);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(platform.failed_operation, "read F");
  // Only what the first buffer held; the line cut by the buffer edge is partial.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.size(), kBuf / 12 + 1);
  EXPECT_EQ(lines.front(), "0123456789");
  EXPECT_EQ(platform.fallible_calls, 3) << "no read is tried after a failure";
}

TEST(TextReaderTest, FailureOnFirstRead) {
  FakePlatform platform;
  platform.fail_at = 2;
  Status status;
  EXPECT_EQ(ReadAll(platform, "abc\r\n", &status), Lines{});
  EXPECT_FALSE(status.ok());
}

}  // namespace
}  // namespace zantrix
