// A quick look over a block of text for lines that no entry can change: lines whose
// bytes hold no place where any search string could begin, ended by CR LF, with no
// lone CR or LF and at most 255 characters. Such lines are copied as they stand.
// The same test, run over one line, gives the places where a search string may
// begin, so that the line's own search looks only there.
//
// Strings of three bytes or fewer are looked for by their bytes, through tables of
// the low and high four bits at each of the three places. Longer ones begin, as often
// as not, with the commonest words and letters of the text ("the ", "of t", "comm"),
// which three places of such tables cannot tell apart from the words themselves: they
// are looked for by a hash of their first four bytes, or of their first eight where
// every one of them has that many, one bit for each in a table of 65536; where every
// one has twelve or more, by a hash of eight bytes at every fourth place only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/simd_level.h"

namespace zantrix {

// What one 64-byte piece of text holds: bit j stands for the piece's byte j.
struct ChunkMasks {
  uint64_t cr = 0;
  uint64_t lf = 0;
  // Places where some search string may begin: every place where one does begin has
  // its bit, and a few where none does may have one too.
  uint64_t candidates = 0;
};

// A run of whole lines at the front of a block: its bytes, CR LF ends included, and
// how many lines they are; and the line behind them, when the look has seen it whole.
struct CleanRun {
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  size_t bytes = 0;
  int64_t lines = 0;
  // The length of the line that follows the run when it stands whole in the text: at
  // most 255 characters, its first CR inside the text and an LF right behind it. Its
  // reader can then take it as it stands, without a look of its own for the CR.
  // kUnknown otherwise (the text ended first, a lone CR, a longer line, or the look
  // gave up before its end).
  size_t next = kUnknown;
};

// The candidate places of one line: bit j of word j / 64 for its byte j.
using LineCandidates = std::array<uint64_t, 4>;

class LinePrefilter {
 public:
  static constexpr size_t kChunk = 64;
  static constexpr size_t kMaxLine = 255;

  // searches: the strings the line search compares, upper-cased when fold is set; an
  // empty one never matches. With fold, a text byte stands for its upper case, so
  // every byte that upper-cases to a search string's byte is looked for. The places
  // are found byte by byte at the plain level, else 32 bytes at a time with AVX2;
  // both give the same bits.
  LinePrefilter(const std::vector<std::string_view>& searches, bool fold, SimdLevel level);

  // The longest run of lines from the start of text[0, size) that no entry can
  // change: each ended by CR LF inside the text, holding no lone CR or LF and no
  // candidate place, and at most 255 characters long. The line after the run (or the
  // part of one at the end of the text) is left to the line search, with its length
  // where the look has found its end.
  CleanRun FindCleanRun(const char* text, size_t size) const;

  // How many bytes behind a place its classification reads at the most: a sample
  // reads the eight bytes from the next multiple of four on.
  static constexpr size_t kReach = 8;
  // How many bytes the look for candidates reads of a line of size characters: its
  // last piece whole and the reach of its last place.
  static constexpr size_t ReadSize(size_t size) {
    return (size + kChunk - 1) / kChunk * kChunk + kReach;
  }
  // Room for a line of 255 characters and what the look reads behind it.
  static constexpr size_t kPaddedLine = (kMaxLine + kChunk - 1) / kChunk * kChunk + kReach;

  // The number of bytes the hash of the longer strings takes (4 or 8, or 12 for eight
  // bytes sampled at every fourth place, where every longer string has twelve bytes
  // or more), or 0 when none is looked for that way. Public for the tests.
  size_t key_size() const { return key_size_; }

  // The candidate places of the line padded[0, size), size at most 255. REQUIRES:
  // padded holds ReadSize(size) bytes, set; those behind the line may hold anything.
  void FindCandidates(const char* padded, size_t size, LineCandidates* bits) const;

  // Copies text[0, count) to out and sets bit j of bits[j / 64] for each candidate
  // place j below count, as FindCandidates would give it, bytes at or past size
  // counting as 0; count is at most size, and the bytes up to size are read for the
  // places near count. bits holds (count + 63) / 64 words. A run of whole lines is
  // looked at and copied in one pass this way: line ends mean nothing to it, so a
  // place of a search string that holds no CR or LF lies inside one line.
  void CopyCandidates(const char* text, size_t size, size_t count, char* out,
                      uint64_t* bits) const;

  // True when the candidate places are exactly the places where a search string
  // begins: a table of one string of three bytes or fewer, case not ignored, whose
  // bytes are compared as they are.
  bool exact() const { return exact_; }

  // The masks of the piece at text + at, of up to 64 bytes of text[0, size): bytes at
  // or past size count as 0 and have no bits. Public so that the kernels can be held
  // against each other.
  ChunkMasks Classify(const char* text, size_t size, size_t at) const;

 private:
  // The per-byte tables: bit b of low_[k][n] says that some string of group b has, at
  // its byte k, a byte whose low four bits are n; high_ the same for the high four.
  // A string shorter than k + 1 bytes accepts every byte there.
  alignas(16) std::array<std::array<uint8_t, 16>, 3> low_{};
  alignas(16) std::array<std::array<uint8_t, 16>, 3> high_{};
  // low_ and high_ combined for the byte-by-byte kernel.
  std::array<std::array<uint8_t, 256>, 3> byte_{};
  bool by_bytes_ = false;  // some string is looked for by the tables above
  // The strings of four bytes or more, without ignore case: bit h of keys_ for the
  // hash h of the first key_size_ bytes of each (see KeyHash in the kernels). With
  // ignore case they go by the tables above, which see every case of a byte.
  size_t key_size_ = 0;
  std::vector<uint32_t> keys_;
  std::string one_string_;  // the one string of a table of one, case not ignored
  bool exact_ = false;
  bool avx2_;  // the AVX2 kernels, at that level or above
};

}  // namespace zantrix
