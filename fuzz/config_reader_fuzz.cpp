// A whole run on arbitrary bytes as the configuration file, with a title and a few
// switches taken from the front of the data. Whatever the file holds, the run ends
// with one of the statuses a configuration can cause, prints that status's message
// last with one line of reason on standard error, and leaves no file open and
// nothing reserved.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "console/messages.h"
#include "fuzz/fuzz_support.h"
#include "run/run_sequence.h"

using zantrix::ExitCode;

namespace {

bool EndsWithLine(const std::string& out, std::string_view line) {
  const std::string wanted = std::string(line) + "\n";
  return out.size() >= wanted.size() &&
         out.compare(out.size() - wanted.size(), wanted.size(), wanted) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zantrix::fuzz::ByteReader in(data, size);
  const uint8_t flags = in.Byte();
  std::string title = in.Bytes(in.Byte() % 14);
  for (char& c : title) {
    if (c == 0) c = 'X';  // no command-line word holds a NUL
  }
  if (!title.empty() && (title[0] == '/' || title[0] == '-')) title.insert(0, "T");

  zantrix::fuzz::FuzzPlatform p;
  p.answers = "ynaq";
  p.fake.files["CFG"] = in.Rest();
  p.fake.files["IN"] = "colour and hello world\r\n\r\nteh line ~ two\r\n";
  p.fake.args = {"zantrix"};
  if (flags & 1) p.fake.args.push_back("/r");
  if (flags & 2) p.fake.args.push_back("/b");
  if (flags & 4) p.fake.args.push_back("/u");
  if (flags & 8) p.fake.args.push_back("/c");
  if (flags & 16) p.fake.args.push_back((flags & 32) ? "/f" : "/l");
  const bool quiet = (flags & 64) != 0;
  p.fake.args.push_back(quiet ? "/q" : "/s");
  for (const char* word : {"IN", "OUT", "CFG"}) p.fake.args.push_back(word);
  p.fake.args.insert(p.fake.args.end() - 3, title);

  const int status = zantrix::RunZantrix(p);
  zantrix::fuzz::CheckReleased(p, status);
  // A finished run says nothing on standard error; a configuration that fails gives
  // its reason there, one line.
  const std::string& err = p.fake.err;
  if (status == 0) {
    FUZZ_CHECK(err.empty());
  } else {
    FUZZ_CHECK(err.rfind("zantrix: ", 0) == 0 && err.rfind("zantrix: warning", 0) != 0);
    FUZZ_CHECK(err.find('\n') == err.size() - 1);
  }
  switch (static_cast<ExitCode>(status)) {
    case ExitCode::kSuccess:
      FUZZ_CHECK(p.fake.files.count("OUT") == 1);
      FUZZ_CHECK(p.fake.files.count("IN") == 1);
      break;
    case ExitCode::kUnexpectedEnd:
    case ExitCode::kCorrupt:
    case ExitCode::kNothingToDo:
    case ExitCode::kRecursive:
      if (quiet) {
        FUZZ_CHECK(p.fake.out.empty());
      } else {
        FUZZ_CHECK(EndsWithLine(p.fake.out, zantrix::FatalMessage(static_cast<ExitCode>(status))));
      }
      // Nothing is written before the output preparation, which comes after the
      // configuration; status 4 and a late status 6 leave the probe.
      if (p.fake.files.count("OUT")) FUZZ_CHECK(p.fake.files["OUT"] == zantrix::kMakerName);
      break;
    default:
      std::fprintf(stderr, "unexpected status %d\n%s", status, p.fake.out.c_str());
      std::abort();
  }
  return 0;
}
