#include "lines/text_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace zantrix {
namespace {

using Lines = std::vector<std::string>;

constexpr size_t kBuf = TextReader::kBufferSize;

// Every line of text, read the way the program reads a file: lines until AtEnd.
Lines ReadAll(FakePlatform& platform, const std::string& text, Status* status = nullptr) {
  platform.files["F"] = text;
  std::unique_ptr<InFile> file;
  EXPECT_TRUE(platform.OpenRead("F", &file).ok());
  TextReader reader(*file);
  Lines lines;
  WorkLine line;
  while (!reader.AtEnd()) {
    reader.ReadLine(&line);
    lines.emplace_back(line.view());
  }
  if (status) *status = reader.status();
  return lines;
}

Lines ReadAll(const std::string& text) {
  FakePlatform platform;
  return ReadAll(platform, text);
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
    EXPECT_EQ(ReadAll(c.text), c.lines);
    EXPECT_EQ(ModelLines(c.text), c.lines);  // the model agrees with the table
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
        EXPECT_EQ(ReadAll(text), ModelLines(text));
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
  for (int round = 0; round < 40; ++round) {
    const std::string& alphabet = alphabets[static_cast<size_t>(round) % std::size(alphabets)];
    const size_t size = std::uniform_int_distribution<size_t>(0, 3 * kBuf)(random);
    std::string text(size, 'a');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) + " bytes");
    EXPECT_EQ(ReadAll(text), ModelLines(text));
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
