// The text engine against a plain model of a whole copy: lines read one by one by the
// line convention, every entry tried on every line from left to right, every match
// decided by the rules of the decisions, and one Esc check after every line. Inputs
// of many lines and several blocks, mostly lines that nothing matches (so that the
// engine copies runs of them at once), with lone CRs and LFs, long lines, empty
// lines, a Ctrl-Z and a last line without its end placed at and across the block
// boundaries; keys typed ahead, scripted answers and random draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "config/pair_table.h"
#include "lines/text_reader.h"
#include "console/case_fold.h"
#include "engine/line_prefilter.h"
#include "engine/text_engine.h"
#include "platform/fake_platform.h"
#include "tests/engine_jobs.h"
#include "tests/simd_levels.h"

namespace zantrix {
namespace {

constexpr int kEsc = 27;
constexpr size_t kMaxLine = 255;
constexpr size_t kBlock = TextReader::kBufferSize;

struct Settings {
  bool ignore_case = false;
  bool reverse = false;
  int confirm = 0;    // 0 replace, 1 ask
  int char_mode = 0;  // 0 none, 1 word starts, 2 word ends
  int verbosity = 1;
};

struct Result {
  std::string output;
  std::string console;
  int64_t replaced = 0;
  int64_t skipped = 0;
  int64_t lines = 0;
  bool stopped = false;
  int64_t lines_cut = 0;
  int64_t first_cut_line = 0;
  bool lone_lf_seen = false;
  size_t keys_left = 0;
  size_t draws_left = 0;
};

// A key as the fake holds it: typed ahead (seen by the Esc poll) or an answer that
// only a question reads.
struct Key {
  int code;
  bool typed_ahead;
};

// The whole copy, one step at a time in the order the rules give.
class Model {
 public:
  Model(const std::vector<ReplacementPair>& pairs, const Settings& settings,
        std::deque<Key> keys, std::deque<int> draws)
      : pairs_(pairs), s_(settings), keys_(std::move(keys)), draws_(std::move(draws)) {
    confirm_ = settings.confirm;
    for (const ReplacementPair& pair : pairs) {
      searches_.push_back(s_.ignore_case ? UpCaseStr(pair.search) : pair.search);
    }
  }

  Result Run(const std::string& input) {
    Result r;
    size_t p = 0;
    const size_t n = input.size();
    while (p < n && input[p] != TextReader::kCtrlZ) {
      std::string line;
      size_t length = 0;
      while (p < n && input[p] != '\r' && input[p] != TextReader::kCtrlZ) {
        if (line.size() < kMaxLine) line += input[p];
        ++length;
        ++p;
      }
      if (p < n && input[p] == '\r') {
        ++p;
        if (p < n && input[p] == '\n') ++p;
      }
      ++r.lines;
      line_number_ = r.lines;
      if (length > kMaxLine && r.lines_cut++ == 0) r.first_cut_line = r.lines;
      if (!line.empty()) {
        std::string folded = s_.ignore_case ? UpCaseStr(line) : std::string();
        for (size_t i = 0; i < pairs_.size(); ++i) RunPair(pairs_[i], searches_[i], &line, &folded);
      }
      r.output += line + "\r\n";
      if (!keys_.empty() && keys_.front().typed_ahead) {
        const int key = keys_.front().code;
        keys_.pop_front();
        if (key == kEsc) {
          if (s_.verbosity == 0) {
            r.stopped = true;
            break;
          }
          console_ += "* ESC pressed. Exit program? [y/n] ";
          if (Answer("NY") == 'Y') {
            r.stopped = true;
            break;
          }
        }
      }
    }
    // A lone LF anywhere in the text (read to its end unless stopped).
    const size_t text_end = std::min(input.find(TextReader::kCtrlZ), n);
    for (size_t i = 0; i < text_end; ++i) {
      r.lone_lf_seen = r.lone_lf_seen || (input[i] == '\n' && (i == 0 || input[i - 1] != '\r'));
    }
    r.console = console_;
    r.replaced = replaced_;
    r.skipped = skipped_;
    r.keys_left = keys_.size();
    r.draws_left = draws_.size();
    return r;
  }

 private:
  char Answer(const std::string& set) {
    for (;;) {
      if (keys_.empty()) throw std::logic_error("the model ran out of keys");
      const int key = keys_.front().code;
      keys_.pop_front();
      if (key < 0 || key > 255) continue;
      const char folded = UpCaseChar(static_cast<char>(key));
      if (set.find(folded) == std::string::npos) continue;
      console_ += std::string(1, folded) + "\n";
      return folded;
    }
  }

  int ActionFor(uint8_t mode) const {
    if (confirm_ == 2) return 2;
    switch (mode) {
      case 0: return confirm_;
      case 1: return 1;
      case 2: return 0;
      case 3: return s_.reverse ? 1 : confirm_;
      case 4: return 3;
      case 5: return s_.reverse ? 3 : confirm_;
      case 6: return 4;
      case 7: return s_.reverse ? 4 : confirm_;
      default: return mode >= 101 && mode <= 199 ? mode : 2;
    }
  }

  template <typename Context>
  void Report(const Context& context, const std::string& tail) {
    if (s_.verbosity >= 2) {
      console_ += "Line #" + std::to_string(line_number_) + ":  " + context() + tail + "\n";
    }
  }

  // context() gives the ContextText; it is made only when a line shows it.
  template <typename Context>
  bool Decide(int* action, size_t prefix, size_t suffix, const Context& context) {
    if (s_.char_mode == 1 && prefix > 0) *action = 2;
    if (s_.char_mode == 2 && suffix > 0) *action = 2;
    if (*action == 3) *action = suffix == 0 ? 1 : confirm_;
    if (*action == 4) *action = prefix == 0 ? 1 : confirm_;
    bool replaced = false;
    if (*action == 0) {
      replaced = true;
      Report(context, confirm_ == 1 ? "  F_Replaced" : "");
    } else if (*action == 1) {
      console_ += "Line #" + std::to_string(line_number_) + ":  " + context() + "  [y/n/a/q] ";
      switch (Answer("ANQY")) {
        case 'Y': replaced = true; break;
        case 'A': confirm_ = 0; *action = 0; replaced = true; break;
        case 'Q': confirm_ = 2; *action = 2; break;
        default: break;
      }
    } else if (*action >= 101 && *action <= 199) {
      if (draws_.empty()) throw std::logic_error("the model ran out of draws");
      replaced = draws_.front() < *action - 100;
      draws_.pop_front();
      Report(context, replaced ? "  R_Replaced" : "  R_Skipped");
    } else {
      Report(context, "  Skipped");
    }
    if (s_.char_mode != 0) *action = confirm_;
    return replaced;
  }

  // search: the pair's search string, upper-cased under ignore case.
  // folded: the line upper-cased, under ignore case.
  void RunPair(const ReplacementPair& pair, const std::string& search, std::string* line,
               std::string* folded) {
    int action = ActionFor(pair.mode);
    size_t offset = 0;
    while (!search.empty()) {
      const std::string& hay = s_.ignore_case ? *folded : *line;
      const size_t pos = offset < hay.size() ? hay.find(search, offset) : std::string::npos;
      if (pos == std::string::npos) return;
      const size_t end = pos + search.size();
      size_t prefix = 0;
      while (prefix < pos && (*line)[pos - 1 - prefix] != ' ') ++prefix;
      size_t suffix = 0;
      while (end + suffix < line->size() && (*line)[end + suffix] != ' ') ++suffix;
      auto context = [&] {
        const std::string before = line->substr(pos - prefix, prefix);
        const std::string after = line->substr(end, suffix);
        return ("\"" + before + line->substr(pos, search.size()) + after + "\"  ==>  \"" + before +
                pair.replacement + after + "\"")
            .substr(0, kMaxLine);
      };
      if (Decide(&action, prefix, suffix, context)) {
        *line = (line->substr(0, pos) + pair.replacement + line->substr(end)).substr(0, kMaxLine);
        if (s_.ignore_case) *folded = UpCaseStr(*line);
        ++replaced_;
        offset = pos + pair.replacement.size();
      } else {
        ++skipped_;
        offset = end;
      }
    }
  }

  const std::vector<ReplacementPair>& pairs_;
  std::vector<std::string> searches_;
  const Settings s_;
  std::deque<Key> keys_;
  std::deque<int> draws_;
  int confirm_ = 0;
  int64_t line_number_ = 0;
  int64_t replaced_ = 0;
  int64_t skipped_ = 0;
  std::string console_;
};

class RandomRun {
 public:
  explicit RandomRun(uint32_t seed) : rng_(seed), long_rng_(seed ^ 0x9e3779b9U) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937& engine() { return rng_; }
  bool OneIn(int n) { return Below(n) == 0; }

  // Letters that entries look for (with their other cases and an accented pair) and
  // filler that none holds; blanks make words for the word-edge switches.
  char MatchByte() {
    static const char kBytes[] = {'a', 'b', 'A', 'B', '\x82', '\x90', ' '};
    return kBytes[Below(sizeof kBytes)];
  }
  char Filler() {
    static const char kBytes[] = {'x', 'y', 'z', '.', ' ', ' ', '\t', '\x81'};
    return kBytes[Below(sizeof kBytes)];
  }

  std::string SearchString() {
    std::string s(static_cast<size_t>(1 + Below(4)), ' ');
    for (char& c : s) c = MatchByte();
    if (OneIn(25)) s[static_cast<size_t>(Below(static_cast<int>(s.size())))] = '\n';
    if (OneIn(40)) s = "";
    return s;
  }
  // Now and then made of the letters entries look for, so that a replacement makes
  // a later entry's occurrence with its neighbours.
  std::string Replacement() {
    if (OneIn(4)) return SearchString();
    std::string s(static_cast<size_t>(OneIn(15) ? 30 + Below(226) : Below(6)), ' ');
    for (char& c : s) c = OneIn(2) ? MatchByte() : Filler();
    return s;
  }
  // Now and then an entry becomes a long one: a stem of eight letters (or as many as
  // asked for) that all long entries of the run share, and up to six more, so that a
  // line holds one long entry where another differs from it only after its stem. The
  // draws come from a generator of their own, which leaves every other draw of the
  // run as it was. With apart, the letters are ones of the filler, which no short
  // entry holds, so that a long entry's match overlaps no other match.
  void Lengthen(std::vector<ReplacementPair>* pairs, size_t stem = 8, bool apart = false) {
    if (LongBelow(3) != 0) return;
    long_bytes_ = apart ? kApartBytes : kLongBytes;
    stem_.assign(stem, ' ');
    for (char& c : stem_) c = long_bytes_[LongBelow(sizeof kLongBytes)];
    for (ReplacementPair& pair : *pairs) {
      if (LongBelow(6) != 0) continue;
      pair.search = stem_.substr(0, stem - 1 + static_cast<size_t>(LongBelow(2))) + LongTail();
    }
  }
  uint8_t Mode() {
    static const uint8_t kModes[] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 101, 150, 199, 200};
    return kModes[Below(sizeof kModes)];
  }

  // Tables as they mostly are: every match replaced without a word, the text keeping
  // its length, and now and then an entry skipped, asked, drawn, or replaced by text
  // of another length; or, all plain, only replaced and skipped.
  uint8_t PlainMode(bool all_plain) {
    static const uint8_t kModes[] = {0, 0, 0, 0, 0, 0, 0, 2, 2, 8, 200, 3, 1, 150};
    static const uint8_t kPlainModes[] = {0, 0, 0, 2, 8};
    return all_plain ? kPlainModes[Below(sizeof kPlainModes)] : kModes[Below(sizeof kModes)];
  }
  // As long as the search string: mostly of bytes that no entry looks for, so that it
  // makes no occurrence; or of the bytes entries look for, or the search string in
  // the other case, which may make one; now and then longer or shorter. All plain,
  // only the first.
  std::string PlainReplacement(const std::string& search, bool all_plain) {
    static const char kOther[] = {'1', '2', '3', '-'};
    const int kind = all_plain ? 2 + Below(6) : Below(12);
    if (kind == 0) return Replacement();
    std::string s = search;
    if (kind == 1) s.resize(static_cast<size_t>(Below(7)));
    for (char& c : s) {
      if (kind <= 7) {
        c = kOther[Below(sizeof kOther)];
      } else if (kind <= 9) {
        c = MatchByte();
      } else {
        c = c == 'a' ? 'A' : c == 'A' ? 'a' : c == 'b' ? 'B' : c == 'B' ? 'b' : c;
      }
    }
    return s;
  }
  // No report lines and no word-edge switch, so that the entries' matches need no
  // look at the line around them; now and then confirmation, but not all plain.
  Settings PlainSettings(bool all_plain) {
    Settings s;
    s.ignore_case = OneIn(3);
    s.reverse = OneIn(4);
    s.confirm = OneIn(5) && !all_plain ? 1 : 0;
    s.verbosity = Below(2);
    return s;
  }

  // One line with its end: mostly lines that no entry matches, now and then one of
  // the edges the engine must leave to its line path.
  // aligned: lines of 64 bytes with their ends and no edges, so that whole blocks
  // of lines fill the reader's blocks exactly.
  std::string Piece(int density, bool near_edge, bool aligned) {
    std::string line(static_cast<size_t>(aligned ? 62 : Below(60)), ' ');
    for (char& c : line) c = density > 0 && OneIn(density) ? MatchByte() : Filler();
    const int edge = aligned ? 100 : Below(near_edge ? 12 : 200);
    switch (edge) {
      case 0: return line + "\r";                                    // a lone CR
      case 1: return line + "\n" + line + "\r\n";                    // a lone LF
      case 2: return std::string(256 + Below(300), 'x') + "\r\n";    // cut to 255
      case 3: return std::string(255, 'y') + "\r\n";                 // just fits
      case 4: return "\r\n";                                         // empty
      case 5: return line + "\r\r\n";                                // a lone CR, then empty
      case 6: return "\n\r\n";                                       // a lone LF alone
      default:
        // Lines of the run's long entries, or of what only begins like one.
        if (!stem_.empty() && !aligned && LongBelow(3) == 0) {
          line.insert(static_cast<size_t>(LongBelow(static_cast<int>(line.size()) + 1)),
                      stem_ + LongTail());
        }
        return line + "\r\n";
    }
  }

  // blocks: how many whole reader blocks the input spans at least.
  std::string Input(int blocks) {
    const size_t size = blocks == 0 ? static_cast<size_t>(Below(20000))
                                    : static_cast<size_t>(blocks) * kBlock + static_cast<size_t>(Below(4000));
    static const int kDensity[] = {0, 2000, 300, 40, 4};
    const int density = kDensity[Below(sizeof kDensity / sizeof kDensity[0])];
    const bool aligned = blocks > 0 && OneIn(4);
    std::string input;
    while (input.size() < size) {
      const size_t to_edge = kBlock - input.size() % kBlock;
      input += Piece(density, to_edge < 600 || input.size() % kBlock < 300, aligned);
    }
    if (OneIn(3)) input.resize(input.size() - 1 - static_cast<size_t>(Below(3)));  // no line end
    if (OneIn(5)) {
      // A Ctrl-Z ends the text, near a block edge or anywhere.
      size_t at = static_cast<size_t>(Below(static_cast<int>(input.size()) + 1));
      if (input.size() > kBlock && OneIn(2)) at = kBlock - 3 + static_cast<size_t>(Below(6));
      input.insert(std::min(at, input.size()), 1, TextReader::kCtrlZ);
    }
    return input;
  }

  Settings PickSettings() {
    Settings s;
    s.ignore_case = OneIn(3);
    s.reverse = OneIn(4);
    s.confirm = OneIn(4) ? 1 : 0;
    s.char_mode = OneIn(3) ? 1 + Below(2) : 0;
    s.verbosity = Below(4);
    return s;
  }

  std::deque<Key> Keys() {
    std::deque<Key> keys;
    const int typed = OneIn(2) ? Below(8) : 0;
    static const int kTyped[] = {'x', 'n', 'y', kEsc, kEsc, 'q', kKeyNoCharacter};
    for (int i = 0; i < typed; ++i) keys.push_back({kTyped[Below(std::size(kTyped))], true});
    // Mostly y and n, so that questions go on; a and q now and then. A q ends the
    // questions for good in the end, and the Esc question still finds its answers.
    const std::string answers = OneIn(3) ? "yn" : "ynYNaqz";
    for (int i = 0; i < 3000; ++i) {
      keys.push_back({answers[static_cast<size_t>(Below(static_cast<int>(answers.size())))], false});
    }
    keys.push_back({'q', false});
    for (int i = 0; i < 100; ++i) keys.push_back({OneIn(2) ? 'n' : 'y', false});
    return keys;
  }

  std::deque<int> Draws(size_t count) {
    std::deque<int> draws;
    for (size_t i = 0; i < count; ++i) draws.push_back(Below(100));
    return draws;
  }

  // Lines made of the table's own strings, searched and replaced, the letters entries
  // look for and filler: dense in matches, matches inside and across each other, and
  // now and then a line of 240 to 256 characters, which a growing replacement takes to
  // 255 and past it. blocks: as for Input.
  // With edges, now and then a lone LF in a line and a Ctrl-Z in the text, which the
  // runs of whole lines must leave to the line path.
  std::string ShapeInput(const std::vector<ReplacementPair>& pairs, int blocks, bool edges = false) {
    const size_t size = blocks == 0 ? static_cast<size_t>(Below(12000))
                                    : static_cast<size_t>(blocks) * kBlock + static_cast<size_t>(Below(4000));
    std::string input;
    while (input.size() < size) {
      const size_t length = OneIn(6) ? 240 + static_cast<size_t>(Below(17)) : static_cast<size_t>(Below(70));
      std::string line;
      while (line.size() < length) {
        const int what = Below(8);
        const ReplacementPair& pair = pairs[static_cast<size_t>(Below(static_cast<int>(pairs.size())))];
        if (what <= 2) {
          line += pair.search;
        } else if (what == 3) {
          line += pair.replacement.substr(0, 8);
        } else if (what == 4 && !stem_.empty()) {
          line += stem_ + LongTail();
        } else if (what <= 6) {
          line += MatchByte();
        } else {
          line += Filler();
        }
      }
      if (!OneIn(8)) line.resize(length);
      if (edges && OneIn(60)) line.insert(static_cast<size_t>(Below(static_cast<int>(line.size()) + 1)), 1, '\n');
      input += line + (OneIn(100) ? "\r" : "\r\n");
    }
    if (OneIn(4)) input.resize(input.size() - 1 - static_cast<size_t>(Below(3)));  // no line end
    if (edges && OneIn(3)) {
      input.insert(static_cast<size_t>(Below(static_cast<int>(input.size()) + 1)), 1, TextReader::kCtrlZ);
    }
    return input;
  }

 private:
  static constexpr char kLongBytes[] = {'a', 'b', 'A'};
  static constexpr char kApartBytes[] = {'x', 'y', 'z'};
  static_assert(sizeof kApartBytes == sizeof kLongBytes);
  int LongBelow(int n) { return std::uniform_int_distribution<int>(0, n - 1)(long_rng_); }
  std::string LongTail() {
    std::string tail(static_cast<size_t>(LongBelow(7)), ' ');
    for (char& c : tail) c = long_bytes_[LongBelow(sizeof kLongBytes)];
    return tail;
  }

  std::mt19937 rng_;
  std::mt19937 long_rng_;
  std::string stem_;  // the head of the run's long entries, or empty
  const char* long_bytes_ = kLongBytes;  // the letters of the long entries
};

Result RunEngine(const std::string& input, const std::vector<ReplacementPair>& pairs,
                 const Settings& s, const std::deque<Key>& keys, const std::deque<int>& draws,
                 SimdLevel level) {
  FakePlatform platform;
  testing::EngineRun job(platform);
  job.simd = level;
  job.settings.ignore_case = s.ignore_case;
  job.settings.reverse = s.reverse;
  job.settings.confirm_state = static_cast<ConfirmState>(s.confirm);
  job.settings.char_mode = static_cast<CharMode>(s.char_mode);
  job.settings.verbosity = static_cast<Verbosity>(s.verbosity);
  for (const ReplacementPair& p : pairs) {
    EXPECT_TRUE(job.table.StorePair({p.mode, p.search, p.replacement}, false));
  }
  for (const Key& key : keys) {
    if (key.typed_ahead) {
      platform.KeyAfterPolls(0, key.code);
    } else {
      platform.KeyAfterPolls(1 << 30, key.code);
    }
  }
  platform.random_draws = draws;
  platform.files["in"] = input;
  job.OpenFiles();
  Result r;
  r.stopped = ProcessTextFile(job.Text()) == OutcomeCode::kStopped;
  r.output = platform.files["out"];
  r.console = platform.out;
  r.replaced = job.counters.replaced;
  r.skipped = job.counters.skipped;
  r.lines = job.counters.lines_read;
  r.lines_cut = job.counters.lines_cut;
  r.first_cut_line = job.counters.first_cut_line;
  r.lone_lf_seen = job.counters.lone_lf_seen;
  r.keys_left = platform.keys.size();
  r.draws_left = platform.random_draws.size();
  return r;
}

void ExpectSame(const Result& actual, const Result& expected) {
  EXPECT_EQ(actual.stopped, expected.stopped);
  EXPECT_EQ(actual.lines, expected.lines);
  EXPECT_EQ(actual.replaced, expected.replaced);
  EXPECT_EQ(actual.skipped, expected.skipped);
  EXPECT_EQ(actual.lines_cut, expected.lines_cut);
  EXPECT_EQ(actual.first_cut_line, expected.first_cut_line);
  // How much of the text was looked at for lone LFs when the run stopped depends on
  // the reader's blocks; at the end of the text, all of it was.
  if (!expected.stopped) {
    EXPECT_EQ(actual.lone_lf_seen, expected.lone_lf_seen);
  }
  EXPECT_EQ(actual.keys_left, expected.keys_left);
  EXPECT_EQ(actual.draws_left, expected.draws_left);
  ASSERT_EQ(actual.output.size(), expected.output.size());
  ASSERT_TRUE(actual.output == expected.output) << "the outputs differ";
  ASSERT_TRUE(actual.console == expected.console) << "the console lines differ";
}

// One run of the engine against the model, with the rest of the run's draws.
// make_input: the input, made after the keys are drawn.
template <typename MakeInput>
void CheckRunOn(SimdLevel level, uint32_t seed, RandomRun& random,
                const std::vector<ReplacementPair>& pairs, const Settings& settings,
                const MakeInput& make_input) {
  const std::deque<Key> keys = random.Keys();
  const std::string input = make_input();
  const std::deque<int> draws = random.Draws(input.size() * 2 + 1000);
  SCOPED_TRACE(::testing::Message()
               << "seed " << seed << ", " << pairs.size() << " entries, input " << input.size()
               << (settings.ignore_case ? ", /u" : "") << (settings.reverse ? ", /r" : "")
               << (settings.confirm ? ", /c" : "") << ", char mode " << settings.char_mode
               << ", verbosity " << settings.verbosity);
  const Result expected = Model(pairs, settings, keys, draws).Run(input);
  ExpectSame(RunEngine(input, pairs, settings, keys, draws, level), expected);
}

void CheckRun(SimdLevel level, uint32_t seed, RandomRun& random,
              const std::vector<ReplacementPair>& pairs, const Settings& settings, int blocks) {
  CheckRunOn(level, seed, random, pairs, settings, [&] { return random.Input(blocks); });
}

void CheckRandomRuns(SimdLevel level, uint32_t first_seed, uint32_t last_seed) {
  SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
  for (uint32_t seed = first_seed; seed <= last_seed; ++seed) {
    RandomRun random(seed);
    // A few inputs of several blocks; many small ones, which cost less to check.
    const int blocks = random.OneIn(5) ? 1 + random.Below(2) : 0;
    // Entries searched one by one, through the index at the candidate places, and
    // through the index alone.
    const int kind = random.Below(3);
    const int count = kind == 0   ? 1 + random.Below(4)
                      : kind == 1 ? 5 + random.Below(60)
                                  : 65 + random.Below(blocks > 0 ? 20 : 100);
    std::vector<ReplacementPair> pairs;
    for (int i = 0; i < count; ++i) {
      pairs.push_back({random.SearchString(), random.Replacement(), random.Mode()});
    }
    random.Lengthen(&pairs);
    const Settings settings = random.PickSettings();
    CheckRun(level, seed, random, pairs, settings, blocks);
  }
}

// Tables of entries whose matches are replaced without a word by text of their own
// length, mixed with a few that are not or all plain, on lines where matches touch
// and overlap.
void CheckPlainRuns(SimdLevel level, uint32_t first_seed, uint32_t last_seed) {
  SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
  for (uint32_t seed = first_seed; seed <= last_seed; ++seed) {
    RandomRun random(seed);
    const bool all_plain = random.OneIn(2);
    const int blocks = random.OneIn(8) ? 1 : 0;
    const int count = random.OneIn(2) ? 5 + random.Below(60) : 65 + random.Below(60);
    std::vector<ReplacementPair> pairs(static_cast<size_t>(count));
    for (ReplacementPair& pair : pairs) pair.search = random.SearchString();
    // Long entries that differ after their first eight bytes, or their first sixteen.
    const size_t stem = random.OneIn(2) ? 8 : 16;
    random.Lengthen(&pairs, stem, random.OneIn(2));
    for (ReplacementPair& pair : pairs) {
      pair.replacement = random.PlainReplacement(pair.search, all_plain);
      pair.mode = random.PlainMode(all_plain);
    }
    // Now and then all plain but one entry that asks or draws, of any length or of a
    // single byte.
    if (all_plain && random.OneIn(2)) {
      ReplacementPair& odd = pairs[static_cast<size_t>(random.Below(count))];
      if (random.OneIn(2)) odd.search = std::string(1, random.MatchByte());
      odd.mode = random.OneIn(2) ? 1 : 150;
    }
    CheckRun(level, seed, random, pairs, random.PlainSettings(all_plain), blocks);
  }
}

// The shapes of table whose lines the engine does without looking at every entry:
// one-byte entries (with bytes that repeat and entries that skip), one-byte entries
// inside longer ones in either order, replacements that grow or shrink the line up to
// and past 255, case ignored with replacements that differ from their match only in
// case (accented pairs too), long entries that differ after sixteen bytes, and
// families of forty and more that share their first three or four bytes. Mostly every
// entry plain, now and then one that asks or draws.
std::vector<ReplacementPair> ShapeTable(RandomRun& random, int shape, bool* ignore_case) {
  static const char kOther[] = {'1', '2', '3', '-'};
  auto other = [&](size_t n) {
    std::string s(n, ' ');
    for (char& c : s) c = kOther[random.Below(sizeof kOther)];
    return s;
  };
  // The search string in the other case, which case ignored sees as the same.
  auto swapped = [&](const std::string& search) {
    std::string s = search;
    for (char& c : s) {
      c = c == 'a' ? 'A' : c == 'A' ? 'a' : c == 'b' ? 'B' : c == 'B' ? 'b' : c == '\x82' ? '\x90'
                                                                            : c == '\x90' ? '\x82' : c;
    }
    return s;
  };
  const int count = random.OneIn(3) ? 5 + random.Below(60) : 65 + random.Below(60);
  std::vector<ReplacementPair> pairs;
  switch (shape) {
    case 0:  // one byte each, bytes repeated
      for (int i = 0; i < count; ++i) {
        const std::string search(1, random.OneIn(3) ? random.Filler() : random.MatchByte());
        const int kind = random.Below(8);
        const std::string replacement = kind == 0   ? search
                                        : kind == 1 ? swapped(search)
                                        : kind == 2 ? std::string(1, random.MatchByte())
                                                    : other(1);
        pairs.push_back({search, replacement, random.PlainMode(true)});
      }
      break;
    case 1:  // one byte inside a longer entry, before it or after it
      for (int i = 0; i < count; i += 2) {
        std::string word = random.SearchString();
        if (word.size() < 2) word += random.MatchByte();
        const std::string single(1, word[static_cast<size_t>(random.Below(static_cast<int>(word.size())))]);
        ReplacementPair longer{word, other(word.size()), random.PlainMode(true)};
        ReplacementPair one{single, other(1), random.PlainMode(true)};
        if (random.OneIn(2)) std::swap(longer, one);
        pairs.push_back(longer);
        pairs.push_back(one);
      }
      break;
    case 2: {  // growing and shrinking; now and then a table that deletes too
      const bool deletes = random.OneIn(4);
      for (int i = 0; i < count; ++i) {
        const std::string search = random.SearchString();
        const size_t n = search.size();
        const size_t length = random.OneIn(2)               ? n + 1 + static_cast<size_t>(random.Below(4))
                              : deletes && random.OneIn(3) ? 0
                                                           : 1 + static_cast<size_t>(random.Below(static_cast<int>(std::max<size_t>(n, 1))));
        pairs.push_back({search, other(length), random.PlainMode(true)});
      }
      break;
    }
    case 3:  // case ignored, replacements that differ in case only
      *ignore_case = true;
      for (int i = 0; i < count; ++i) {
        const std::string search = random.SearchString();
        const int kind = random.Below(5);
        const std::string replacement = kind <= 1   ? swapped(search)
                                        : kind == 2 ? search
                                        : kind == 3 ? UpCaseStr(search)
                                                    : other(search.size());
        pairs.push_back({search, replacement, random.PlainMode(true)});
      }
      break;
    case 4:  // long entries that differ after sixteen bytes
      for (int i = 0; i < count; ++i) {
        const std::string search = random.SearchString();
        pairs.push_back({search, other(search.size()), random.PlainMode(true)});
      }
      random.Lengthen(&pairs, 16, random.OneIn(2));
      for (ReplacementPair& pair : pairs) pair.replacement = other(pair.search.size());
      break;
    case 6: {  // words with every piece of them, as a table of every word length has
      while (static_cast<int>(pairs.size()) < count) {
        std::string word(static_cast<size_t>(2 + random.Below(7)), ' ');
        for (char& c : word) c = random.OneIn(5) ? random.Filler() : random.MatchByte();
        std::vector<std::string> pieces;
        for (size_t from = 0; from < word.size(); ++from) {
          for (size_t n = 1; from + n <= word.size(); ++n) {
            if (n == word.size() || random.OneIn(3)) pieces.push_back(word.substr(from, n));
          }
        }
        std::shuffle(pieces.begin(), pieces.end(), random.engine());
        for (const std::string& search : pieces) {
          const int kind = random.Below(6);
          const std::string replacement = kind == 0   ? search
                                          : kind == 1 ? swapped(search)
                                          : kind == 2 ? UpCaseStr(search)
                                                      : other(search.size());
          pairs.push_back({search, replacement, random.PlainMode(true)});
        }
      }
      if (random.OneIn(2)) *ignore_case = true;
      break;
    }
    case 8: {  // words of every length down to single bytes, none holding a blank
      static const char kWordBytes[] = {'a', 'b', 'A', 'B', '\x82', '\x90', 'x', 'y'};
      while (static_cast<int>(pairs.size()) < count) {
        std::string word(static_cast<size_t>(1 + random.Below(random.OneIn(4) ? 20 : 8)), ' ');
        for (char& c : word) c = kWordBytes[random.Below(sizeof kWordBytes)];
        pairs.push_back({word, other(word.size()), random.PlainMode(true)});
        // A long word's twin that differs from it only late.
        if (word.size() > 9 && random.OneIn(2)) {
          std::string twin = word;
          twin[static_cast<size_t>(9 + random.Below(static_cast<int>(word.size()) - 9))] ^= 1;
          pairs.push_back({twin, other(twin.size()), random.PlainMode(true)});
        }
        for (size_t from = 0; from < word.size(); ++from) {
          for (size_t n = 1; from + n < word.size(); ++n) {
            if (!random.OneIn(4)) continue;
            const std::string search = word.substr(from, n);
            const int kind = random.Below(5);
            const std::string replacement = kind == 0   ? search
                                            : kind == 1 ? swapped(search)
                                            : kind == 2 ? UpCaseStr(search)
                                                        : other(search.size());
            pairs.push_back({search, replacement, random.PlainMode(true)});
          }
        }
      }
      std::shuffle(pairs.begin(), pairs.end(), random.engine());
      if (random.OneIn(2)) *ignore_case = true;
      break;
    }
    case 9: {  // one byte each, all plain: kept in length, or now and then grown
      // A replacement in the other case makes an occurrence of a later entry unless
      // case is ignored: each entry then asks for the line path.
      *ignore_case = random.OneIn(3);
      // A byte that a later entry looks for again would find itself in a grown
      // replacement: growing tables look for each byte once.
      const bool grows = !random.OneIn(3);
      // An LF too, which a line holds only where it is a lone one.
      std::string bytes = "abAB\x82\x90 xyz.\t\x81\n";
      std::shuffle(bytes.begin(), bytes.end(), random.engine());
      for (int i = 0; i < (grows ? std::min<int>(count, static_cast<int>(bytes.size())) : count); ++i) {
        const std::string search(1, grows                ? bytes[static_cast<size_t>(i)]
                                    : random.OneIn(12) ? '\n'
                                    : random.OneIn(3) ? random.Filler()
                                                      : random.MatchByte());
        const int kind = random.Below(8);
        std::string replacement = kind == 0                  ? search
                                  : kind == 1 && *ignore_case ? swapped(search)
                                                              : other(1);
        // A mark and what follows it, or more; now and then a replacement that is
        // long on its own, which takes a line past 255 characters at once.
        if (grows && random.OneIn(2)) {
          replacement = search + other(random.OneIn(20) ? 20 + random.Below(236) : 1 + random.Below(3));
        }
        pairs.push_back({search, replacement, random.PlainMode(true)});
      }
      break;
    }
    case 7: {  // distinct two-byte entries that keep the length, in runs like "aaa" and "aba"
      std::vector<std::string> seen;
      for (int i = 0; i < count && seen.size() < 40; ++i) {
        std::string search(2, ' ');
        for (char& c : search) c = random.OneIn(6) ? random.Filler() : random.MatchByte();
        if (std::find(seen.begin(), seen.end(), search) != seen.end()) continue;
        seen.push_back(search);
        const int kind = random.Below(5);
        const std::string replacement = kind == 0   ? search
                                        : kind == 1 ? swapped(search)
                                        : kind == 2 ? UpCaseStr(search)
                                                    : other(2);
        pairs.push_back({search, replacement, random.PlainMode(true)});
      }
      if (random.OneIn(3)) *ignore_case = true;
      break;
    }
    default: {  // a family sharing three or four bytes, and a few others
      std::string stem(static_cast<size_t>(3 + random.Below(2)), ' ');
      for (char& c : stem) c = random.MatchByte();
      const int family = 40 + random.Below(40);
      for (int i = 0; i < family; ++i) {
        std::string search = stem;
        const int tail = random.Below(6);
        for (int k = 0; k < tail; ++k) search += random.MatchByte();
        pairs.push_back({search, other(search.size()), random.PlainMode(true)});
      }
      for (int i = 0; i < 10; ++i) {
        const std::string search = random.SearchString();
        pairs.push_back({search, other(search.size()), random.PlainMode(true)});
      }
      break;
    }
  }
  // Now and then one entry that asks or draws, one that may make an occurrence of a
  // later one, or one that is replaced by nothing.
  if (random.OneIn(4)) {
    ReplacementPair& odd = pairs[static_cast<size_t>(random.Below(static_cast<int>(pairs.size())))];
    switch (random.Below(3)) {
      case 0: odd.mode = random.OneIn(2) ? 1 : 150; break;
      case 1: odd.replacement = std::string(odd.search.size(), random.MatchByte()); break;
      default: odd.replacement.clear(); break;
    }
  }
  return pairs;
}

// shape: the one shape of every run, or by the seed one of the first six. One run in
// blocks_one_in has an input of more than a block, the others small ones.
void CheckShapeRuns(SimdLevel level, uint32_t first_seed, uint32_t last_seed, int shape = -1,
                    int blocks_one_in = 10) {
  SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
  for (uint32_t seed = first_seed; seed <= last_seed; ++seed) {
    RandomRun random(seed);
    const int this_shape = shape < 0 ? static_cast<int>(seed % 6) : shape;
    const int blocks = random.OneIn(blocks_one_in) ? 1 : 0;
    bool ignore_case = false;
    const std::vector<ReplacementPair> pairs = ShapeTable(random, this_shape, &ignore_case);
    Settings settings = random.PlainSettings(true);
    settings.ignore_case = settings.ignore_case || ignore_case;
    if (random.OneIn(6)) settings.confirm = 1;
    SCOPED_TRACE(::testing::Message() << "shape " << this_shape);
    const bool edges = shape == 9;
    CheckRunOn(level, seed, random, pairs, settings,
               [&] { return random.ShapeInput(pairs, blocks, edges); });
  }
}

// Phrases of a few words from a small vocabulary, most of them beginning with the
// same common words, on lines of those words: lines that begin a phrase and go
// another way are everywhere, whole phrases now and then, near the ends of lines and
// of the reader's blocks too. The shortest phrase decides how the clean lines are
// looked for (by the first four bytes, the first eight, or eight bytes at every
// fourth place), and now and then a short entry beside them sends the rest through
// the byte tables as well.
void CheckPhraseRuns(SimdLevel level, uint32_t first_seed, uint32_t last_seed) {
  SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
  static const char* const kWords[] = {"the", "a",  "bug", "that", "caused", "of",
                                       "to",  "an", "x",   "b\x82", "Ab",     "the"};
  for (uint32_t seed = first_seed; seed <= last_seed; ++seed) {
    RandomRun random(seed);
    auto words = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) {
        if (i > 0) s += ' ';
        s += kWords[random.Below(static_cast<int>(std::size(kWords)))];
      }
      return s;
    };
    const bool all_plain = !random.OneIn(3);
    const size_t shortest = std::array<size_t, 3>{4, 8, 12}[static_cast<size_t>(random.Below(3))];
    const int count = 5 + random.Below(random.OneIn(2) ? 20 : 120);
    std::vector<ReplacementPair> pairs;
    for (int i = 0; i < count; ++i) {
      std::string search = words(2 + random.Below(4));
      while (search.size() < shortest) search += ' ' + words(1);
      pairs.push_back({search, random.PlainReplacement(search, all_plain),
                       random.PlainMode(all_plain)});
    }
    if (random.OneIn(4)) {
      pairs.push_back({words(1).substr(0, 3), random.PlainReplacement("abc", all_plain),
                       random.PlainMode(all_plain)});
    }
    const int blocks = random.OneIn(3) ? 1 : 0;
    CheckRunOn(level, seed, random, pairs, random.PlainSettings(all_plain), [&] {
      const size_t size = blocks == 0 ? static_cast<size_t>(random.Below(12000))
                                      : kBlock + static_cast<size_t>(random.Below(4000));
      std::string input;
      while (input.size() < size) {
        const size_t length =
            random.OneIn(8) ? 240 + static_cast<size_t>(random.Below(17)) : static_cast<size_t>(random.Below(80));
        std::string line;
        while (line.size() < length) {
          line += random.OneIn(40) ? pairs[static_cast<size_t>(random.Below(count))].search
                                   : words(1);
          line += random.OneIn(3) ? "" : " ";
        }
        if (!random.OneIn(4)) line.resize(length);
        input += line + (random.OneIn(100) ? "\r" : "\r\n");
      }
      if (random.OneIn(4)) input.resize(input.size() - 1 - static_cast<size_t>(random.Below(3)));
      return input;
    });
  }
}

TEST(TextModelTest, PhraseTablesMatchTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    const bool plain = level == SimdLevel::kPlain;
    CheckPhraseRuns(level, plain ? 9001 : 9201, plain ? 9030 : 9260);
  }
}

TEST(TextModelTest, TablesOfEveryShapeMatchTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    if (level != SimdLevel::kPlain) CheckShapeRuns(level, 4001, 4150);
  }
}

TEST(TextModelTest, TablesOfEveryShapeMatchTheLineByLineRulesByteByByte) {
  CheckShapeRuns(SimdLevel::kPlain, 5001, 5120);
}

// Words with the words inside them down to single bytes, in any order, as a table of
// the commonest words of every length has: matches nest three and four deep.
TEST(TextModelTest, NestedWordsMatchTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    const bool plain = level == SimdLevel::kPlain;
    CheckShapeRuns(level, plain ? 6001 : 6201, plain ? 6030 : 6240, 6);
  }
}

// Tables of words and the pieces of them, none with a blank, on lines of words that
// come again and again, words longer than sixteen bytes among them: each word is done
// once and then looked up, and inputs of more than a block meet more words than are
// kept.
TEST(TextModelTest, WordTablesMatchTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    const bool plain = level == SimdLevel::kPlain;
    CheckShapeRuns(level, plain ? 8001 : 8201, plain ? 8030 : 8240, 8, 2);
  }
}

// Tables of one-byte entries only, whose runs of whole lines are done at once by each
// byte's fate: kept in length or grown (lines at 255 and past it after growth), case
// ignored, with lone CRs and LFs, a Ctrl-Z and the last line without its end inside
// the runs and at their edges, and inputs of more than a block (and so more than the
// output's block) in half of them.
TEST(TextModelTest, OneByteTablesMatchTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    const bool plain = level == SimdLevel::kPlain;
    CheckShapeRuns(level, plain ? 9001 : 9201, plain ? 9040 : 9260, 9, 2);
  }
}

// One-byte tables whose replacements run long, on long lines that come near 255
// characters as they grow, and inputs of more than one output block: runs are then
// made in the stage where a block is nearly full, and a line that grows past 255
// must stop its run before anything is written past the room kept for it.
TEST(TextModelTest, LongGrowingLinesMatchTheLineByLineRules) {
  static const char kPlainBytes[] = {'a', 'b', 'A', ' ', 'x'};
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    for (uint32_t seed = 9601; seed <= 9604; ++seed) {
      RandomRun random(seed);
      std::vector<ReplacementPair> pairs;
      for (char c : {',', '.', ';', ':', '!', '?'}) {
        const size_t grow = static_cast<size_t>(1 + random.Below(random.OneIn(2) ? 30 : 4));
        pairs.push_back({std::string(1, c), std::string(1, c) + std::string(grow, '_'), 0});
      }
      CheckRunOn(level, seed, random, pairs, Settings(), [&] {
        std::string input;
        while (input.size() < 2 * kBlock + 5000) {
          const int length = 150 + random.Below(90);
          const int marks = 1 + random.Below(4);
          for (int i = 0; i < length; ++i) {
            input += random.Below(length) < marks
                         ? pairs[static_cast<size_t>(random.Below(6))].search[0]
                         : kPlainBytes[random.Below(sizeof kPlainBytes)];
          }
          input += "\r\n";
        }
        return input;
      });
    }
  }
}

// One-byte tables with entries for the bytes of a line's end: an LF is a line's byte
// only where it is a lone one, a CR never, and a run's line ends stay as they are.
TEST(TextModelTest, OneByteEntriesForLineEndBytesMatchTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    for (uint32_t seed = 9501; seed <= 9512; ++seed) {
      RandomRun random(seed);
      const bool grows = random.OneIn(2);
      std::vector<ReplacementPair> pairs = {
          {"\n", grows ? "\n+" : "L", 0}, {"\r", "R", 0}, {"a", grows ? "a__" : "A", 0},
          {"x", "X", static_cast<uint8_t>(random.OneIn(3) ? 8 : 0)}, {".", "!", 0}, {" ", "_", 2}};
      std::shuffle(pairs.begin(), pairs.end(), random.engine());
      Settings settings;
      settings.ignore_case = random.OneIn(2);
      CheckRunOn(level, seed, random, pairs, settings,
                 [&] { return random.ShapeInput(pairs, random.OneIn(2) ? 1 : 0, true); });
    }
  }
}

// Tables of two-byte entries only, whose occurrences that touch no other are done
// where the scan finds them, and whose neighbours ("aaa", "aba") are not.
TEST(TextModelTest, TwoByteEntriesMatchTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    const bool plain = level == SimdLevel::kPlain;
    CheckShapeRuns(level, plain ? 7001 : 7201, plain ? 7030 : 7250, 7);
  }
}

// Tables of words of three bytes and more only, as the commonest words of a text are,
// none with a blank: done word by word on lines dense in matches, and on lines that
// mostly hold none, where the first words seen send the rest of the run to the
// index's search, now and then in the middle of an input of more than a block.
TEST(TextModelTest, TablesOfLongerWordsMatchTheLineByLineRules) {
  static const char kWordBytes[] = {'a', 'b', 'A', 'B', '\x82', '\x90', 'x', 'y'};
  static const char kOther[] = {'1', '2', '3', '-'};
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    const bool plain = level == SimdLevel::kPlain;
    for (uint32_t seed = plain ? 9001 : 9201; seed <= (plain ? 9020u : 9240u); ++seed) {
      RandomRun random(seed);
      std::vector<ReplacementPair> pairs;
      const int count = 5 + random.Below(120);
      while (static_cast<int>(pairs.size()) < count) {
        std::string word(static_cast<size_t>(3 + random.Below(random.OneIn(4) ? 16 : 6)), ' ');
        for (char& c : word) c = kWordBytes[random.Below(sizeof kWordBytes)];
        std::string replacement = word;
        if (!random.OneIn(4)) {
          for (char& c : replacement) c = kOther[random.Below(sizeof kOther)];
        }
        pairs.push_back({word, replacement, random.PlainMode(true)});
      }
      Settings settings = random.PlainSettings(true);
      settings.ignore_case = settings.ignore_case || random.OneIn(3);
      const bool dense = random.OneIn(2);
      const int blocks = random.OneIn(2) ? 1 : 0;
      SCOPED_TRACE(dense ? "dense" : "sparse");
      CheckRunOn(level, seed, random, pairs, settings, [&] {
        return dense ? random.ShapeInput(pairs, blocks) : random.Input(blocks);
      });
    }
  }
}

// Tables of one entry that keeps the length, replaced without a word or skipped,
// whose runs of whole lines go by the places of its occurrences: strings that overlap
// themselves ("aa" in "aaa", "aba" in "ababa") and longer ones that only begin alike,
// case ignored with accented letters, lines of 255 and longer, lone CRs and LFs and a
// Ctrl-Z, and inputs of more than a block, dense enough in matches that some stand
// across the edges of the windows a run is looked at in. Now and then the entry asks,
// draws, or changes the length, which leaves every line to the line path.
TEST(TextModelTest, OneEntryTablesMatchTheLineByLineRules) {
  static const char kBytes[] = {'a', 'b', 'A', '\x82', '\x90', 'x'};
  static const char kOther[] = {'1', '2', '3', '-'};
  static const uint8_t kModes[] = {0, 0, 0, 0, 2, 8, 200, 3, 1, 150};
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    const bool plain = level == SimdLevel::kPlain;
    for (uint32_t seed = plain ? 9701 : 9801; seed <= (plain ? 9740u : 9870u); ++seed) {
      RandomRun random(seed);
      const int shape = random.Below(4);
      std::string search(static_cast<size_t>(1 + random.Below(random.OneIn(3) ? 10 : 3)), ' ');
      for (size_t k = 0; k < search.size(); ++k) {
        search[k] = shape == 0   ? 'a'
                    : shape == 1 ? "ab"[k % 2]
                    : shape == 2 ? "a\x82"[k % 2]
                                 : kBytes[random.Below(sizeof kBytes)];
      }
      std::string replacement = search;
      switch (random.Below(5)) {
        case 0: for (char& c : replacement) c = kOther[random.Below(sizeof kOther)]; break;
        case 1: replacement = UpCaseStr(search); break;
        case 2: break;
        case 3: for (char& c : replacement) c = kBytes[random.Below(sizeof kBytes)]; break;
        default: replacement.resize(static_cast<size_t>(random.Below(static_cast<int>(search.size()) + 3)));
      }
      const std::vector<ReplacementPair> pairs = {{search, replacement, kModes[random.Below(sizeof kModes)]}};
      Settings settings = random.PlainSettings(true);
      settings.ignore_case = random.OneIn(2);
      if (random.OneIn(6)) settings.confirm = 1;
      const int blocks = random.OneIn(3) ? 2 : 0;
      const bool edges = random.OneIn(2);
      CheckRunOn(level, seed, random, pairs, settings,
                 [&] { return random.ShapeInput(pairs, blocks, edges); });
    }
  }
}

// Plain tables of a few dozen entries of two bytes and more, a few for each first
// byte, whose replacements keep the length: runs of whole lines go by the places of
// their occurrences, those that overlap (an entry inside another, one that overlaps
// itself, two that share their ends) taking their turns in the entries' order, each
// looked at again after the turns before. Case ignored with accented letters, now and
// then a replacement made of the bytes entries look for, lines of 255 and longer,
// lone CRs and LFs and a Ctrl-Z, inputs of more than a block; now and then an entry
// that asks or draws, or one of a single byte, which leaves the table to other paths.
TEST(TextModelTest, TablesOfAFewEntriesForEachFirstByteMatchTheLineByLineRules) {
  static const char kFirst[] = {'a', 'b', 'c', 'd', 'A', 'B', '\x82', '\x90', 'x', 'y'};
  // With a blank among them, which keeps the table from going word by word.
  static const char kRest[] = {'a', 'b', 'A', '\x82', '\x90', 'x', ' '};
  static const char kOther[] = {'1', '2', '3', '-'};
  for (SimdLevel level : testing::LevelsToTest()) {
    SCOPED_TRACE(std::string("level ") + SimdLevelName(level));
    const bool plain = level == SimdLevel::kPlain;
    for (uint32_t seed = plain ? 9901 : 9951; seed <= (plain ? 9930u : 9990u); ++seed) {
      RandomRun random(seed);
      std::vector<ReplacementPair> pairs;
      std::array<int, 256> per_first{};
      // Seven first bytes as the search sees them under ignore case, four each.
      const int count = 5 + random.Below(24);
      while (static_cast<int>(pairs.size()) < count) {
        std::string search(static_cast<size_t>(2 + random.Below(random.OneIn(4) ? 10 : 3)), ' ');
        search[0] = kFirst[random.Below(sizeof kFirst)];
        for (size_t k = 1; k < search.size(); ++k) search[k] = kRest[random.Below(sizeof kRest)];
        if (random.OneIn(6)) search = std::string(search.size(), search[0]);  // "aaa"
        // Case ignored, an entry counts for the first byte as the search sees it.
        int& room = per_first[static_cast<uint8_t>(UpCaseChar(search[0]))];
        if (room == 4) continue;
        ++room;
        // Mostly of bytes no entry looks for; now and then of those bytes, which may
        // make a later entry's occurrence and so takes the table off the runs.
        std::string replacement = search;
        switch (random.Below(12)) {
          case 0: replacement = UpCaseStr(search); break;
          case 1: for (char& c : replacement) c = kRest[random.Below(sizeof kRest)]; break;
          case 2: break;
          default: for (char& c : replacement) c = kOther[random.Below(sizeof kOther)]; break;
        }
        pairs.push_back({search, replacement, random.PlainMode(true)});
      }
      if (random.OneIn(5)) {
        ReplacementPair& odd = pairs[static_cast<size_t>(random.Below(count))];
        if (random.OneIn(2)) {
          odd.mode = random.OneIn(2) ? 1 : 150;
        } else {
          odd.search.resize(1);
          odd.replacement.resize(1);
        }
      }
      Settings settings = random.PlainSettings(true);
      settings.ignore_case = random.OneIn(2);
      if (random.OneIn(8)) settings.confirm = 1;
      const int blocks = random.OneIn(3) ? 1 + random.Below(2) : 0;
      const bool edges = random.OneIn(2);
      CheckRunOn(level, seed, random, pairs, settings,
                 [&] { return random.ShapeInput(pairs, blocks, edges); });
    }
  }
}

// At every vector level the machine has; the plain level below, on seeds of its own.
TEST(TextModelTest, EngineMatchesTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    if (level != SimdLevel::kPlain) CheckRandomRuns(level, 1, 100);
  }
}

TEST(TextModelTest, PlainTablesMatchTheLineByLineRules) {
  for (SimdLevel level : testing::LevelsToTest()) {
    if (level != SimdLevel::kPlain) CheckPlainRuns(level, 2001, 2120);
  }
}

TEST(TextModelTest, PlainTablesMatchTheLineByLineRulesByteByByte) {
  CheckPlainRuns(SimdLevel::kPlain, 3001, 3060);
}

// The same runs with the prefilter, and the scan of the entries' index, held to their
// byte-by-byte kernels.
TEST(TextModelTest, EngineMatchesTheLineByLineRulesByteByByte) {
  CheckRandomRuns(SimdLevel::kPlain, 1001, 1040);
}

}  // namespace
}  // namespace zantrix
