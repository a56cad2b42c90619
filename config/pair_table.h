// The replacement table: up to 512 entries of a search string, a replacement string
// and a mode byte, stored in the order of their entry lines, brought into final form
// once by the preparation operations and then only read by the engines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/storage_budget.h"

namespace zantrix {

// One parsed entry line, strings still raw (markers and escapes undecoded).
struct EntryLine {
  uint8_t mode = 0;
  std::string first;
  std::string second;
};

// One entry as the engines use it: the slots after the reverse direction was applied.
struct ReplacementPair {
  std::string search;
  std::string replacement;
  uint8_t mode = 0;
};

// Two entries, by index, that text mode refuses to have together.
struct Recursion {
  int earlier;  // whose replacement holds the search string
  int later;    // whose search string it is
};

class PairTable {
 public:
  static constexpr int kCapacity = 512;

  // Sets up the empty table with room for all 512 entries; its storage is reserved
  // from budget (the platform's, in a run) and given back by the destructor. budget
  // must outlive the table.
  explicit PairTable(StorageBudget& budget);
  ~PairTable();
  PairTable(const PairTable&) = delete;
  PairTable& operator=(const PairTable&) = delete;

  // Appends the entry at index PairCount(): with reverse off the first string goes to
  // the search slot, with reverse on to the replacement slot. Each string's storage
  // (its length plus one) is reserved from the memory budget. Returns false, storing
  // nothing, when that memory cannot be had. REQUIRES: PairCount() < kCapacity.
  bool StorePair(const EntryLine& entry, bool reverse);

  // Releases the entry's strings, moves every later entry down one place and sets
  // the removal mark. REQUIRES: 0 <= index < PairCount().
  void RemovePair(int index);

  int PairCount() const { return static_cast<int>(pairs_.size()); }
  const ReplacementPair& Pair(int index) const { return pairs_[static_cast<size_t>(index)]; }

  // The preparation, in the order a run calls it.
  // Empties every replacement that is the marker "~" alone and removes every entry
  // whose search string is; returns true when an entry was removed.
  bool RemoveMarkedEntries();
  // Decodes the "~HH" escapes of every search string, then of every replacement.
  void DecodeAllEscapes();
  // The first pair of entries, in the order the check walks them, where a later
  // entry's search string stands in an earlier entry's replacement, which would
  // rewrite text the earlier entry just put there; nullopt when there is none. An
  // empty search string is never found.
  std::optional<Recursion> FindRecursion() const;

  // The entry's place among the entry lines of its section, counted from 1 as they
  // were stored: removals do not renumber, so a message names the line the user wrote.
  int EntryNumber(int index) const { return entry_numbers_[static_cast<size_t>(index)]; }

  // False when the table's own storage could not be reserved at construction; the
  // run must not go on without it.
  bool storage_reserved() const { return table_bytes_ != 0; }

  bool removal_mark() const { return removal_mark_; }
  void clear_removal_mark() { removal_mark_ = false; }

 private:
  StorageBudget& budget_;
  std::vector<ReplacementPair> pairs_;
  std::vector<size_t> storage_sizes_;  // reserved bytes of each entry's two strings
  std::vector<int> entry_numbers_;
  int stored_ = 0;  // every entry ever stored, removed ones included
  size_t table_bytes_ = 0;
  bool removal_mark_ = false;
};

// Replaces every "~HH" escape (two hexadecimal digits) by its byte; every other
// character is copied. A source shorter than 3 characters comes back unchanged.
std::string DecodeEscapes(std::string_view source);

// The bytes for a message, in the notation the configuration file is written in:
// printable ASCII as it is, "~" and every other byte as a "~HH" escape, so that the
// user sees exactly what the table holds. Longer than limit characters, it is cut
// there and "..." added.
std::string ShowEscaped(std::string_view bytes, size_t limit);

}  // namespace zantrix
