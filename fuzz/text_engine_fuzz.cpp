// A whole text-mode run on an arbitrary table, input and switches, the prompts
// answered from a repeating script: the output holds one CR LF line for each line of
// the input, none longer than 255 characters, and the statistics count them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lines/text_reader.h"
#include "tests/statistics.h"
#include "run/run_sequence.h"

namespace {

// Replacement bytes never hold a CR, so that the output's lines can be told apart.
std::string WithoutCr(std::string bytes) {
  for (char& c : bytes) {
    if (c == '\r') c = '\n';
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zantrix::fuzz::ByteReader in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t answers = in.Byte();

  std::string config = "[ZANTRIX]\r\n[T]\r\n";
  const int entries = 1 + in.Byte() % 6;
  for (int i = 0; i < entries; ++i) {
    const uint8_t mode = in.Byte();
    const uint8_t lengths = in.Byte();
    const std::string search = in.Bytes(lengths % 5);
    const std::string replacement = WithoutCr(in.Bytes((lengths >> 3) % 32));
    config += std::to_string(mode) + " " +
              (search.empty() ? "" : zantrix::testing::EscapedBytes(search) + " ") +
              (replacement.empty() ? "~" : zantrix::testing::EscapedBytes(replacement)) + "\r\n";
  }
  config += "[T]\r\n;\r\n";
  std::string input = in.Rest();
  // Now and then the input over and over, past the end of the reader's first block,
  // so that lines fall across a block edge.
  if ((flags & 0xf0) == 0xf0 && !input.empty()) {
    const std::string once = input;
    while (input.size() <= zantrix::TextReader::kBufferSize) input += once;
  }

  zantrix::fuzz::FuzzPlatform p;
  static const char kAnswers[] = "yynnyaqn";
  p.answers.clear();
  for (int i = 0; i < 8; ++i) p.answers += kAnswers[(answers + i * (answers | 1)) % 8];
  p.fake.files["CFG"] = config;
  p.fake.files["IN"] = input;
  p.fake.args = {"zantrix", "/s"};
  if (flags & 1) p.fake.args.push_back("/u");
  if (flags & 2) p.fake.args.push_back("/c");
  if (flags & 4) p.fake.args.push_back((flags & 8) ? "/f" : "/l");
  for (const char* word : {"T", "IN", "OUT", "CFG"}) p.fake.args.push_back(word);

  const int status = zantrix::RunZantrix(p);
  zantrix::fuzz::CheckReleased(p, status);
  if (status == 4) {  // a table that refers to itself: refused before the copy, with why
    const std::string& err = p.fake.err;
    const std::string_view allows = "; text mode refuses such a table, binary mode (/b) allows it\n";
    FUZZ_CHECK(err.rfind("zantrix: in [T] of CFG the search string \"", 0) == 0);
    FUZZ_CHECK(err.size() > allows.size() &&
               err.compare(err.size() - allows.size(), allows.size(), allows) == 0);
    FUZZ_CHECK(err.find('\n') == err.size() - 1);
    return 0;
  }
  // Standard error holds the warning of the lines cut, and only when there are any.
  int64_t cut = 0, first_cut = 0;
  zantrix::fuzz::DosTextLines(input, &cut, &first_cut);
  const std::string warning =
      "zantrix: warning: " + std::to_string(cut) + (cut == 1 ? " line" : " lines") +
      " cut to 255 characters, the first at line " + std::to_string(first_cut);
  const std::string& err = p.fake.err;
  FUZZ_CHECK(cut == 0 ? err.empty()
                      : err.rfind(warning, 0) == 0 && err.size() > warning.size() &&
                            (err[warning.size()] == '\n' || err[warning.size()] == ';') &&
                            err.find('\n') == err.size() - 1);
  FUZZ_CHECK(status == 0);
  FUZZ_CHECK(p.fake.files["IN"] == input);

  const std::string& out = p.fake.files["OUT"];
  const size_t lines = zantrix::fuzz::DosTextLines(input).size();
  size_t written = 0, start = 0;
  while (start < out.size()) {
    const size_t cr = out.find('\r', start);
    FUZZ_CHECK(cr != std::string::npos && cr + 1 < out.size() && out[cr + 1] == '\n');
    FUZZ_CHECK(cr - start <= 255);
    ++written;
    start = cr + 2;
  }
  FUZZ_CHECK(written == lines);
  const zantrix::testing::Statistics stats = zantrix::testing::ParseStatistics(p.fake.out);
  FUZZ_CHECK(stats.found);
  FUZZ_CHECK(stats.written == static_cast<int64_t>(lines));
  return 0;
}
