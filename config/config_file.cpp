#include "config/config_file.h"

#include <cstring>
#include <memory>
#include <string>

#include "lines/text_reader.h"
#include "console/case_fold.h"
#include "console/messages.h"
#include "run/run_context.h"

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
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

// A read after the header check that fails has no status of its own: the report
// names the operation and the file.
void ReadLineOrFail(RunContext& ctx, TextReader& reader, WorkLine* line) {
  const Status read = ReadSignificantLine(ctx, reader, line);
  if (!read.ok()) Fatal(ctx, ExitCode::kConfigFailed, read.message());
}

// Open, read the first significant line, close, and only then test, as one group:
// any failure in it means the file cannot be opened.
void CheckHeader(RunContext& ctx) {
  ctx.line1.Assign(ctx.config_file_name);  // the name "Cannot open file" shows
  std::unique_ptr<InFile> file;
  if (!ctx.platform.OpenRead(ctx.config_open_name, &file).ok()) {
    Fatal(ctx, ExitCode::kCannotOpen);
  }
  Status read;
  {
    TextReader reader(*file);
    read = ReadSignificantLine(ctx, reader, &ctx.line2);
  }
  const Status closed = file->Close();
  if (!read.ok() || !closed.ok()) Fatal(ctx, ExitCode::kCannotOpen);
  if (ctx.line2.view() != kHeaderMarker) Fatal(ctx, ExitCode::kCorrupt);
}

// The opening line may carry blanks around the marker; the search starts at the
// first line, so the header itself opens the section of the program's own name.
void FindSection(RunContext& ctx, TextReader& reader) {
  do {
    ReadLineOrFail(ctx, reader, &ctx.line1);
    TrimChar(ctx.line1, kBlank);
  } while (ctx.line1.view() != ctx.section_marker);
}

// The closing line is the marker exactly as read, without blanks; one with blanks
// is an entry. Reading stops at a full table, one significant line later.
void StoreEntries(RunContext& ctx, TextReader& reader) {
  ReadLineOrFail(ctx, reader, &ctx.line1);
  while (ctx.table.PairCount() < PairTable::kCapacity &&
         ctx.line1.view() != ctx.section_marker) {
    if (!ctx.table.StorePair(ParseEntryLine(ctx.line1.view()), ctx.settings.reverse)) {
      Fatal(ctx, ExitCode::kOutOfMemory,
            "out of memory while storing the entries of " + ctx.section_marker + " from " +
                ctx.config_file_name);
    }
    ReadLineOrFail(ctx, reader, &ctx.line1);
  }
}

void TakeMemoryFigures(RunContext& ctx) {
  ctx.mem_now = ctx.platform.MemoryBudget();
  Report(ctx, ReportCode::kMemoryAvailable);
  Report(ctx, ReportCode::kVariableBytes);
  ctx.mem_mark = ctx.platform.MemoryBudget();
}

}  // namespace

void LocateConfigFile(RunContext& ctx, std::string_view config_word) {
  if (!config_word.empty()) {
    ctx.config_file_name = UpCaseStr(config_word);
    ctx.config_open_name = std::string(config_word);
  }
  if (ctx.platform.FileExists(ctx.config_open_name)) {
    Report(ctx, ReportCode::kUsing);
    return;
  }
  const std::string from_env = ctx.platform.GetEnv(kProgramName);
  if (from_env.empty()) {
    ctx.line1.Assign(ctx.config_file_name);
    Fatal(ctx, ExitCode::kCannotOpen);
  }
  // Taken as it stands and not tested here: opening it is the test.
  ctx.config_file_name = from_env;
  ctx.config_open_name = from_env;
  Report(ctx, ReportCode::kUsingEnvironment);
}

void ReadConfiguration(RunContext& ctx, std::string_view title) {
  ctx.section_marker = BuildSectionMarker(title);
  CheckHeader(ctx);

  std::unique_ptr<InFile> file;
  const Status opened = ctx.platform.OpenRead(ctx.config_open_name, &file);
  if (!opened.ok()) Fatal(ctx, ExitCode::kConfigFailed, opened.message());
  {
    TextReader reader(*file);
    FindSection(ctx, reader);
    Report(ctx, ReportCode::kFound);
    TakeMemoryFigures(ctx);
    StoreEntries(ctx, reader);
  }
  Report(ctx, ReportCode::kItemsRead);
  if (ctx.table.PairCount() == 0) Fatal(ctx, ExitCode::kNothingToDo);
  if (ctx.table.PairCount() == PairTable::kCapacity && ctx.line1.view() != ctx.section_marker) {
    Report(ctx, ReportCode::kTooManyStrings);
  }
  const Status closed = file->Close();
  if (!closed.ok()) Fatal(ctx, ExitCode::kConfigFailed, closed.message());

  ctx.mem_now = ctx.platform.MemoryBudget();
  Report(ctx, ReportCode::kStringBytes);
}

Status ReadSignificantLine(RunContext& ctx, TextReader& reader, WorkLine* line) {
  reader.ReadLine(line);
  while (!reader.AtEnd() && IsSkippedLine(*line)) reader.ReadLine(line);
  // A failed read leaves the reader looking ended; that is the failure, not an
  // early end of the text.
  if (!reader.status().ok()) return reader.status();
  if (reader.AtEnd()) Fatal(ctx, ExitCode::kUnexpectedEnd);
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
