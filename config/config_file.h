// Finding and reading the configuration file: the lookup (named file, default
// ZANTRIX.CFG, environment variable ZANTRIX), the header check, the section of the
// title, and the entry lines handed to the PairTable in file order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/work_line.h"
#include "config/pair_table.h"
#include "platform/platform.h"

namespace zantrix {

class Console;
class TextReader;

// The configuration file's name as messages show it (upper-cased from the command
// line) and as it is opened (exactly as typed: POSIX file systems tell cases apart).
// A name from the environment is the same in both.
struct ConfigFileName {
  std::string shown = "ZANTRIX.CFG";
  std::string open = "ZANTRIX.CFG";
};

// Sets *name from config_word (upper-cased for display; empty keeps the default) or
// from the environment variable, and prints which one is used. Ends the run with
// status 2 when neither names a file.
void LocateConfigFile(Platform& platform, Console& console, std::string_view config_word,
                      ConfigFileName* name);

// What the configuration reader needs besides the platform and the console.
struct ConfigRequest {
  std::string_view title;
  bool reverse = false;   // the first string of an entry goes to the replacement slot
  int64_t mem_mark = 0;   // the memory budget read at start-up, before any allocation
};

// Checks the header, finds the title's section, prints the first memory figures,
// stores the section's entries in *table, reports their count, closes the file and
// prints the second memory figure. Ends the run with status 2, 3, 5 or 6, each with
// its reason on standard error, or with the unnamed-failure status of a read that
// fails after the header check.
void ReadConfiguration(Platform& platform, Console& console, const ConfigFileName& name,
                       const ConfigRequest& request, PairTable* table);

// Reads the next significant line into *line: empty lines and lines whose first
// character is ';' are skipped. Every line taken must be followed by more text, so
// *ended is set when the text ends right behind it or while skipping, and the caller
// ends the run with status 3, saying what it was reading. A failed read is returned
// instead (the text then looks ended, but that is no status 3); *line is not to be
// used after one.
Status ReadSignificantLine(TextReader& reader, WorkLine* line, bool* ended);

// "[" + title upper-cased + "]", cut to 10 characters.
std::string BuildSectionMarker(std::string_view title);

// Cuts one entry line into mode, first string and second string: blanks (32 only)
// around the line are dropped, field 1 and field 2 end at the next blank (empty when
// no blank is left), field 3 is the rest. Field 1 is a signed 32-bit number, decimal
// or "$" hexadecimal with an optional sign; the mode is its low 8 bits, and 0 when
// the field is not such a number or lies out of range.
EntryLine ParseEntryLine(std::string_view line);

// The mode field alone, as ParseEntryLine reads it.
uint8_t ParseMode(std::string_view field);

// Removes every leading and trailing c from text, in place.
void TrimChar(std::string& text, char c);
void TrimChar(WorkLine& text, char c);

}  // namespace zantrix
