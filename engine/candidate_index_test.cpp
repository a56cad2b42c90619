// The candidate index held against a naive search of every entry at every place, at
// both kernels: the list and the set a scan fills, over random tables and lines.
#include "engine/candidate_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/work_line.h"

namespace zantrix {

// The kernel's name in the test's messages.
static void PrintTo(SimdLevel level, std::ostream* os) { *os << SimdLevelName(level); }

namespace {

constexpr size_t kLine = WorkLine::kCapacity;

using Occurrence = std::pair<int, size_t>;  // entry, place

// A table whose strings the index can point into.
struct Table {
  explicit Table(std::vector<std::string> searches) : strings(std::move(searches)) {
    for (const std::string& s : strings) pairs.push_back({s, s});
  }
  std::vector<std::string> strings;
  std::vector<SearchPair> pairs;
};

// Every occurrence of every entry that begins in [begin, end) of line, by entry and
// then place: what the index must find.
std::vector<Occurrence> NaiveOccurrences(const Table& table, const std::string& line, size_t begin,
                                         size_t end) {
  std::vector<Occurrence> found;
  for (size_t i = 0; i < table.strings.size(); ++i) {
    const std::string& s = table.strings[i];
    if (s.empty()) continue;
    for (size_t j = begin; j < end && j + s.size() <= line.size(); ++j) {
      if (line.compare(j, s.size(), s) == 0) found.emplace_back(static_cast<int>(i), j);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The line at the front of a block as long as a work line, the rest of it filled with
// bytes that would match if the scan read them as part of the line. On the heap, so
// that a read past the block is caught by the address sanitizer.
class LineBlock {
 public:
  LineBlock(const std::string& line, char filler) : bytes_(kLine, filler) {
    std::copy(line.begin(), line.end(), bytes_.begin());
  }
  const char* data() const { return bytes_.data(); }

 private:
  std::vector<char> bytes_;
};

std::vector<Occurrence> ListOf(const OccurrenceList& list) {
  std::vector<Occurrence> items;
  for (size_t k = 0; k < list.size(); ++k) items.emplace_back(list.Entry(k), list.Place(k));
  return items;
}

class CandidateIndexTest : public testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override {
    if (GetParam() > DetectedSimdLevel()) {
      GTEST_SKIP() << "no kernels of this level here (processor or build)";
    }
  }

  // Checks WordTurns on words of sixteen bytes or fewer taken from line, each in a
  // block of 32 bytes whose bytes behind the word are filler: every occurrence inside
  // the word, by entry and then place.
  void CheckWordTurns(const Table& table, const CandidateIndex& index, const std::string& line,
                      char filler) {
    for (size_t at = 0, k = 0; at < line.size(); at += 5, ++k) {
      const std::string word = line.substr(at, 1 + k % CandidateIndex::kWordTurnsLongest);
      SCOPED_TRACE(testing::Message() << "word \"" << word << "\"");
      std::vector<char> block(32, filler);
      std::copy(word.begin(), word.end(), block.begin());
      std::vector<uint32_t> turns(OccurrenceList::kCapacity + kLine);
      const size_t count = index.WordTurns(block.data(), word.size(), turns.data(), turns.size());
      ASSERT_LE(count, turns.size());
      std::vector<Occurrence> found;
      for (size_t t = 0; t < count; ++t) {
        found.emplace_back(static_cast<int>(turns[t] >> 8), turns[t] & 0xff);
      }
      EXPECT_EQ(found, NaiveOccurrences(table, word, 0, word.size())) << "turns";
    }
  }

  // Checks the three scans of the index for table on line: the list and the set of
  // the range [begin, end), and the list of the places where some entry begins.
  void CheckScans(const Table& table, const std::string& line, size_t begin, size_t end,
                  char filler) {
    SCOPED_TRACE(testing::Message()
                 << "line \"" << line << "\", range [" << begin << ", " << end << ")");
    const CandidateIndex index(table.pairs, GetParam());
    const LineBlock block(line, filler);
    const std::vector<Occurrence> expected =
        NaiveOccurrences(table, line, begin, std::min(end, line.size()));

    OccurrenceList list;
    list.Clear();
    index.Scan(block.data(), line.size(), begin, end, &list);
    ASSERT_FALSE(list.full());
    std::vector<Occurrence> items = ListOf(list);
    if (!index.mixed_kinds()) {
      EXPECT_TRUE(std::is_sorted(
          items.begin(), items.end(),
          [](const Occurrence& a, const Occurrence& b) { return a.second < b.second; }))
          << "one kind of entry: the list is in the order of the places";
    }
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, expected) << "list";

    CandidateSet set;
    set.Clear();
    index.Scan(block.data(), line.size(), begin, end, &set);
    for (size_t i = 0; i < table.strings.size(); ++i) {
      const int entry = static_cast<int>(i);
      std::vector<size_t> places;
      for (const Occurrence& o : expected) {
        if (o.first == entry) places.push_back(o.second);
      }
      ASSERT_EQ(set.Has(entry), !places.empty()) << "set, entry " << i;
      if (places.empty()) continue;
      EXPECT_EQ(set.First(entry), places.front()) << "set, entry " << i;
      EXPECT_EQ(set.Last(entry), places.back()) << "set, entry " << i;
    }
    std::vector<int> entries;
    for (int i = set.NextFrom(0); i >= 0; i = set.NextFrom(i + 1)) entries.push_back(i);
    std::vector<int> expected_entries;
    for (const Occurrence& o : expected) expected_entries.push_back(o.first);
    expected_entries.erase(std::unique(expected_entries.begin(), expected_entries.end()),
                           expected_entries.end());
    EXPECT_EQ(entries, expected_entries) << "set, NextFrom";

    // The same range taken as a word, place by place.
    const size_t word_end = std::min(end, line.size());
    if (begin < word_end) {
      std::vector<uint32_t> word(OccurrenceList::kCapacity + kLine);
      const size_t count = index.WordOccurrences(block.data(), line.size(), begin, word_end,
                                                 word.data(), word.size());
      ASSERT_LE(count, word.size());
      std::vector<Occurrence> in_word;
      for (size_t k = 0; k < count; ++k) {
        in_word.emplace_back(static_cast<int>(word[k] >> 8), begin + (word[k] & 0xff));
      }
      std::sort(in_word.begin(), in_word.end());
      EXPECT_EQ(in_word, expected) << "word";
    }

    CheckWordTurns(table, index, line, filler);

    // The places: every place of the line where some entry begins, and a few where
    // none does, as the prefilter hands them over.
    const std::vector<Occurrence> whole = NaiveOccurrences(table, line, 0, line.size());
    LineCandidates places{};
    for (const Occurrence& o : whole) places[o.second / 64] |= uint64_t{1} << (o.second % 64);
    for (size_t j = 0; j < line.size(); j += 7) places[j / 64] |= uint64_t{1} << (j % 64);
    OccurrenceList at_places;
    at_places.Clear();
    index.ScanPlaces(block.data(), line.size(), places, &at_places);
    ASSERT_FALSE(at_places.full());
    std::vector<Occurrence> found = ListOf(at_places);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, whole) << "places";
  }
};

// Entries of every kind and of the lengths where the comparison changes its way:
// one, two, three bytes, a whole head of eight, a tail, sixteen and more; each on a
// line where it stands at the front, in the middle and at the very end.
TEST_P(CandidateIndexTest, FindsEveryKindAndLengthAtEveryEdgeOfTheLine) {
  const std::vector<std::string> searches = {"a",
                                             "bc",
                                             "def",
                                             "ghij",
                                             "klmnopqr",
                                             "stuvwxyz0",
                                             "ABCDEFGHIJKLMNOP",
                                             "QRSTUVWXYZabcdefg",
                                             "123456789012345678901234"};
  const Table table(searches);
  for (const std::string& s : searches) {
    for (const size_t before :
         {size_t{0}, size_t{5}, size_t{100}, kLine - s.size() - 9, kLine - s.size()}) {
      std::string line(before, '.');
      line += s;
      line.resize(std::min(kLine, before + s.size() + (before == kLine - s.size() ? 0 : 9)), '.');
      CheckScans(table, line, 0, line.size(), s.back());
    }
  }
}

// A line cut short in front of an entry holds no occurrence of it, however well the
// bytes behind the line continue it.
TEST_P(CandidateIndexTest, ReadsNothingOfTheBlockBehindTheLine) {
  const Table table({"x", "xy", "xyz", "xyzxyzxy", "xyzxyzxyz", "xyzxyzxyzxyzxyzxyz", "q"});
  const std::string text = "xyzxyzxyzxyzxyzxyzxyz";
  for (size_t size = 0; size <= text.size(); ++size) {
    for (const size_t at : {size_t{0}, size_t{100}, kLine - text.size()}) {
      const std::string line = std::string(at, '-') + text.substr(0, size);
      CheckScans(table, line, 0, line.size(), 'z');
    }
  }
}

// Every string of one to four letters over two letters, two of them twice: a word of
// those letters holds one occurrence of each length at each place, as many as 60 in
// sixteen bytes, which WordTurns orders in rows of 8, 16 and 32 and beyond. The bytes
// behind the word continue every entry.
TEST_P(CandidateIndexTest, WordTurnsOrderEveryCountOfOccurrences) {
  std::vector<std::string> searches;
  for (size_t length = 4; length >= 1; --length) {
    for (unsigned bits = 0; bits < (1U << length); ++bits) {
      std::string s;
      for (size_t k = 0; k < length; ++k) s += (bits >> k & 1U) != 0 ? 'b' : 'a';
      searches.push_back(s);
    }
  }
  searches.push_back("ab");
  searches.insert(searches.begin() + 3, "ba");
  const Table table(searches);
  const CandidateIndex index(table.pairs, GetParam());
  std::mt19937 rng(20261228);
  for (size_t size = 1; size <= CandidateIndex::kWordTurnsLongest; ++size) {
    std::string line;
    for (size_t k = 0; k < 5 * size; ++k) line += rng() % 2 == 0 ? 'a' : 'b';
    for (const char filler : {'a', 'b'}) CheckWordTurns(table, index, line, filler);
  }
}

// Random tables of up to a hundred entries over a small alphabet, so that groups
// share their keys and lines hold many occurrences, with duplicates and empty
// entries; random lines and ranges.
TEST_P(CandidateIndexTest, MatchesANaiveSearchOnRandomTablesAndLines) {
  std::mt19937 rng(20261226);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string alphabet = "abc d\xE9";
  auto random_text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[below(alphabet.size())];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> searches;
    const size_t count = 1 + below(100);
    for (size_t i = 0; i < count; ++i) {
      const size_t shape = below(10);
      const size_t length = shape < 3 ? 1 + shape : shape < 8 ? 4 + below(6) : 10 + below(14);
      searches.push_back(below(40) == 0 ? std::string() : random_text(length));
      if (below(20) == 0 && !searches.empty()) searches.push_back(searches[below(searches.size())]);
    }
    // Long entries mostly made of one letter, so that they do occur.
    if (below(4) == 0) searches.push_back(std::string(17 + below(8), 'a'));
    const Table table(searches);
    // Lines of random text with whole entries dropped in.
    std::string line = random_text(below(kLine + 1));
    for (size_t k = below(6); k > 0 && !line.empty(); --k) {
      const std::string& s = searches[below(searches.size())];
      const size_t at = below(line.size());
      line.replace(at, std::min(s.size(), line.size() - at), s.substr(0, line.size() - at));
    }
    // Only lines whose occurrences fit in the list are checked for the list here.
    if (NaiveOccurrences(table, line, 0, line.size()).size() + 4 > OccurrenceList::kCapacity / 2) {
      continue;
    }
    const size_t begin = below(4) == 0 ? below(line.size() + 1) : 0;
    const size_t end = below(4) == 0 ? begin + below(line.size() + 2 - begin) : line.size();
    SCOPED_TRACE(testing::Message() << "round " << round);
    CheckScans(table, line, begin, end, alphabet[below(alphabet.size())]);
    if (HasFailure()) return;
  }
}

// Families of dozens of entries that share their first three bytes, whose groups are
// split by the bytes behind those: members of three to five bytes, which every place
// of the family is compared with, and longer ones of every part; on lines of the
// family's own words, cut short and run together, up to the line's very end.
TEST_P(CandidateIndexTest, BigFamiliesAreFoundAsANaiveSearchFindsThem) {
  std::mt19937 rng(26122026);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string alphabet = "abcd e";
  auto random_text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[below(alphabet.size())];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> searches;
    const size_t families = 1 + below(3);
    for (size_t f = 0; f < families; ++f) {
      const std::string stem = random_text(3);
      for (size_t size = 17 + below(70); size > 0; --size) {
        searches.push_back(stem + random_text(below(4) == 0 ? below(3) : 3 + below(8)));
      }
    }
    for (size_t k = below(5); k > 0; --k) searches.push_back(random_text(1 + below(12)));
    const Table table(searches);
    std::string line;
    const size_t size = below(kLine + 1);
    while (line.size() < size) {
      const std::string& s = searches[below(searches.size())];
      line += below(3) == 0 ? s.substr(0, below(s.size() + 1)) : s;
      if (below(2) == 0) line += random_text(below(3));
    }
    line.resize(size);
    if (NaiveOccurrences(table, line, 0, line.size()).size() + 4 > OccurrenceList::kCapacity / 2) {
      continue;
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    CheckScans(table, line, 0, line.size(), alphabet[below(alphabet.size())]);
    if (HasFailure()) return;
  }
}

// A table of distinct pairs only: the places of its occurrences, in order, each with
// its entry, on lines of every length up to a full one, the block behind the line
// filled with bytes that would match.
TEST_P(CandidateIndexTest, PairPlacesAreEveryOccurrenceOfATableOfPairsInOrder) {
  std::mt19937 rng(20261227);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string alphabet = "ab d\xE9";
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> searches;
    for (size_t i = 1 + below(25); i > 0; --i) {
      std::string s{alphabet[below(alphabet.size())], alphabet[below(alphabet.size())]};
      if (std::find(searches.begin(), searches.end(), s) == searches.end()) searches.push_back(s);
    }
    const Table table(searches);
    const CandidateIndex index(table.pairs, GetParam());
    ASSERT_TRUE(index.pairs_only());
    std::string line;
    for (size_t n = round < 3 ? static_cast<size_t>(round) : below(kLine + 1); n > 0; --n) {
      line += alphabet[below(alphabet.size())];
    }
    const LineBlock block(line, 'a');
    std::vector<uint32_t> hits(kLine + 7);
    const size_t count = index.PairPlaces(block.data(), line.size(), hits.data());
    std::vector<Occurrence> found;
    for (size_t h = 0; h < count; ++h) {
      found.emplace_back(OccurrenceList::ItemEntry(hits[h]), OccurrenceList::ItemPlace(hits[h]));
    }
    std::vector<Occurrence> expected = NaiveOccurrences(table, line, 0, line.size());
    std::sort(expected.begin(), expected.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.second < b.second; });
    ASSERT_EQ(found, expected) << "round " << round << ", line \"" << line << "\"";
  }
  EXPECT_FALSE(CandidateIndex(Table({"ab", "c"}).pairs, GetParam()).pairs_only());
  EXPECT_FALSE(CandidateIndex(Table({"ab", "ab"}).pairs, GetParam()).pairs_only());
  EXPECT_FALSE(CandidateIndex(Table({"ab", "abc"}).pairs, GetParam()).pairs_only());
}

// The same places as bits, over texts of every length up to several steps of 64 and
// with nothing readable behind them: tables of a few bytes, and tables of more first
// and second bytes than the classes of the wide kernel take (31 and 63), or of more
// entries than the 32 buckets of nibbles at AVX2 hold (those gather), bytes from 0x80
// up among them; the slot of each hit names its entry.
TEST_P(CandidateIndexTest, PairBitsAreThePlacesOfATableOfPairs) {
  std::mt19937 rng(20261226);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    std::string alphabet = "ab d\xE9\x82";
    if (round % 3 == 1) {
      for (int c = 0; c < 70; ++c) alphabet += static_cast<char>(round % 2 == 0 ? 0x30 + c : 0xa0 + c);
    }
    std::vector<std::string> searches;
    if (round % 3 == 2) {
      // Just as many first and second bytes as the classes take, or one more.
      const size_t firsts = 30 + static_cast<size_t>(round / 3 % 3);
      const size_t seconds = 62 + static_cast<size_t>(round / 9 % 3);
      alphabet.clear();
      for (size_t c = 0; c < seconds; ++c) alphabet += static_cast<char>(0x40 + 2 * c);
      for (size_t i = 0; i < seconds; ++i) {
        searches.push_back({alphabet[i % firsts], alphabet[i]});
      }
    }
    for (size_t i = 1 + below(round % 3 == 1 ? 400 : 25); i > 0 && round % 3 != 2; --i) {
      std::string s{alphabet[below(alphabet.size())], alphabet[below(alphabet.size())]};
      if (std::find(searches.begin(), searches.end(), s) == searches.end()) searches.push_back(s);
    }
    const Table table(searches);
    const CandidateIndex index(table.pairs, GetParam());
    ASSERT_TRUE(index.pairs_only());
    const size_t length = round < 3 ? static_cast<size_t>(round) : below(round % 2 == 0 ? 70 : 1100);
    // The text alone in a block of its own, so that the sanitizers see a read past it.
    std::vector<char> text(length);
    for (char& c : text) c = alphabet[below(alphabet.size())];
    std::vector<uint64_t> bits((length + 63) / 64, ~uint64_t{0});
    index.PairBits(text.data(), length, bits.data());
    std::vector<Occurrence> expected = NaiveOccurrences(table, std::string(text.begin(), text.end()), 0, length);
    std::vector<Occurrence> found;
    for (size_t j = 0; j < length; ++j) {
      if (((bits[j / 64] >> (j % 64)) & 1U) == 0) continue;
      found.emplace_back(index.SlotEntry(index.PairSlot(text.data() + j)), j);
    }
    for (size_t j = length; j < bits.size() * 64; ++j) {
      ASSERT_EQ((bits[j / 64] >> (j % 64)) & 1U, 0U) << "a bit behind the text, round " << round;
    }
    std::sort(expected.begin(), expected.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.second < b.second; });
    ASSERT_EQ(found, expected) << "round " << round << ", " << searches.size() << " entries";
  }
}

// More occurrences than the list holds: the list says it is full, and the set of the
// same scan still holds every entry.
TEST_P(CandidateIndexTest, AFullListSaysSoAndTheSetStillHoldsEveryEntry) {
  const Table table({"a", "aa", "aaa", "aaaa", "aaaaaaaaaaaaaaaaaa", "b"});
  const std::string line(kLine, 'a');
  const CandidateIndex index(table.pairs, GetParam());
  const LineBlock block(line, 'a');
  OccurrenceList list;
  list.Clear();
  index.Scan(block.data(), line.size(), 0, line.size(), &list);
  EXPECT_TRUE(list.full());
  CandidateSet set;
  set.Clear();
  index.Scan(block.data(), line.size(), 0, line.size(), &set);
  for (int i = 0; i < 5; ++i) {
    const size_t size = table.strings[static_cast<size_t>(i)].size();
    ASSERT_TRUE(set.Has(i)) << i;
    EXPECT_EQ(set.First(i), 0U) << i;
    EXPECT_EQ(set.Last(i), kLine - size) << i;
  }
  EXPECT_FALSE(set.Has(5));
  EXPECT_EQ(index.max_length(), 18U);
}

INSTANTIATE_TEST_SUITE_P(Kernels, CandidateIndexTest,
                         testing::Values(SimdLevel::kPlain, SimdLevel::kAvx2,
                                         SimdLevel::kAvx512),
                         [](const testing::TestParamInfo<SimdLevel>& info) {
                           return info.param == SimdLevel::kPlain  ? std::string("Plain")
                                  : info.param == SimdLevel::kAvx2 ? std::string("Avx2")
                                                                   : std::string("Avx512");
                         });

}  // namespace
}  // namespace zantrix
