// The two forms in which a scan of the candidate index hands over what it found in
// a line: the set of entries that may occur, with the leftmost and rightmost place of
// each, and the list of every occurrence, place by place. The text engine searches
// the entries of the set, or does the whole line from the list.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "config/pair_table.h"

namespace zantrix {

// The entries that may occur in a line, one bit per entry. Bits may be set for
// entries that turn out absent; an entry that occurs always has its bit.
class CandidateSet {
 public:
  void Clear() {
    words_.fill(0);
    used_ = 0;
  }
  bool Has(int i) const { return (words_[Word(i)] >> Bit(i)) & 1U; }
  // pos: where an occurrence of entry i begins.
  void Add(int i, size_t pos) {
    const size_t k = static_cast<size_t>(i);
    const auto at = static_cast<uint8_t>(pos);
    if (!Has(i)) {
      first_[k] = at;
      last_[k] = at;
    } else {
      first_[k] = std::min(first_[k], at);
      last_[k] = std::max(last_[k], at);
    }
    words_[Word(i)] |= uint64_t{1} << Bit(i);
    used_ |= uint64_t{1} << Word(i);
  }
  // Where the leftmost and the rightmost occurrence of entry i seen begin.
  // REQUIRES: Has(i).
  size_t First(int i) const { return first_[static_cast<size_t>(i)]; }
  size_t Last(int i) const { return last_[static_cast<size_t>(i)]; }
  // The first entry at or after i with its bit set, or -1. A line has few entries,
  // so the words without any are skipped by the bits of used_ rather than one by one.
  int NextFrom(int i) const {
    const size_t w = Word(i);
    if (w >= words_.size()) return -1;
    const uint64_t bits = words_[w] & ~uint64_t{0} << Bit(i);
    if (bits != 0) return static_cast<int>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
    const uint64_t later = w + 1 < 64 ? used_ & ~uint64_t{0} << (w + 1) : 0;
    if (later == 0) return -1;
    const size_t next = static_cast<size_t>(std::countr_zero(later));
    return static_cast<int>(next * 64 + static_cast<size_t>(std::countr_zero(words_[next])));
  }

 private:
  static size_t Word(int i) { return static_cast<size_t>(i) / 64; }
  static unsigned Bit(int i) { return static_cast<unsigned>(i) % 64; }
  std::array<uint64_t, PairTable::kCapacity / 64> words_{};
  static_assert(PairTable::kCapacity / 64 <= 64);
  uint64_t used_ = 0;  // one bit per word of words_ that is not zero
  std::array<uint8_t, PairTable::kCapacity> first_{};
  std::array<uint8_t, PairTable::kCapacity> last_{};
};

// Every occurrence one scan of a line found: its place and its entry, packed so that
// the order of the values is the order of the places. The places come in the order
// the scan met them, which is the order of the places when the scan looks for one
// kind of entry only.
class OccurrenceList {
 public:
  // Lines of real text hold a handful; a line that holds more takes the search that
  // needs no list.
  static constexpr size_t kCapacity = 256;

  void Clear() {
    count_ = 0;
    full_ = false;
    runs_ = 0;
  }
  // The occurrences added from now on come in the order of their places, but may lie
  // before those added so far: a scan that looks for one kind of entry after another
  // marks the start of each kind's run, and SortByPlace merges the runs.
  void StartRun() {
    if (runs_ < run_starts_.size()) run_starts_[runs_++] = count_;
  }
  void Add(int i, size_t pos) {
    if (count_ == kCapacity) {
      full_ = true;
      return;
    }
    items_[count_++] = Item(i, pos);
  }
  static uint32_t Item(int i, size_t pos) {
    return static_cast<uint32_t>(pos) << kPlaceShift | static_cast<uint32_t>(i);
  }
  // The items and their count for a scan that adds to them itself, holding the count
  // where the compiler can keep it in a register: the bytes of the text may alias the
  // list's own count.
  uint32_t* items() { return items_.data(); }
  void Resize(size_t count, bool full) {
    count_ = count;
    full_ = full_ || full;
  }
  // Drops the occurrences from first on for which keep is false.
  template <typename Keep>
  void KeepFrom(size_t first, const Keep& keep) {
    size_t kept = first;
    for (size_t k = first; k < count_; ++k) {
      items_[kept] = items_[k];
      kept += keep(Entry(k), Place(k));
    }
    count_ = kept;
  }
  // True when occurrences were lost for want of room.
  bool full() const { return full_; }
  size_t size() const { return count_; }
  // Puts the occurrences in the order of their places: the runs merged, else sorted.
  void SortByPlace() {
    const auto at = [&](size_t k) { return items_.begin() + static_cast<ptrdiff_t>(k); };
    if (runs_ == 0 || run_starts_[0] != 0) {
      std::sort(at(0), at(count_));
      return;
    }
    for (size_t r = 1; r < runs_; ++r) {
      const size_t end = r + 1 < runs_ ? run_starts_[r + 1] : count_;
      std::array<uint32_t, kCapacity> merged;
      std::merge(at(0), at(run_starts_[r]), at(run_starts_[r]), at(end), merged.begin());
      std::copy(merged.begin(), merged.begin() + static_cast<ptrdiff_t>(end), at(0));
    }
  }
  size_t Place(size_t k) const { return ItemPlace(items_[k]); }
  int Entry(size_t k) const { return ItemEntry(items_[k]); }
  static size_t ItemPlace(uint32_t item) { return item >> kPlaceShift; }
  static int ItemEntry(uint32_t item) { return static_cast<int>(item & kEntryMask); }

 private:
  static constexpr unsigned kPlaceShift = 16;
  static constexpr uint32_t kEntryMask = (uint32_t{1} << kPlaceShift) - 1;
  static_assert(PairTable::kCapacity <= kEntryMask);
  std::array<uint32_t, kCapacity> items_;
  size_t count_ = 0;
  bool full_ = false;
  std::array<size_t, 3> run_starts_{};
  size_t runs_ = 0;
};

}  // namespace zantrix
