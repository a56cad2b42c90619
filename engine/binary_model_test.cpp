// The binary engine against a plain, byte-at-a-time model of the copy rule, on many
// random inputs and tables. Small alphabets make matches frequent; input lengths lie
// around the read boundaries; the budget varies BufSize down to 256.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/case_fold.h"
#include "engine/binary_matcher.h"
#include "tests/binary_model.h"
#include "tests/binary_test_support.h"
#include "tests/simd_levels.h"

namespace zantrix {
namespace {

using testing::BinaryEntry;
using testing::BinaryFixture;
using testing::BinaryResult;
using testing::BudgetFor;
using testing::RecordingPlatform;

class RandomCase {
 public:
  explicit RandomCase(uint32_t seed) : rng_(seed) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Two to four bytes, drawn from letters that fold, their upper cases, and bytes
  // that no case table touches.
  void PickAlphabet() {
    static const uint8_t kPool[] = {'a', 'A', 'b', 'B', 0x84, 0x8E, 0x00, 0xFF, '~', 0x87};
    alphabet_.clear();
    const int size = 2 + Below(3);
    while (static_cast<int>(alphabet_.size()) < size) {
      const char c = static_cast<char>(kPool[Below(sizeof kPool)]);
      if (alphabet_.find(c) == std::string::npos) alphabet_ += c;
    }
  }

  // Bytes of the alphabet, each standing with a chance of 1 in sparseness; the others
  // are a byte that no entry holds, so that long runs are copied without a match.
  std::string Text(size_t n, int sparseness = 1) {
    std::string s(n, kFiller);
    for (char& c : s) {
      if (Below(sparseness) == 0) {
        c = alphabet_[static_cast<size_t>(Below(static_cast<int>(alphabet_.size())))];
      }
    }
    return s;
  }

  // Mostly short strings; now and then an empty one or one of the longest lengths,
  // and replacements around 16 bytes, the longest that one fixed-size store writes.
  size_t Length(bool search) {
    const int r = Below(20);
    if (r == 0) return 0;
    if (r == 1) return static_cast<size_t>(200 + Below(56));
    if (r == 2 && !search) return static_cast<size_t>(15 + Below(3));
    return static_cast<size_t>(1 + Below(search ? 5 : 7));
  }

  std::vector<BinaryEntry> Table() {
    std::vector<BinaryEntry> table;
    const int sizes = Below(8);
    const int count = 1 + (sizes == 0 ? 60 + Below(120) : sizes < 3 ? Below(60) : Below(8));
    for (int i = 0; i < count; ++i) table.push_back({Text(Length(true)), Text(Length(false))});
    return table;
  }

  // Runs of one byte of the alphabet, of filler, or of mixed bytes, up to a few
  // scans long each: whole scans of one-byte entries and of nothing to match.
  std::string Runs(size_t n) {
    std::string s;
    while (s.size() < n) {
      const size_t length = static_cast<size_t>(1 + Below(Below(4) == 0 ? 300 : 20));
      const int what = Below(3);
      if (what == 0) s += std::string(length, alphabet_[static_cast<size_t>(Below(static_cast<int>(alphabet_.size())))]);
      if (what == 1) s += std::string(length, kFiller);
      if (what == 2) s += Text(length);
    }
    s.resize(n);
    return s;
  }

  std::string Input(int32_t buf_size) {
    const int32_t read_chunk = buf_size + 256;
    const int chunks = Below(buf_size >= 8192 ? 3 : 5);
    const int delta = Below(3) == 0 ? Below(read_chunk) : Below(601) - 300;
    const int64_t n = std::max<int64_t>(0, int64_t{chunks} * read_chunk + delta);
    const int sparseness[] = {1, 1, 10, 300, 0};
    const int kind = sparseness[Below(5)];
    std::string input = kind ? Text(static_cast<size_t>(n), kind) : Runs(static_cast<size_t>(n));
    // Dense bytes where one read ends and the next begins.
    for (int64_t edge = read_chunk; edge - 6 < n; edge += read_chunk) {
      const auto from = static_cast<size_t>(edge - 6);
      input.replace(from, 12, Text(12).substr(0, std::min<size_t>(12, input.size() - from)));
    }
    return input;
  }

 private:
  static constexpr char kFiller = '.';
  std::mt19937 rng_;
  std::string alphabet_;
};

// Every path the matcher can take for speed, each on its own, at every level the
// machine has: the plain and the AVX2 start scan and group compares, with or without
// whole scans taken at once, from AVX2 up whole scans without the sparse scans, and
// at the AVX-512 level whole scans without the wide filter or without the compressed
// output.
struct Paths {
  std::string name;
  MatcherOptions options;
};
std::vector<Paths> PathsToTest() {
  std::vector<Paths> paths;
  for (SimdLevel level : testing::LevelsToTest()) {
    const std::string name = SimdLevelName(level);
    paths.push_back({name + ", as chosen", {level}});
    if (level != SimdLevel::kAvx512) paths.push_back({name + ", no whole scans", {level, false}});
    if (level != SimdLevel::kPlain) {
      MatcherOptions dense_only{level};
      dense_only.sparse_scans = false;
      paths.push_back({name + ", no sparse scans", dense_only});
    }
    if (level == SimdLevel::kAvx512) {
      paths.push_back({name + ", no wide filter", {level, true, false}});
      paths.push_back({name + ", no compressed output", {level, true, true, false}});
    }
  }
  return paths;
}

struct ModelCase {
  std::vector<BinaryEntry> table;
  std::string input;
  bool ignore_case = false;
  int32_t buf_size = 256;
  int64_t budget = 0;  // what the sizing sees; at least BudgetFor(buf_size)
  std::string keys;    // typed before the run
  bool quiet = false;
};

// The engine on every path against the step model: the same outcome, keys taken,
// counters, writes and output.
void ExpectEveryPathFollowsTheModel(const ModelCase& c) {
  const testing::StepModelResult expected =
      testing::StepModel(c.input, c.table, c.ignore_case, c.buf_size, c.keys, c.quiet);
  for (const Paths& paths : PathsToTest()) {
    SCOPED_TRACE(paths.name);
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.run.simd = paths.options.level;
    fixture.run.matcher = paths.options;
    fixture.run.settings.ignore_case = c.ignore_case;
    if (c.quiet) fixture.run.settings.verbosity = Verbosity::kQuiet;
    fixture.SetTable(c.table);
    fixture.SetBudget(c.budget);
    platform.fake.TypeKeys(c.keys);
    const BinaryResult actual = fixture.Copy(c.input);
    ASSERT_EQ(fixture.run.sizes.buf_size, c.buf_size);
    EXPECT_EQ(actual.outcome, expected.stopped ? OutcomeCode::kStopped : OutcomeCode::kFinished);
    EXPECT_EQ(platform.fake.keys.size(), expected.keys_left);
    EXPECT_EQ(actual.replaced, expected.replaced);
    EXPECT_EQ(actual.bytes_written, expected.bytes_written);
    EXPECT_EQ(actual.writes, expected.writes);
    ASSERT_EQ(actual.output.size(), expected.output.size());
    ASSERT_TRUE(actual.output == expected.output);
  }
}

TEST(BinaryModelTest, EngineMatchesTheByteAtATimeRule) {
  const int32_t kBufSizes[] = {256, 256, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomCase random(seed);
    random.PickAlphabet();
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(2) == 0;
    const std::vector<BinaryEntry> table = random.Table();
    const std::string input = random.Input(buf_size);
    // Anywhere from the least budget for this size to just below the next one.
    const int64_t budget = BudgetFor(buf_size) + random.Below(static_cast<int>(2 * buf_size));
    // Now and then keys typed ahead: other keys, an Esc somewhere in the copy, its
    // answer, and perhaps more keys and a second Esc.
    std::string keys;
    const bool quiet = random.Below(2) == 0;
    if (random.Below(3) == 0) {
      for (int esc = 1 + random.Below(2); esc > 0; --esc) {
        keys += std::string(static_cast<size_t>(random.Below(static_cast<int>(input.size()) + 2)), 'k');
        keys += '\x1b';
        if (!quiet) keys += random.Below(2) ? 'y' : 'n';
      }
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", BufSize " << buf_size << ", "
                                    << table.size() << " entries, input " << input.size()
                                    << (ignore_case ? ", ignore case" : "") << ", "
                                    << keys.size() << " keys");

    ExpectEveryPathFollowsTheModel({table, input, ignore_case, buf_size, budget, keys, quiet});
  }
}

// Tables that match at nearly every position, with replacements no longer than one
// fixed-size store, so that the fast paths take most scans; block sizes that leave
// many flush and refill points, and each at many places of a scan.
TEST(BinaryModelTest, DenseTablesMatchTheRule) {
  const int32_t kBufSizes[] = {512, 1024, 2048};
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    RandomCase random(1000 + seed);
    random.PickAlphabet();
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(4) == 0;
    // Half of the tables within eight bytes a replacement, as the compressed output
    // takes them.
    const int longest = random.Below(2) ? 8 : 16;
    std::vector<BinaryEntry> table;
    for (int i = 1 + random.Below(12); i > 0; --i) {
      table.push_back({random.Text(static_cast<size_t>(1 + random.Below(3))),
                       random.Text(static_cast<size_t>(random.Below(longest + 1)))});
    }
    const size_t n = static_cast<size_t>((4 + random.Below(5)) * (buf_size + 256) + random.Below(300));
    const std::string input = random.Below(2) ? random.Text(n) : random.Runs(n);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", BufSize " << buf_size << ", "
                                    << table.size() << " entries, input " << n);
    ExpectEveryPathFollowsTheModel({table, input, ignore_case, buf_size, BudgetFor(buf_size), "", false});
  }
}

// A code-page table: every byte value with a one-byte entry of its own, most of
// them with outputs that differ, more than a whole scan's vector look-ups tell
// apart; now and then an entry of two bytes in front of them.
TEST(BinaryModelTest, TablesOfEveryByteMatchTheRule) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    RandomCase random(3000 + seed);
    std::vector<BinaryEntry> table;
    std::string input;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      if (random.Below(8) == 0) {
        table.push_back({byte + static_cast<char>(random.Below(256)), byte + byte});
      }
      std::string output;
      for (int k = random.Below(seed <= 3 ? 3 : 10); k > 0; --k) output += static_cast<char>(random.Below(256));
      table.push_back({byte, output});
    }
    for (int i = 0; i < 3000; ++i) input += static_cast<char>(random.Below(256));
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << table.size() << " entries");
    ExpectEveryPathFollowsTheModel({table, input, false, 512, BudgetFor(512), "", false});
  }
}

// Entries of one to eleven bytes cut from text, so that they match where they were
// cut and share their first bytes: now and then a family that shares a pair and
// goes on differently, more of them than a whole scan compares at once, or cut
// shorter again. Replacements of up to eight bytes, in some tables now and then one
// past the longest single store (which leaves less room for whole scans).
std::vector<BinaryEntry> EntriesCutFrom(RandomCase& random, const std::string& text, int count) {
  std::vector<BinaryEntry> table;
  const bool long_replacements = random.Below(3) == 0;
  const auto replacement = [&] {
    return random.Text(long_replacements && random.Below(12) == 0
                           ? static_cast<size_t>(15 + random.Below(4))
                           : static_cast<size_t>(random.Below(9)));
  };
  while (static_cast<int>(table.size()) < count) {
    const int r = random.Below(10);
    const size_t length = r == 0 ? 1 : r == 1 ? static_cast<size_t>(9 + random.Below(3))
                                             : static_cast<size_t>(2 + random.Below(7));
    const std::string cut =
        text.substr(static_cast<size_t>(random.Below(static_cast<int>(text.size() - 12))), length);
    table.push_back({cut, replacement()});
    if (cut.size() >= 3 && random.Below(3) == 0) {
      for (int k = 3 + random.Below(4); k > 0; --k) {
        std::string other = random.Below(2) ? cut.substr(0, 2 + static_cast<size_t>(random.Below(static_cast<int>(cut.size()) - 1)))
                                            : cut.substr(0, 2) + random.Text(static_cast<size_t>(1 + random.Below(6)));
        table.push_back({other, replacement()});
      }
    }
  }
  return table;
}

// Tables like those of binary files that match every few bytes, on inputs of runs
// (a long run of one byte matches an entry of two of them again and again) and of
// mixed bytes, with every flush and refill point falling somewhere in a scan.
TEST(BinaryModelTest, DenseLongerEntriesMatchTheRule) {
  const int32_t kBufSizes[] = {256, 1024, 2048, 4096, 8192};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    RandomCase random(5000 + seed);
    random.PickAlphabet();
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(4) == 0;
    const size_t n = static_cast<size_t>((2 + random.Below(5)) * (buf_size + 256) + random.Below(300));
    const std::string input = random.Below(2) ? random.Text(n) : random.Runs(n);
    const std::vector<BinaryEntry> table =
        EntriesCutFrom(random, input, 1 + random.Below(random.Below(3) == 0 ? 60 : 16));
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", BufSize " << buf_size << ", "
                                    << table.size() << " entries, input " << n
                                    << (ignore_case ? ", ignore case" : ""));
    ExpectEveryPathFollowsTheModel({table, input, ignore_case, buf_size, BudgetFor(buf_size), "", false});
  }
}

// Tables whose lists begin with entries of two and three bytes, as the settle tables
// name their winners by a position's pair and third byte: many pairs of a wider
// alphabet, each a family of its entry of two bytes or not, entries of three bytes
// that share the third byte with longer ones or not, longer ones (now and then more
// than a group holds behind one third byte, so that the list is split, and beyond
// the eight-byte head), in any order; one-byte entries beside them. Inputs of the
// entries' pieces, cut or whole, between bytes of the alphabet, so that pairs and
// third bytes stand with every continuation.
TEST(BinaryModelTest, TablesThatNameWinnersByPairAndThirdByteMatchTheRule) {
  static const uint8_t kPool[] = {'a', 'A', 'b', 'B', 'c', 0x84, 0x8E, 0x00, 0xFF, '~', 0x87, 0x20};
  const int32_t kBufSizes[] = {256, 1024, 4096};
  int by_tables = 0;  // the cases whose plan settles by the tables
  const uint32_t kCases = 60;
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    RandomCase random(25000 + seed);
    std::string alphabet;
    for (int size = 5 + random.Below(6); static_cast<int>(alphabet.size()) < size;) {
      const char c = static_cast<char>(kPool[random.Below(sizeof kPool)]);
      if (alphabet.find(c) == std::string::npos) alphabet += c;
    }
    const auto text = [&](size_t n) {
      std::string t;
      for (size_t i = 0; i < n; ++i)
        t += alphabet[static_cast<size_t>(random.Below(static_cast<int>(alphabet.size())))];
      return t;
    };
    const auto replacement = [&] {
      return text(static_cast<size_t>(random.Below(random.Below(8) == 0 ? 20 : 9)));
    };
    std::vector<BinaryEntry> table;
    for (int pairs = 6 + random.Below(24); pairs > 0; --pairs) {
      const std::string pair = text(2);
      std::vector<std::string> family;
      if (random.Below(3) == 0) family.push_back(pair);
      for (int n = random.Below(4); n > 0; --n) family.push_back(pair + text(1));
      const std::string third = text(1);
      for (int n = random.Below(2) ? random.Below(3) : 4 + random.Below(4); n > 0; --n) {
        family.push_back(
            pair + (random.Below(2) ? third : text(1)) +
            text(static_cast<size_t>(1 + random.Below(random.Below(4) == 0 ? 12 : 5))));
      }
      for (size_t i = family.size(); i > 1; --i) {
        std::swap(family[i - 1], family[static_cast<size_t>(random.Below(static_cast<int>(i)))]);
      }
      for (std::string& search : family) table.push_back({std::move(search), replacement()});
    }
    for (int n = random.Below(4); n > 0; --n) {
      table.insert(table.begin() + random.Below(static_cast<int>(table.size()) + 1),
                   {text(1), replacement()});
    }
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(4) == 0;
    const size_t n =
        static_cast<size_t>((2 + random.Below(4)) * (buf_size + 256) + random.Below(300));
    std::string input;
    while (input.size() < n) {
      const std::string& search =
          table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))].search;
      input += random.Below(3)
                   ? search
                   : search.substr(
                         0, static_cast<size_t>(1 + random.Below(static_cast<int>(search.size()))));
      input += text(static_cast<size_t>(random.Below(3)));
    }
    input.resize(n);
    {
      RecordingPlatform platform;
      BinaryFixture fixture(platform);
      fixture.SetTable(table);
      by_tables += BinaryPlan(fixture.run.table, ignore_case).settle_by_tables_;
    }
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << ", BufSize " << buf_size << ", " << table.size()
                 << " entries, input " << n << (ignore_case ? ", ignore case" : ""));
    ExpectEveryPathFollowsTheModel(
        {table, input, ignore_case, buf_size, BudgetFor(buf_size), "", false});
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Most of them take the tables, and some do not.
  EXPECT_GT(by_tables, static_cast<int>(kCases) / 2);
  EXPECT_LT(by_tables, static_cast<int>(kCases));
}

// Tables without one-byte entries whose starts stand a few to a scan, as a code page
// turned back does in text (entries of two and three bytes that share their first
// bytes, each to one byte), which the sparse scans take start by start: families of
// a few lead bytes, now and then a longer entry (beyond the eight-byte head too) or
// more than a group holds behind one third byte; inputs of filler that starts
// nothing with the entries, their pieces and lone lead bytes strewn in, from one in
// three bytes to one in a hundred, so that scans have from none to more than a dozen
// starts and matches reach past the end of a scan.
TEST(BinaryModelTest, TablesOfFewStartsAScanMatchTheRule) {
  static const uint8_t kLeads[] = {0xC3, 0xC5, 0xE2, 'a', 'A', 0x00};
  static const uint8_t kFollows[] = {0x81, 0x89, 0x93, 0xA1, 0x94, 0x80, 'b', 'B', 0x00, 0xC3};
  const int32_t kBufSizes[] = {256, 1024, 4096};
  int by_tables = 0;  // the cases whose plan settles by the tables
  const uint32_t kCases = 40;
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    RandomCase random(27000 + seed);
    const auto pick = [&](const uint8_t* pool, int size) {
      return static_cast<char>(pool[random.Below(size)]);
    };
    const int leads = 1 + random.Below(static_cast<int>(sizeof kLeads));
    const auto lead = [&] { return pick(kLeads, leads); };
    const auto follow = [&] { return pick(kFollows, sizeof kFollows); };
    std::vector<BinaryEntry> table;
    for (int n = 4 + random.Below(40); n > 0; --n) {
      std::string search{lead(), follow()};
      if (random.Below(3) == 0) search += follow();
      if (random.Below(10) == 0) {
        for (int k = 2 + random.Below(random.Below(3) == 0 ? 10 : 4); k > 0; --k) search += follow();
      }
      std::string replacement(1, static_cast<char>(random.Below(256)));
      if (random.Below(8) == 0) replacement = std::string(static_cast<size_t>(random.Below(20)), 'r');
      table.push_back({std::move(search), std::move(replacement)});
    }
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(4) == 0;
    const int sparseness = 3 + random.Below(random.Below(2) ? 10 : 100);
    const size_t n =
        static_cast<size_t>((2 + random.Below(4)) * (buf_size + 256) + random.Below(300));
    std::string input;
    while (input.size() < n) {
      if (random.Below(sparseness) != 0) {
        input += '.';
        continue;
      }
      const std::string& search =
          table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))].search;
      const int what = random.Below(4);
      if (what == 0) input += lead();
      if (what == 1) input += search.substr(0, static_cast<size_t>(1 + random.Below(static_cast<int>(search.size()))));
      if (what >= 2) input += search;
    }
    input.resize(n);
    {
      RecordingPlatform platform;
      BinaryFixture fixture(platform);
      fixture.SetTable(table);
      by_tables += BinaryPlan(fixture.run.table, ignore_case).settle_by_tables_;
    }
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << ", BufSize " << buf_size << ", " << table.size()
                 << " entries, input " << n << ", one in " << sparseness
                 << (ignore_case ? ", ignore case" : ""));
    ExpectEveryPathFollowsTheModel(
        {table, input, ignore_case, buf_size, BudgetFor(buf_size), "", false});
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Most of them take the tables, and some do not.
  EXPECT_GT(by_tables, static_cast<int>(kCases) / 2);
  EXPECT_LT(by_tables, static_cast<int>(kCases));
}

// Tables of so many lists that name their winners by the third byte that the rows
// of the settle tables pass 128, and with 300 lists the most that a byte names,
// beyond which lists go to their groups: pairs of a wide alphabet, each with an
// entry of three bytes (now and then one of two, or a longer one), so that nearly
// every list has a row of its own; beside them a byte of no pair whose one-byte
// entry writes more than one store, so that every pair of it is hard though no
// longer entry wins there, which the steps one at a time meet where the output's
// room runs out. Inputs of the entries, cut or whole, between bytes of the alphabet
// and that byte.
TEST(BinaryModelTest, TablesOfManyRowsMatchTheRule) {
  const int32_t kBufSizes[] = {1024, 4096, 16384};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    RandomCase random(26000 + seed);
    std::string alphabet;
    for (int v = 0; v < 256 && alphabet.size() < 20; v += 1 + random.Below(20)) {
      alphabet += static_cast<char>(v);
    }
    const auto text = [&](size_t n) {
      std::string t;
      for (size_t i = 0; i < n; ++i)
        t += alphabet[static_cast<size_t>(random.Below(static_cast<int>(alphabet.size())))];
      return t;
    };
    std::vector<BinaryEntry> table;
    std::vector<std::string> pairs;
    for (char a : alphabet) {
      for (char b : alphabet) pairs.push_back(std::string{a, b});
    }
    for (size_t i = pairs.size(); i > 1; --i) {
      std::swap(pairs[i - 1], pairs[static_cast<size_t>(random.Below(static_cast<int>(i)))]);
    }
    const int lists = seed % 2 ? 180 : 300;
    for (int l = 0; l < lists && table.size() < 500; ++l) {
      const std::string& pair = pairs[static_cast<size_t>(l)];
      if (random.Below(8) == 0) table.push_back({pair + text(2 + random.Below(6)), text(3)});
      table.push_back({pair + text(1), text(static_cast<size_t>(random.Below(5)))});
      if (random.Below(6) == 0) table.push_back({pair, text(2)});
    }
    char lone = 0;
    while (alphabet.find(lone) != std::string::npos) ++lone;
    table.insert(table.begin() + random.Below(static_cast<int>(table.size())),
                 {std::string(1, lone), std::string(17 + random.Below(8), 'L')});
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const size_t n = static_cast<size_t>(3 * (buf_size + 256) + random.Below(300));
    std::string input;
    while (input.size() < n) {
      const std::string& search =
          table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))].search;
      input += random.Below(3) ? search : search.substr(0, 2);
      input += text(static_cast<size_t>(random.Below(3)));
      if (random.Below(4) == 0) input += lone;
    }
    input.resize(n);
    {
      RecordingPlatform platform;
      BinaryFixture fixture(platform);
      fixture.SetTable(table);
      const BinaryPlan plan(fixture.run.table, false);
      ASSERT_TRUE(plan.settle_by_tables_);
      ASSERT_GT(plan.third_outcome_.size() / 256, size_t{128}) << "seed " << seed;
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", BufSize " << buf_size << ", "
                                      << table.size() << " entries, input " << n);
    ExpectEveryPathFollowsTheModel({table, input, false, buf_size, BudgetFor(buf_size), "", false});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Tables whose entries all start with bytes of 128 and up that share more bits, as a
// code page turned back starts with the lead bytes of UTF-8: one-byte entries and
// entries of two and three bytes that begin alike, on text of letters between
// which such bytes stand sparsely, so that a scan holds a few of them, or densely,
// so that it holds many; now and then a byte that has the top bit but lacks one of
// the others. Case ignored now and then, where 0x84 and 0x8E fold to each other.
TEST(BinaryModelTest, TablesOfHighStartBytesMatchTheRule) {
  const int32_t kBufSizes[] = {256, 1024, 4096};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RandomCase random(27000 + seed);
    static const uint8_t kLeads[] = {0xC3, 0xC5, 0xE2, 0xCE, 0xD0, 0x84, 0x8E, 0xF0};
    static const uint8_t kHigh[] = {0x80, 0x81, 0x94, 0xA9, 0xBC, 0x99, 0x84, 0x8E};
    std::string leads;
    for (int n = 1 + random.Below(4); n > 0; --n) {
      leads += static_cast<char>(kLeads[random.Below(sizeof kLeads)]);
    }
    const auto lead = [&] { return leads[static_cast<size_t>(random.Below(static_cast<int>(leads.size())))]; };
    const auto high = [&] { return static_cast<char>(kHigh[random.Below(sizeof kHigh)]); };
    const auto letter = [&] { return static_cast<char>('a' + random.Below(6)); };
    std::vector<BinaryEntry> table;
    for (int n = 1 + random.Below(40); n > 0; --n) {
      std::string search(1, lead());
      const int length = random.Below(3);
      for (int k = 0; k < length; ++k) search += random.Below(3) ? high() : letter();
      table.push_back({search, std::string(static_cast<size_t>(random.Below(4)), letter())});
    }
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(4) == 0;
    const int density = random.Below(3) == 0 ? 2 : 12 + random.Below(30);
    const size_t n = static_cast<size_t>((2 + random.Below(4)) * (buf_size + 256) + random.Below(300));
    std::string input;
    while (input.size() < n) {
      if (random.Below(density) != 0) {
        input += letter();
      } else if (random.Below(3) == 0) {
        input += table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))].search;
      } else {
        input += random.Below(2) ? lead() : high();
      }
    }
    input.resize(n);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", BufSize " << buf_size << ", "
                                      << table.size() << " entries, input " << n
                                      << (ignore_case ? ", ignore case" : ""));
    ExpectEveryPathFollowsTheModel(
        {table, input, ignore_case, buf_size, BudgetFor(buf_size), "", false});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A run on every path against single steps of the same matcher, which go through
// the whole table one position at a time: the same output, and the run ends right
// after the first step that reaches the input limit or the output limit. Eight
// starts in a row, so that the scans meet the end of the data, the input limit and
// the output limit at every distance. behind: the bytes behind the data, which no
// step may look at.
void ExpectRunTakesTheStepsThatStepsTake(const std::vector<BinaryEntry>& table,
                                         const std::string& data, std::string behind,
                                         bool ignore_case, int32_t first, int32_t in_limit,
                                         int32_t out_limit) {
  RandomCase random(static_cast<uint32_t>(data.size() + 7 * behind.size()));
  random.PickAlphabet();
  behind += random.Text(BinaryMatcher::kInSlack - behind.size());
  const auto data_end = static_cast<int32_t>(data.size());
  std::vector<uint8_t> in(data.begin(), data.end());
  in.insert(in.end(), behind.begin(), behind.end());
  SCOPED_TRACE(::testing::Message() << table.size() << " entries, data " << data_end
                                    << ", limits " << in_limit << " " << out_limit
                                    << (ignore_case ? ", ignore case" : ""));
  for (const Paths& paths : PathsToTest()) {
    SCOPED_TRACE(paths.name);
    RecordingPlatform platform;
    BinaryFixture fixture(platform);
    fixture.SetTable(table);
    const BinaryMatcher matcher(fixture.run.table, ignore_case, paths.options);
    const size_t room = static_cast<size_t>(out_limit + 256 + BinaryMatcher::kOutSlack);
    std::vector<uint8_t> run_out(room), step_out(room);
    for (int32_t start = first; start < first + 8 && start < in_limit; ++start) {
      CopyWindow run{in.data(), data_end, start, run_out.data(), 0};
      CopyWindow step{in.data(), data_end, start, step_out.data(), 0};
      const int64_t run_replaced = matcher.Run(run, in_limit, out_limit);
      int64_t step_replaced = 0;
      while (step.in_pos < in_limit && step.out_pos < out_limit) step_replaced += matcher.Step(step);
      ASSERT_EQ(run.in_pos, step.in_pos) << "from " << start;
      ASSERT_EQ(run.out_pos, step.out_pos) << "from " << start;
      ASSERT_EQ(run_replaced, step_replaced) << "from " << start;
      ASSERT_TRUE(std::equal(run_out.begin(), run_out.begin() + run.out_pos, step_out.begin()))
          << "from " << start;
    }
  }
}

// The data ends anywhere, the input limit there too, and behind the data stand bytes
// that would complete an entry.
TEST(BinaryModelTest, RunTakesTheStepsThatStepsTake) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    RandomCase random(9000 + seed);
    random.PickAlphabet();
    const bool ignore_case = random.Below(4) == 0;
    std::string data = random.Below(2) ? random.Text(static_cast<size_t>(200 + random.Below(3000)))
                                       : random.Runs(static_cast<size_t>(200 + random.Below(3000)));
    const std::vector<BinaryEntry> table = EntriesCutFrom(random, data, 1 + random.Below(30));
    // Mostly an entry that the end of the data cuts in two, its rest behind it.
    std::string behind;
    const BinaryEntry& cut = table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))];
    if (cut.search.size() >= 2 && random.Below(4) != 0) {
      const size_t k = 1 + static_cast<size_t>(random.Below(static_cast<int>(std::min<size_t>(cut.search.size() - 1, 7))));
      data.replace(data.size() - k, k, cut.search.substr(0, k));
      behind = cut.search.substr(k);
    }
    const auto data_end = static_cast<int32_t>(data.size());
    // An output limit that the run may never reach, or one that it does.
    const int32_t first = random.Below(100);
    const int32_t in_limit = random.Below(2) ? data_end : first + 8 + random.Below(data_end - first - 7);
    const int32_t out_limit = random.Below(2) ? 17 * data_end + 64 : 64 + random.Below(4000);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    ExpectRunTakesTheStepsThatStepsTake(table, data, behind, ignore_case, first, in_limit, out_limit);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A long entry whose first bytes end the data and whose rest stands behind it: no
// whole scan may take it, from any start near the end of the data.
TEST(BinaryModelTest, LongEntriesEndBeforeTheData) {
  for (const size_t length : {9, 20, 64}) {
    const std::string entry = std::string(length - 1, 'a') + 'b';
    // Two start bytes, so that whole scans are taken.
    const std::vector<BinaryEntry> table = {{entry, "long"}, {"a", "1"}, {"b", "2"}};
    for (const size_t k : {size_t{8}, length / 2 + 1, length - 1}) {
      const std::string data = std::string(300, '.') + entry.substr(0, k);
      const auto data_end = static_cast<int32_t>(data.size());
      SCOPED_TRACE(::testing::Message() << "entry of " << length << ", " << k << " of it in the data");
      for (int32_t first = data_end - 8 - kScanWidth - static_cast<int32_t>(length);
           first < data_end - 8; first += 8) {
        ExpectRunTakesTheStepsThatStepsTake(table, data, entry.substr(k), false, first, data_end,
                                            4096);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// The tables that a group does not hold as it stands: a family of entries that
// share their pair, more of them than a group has places, of mixed lengths around
// the 8-byte head (2, 3, 4, 8, 9, 20 and up to 64), each now and then a prefix of an
// earlier one or an earlier one a prefix of it; long entries that differ from one
// another only at their ninth or their last byte, made of runs of one byte as the
// input is; replacements of 17 to 64 bytes, more than one store writes, beside
// one-byte entries and lone twos that match at nearly every position; and tables
// whose entries all begin with one byte that stands densely.
enum class FastPathKind { kFamilies, kLongLate, kLongReplacements, kOneStartByte };

std::vector<BinaryEntry> FastPathTable(RandomCase& random, FastPathKind kind, int longest_replacement) {
  std::vector<BinaryEntry> table;
  const auto replacement = [&] {
    const bool long_one = random.Below(kind == FastPathKind::kLongReplacements ? 2 : 8) == 0;
    return random.Text(static_cast<size_t>(long_one ? 17 + random.Below(longest_replacement - 16)
                                                    : random.Below(9)));
  };
  const auto add = [&](std::string search) { table.push_back({std::move(search), replacement()}); };
  switch (kind) {
    case FastPathKind::kFamilies:
    case FastPathKind::kOneStartByte: {
      const std::string pair = random.Text(2);
      static const size_t kLengths[] = {2, 3, 4, 8, 9, 20};
      // A few, which one group holds, or more than a group has places.
      for (int n = random.Below(2) ? 1 + random.Below(4) : 5 + random.Below(60); n > 0; --n) {
        const int r = random.Below(8);
        std::string search;
        if (r == 0 && !table.empty()) {
          // Cut from an earlier one: it shadows nothing, and stands behind its head.
          const std::string& earlier = table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))].search;
          search = earlier.substr(0, 2 + static_cast<size_t>(random.Below(static_cast<int>(earlier.size()) - 1)));
        } else if (r == 1 && !table.empty()) {
          // An earlier one made longer: never wins, since the earlier one does first.
          search = table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))].search +
                   random.Text(static_cast<size_t>(1 + random.Below(12)));
        } else {
          const size_t length = random.Below(3) == 0 ? static_cast<size_t>(2 + random.Below(63))
                                                     : kLengths[random.Below(std::size(kLengths))];
          search = pair + random.Text(length - 2);
        }
        if (kind == FastPathKind::kOneStartByte && random.Below(3) == 0) search[1] = random.Text(1)[0];
        if (search.size() > 64 && random.Below(2)) search.resize(64);
        add(search);
      }
      // Now and then the first byte's own entry, last or in the middle.
      if (random.Below(2)) {
        table.insert(table.begin() + random.Below(static_cast<int>(table.size()) + 1),
                     {pair.substr(0, 1), replacement()});
      }
      // Entries that start with other bytes, so that whole scans take the family.
      if (kind == FastPathKind::kFamilies) {
        for (int n = 1 + random.Below(3); n > 0; --n) add(random.Text(static_cast<size_t>(1 + random.Below(3))));
      }
      break;
    }
    case FastPathKind::kLongLate: {
      const std::string run = std::string(static_cast<size_t>(9 + random.Below(40)), random.Text(1)[0]);
      for (int n = random.Below(2) ? 1 + random.Below(3) : 4 + random.Below(12); n > 0; --n) {
        std::string search = run.substr(0, static_cast<size_t>(9 + random.Below(static_cast<int>(run.size()) - 8)));
        const int r = random.Below(4);
        if (r == 0) search[8] = random.Text(1)[0];
        if (r == 1) search.back() = random.Text(1)[0];
        if (r == 2) search += random.Text(static_cast<size_t>(1 + random.Below(4)));
        add(search);
      }
      if (random.Below(2)) add(run.substr(0, static_cast<size_t>(2 + random.Below(7))));
      // One-byte entries behind them, so that the scans around the runs are dense:
      // the run's byte where no long one stands there, and the others.
      for (int n = random.Below(4); n > 0; --n) add(random.Text(1));
      break;
    }
    case FastPathKind::kLongReplacements:
      for (int n = 2 + random.Below(10); n > 0; --n) {
        add(random.Text(static_cast<size_t>(1 + random.Below(random.Below(2) ? 2 : 5))));
      }
      break;
  }
  return table;
}

// The engine on every path against the step model on each kind, with block sizes
// that put flush and refill points inside the scans that the shortcuts take.
TEST(BinaryModelTest, TablesAGroupDoesNotHoldAsItStandsMatchTheRule) {
  const int32_t kBufSizes[] = {256, 512, 1024, 4096};
  const FastPathKind kKinds[] = {FastPathKind::kFamilies, FastPathKind::kLongLate,
                                 FastPathKind::kLongReplacements, FastPathKind::kOneStartByte};
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    RandomCase random(13000 + seed);
    random.PickAlphabet();
    const FastPathKind kind = kKinds[seed % std::size(kKinds)];
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(4) == 0;
    const std::vector<BinaryEntry> table = FastPathTable(random, kind, random.Below(2) ? 64 : 255);
    const size_t n = static_cast<size_t>((2 + random.Below(4)) * (buf_size + 256) + random.Below(300));
    std::string input = random.Below(3) ? random.Runs(n) : random.Text(n, 1 + random.Below(2) * 9);
    // Stretches where the one start byte is rare between those where it is dense, so
    // that a run meets both and hands over from one way of taking its steps to the
    // other anywhere in a block.
    if (kind == FastPathKind::kOneStartByte && random.Below(2)) {
      for (size_t at = 0; at < n; at += static_cast<size_t>(64 + random.Below(1500))) {
        const std::string sparse = random.Text(static_cast<size_t>(20 + random.Below(700)), 200);
        input.replace(at, std::min(sparse.size(), n - at), sparse.substr(0, n - at));
      }
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", kind " << static_cast<int>(kind)
                                    << ", BufSize " << buf_size << ", " << table.size()
                                    << " entries, input " << n << (ignore_case ? ", ignore case" : ""));
    ExpectEveryPathFollowsTheModel({table, input, ignore_case, buf_size, BudgetFor(buf_size), "", false});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The same kinds as runs against steps: the input limit anywhere, the data's end
// just behind the longest entry's reach of a scan start, the output limit inside
// the scans whose steps write long replacements.
TEST(BinaryModelTest, RunTakesTheStepsOnTablesAGroupDoesNotHoldAsItStands) {
  const FastPathKind kKinds[] = {FastPathKind::kFamilies, FastPathKind::kLongLate,
                                 FastPathKind::kLongReplacements, FastPathKind::kOneStartByte};
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    RandomCase random(17000 + seed);
    random.PickAlphabet();
    const FastPathKind kind = kKinds[seed % std::size(kKinds)];
    const bool ignore_case = random.Below(4) == 0;
    const std::vector<BinaryEntry> table = FastPathTable(random, kind, 64);
    std::string data = random.Below(2) ? random.Runs(static_cast<size_t>(300 + random.Below(2000)))
                                       : random.Text(static_cast<size_t>(300 + random.Below(2000)));
    size_t longest = 0;
    for (const BinaryEntry& e : table) longest = std::max(longest, e.search.size());
    // The data ends in the first bytes of an entry, its rest behind it, so that a
    // look past the end would find it: mostly a head of eight bytes or more.
    const BinaryEntry* cut = &table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))];
    for (const BinaryEntry& e : table) {
      if (random.Below(2) && e.search.size() > cut->search.size()) cut = &e;
    }
    std::string behind;
    if (cut->search.size() >= 2) {
      const size_t most = cut->search.size() - 1;
      const size_t k = random.Below(3) && most >= 8 ? 8 + static_cast<size_t>(random.Below(static_cast<int>(most) - 7))
                                                    : 1 + static_cast<size_t>(random.Below(static_cast<int>(most)));
      data.replace(data.size() - k, k, cut->search.substr(0, k));
      behind = cut->search.substr(k);
    }
    const auto data_end = static_cast<int32_t>(data.size());
    // Starts such that the scans from them meet the last start from which every
    // entry ends before the data, data_end - longest - a scan, or start between it
    // and the last one that eight-byte heads alone would allow.
    const int32_t reach = data_end - static_cast<int32_t>(longest) - kScanWidth;
    const int where = random.Below(3);
    const int32_t first = std::max(
        0, where == 0   ? random.Below(100)
           : where == 1 ? reach - 64 * random.Below(3) - random.Below(8)
                        : data_end - 8 - kScanWidth - random.Below(static_cast<int>(longest)) - 7);
    const int32_t in_limit = random.Below(3) ? data_end : first + 8 + random.Below(data_end - first - 7);
    const int32_t out_limit = random.Below(2) ? 70 * data_end + 64 : 64 + random.Below(3000);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", kind " << static_cast<int>(kind));
    ExpectRunTakesTheStepsThatStepsTake(table, data, behind, ignore_case, first, in_limit, out_limit);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Entries of four bytes or more that begin with three bytes of one run and go their
// own ways behind them, on runs of that byte with the entries, and their first four
// bytes, standing in them: wherever a run stands every position's first three bytes
// are those of a place, and only its fourth byte and on tell the positions where a
// place may match from the others. Now and then a one-byte entry of another byte,
// so that the scans around the runs have steps that replace.
TEST(BinaryModelTest, LongEntriesThatBeginAsRunsDoMatchTheRule) {
  const int32_t kBufSizes[] = {256, 1024, 4096};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    RandomCase random(21000 + seed);
    random.PickAlphabet();
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const bool ignore_case = random.Below(5) == 0;
    const std::string run(3, random.Text(1)[0]);
    std::vector<BinaryEntry> table;
    for (int n = 1 + random.Below(random.Below(2) ? 3 : 40); n > 0; --n) {
      const size_t tail = static_cast<size_t>(1 + random.Below(random.Below(2) ? 5 : 29));
      table.push_back({run + random.Text(tail), random.Text(static_cast<size_t>(random.Below(9)))});
    }
    if (random.Below(2))
      table.push_back({random.Text(1), random.Text(static_cast<size_t>(random.Below(4)))});
    const size_t n =
        static_cast<size_t>((2 + random.Below(4)) * (buf_size + 256) + random.Below(300));
    std::string input = random.Runs(n);
    for (size_t at = static_cast<size_t>(random.Below(200)); at < n;
         at += static_cast<size_t>(1 + random.Below(300))) {
      const std::string& search =
          table[static_cast<size_t>(random.Below(static_cast<int>(table.size())))].search;
      const std::string piece =
          random.Below(3) ? search : search.substr(0, std::min<size_t>(4, search.size()));
      input.replace(at, std::min(piece.size(), n - at), piece.substr(0, n - at));
    }
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << ", BufSize " << buf_size << ", " << table.size()
                 << " entries, input " << n << (ignore_case ? ", ignore case" : ""));
    ExpectEveryPathFollowsTheModel(
        {table, input, ignore_case, buf_size, BudgetFor(buf_size), "", false});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Tables whose places share one third byte and whose entries of two bytes or more
// all stand behind it, so that the class scan asks the places' third byte with the
// pair: with each of the corner cases that must keep that test out of the scan's
// hard bits, since the steps taken one at a time (near every flush and refill
// point) read them. A byte whose one-byte entry writes more than one store behind
// places of every second byte, which makes every pair of it hard; a lone two; and
// neither. The input is mostly the places' first bytes, the third byte now and then.
TEST(BinaryModelTest, PlacesOfOneThirdByteBesideEntriesThatNeedEveryPairMatchTheRule) {
  const int32_t kBufSizes[] = {256, 512, 1024};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    RandomCase random(23000 + seed);
    std::vector<BinaryEntry> table;
    const int corner = static_cast<int>(seed % 3);
    if (corner == 0) {
      for (int second = 0; second < 256; ++second) {
        table.push_back(
            {std::string{'x', static_cast<char>(second), 'q'}, "<" + std::to_string(second)});
      }
      table.push_back({"x", std::string(17 + random.Below(40), 'L')});
    } else {
      for (const char* search : {"xyq", "xzq", "yyq", "yzqr"}) {
        table.push_back({search, "[" + std::string(search) + "]"});
      }
      if (corner == 1) table.insert(table.begin(), {"zy", "<two>"});
    }
    const int32_t buf_size = kBufSizes[random.Below(std::size(kBufSizes))];
    const size_t n =
        static_cast<size_t>((2 + random.Below(4)) * (buf_size + 256) + random.Below(300));
    static const char kBytes[] = "xxxxyyyzzqqr.";
    std::string input(n, '.');
    for (char& c : input) c = kBytes[random.Below(static_cast<int>(sizeof kBytes - 1))];
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", corner " << corner << ", BufSize "
                                    << buf_size << ", input " << n);
    ExpectEveryPathFollowsTheModel({table, input, false, buf_size, BudgetFor(buf_size), "", false});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The two models are written apart, and the whole-input one, which the fuzz target
// holds the engine to, tries at each position only the entries whose first byte
// stands there: it must give what the step-by-step one gives, folded or not.
TEST(BinaryModelTest, TheWholeInputModelGivesWhatTheStepModelGives) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomCase random(7000 + seed);
    random.PickAlphabet();
    const bool ignore_case = random.Below(2) == 0;
    const std::vector<BinaryEntry> table = random.Table();
    const std::string input = random.Text(static_cast<size_t>(random.Below(1500)));
    const testing::StepModelResult steps = testing::StepModel(input, table, ignore_case, 32768);
    const testing::ModelResult whole = testing::BinaryModel(input, table, ignore_case);
    EXPECT_EQ(whole.output, steps.output) << "seed " << seed;
    EXPECT_EQ(whole.replaced, steps.replaced) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zantrix
