// A whole binary-mode run on an arbitrary table and input, with buffers from the
// smallest to the largest size: the output file must be exactly what the plain
// byte-at-a-time rule gives, and the statistics must count its replacements and
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/pair_table.h"
#include "engine/binary_matcher.h"
#include "engine/simd_level.h"
#include "fuzz/fuzz_support.h"
#include "run/run_sequence.h"
#include "tests/binary_model.h"
#include "tests/statistics.h"

namespace {

// A few bytes, upper and lower case of the same letters (the CWI-2 pair 0x84/0x8E
// among them), so that matches are frequent and case folding is exercised.
constexpr char kSmallAlphabet[] = {'a', 'A', 'b', 'B', '\x84', '\x8E'};

std::string Narrowed(std::string bytes, bool narrow) {
  if (narrow) {
    for (char& c : bytes) c = kSmallAlphabet[static_cast<uint8_t>(c) % sizeof(kSmallAlphabet)];
  }
  return bytes;
}

// An entry line that gives exactly these two strings: both escaped byte by byte, an
// empty replacement as the empty marker, an empty search string by leaving out the
// second field.
std::string EntryLineFor(const zantrix::testing::ModelEntry& e) {
  std::string line = "0 ";
  if (!e.search.empty()) line += zantrix::testing::EscapedBytes(e.search) + " ";
  line += e.replacement.empty() ? "~" : zantrix::testing::EscapedBytes(e.replacement);
  return line;
}

// The matcher's steps over the whole input in one window, as Run takes them.
std::string MatcherAlone(zantrix::Platform& platform,
                         const std::vector<zantrix::testing::ModelEntry>& entries, bool ignore_case,
                         const zantrix::MatcherOptions& options, const std::string& input) {
  zantrix::PairTable table(platform);
  for (const auto& e : entries) {
    if (e.search.empty()) continue;  // never matches
    FUZZ_CHECK(table.StorePair({0, zantrix::testing::EscapedBytes(e.search),
                                zantrix::testing::EscapedBytes(e.replacement)},
                               false));
  }
  table.RemoveMarkedEntries();
  table.DecodeAllEscapes();
  const zantrix::BinaryMatcher matcher(table, ignore_case, options);
  std::vector<uint8_t> in(input.begin(), input.end());
  in.resize(in.size() + zantrix::BinaryMatcher::kInSlack, 0);
  const auto data_end = static_cast<int32_t>(input.size());
  // Every step takes a byte at least and writes its longest replacement at most, so
  // this is more than all the steps can write; sized to the table, since a zero-filled
  // buffer of the replacements' greatest length for every byte is time spent for
  // nothing on every run.
  size_t longest = 1;
  for (const auto& e : entries) longest = std::max(longest, e.replacement.size());
  const int32_t out_limit = static_cast<int32_t>(longest) * data_end + 64;
  std::vector<uint8_t> out(static_cast<size_t>(out_limit) + 256 +
                           zantrix::BinaryMatcher::kOutSlack);
  zantrix::CopyWindow w{in.data(), data_end, 0, out.data(), 0};
  matcher.Run(w, data_end, out_limit);
  FUZZ_CHECK(w.in_pos == data_end);
  return std::string(out.begin(), out.begin() + w.out_pos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zantrix::fuzz::ByteReader in(data, size);
  const uint8_t flags = in.Byte();
  const bool ignore_case = flags & 1;
  const bool narrow = flags & 2;
  const int32_t buf_size = 256 << ((flags >> 2) & 7);  // 256 .. 32768
  const int repeats = (flags & 32) ? 1 + in.Byte() % 40 : 1;
  // The run at each vector level, as ZANTRIX_SIMD picks it (the best one for ""); the
  // matcher alone at the same level with its paths switched off at times.
  const std::string level = zantrix::fuzz::FuzzedVectorLevel(static_cast<uint8_t>(flags >> 6));
  zantrix::MatcherOptions options;
  options.level = zantrix::ChooseSimdLevel(level);
  options.wide_filter = !(flags & 4);
  options.compress_emit = !(flags & 8);
  options.whole_scans = !(flags & 16);

  const int entries = zantrix::fuzz::EntryCount(in.Byte(), 8);
  std::vector<zantrix::testing::ModelEntry> table;
  for (int i = 0; i < entries && zantrix::fuzz::TakeEntry(in, i, 8); ++i) {
    zantrix::testing::ModelEntry& e = table.emplace_back();
    const uint8_t lengths = in.Byte();
    e.search = Narrowed(in.Bytes(lengths % 6), narrow);
    e.replacement = in.Bytes((lengths >> 3) % 20);  // past 16, the longest single store
  }
  const std::string chunk = Narrowed(in.Rest(), narrow);
  // Copies past four of the buffer's reads cross its edges as the first ones did, at
  // the cost of every step again: the input stops growing there, at one copy at least.
  const size_t most = std::max(chunk.size(), size_t{4} * static_cast<size_t>(buf_size + 256));
  std::string input = chunk;
  for (int i = 1; i < repeats && input.size() + chunk.size() <= most; ++i) input += chunk;

  std::string config = "[ZANTRIX]\r\n[T]\r\n";
  for (const auto& e : table) config += EntryLineFor(e) + "\r\n";
  config += "[T]\r\n;\r\n";

  zantrix::fuzz::FuzzPlatform p;
  if (!level.empty()) p.fake.env["ZANTRIX_SIMD"] = level;
  p.budget = 3 * 256 + 2 * int64_t{buf_size};
  p.fake.files["CFG"] = config;
  p.fake.files["IN"] = input;
  p.fake.args = {"zantrix", "/b", "/s"};
  if (ignore_case) p.fake.args.push_back("/u");
  for (const char* word : {"T", "IN", "OUT", "CFG"}) p.fake.args.push_back(word);

  const int status = zantrix::RunZantrix(p);
  zantrix::fuzz::CheckReleased(p, status);
  FUZZ_CHECK(status == 0);
  FUZZ_CHECK(p.fake.err.empty());
  FUZZ_CHECK(p.fake.out.find("* Buffer size is " + std::to_string(buf_size) + " Bytes\n") !=
             std::string::npos);

  const zantrix::testing::ModelResult expected =
      zantrix::testing::BinaryModel(input, table, ignore_case);
  FUZZ_CHECK(p.fake.files["OUT"] == expected.output);
  FUZZ_CHECK(p.fake.files["IN"] == input);
  const zantrix::testing::Statistics stats = zantrix::testing::ParseStatistics(p.fake.out);
  FUZZ_CHECK(stats.found);
  FUZZ_CHECK(stats.replaced == expected.replaced);
  FUZZ_CHECK(stats.skipped == 0);
  FUZZ_CHECK(stats.written == static_cast<int64_t>(expected.output.size()));
  FUZZ_CHECK(MatcherAlone(p, table, ignore_case, options, input) == expected.output);
  return 0;
}
