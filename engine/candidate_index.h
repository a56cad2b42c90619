// The candidate index of the text engine: the entries grouped by how they begin, so
// that one pass over a line tells which entries occur in it and where. Its scans run
// over every byte of every line a big table looks at; they have a plain form and,
// where the processor has AVX2, one that takes eight places and four members a step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/line_occurrences.h"
#include "engine/line_prefilter.h"
#include "engine/simd_level.h"

namespace zantrix {

// One entry as the search sees it: with case ignored both strings upper-cased, so that
// the upper-cased copy of the line can be edited in step with the line itself.
struct SearchPair {
  std::string_view search;
  std::string_view replacement;  // as stored (case ignored: upper-cased)
  // False when no later entry can have an occurrence that this entry's replacement
  // creates, so the text around a replacement need not be looked at again.
  bool may_create = true;
};

// Entries of one byte are grouped by that byte, of two bytes by both, and longer ones
// by a hash of their first three bytes, which keeps the groups small even when
// hundreds of common words share their first letters.
//
// Every scan reads the line's text as a block of WorkLine::kCapacity bytes, whatever
// stands behind the line: the work lines the engine searches are that long.
class CandidateIndex {
 public:
  // A group of the longer entries with more members than kSplitAbove is split into
  // kSplitParts parts (see Groups::split_of).
  static constexpr size_t kSplitAbove = 16;
  static constexpr unsigned kSplitBits = 6;
  static constexpr size_t kSplitParts = size_t{1} << kSplitBits;
  struct Split {
    uint16_t short_end = 0;                        // the members of fewer than six bytes
    std::array<uint16_t, kSplitParts + 1> part{};  // part p: part[p] up to part[p + 1]
  };

  // pairs: the entries, in table order; they must outlive the index, and their search
  // strings must not change. An empty search string never occurs. level: from kAvx2 up
  // the scans take the processor's AVX2 instructions (the caller checks that it has
  // them); a build without the vector kernels takes the plain ones either way. Both
  // give the same sets and lists.
  CandidateIndex(const std::vector<SearchPair>& pairs, SimdLevel level);

  // The longest search string.
  size_t max_length() const { return max_length_; }

  // True when the table holds entries of more than one of the three kinds, which
  // Scan looks for one kind after the other: only then can Scan's list of
  // occurrences be out of the order of their places.
  // singles: whether the entries of one byte are looked for.
  bool mixed_kinds(bool singles = true) const {
    const int kinds = int{singles && singles_.any} + int{doubles_.any} + int{triples_.any};
    return kinds > 1;
  }
  // True when the table holds entries of two bytes or more.
  bool has_longer() const { return doubles_.any || triples_.any; }
  // True when the table holds entries of one byte, of two, or of three bytes or more.
  bool has_singles() const { return singles_.any; }
  bool has_doubles() const { return doubles_.any; }
  bool has_triples() const { return triples_.any; }
  // True when every entry is of two bytes and no two entries share them: each place
  // where two bytes of the table stand is one entry's occurrence and no other's.
  bool pairs_only() const {
    return doubles_.any && doubles_.one_each && !singles_.any && !triples_.any;
  }

  // For a table of pairs only: the places of text[0, length) where an entry begins,
  // in order, each with its entry above the place's eight bits (as OccurrenceList
  // packs them), into hits; returns their count. REQUIRES: pairs_only(), and hits
  // holds WorkLine::kCapacity + 7 items.
  size_t PairPlaces(const char* text, size_t length, uint32_t* hits) const;

  // For a table of pairs only: bit j of bits set where an entry begins at the place j
  // of text[0, length), which is read no further; bits gets (length + 63) / 64
  // words, no bit set at or past length - 1. REQUIRES: pairs_only().
  void PairBits(const char* text, size_t length, uint64_t* bits) const;
  // For a table of pairs only: the slot of the entry whose two bytes stand at p,
  // where PairBits found one (the same slot for the same bytes, below pair_slots()),
  // and the entry of a slot.
  size_t PairSlot(const char* p) const {
    return doubles_.start[static_cast<unsigned char>(p[0]) |
                          static_cast<size_t>(static_cast<unsigned char>(p[1])) << 8];
  }
  int SlotEntry(size_t slot) const { return doubles_.members[slot].index; }
  size_t pair_slots() const { return doubles_.members.size(); }

  // For a short run of text[0, length) from begin up to end, which holds few
  // places: each occurrence that begins there, as its entry above its place less
  // begin (eight bits), into items; returns their count, or more than capacity when
  // they do not fit (items then holds only some of them). REQUIRES: end - begin at
  // most 256.
  size_t WordOccurrences(const char* text, size_t length, size_t begin, size_t end,
                         uint32_t* items, size_t capacity) const;

  // For a word of kWordTurnsLongest bytes or fewer, text[0, size) with 32 bytes
  // readable (those behind the word of any value): its occurrences as WordOccurrences
  // gives them, into turns in the order in which the entries take their turns, by
  // entry and then by place; returns their count, or more than capacity when they do
  // not fit. REQUIRES: capacity of at least kWordTurnsRow.
  static constexpr size_t kWordTurnsLongest = 16;
  static constexpr size_t kWordTurnsRow = 32;
  size_t WordTurns(const char* text, size_t size, uint32_t* turns, size_t capacity) const;

  // Adds to *set every entry that has an occurrence beginning at a position from
  // begin up to (not including) end in the line text[0, length), length at most
  // WorkLine::kCapacity. A list that runs out of room is marked full and holds only
  // some of them. Without singles, the list leaves out the entries of one byte.
  void Scan(const char* text, size_t length, size_t begin, size_t end, OccurrenceList* set,
            bool singles = true) const;
  void Scan(const char* text, size_t length, size_t begin, size_t end, CandidateSet* set) const;

  // The same for the whole line, looking only at the places that places has bits for:
  // every place where some entry may begin. REQUIRES: no bit at or past length.
  void ScanPlaces(const char* text, size_t length, const LineCandidates& places,
                  OccurrenceList* set, bool singles = true) const;

 private:
  // A member as the comparison wants it: its first eight bytes (as many as it has)
  // at hand, so that a short entry is compared without looking at its string.
  struct Member {
    uint64_t head = 0;
    uint64_t head_mask = 0;  // the bytes of head that belong to the entry
    uint64_t tail = 0;       // the eight bytes behind the head, as many as it has
    uint64_t tail_mask = 0;
    uint16_t index = 0;
    uint16_t size = 0;
  };

  // The entries of one kind (length 1, length 2, or longer), grouped by key: the
  // members of key k are members[start[k]] up to members[start[k + 1]], in table
  // order (within a split group, in table order within each of its parts).
  struct Groups {
    bool any = false;
    bool one_each = true;        // no key has more members than one
    size_t longest = 0;          // the longest member's size
    std::vector<uint64_t> bits;  // one bit per key that has members
    std::vector<uint16_t> start;
    std::vector<Member> members;
    // The members again, column by column, for the vector comparison.
    std::vector<uint64_t> heads;
    std::vector<uint64_t> head_masks;
    std::vector<uint64_t> tails;
    std::vector<uint64_t> tail_masks;
    std::vector<uint32_t> items;

    // A big group of the longer entries (a family that shares its first three bytes)
    // is split further, by a hash of the bytes 3 to 5 of its members of six bytes or
    // more: split_of[key] is 0 for a group that is not, else one more than the index
    // of its Split. The members of key k still all lie between start[k] and
    // start[k + 1]: those of fewer than six bytes first, then those of each part.
    std::vector<uint16_t> split_of;
    std::vector<Split> splits;

    bool Hit(size_t key) const { return (bits[key / 64] >> (key % 64)) & 1U; }
    void Build(const std::vector<SearchPair>& pairs, size_t kind, size_t key_count);
    void SplitBigGroups(const std::vector<SearchPair>& pairs, size_t key_count);
    // The members of key to compare at the place j of text[0, length), as up to two
    // ranges [ranges[2r], ranges[2r + 1]); returns how many.
    size_t Ranges(size_t key, const char* text, size_t length, size_t j,
                  std::array<size_t, 4>* ranges) const;
  };

  // WordOccurrences where no key of one or two bytes has two members, for the kinds
  // the table holds, while a place leaves sixteen bytes to read in the block.
  template <bool kSingles, bool kDoubles, bool kTriples>
  size_t WordPlaces(const char* text, size_t length, size_t begin, size_t end, uint32_t* items,
                    size_t capacity) const;
  // WordOccurrences from the place from on, with count items found before it, each
  // member added with a check of the room.
  size_t WordOccurrencesFrom(const char* text, size_t length, size_t begin, size_t from,
                             size_t end, uint32_t* items, size_t count, size_t capacity) const;
  template <typename Set>
  void ScanAll(const char* text, size_t length, size_t begin, size_t end, Set* set,
               bool singles) const;
  template <size_t kKind, typename Set>
  void ScanGroups(const Groups& groups, const char* text, size_t length, size_t begin, size_t end,
                  Set* set) const;
  void AddMembersToList(const Groups& groups, size_t key, const char* text, size_t length, size_t j,
                        uint32_t* items, size_t& count, bool& full) const;
  template <typename Set>
  void AddMembers(const Groups& groups, size_t key, const char* text, size_t length, size_t j,
                  Set* set) const;
  // The members[first, last) of groups that occur at j, for AddMembers; head: the
  // eight bytes at j where whole_head.
  template <typename Set>
  void AddMembersIn(const Groups& groups, size_t first, size_t last, bool whole_head,
                    uint64_t head, const char* text, size_t length, size_t j, Set* set) const;

  // For a table of pairs only, from the AVX-512 level on where the first bytes are 31
  // or fewer and the second ones 63 or fewer: each byte's class as a first byte (its
  // number from 1, times 8) and as a second one (its number from 1, by eights and the
  // bit within the eight), and which pairs of classes are entries, as 32 rows of 64
  // bits: PairBits looks every byte up in registers, 64 places a step.
  struct PairClasses {
    std::array<uint8_t, 256> first{};
    std::array<uint8_t, 256> second_eight{};
    std::array<uint8_t, 256> second_bit{};
    std::array<uint8_t, 256> rows{};
  };
  void BuildPairClasses();
  // For a table of pairs only, at AVX2, where 32 buckets or fewer hold the entries
  // so that each bucket's entries are all the pairs of its first bytes' nibbles with
  // its second bytes' nibbles: each byte's buckets as a first byte (the bits of
  // first_low[low nibble] & first_high[high nibble]) and as a second one, eight
  // buckets a group, so that vpshufb finds the places where a bucket takes both bytes
  // and those are exactly the entries' places. Left unbuilt where more buckets are
  // needed (the gather of the exact bits serves then).
  struct PairNibbles {
    size_t groups = 0;
    // Group g's tables at 64 * g: first_low, first_high, second_low, second_high.
    std::array<uint8_t, 4 * 64> tables{};
  };
  void BuildPairNibbles();

  const std::vector<SearchPair>* pairs_;
  bool vector_ = false;
  bool pair_classes_ = false;
  PairClasses classes_;
  PairNibbles nibbles_;
  size_t max_length_ = 0;
  Groups singles_;
  Groups doubles_;
  Groups triples_;
};

}  // namespace zantrix
