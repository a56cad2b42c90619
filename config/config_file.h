// Finding and reading the configuration file: the lookup (named file, default
// ZANTRIX.CFG, environment variable ZANTRIX), the header check, the section of the
// title, and the entry lines handed to the PairTable in file order.
#pragma once

#include <string>
#include <string_view>

#include "config/pair_table.h"
#include "config/work_line.h"

namespace zantrix {

struct RunContext;
class TextReader;

// Sets ctx.config_file_name from config_word (upper-cased; empty keeps the default)
// or from the environment variable, and prints which one is used. Ends the run with
// status 2 when neither names a file.
void LocateConfigFile(RunContext& ctx, std::string_view config_word);

// Checks the header, finds the title's section, prints the first memory figures,
// stores the section's entries in ctx.table, reports their count, closes the file
// and prints the second memory figure. Ends the run with status 2, 3, 5 or 6, or
// with the unnamed-failure status of a read that fails after the header check.
void ReadConfiguration(RunContext& ctx, std::string_view title);

// "[" + title upper-cased + "]", cut to 10 characters.
std::string BuildSectionMarker(std::string_view title);

// Cuts one entry line into mode, first string and second string.
EntryLine ParseEntryLine(std::string_view line);

// Removes every leading and trailing c from text, in place.
void TrimChar(std::string& text, char c);
void TrimChar(WorkLine& text, char c);

}  // namespace zantrix
