#include "config/config_file.h"

#include <cstring>
#include <memory>
#include <string>

#include "config/hex_digit.h"
#include "console/case_fold.h"
#include "console/console.h"
#include "console/messages.h"
#include "lines/text_reader.h"

namespace zantrix {
namespace {

constexpr std::string_view kHeaderMarker = "[ZANTRIX]";
constexpr size_t kSectionMarkerLength = 10;
constexpr char kBlank = ' ';
constexpr char kCommentChar = ';';

bool IsSkippedLine(const WorkLine& line) { return line.empty() || line[0] == kCommentChar; }

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Takes the field before the next blank off the front of *rest and trims what is
// left. Without a blank the field is empty and *rest stays whole, so a line of one
// word is read as its last field.
std::string_view CutField(std::string_view* rest) {
  const size_t blank = rest->find(kBlank);
  if (blank == std::string_view::npos) return {};
  std::string_view field = rest->substr(0, blank);
  *rest = TrimBlanks(rest->substr(blank + 1));
  return field;
}

int DigitValue(char c, int base) {
  const int value = HexDigitValue(c);
  return value < base ? value : -1;
}

// One reading of the file: what every step of it needs.
struct Reading {
  Platform& platform;
  Console& console;
  const ConfigFileName& name;
  PairTable& table;
  bool reverse;
  std::string section_marker;
  WorkLine line;    // the current line
  WorkLine header;  // the first significant line
};

ReportFacts Facts(const Reading& r) {
  ReportFacts facts;
  facts.section_marker = r.section_marker;
  facts.config_file_name = r.name.shown;
  facts.pair_count = r.table.PairCount();
  return facts;
}

// A read after the header check that fails has no status of its own: the report
// names the operation and the file.
void ReadLineOrFail(Reading& r, TextReader& reader) {
  const Status read = ReadSignificantLine(r.console, reader, &r.line);
  if (!read.ok()) r.console.Fatal(ExitCode::kConfigFailed, read.message());
}

// Open, read the first significant line, close, and only then test, as one group:
// any failure in it means the file cannot be opened.
void CheckHeader(Reading& r) {
  std::unique_ptr<InFile> file;
  const Status opened = r.platform.OpenRead(r.name.open, &file);
  if (!opened.ok()) r.console.FatalCannotOpen(r.name.shown, opened);
  Status read;
  {
    TextReader reader(*file);
    read = ReadSignificantLine(r.console, reader, &r.header);
  }
  const Status closed = file->Close();
  if (!read.ok()) r.console.FatalCannotOpen(r.name.shown, read);
  if (!closed.ok()) r.console.FatalCannotOpen(r.name.shown, closed);
  if (r.header.view() != kHeaderMarker) r.console.Fatal(ExitCode::kCorrupt);
}

// The opening line may carry blanks around the marker; the search starts at the
// first line, so the header itself opens the section of the program's own name.
void FindSection(Reading& r, TextReader& reader) {
  do {
    ReadLineOrFail(r, reader);
    TrimChar(r.line, kBlank);
  } while (r.line.view() != r.section_marker);
}

// The closing line is the marker exactly as read, without blanks; one with blanks
// is an entry. Reading stops at a full table, one significant line later.
void StoreEntries(Reading& r, TextReader& reader) {
  ReadLineOrFail(r, reader);
  while (r.table.PairCount() < PairTable::kCapacity && r.line.view() != r.section_marker) {
    if (!r.table.StorePair(ParseEntryLine(r.line.view()), r.reverse)) {
      r.console.Fatal(ExitCode::kOutOfMemory, "out of memory while storing the entries of " +
                                                  r.section_marker + " from " + r.name.shown);
    }
    ReadLineOrFail(r, reader);
  }
}

// The figures are taken around the section's entries: what the run took before
// them, and then what the entries' strings take.
void ReportMemory(Reading& r, ReportCode code, int64_t mem_mark, int64_t mem_now) {
  ReportFacts facts = Facts(r);
  facts.mem_mark = mem_mark;
  facts.mem_now = mem_now;
  Report(r.console, code, facts);
}

}  // namespace

void LocateConfigFile(Platform& platform, Console& console, std::string_view config_word,
                      ConfigFileName* name) {
  if (!config_word.empty()) {
    name->shown = UpCaseStr(config_word);
    name->open = std::string(config_word);
  }
  ReportFacts facts;
  if (platform.FileExists(name->open)) {
    facts.config_file_name = name->shown;
    Report(console, ReportCode::kUsing, facts);
    return;
  }
  const std::string from_env = platform.GetEnv(kProgramName);
  if (from_env.empty()) {
    const bool missing = platform.Inspect(name->open).kind == FileKind::kMissing;
    console.FatalCannotOpen(
        name->shown, Status::Error("cannot open " + name->open + ": " +
                                   (missing ? "no such file" : "not a regular file") +
                                   ", and the environment variable " + std::string(kProgramName) +
                                   " is not set"));
  }
  // Taken as it stands and not tested here: opening it is the test.
  name->shown = from_env;
  name->open = from_env;
  Report(console, ReportCode::kUsingEnvironment, facts);
}

void ReadConfiguration(Platform& platform, Console& console, const ConfigFileName& name,
                       const ConfigRequest& request, PairTable* table) {
  Reading r{platform, console, name, *table, request.reverse, BuildSectionMarker(request.title),
            WorkLine(), WorkLine()};
  CheckHeader(r);

  std::unique_ptr<InFile> file;
  const Status opened = platform.OpenRead(name.open, &file);
  if (!opened.ok()) console.Fatal(ExitCode::kConfigFailed, opened.message());
  int64_t mem_mark = request.mem_mark;
  {
    TextReader reader(*file);
    FindSection(r, reader);
    Report(console, ReportCode::kFound, Facts(r));
    const int64_t mem_now = platform.MemoryBudget();
    ReportMemory(r, ReportCode::kMemoryAvailable, mem_mark, mem_now);
    ReportMemory(r, ReportCode::kVariableBytes, mem_mark, mem_now);
    mem_mark = platform.MemoryBudget();
    StoreEntries(r, reader);
  }
  Report(console, ReportCode::kItemsRead, Facts(r));
  if (table->PairCount() == 0) console.Fatal(ExitCode::kNothingToDo);
  if (table->PairCount() == PairTable::kCapacity && r.line.view() != r.section_marker) {
    Report(console, ReportCode::kTooManyStrings, Facts(r));
  }
  const Status closed = file->Close();
  if (!closed.ok()) console.Fatal(ExitCode::kConfigFailed, closed.message());

  ReportMemory(r, ReportCode::kStringBytes, mem_mark, platform.MemoryBudget());
}

Status ReadSignificantLine(Console& console, TextReader& reader, WorkLine* line) {
  reader.ReadLine(line);
  while (!reader.AtEnd() && IsSkippedLine(*line)) reader.ReadLine(line);
  // A failed read leaves the reader looking ended; that is the failure, not an
  // early end of the text.
  if (!reader.status().ok()) return reader.status();
  if (reader.AtEnd()) console.Fatal(ExitCode::kUnexpectedEnd);
  return Status();
}

std::string BuildSectionMarker(std::string_view title) {
  std::string marker = "[" + UpCaseStr(title) + "]";
  if (marker.size() > kSectionMarkerLength) marker.resize(kSectionMarkerLength);
  return marker;
}

EntryLine ParseEntryLine(std::string_view line) {
  std::string_view rest = TrimBlanks(line);
  const std::string_view mode_field = CutField(&rest);
  const std::string_view first = CutField(&rest);
  return EntryLine{ParseMode(mode_field), std::string(first), std::string(rest)};
}

uint8_t ParseMode(std::string_view field) {
  size_t p = 0;
  const bool negative = !field.empty() && field[0] == '-';
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) ++p;
  const bool hex = p < field.size() && field[p] == '$';
  if (hex) ++p;
  if (p == field.size()) return 0;  // empty, a lone sign or a lone "$"
  // Hexadecimal takes any 32-bit pattern; decimal must fit a signed 32-bit value.
  const int base = hex ? 16 : 10;
  const uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
  uint64_t value = 0;
  for (; p < field.size(); ++p) {
    const int digit = DigitValue(field[p], base);
    if (digit < 0) return 0;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > limit) return 0;
  }
  uint32_t bits = static_cast<uint32_t>(value);
  if (negative) bits = 0u - bits;  // two's complement: the low 8 bits are value mod 256
  return static_cast<uint8_t>(bits & 0xFFu);
}

void TrimChar(std::string& text, char c) {
  const size_t first = text.find_first_not_of(c);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(c) + 1);
  text.erase(0, first);
}

void TrimChar(WorkLine& text, char c) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] == c) ++first;
  while (last > first && text[last - 1] == c) --last;
  if (first > 0 && last > first) std::memmove(text.data(), text.data() + first, last - first);
  text.SetSize(last - first);
}

}  // namespace zantrix
