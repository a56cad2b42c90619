#include "run/prepare_table.h"

#include "config/pair_table.h"
#include "console/console.h"
#include "console/messages.h"

namespace zantrix {

void PrepareTable(Console& console, PairTable& table, bool binary_mode) {
  if (table.RemoveMarkedEntries()) Report(console, ReportCode::kEmptyStrings, ReportFacts{});
  if (table.PairCount() == 0) console.Fatal(ExitCode::kNothingToDo);
  table.DecodeAllEscapes();
  // The binary engine replaces at each position once and never looks at its own
  // output again, so only text mode can rewrite what an earlier entry put there.
  if (!binary_mode && table.PairCount() > 1 && table.HasRecursion()) {
    console.Fatal(ExitCode::kRecursive);
  }
}

}  // namespace zantrix
