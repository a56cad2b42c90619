// The step that brings the replacement table into its final form before the copy.
#pragma once

namespace zantrix {

class Console;
class PairTable;

// In this order: empty markers, removal of the entries whose search string is the
// marker (with the warning), status 6 when nothing is left, escape decoding of every
// string, and in text mode the recursion check (status 4). Ends the run on those
// statuses.
void PrepareTable(Console& console, PairTable& table, bool binary_mode);

}  // namespace zantrix
