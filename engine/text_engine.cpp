// The text engine: the copy line by line, with the clean lines found by the
// prefilter copied in runs, and every other line searched entry by entry in table
// order. A small table searches the line for each entry; a big one asks the candidate
// index which entries occur where, and a line whose occurrences all belong to entries
// that need no decision is done straight from the index's list.
#include "engine/text_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/work_line.h"
#include "config/pair_table.h"
#include "console/case_fold.h"
#include "console/console.h"
#include "engine/candidate_index.h"
#include "engine/line_fold.h"
#include "engine/line_occurrences.h"
#include "engine/line_prefilter.h"
#include "engine/match_context.h"
#include "engine/match_decision.h"
#include "engine/output_buffer.h"
#include "engine/simd_level.h"
#include "engine/single_bytes.h"
#include "engine/text_bytes.h"
#include "lines/text_reader.h"

namespace zantrix {
namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);
constexpr size_t kLineCapacity = WorkLine::kCapacity;
constexpr char kBlank = ' ';

// Up to this many entries each one simply searches the line; beyond it one pass over
// the line finds which entries can occur at all, so a big table costs little more
// than a small one.
constexpr int kDirectSearchLimit = 4;

// Up to this many entries the prefilter tells the index where to look in a line:
// eight strings or fewer share a group of its tables, which stay narrow enough.
constexpr int kPlacesSearchLimit = 64;

// Every so many looks for clean lines, fewer lines found than a quarter as many mean
// that nearly every line can change: the look then rests for a while.
constexpr int kAttemptsPerReview = 32;
constexpr int kRestLines = 512;

// Sets the bits of the places from begin up to (not including) end, end at most 256.
void SetRange(LineCandidates* bits, size_t begin, size_t end) {
  if (begin >= end) return;
  const size_t first = begin / 64;
  const size_t last = (end - 1) / 64;
  const uint64_t head = ~uint64_t{0} << (begin % 64);
  const uint64_t tail = ~uint64_t{0} >> (63 - (end - 1) % 64);
  if (first == last) {
    (*bits)[first] |= head & tail;
    return;
  }
  (*bits)[first] |= head;
  for (size_t w = first + 1; w < last; ++w) (*bits)[w] = ~uint64_t{0};
  (*bits)[last] |= tail;
}

// True when bits has a bit for some place from begin up to (not including) end, end
// at most 256. Most ranges are a word's and lie in one or two words of the bits.
bool AnyInRange(const LineCandidates& bits, size_t begin, size_t end) {
  if (begin >= end) return false;
  const size_t n = end - begin;
  if (n <= 64) {
    const size_t w = begin / 64;
    const unsigned shift = begin % 64;
    uint64_t window = bits[w] >> shift;
    if (shift != 0 && w + 1 < bits.size()) window |= bits[w + 1] << (64 - shift);
    return (window & (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1)) != 0;
  }
  LineCandidates range{};
  SetRange(&range, begin, end);
  uint64_t any = 0;
  for (size_t w = 0; w < bits.size(); ++w) any |= bits[w] & range[w];
  return any != 0;
}

size_t ItemPlace(uint32_t item) { return OccurrenceList::ItemPlace(item); }
int ItemEntry(uint32_t item) { return OccurrenceList::ItemEntry(item); }

// A cluster's occurrences, each as its entry above its place less base, sorted into
// order: the order in which the entries take their turns, left to right within each.
// Clusters are mostly two or three occurrences, which a plain insertion sorts best.
// A cluster holds at most a list's occurrences and, where every byte has one entry
// at the most, an occurrence of a one-byte entry for each place of the line.
constexpr size_t kClusterCapacity = OccurrenceList::kCapacity + kLineCapacity;
using ClusterOrder = std::array<uint32_t, kClusterCapacity>;
size_t OrderByEntry(const uint32_t* items, size_t cluster, size_t base, ClusterOrder& order) {
  size_t count = 0;
  for (size_t k = 0; k < cluster; ++k) {
    const uint32_t item = static_cast<uint32_t>(ItemEntry(items[k])) << 8 |
                          static_cast<uint32_t>(ItemPlace(items[k]) - base);
    size_t at = count++;
    for (; at > 0 && order[at - 1] > item; --at) order[at] = order[at - 1];
    order[at] = item;
  }
  return count;
}

// One occurrence of a cluster in OrderByEntry's order: its entry and place. A new
// entry's turn starts again at the left, so offset (where the entry's last match
// ended, which its next one must not come before) goes back to 0.
struct EntryTurn {
  uint32_t index;
  size_t pos;
};
inline EntryTurn NextTurn(uint32_t item, uint32_t& entry, size_t& offset) {
  const EntryTurn turn{item >> 8, item & 0xff};
  if (turn.index != entry) {
    entry = turn.index;
    offset = 0;
  }
  return turn;
}

inline bool MatchAt(const char* hay, size_t i, const char* needle, size_t n) {
  return hay[i] == needle[0] && hay[i + 1] == needle[1] &&
         SameBytes(hay + i + 2, needle + 2, n - 2);
}

// The leftmost occurrence of needle in hay at or after from, or kNotFound. An empty
// needle never matches.
//
// Kept in one piece for speed: lines are short and the first letters of common words
// are everywhere, so rather than calling memchr at each of them the scan tests eight
// places at a time for the needle's first two bytes together.
size_t FindFrom(const char* hay, size_t hay_len, size_t from, const char* needle, size_t n) {
  if (n == 0 || from >= hay_len || n > hay_len - from) return kNotFound;
  if (n == 1) {
    const void* hit = std::memchr(hay + from, needle[0], hay_len - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay) : kNotFound;
  }
  const size_t last = hay_len - n;  // the last place a match can begin
  const uint64_t first = kLowBits * static_cast<unsigned char>(needle[0]);
  const uint64_t second = kLowBits * static_cast<unsigned char>(needle[1]);
  size_t i = from;
  for (; i <= last && hay_len - i >= 9; i += 8) {
    if ((ZeroByteHint(Load8(hay + i) ^ first) & ZeroByteHint(Load8(hay + i + 1) ^ second)) == 0) {
      continue;
    }
    for (size_t k = i; k < i + 8 && k <= last; ++k) {
      if (MatchAt(hay, k, needle, n)) return k;
    }
  }
  for (; i <= last; ++i) {
    if (MatchAt(hay, i, needle, n)) return i;
  }
  return kNotFound;
}

// What becomes of every match of an entry when that is known before the match: with
// no reports and no word-edge switch, an entry whose Action is to replace, or to skip,
// has no question, no draw and no line to write. A plain entry's replacement also
// makes no occurrence of a later entry and is not empty; one whose length differs
// from the match's has its line put together anew.
enum class Plain : uint8_t { kNo, kReplace, kSkip };

// What a line done from its list of occurrences reads of an entry, kept apart and
// small so that it stays near: its Plain for the ConfirmState in force, the length
// of its search string, and a replacement of eight bytes or fewer as eight bytes to
// lay over the line, as stored and as the search sees it.
struct PlainEntry {
  Plain plain = Plain::kNo;
  uint8_t length = 0;
  int16_t growth = 0;  // the replacement's length less the match's
};
// What the plain entries make of the text of one entry of two to eight bytes when
// they are done on it alone: where that entry's occurrence holds every other
// occurrence around it, that is what they make of it in the line.
struct ResolvedSpan {
  bool known = false;     // every entry that occurs in the text is plain
  uint64_t raw = 0;       // the bytes the line gets, where raw_mask has them
  uint64_t raw_mask = 0;  // (the other ones stay as they are)
  uint64_t searched = 0;  // the text as the search then sees it
  uint16_t replaced = 0;
  uint16_t skipped = 0;
};
// A cluster of eight bytes or fewer that no one occurrence spans, by its text as the
// search sees it: the same text always comes out the same, as every occurrence in it
// is one of the cluster's.
struct CachedSpan {
  uint64_t text = 0;
  size_t size = 0;  // none yet
  ResolvedSpan span;
};
struct PlainCover {
  uint64_t cover = 0;
  uint64_t folded_cover = 0;
  uint64_t search = 0;  // the search string of eight bytes or fewer, as the search sees it
  // A replacement of eight bytes or fewer of any length, as stored, and its length
  // (none: zero), for the line put together anew.
  uint64_t whole = 0;
  size_t whole_size = 0;
};

// What the plain entries make of one word (a run of bytes that some entry looks for)
// of sixteen bytes or fewer, by its text as the search sees it: the same text always
// comes out the same, since every occurrence lies inside one word.
// Where case counts, the word's stored bytes are its text, so what becomes of them is
// known whole: raw holds the bytes that change, as the difference to lay over them
// (text ^ raw out), and placed is not needed. Under ignore case the stored bytes differ
// from the text, and raw holds the bytes the line gets at the places of placed (the
// other ones stay as they are).
// The rest is one word of eight bytes, whose low five are a tally (WordTally) that
// the words of a block of 64 places are summed into with one addition each.
struct WordSlot {
  std::array<uint64_t, 2> text{};
  std::array<uint64_t, 2> raw{};
  uint64_t meta = 0;  // the tally, the size in bits 40-47 and placed

  size_t size() const { return static_cast<uint8_t>(meta >> 40); }
  unsigned placed() const { return static_cast<unsigned>(meta >> 48); }
};

// What a word adds to the counts, packed: replaced matches in bits 0-15, skipped ones
// in 16-31, and in 32-39 one when it held a match at all. An entry matches a word of
// sixteen bytes or fewer at most once a byte, and the words that start in a block of
// 64 places end within 80 of its start, so a block's sums stay inside their fields
// (TextEngine::kCachedWord, checked there): at most 32 words, and far fewer matches
// than 65,536 even where a full table of one-letter entries all match. A slot keeps
// other things in the bits from 40 up, which a sum carries upward, out of the fields.
constexpr uint64_t WordTally(int64_t replaced, int64_t skipped) {
  return static_cast<uint64_t>(replaced) | static_cast<uint64_t>(skipped) << 16 |
         uint64_t{(replaced | skipped) != 0} << 32;
}

// A word's key in the cache: its bytes as the search sees them, the bytes behind them
// up to sixteen CRs. No word holds a CR (a line ends at it, and a run's words leave
// it out), so the key tells the word's length as well, even where some entry looks
// for the byte zero, and a slot whose key is all CRs holds no word.
struct WordKeyMask {
  std::array<uint64_t, 2> keep;
  std::array<uint64_t, 2> pad;
};
constexpr uint64_t kCRBytes = kLowBits * 0x0d;
constexpr std::array<WordKeyMask, 17> MakeWordKeyMasks() {
  std::array<WordKeyMask, 17> masks{};
  for (size_t n = 0; n <= 16; ++n) {
    const uint64_t low = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
    const uint64_t high = n >= 16 ? ~uint64_t{0} : n <= 8 ? 0 : (uint64_t{1} << (8 * (n - 8))) - 1;
    masks[n] = {{low, high}, {kCRBytes & ~low, kCRBytes & ~high}};
  }
  return masks;
}
constexpr std::array<WordKeyMask, 17> kWordKeyMasks = MakeWordKeyMasks();
constexpr std::array<uint64_t, 2> kNoWordKey = {kCRBytes, kCRBytes};
// The key of the word of n bytes, sixteen or fewer, at p, which has sixteen readable.
inline std::array<uint64_t, 2> WordKey(const char* p, size_t n) {
  const WordKeyMask& mask = kWordKeyMasks[n];
  return {(Load8(p) & mask.keep[0]) | mask.pad[0], (Load8(p + 8) & mask.keep[1]) | mask.pad[1]};
}
inline WordSlot EmptyWordSlot() {
  WordSlot slot;
  slot.text = kNoWordKey;
  return slot;
}
// A word of eight bytes or fewer, as most words are, in a slot of its own size, so
// that the cache keeps more of them in the same room: the key, the bytes that change
// and the tally, as in a WordSlot.
struct ShortWordSlot {
  uint64_t text = kCRBytes;  // none yet
  uint64_t raw = 0;
  uint64_t meta = 0;

  unsigned placed() const { return static_cast<unsigned>(meta >> 48); }
};
constexpr size_t kShortWord = 8;
// The key of the word of n bytes, eight or fewer, at p, which has eight readable.
inline uint64_t ShortWordKey(const char* p, size_t n) {
  const WordKeyMask& mask = kWordKeyMasks[n];
  return (Load8(p) & mask.keep[0]) | mask.pad[0];
}
inline bool SameWordKey(uint64_t a, uint64_t b) { return a == b; }
inline bool SameWordKey(const std::array<uint64_t, 2>& a, const std::array<uint64_t, 2>& b) {
  return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
}

// For each eight bits, the mask of the bytes of a word that they stand for.
constexpr std::array<uint64_t, 256> MakeByteMasks() {
  std::array<uint64_t, 256> masks{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned k = 0; k < 8; ++k) {
      if ((bits >> k) & 1U) masks[bits] |= uint64_t{0xff} << (8 * k);
    }
  }
  return masks;
}
constexpr std::array<uint64_t, 256> kByteMasks = MakeByteMasks();

// Clears the bytes of mask in the eight at p and lays value's bits over them: value
// holds nothing outside mask, and where mask is zero it is the difference to lay.
inline void LayWordBytes(char* p, uint64_t value, uint64_t mask) {
  const uint64_t v = (Load8(p) & ~mask) ^ value;
  std::memcpy(p, &v, sizeof(v));
}

// What a turn of an entry in a word of sixteen bytes or fewer reads of it: the places
// it spans from the word's first (0 for an entry too long to stand in such a word), its
// length, whether its matches are skipped, and whether its replacement changes the
// text as the search sees it.
struct WordTurn {
  uint16_t span = 0;
  uint8_t length = 0;
  uint8_t skips = 0;    // 0 or 1
  uint32_t changes = 0;  // 0 or ~0
};
// Copies n bytes, n at most 16, as the two ends of the run, which overlap where n is
// not a power of two: a word's bytes move in a few loads and stores, without a call.
inline void CopyWordBytes(char* to, const char* from, size_t n) {
  if (n >= 8) {
    const uint64_t first = Load8(from);
    const uint64_t last = Load8(from + n - 8);
    std::memcpy(to, &first, 8);
    std::memcpy(to + n - 8, &last, 8);
  } else if (n >= 4) {
    uint32_t first;
    uint32_t last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + n - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + n - 4, &last, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// An entry's replacement as stored, sixteen bytes with the bytes behind it zero, and
// the masks that lay it.
struct WordReplacement {
  std::array<uint64_t, 2> raw{};
  std::array<uint64_t, 2> mask{};
};

class TextEngine {
 public:
  explicit TextEngine(const TextJob& job)
      : job_(job),
        line_(job.line),
        fold_(job.settings.ignore_case),
        quiet_decisions_(job.settings.char_mode == CharMode::kNone &&
                         job.settings.verbosity < Verbosity::kVerbose),
        decisions_(job.settings, job.console, job.platform),
        context_(job.line, &job.context),
        folder_(job.simd) {
    // Every byte of the work line set, since the prefilter reads behind the line.
    std::memset(line_.data(), 0, kLineCapacity);
    PrepareSearch();
  }

  OutcomeCode Run();
  // For the tests of the runs: text, whole lines each ended by CR LF, done by the
  // line path line by line, appended to *output with the counts they add.
  void LinesOneByOne(std::string_view text, std::string* output, int64_t* replaced,
                     int64_t* skipped) {
    const RunCounters before = job_.counters;
    for (size_t at = 0; at < text.size();) {
      const size_t cr = text.find(TextReader::kCR, at);
      line_.Assign(text.substr(at, cr - at));
      if (!line_.empty()) ProcessLine();
      output->append(line_.view()).append("\r\n");
      at = cr + 2;
    }
    *replaced = job_.counters.replaced - before.replaced;
    *skipped = job_.counters.skipped - before.skipped;
  }

 private:
  void PrepareSearch();
  bool CopyCleanLines(TextReader& reader, OutputBuffer& out);
  // Does a run of whole lines at the front of the reader's block at once, straight
  // into the output, where the table allows it (line_runs_): false, having done
  // nothing, when the front line is not one a run can take.
  bool RunLines(TextReader& reader, OutputBuffer& out);
  // Which runs of whole lines the entries marked plain allow, and their tables.
  void ChooseLineRuns();
  // True, with its tables set, when the table allows runs of kPlaces.
  bool ChoosePlaceRuns();
  // Does text[0, size), a run of whole lines (each ended by CR LF, at most 255
  // characters before it, no other CR or LF), into out[0, size) by the places of the
  // one entry's occurrences: the same bytes and counts as the line path would give
  // line by line, added to *replaced and *skipped. REQUIRES: line_runs_ is kPlaces.
  void PlaceRun(const char* text, size_t size, char* out, int64_t* replaced, int64_t* skipped);
  // True when the one entry's search string stands at text[at] as the search sees it,
  // within text[0, size).
  bool PlaceMatches(const char* text, size_t size, size_t at) const;
  // True, with its tables set, when the table allows runs of kManyPlaces.
  bool ChooseManyPlaceRuns();
  // As PlaceRun, for a table of several entries. REQUIRES: line_runs_ is kManyPlaces.
  void ManyPlaceRun(const char* text, size_t size, char* out, int64_t* replaced,
                    int64_t* skipped);
  // True when entry index's search string stands at text[at], as the search sees it.
  bool EntryAt(size_t index, const char* text) const {
    const std::string_view search = pairs_[index].search;
    if (!fold_) return SameBytes(text, search.data(), search.size());
    for (size_t k = 0; k < search.size(); ++k) {
      if (UpCaseChar(text[k]) != search[k]) return false;
    }
    return true;
  }
  // A run of one-byte entries whose replacements grow the line: the run's lines from
  // text[0, size) into out (room for cap bytes) while each stays within 255
  // characters and the room lasts; returns the input bytes taken, their lines, the
  // output bytes made and the counts.
  struct GrownRun {
    size_t bytes = 0;
    int64_t lines = 0;
    size_t made = 0;
    int64_t replaced = 0;
    int64_t skipped = 0;
  };
  GrownRun GrowLines(const char* text, size_t size, char* out, size_t cap);
  void ProcessLine();
  // The prefilter's candidate places of the current line into places_; the line
  // upper-cased serves as well, since an upper-case byte is a raw form of itself.
  // A line that leaves room in its work line is looked at where it stands.
  void FindPlaces() { prefilter_->FindCandidates(PaddedText(), line_.size(), &places_); }
  // The search text with room behind it for a look 64 bytes a step: the line where
  // it stands when its work line leaves that room, else the copy.
  const char* PaddedText() const {
    const bool in_place = !fold_ && LinePrefilter::ReadSize(line_.size()) <= kLineCapacity;
    return in_place ? line_.data() : folded_.data();
  }
  void RunPair(int index);
  // Does the whole line word by word: every entry is plain, keeps the line's length,
  // and holds no blank.
  void RunWordLine();
  friend internal::WordRunResult internal::RunWordsForTest(const TextJob& job,
                                                          std::string_view text, bool as_run);
  // Does text[0, size), a run of whole lines (each ended by CR LF, at most 255
  // characters before it, no other CR or LF), word by word into out[0, size): the
  // same bytes and counts as the line path would give line by line. The counts are
  // added to *replaced and *skipped; the lines are the caller's to count.
  // REQUIRES: by_words_.
  void WordRun(const char* text, size_t size, char* out, int64_t* replaced, int64_t* skipped);
  // What the entries make of the word at searched[begin, begin + size), done in place
  // on raw (the bytes as stored) and searched (as the search sees them: raw itself
  // when case counts), text lines of length bytes with WorkLine::kCapacity of them
  // readable: the places of the word from begin that got a replacement's byte (the
  // first 64 of them), and how many matches were replaced and skipped.
  struct WordOutcome {
    uint64_t placed = 0;
    int64_t replaced = 0;
    int64_t skipped = 0;
  };
  WordOutcome ResolveWord(char* raw, char* searched, size_t length, size_t begin, size_t size);
  // The same for a word of sixteen bytes or fewer, searched[0, size), from the index's
  // list of the occurrences in it, laid over raw[0, size); returns false, having
  // changed nothing, when the list fills up.
  bool ResolveShortWord(const char* searched, char* raw, size_t size, WordOutcome* outcome);
  void ReviewWords();
  // Drops from the places of a window the words of fewer than shortest_word_ bytes
  // but one that goes on behind the window (goes_on: the window does not end the
  // run), which the next window takes whole.
  void DropShortWords(LineCandidates* places, bool goes_on) const;
  // The word of n bytes, sixteen or fewer, whose text as the search sees it stands at
  // key_text (sixteen bytes readable), as the cache has it or else as resolve() makes
  // it on raw[0, n): its outcome laid over raw, where room says that sixteen bytes may
  // be read and written, and its counts added to *tally, a WordTally.
  template <typename Resolve>
  void LayShortWord(const char* key_text, size_t n, char* raw, bool room, uint64_t* tally,
                    const Resolve& resolve);
  // The same in the set of the word's key.
  template <typename Slot, typename Key, typename Resolve>
  void LayLineWord(Slot* set, const Key& key, size_t n, char* raw, bool room, uint64_t* tally,
                   const Resolve& resolve);
  // Where set holds the word whose key is key: lays its outcome over raw (sixteen bytes
  // of room, eight for a short word), adds its counts to *tally, and returns true.
  // Four ways to a set: a word met again moves up one way, and a new one takes the
  // last, so that the words met most stay.
  template <bool kFold, typename Slot, typename Key>
  static bool LayKeptWord(Slot* set, const Key& key, char* raw, uint64_t* tally);
  // The set of the cache that keeps the word whose key is key.
  static WordSlot* WordSet(WordSlot* cache, const std::array<uint64_t, 2>& key) {
    const uint64_t hash = (key[0] ^ (key[1] * 0x9E3779B97F4A7C15U)) * 0xC2B2AE3D27D4EB4FU;
    return cache + (hash >> (64 - kWordSetBits)) * kWordWays;
  }
  static ShortWordSlot* WordSet(ShortWordSlot* cache, uint64_t key) {
    return cache + (key * 0xC2B2AE3D27D4EB4FU >> (64 - kShortWordSetBits)) * kWordWays;
  }
  // A run's counts so far.
  struct WordCounts {
    int64_t replaced = 0;
    int64_t skipped = 0;
  };
  // WordRun with the search's case fixed for the loop.
  template <bool kFold>
  void WordRunOf(const char* text, size_t size, char* out, int64_t* replaced, int64_t* skipped);
  // The words of one window of a run, as the search sees it at searched, whose places
  // are bits (each word ends inside the window, and bits[kWordBlocks] is zero), laid
  // over lay, which has sixteen bytes of room behind each word's start.
  static constexpr size_t kWordBlocks = 4;  // kWordWindow / 64
  template <bool kFold>
  void WordWindow(const char* searched, const std::array<uint64_t, kWordBlocks + 1>& bits,
                  char* lay, WordCounts* counts);
  // Where WordWindow stands: the starts of each block's words not yet done, the block
  // at hand, the sums of its words so far (a WordTally), the words taken, and the
  // counts of the blocks done.
  struct KeptWords {
    const char* searched;
    char* lay;
    const uint64_t* bits;
    ShortWordSlot* cache;
    std::array<uint64_t, kWordBlocks> starts{};
    size_t block = 0;
    uint64_t tally = 0;
    int64_t words = 0;
    int64_t replaced = 0;
    int64_t skipped = 0;
    int64_t matched = 0;

    void AddTally() {
      replaced += static_cast<int64_t>(tally & 0xffffU);
      skipped += static_cast<int64_t>(tally >> 16 & 0xffffU);
      matched += static_cast<int64_t>(tally >> 32 & 0xffU);
    }
  };
  // Lays the words from kept's place on that the cache of short words holds, with no
  // call, so that the loop keeps its values in registers; stops at the first other
  // one, and returns its length (with its start the lowest of its block's), or 0 at the
  // window's end.
  template <bool kFold>
  static size_t LayKeptWords(KeptWords* kept);
  // The word of more than sixteen bytes from begin of such a window, done at raw and
  // counted.
  void LongWord(const char* searched, const std::array<uint64_t, kWordBlocks + 1>& bits,
                size_t begin, char* raw, WordCounts* counts);
  // What the entries make of a run's word of n bytes, sixteen or fewer, not in the
  // cache: searched[0, n) as the search sees it, laid over raw[0, n).
  WordOutcome ResolveRunWord(const char* searched, char* raw, size_t n);
  // Keeps in *slot the word of n bytes whose key is key and whose outcome, laid over
  // raw[0, n), is outcome.
  void KeepWord(const std::array<uint64_t, 2>& key, size_t n, const char* raw,
                const WordOutcome& outcome, WordSlot* slot) const;
  void KeepWord(uint64_t key, size_t n, const char* raw, const WordOutcome& outcome,
                ShortWordSlot* slot) const;
  // Adds the sums of a block's words, a WordTally, to the counts.
  void AddWordTally(uint64_t tally, int64_t* replaced, int64_t* skipped) {
    *replaced += static_cast<int64_t>(tally & 0xffffU);
    *skipped += static_cast<int64_t>(tally >> 16 & 0xffffU);
    words_matched_ += static_cast<int64_t>(tally >> 32 & 0xffU);
  }
  friend internal::PairRunResult internal::RunPairsForTest(const TextJob& job,
                                                          std::string_view text, bool as_run);
  // Does text[0, size), a run of whole lines as WordRun takes them, into out[0, size)
  // for a table of pairs only: the same bytes and counts as the line path would give
  // line by line, the counts added to *replaced and *skipped.
  // REQUIRES: line_runs_ is kPairs.
  void PairRun(const char* text, size_t size, char* out, int64_t* replaced, int64_t* skipped);
  // The cluster of touching hits from begin to end (their last one's second byte) of
  // the window whose text as the search sees it is searched, done on its copy at out,
  // as the line path does them among themselves; room: eight bytes may be read and
  // written from begin on in both.
  void LayPairCluster(size_t begin, size_t end, const char* searched, char* out, bool room,
                      int64_t* replaced, int64_t* skipped);
  // Does the whole line from its list of occurrences when every one of them belongs
  // to a plain entry, and returns false, having changed nothing, otherwise.
  bool RunPlainLine();
  void RunPairPlaces();
  // The occurrences items[0, count) of a line, which overlap each other and span
  // the places begin to end, with the one-byte entries' places among them when
  // singles.
  void RunPlainCluster(const uint32_t* items, size_t count, size_t begin, size_t end,
                       bool singles);
  // Puts the line together anew from the occurrences items[0, count) and the
  // one-byte entries' places outside them, where some replacement is longer or
  // shorter than its match; returns false, having changed nothing, when the line
  // could pass 255 characters on the way.
  bool AssembleLine(const uint32_t* items, size_t count, const LineCandidates& outside);
  // Appends to the assembled line what the overlapping occurrences items[0, count)
  // make of the text from begin to end.
  void AssembleCluster(const uint32_t* items, size_t count, size_t begin, size_t end);
  // The line put together anew is done: nothing searches it, so under ignore case its
  // upper-cased copy is left as it was.
  void Append(const char* raw, size_t n) {
    std::memcpy(assembled_.data() + assembled_size_, raw, n);
    assembled_size_ += n;
  }
  // Appends the line from begin up to end: sixteen bytes a step where the work line
  // has room for the last step, as the assembled line has behind it. Most gaps
  // between matches are a few words.
  void AppendLine(size_t begin, size_t end) {
    const size_t n = end - begin;
    if (begin + (n + 15) / 16 * 16 > kLineCapacity) {
      Append(line_.data() + begin, n);
      return;
    }
    for (size_t i = 0; i < n; i += 16) {
      std::memcpy(assembled_.data() + assembled_size_ + i, line_.data() + begin + i, 16);
    }
    assembled_size_ += n;
  }
  // Appends an entry's replacement: eight bytes at once where it has no more.
  void AppendReplacement(size_t index) {
    const PlainCover& cover = plain_covers_[index];
    if (cover.whole_size == 0) {
      const std::string_view raw = job_.table.Pair(static_cast<int>(index)).replacement;
      Append(raw.data(), raw.size());
      return;
    }
    std::memcpy(assembled_.data() + assembled_size_, &cover.whole, 8);
    assembled_size_ += cover.whole_size;
  }
  // The one-byte entries' places of the line into single_places_.
  void FindSingles() {
    singles_.Find(PaddedText(), line_.size(), job_.simd, &single_places_);
  }
  // Adds the one-byte entries' occurrences to candidates_.
  void AddSingleCandidates();
  void ApplyPlain(int index, size_t pos, int64_t* replaced, int64_t* skipped);
  void MarkPlainEntries();
  void MarkSingleBytes();
  void ResolveSpans();
  CachedSpan& SpanSlot(uint64_t text, size_t size) {
    return span_cache_[(text * 0x9E3779B97F4A7C15U + size) >> (64 - kSpanCacheBits)];
  }
  void ApplySpan(const ResolvedSpan& span, size_t begin, size_t size, int64_t* replaced,
                 int64_t* skipped) {
    Overlay8(line_.data() + begin, span.raw, span.raw_mask);
    if (fold_) Overlay8(folded_.data() + begin, span.searched, HeadMask(size));
    *replaced += span.replaced;
    *skipped += span.skipped;
  }
  // What the cluster from begin to end came out as when its text was last seen, or null.
  const CachedSpan* CachedCluster(size_t begin, size_t end) {
    const size_t size = end - begin;
    if (size > 8 || begin + 8 > kLineCapacity) return nullptr;
    const uint64_t text = Load8(SearchText() + begin) & HeadMask(size);
    const CachedSpan& slot = SpanSlot(text, size);
    return slot.size == size && slot.text == text ? &slot : nullptr;
  }
  // The resolved text of an occurrence among items[0, count) that covers the whole
  // cluster from begin to end, or null.
  const ResolvedSpan* SpanningEntry(const uint32_t* items, size_t count, size_t begin,
                                    size_t end) const {
    if (end - begin > 8 || begin + 8 > kLineCapacity) return nullptr;
    for (size_t k = 0; k < count && ItemPlace(items[k]) == begin; ++k) {
      const size_t index = static_cast<size_t>(ItemEntry(items[k]));
      if (plain_entries_[index].length == end - begin && resolved_[index].known) {
        return &resolved_[index];
      }
    }
    return nullptr;
  }
  void Replace(size_t pos, size_t length, const ReplacementPair& pair, const SearchPair& search);
  uint16_t Prefix(size_t pos) const;
  uint16_t Suffix(size_t end) const;
  // True when DecideMatch would replace the next match and write, read, draw and
  // change nothing: Action 0 with no word-edge switch and no report lines. Neither the
  // word context nor the ContextText would be read, so neither is made.
  bool ReplacesSilently() const {
    return quiet_decisions_ && decisions_.action() == Action::kReplace;
  }
  // The bytes the search runs over: the line itself, or its upper-cased copy.
  const char* SearchText() const { return fold_ ? folded_.data() : line_.data(); }
  [[noreturn]] void FailRead(OutputBuffer& out, const TextReader& reader);
  // Hands what the line cut lost to the end step, which warns of it.
  void TakeCuts(const TextReader& reader);

  const TextJob job_;  // a copy of the references: one indirection less in the loops
  WorkLine& line_;
  const bool fold_;
  // No word-edge switch and no "Line #" reports: fixed for the run, since only
  // ConfirmState changes while the engine runs.
  const bool quiet_decisions_;
  MatchDecisions decisions_;
  MatchContext context_;
  LineFolder folder_;
  std::vector<std::string> folded_strings_;  // upper-cased entry strings (case ignored)
  std::vector<SearchPair> pairs_;
  bool indexed_ = false;
  // The index looks only at the prefilter's candidate places; with many entries
  // nearly every place of a word is one, and the index is faster on its own.
  bool search_places_ = false;
  // A replacement has changed the length of the current line. Until one does, every
  // occurrence in the line stands where the scan saw it: no replacement moves text,
  // and one that may create an occurrence has its surroundings scanned again.
  bool line_shifted_ = false;
  // A replacement has changed the current line (searched entry by entry).
  bool line_changed_ = false;
  size_t first_place_ = 0;  // the line's first and last candidate place
  size_t last_place_ = 0;
  std::optional<CandidateIndex> index_;  // with more entries than kDirectSearchLimit
  OccurrenceList occurrences_;
  CandidateSet candidates_;
  // Whether entries can be plain at all in this run, and the ConfirmState for which
  // they were marked: only an answer changes it, and each change marks them anew.
  bool plain_lines_ = false;
  ConfirmState plain_state_ = ConfirmState::kReplace;
  bool all_plain_ = false;  // every entry that can occur is plain
  bool resizes_ = false;    // some plain entry's replacement is longer or shorter
  std::vector<PlainEntry> plain_entries_;
  std::vector<PlainCover> plain_covers_;
  std::vector<ResolvedSpan> resolved_;  // by entry; while no replacement resizes
  static constexpr unsigned kSpanCacheBits = 9;
  std::vector<CachedSpan> span_cache_;
  // The entries of one byte, all plain, done by what becomes of each byte rather than
  // one occurrence at a time: the index lists none of them, and only those that stand
  // in a longer entry's occurrence are made occurrences, from their bytes.
  bool by_bytes_ = false;
  SingleBytes singles_;
  // The one-byte entries of byte b: single_entries_[single_start_[b], single_start_[b + 1]).
  std::vector<uint16_t> single_start_;
  std::vector<uint16_t> single_entries_;
  size_t most_single_entries_ = 0;  // the most entries any one byte has
  LineCandidates single_places_{};
  std::array<uint32_t, OccurrenceList::kCapacity> merged_;
  // The line taken word by word: where no entry holds a blank, a line of text is
  // words that no occurrence crosses, and the few words a text is made of come out
  // the same each time. word_bytes_ has every byte some entry looks for.
  bool by_words_ = false;
  SingleBytes word_bytes_;
  LineCandidates word_places_{};
  // Text of many kinds holds tens of thousands of distinct words, and a word not kept
  // costs a look at every entry it holds: the words of eight bytes or fewer in 8,192
  // sets of four (768 KiB), the longer ones in 1,024 (160 KiB).
  static constexpr unsigned kWordSetBits = 10;
  static constexpr unsigned kShortWordSetBits = 13;
  static constexpr size_t kWordWays = 4;
  static constexpr size_t kCachedWord = 16;  // the longest word kept
  static_assert(PairTable::kCapacity * (64 + kCachedWord) < 0x10000,
                "a block's words overflow the fields of their WordTally");
  std::vector<WordSlot> word_cache_;
  std::vector<ShortWordSlot> short_cache_;
  // The words done so far and those of them that some entry occurs in, until the
  // review after kWordReview words; then whether too few had one.
  static constexpr int64_t kWordReview = int64_t{1} << 14;
  int64_t words_seen_ = 0;
  int64_t words_matched_ = 0;
  bool words_too_rare_ = false;
  // A run of whole lines is taken word by word a window of this many bytes at a time,
  // by the words' bytes less CR and LF, which no occurrence in such a run can hold.
  static constexpr size_t kWordWindow = 256;
  static_assert(kWordBlocks * 64 == kWordWindow && sizeof(LineCandidates) * 8 == kWordWindow);
  SingleBytes run_word_bytes_;
  // A word shorter than every search string holds no occurrence: in a run, the words
  // of fewer than shortest_word_ bytes (looked at up to kShortestWordLooked) are
  // dropped from the places before the words are taken, so that they cost nothing;
  // a third of the words of a text are one or two letters. They are not counted
  // among the words seen.
  static constexpr size_t kShortestWordLooked = 4;
  size_t shortest_word_ = 1;
  // The window as the search sees it, where the run cannot serve; a long word alone.
  std::array<char, kWordWindow + 64> run_text_{};
  // The end of a run's last window, where the run leaves no room behind it.
  std::array<char, kWordWindow + 2 * kCachedWord> run_tail_{};
  std::array<char, kLineCapacity + 64> long_raw_{};
  std::array<char, kLineCapacity + 64> long_searched_{};
  // A run of a table of pairs is searched a window of this many bytes at a time (a
  // hit's place within it fits in the eight bits of an item), the window upper-cased
  // here under ignore case.
  static constexpr size_t kPairWindow = 1024;
  std::array<char, kPairWindow + 64> pair_text_{};
  // What becomes of a lone hit, by the index's slot of its pair: the two bytes of the
  // replacement as stored, or kPairSkip.
  static constexpr uint32_t kPairSkip = uint32_t{1} << 16;
  std::vector<uint32_t> pair_fates_;
  // A plain table of distinct pairs that keep the line's length: the occurrences
  // that touch no other are done where the scan finds them.
  bool pairs_by_places_ = false;
  std::array<uint32_t, kLineCapacity + 7> pair_places_;
  // The line put together anew, with room behind it for the last step of sixteen bytes.
  std::array<char, kLineCapacity + 16> assembled_;
  size_t assembled_size_ = 0;
  std::optional<LinePrefilter> prefilter_;
  LineCandidates places_{};
  // The look for clean lines pays only while it finds some: when it keeps finding
  // none, the next rest_ lines go straight to the line search.
  int attempts_ = 0;
  int64_t gained_ = 0;
  int rest_ = 0;
  // The last look copied a run of lines and stopped at the line behind it, which is
  // not clean (or not whole in the block).
  bool run_ended_ = false;
  // The length of the line at the front of the reader's block, when the last look
  // found it whole there (CleanRun::next): it is taken without a look for its CR.
  size_t next_line_ = CleanRun::kUnknown;
  // The line upper-cased and kept in step, or without ignore case the line as read
  // (for the prefilter only), with room behind it for the prefilter's look.
  std::array<char, LinePrefilter::kPaddedLine> folded_{};
  // Runs of whole lines done at once: where every entry is plain and the outcome of
  // a line depends on nothing but its bytes, a run of lines from the reader's block
  // goes into the output in one pass: by each byte's fate when every entry is one
  // byte (kBytes keeping the length, kGrowth growing it), or word by word.
  // A table of one entry, which keeps the length, goes by the places of its
  // occurrences (kPlaces), and so does a plain one of a few entries for each first
  // byte (kManyPlaces); a table of two-byte entries by the places of its pairs (kPairs).
  enum class LineRuns : uint8_t { kNone, kBytes, kGrowth, kWords, kPlaces, kManyPlaces, kPairs };
  LineRuns line_runs_ = LineRuns::kNone;
  ByteMap byte_map_;
  // Under kGrowth: the bytes of the line that have a fate, by the byte as it stands
  // in the line (its upper case looked up under ignore case), and CR, which ends
  // each line of a run; what each byte becomes (the first sixteen bytes, with room
  // behind them for a copy sixteen at a time, or the entry's replacement).
  SingleBytes grow_bytes_;
  struct GrowByte {
    const char* text = nullptr;
    uint8_t size = 0;
    uint8_t replaced = 0;
    uint8_t skipped = 0;
  };
  std::array<GrowByte, 256> grow_to_{};
  std::array<std::array<char, 16>, 256> grow_short_{};
  // The events of the part of a growing run being made: bit j for its byte j.
  static constexpr size_t kGrowPart = 4096;
  std::array<uint64_t, kGrowPart / 64> grow_events_{};
  // Where the output block has too little room left for a run, the run is made here
  // and appended, which writes whole blocks. An allocation of its own, so that a run
  // written past it shows under the sanitizers rather than in the members behind it.
  static constexpr size_t kStage = 4096;
  std::vector<char> stage_ = std::vector<char>(kStage);
  // Under kPlaces: whether the entry's matches are skipped rather than replaced, its
  // replacement as eight bytes to lay over a match of eight bytes or fewer, and the
  // candidate places of the part of a run being made, a window at a time that stays
  // in the first-level cache: bit j for its byte j.
  bool place_skips_ = false;
  uint64_t place_cover_ = 0;
  static constexpr size_t kPlaceWindow = 4096;
  std::array<uint64_t, kPlaceWindow / 64> place_bits_{};
  // Under kManyPlaces: the entries by the first byte of their search string as the
  // search sees it, by_first_[first_start_[b], first_start_[b + 1]) in table order;
  // and the occurrences of a window, each its entry above its place in the window.
  static constexpr size_t kFirstByteEntries = 4;
  std::vector<uint16_t> first_start_;
  std::vector<uint16_t> by_first_;
  std::vector<uint32_t> spots_;
  // Under kWords: each entry as a turn in a word of sixteen bytes or fewer reads it
  // (ResolveShortWord), made by PrepareWordEntries for the ConfirmState in force.
  void PrepareWordEntries();
  std::vector<WordTurn> word_turns_;
  std::vector<WordReplacement> word_replacements_;
};

void TextEngine::PrepareSearch() {
  const PairTable& table = job_.table;
  const size_t count = static_cast<size_t>(table.PairCount());
  if (fold_) {
    folded_strings_.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
      folded_strings_.push_back(UpCaseStr(table.Pair(static_cast<int>(i)).search));
      folded_strings_.push_back(UpCaseStr(table.Pair(static_cast<int>(i)).replacement));
    }
  }
  pairs_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const ReplacementPair& pair = table.Pair(static_cast<int>(i));
    if (fold_) {
      pairs_.push_back({folded_strings_[2 * i], folded_strings_[2 * i + 1]});
    } else {
      pairs_.push_back({pair.search, pair.replacement});
    }
  }
  std::vector<std::string_view> searches;
  for (const SearchPair& pair : pairs_) searches.push_back(pair.search);
  prefilter_.emplace(searches, fold_, job_.simd);
  indexed_ = table.PairCount() > kDirectSearchLimit;
  search_places_ = table.PairCount() <= kPlacesSearchLimit;
  if (!indexed_) {
    ChooseLineRuns();
    return;
  }
  index_.emplace(pairs_, job_.simd);
  plain_lines_ = quiet_decisions_;
  // An occurrence the replacement creates shares a character with the inserted text,
  // or, when nothing is inserted, spans the place where the match was. A replacement
  // that the search sees as the match itself (case ignored: the same upper-cased,
  // whatever the case of its raw bytes) leaves the searched text as it was and
  // creates nothing.
  std::array<bool, 256> later_bytes{};
  bool later_long = false;
  for (size_t i = count; i-- > 0;) {
    SearchPair& pair = pairs_[i];
    bool shares = false;
    for (char c : pair.replacement) shares = shares || later_bytes[static_cast<unsigned char>(c)];
    pair.may_create = pair.replacement != pair.search &&
                      (shares || (pair.replacement.empty() && later_long));
    for (char c : pair.search) later_bytes[static_cast<unsigned char>(c)] = true;
    later_long = later_long || pair.search.size() >= 2;
  }
  single_start_.assign(257, 0);
  for (const SearchPair& pair : pairs_) {
    if (pair.search.size() == 1) ++single_start_[static_cast<unsigned char>(pair.search[0]) + 1U];
  }
  for (size_t b = 0; b < 256; ++b) {
    single_start_[b + 1] = static_cast<uint16_t>(single_start_[b + 1] + single_start_[b]);
  }
  single_entries_.resize(single_start_[256]);
  for (size_t b = 0; b < 256; ++b) {
    most_single_entries_ =
        std::max<size_t>(most_single_entries_, single_start_[b + 1] - single_start_[b]);
  }
  std::vector<uint16_t> next(single_start_.begin(), single_start_.end() - 1);
  for (size_t i = 0; i < count; ++i) {
    if (pairs_[i].search.size() != 1) continue;
    single_entries_[next[static_cast<unsigned char>(pairs_[i].search[0])]++] = static_cast<uint16_t>(i);
  }
  shortest_word_ = kShortestWordLooked;
  for (const SearchPair& pair : pairs_) {
    if (!pair.search.empty()) shortest_word_ = std::min(shortest_word_, pair.search.size());
    for (char c : pair.search) {
      const auto b = static_cast<uint8_t>(c);
      if (!word_bytes_.Has(b)) word_bytes_.Add(b, SingleByteFate());
      if (b != TextReader::kCR && b != TextReader::kLF && !run_word_bytes_.Has(b)) {
        run_word_bytes_.Add(b, SingleByteFate());
      }
    }
  }
  if (plain_lines_) MarkPlainEntries();
}

void TextEngine::MarkPlainEntries() {
  plain_state_ = decisions_.confirm_state();
  all_plain_ = true;
  resizes_ = false;
  plain_entries_.resize(pairs_.size());
  plain_covers_.resize(pairs_.size());
  for (size_t i = 0; i < pairs_.size(); ++i) {
    const ReplacementPair& pair = job_.table.Pair(static_cast<int>(i));
    const SearchPair& search = pairs_[i];
    PlainEntry& entry = plain_entries_[i];
    entry.length = static_cast<uint8_t>(search.search.size());
    // The Action a pair's turn starts with depends on nothing but its mode, the
    // switches and the ConfirmState, and no line is looked at to select it.
    decisions_.SelectPairAction(pair);
    entry.plain = Plain::kNo;
    entry.growth = 0;
    plain_covers_[i] = PlainCover();
    if (decisions_.action() == Action::kSkip) {
      entry.plain = Plain::kSkip;
    } else if (decisions_.action() == Action::kReplace && !search.may_create &&
               !pair.replacement.empty()) {
      entry.plain = Plain::kReplace;
      entry.growth = static_cast<int16_t>(static_cast<int>(pair.replacement.size()) -
                                          static_cast<int>(search.search.size()));
      resizes_ = resizes_ || entry.growth != 0;
      if (pair.replacement.size() <= 8) {
        plain_covers_[i].whole = Head8(pair.replacement, pair.replacement.size());
        plain_covers_[i].whole_size = pair.replacement.size();
      }
      if (search.search.size() <= 8 && entry.growth == 0) {
        plain_covers_[i].cover = Head8(pair.replacement, pair.replacement.size());
        plain_covers_[i].folded_cover = Head8(search.replacement, search.replacement.size());
      }
    }
    if (search.search.size() <= 8) {
      plain_covers_[i].search = Head8(search.search, search.search.size());
    }
    // An empty search string never occurs.
    all_plain_ = all_plain_ && (entry.plain != Plain::kNo || search.search.empty());
  }
  MarkSingleBytes();
  pairs_by_places_ = indexed_ && all_plain_ && !resizes_ && !by_bytes_ && index_->pairs_only();
  // Where entries stand in many words, looking a word up costs less than its
  // occurrences; where most words hold none, the index's scan passes them by for
  // less, which the words met first tell (ReviewWords). A table of one-byte entries
  // only is done faster by the bytes' fates.
  by_words_ = indexed_ && all_plain_ && !resizes_ && !pairs_by_places_ && index_->has_longer() &&
              !word_bytes_.Has(static_cast<uint8_t>(kBlank)) && !words_too_rare_;
  word_cache_.assign(by_words_ ? kWordWays << kWordSetBits : 0, EmptyWordSlot());
  short_cache_.assign(by_words_ ? kWordWays << kShortWordSetBits : 0, ShortWordSlot());
  // Words take the place of the spans (and their memory).
  if (!by_words_) ResolveSpans();
  if (by_words_) PrepareWordEntries();
  ChooseLineRuns();
}

// A line of a run is the line path's whole line, unchanged in length on the way in:
// where every entry is plain, it has no question, no report, no draw and no cut, and
// the same bytes always come out the same. One-byte entries make nothing a later
// entry looks for, so each byte of a line comes out by its own fate.
void TextEngine::ChooseLineRuns() {
  line_runs_ = LineRuns::kNone;
  if (ChoosePlaceRuns()) {
    line_runs_ = LineRuns::kPlaces;
    return;
  }
  if (!plain_lines_ || !all_plain_) return;
  if (by_words_) {
    line_runs_ = LineRuns::kWords;
    return;
  }
  if (pairs_by_places_) {
    // A pair that holds a line end's byte would find one in a run, where the line
    // path never sees it: such a table goes line by line.
    bool line_ends = false;
    for (const SearchPair& pair : pairs_) {
      for (char c : pair.search) {
        line_ends = line_ends || c == TextReader::kCR || c == TextReader::kLF;
      }
    }
    if (line_ends) return;
    pair_fates_.assign(index_->pair_slots(), 0);
    for (size_t slot = 0; slot < pair_fates_.size(); ++slot) {
      const auto entry = static_cast<size_t>(index_->SlotEntry(slot));
      pair_fates_[slot] = plain_entries_[entry].plain == Plain::kSkip
                              ? kPairSkip
                              : static_cast<uint32_t>(plain_covers_[entry].cover & 0xffffU);
    }
    line_runs_ = LineRuns::kPairs;
    return;
  }
  if (!by_bytes_ && !pairs_by_places_ && ChooseManyPlaceRuns()) {
    line_runs_ = LineRuns::kManyPlaces;
    return;
  }
  if (!by_bytes_ || index_->has_longer()) return;
  byte_map_ = ByteMap();
  grow_bytes_.Clear();
  grow_to_ = {};
  bool grows = false;
  for (size_t x = 0; x < 256; ++x) {
    const auto byte = static_cast<uint8_t>(x);
    byte_map_.to[x] = byte;
    // A run holds CR and LF only as its line ends.
    if (byte == TextReader::kCR || byte == TextReader::kLF) continue;
    const uint8_t searched = fold_ ? UpCaseChar(byte) : byte;
    if (!singles_.Has(searched)) continue;
    const SingleByteFate& fate = singles_.Fate(searched);
    byte_map_.replaced[x] = fate.replaced;
    byte_map_.skipped[x] = fate.skipped;
    byte_map_.skips = byte_map_.skips || fate.skipped != 0;
    GrowByte& to = grow_to_[x];
    to.replaced = fate.replaced;
    to.skipped = fate.skipped;
    to.size = 1;
    to.text = grow_short_[x].data();
    grow_short_[x][0] = static_cast<char>(byte);
    if (fate.replaced != 0) {
      const std::string_view raw = job_.table.Pair(fate.entry).replacement;
      byte_map_.to[x] = static_cast<uint8_t>(raw[0]);
      to.size = static_cast<uint8_t>(raw.size());
      if (raw.size() <= grow_short_[x].size()) {
        std::copy(raw.begin(), raw.end(), grow_short_[x].begin());
      } else {
        to.text = raw.data();
      }
      grows = grows || raw.size() != 1;
    }
    if (fate.replaced != 0 || fate.skipped != 0) grow_bytes_.Add(byte, SingleByteFate());
  }
  grow_bytes_.Add(static_cast<uint8_t>(TextReader::kCR), SingleByteFate());
  line_runs_ = grows ? LineRuns::kGrowth : LineRuns::kBytes;
}

// A table of one entry whose every match is replaced without a word by a text as long
// as the match, or skipped: the pair's turn on a line is then the leftmost occurrence,
// the next one from behind it, and so on, all in the text as read, since nothing
// behind the search's start has changed; and a search string without CR or LF has
// its occurrences inside the lines of a run. Its Action at every line is the one it
// has now, as no match asks, and so the ConfirmState stays as it is.
bool TextEngine::ChoosePlaceRuns() {
  if (indexed_ || !quiet_decisions_ || job_.table.PairCount() != 1) return false;
  const ReplacementPair& pair = job_.table.Pair(0);
  const std::string_view search = pairs_[0].search;
  if (search.empty() || search.find_first_of("\r\n") != std::string_view::npos) return false;
  decisions_.SelectPairAction(pair);
  if (decisions_.action() == Action::kSkip) {
    place_skips_ = true;
  } else if (decisions_.action() == Action::kReplace && pair.replacement.size() == search.size()) {
    place_skips_ = false;
    if (search.size() <= 8) place_cover_ = Head8(pair.replacement, search.size());
  } else {
    return false;
  }
  plain_state_ = decisions_.confirm_state();
  return true;
}

bool TextEngine::PlaceMatches(const char* text, size_t size, size_t at) const {
  const std::string_view search = pairs_[0].search;
  if (search.size() > size - at) return false;
  if (!fold_) return SameBytes(text + at, search.data(), search.size());
  for (size_t k = 0; k < search.size(); ++k) {
    if (UpCaseChar(text[at + k]) != search[k]) return false;
  }
  return true;
}

// The run is looked at and copied a window at a time, and each occurrence's
// replacement laid over the copy; one that runs over the window's end is laid again
// once the next window is copied. An occurrence that begins inside the one before it
// is none: the search goes on behind each match.
void TextEngine::PlaceRun(const char* text, size_t size, char* out, int64_t* replaced,
                          int64_t* skipped) {
  const size_t n = pairs_[0].search.size();
  const char* stored = job_.table.Pair(0).replacement.data();
  const bool exact = prefilter_->exact();
  const uint64_t mask = HeadMask(n);
  size_t next = 0;  // where the search goes on: behind the last match
  size_t crossing = kNotFound;
  int64_t found = 0;
  for (size_t pos = 0; pos < size; pos += kPlaceWindow) {
    const size_t window = std::min(kPlaceWindow, size - pos);
    const size_t end = pos + window;
    prefilter_->CopyCandidates(text + pos, size - pos, window, out + pos, place_bits_.data());
    if (crossing != kNotFound) {
      CopyShort(out + crossing, stored, n);
      crossing = kNotFound;
    }
    for (size_t w = 0; w < (window + 63) / 64; ++w) {
      for (uint64_t bits = place_bits_[w]; bits != 0; bits &= bits - 1) {
        const size_t at = pos + w * 64 + static_cast<size_t>(std::countr_zero(bits));
        if (at < next || (!exact && !PlaceMatches(text, size, at))) continue;
        next = at + n;
        ++found;
        if (place_skips_) continue;
        if (n <= 8 && at + 8 <= end) {
          Overlay8(out + at, place_cover_, mask);
        } else if (at + n <= end) {
          CopyShort(out + at, stored, n);
        } else {
          crossing = at;
        }
      }
    }
  }
  *(place_skips_ ? skipped : replaced) += found;
}

// A plain table whose replacements keep the length makes no occurrence and moves no
// text, so every match there will be is an occurrence in the text as read. One that
// overlaps no other is replaced (or skipped) whatever the order of the entries; those
// that overlap take their turns among themselves, in the order of the entries and
// each one's from left to right, each looked at again in the text as the turns
// before have left it. Entries of one byte go by their bytes' fates instead, and a
// table with many entries that begin alike by its index.
bool TextEngine::ChooseManyPlaceRuns() {
  if (!single_entries_.empty() || resizes_ || pairs_.size() > kPlacesSearchLimit) return false;
  first_start_.assign(257, 0);
  for (const SearchPair& pair : pairs_) {
    if (pair.search.empty()) continue;
    if (pair.search.find_first_of("\r\n") != std::string_view::npos) return false;
    const auto first = static_cast<uint8_t>(pair.search[0]);
    if (++first_start_[first + 1U] > kFirstByteEntries) return false;
  }
  for (size_t b = 0; b < 256; ++b) {
    first_start_[b + 1] = static_cast<uint16_t>(first_start_[b + 1] + first_start_[b]);
  }
  by_first_.assign(first_start_[256], 0);
  std::vector<uint16_t> next(first_start_.begin(), first_start_.end() - 1);
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].search.empty()) continue;
    by_first_[next[static_cast<uint8_t>(pairs_[i].search[0])]++] = static_cast<uint16_t>(i);
  }
  spots_.assign(kPlaceWindow * kFirstByteEntries, 0);
  return true;
}

// A window ends at a line's end, so that no occurrence and no cluster of them reaches
// out of it: every line of the run ends with CR LF and holds no other LF.
void TextEngine::ManyPlaceRun(const char* text, size_t size, char* out, int64_t* replaced,
                              int64_t* skipped) {
  int64_t replaced_here = 0;
  int64_t skipped_here = 0;
  uint32_t* spots = spots_.data();
  for (size_t pos = 0; pos < size;) {
    size_t window = std::min(kPlaceWindow, size - pos);
    while (pos + window < size && text[pos + window - 1] != TextReader::kLF) --window;
    prefilter_->CopyCandidates(text + pos, size - pos, window, out + pos, place_bits_.data());
    const char* from = text + pos;
    char* to = out + pos;
    // The occurrences, in the order of their places and, at one place, of the entries.
    size_t count = 0;
    for (size_t w = 0; w < (window + 63) / 64; ++w) {
      for (uint64_t bits = place_bits_[w]; bits != 0; bits &= bits - 1) {
        const size_t at = w * 64 + static_cast<size_t>(std::countr_zero(bits));
        const uint8_t first = fold_ ? UpCaseChar(static_cast<uint8_t>(from[at]))
                                    : static_cast<uint8_t>(from[at]);
        for (size_t k = first_start_[first]; k < first_start_[first + 1U]; ++k) {
          const size_t index = by_first_[k];
          if (pairs_[index].search.size() > window - at || !EntryAt(index, from + at)) continue;
          spots[count++] = static_cast<uint32_t>(index) << 16 | static_cast<uint32_t>(at);
        }
      }
    }
    for (size_t k = 0; k < count;) {
      const size_t begin = spots[k] & 0xffffU;
      size_t end = begin + pairs_[spots[k] >> 16].search.size();
      size_t next = k + 1;
      for (; next < count && (spots[next] & 0xffffU) < end; ++next) {
        end = std::max(end, (spots[next] & 0xffffU) + pairs_[spots[next] >> 16].search.size());
      }
      // A lone occurrence is a match; overlapping ones in the entries' order.
      if (next > k + 1) std::sort(spots + k, spots + next);
      uint32_t entry = ~uint32_t{0};
      size_t offset = 0;
      for (size_t m = k; m < next; ++m) {
        const size_t index = spots[m] >> 16;
        const size_t at = spots[m] & 0xffffU;
        if (index != entry) {
          entry = static_cast<uint32_t>(index);
          offset = 0;
        }
        if (at < offset || (next > k + 1 && !EntryAt(index, to + at))) continue;
        const size_t n = pairs_[index].search.size();
        offset = at + n;
        if (plain_entries_[index].plain == Plain::kSkip) {
          ++skipped_here;
          continue;
        }
        ++replaced_here;
        CopyShort(to + at, job_.table.Pair(static_cast<int>(index)).replacement.data(), n);
      }
      k = next;
    }
    pos += window;
  }
  *replaced += replaced_here;
  *skipped += skipped_here;
}

// Each entry of two to eight bytes as a line of its own, done by the line-by-line rule
// with every entry plain: its matches in table order, each entry's from left to right.
void TextEngine::ResolveSpans() {
  resolved_.assign(pairs_.size(), ResolvedSpan());
  span_cache_.assign(size_t{1} << kSpanCacheBits, CachedSpan());
  if (resizes_) return;
  for (size_t e = 0; e < pairs_.size(); ++e) {
    const std::string_view text = pairs_[e].search;
    const size_t n = text.size();
    if (n < 2 || n > 8) continue;
    ResolvedSpan& span = resolved_[e];
    std::array<char, 8> searched{};
    std::array<char, 8> raw{};
    std::copy(text.begin(), text.end(), searched.begin());
    span.known = true;
    for (size_t i = 0; i < pairs_.size() && span.known; ++i) {
      const std::string_view search = pairs_[i].search;
      const size_t m = search.size();
      for (size_t pos = 0; m != 0 && pos + m <= n;) {
        if (!SameBytes(searched.data() + pos, search.data(), m)) {
          ++pos;
          continue;
        }
        const PlainEntry& entry = plain_entries_[i];
        if (entry.plain == Plain::kNo) {
          span.known = false;
          break;
        }
        if (entry.plain == Plain::kSkip) {
          ++span.skipped;
        } else {
          ++span.replaced;
          // No replacement resizes: each is as long as its match.
          const std::string_view stored = job_.table.Pair(static_cast<int>(i)).replacement;
          std::copy(stored.begin(), stored.end(), raw.begin() + static_cast<ptrdiff_t>(pos));
          std::copy(pairs_[i].replacement.begin(), pairs_[i].replacement.end(),
                    searched.begin() + static_cast<ptrdiff_t>(pos));
          span.raw_mask |= HeadMask(m) << (8 * pos);
        }
        pos += m;
      }
    }
    span.raw = Head8(std::string_view(raw.data(), 8), 8) & span.raw_mask;
    span.searched = Head8(std::string_view(searched.data(), 8), n);
  }
}

// What becomes of a byte that no longer entry's occurrence covers: the entries of that
// byte take their turns in table order, each skipping it or replacing it, until one
// puts there a byte the search sees as another, which no later entry looks for (it
// would have been one that may create).
void TextEngine::MarkSingleBytes() {
  singles_.Clear();
  by_bytes_ = !single_entries_.empty();
  for (size_t b = 0; b < 256 && by_bytes_; ++b) {
    SingleByteFate fate;
    fate.searched = static_cast<uint8_t>(b);
    int replaced = 0;
    int skipped = 0;
    bool done = false;
    for (size_t k = single_start_[b]; k < single_start_[b + 1]; ++k) {
      const size_t i = single_entries_[k];
      const Plain plain = plain_entries_[i].plain;
      if (plain == Plain::kNo) {
        by_bytes_ = false;
        break;
      }
      if (done) continue;
      if (plain == Plain::kSkip) {
        ++skipped;
        continue;
      }
      ++replaced;
      const std::string_view raw = job_.table.Pair(static_cast<int>(i)).replacement;
      fate.entry = static_cast<uint16_t>(i);
      fate.raw = static_cast<uint8_t>(raw[0]);
      fate.searched = static_cast<uint8_t>(pairs_[i].replacement[0]);
      fate.growth = static_cast<int16_t>(static_cast<int>(raw.size()) - 1);
      done = raw.size() != 1 || fate.searched != b;
    }
    // The counts of a byte are kept in a byte each.
    if (replaced > 255 || skipped > 255) by_bytes_ = false;
    fate.replaced = static_cast<uint8_t>(replaced);
    fate.skipped = static_cast<uint8_t>(skipped);
    if (single_start_[b] < single_start_[b + 1]) singles_.Add(static_cast<uint8_t>(b), fate);
  }
}

uint16_t TextEngine::Prefix(size_t pos) const {
  size_t count = 0;
  while (count < pos && line_[pos - 1 - count] != kBlank) ++count;
  return static_cast<uint16_t>(count);
}

uint16_t TextEngine::Suffix(size_t end) const {
  size_t count = 0;
  while (end + count < line_.size() && line_[end + count] != kBlank) ++count;
  return static_cast<uint16_t>(count);
}

// Puts the replacement in place of the match and keeps the first 255 characters;
// the upper-cased copy gets the same edit so the two never drift apart.
void TextEngine::Replace(size_t pos, size_t length, const ReplacementPair& pair,
                         const SearchPair& search) {
  if (pair.replacement.size() == length) {
    // The common case of a replacement as long as its match: nothing moves.
    CopyShort(line_.data() + pos, pair.replacement.data(), length);
    if (fold_) CopyShort(folded_.data() + pos, search.replacement.data(), length);
    return;
  }
  const size_t size = line_.size();
  const size_t insert = std::min(pair.replacement.size(), kLineCapacity - pos);
  const size_t tail_from = pos + length;
  const size_t tail_to = pos + insert;
  const size_t tail = std::min(size - tail_from, kLineCapacity - tail_to);
  std::memmove(line_.data() + tail_to, line_.data() + tail_from, tail);
  std::memcpy(line_.data() + pos, pair.replacement.data(), insert);
  if (fold_) {
    std::memmove(folded_.data() + tail_to, folded_.data() + tail_from, tail);
    std::memcpy(folded_.data() + pos, search.replacement.data(), insert);
  }
  line_.SetSize(tail_to + tail);
}

void TextEngine::RunPair(int index) {
  const ReplacementPair& pair = job_.table.Pair(index);
  const SearchPair& search = pairs_[static_cast<size_t>(index)];
  const size_t length = search.search.size();
  // Where the line has kept its length, the entry's occurrences lie between the
  // leftmost and the rightmost place the scan saw it, and the search need not look
  // outside them. Without the index, the same holds for the prefilter's candidate
  // places of every entry, until a replacement changes the line.
  const bool seen = indexed_ ? !line_shifted_ : !line_changed_;
  size_t offset = !seen ? 0 : indexed_ ? candidates_.First(index) : first_place_;
  size_t limit =
      !seen ? line_.size()
            : std::min(line_.size(), (indexed_ ? candidates_.Last(index) : last_place_) + length);
  for (bool first = true;; first = false) {
    const size_t pos = FindFrom(SearchText(), limit, offset, search.search.data(), length);
    if (pos == kNotFound) return;
    // The Action depends on nothing that can change before the first match, so a
    // pair that finds nothing on the line need not select one.
    if (first) decisions_.SelectPairAction(pair);
    if (!ReplacesSilently()) {
      MatchFacts facts{job_.counters.lines_read, Prefix(pos), Suffix(pos + length)};
      context_.Set(pos, length, facts, pair.replacement);
      if (decisions_.DecideMatch(facts, context_) == MatchVerdict::kSkipped) {
        ++job_.counters.skipped;
        offset = pos + length;
        continue;
      }
    }
    Replace(pos, length, pair, search);
    line_changed_ = true;
    if (pair.replacement.size() != length) {
      line_shifted_ = true;
      limit = line_.size();
    }
    ++job_.counters.replaced;
    offset = pos + pair.replacement.size();
    if (indexed_ && search.may_create) {
      // Only text around the inserted replacement can hold an occurrence that was
      // not in the line before; the entries found there join the candidates.
      const size_t reach = index_->max_length() - 1;
      const size_t begin = pos > reach ? pos - reach : 0;
      const size_t end = std::min(offset, line_.size());
      index_->Scan(SearchText(), line_.size(), begin, end, &candidates_);
    }
  }
}

void TextEngine::ProcessLine() {
  // The entries are marked for the ConfirmState in force before the line is looked
  // at: whether the one-byte entries go by their bytes decides what is looked for.
  if (plain_lines_ && decisions_.confirm_state() != plain_state_) MarkPlainEntries();
  if (fold_) {
    folder_.Fold(line_.data(), line_.size(), folded_.data());
  } else if ((search_places_ || !indexed_ || by_bytes_ || by_words_) &&
             LinePrefilter::ReadSize(line_.size()) > kLineCapacity) {
    std::memcpy(folded_.data(), line_.data(), line_.size());
  }
  if (!indexed_) {
    FindPlaces();
    size_t w = 0;
    while (w < places_.size() && places_[w] == 0) ++w;
    if (w == places_.size()) return;  // no entry can occur in the line
    first_place_ = w * 64 + static_cast<size_t>(std::countr_zero(places_[w]));
    w = places_.size() - 1;
    while (places_[w] == 0) --w;
    last_place_ = w * 64 + 63 - static_cast<size_t>(std::countl_zero(places_[w]));
    line_changed_ = false;
    for (int i = 0; i < job_.table.PairCount(); ++i) RunPair(i);
    return;
  }
  if (by_words_) {
    RunWordLine();
    return;
  }
  if (pairs_by_places_) {
    RunPairPlaces();
    return;
  }
  const bool singles = !by_bytes_;
  occurrences_.Clear();
  // The scan of the whole line finds the two-byte entries eight places a step,
  // exactly; the candidate places pay where longer entries or single bytes are
  // looked for.
  const bool by_places =
      search_places_ && ((singles && index_->has_singles()) || index_->has_triples());
  if (singles || index_->has_longer()) {
    if (by_places) {
      FindPlaces();
      index_->ScanPlaces(SearchText(), line_.size(), places_, &occurrences_, singles);
    } else {
      index_->Scan(SearchText(), line_.size(), 0, line_.size(), &occurrences_, singles);
    }
  }
  candidates_.Clear();
  line_shifted_ = false;
  if (occurrences_.full()) {
    index_->Scan(SearchText(), line_.size(), 0, line_.size(), &candidates_);
  } else {
    if (plain_lines_) {
      if (!by_places && index_->mixed_kinds(singles)) occurrences_.SortByPlace();
      if (RunPlainLine()) return;
    }
    for (size_t k = 0; k < occurrences_.size(); ++k) {
      candidates_.Add(occurrences_.Entry(k), occurrences_.Place(k));
    }
    if (!singles) AddSingleCandidates();
  }
  for (int i = candidates_.NextFrom(0); i >= 0; i = candidates_.NextFrom(i + 1)) RunPair(i);
}

// Every byte of an occurrence is one that some entry looks for, and a plain
// replacement neither moves text nor makes an occurrence, so each occurrence there
// will ever be lies inside one run of such bytes: a word, whose text alone decides
// what the entries make of it. A line of text holds a few words, mostly common ones,
// so each word is looked up by its text among those seen before, and only a word not
// seen yet (or too long to keep) is searched entry by entry.
void TextEngine::RunWordLine() {
  const size_t size = line_.size();
  word_bytes_.Find(PaddedText(), size, job_.simd, &word_places_);
  char* text = fold_ ? folded_.data() : line_.data();
  char* line = line_.data();
  int64_t replaced = 0;
  int64_t skipped = 0;
  uint64_t carry = 0;  // whether the last place of the bits before is in a word
  for (size_t w = 0; w < word_places_.size(); ++w) {
    const uint64_t bits = word_places_[w];
    uint64_t starts = bits & ~(bits << 1 | carry);
    carry = bits >> 63;
    uint64_t tally = 0;
    for (; starts != 0; starts &= starts - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(starts));
      const size_t begin = w * 64 + at;
      // The word ends at the first place behind it that holds no byte of the
      // entries; there are none behind the line.
      size_t end = word_places_.size() * 64;
      if (const uint64_t ahead = ~bits & ~uint64_t{0} << at; ahead != 0) {
        end = w * 64 + static_cast<size_t>(std::countr_zero(ahead));
      } else {
        for (size_t v = w + 1; v < word_places_.size(); ++v) {
          if (word_places_[v] != ~uint64_t{0}) {
            end = v * 64 + static_cast<size_t>(std::countr_zero(~word_places_[v]));
            break;
          }
        }
      }
      const size_t n = end - begin;
      ++words_seen_;
      if (n > kCachedWord) {
        const WordOutcome outcome = ResolveWord(line, text, size, begin, n);
        replaced += outcome.replaced;
        skipped += outcome.skipped;
        words_matched_ += (outcome.replaced | outcome.skipped) != 0;
        continue;
      }
      const bool room = begin + kCachedWord <= kLineCapacity;
      std::array<char, kCachedWord> copy{};
      if (!room) std::memcpy(copy.data(), text + begin, n);
      LayShortWord(room ? text + begin : copy.data(), n, line + begin, room, &tally, [&] {
        WordOutcome outcome;
        if (!ResolveShortWord(text + begin, line + begin, n, &outcome)) {
          outcome = ResolveWord(line, text, size, begin, n);
        }
        return outcome;
      });
    }
    AddWordTally(tally, &replaced, &skipped);
  }
  job_.counters.replaced += replaced;
  job_.counters.skipped += skipped;
  if (words_seen_ >= kWordReview) ReviewWords();
}

// The number of words that begin in places: the first byte of each run of bits.
size_t CountWordStarts(const LineCandidates& places) {
  size_t count = 0;
  uint64_t carry = 0;
  for (size_t w = 0; w < places.size(); ++w) {
    const uint64_t bits = places[w];
    count += static_cast<size_t>(std::popcount(bits & ~(bits << 1 | carry)));
    carry = bits >> 63;
  }
  return count;
}

void TextEngine::DropShortWords(LineCandidates* places, bool goes_on) const {
  const LineCandidates bits = *places;
  const size_t blocks = bits.size();
  // Where shortest_word_ places in a row begin, the bits behind the window set when
  // a word may go on there...
  LineCandidates begins = bits;
  for (size_t k = 1; k < shortest_word_; ++k) {
    for (size_t w = 0; w < blocks; ++w) {
      const uint64_t next = w + 1 < blocks ? bits[w + 1] : goes_on ? ~uint64_t{0} : 0;
      begins[w] &= bits[w] >> k | next << (64 - k);
    }
  }
  // ...and the places of those rows: the words of shortest_word_ bytes or more.
  for (size_t w = 0; w < blocks; ++w) {
    const uint64_t before = w > 0 ? begins[w - 1] : 0;
    uint64_t kept = begins[w];
    for (size_t k = 1; k < shortest_word_; ++k) kept |= begins[w] << k | before >> (64 - k);
    (*places)[w] = kept;
  }
}

// Once, after the first kWordReview words: where fewer than one in four held an
// occurrence, the rest of the run goes to the index's search of the line. Both ways
// give the same lines, so the switch may come between any two of them.
void TextEngine::ReviewWords() {
  words_seen_ = std::numeric_limits<int64_t>::min();
  if (words_matched_ * 4 >= kWordReview) return;
  words_too_rare_ = true;
  by_words_ = false;
  word_cache_ = std::vector<WordSlot>();
  short_cache_ = std::vector<ShortWordSlot>();
  ResolveSpans();
  // Runs of lines go by the clean-line look again.
  ChooseLineRuns();
}

template <typename Resolve>
inline void TextEngine::LayShortWord(const char* key_text, size_t n, char* raw, bool room,
                                     uint64_t* tally, const Resolve& resolve) {
  if (n <= kShortWord) {
    const uint64_t key = ShortWordKey(key_text, n);
    LayLineWord(WordSet(short_cache_.data(), key), key, n, raw, room, tally, resolve);
    return;
  }
  const std::array<uint64_t, 2> key = WordKey(key_text, n);
  LayLineWord(WordSet(word_cache_.data(), key), key, n, raw, room, tally, resolve);
}

template <typename Slot, typename Key, typename Resolve>
inline void TextEngine::LayLineWord(Slot* set, const Key& key, size_t n, char* raw, bool room,
                                    uint64_t* tally, const Resolve& resolve) {
  std::array<char, kCachedWord> copy{};
  char* const at = room ? raw : copy.data();
  if (!room) std::memcpy(copy.data(), raw, n);
  if (fold_ ? LayKeptWord<true>(set, key, at, tally) : LayKeptWord<false>(set, key, at, tally)) {
    if (!room) std::memcpy(raw, copy.data(), n);
    return;
  }
  const WordOutcome outcome = resolve();
  *tally += WordTally(outcome.replaced, outcome.skipped);
  KeepWord(key, n, raw, outcome, &set[kWordWays - 1]);
}

template <bool kFold, typename Slot, typename Key>
inline bool TextEngine::LayKeptWord(Slot* set, const Key& key, char* raw, uint64_t* tally) {
  size_t way = 0;
  while (way < kWordWays && !SameWordKey(set[way].text, key)) ++way;
  if (way == kWordWays) return false;
  if (way > 0) std::swap(set[way - 1], set[way]);
  const Slot& slot = set[way > 0 ? way - 1 : 0];
  // The bits above a tally's fields hold the size and places, which the sums of a
  // block carry out of the word and never into the fields.
  *tally += slot.meta;
  // With case counting, no masks: the bytes that stay have no difference to lay.
  const unsigned placed = kFold ? slot.placed() : 0;
  if constexpr (std::is_same_v<Slot, ShortWordSlot>) {
    LayWordBytes(raw, slot.raw, kFold ? kByteMasks[placed & 0xffU] : 0);
  } else {
    LayWordBytes(raw, slot.raw[0], kFold ? kByteMasks[placed & 0xffU] : 0);
    LayWordBytes(raw + 8, slot.raw[1], kFold ? kByteMasks[placed >> 8] : 0);
  }
  return true;
}

void TextEngine::KeepWord(uint64_t key, size_t n, const char* raw, const WordOutcome& outcome,
                          ShortWordSlot* slot) const {
  slot->text = key;
  const auto placed = static_cast<uint8_t>(outcome.placed);
  slot->meta = WordTally(outcome.replaced, outcome.skipped) | static_cast<uint64_t>(n) << 40 |
               uint64_t{placed} << 48;
  std::array<char, kShortWord> now{};
  std::memcpy(now.data(), raw, n);
  slot->raw = fold_ ? Load8(now.data()) & kByteMasks[placed]
                    : (Load8(now.data()) ^ key) & kWordKeyMasks[n].keep[0];
}

void TextEngine::KeepWord(const std::array<uint64_t, 2>& key, size_t n, const char* raw,
                          const WordOutcome& outcome, WordSlot* slot) const {
  slot->text = key;
  const auto placed = static_cast<uint16_t>(outcome.placed);
  slot->meta = WordTally(outcome.replaced, outcome.skipped) | static_cast<uint64_t>(n) << 40 |
               uint64_t{placed} << 48;
  // The key's bytes behind the word are no text: the difference laid there is none.
  std::array<char, kCachedWord> now{};
  std::memcpy(now.data(), raw, n);
  const WordKeyMask& mask = kWordKeyMasks[n];
  if (fold_) {
    slot->raw = {Load8(now.data()) & kByteMasks[placed & 0xffU],
                 Load8(now.data() + 8) & kByteMasks[placed >> 8]};
  } else {
    slot->raw = {(Load8(now.data()) ^ key[0]) & mask.keep[0],
                 (Load8(now.data() + 8) ^ key[1]) & mask.keep[1]};
  }
}

// The run is taken a window at a time: the places of the words' bytes found over the
// window at once, each word that ends inside it looked up and laid over the copy in
// the output, and the window behind it starting at the word that the window's end
// cut, if any. A word lies inside one line (no entry's byte counts here as a CR or LF,
// and no occurrence can hold one, as the run's lines have none but their ends), so it
// is at most 255 bytes long, and a window of 256 always ends at least one.
void TextEngine::WordRun(const char* text, size_t size, char* out, int64_t* replaced,
                         int64_t* skipped) {
  if (fold_) {
    WordRunOf<true>(text, size, out, replaced, skipped);
  } else {
    WordRunOf<false>(text, size, out, replaced, skipped);
  }
}

template <bool kFold>
void TextEngine::WordRunOf(const char* text, size_t size, char* out, int64_t* replaced,
                           int64_t* skipped) {
  WordCounts counts;
  LineCandidates places;
  for (size_t pos = 0; pos < size;) {
    const size_t window = std::min(kWordWindow, size - pos);
    // The window as the search sees it, with room behind it for the look and for a
    // read of sixteen bytes at the start of its last word.
    const char* searched = text + pos;
    if (kFold) {
      folder_.Fold(text + pos, window, run_text_.data());
      searched = run_text_.data();
    } else if (size - pos < kWordWindow + kCachedWord) {
      std::memcpy(run_text_.data(), text + pos, window);
      searched = run_text_.data();
    }
    // The copy takes sixteen bytes more where it can, which a word's last overlay may
    // read and write back.
    if (size - pos >= kWordWindow + kCachedWord) {
      std::memcpy(out + pos, text + pos, kWordWindow + kCachedWord);
    } else {
      std::memcpy(out + pos, text + pos, size - pos);
    }
    run_word_bytes_.Find(searched, window, job_.simd, &places);
    // The words passed by count among those the review judges: it asks how many of
    // the words of the text hold a match, as the index's search would meet them.
    size_t passed_by = 0;
    const bool goes_on = pos + window < size;
    if (shortest_word_ > 1) {
      const bool judged = words_seen_ >= 0;
      if (judged) passed_by = CountWordStarts(places);
      DropShortWords(&places, goes_on);
      if (judged) passed_by -= CountWordStarts(places);
    }
    // The places, and none behind the window.
    std::array<uint64_t, kWordBlocks + 1> bits{};
    std::copy(places.begin(), places.end(), bits.begin());
    if (window < kWordWindow) {
      for (size_t w = 0; w < kWordBlocks; ++w) {
        bits[w] &= window >= (w + 1) * 64 ? ~uint64_t{0}
                   : window <= w * 64     ? 0
                                          : (uint64_t{1} << (window - w * 64)) - 1;
      }
    }
    // A word that reaches the end of a window of a run that goes on may go on behind
    // it: the window leaves it to the next one, which starts with it.
    size_t taken = window;
    if (goes_on && bits[kWordBlocks - 1] >> 63 != 0) {
      size_t w = kWordBlocks - 1;
      while (w > 0 && bits[w] == ~uint64_t{0}) --w;
      taken = w * 64 + 64 - static_cast<size_t>(std::countl_one(bits[w]));
      for (size_t v = taken / 64; v < kWordBlocks; ++v) {
        bits[v] &= v == taken / 64 ? (uint64_t{1} << (taken % 64)) - 1 : 0;
      }
    }
    // Every word's overlay may read and write sixteen bytes from its start; near the
    // end of the run the window is laid over a copy with that room.
    char* const out_window = out + pos;
    const bool room = pos + window + kCachedWord <= size;
    char* const lay = room ? out_window : run_tail_.data();
    if (!room) std::memcpy(run_tail_.data(), out_window, size - pos);
    WordWindow<kFold>(searched, bits, lay, &counts);
    if (!room) std::memcpy(out_window, run_tail_.data(), size - pos);
    words_seen_ += static_cast<int64_t>(passed_by);
    pos += taken;
  }
  *replaced += counts.replaced;
  *skipped += counts.skipped;
  if (words_seen_ >= kWordReview) ReviewWords();
}

template <bool kFold>
void TextEngine::WordWindow(const char* searched,
                            const std::array<uint64_t, kWordBlocks + 1>& bits, char* lay,
                            WordCounts* counts) {
  KeptWords kept{searched, lay, bits.data(), short_cache_.data()};
  uint64_t carry = 0;  // whether the last place of the bits before is in a word
  for (size_t w = 0; w < kWordBlocks; ++w) {
    kept.starts[w] = bits[w] & ~(bits[w] << 1 | carry);
    carry = bits[w] >> 63;
  }
  // The words the cache holds are laid without a call; each other one here.
  for (size_t n; (n = LayKeptWords<kFold>(&kept)) != 0;) {
    uint64_t& starts = kept.starts[kept.block];
    const size_t begin = kept.block * 64 + static_cast<size_t>(std::countr_zero(starts));
    starts &= starts - 1;
    ++kept.words;
    char* const raw = lay + begin;
    if (n > kCachedWord) {
      LongWord(searched, bits, begin, raw, counts);
      continue;
    }
    WordOutcome outcome;
    if (n <= kShortWord) {
      const uint64_t key = ShortWordKey(searched + begin, n);
      outcome = ResolveRunWord(searched + begin, raw, n);
      KeepWord(key, n, raw, outcome, &WordSet(short_cache_.data(), key)[kWordWays - 1]);
    } else {
      const std::array<uint64_t, 2> key = WordKey(searched + begin, n);
      WordSlot* const set = WordSet(word_cache_.data(), key);
      if (LayKeptWord<kFold>(set, key, raw, &kept.tally)) continue;
      outcome = ResolveRunWord(searched + begin, raw, n);
      KeepWord(key, n, raw, outcome, &set[kWordWays - 1]);
    }
    kept.tally += WordTally(outcome.replaced, outcome.skipped);
  }
  counts->replaced += kept.replaced;
  counts->skipped += kept.skipped;
  words_matched_ += kept.matched;
  words_seen_ += kept.words;
}

template <bool kFold>
size_t TextEngine::LayKeptWords(KeptWords* kept) {
  const char* const searched = kept->searched;
  char* const lay = kept->lay;
  const uint64_t* const bits = kept->bits;
  ShortWordSlot* const cache = kept->cache;
  size_t w = kept->block;
  uint64_t starts = kept->starts[w];
  uint64_t tally = kept->tally;
  int64_t words = kept->words;
  for (;;) {
    if (starts == 0) {
      kept->tally = tally;
      kept->AddTally();
      tally = 0;
      if (++w == kWordBlocks) {
        kept->block = w;
        kept->words = words;
        return 0;
      }
      starts = kept->starts[w];
      continue;
    }
    const auto at = static_cast<unsigned>(std::countr_zero(starts));
    const size_t begin = w * 64 + at;
    // The word's places from its start on, those of the next block behind them: its
    // length, where that is less than 64 (the top bit stands for 63 or more).
    const uint64_t from = bits[w] >> at | bits[w + 1] << 1 << (63 - at);
    const auto n = static_cast<size_t>(std::countr_zero(~from | uint64_t{1} << 63));
    if (n <= kShortWord) {
      const uint64_t key = ShortWordKey(searched + begin, n);
      if (LayKeptWord<kFold>(WordSet(cache, key), key, lay + begin, &tally)) [[likely]] {
        starts &= starts - 1;
        ++words;
        continue;
      }
    }
    kept->block = w;
    kept->starts[w] = starts;
    kept->tally = tally;
    kept->words = words;
    return n;
  }
}

TextEngine::WordOutcome TextEngine::ResolveRunWord(const char* searched, char* raw, size_t n) {
  WordOutcome outcome;
  if (!ResolveShortWord(searched, raw, n, &outcome)) {
    std::memcpy(long_raw_.data(), raw, n);
    char* long_searched = long_raw_.data();
    if (fold_) {
      std::memcpy(long_searched_.data(), searched, n);
      long_searched = long_searched_.data();
    }
    outcome = ResolveWord(long_raw_.data(), long_searched, n, 0, n);
    std::memcpy(raw, long_raw_.data(), n);
  }
  return outcome;
}

void TextEngine::LongWord(const char* searched,
                          const std::array<uint64_t, kWordBlocks + 1>& bits, size_t begin,
                          char* raw, WordCounts* counts) {
  // The word ends at the first place behind it that holds no byte of the entries,
  // inside the window.
  size_t end = begin;
  for (size_t w = begin / 64; w <= kWordBlocks; ++w) {
    const uint64_t rest = ~bits[w] & (w == begin / 64 ? ~uint64_t{0} << (begin % 64) : ~uint64_t{0});
    if (rest != 0) {
      end = w * 64 + static_cast<size_t>(std::countr_zero(rest));
      break;
    }
  }
  const size_t n = end - begin;
  // Done on a line of its own: no occurrence reaches out of a word.
  std::memcpy(long_raw_.data(), raw, n);
  char* long_searched = long_raw_.data();
  if (fold_) {
    std::memcpy(long_searched_.data(), searched + begin, n);
    long_searched = long_searched_.data();
  }
  const WordOutcome outcome = ResolveWord(long_raw_.data(), long_searched, n, 0, n);
  counts->replaced += outcome.replaced;
  counts->skipped += outcome.skipped;
  words_matched_ += (outcome.replaced | outcome.skipped) != 0;
  std::memcpy(raw, long_raw_.data(), n);
}

bool TextEngine::ResolveShortWord(const char* searched_text, char* raw, size_t size,
                                  WordOutcome* outcome) {
  // The word as the search sees it, with room behind it for the index's reads.
  std::array<char, 2 * kCachedWord> searched{};
  CopyWordBytes(searched.data(), searched_text, size);
  // No occurrence reaches out of the word: the word alone is the text to look at.
  ClusterOrder order;
  const size_t count = index_->WordTurns(searched.data(), size, order.data(), order.size());
  if (count > order.size()) return false;
  if (count == 0) return true;
  // Every entry is plain: a replacement that changes the text as the search sees it
  // holds no byte of a later entry's search string (else it could make an occurrence
  // of one), so a later occurrence that overlaps it no longer stands there, and one
  // that changes nothing (or a skip) takes nothing away. Whether an occurrence still
  // stands is then whether it overlaps no changed place: the turns are taken without
  // a branch on the text, and the replacements laid afterwards, in their order.
  const WordTurn* const turns = word_turns_.data();
  uint32_t entry = ~uint32_t{0};
  uint32_t offset = 0;  // where the entry's last match ended
  uint32_t changed = 0;
  size_t stood = 0;  // the matches, replaced or skipped
  size_t laid = 0;   // the replacements, kept at the front of order
  for (size_t k = 0; k < count; ++k) {
    const uint32_t item = order[k];
    const uint32_t index = item >> 8;
    const uint32_t pos = item & 0xff;
    const WordTurn turn = turns[index];
    // A new entry's turn starts again at the left.
    offset &= 0U - static_cast<uint32_t>(index == entry);
    entry = index;
    const uint32_t span = uint32_t{turn.span} << pos;
    const uint32_t stands =
        static_cast<uint32_t>(pos >= offset) & static_cast<uint32_t>((changed & span) == 0);
    const uint32_t stands_mask = 0U - stands;
    offset = (offset & ~stands_mask) | ((pos + turn.length) & stands_mask);
    changed |= span & turn.changes & stands_mask;
    stood += stands;
    order[laid] = item;
    laid += stands & (turn.skips ^ 1U);
  }
  outcome->replaced += static_cast<int64_t>(laid);
  outcome->skipped += static_cast<int64_t>(stood - laid);
  if (laid == 0) return true;
  std::array<char, 2 * kCachedWord> out;
  CopyWordBytes(out.data(), raw, size);
  const WordReplacement* const replacements = word_replacements_.data();
  uint32_t placed = 0;
  for (size_t k = 0; k < laid; ++k) {
    const uint32_t index = order[k] >> 8;
    const uint32_t pos = order[k] & 0xff;
    const WordReplacement& replacement = replacements[index];
    placed |= uint32_t{turns[index].span} << pos;
    char* at = out.data() + pos;
    LayWordBytes(at, replacement.raw[0], replacement.mask[0]);
    LayWordBytes(at + 8, replacement.raw[1], replacement.mask[1]);
  }
  outcome->placed |= placed;
  CopyWordBytes(raw, out.data(), size);
  return true;
}

void TextEngine::PrepareWordEntries() {
  static_assert(kCachedWord <= CandidateIndex::kWordTurnsLongest);
  word_turns_.assign(pairs_.size(), WordTurn());
  word_replacements_.assign(pairs_.size(), WordReplacement());
  for (size_t i = 0; i < pairs_.size(); ++i) {
    const SearchPair& search = pairs_[i];
    const size_t length = search.search.size();
    if (length > kCachedWord) continue;
    WordTurn& turn = word_turns_[i];
    turn.span = static_cast<uint16_t>((uint32_t{1} << length) - 1);
    turn.length = static_cast<uint8_t>(length);
    turn.skips = plain_entries_[i].plain == Plain::kSkip ? 1 : 0;
    if (turn.skips != 0) continue;
    turn.changes = search.replacement != search.search ? ~uint32_t{0} : 0;
    // A plain replacement keeps the length.
    const std::string_view stored = job_.table.Pair(static_cast<int>(i)).replacement;
    WordReplacement& replacement = word_replacements_[i];
    replacement.mask = {HeadMask(length), HeadMask(length > 8 ? length - 8 : 0)};
    replacement.raw = {Head8(stored, std::min<size_t>(length, 8)),
                       length > 8 ? Head8(stored.substr(8), length - 8) : 0};
  }
}

TextEngine::WordOutcome TextEngine::ResolveWord(char* raw, char* searched, size_t length,
                                                size_t begin, size_t size) {
  candidates_.Clear();
  index_->Scan(searched, length, begin, begin + size, &candidates_);
  WordOutcome outcome;
  for (int i = candidates_.NextFrom(0); i >= 0; i = candidates_.NextFrom(i + 1)) {
    const size_t index = static_cast<size_t>(i);
    const SearchPair& search = pairs_[index];
    const size_t n = search.search.size();
    const bool skips = plain_entries_[index].plain == Plain::kSkip;
    const std::string_view stored = job_.table.Pair(i).replacement;
    // Nothing the entries do makes an occurrence, so each one's lie between the
    // leftmost and the rightmost place where the scan saw it.
    size_t offset = candidates_.First(i);
    const size_t limit = candidates_.Last(i) + n;
    for (;;) {
      const size_t pos = FindFrom(searched, limit, offset, search.search.data(), n);
      if (pos == kNotFound) break;
      offset = pos + n;
      if (skips) {
        ++outcome.skipped;
        continue;
      }
      ++outcome.replaced;
      CopyShort(raw + pos, stored.data(), n);
      if (fold_) CopyShort(searched + pos, search.replacement.data(), n);
      for (size_t k = pos - begin; k < pos - begin + n && k < 64; ++k) {
        outcome.placed |= uint64_t{1} << k;
      }
    }
  }
  return outcome;
}

// Plain entries make no occurrence and move no text, so the occurrences the scan
// found are all there will be, each where the scan saw it, as long as the text it
// stands on is not replaced. A match that overlaps no other is done at once; where
// matches overlap, they are done in the order of the entries and, for each entry,
// from left to right, each one looked at again. Most overlapping matches lie inside
// one of them, a word with the shorter words and letters it holds: what they make of
// it is known from that entry alone.
bool TextEngine::RunPlainLine() {
  const uint32_t* items = occurrences_.items();
  size_t count = occurrences_.size();
  const PlainEntry* entries = plain_entries_.data();
  auto entry = [&](uint32_t item) -> const PlainEntry& { return entries[ItemEntry(item)]; };
  if (!all_plain_) {
    bool plain = true;
    for (size_t k = 0; k < count; ++k) plain &= entry(items[k]).plain != Plain::kNo;
    if (!plain) return false;
  }
  if (resizes_ && !by_bytes_) return AssembleLine(items, count, LineCandidates{});
  int64_t replaced = 0;
  int64_t skipped = 0;
  if (by_bytes_) {
    FindSingles();
    // The places the longer entries' occurrences cover.
    LineCandidates covered{};
    for (size_t k = 0; k < count; ++k) {
      const size_t begin = ItemPlace(items[k]);
      const size_t end = begin + entry(items[k]).length;
      SetRange(&covered, begin, end);
    }
    // A one-byte entry's place inside one of them goes with that occurrence, as an
    // occurrence of each entry of its byte.
    LineCandidates inside;
    uint64_t any_inside = 0;
    for (size_t w = 0; w < covered.size(); ++w) {
      inside[w] = single_places_[w] & covered[w];
      any_inside |= inside[w];
    }
    if (resizes_ && any_inside != 0) {
      // The assembly wants them all in the order of the places.
      size_t n = 0;
      size_t k = 0;
      const char* text = SearchText();
      for (size_t w = 0; w < inside.size(); ++w) {
        for (uint64_t bits = inside[w]; bits != 0; bits &= bits - 1) {
          const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
          for (; k < count && ItemPlace(items[k]) < j; ++k) {
            if (n == merged_.size()) return false;
            merged_[n++] = items[k];
          }
          const auto b = static_cast<unsigned char>(text[j]);
          for (size_t m = single_start_[b]; m < single_start_[b + 1]; ++m) {
            if (n == merged_.size()) return false;
            merged_[n++] = OccurrenceList::Item(single_entries_[m], j);
          }
        }
      }
      for (; k < count; ++k) {
        if (n == merged_.size()) return false;
        merged_[n++] = items[k];
      }
      items = merged_.data();
      count = n;
    }
    if (resizes_) {
      LineCandidates outside;
      for (size_t w = 0; w < covered.size(); ++w) outside[w] = single_places_[w] & ~covered[w];
      return AssembleLine(items, count, outside);
    }
    // Each cluster takes its own and the one-byte entries' occurrences inside it
    // together, which must all fit in one list: one for each place of a line, with
    // bytes that more entries than one look for, counted.
    if (most_single_entries_ > 1) {
      size_t inside_count = 0;
      for (uint64_t word : inside) inside_count += static_cast<size_t>(std::popcount(word));
      if (count + inside_count * most_single_entries_ > kClusterCapacity) return false;
    }
    // Every other one takes its byte's fate.
    const char* text = SearchText();
    for (size_t w = 0; w < covered.size(); ++w) {
      for (uint64_t bits = single_places_[w] & ~covered[w]; bits != 0; bits &= bits - 1) {
        const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
        const SingleByteFate& fate = singles_.Fate(static_cast<unsigned char>(text[j]));
        replaced += fate.replaced;
        skipped += fate.skipped;
        if (fate.replaced == 0) continue;
        line_.data()[j] = static_cast<char>(fate.raw);
        if (fold_) folded_[j] = static_cast<char>(fate.searched);
      }
    }
    for (size_t w = 0; w < covered.size(); ++w) single_places_[w] = inside[w];
  }
  for (size_t k = 0; k < count;) {
    const size_t begin = ItemPlace(items[k]);
    size_t end = begin + entry(items[k]).length;
    size_t next = k + 1;
    for (; next < count && ItemPlace(items[next]) < end; ++next) {
      end = std::max(end, ItemPlace(items[next]) + entry(items[next]).length);
    }
    // A lone occurrence with one-byte entries' places inside it comes out as its
    // entry's text does alone, whether or not it has any.
    if (by_bytes_ && next == k + 1 && end - begin <= 8 && begin + 8 <= kLineCapacity &&
        resolved_[static_cast<size_t>(ItemEntry(items[k]))].known) {
      ApplySpan(resolved_[static_cast<size_t>(ItemEntry(items[k]))], begin, end - begin,
                &replaced, &skipped);
      k = next;
      continue;
    }
    // Only the one-byte entries' places inside the longer occurrences are left.
    const bool singles = by_bytes_ && AnyInRange(single_places_, begin, end);
    if (next == k + 1 && !singles) {
      ApplyPlain(ItemEntry(items[k]), begin, &replaced, &skipped);
    } else if (const ResolvedSpan* span = SpanningEntry(items + k, next - k, begin, end)) {
      // The text of the cluster is that entry's, and every occurrence in it is one in
      // that entry's text: they come out as they do there.
      ApplySpan(*span, begin, end - begin, &replaced, &skipped);
    } else if (const CachedSpan* cached = CachedCluster(begin, end)) {
      ApplySpan(cached->span, begin, end - begin, &replaced, &skipped);
    } else {
      RunPlainCluster(items + k, next - k, begin, end, singles);
    }
    k = next;
  }
  job_.counters.replaced += replaced;
  job_.counters.skipped += skipped;
  return true;
}

// Occurrences of pairs that overlap no other come out as their entry's replacement
// whatever the order of the entries: each is done at once, with a store of its two
// bytes. Those that overlap a neighbour go to the line path as its list.
void TextEngine::RunPairPlaces() {
  uint32_t* hits = pair_places_.data();
  const size_t count = index_->PairPlaces(SearchText(), line_.size(), hits);
  occurrences_.Clear();
  int64_t replaced = 0;
  int64_t skipped = 0;
  size_t previous = ~size_t{0} - 1;  // the place of the hit before, never next to the first
  for (size_t h = 0; h < count; ++h) {
    const size_t pos = ItemPlace(hits[h]);
    const size_t next = h + 1 < count ? ItemPlace(hits[h + 1]) : ~size_t{0};
    const bool alone = previous + 1 != pos && pos + 1 != next;
    previous = pos;
    const int index = ItemEntry(hits[h]);
    if (!alone) {
      occurrences_.Add(index, pos);
      continue;
    }
    const size_t i = static_cast<size_t>(index);
    if (plain_entries_[i].plain == Plain::kSkip) {
      ++skipped;
      continue;
    }
    ++replaced;
    const PlainCover& cover = plain_covers_[i];
    std::memcpy(line_.data() + pos, &cover.cover, 2);
    if (fold_) std::memcpy(folded_.data() + pos, &cover.folded_cover, 2);
  }
  job_.counters.replaced += replaced;
  job_.counters.skipped += skipped;
  // Every entry is plain and none resizes, so the line path takes the rest whole.
  if (occurrences_.size() != 0) RunPlainLine();
}

// The run is taken a window at a time: the window copied to the output, the places
// of its hits found at once as bits, each lone hit's replacement laid over the copy
// and each cluster of touching hits done among themselves. No pair holds a line
// end's byte, so no hit reaches from one line into the next and a cluster lies inside
// a line: at most 255 bytes. A hit at the window's last place is not looked for (its
// second byte lies behind the window), so a cluster that reaches the window's end may
// go on: the next window starts with it.
void TextEngine::PairRun(const char* text, size_t size, char* out, int64_t* replaced,
                         int64_t* skipped) {
  int64_t replaced_here = 0;
  int64_t skipped_here = 0;
  const uint32_t* fates = pair_fates_.data();
  std::array<uint64_t, kPairWindow / 64> bits;
  for (size_t pos = 0; pos < size;) {
    const size_t window = std::min(kPairWindow, size - pos);
    const bool last = pos + window == size;
    const char* searched = text + pos;
    if (fold_) {
      folder_.Fold(text + pos, window, pair_text_.data());
      searched = pair_text_.data();
    }
    char* to = out + pos;
    std::memcpy(to, text + pos, window);
    const size_t words = (window + 63) / 64;
    index_->PairBits(searched, window, bits.data());
    // The place window - 1 is looked at by the next window, unless a cluster moves it.
    size_t next = last ? size : pos + window - 1;
    if (!last && ((bits[(window - 2) / 64] >> ((window - 2) % 64)) & 1U) != 0) {
      size_t from = window - 2;
      while (from > 0 && ((bits[(from - 1) / 64] >> ((from - 1) % 64)) & 1U) != 0) --from;
      next = pos + from;
      bits[from / 64] &= ~(~uint64_t{0} << (from % 64));
      for (size_t w = from / 64 + 1; w < words; ++w) bits[w] = 0;
    }
    uint64_t carry = 0;  // whether the last place of the bits before has a hit
    for (size_t w = 0; w < words; ++w) {
      const uint64_t hit = bits[w];
      if (hit == 0) {
        carry = 0;
        continue;
      }
      const uint64_t after = w + 1 < words ? bits[w + 1] << 63 : 0;
      const uint64_t left = hit << 1 | carry;  // a hit in the place before
      const uint64_t right = hit >> 1 | after;  // a hit in the place behind
      carry = hit >> 63;
      for (uint64_t lone = hit & ~left & ~right; lone != 0; lone &= lone - 1) {
        const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(lone));
        const uint32_t fate = fates[index_->PairSlot(searched + j)];
        if (fate & kPairSkip) {
          ++skipped_here;
          continue;
        }
        ++replaced_here;
        const auto raw = static_cast<uint16_t>(fate);
        std::memcpy(to + j, &raw, 2);
      }
      for (uint64_t starts = hit & ~left & right; starts != 0; starts &= starts - 1) {
        const size_t begin = w * 64 + static_cast<size_t>(std::countr_zero(starts));
        // The cluster's last hit is the one before the first place without one, which
        // lies inside the window: its last place has none.
        size_t end = begin;
        for (size_t v = w;; ++v) {
          const uint64_t none = v == w ? ~hit & ~uint64_t{0} << (begin % 64) : ~bits[v];
          if (none != 0) {
            end = v * 64 + static_cast<size_t>(std::countr_zero(none)) + 1;
            break;
          }
        }
        LayPairCluster(begin, end, searched, to, pos + begin + 8 <= size, &replaced_here,
                       &skipped_here);
      }
    }
    pos = next;
  }
  *replaced += replaced_here;
  *skipped += skipped_here;
}

void TextEngine::LayPairCluster(size_t begin, size_t end, const char* searched, char* out,
                                bool room, int64_t* replaced, int64_t* skipped) {
  const size_t size = end - begin;
  if (size <= 8) {
    std::array<char, 8> copy{};
    if (!room) std::memcpy(copy.data(), searched + begin, size);
    const uint64_t key = Load8(room ? searched + begin : copy.data()) & HeadMask(size);
    const CachedSpan& slot = SpanSlot(key, size);
    if (slot.size == size && slot.text == key) {
      if (room) {
        Overlay8(out + begin, slot.span.raw, slot.span.raw_mask);
      } else {
        std::memcpy(copy.data(), out + begin, size);
        Overlay8(copy.data(), slot.span.raw, slot.span.raw_mask);
        std::memcpy(out + begin, copy.data(), size);
      }
      *replaced += slot.span.replaced;
      *skipped += slot.span.skipped;
      return;
    }
  }
  // Not seen yet: the line path's cluster code does it on the work line, which a run
  // does not use, and keeps it for the next time where it is short enough.
  std::array<uint32_t, kLineCapacity> items;
  const size_t count = size - 1;
  for (size_t h = 0; h < count; ++h) {
    const int entry = index_->SlotEntry(index_->PairSlot(searched + begin + h));
    items[h] = OccurrenceList::Item(entry, h);
  }
  std::memcpy(line_.data(), out + begin, size);
  if (fold_) std::memcpy(folded_.data(), searched + begin, size);
  const int64_t replaced_before = job_.counters.replaced;
  const int64_t skipped_before = job_.counters.skipped;
  RunPlainCluster(items.data(), count, 0, size, false);
  *replaced += job_.counters.replaced - replaced_before;
  *skipped += job_.counters.skipped - skipped_before;
  job_.counters.replaced = replaced_before;
  job_.counters.skipped = skipped_before;
  std::memcpy(out + begin, line_.data(), size);
}

// A plain replacement makes no occurrence, so each occurrence that overlaps no other
// comes out as its replacement whatever the order, and overlapping ones only decide
// among themselves: the line is the text between them with each done in its place.
// While the line stays within 255 characters no replacement cuts it, which the sum of
// every growth that could happen makes sure of beforehand.
bool TextEngine::AssembleLine(const uint32_t* items, size_t count, const LineCandidates& outside) {
  const PlainEntry* entries = plain_entries_.data();
  const char* text = SearchText();
  const size_t size = line_.size();
  size_t growth = 0;
  for (size_t k = 0; k < count; ++k) {
    const PlainEntry& entry = entries[ItemEntry(items[k])];
    if (entry.plain == Plain::kReplace && entry.growth > 0) growth += static_cast<size_t>(entry.growth);
  }
  for (size_t w = 0; w < outside.size(); ++w) {
    for (uint64_t bits = outside[w]; bits != 0; bits &= bits - 1) {
      const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
      const SingleByteFate& fate = singles_.Fate(static_cast<unsigned char>(text[j]));
      if (fate.replaced != 0 && fate.growth > 0) growth += static_cast<size_t>(fate.growth);
    }
  }
  if (size + growth > kLineCapacity) return false;
  int64_t replaced = 0;
  int64_t skipped = 0;
  assembled_size_ = 0;
  size_t from = 0;  // the line is taken up to here
  size_t w = 0;
  uint64_t bits = outside[0];
  size_t k = 0;
  for (;;) {
    while (bits == 0 && ++w < outside.size()) bits = outside[w];
    const size_t single = bits != 0 ? w * 64 + static_cast<size_t>(std::countr_zero(bits)) : size;
    const size_t place = k < count ? ItemPlace(items[k]) : size;
    if (single == size && place == size) break;
    if (single < place) {
      AppendLine(from, single);
      const SingleByteFate& fate = singles_.Fate(static_cast<unsigned char>(text[single]));
      replaced += fate.replaced;
      skipped += fate.skipped;
      if (fate.replaced != 0) {
        AppendReplacement(fate.entry);
      } else {
        AppendLine(single, single + 1);
      }
      from = single + 1;
      bits &= bits - 1;
      continue;
    }
    size_t end = place + entries[ItemEntry(items[k])].length;
    size_t next = k + 1;
    for (; next < count && ItemPlace(items[next]) < end; ++next) {
      end = std::max(end, ItemPlace(items[next]) + entries[ItemEntry(items[next])].length);
    }
    AppendLine(from, place);
    if (next == k + 1) {
      const int index = ItemEntry(items[k]);
      if (entries[index].plain == Plain::kSkip) {
        ++skipped;
        AppendLine(place, end);
      } else {
        ++replaced;
        AppendReplacement(static_cast<size_t>(index));
      }
    } else {
      AssembleCluster(items + k, next - k, place, end);
    }
    from = end;
    k = next;
  }
  AppendLine(from, size);
  std::memcpy(line_.data(), assembled_.data(), assembled_size_);
  line_.SetSize(assembled_size_);
  job_.counters.replaced += replaced;
  job_.counters.skipped += skipped;
  return true;
}

// As RunPlainCluster, on a copy of the cluster's text, where an earlier replacement
// of another length moves the occurrences behind it: each byte of the text keeps
// where it now stands, or that a replacement of another length took it.
void TextEngine::AssembleCluster(const uint32_t* items, size_t cluster, size_t begin, size_t end) {
  ClusterOrder order;
  const size_t count = OrderByEntry(items, cluster, begin, order);
  constexpr int kTaken = -1;
  const size_t span = end - begin;
  std::array<char, kLineCapacity> raw;
  std::array<char, kLineCapacity> searched;
  std::array<int, kLineCapacity> now;  // where byte begin + k of the line now stands
  std::memcpy(raw.data(), line_.data() + begin, span);
  std::memcpy(searched.data(), SearchText() + begin, span);
  for (size_t k = 0; k < span; ++k) now[k] = static_cast<int>(k);
  size_t length = span;
  uint32_t entry = ~uint32_t{0};
  size_t offset = 0;
  for (size_t k = 0; k < count; ++k) {
    const auto [index, pos] = NextTurn(order[k], entry, offset);
    const PlainEntry& plain = plain_entries_[index];
    const size_t n = plain.length;
    // Its bytes still stand together, none of them taken, and as the entry's.
    const int at = now[pos];
    bool whole = at != kTaken && static_cast<size_t>(at) >= offset;
    for (size_t b = 1; b < n && whole; ++b) whole = now[pos + b] == at + static_cast<int>(b);
    const size_t p = static_cast<size_t>(at);
    if (!whole || !SameBytes(searched.data() + p, pairs_[index].search.data(), n)) continue;
    if (plain.plain == Plain::kSkip) {
      ++job_.counters.skipped;
      offset = p + n;
      continue;
    }
    ++job_.counters.replaced;
    const std::string_view stored = job_.table.Pair(static_cast<int>(index)).replacement;
    const std::string_view folded = pairs_[index].replacement;
    const size_t r = stored.size();
    std::memmove(raw.data() + p + r, raw.data() + p + n, length - p - n);
    std::memmove(searched.data() + p + r, searched.data() + p + n, length - p - n);
    std::memcpy(raw.data() + p, stored.data(), r);
    std::memcpy(searched.data() + p, folded.data(), r);
    length = length + r - n;
    if (r != n) {
      for (size_t b = 0; b < n; ++b) now[pos + b] = kTaken;
      for (size_t b = 0; b < span; ++b) {
        if (now[b] != kTaken && static_cast<size_t>(now[b]) >= p + n) now[b] += static_cast<int>(r) - static_cast<int>(n);
      }
    }
    offset = p + r;
  }
  Append(raw.data(), length);
}

void TextEngine::AddSingleCandidates() {
  FindSingles();
  const char* text = SearchText();
  for (size_t w = 0; w < single_places_.size(); ++w) {
    for (uint64_t bits = single_places_[w]; bits != 0; bits &= bits - 1) {
      const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
      const auto b = static_cast<unsigned char>(text[j]);
      for (size_t m = single_start_[b]; m < single_start_[b + 1]; ++m) {
        candidates_.Add(single_entries_[m], j);
      }
    }
  }
}

void TextEngine::RunPlainCluster(const uint32_t* items, size_t cluster, size_t begin, size_t end,
                                 bool singles) {
  // The one-byte entries' occurrences join the cluster's own; RunPlainLine made sure
  // that the list has room for them.
  ClusterOrder all;
  std::copy(items, items + cluster, all.begin());
  size_t count = cluster;
  if (singles) {
    const char* text = SearchText();
    LineCandidates range{};
    SetRange(&range, begin, end);
    for (size_t w = begin / 64; w <= (end - 1) / 64; ++w) {
      for (uint64_t bits = single_places_[w] & range[w]; bits != 0; bits &= bits - 1) {
        const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
        const auto b = static_cast<unsigned char>(text[j]);
        for (size_t m = single_start_[b]; m < single_start_[b + 1]; ++m) {
          all[count++] = OccurrenceList::Item(single_entries_[m], j);
        }
      }
    }
  }
  ClusterOrder order;
  count = OrderByEntry(all.data(), count, 0, order);
  const char* text = SearchText();
  uint32_t entry = ~uint32_t{0};
  size_t offset = 0;
  const size_t size = end - begin;
  if (size <= 8 && begin + 8 <= kLineCapacity) {
    // The same turns on the cluster's text in a register (no replacement resizes, and
    // each of eight bytes or fewer has its covers), kept for the next time it comes.
    const uint64_t original = Load8(text + begin) & HeadMask(size);
    ResolvedSpan span;
    span.searched = original;
    for (size_t k = 0; k < count; ++k) {
      const auto [index, pos] = NextTurn(order[k], entry, offset);
      const size_t at = pos - begin;
      const PlainEntry& plain = plain_entries_[index];
      const PlainCover& cover = plain_covers_[index];
      const uint64_t mask = HeadMask(plain.length);
      if (at < offset || ((span.searched >> (8 * at) ^ cover.search) & mask) != 0) continue;
      offset = at + plain.length;
      if (plain.plain == Plain::kSkip) {
        ++span.skipped;
        continue;
      }
      ++span.replaced;
      const uint64_t placed = mask << (8 * at);
      span.searched = (span.searched & ~placed) | (cover.folded_cover << (8 * at) & placed);
      span.raw = (span.raw & ~placed) | (cover.cover << (8 * at) & placed);
      span.raw_mask |= placed;
    }
    CachedSpan& slot = SpanSlot(original, size);
    slot.text = original;
    slot.size = size;
    slot.span = span;
    ApplySpan(span, begin, size, &job_.counters.replaced, &job_.counters.skipped);
    return;
  }
  for (size_t k = 0; k < count; ++k) {
    const auto [index, pos] = NextTurn(order[k], entry, offset);
    if (pos < offset) continue;
    // An earlier entry's replacement may have taken the text away.
    const size_t length = plain_entries_[index].length;
    if (length <= 8 && pos + 8 <= kLineCapacity) {
      if (((Load8(text + pos) ^ plain_covers_[index].search) & HeadMask(length)) != 0) continue;
    } else if (!SameBytes(text + pos, pairs_[index].search.data(), length)) {
      continue;
    }
    ApplyPlain(static_cast<int>(index), pos, &job_.counters.replaced, &job_.counters.skipped);
    offset = pos + length;
  }
}

inline void TextEngine::ApplyPlain(int index, size_t pos, int64_t* replaced, int64_t* skipped) {
  const size_t i = static_cast<size_t>(index);
  const PlainEntry& entry = plain_entries_[i];
  if (entry.plain == Plain::kSkip) {
    ++*skipped;
    return;
  }
  ++*replaced;
  const size_t length = entry.length;
  if (length <= 8 && pos + 8 <= kLineCapacity) {
    const PlainCover& cover = plain_covers_[i];
    Overlay8(line_.data() + pos, cover.cover, HeadMask(length));
    if (fold_) Overlay8(folded_.data() + pos, cover.folded_cover, HeadMask(length));
    return;
  }
  Replace(pos, length, job_.table.Pair(index), pairs_[i]);
}

// Lines that no entry can change are the same in the output as in the input, CR LF
// and all, whatever the switches: decisions and random draws come only at matches.
bool TextEngine::CopyCleanLines(TextReader& reader, OutputBuffer& out) {
  if (rest_ > 0) {
    --rest_;
    return false;
  }
  // The line that ended the last run would end this one at once: it goes to the line
  // search without a second look.
  if (run_ended_) {
    run_ended_ = false;
    return false;
  }
  const std::string_view block = reader.Block();
  const CleanRun run = prefilter_->FindCleanRun(block.data(), block.size());
  next_line_ = run.next;
  gained_ += run.lines;
  if (++attempts_ == kAttemptsPerReview) {
    if (gained_ < kAttemptsPerReview / 4) rest_ = kRestLines;
    attempts_ = 0;
    gained_ = 0;
  }
  if (run.lines == 0) return false;
  run_ended_ = true;
  out.Append(block.data(), run.bytes);
  reader.Skip(run.bytes, run.lines);
  job_.counters.lines_read += run.lines;
  return true;
}

bool TextEngine::RunLines(TextReader& reader, OutputBuffer& out) {
  // Only an answer changes the ConfirmState, and the entries are marked anew for it
  // at the next line the line path takes.
  if (decisions_.confirm_state() != plain_state_) return false;
  size_t room = 0;
  char* to = out.Room(&room);
  // Too little room left in the block: the run is made in the stage, kept short.
  const bool staged = room < kStage;
  if (staged) {
    to = stage_.data();
    room = kStage;
  }
  const char* text = reader.Block().data();
  int64_t replaced = 0;
  int64_t skipped = 0;
  size_t bytes = 0;
  int64_t lines = 0;
  size_t made = 0;
  if (line_runs_ == LineRuns::kGrowth) {
    const TextReader::WholeLines run = reader.FrontLines(std::min(room, kGrowPart));
    if (run.lines == 0) return false;
    const GrownRun grown = GrowLines(text, run.bytes, to, room);
    bytes = grown.bytes;
    lines = grown.lines;
    made = grown.made;
    replaced = grown.replaced;
    skipped = grown.skipped;
  } else {
    const TextReader::WholeLines run = reader.FrontLines(room);
    bytes = run.bytes;
    lines = run.lines;
    made = run.bytes;
    if (lines != 0 && line_runs_ == LineRuns::kBytes) {
      MapBytes(byte_map_, text, bytes, to, job_.simd, &replaced, &skipped);
    } else if (lines != 0 && line_runs_ == LineRuns::kPlaces) {
      PlaceRun(text, bytes, to, &replaced, &skipped);
    } else if (lines != 0 && line_runs_ == LineRuns::kManyPlaces) {
      ManyPlaceRun(text, bytes, to, &replaced, &skipped);
    } else if (lines != 0 && line_runs_ == LineRuns::kPairs) {
      PairRun(text, bytes, to, &replaced, &skipped);
    } else if (lines != 0) {
      WordRun(text, bytes, to, &replaced, &skipped);
    }
  }
  if (lines == 0) return false;
  if (staged) {
    out.Append(to, made);
  } else {
    out.Commit(made);
  }
  reader.Skip(bytes, lines);
  job_.counters.lines_read += lines;
  job_.counters.replaced += replaced;
  job_.counters.skipped += skipped;
  return true;
}

TextEngine::GrownRun TextEngine::GrowLines(const char* text, size_t size, char* out, size_t cap) {
  GrownRun run;
  grow_bytes_.FindRun(text, size, job_.simd, grow_events_.data());
  // The most a line can make before it is found to pass 255 characters, as it is
  // looked at before and after each replacement: 255, then a gap or one replacement
  // more, and what a copy sixteen bytes at a time writes behind it.
  constexpr size_t kLineMost = 2 * kLineCapacity + 2 + 16;
  size_t from = 0;      // the input is taken up to here
  size_t made = 0;      // the output made so far
  size_t line_out = 0;  // where the line being made begins in the output
  int64_t replaced = 0;
  int64_t skipped = 0;
  // Copies text[from, end) to the output: sixteen bytes a step where the text has room
  // for the last step, the output always (kLineMost leaves it).
  auto copy_to = [&](size_t end) {
    const size_t n = end - from;
    if (end + 16 <= size) {
      for (size_t i = 0; i < n; i += 16) std::memcpy(out + made + i, text + from + i, 16);
    } else {
      std::memcpy(out + made, text + from, n);
    }
    made += n;
  };
  if (cap < kLineMost) return run;
  for (size_t w = 0; w < (size + 63) / 64; ++w) {
    for (uint64_t bits = grow_events_[w]; bits != 0; bits &= bits - 1) {
      const size_t at = w * 64 + static_cast<size_t>(std::countr_zero(bits));
      copy_to(at);
      // A line that passes 255 characters is cut on the line path.
      if (made - line_out > kLineCapacity) return run;
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte == TextReader::kCR) {
        // The line is done within 255 characters: it goes out with its counts.
        out[made] = TextReader::kCR;
        out[made + 1] = TextReader::kLF;
        made += 2;
        from = at + 2;
        line_out = made;
        run.bytes = from;
        run.made = made;
        ++run.lines;
        run.replaced += replaced;
        run.skipped += skipped;
        replaced = 0;
        skipped = 0;
        if (cap - made < kLineMost) return run;
        continue;
      }
      const GrowByte& to = grow_to_[byte];
      if (to.size <= 16) {
        std::memcpy(out + made, to.text, 16);
      } else {
        std::memcpy(out + made, to.text, to.size);
      }
      made += to.size;
      from = at + 1;
      replaced += to.replaced;
      skipped += to.skipped;
      // A line that passes 255 characters is cut on the line path.
      if (made - line_out > kLineCapacity) return run;
    }
  }
  return run;
}

void TextEngine::FailRead(OutputBuffer& out, const TextReader& reader) {
  out.FlushQuietly();  // the lines before the failure stay in the output
  job_.console.Fatal(ExitCode::kInputFailed, reader.status().message());
}

void TextEngine::TakeCuts(const TextReader& reader) {
  job_.counters.lines_cut = reader.lines_cut();
  job_.counters.first_cut_line = reader.first_cut_line();
  job_.counters.lone_lf_seen = reader.lone_lf_seen();
}

OutcomeCode TextEngine::Run() {
  OutputBuffer out(job_.output, job_.console);
  TextReader reader(job_.input, job_.simd);
  // The Esc check follows every line, or every run of clean lines copied at once, and
  // its poll is the one poll before the next run: only when it found no key waiting
  // may the next lines go as a run. Otherwise (and at the start, before any poll) the
  // next line goes alone, followed by its own check, so keys typed ahead are taken one
  // per line and a stop lands after the very line it would without the runs. A key
  // that comes during a run is seen at the run's end. The poll does not take the key,
  // so asking the platform first and leaving the rest to EscapeCheck changes nothing
  // but the cost of the common case.
  bool key_may_wait = true;
  while (!reader.AtEnd()) {
    // A run of whole lines does the clean ones too, at once with the others.
    if (key_may_wait || !(line_runs_ != LineRuns::kNone ? RunLines(reader, out)
                                                        : CopyCleanLines(reader, out))) {
      if (next_line_ != CleanRun::kUnknown) {
        reader.TakeLine(next_line_, &line_);
        next_line_ = CleanRun::kUnknown;
      } else {
        reader.ReadLine(&line_);
      }
      if (!reader.status().ok()) FailRead(out, reader);
      ++job_.counters.lines_read;
      if (!line_.empty()) ProcessLine();
      out.WriteLine(line_.view());
    }
    key_may_wait = job_.console.KeyAvailable();
    if (key_may_wait && job_.console.EscapeCheck()) {
      out.Finish();
      TakeCuts(reader);
      return OutcomeCode::kStopped;
    }
  }
  if (!reader.status().ok()) FailRead(out, reader);
  out.Finish();
  TakeCuts(reader);
  return OutcomeCode::kFinished;
}

}  // namespace

OutcomeCode ProcessTextFile(const TextJob& job) {
  TextEngine engine(job);
  return engine.Run();
}

namespace internal {

WordRunResult RunWordsForTest(const TextJob& job, std::string_view text, bool as_run) {
  TextEngine engine(job);
  WordRunResult result;
  result.by_words = engine.by_words_;
  if (!result.by_words) return result;
  if (as_run) {
    result.output.resize(text.size());
    engine.WordRun(text.data(), text.size(), result.output.data(), &result.replaced,
                   &result.skipped);
    return result;
  }
  engine.LinesOneByOne(text, &result.output, &result.replaced, &result.skipped);
  return result;
}

PairRunResult RunPairsForTest(const TextJob& job, std::string_view text, bool as_run) {
  TextEngine engine(job);
  PairRunResult result;
  result.by_pairs = engine.line_runs_ == TextEngine::LineRuns::kPairs;
  if (!result.by_pairs) return result;
  if (as_run) {
    result.output.resize(text.size());
    engine.PairRun(text.data(), text.size(), result.output.data(), &result.replaced,
                   &result.skipped);
    return result;
  }
  engine.LinesOneByOne(text, &result.output, &result.replaced, &result.skipped);
  return result;
}

}  // namespace internal

}  // namespace zantrix
