/*
 * Keeps the replacement entries, their reserved sizes and their entry numbers in three parallel
 * vectors, where one index means the same entry in each. StorePair appends to all three and
 * RemovePair erases from all three. Preparation then works on the stored strings in place: markers
 * first, escapes after. That order matters, because a search string written "~7E" decodes to a
 * lone "~", which RemoveMarkedEntries would take for a marker.
 */
#include "config/pair_table.h"

#include <utility>

#include "config/hex_digit.h"

namespace zantrix {
namespace {

constexpr char kEscapeChar = '~';

// The table's fixed storage as the memory figures count it: per entry two string
// references, two storage sizes and the mode byte.
constexpr size_t kTableBytes =
    PairTable::kCapacity * (2 * sizeof(void*) + 2 * sizeof(uint16_t) + sizeof(uint8_t));

bool IsMarker(const std::string& s) { return s.size() == 1 && s[0] == kEscapeChar; }

// Reads two characters past p, so the caller must ensure p + 2 < source.size(). Since "~" is no
// hexadecimal digit, two escapes can never overlap.
bool IsEscape(std::string_view source, size_t p) {
  return source[p] == kEscapeChar && HexDigitValue(source[p + 1]) >= 0 &&
         HexDigitValue(source[p + 2]) >= 0;
}

}  // namespace

PairTable::PairTable(StorageBudget& budget) : budget_(budget) {
  pairs_.reserve(kCapacity);
  storage_sizes_.reserve(kCapacity);
  entry_numbers_.reserve(kCapacity);
  // When the budget refuses, table_bytes_ stays 0: storage_reserved() reports that, and the
  // destructor releases nothing that was never taken.
  if (budget_.Reserve(kTableBytes)) table_bytes_ = kTableBytes;
}

PairTable::~PairTable() {
  // The recorded sizes are released, not the present string lengths, which clearing and decoding
  // may have shortened since.
  for (size_t bytes : storage_sizes_) budget_.Release(bytes);
  if (table_bytes_) budget_.Release(table_bytes_);
}

bool PairTable::StorePair(const EntryLine& entry, bool reverse) {
  const std::string& search = reverse ? entry.second : entry.first;
  const std::string& replacement = reverse ? entry.first : entry.second;
  const size_t bytes = search.size() + 1 + replacement.size() + 1;
  // Reserving comes before any change, so a refusal leaves the vectors alone and uses up no entry
  // number.
  if (!budget_.Reserve(bytes)) return false;
  pairs_.push_back(ReplacementPair{search, replacement, entry.mode});
  storage_sizes_.push_back(bytes);
  entry_numbers_.push_back(++stored_);
  return true;
}

void PairTable::RemovePair(int index) {
  const auto at = static_cast<size_t>(index);
  budget_.Release(storage_sizes_[at]);
  pairs_.erase(pairs_.begin() + index);
  storage_sizes_.erase(storage_sizes_.begin() + index);
  entry_numbers_.erase(entry_numbers_.begin() + index);
  removal_mark_ = true;
}

std::string DecodeEscapes(std::string_view source) {
  if (source.size() < 3) return std::string(source);
  // Collect the escapes from the end first, so the result's length is known before
  // a byte is written; a decoded byte is never looked at again.
  size_t escapes = 0;
  // The test decrements p before the body runs, so p starts at size - 3, the last place an escape
  // fits. For "a~41b" it runs 2, 1, 0 and finds one escape, giving 5 - 2 = 3 bytes.
  for (size_t p = source.size() - 2; p-- > 0;) {
    if (IsEscape(source, p)) ++escapes;
  }
  std::string result;
  result.reserve(source.size() - 2 * escapes);
  for (size_t p = 0; p < source.size(); ++p) {
    if (p + 2 < source.size() && IsEscape(source, p)) {
      result.push_back(
          static_cast<char>(16 * HexDigitValue(source[p + 1]) + HexDigitValue(source[p + 2])));
      // Passes the two digits, so "~7E41" becomes "~41" and not "A".
      p += 2;
    } else {
      result.push_back(source[p]);
    }
  }
  return result;
}

bool PairTable::RemoveMarkedEntries() {
  removal_mark_ = false;
  size_t i = 0;
  while (i < pairs_.size()) {
    ReplacementPair& pair = pairs_[i];
    if (IsMarker(pair.replacement)) pair.replacement.clear();
    if (IsMarker(pair.search)) {
      RemovePair(static_cast<int>(i));  // the next entry moved into i: look at it again
    } else {
      ++i;
    }
  }
  return removal_mark_;
}

void PairTable::DecodeAllEscapes() {
  for (ReplacementPair& pair : pairs_) pair.search = DecodeEscapes(pair.search);
  for (ReplacementPair& pair : pairs_) pair.replacement = DecodeEscapes(pair.replacement);
}

std::optional<Recursion> PairTable::FindRecursion() const {
  // Written as i + 1 < size because size() - 1 would wrap around on an empty table.
  for (size_t i = 0; i + 1 < pairs_.size(); ++i) {
    const std::string& replacement = pairs_[i].replacement;
    for (size_t j = i + 1; j < pairs_.size(); ++j) {
      const std::string& search = pairs_[j].search;
      // find() succeeds at position 0 for an empty string, so without the first test an empty
      // search string would match every earlier replacement.
      if (!search.empty() && replacement.find(search) != std::string::npos) {
        return Recursion{static_cast<int>(i), static_cast<int>(j)};
      }
    }
  }
  return std::nullopt;
}

std::string ShowEscaped(std::string_view bytes, size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte >= 0x20 && byte < 0x7F && c != kEscapeChar;
    const size_t width = plain ? 1 : 3;
    // The whole width is tested before anything is written, so an escape is never split. The "..."
    // comes on top of limit.
    if (shown.size() + width > limit) return shown + "...";
    if (plain) {
      shown.push_back(c);
    } else {
      shown.push_back(kEscapeChar);
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xF]);
    }
  }
  return shown;
}

}  // namespace zantrix
