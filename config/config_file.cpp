#include "config/config_file.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How much of a line, a marker and the list of sections a reason shows.
constexpr size_t kShownLineLimit = 60;
constexpr size_t kShownMarkerLimit = 24;
constexpr size_t kListedSections = 8;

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

// Where the reader was when the text ended too early; each place has its own reason.
enum class Stage { kHeader, kSection, kEntries };

// One reading of the file: what every step of it needs.
struct Reading {
  Platform& platform;
  Console& console;
  const ConfigFileName& name;
  PairTable& table;
  bool reverse;
  std::string title;  // upper-cased
  std::string section_marker;
  WorkLine line;    // the current line
  WorkLine header;  // the first significant line
  // For the reason of a missing section: the sections the search went past, and the
  // one it is inside.
  std::vector<std::string> sections;
  std::string open_section;
  // An entry line that is the marker with blanks around it: a closing line as the
  // user meant it, which the reader takes for an entry.
  bool blank_closing_seen = false;
};

ReportFacts Facts(const Reading& r) {
  ReportFacts facts;
  facts.section_marker = r.section_marker;
  facts.config_file_name = r.name.shown;
  facts.pair_count = r.table.PairCount();
  return facts;
}

std::string Quoted(std::string_view line) {
  return "\"" + ShowEscaped(line, kShownLineLimit) + "\"";
}

// The text ended inside the one line a file without a CR has, or its last line still
// holds line feeds: the lines end in LF alone, which the reader does not end a line at.
bool SeemsLfEnded(const TextReader& reader, const WorkLine& line) {
  return line.view().find('\n') != std::string_view::npos ||
         (reader.lone_lf_seen() && line.size() == WorkLine::kCapacity);
}

std::string SectionList(const Reading& r) {
  if (r.sections.empty()) return "it has no sections";
  std::string list = "its sections are ";
  for (size_t i = 0; i < r.sections.size() && i < kListedSections; ++i) {
    if (i > 0) list += ", ";
    list += ShowEscaped(r.sections[i], kShownMarkerLimit);
  }
  if (r.sections.size() > kListedSections) {
    list += " and " + std::to_string(r.sections.size() - kListedSections) + " others";
  }
  return list;
}

std::string MissingSectionReason(const Reading& r) {
  const std::string& file = r.name.shown;
  // A marker holds 10 characters, so a title of more than 8 loses its closing
  // bracket and the letters behind the ninth.
  if (r.title.size() + 2 > kSectionMarkerLength) {
    return "the title " + ShowEscaped(r.title, kShownLineLimit) + " is cut to " +
           ShowEscaped(r.section_marker, kShownMarkerLimit) + ", which " + file +
           " does not have (titles of more than 8 letters are cut); " + SectionList(r);
  }
  return file + " has no section " + ShowEscaped(r.section_marker, kShownMarkerLimit) + "; " +
         SectionList(r);
}

// What was looked for when the text ended, and what was found instead.
std::string EndReason(const Reading& r, const TextReader& reader, const WorkLine& line,
                      Stage stage) {
  const std::string& file = r.name.shown;
  if (SeemsLfEnded(reader, line)) {
    return file + " has LF line ends; the configuration file needs CR LF";
  }
  const std::string marker = ShowEscaped(r.section_marker, kShownMarkerLimit);
  switch (stage) {
    case Stage::kHeader:
      if (IsSkippedLine(line)) {
        return file + " holds nothing but comments and empty lines; its first significant " +
               "line must be " + std::string(kHeaderMarker);
      }
      if (line.view() == kHeaderMarker) {
        return file + " ends with its header " + std::string(kHeaderMarker) +
               "; the sections must follow it";
      }
      return file + " ends with its first significant line " + Quoted(line.view()) +
             ", which must be " + std::string(kHeaderMarker) + " with more lines behind it";
    case Stage::kSection:
      if (TrimBlanks(line.view()) == r.section_marker) {
        return file + " ends with the line " + marker + " that opens the section" +
               "; its entries and closing line must follow";
      }
      return MissingSectionReason(r);
    case Stage::kEntries:
      if (line.view() == r.section_marker) {
        return "the closing line " + marker + " is the last line of " + file +
               "; another line must follow it, an empty one will do";
      }
      return "the section " + marker + " of " + file + " has no closing line " + marker +
             (r.blank_closing_seen ? " (a " + marker + " line with blanks around it is an entry)"
                                   : "");
  }
  return file + " ends too early";
}

// Every significant line the reader takes must have more text behind it; where it
// has not, the run ends with status 3 and says what it was reading. A failed read is
// returned.
Status TakeLine(Reading& r, TextReader& reader, WorkLine* line, Stage stage) {
  bool ended = false;
  const Status read = ReadSignificantLine(reader, line, &ended);
  if (read.ok() && ended) {
    r.console.FatalWithReason(ExitCode::kUnexpectedEnd, EndReason(r, reader, *line, stage));
  }
  return read;
}

// A read after the header check that fails has no status of its own: the report
// names the operation and the file.
void ReadLineOrFail(Reading& r, TextReader& reader, Stage stage) {
  const Status read = TakeLine(r, reader, &r.line, stage);
  if (!read.ok()) r.console.Fatal(ExitCode::kConfigFailed, read.message());
}

std::string CorruptReason(const Reading& r) {
  const std::string_view header = r.header.view();
  std::string reason = "the first significant line of " + r.name.shown + " is " + Quoted(header) +
                       ", not " + std::string(kHeaderMarker);
  if (header.find('\n') != std::string_view::npos) {
    reason += "; the file seems to have LF line ends, and the configuration file needs CR LF";
  } else if (header.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    reason += "; the file starts with a UTF-8 byte order mark";
  } else if (TrimBlanks(header) == kHeaderMarker) {
    reason += "; the header has no blanks around it";
  } else if (UpCaseStr(header) == kHeaderMarker) {
    reason += "; the header is written in upper case";
  }
  return reason;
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
    read = TakeLine(r, reader, &r.header, Stage::kHeader);
  }
  const Status closed = file->Close();
  if (!read.ok()) r.console.FatalCannotOpen(r.name.shown, read);
  if (!closed.ok()) r.console.FatalCannotOpen(r.name.shown, closed);
  if (r.header.view() != kHeaderMarker) {
    r.console.FatalWithReason(ExitCode::kCorrupt, CorruptReason(r));
  }
}

// Keeps the sections the search goes past, for the reason of a missing one: a line
// in brackets opens one, the same line closes it, and what stands between is its
// entries. The header is no section the user means.
void NoteSection(Reading& r, bool first_line) {
  const std::string_view line = r.line.view();
  if (!r.open_section.empty()) {
    if (line == r.open_section) r.open_section.clear();
    return;
  }
  if (first_line || line.empty() || line[0] != '[') return;
  r.open_section = std::string(line);
  for (const std::string& seen : r.sections) {
    if (seen == line) return;
  }
  r.sections.push_back(r.open_section);
}

// The opening line may carry blanks around the marker; the search starts at the
// first line, so the header itself opens the section of the program's own name.
void FindSection(Reading& r, TextReader& reader) {
  bool first_line = true;
  do {
    ReadLineOrFail(r, reader, Stage::kSection);
    TrimChar(r.line, kBlank);
    if (r.line.view() != r.section_marker) NoteSection(r, first_line);
    first_line = false;
  } while (r.line.view() != r.section_marker);
}

// The closing line is the marker exactly as read, without blanks; one with blanks
// is an entry. Reading stops at a full table, one significant line later.
void StoreEntries(Reading& r, TextReader& reader) {
  ReadLineOrFail(r, reader, Stage::kEntries);
  while (r.table.PairCount() < PairTable::kCapacity && r.line.view() != r.section_marker) {
    if (TrimBlanks(r.line.view()) == r.section_marker) r.blank_closing_seen = true;
    if (!r.table.StorePair(ParseEntryLine(r.line.view()), r.reverse)) {
      r.console.Fatal(ExitCode::kOutOfMemory, "out of memory while storing the entries of " +
                                                  r.section_marker + " from " + r.name.shown);
    }
    ReadLineOrFail(r, reader, Stage::kEntries);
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
  Reading r{platform, console, name, *table, request.reverse, UpCaseStr(request.title),
            BuildSectionMarker(request.title), WorkLine(), WorkLine(), {}, {}, false};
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
  if (table->PairCount() == 0) {
    const std::string marker = ShowEscaped(r.section_marker, kShownMarkerLimit);
    console.FatalWithReason(ExitCode::kNothingToDo,
                            "the section " + marker + " of " + name.shown +
                                " is empty: its closing line follows its opening line with no "
                                "entry line between them");
  }
  if (table->PairCount() == PairTable::kCapacity && r.line.view() != r.section_marker) {
    Report(console, ReportCode::kTooManyStrings, Facts(r));
  }
  const Status closed = file->Close();
  if (!closed.ok()) console.Fatal(ExitCode::kConfigFailed, closed.message());

  ReportMemory(r, ReportCode::kStringBytes, mem_mark, platform.MemoryBudget());
}

Status ReadSignificantLine(TextReader& reader, WorkLine* line, bool* ended) {
  reader.ReadLine(line);
  while (!reader.AtEnd() && IsSkippedLine(*line)) reader.ReadLine(line);
  // A failed read leaves the reader looking ended; that is the failure, not an
  // early end of the text.
  if (!reader.status().ok()) return reader.status();
  *ended = reader.AtEnd();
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
