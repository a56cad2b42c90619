// Placeholder until the replacement table lands.
#include "config/pair_table.h"

#include "run/run_context.h"

namespace zantrix {
PairTable::PairTable(Platform& platform) : platform_(platform) {}
PairTable::~PairTable() = default;
bool PairTable::StorePair(const EntryLine&, bool) { return false; }
void PairTable::RemovePair(int) {}
void PrepareTable(RunContext&) {}
std::string DecodeEscapes(std::string_view source) { return std::string(source); }
}  // namespace zantrix
