// The step that brings the replacement table into its final form before the copy.
#pragma once

#include <string_view>

namespace zantrix {

class Console;
class PairTable;

// What the preparation reads of the run: the mode decides the recursion check, the
// rest goes into the reasons of its statuses.
struct TableRequest {
  bool binary_mode = false;
  bool reverse = false;
  std::string_view section_marker;
  std::string_view config_file_name;
};

// In this order: empty markers, removal of the entries whose search string is the
// marker (with the warning), status 6 when nothing is left, escape decoding of every
// string, and in text mode the recursion check (status 4). Ends the run on those
// statuses, each with its reason on standard error.
void PrepareTable(Console& console, PairTable& table, const TableRequest& request);

}  // namespace zantrix
