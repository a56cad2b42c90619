#include "run/prepare_table.h"

#include <string>

#include "config/pair_table.h"
#include "console/console.h"
#include "console/messages.h"

namespace zantrix {
namespace {

// Enough of a string to find its entry line by; a whole code-page table entry fits.
constexpr size_t kShownStringLimit = 40;

std::string Where(const TableRequest& request) {
  return std::string(request.section_marker) + " of " + std::string(request.config_file_name);
}

// Every entry went, so the user must learn what removed them: the lone ~ as search
// string, which with /r is what the line has last.
std::string NothingLeftReason(const TableRequest& request, int removed) {
  std::string reason;
  if (removed == 1) {
    reason = "the one entry of " + Where(request) + " has";
  } else {
    reason = (removed == 2 ? "both" : "all " + std::to_string(removed)) + " entries of " +
             Where(request) + " have";
  }
  reason += " the search string ~ alone";
  if (request.reverse) reason += " (with /r the last string of an entry line)";
  reason += ", which drops an entry, so none is left";
  return reason;
}

std::string RecursionReason(const TableRequest& request, const PairTable& table,
                            const Recursion& found) {
  const ReplacementPair& earlier = table.Pair(found.earlier);
  const ReplacementPair& later = table.Pair(found.later);
  return "in " + Where(request) + " the search string \"" +
         ShowEscaped(later.search, kShownStringLimit) + "\" of entry " +
         std::to_string(table.EntryNumber(found.later)) + " occurs in the replacement \"" +
         ShowEscaped(earlier.replacement, kShownStringLimit) + "\" of entry " +
         std::to_string(table.EntryNumber(found.earlier)) +
         "; text mode refuses such a table, binary mode (/b) allows it";
}

}  // namespace

void PrepareTable(Console& console, PairTable& table, const TableRequest& request) {
  const int stored = table.PairCount();
  if (table.RemoveMarkedEntries()) Report(console, ReportCode::kEmptyStrings, ReportFacts{});
  if (table.PairCount() == 0) {
    console.FatalWithReason(ExitCode::kNothingToDo, NothingLeftReason(request, stored));
  }
  table.DecodeAllEscapes();
  // The binary engine replaces at each position once and never looks at its own
  // output again, so only text mode can rewrite what an earlier entry put there.
  if (request.binary_mode || table.PairCount() < 2) return;
  if (const std::optional<Recursion> found = table.FindRecursion()) {
    console.FatalWithReason(ExitCode::kRecursive, RecursionReason(request, table, *found));
  }
}

}  // namespace zantrix
