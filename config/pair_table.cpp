#include "config/pair_table.h"

#include <utility>

#include "console/messages.h"
#include "platform/platform.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

constexpr char kEscapeChar = '~';

// The table's fixed storage as the memory figures count it: per entry two string
// references, two storage sizes and the mode byte.
constexpr size_t kTableBytes =
    PairTable::kCapacity * (2 * sizeof(void*) + 2 * sizeof(uint16_t) + sizeof(uint8_t));

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsMarker(const std::string& s) { return s.size() == 1 && s[0] == kEscapeChar; }

void RemoveMarkedEntries(RunContext& ctx) {
  PairTable& table = ctx.table;
  table.clear_removal_mark();
  int i = 0;
  while (i < table.PairCount()) {
    ReplacementPair& pair = table.MutablePair(i);
    if (IsMarker(pair.replacement)) pair.replacement.clear();
    if (IsMarker(pair.search)) {
      table.RemovePair(i);  // the next entry moved into i: look at it again
    } else {
      ++i;
    }
  }
}

void DecodeAll(PairTable& table) {
  for (int i = 0; i < table.PairCount(); ++i) {
    table.MutablePair(i).search = DecodeEscapes(table.Pair(i).search);
  }
  for (int i = 0; i < table.PairCount(); ++i) {
    table.MutablePair(i).replacement = DecodeEscapes(table.Pair(i).replacement);
  }
}

// A later entry whose search string stands in an earlier entry's replacement would
// rewrite text the earlier entry just put there.
bool HasRecursion(const PairTable& table) {
  for (int i = 0; i + 1 < table.PairCount(); ++i) {
    const std::string& replacement = table.Pair(i).replacement;
    for (int j = i + 1; j < table.PairCount(); ++j) {
      const std::string& search = table.Pair(j).search;
      if (!search.empty() && replacement.find(search) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

PairTable::PairTable(Platform& platform) : platform_(platform) {
  pairs_.reserve(kCapacity);
  storage_sizes_.reserve(kCapacity);
  if (platform_.Reserve(kTableBytes)) table_bytes_ = kTableBytes;
}

PairTable::~PairTable() {
  for (size_t bytes : storage_sizes_) platform_.Release(bytes);
  if (table_bytes_) platform_.Release(table_bytes_);
}

bool PairTable::StorePair(const EntryLine& entry, bool reverse) {
  const std::string& search = reverse ? entry.second : entry.first;
  const std::string& replacement = reverse ? entry.first : entry.second;
  const size_t bytes = search.size() + 1 + replacement.size() + 1;
  if (!platform_.Reserve(bytes)) return false;
  pairs_.push_back(ReplacementPair{search, replacement, entry.mode});
  storage_sizes_.push_back(bytes);
  return true;
}

void PairTable::RemovePair(int index) {
  const auto at = static_cast<size_t>(index);
  platform_.Release(storage_sizes_[at]);
  pairs_.erase(pairs_.begin() + index);
  storage_sizes_.erase(storage_sizes_.begin() + index);
  removal_mark_ = true;
}

std::string DecodeEscapes(std::string_view source) {
  if (source.size() < 3) return std::string(source);
  // Collect the escapes from the end first, so the result's length is known before
  // a byte is written; a decoded byte is never looked at again.
  size_t escapes = 0;
  for (size_t p = source.size() - 2; p-- > 0;) {
    if (source[p] == kEscapeChar && HexValue(source[p + 1]) >= 0 && HexValue(source[p + 2]) >= 0) {
      ++escapes;
    }
  }
  std::string result;
  result.reserve(source.size() - 2 * escapes);
  for (size_t p = 0; p < source.size(); ++p) {
    if (p + 2 < source.size() && source[p] == kEscapeChar && HexValue(source[p + 1]) >= 0 &&
        HexValue(source[p + 2]) >= 0) {
      result.push_back(static_cast<char>(16 * HexValue(source[p + 1]) + HexValue(source[p + 2])));
      p += 2;
    } else {
      result.push_back(source[p]);
    }
  }
  return result;
}

void PrepareTable(RunContext& ctx) {
  RemoveMarkedEntries(ctx);
  if (ctx.table.removal_mark()) Report(ctx, ReportCode::kEmptyStrings);
  if (ctx.table.PairCount() == 0) Fatal(ctx, ExitCode::kNothingToDo);
  DecodeAll(ctx.table);
  if (!ctx.settings.binary_mode && ctx.table.PairCount() > 1 && HasRecursion(ctx.table)) {
    Fatal(ctx, ExitCode::kRecursive);
  }
}

}  // namespace zantrix
