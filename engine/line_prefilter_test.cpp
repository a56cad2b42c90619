#include "engine/line_prefilter.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/case_fold.h"
#include "tests/simd_levels.h"

namespace zantrix {
namespace {

std::string KernelName(SimdLevel level) { return std::string("level ") + SimdLevelName(level); }

// The clean run written the plainest way: whole CR LF lines from the front, each at
// most 255 characters, with no lone CR or LF and no place where a search string (as
// the line search compares) occurs. The engine may stop earlier, never later.
size_t LongestCleanRun(const std::string& text, const std::vector<std::string>& searches,
                       bool fold, int64_t* lines) {
  const std::string hay = fold ? UpCaseStr(text) : text;
  size_t start = 0;
  *lines = 0;
  for (;;) {
    const size_t cr = text.find('\r', start);
    if (cr == std::string::npos || cr + 1 >= text.size() || text[cr + 1] != '\n') break;
    if (cr - start > 255 || text.find('\n', start) < cr) break;
    bool match = false;
    for (const std::string& s : searches) {
      const size_t at = s.empty() ? std::string::npos : hay.find(s, start);
      match = match || (at != std::string::npos && at + s.size() <= cr);
    }
    if (match) break;
    start = cr + 2;
    ++*lines;
  }
  return start;
}

struct RunCase {
  const char* name;
  std::string text;
  std::vector<std::string> searches;
  bool fold;
  size_t bytes;  // of the clean run
  int64_t lines;
  size_t next;  // the length of the line behind it, when it stands whole
};

TEST(LinePrefilterTest, CleanRunStopsAtTheFirstLineLeftToTheLineSearch) {
  const std::string pad(62, '.');  // two bytes short of a 64-byte piece
  const RunCase cases[] = {
      {"all clean", "ab\r\ncd\r\n", {"x"}, false, 8, 2, CleanRun::kUnknown},
      {"empty lines", "\r\n\r\nab\r\n", {"x"}, false, 8, 3, CleanRun::kUnknown},
      {"a match", "ab\r\ncxd\r\nef\r\n", {"x"}, false, 4, 1, 3},
      {"a match in the first line", "xb\r\ncd\r\n", {"x"}, false, 0, 0, 2},
      {"a lone CR", "ab\r\ncd\ref\r\n", {"x"}, false, 4, 1, CleanRun::kUnknown},
      {"a lone LF", "ab\r\ncd\nef\r\n", {"x"}, false, 4, 1, 5},
      {"LF CR", "ab\r\n\n\r\n", {"x"}, false, 4, 1, 1},
      {"a CR at the end", "ab\r\ncd\r", {"x"}, false, 4, 1, CleanRun::kUnknown},
      {"no line end at the end", "ab\r\ncd", {"x"}, false, 4, 1, CleanRun::kUnknown},
      {"255 characters fit", std::string(255, 'a') + "\r\nb\r\n", {"x"}, false, 260, 2, CleanRun::kUnknown},
      {"256 do not", "b\r\n" + std::string(256, 'a') + "\r\nb\r\n", {"x"}, false, 3, 1, CleanRun::kUnknown},
      {"a long line over pieces", "b\r\n" + std::string(300, 'a') + "\r\n", {"x"}, false, 3, 1, CleanRun::kUnknown},
      {"CR LF across a piece edge", pad + "a\r\nbc\r\n", {"x"}, false, 69, 2, CleanRun::kUnknown},
      {"CR at a piece edge, lone", pad + "a\rc\r\n", {"x"}, false, 0, 0, CleanRun::kUnknown},
      {"LF at a piece edge, lone", pad + "ab\nd\r\n", {"x"}, false, 0, 0, 66},
      {"a match right behind a piece edge", pad + "\r\nx\r\n", {"x"}, false, 64, 1, 1},
      {"ignore case: the other case", "ab\r\ncXd\r\n", {"X"}, true, 4, 1, 3},
      {"ignore case: an accented pair", "ab\r\nc\x82\r\n", {"\x90"}, true, 4, 1, 2},
      {"without ignore case the case counts", "ab\r\ncXd\r\n", {"x"}, false, 9, 2, CleanRun::kUnknown},
      {"a longer string, begun only", "the\r\nthis\r\n", {"this"}, false, 5, 1, 4},
      {"an empty search never matches", "ab\r\n", {""}, false, 4, 1, CleanRun::kUnknown},
      {"no search strings", "ab\r\ncd\r\n", {}, false, 8, 2, CleanRun::kUnknown},
      {"a search with LF meets a lone LF", "ab\r\n\nx\r\n", {"\nx"}, false, 4, 1, 2},
      {"a match, its CR in the next piece", "x" + std::string(100, '.') + "\r\n", {"x"}, false, 0, 0,
       101},
      {"a match in a line of 255", "x" + std::string(254, '.') + "\r\n", {"x"}, false, 0, 0, 255},
      {"a match in a line of 256", "x" + std::string(255, '.') + "\r\n", {"x"}, false, 0, 0,
       CleanRun::kUnknown},
      {"a match, its CR the last byte", "ab\r\nx\r", {"x"}, false, 4, 1, CleanRun::kUnknown},
      {"a match, no CR at all", "ab\r\nx..", {"x"}, false, 4, 1, CleanRun::kUnknown},
  };
  for (SimdLevel kernel : testing::LevelsToTest()) {
    for (const RunCase& c : cases) {
      SCOPED_TRACE(KernelName(kernel) + ": " + c.name);
      std::vector<std::string_view> views(c.searches.begin(), c.searches.end());
      const LinePrefilter prefilter(views, c.fold, kernel);
      const CleanRun run = prefilter.FindCleanRun(c.text.data(), c.text.size());
      EXPECT_EQ(run.bytes, c.bytes);
      EXPECT_EQ(run.lines, c.lines);
      EXPECT_EQ(run.next, c.next);
    }
  }
}

// Random texts over the bytes that matter: every kernel's run is whole clean lines,
// and the kernels agree on every piece's bits and on every line's candidate places.
TEST(LinePrefilterTest, KernelsAgreeAndRunsAreClean) {
  std::mt19937 random(77);
  const std::string alphabet = std::string("abAB\x82\x90 ..........\r\n\r\n\r\n", 22);
  std::set<size_t> key_sizes;  // of the rounds whose longer strings went by their hashes
  int exact_rounds = 0;        // whose candidates are the occurrences themselves
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool fold = round % 2 == 0;
    std::vector<std::string> searches;
    int count = 1 + static_cast<int>(random() % (round % 3 == 0 ? 100 : 6));
    // Half the rounds, strings of four bytes or more as well, which go by their hashes
    // where the byte tables would let through too much: each begins with one of a
    // dozen stems (four dozen where only those are drawn), so that the text holds
    // places that begin like one and differ from it only in the bytes behind the
    // first four, or the first eight.
    const bool longer = round % 4 <= 1;
    // The longer strings of four bytes or more, of eight or more, or of twelve or
    // more, which the hashes look for at every fourth place only; with or without
    // strings of up to three bytes beside them. Only longer ones go by their hashes,
    // and so that their first bytes are too many for the byte tables, those rounds
    // have more stems.
    const size_t shortest = 4 * (1 + random() % 3);
    const bool only_longer = longer && random() % 2 == 0;
    std::vector<std::string> stems;
    for (int i = 0; i < (only_longer ? 48 : 12); ++i) {
      std::string stem(4 + random() % 5, 'a');
      for (char& c : stem) c = alphabet[random() % 7];
      stems.push_back(stem);
    }
    // Enough of them that the byte tables would let through too much.
    if (longer) count = 20 + static_cast<int>(random() % 80);
    // Now and then a table of one string, whose bytes may be compared as they are.
    if (!longer && round % 5 == 1) count = 1;
    for (int i = 0; i < count; ++i) {
      // Beside the longer strings, a few of three bytes, which leave the tables narrow.
      std::string s(longer ? 3 : 1 + random() % 4, 'a');
      for (char& c : s) c = alphabet[random() % 7];
      if (longer && (only_longer || random() % 16 != 0)) {
        s = stems[random() % stems.size()];
        const size_t tail = random() % 7;
        for (size_t k = 0; k < tail; ++k) s += alphabet[random() % 7];
        while (s.size() < shortest) s += alphabet[random() % 7];
      }
      searches.push_back(fold ? UpCaseStr(s) : s);
    }
    std::vector<std::string_view> views(searches.begin(), searches.end());
    std::string text(random() % 3000, '.');
    const int sparseness = 1 + static_cast<int>(random() % 200);
    for (char& c : text) {
      if (random() % static_cast<unsigned>(sparseness) == 0) {
        c = alphabet[random() % alphabet.size()];
      } else if (random() % 30 == 0) {
        c = '\r';
      }
    }
    // The stems and the strings themselves, whole or cut short, here and there.
    for (size_t at = 0; longer && at < text.size(); at += 1 + random() % 150) {
      const std::string& s = random() % 2 == 0 ? stems[random() % stems.size()]
                                               : searches[random() % searches.size()];
      const std::string piece = s.substr(0, s.size() - random() % 2);
      text.replace(at, std::min(piece.size(), text.size() - at), piece.substr(0, text.size() - at));
    }
    // Most CRs get their LF.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '\r' && random() % 10 != 0) text[i + 1] = '\n';
    }
    int64_t model_lines = 0;
    const size_t longest = LongestCleanRun(text, searches, fold, &model_lines);
    std::vector<CleanRun> runs;
    std::vector<std::vector<ChunkMasks>> masks;
    std::vector<LineCandidates> places;
    const std::string line = text.substr(0, 255);
    std::string padded = line + std::string(LinePrefilter::kPaddedLine - line.size(), 'a');
    for (SimdLevel kernel : testing::LevelsToTest()) {
      const LinePrefilter prefilter(views, fold, kernel);
      key_sizes.insert(prefilter.key_size());
      const CleanRun run = prefilter.FindCleanRun(text.data(), text.size());
      EXPECT_LE(run.bytes, longest);
      int64_t lines = 0;
      EXPECT_EQ(LongestCleanRun(text.substr(0, run.bytes), searches, fold, &lines), run.bytes);
      EXPECT_EQ(lines, run.lines);
      // The line behind the run is known exactly when it stands whole in the text.
      const size_t cr = text.find('\r', run.bytes);
      const bool whole = cr != std::string::npos && cr - run.bytes <= 255 &&
                         cr + 1 < text.size() && text[cr + 1] == '\n';
      EXPECT_EQ(run.next, whole ? cr - run.bytes : CleanRun::kUnknown);
      runs.push_back(run);
      masks.emplace_back();
      for (size_t at = 0; at < text.size(); at += LinePrefilter::kChunk) {
        masks.back().push_back(prefilter.Classify(text.data(), text.size(), at));
      }
      // The copy with its look, over the front of the text: the bytes as they are and
      // the pieces' candidate bits, those of places near its end read from behind it.
      const size_t count = text.empty() ? 0 : random() % (text.size() + 1);
      std::string copy(count, '?');
      std::vector<uint64_t> copied((count + 63) / 64, ~uint64_t{0});
      prefilter.CopyCandidates(text.data(), text.size(), count, copy.data(), copied.data());
      EXPECT_TRUE(copy == text.substr(0, count));
      for (size_t w = 0; w < copied.size(); ++w) {
        const size_t valid = std::min<size_t>(64, count - 64 * w);
        const uint64_t keep = valid == 64 ? ~uint64_t{0} : (uint64_t{1} << valid) - 1;
        EXPECT_EQ(copied[w], masks.back()[w].candidates & keep) << "piece " << w;
      }
      // A table of one short string, case not ignored: the candidates are exactly the
      // places where it occurs, overlapping ones too.
      if (prefilter.exact()) {
        ++exact_rounds;
        std::vector<uint64_t> occurs(copied.size(), 0);
        for (size_t at = text.find(searches[0]); at < count; at = text.find(searches[0], at + 1)) {
          occurs[at / 64] |= uint64_t{1} << (at % 64);
        }
        EXPECT_EQ(copied, occurs);
      }
      LineCandidates bits;
      prefilter.FindCandidates(padded.data(), line.size(), &bits);
      places.push_back(bits);
      // Every place where a search string occurs is a candidate.
      const std::string hay = fold ? UpCaseStr(line) : line;
      for (const std::string& s : searches) {
        for (size_t at = hay.find(s); at != std::string::npos; at = hay.find(s, at + 1)) {
          EXPECT_TRUE((bits[at / 64] >> (at % 64)) & 1U) << "no candidate at " << at;
        }
      }
    }
    for (size_t k = 1; k < runs.size(); ++k) {
      EXPECT_EQ(runs[k].bytes, runs[0].bytes);
      EXPECT_EQ(runs[k].lines, runs[0].lines);
      EXPECT_EQ(places[k], places[0]);
      for (size_t i = 0; i < masks[0].size(); ++i) {
        EXPECT_EQ(masks[k][i].cr, masks[0][i].cr);
        EXPECT_EQ(masks[k][i].lf, masks[0][i].lf);
        EXPECT_EQ(masks[k][i].candidates, masks[0][i].candidates);
      }
    }
  }
  EXPECT_EQ(key_sizes, (std::set<size_t>{0, 4, 8, 12}));
  EXPECT_GT(exact_rounds, 0);
}

}  // namespace
}  // namespace zantrix
