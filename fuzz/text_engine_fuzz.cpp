// A whole text-mode run on an arbitrary table, input and switches, the prompts
// answered from a repeating script: the output holds one CR LF line for each line of
// the input, none longer than 255 characters, the statistics count them, and the
// input is deleted under /d exactly when no line was cut.
//
// The input's first bytes choose the run:
//   flags    bit 0 /u, bit 1 /c, bit 2 a word edge (bit 3: /f, else /l),
//            bits 4-5 the verbosity (none, /q, /v, /s), bit 6 /r, bit 7 /d
//   answers  the script of keys for the questions
//   layout   bits 0-1 the vector level (see FuzzedVectorLevel), bits 2-7 all set:
//            the text is put behind filler lines so that it falls across the edge of
//            the reader's first block, at the distance the next byte gives
//   entries  1 to 6, or from 0xe0 on 65 to 499 (tables past one 64-bit mask)
// then each entry's mode, lengths and strings, and the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lines/text_reader.h"
#include "run/run_sequence.h"
#include "tests/statistics.h"

namespace {

// Bytes that may be written never hold a CR, so that the output's lines can be told
// apart.
std::string WithoutCr(std::string bytes) {
  for (char& c : bytes) {
    if (c == '\r') c = '\n';
  }
  return bytes;
}

// Bytes that case folding leaves alone, for lines that no entry can match.
constexpr std::string_view kFillerBytes = "#$%&*+-=@^_|0123456789";

// A byte that no search string and no replacement holds (either may be searched for,
// /r swaps them), or 0 when every candidate is taken.
char FreeFillerByte(const std::vector<std::string>& strings) {
  for (char c : kFillerBytes) {
    bool used = false;
    for (const std::string& s : strings) used = used || s.find(c) != std::string::npos;
    if (!used) return c;
  }
  return 0;
}

// size bytes of whole lines of the byte c, each of at most 253 characters and CR LF.
std::string FillerLines(char c, size_t size) {
  std::string filler;
  filler.reserve(size);
  while (size > 0) {
    const size_t line = size >= 255 ? 255 : size;
    if (line == 1) {
      filler += '\r';  // a line end of its own: the text's first line starts behind it
    } else {
      filler.append(line - 2, c).append("\r\n");
    }
    size -= line;
  }
  return filler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zantrix::fuzz::ByteReader in(data, size);
  const uint8_t flags = in.Byte();
  const bool reverse = flags & 0x40;
  const uint8_t answers = in.Byte();
  const uint8_t layout = in.Byte();
  const bool across_block_edge = (layout & 0xfc) == 0xfc;
  const size_t edge_distance = across_block_edge ? in.Byte() : 0;
  const int entries = zantrix::fuzz::EntryCount(in.Byte(), 6);

  std::string config = "[ZANTRIX]\r\n[T]\r\n";
  std::vector<std::string> strings;
  for (int i = 0; i < entries && zantrix::fuzz::TakeEntry(in, i, 6); ++i) {
    const uint8_t mode = in.Byte();
    const uint8_t lengths = in.Byte();
    // /r writes the search strings in place of what they replace.
    const std::string search = reverse ? WithoutCr(in.Bytes(lengths % 5)) : in.Bytes(lengths % 5);
    const std::string replacement = WithoutCr(in.Bytes((lengths >> 3) % 32));
    config += std::to_string(mode) + " " +
              (search.empty() ? "" : zantrix::testing::EscapedBytes(search) + " ") +
              (replacement.empty() ? "~" : zantrix::testing::EscapedBytes(replacement)) + "\r\n";
    strings.push_back(search);
    strings.push_back(replacement);
  }
  config += "[T]\r\n;\r\n";
  std::string input = in.Rest();
  // Filler lines that no entry can change are cheap to copy, so the text lands on
  // the block edge at a small cost; without a free byte the text stays as it is.
  const char filler = across_block_edge ? FreeFillerByte(strings) : 0;
  if (filler != 0) {
    input = FillerLines(filler, zantrix::TextReader::kBufferSize - edge_distance) + input;
  }

  zantrix::fuzz::FuzzPlatform p;
  static const char kAnswers[] = "yynnyaqn";
  p.answers.clear();
  for (int i = 0; i < 8; ++i) p.answers += kAnswers[(answers + i * (answers | 1)) % 8];
  p.fake.files["CFG"] = config;
  p.fake.files["IN"] = input;
  const std::string level = zantrix::fuzz::FuzzedVectorLevel(layout);
  if (!level.empty()) p.fake.env["ZANTRIX_SIMD"] = level;
  static const char* const kVerbosity[] = {nullptr, "/q", "/v", "/s"};
  const char* verbosity = kVerbosity[(flags >> 4) & 3];
  const bool statistics = verbosity != nullptr && verbosity[1] == 's';
  const bool delete_input = flags & 0x80;
  p.fake.args = {"zantrix"};
  if (verbosity) p.fake.args.push_back(verbosity);
  if (flags & 1) p.fake.args.push_back("/u");
  if (flags & 2) p.fake.args.push_back("/c");
  if (flags & 4) p.fake.args.push_back((flags & 8) ? "/f" : "/l");
  if (reverse) p.fake.args.push_back("/r");
  if (delete_input) p.fake.args.push_back("/d");
  for (const char* word : {"T", "IN", "OUT", "CFG"}) p.fake.args.push_back(word);

  const int status = zantrix::RunZantrix(p);
  zantrix::fuzz::CheckReleased(p, status);
  // A table that refers to itself, or one that /r leaves without a search string:
  // refused before the copy, with one line of why, the input untouched.
  if (status == 4 || status == 6) {
    const std::string& err = p.fake.err;
    FUZZ_CHECK(err.rfind("zantrix: ", 0) == 0);
    FUZZ_CHECK(err.find('\n') == err.size() - 1);
    if (status == 4) {
      const std::string_view allows =
          "; text mode refuses such a table, binary mode (/b) allows it\n";
      FUZZ_CHECK(err.size() > allows.size() &&
                 err.compare(err.size() - allows.size(), allows.size(), allows) == 0);
    }
    FUZZ_CHECK(p.fake.files["IN"] == input);
    return 0;
  }
  // Standard error holds the warning of the lines cut, and only when there are any.
  const zantrix::fuzz::DosTextCounts counts = zantrix::fuzz::CountDosText(input);
  const std::string warning =
      "zantrix: warning: " + std::to_string(counts.cut) + (counts.cut == 1 ? " line" : " lines") +
      " cut to 255 characters, the first at line " + std::to_string(counts.first_cut);
  const std::string& err = p.fake.err;
  FUZZ_CHECK(counts.cut == 0 ? err.empty()
                             : err.rfind(warning, 0) == 0 && err.size() > warning.size() &&
                                   (err[warning.size()] == '\n' || err[warning.size()] == ';') &&
                                   err.find('\n') == err.size() - 1);
  FUZZ_CHECK(status == 0);
  // The input stays, unchanged, unless it was to be deleted and no line was cut.
  const bool deleted = delete_input && counts.cut == 0;
  FUZZ_CHECK(p.fake.files.count("IN") == (deleted ? 0u : 1u));
  if (!deleted) FUZZ_CHECK(p.fake.files["IN"] == input);

  const std::string& out = p.fake.files["OUT"];
  int64_t written = 0;
  size_t start = 0;
  while (start < out.size()) {
    const size_t cr = out.find('\r', start);
    FUZZ_CHECK(cr != std::string::npos && cr + 1 < out.size() && out[cr + 1] == '\n');
    FUZZ_CHECK(cr - start <= 255);
    ++written;
    start = cr + 2;
  }
  FUZZ_CHECK(written == counts.lines);
  if (statistics) {
    const zantrix::testing::Statistics stats = zantrix::testing::ParseStatistics(p.fake.out);
    FUZZ_CHECK(stats.found);
    FUZZ_CHECK(stats.written == counts.lines);
  }
  return 0;
}
