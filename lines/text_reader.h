// Reads a text file by the DOS line convention, for the configuration file and for
// the input of the text engine alike: a line ends at CR, an LF right behind the CR
// belongs to that line end, a lone LF is an ordinary character, Ctrl-Z ends the
// line and the text, and of a longer line only the first 255 characters are kept.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/work_line.h"
#include "engine/simd_level.h"
#include "platform/platform.h"

namespace zantrix {

// Copies n bytes, n at most a line's length. Lines are short, and the compiler's own
// expansion of a copy bounded this way has a start-up cost of its own; overlapping
// fixed-size moves have none.
inline void CopyLineBytes(char* to, const char* from, size_t n) {
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

class TextReader {
 public:
  static constexpr char kCtrlZ = 26;
  static constexpr size_t kBufferSize = 256 * 1024;
  static constexpr char kCR = 13;
  static constexpr char kLF = 10;

  // Reads from file, which must outlive the reader. From the AVX2 level on, each block
  // is looked over once for its CRs, its first Ctrl-Z and any lone LF, 64 bytes a
  // step, and a line's end is then found from the CRs' bits.
  explicit TextReader(InFile& file, SimdLevel level = SimdLevel::kPlain);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // True when nothing but an optional Ctrl-Z is left to read, or a read failed.
  // Unread text before any Ctrl-Z in the block answers at once, without a call.
  bool AtEnd() { return text_ended_ || pos_ >= ctrl_z_ ? AtEndOfBlock() : false; }

  // Reads the next line into *line: at most 255 characters, the rest of a longer
  // line dropped. At the end of the text *line is empty.
  void ReadLine(WorkLine* line);

  // Takes the line at the front of Block() as ReadLine would, for a caller that has
  // found it whole there. REQUIRES: its first CR stands at length, at most 255, with
  // an LF right behind it, both inside Block().
  void TakeLine(size_t length, WorkLine* line) {
    ++lines_read_;
    CopyLineBytes(line->data(), buffer_.get() + pos_, length);
    pos_ += length + 2;
    line->SetSize(length);
  }

  // The unread bytes of the current block, up to a Ctrl-Z, for a caller that takes
  // whole lines straight from the block. Call after AtEnd() said false.
  std::string_view Block() const {
    return std::string_view(buffer_.get() + pos_, (ctrl_z_ < end_ ? ctrl_z_ : end_) - pos_);
  }
  // Takes the first bytes of Block() as read, and the lines they hold as counted.
  // REQUIRES: they are whole lines, each with its CR LF, none of them cut.
  void Skip(size_t bytes, int64_t lines) {
    pos_ += bytes;
    lines_read_ += lines;
  }

  // A run of whole lines at the front of Block(), for a caller that does them all at
  // once: each ended by CR LF, at most 255 characters before it, with no other CR or
  // LF in it, so that every line is read whole and unchanged in length. The run ends
  // before the first line that is not such a line (or is not whole in the block), and
  // within max bytes. Call after AtEnd() said false; Skip takes the run.
  struct WholeLines {
    size_t bytes = 0;
    int64_t lines = 0;
  };
  WholeLines FrontLines(size_t max);

  // The first read failure, sticky; after one the reader behaves as at its end.
  const Status& status() const { return status_; }

  // What the cut at 255 characters has lost so far: how many lines were longer, and
  // the number of the first of them (counting every ReadLine from 1; 0 while none).
  int64_t lines_cut() const { return lines_cut_; }
  int64_t first_cut_line() const { return first_cut_line_; }
  // True once the text read so far (up to a Ctrl-Z, by whole blocks) held a line feed
  // not right behind a carriage return: the sign of a file with LF line ends, which
  // reads as a few very long lines.
  bool lone_lf_seen() const { return lone_lf_seen_; }

 private:
  // Makes at least one unread byte available unless the file is exhausted. False at
  // the end of the file, after a failure, or once Ctrl-Z ended the text.
  bool Fill();
  bool AtEndOfBlock();
  static constexpr size_t kNoCr = static_cast<size_t>(-1);
  // How far the first CR of the n bytes at the front of the block stands in, or
  // kNoCr when they hold none.
  size_t FindCr(size_t n) const {
    if (!crs_) {
      const void* cr = std::memchr(buffer_.get() + pos_, kCR, n);
      return cr ? static_cast<size_t>(static_cast<const char*>(cr) - (buffer_.get() + pos_))
                : kNoCr;
    }
    // A line is at most a few words of the bits.
    const size_t end = pos_ + n;
    size_t w = pos_ / 64;
    uint64_t bits = crs_[w] & (~uint64_t{0} << (pos_ % 64));
    while (bits == 0) {
      if (++w * 64 >= end) return kNoCr;
      bits = crs_[w];
    }
    const size_t cr = w * 64 + static_cast<size_t>(std::countr_zero(bits));
    return cr < end ? cr - pos_ : kNoCr;
  }

  InFile& file_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t ctrl_z_ = 0;  // where the first Ctrl-Z of the block stands, or end_
  bool file_ended_ = false;
  bool text_ended_ = false;  // a Ctrl-Z was met
  Status status_;
  int64_t lines_read_ = 0;
  int64_t lines_cut_ = 0;
  int64_t first_cut_line_ = 0;
  bool lone_lf_seen_ = false;
  char last_byte_ = 0;  // the last byte of the block before, for an LF at the edge
  // From the AVX2 level on: bit j of crs_[j / 64] is set when byte j of the block is a
  // CR, for the bytes before ctrl_z_.
  std::unique_ptr<uint64_t[]> crs_;
  // Where the first CR without an LF behind it in the block (a CR that is the block's
  // last byte among them) or the first LF without a CR in front of it stands, or
  // ctrl_z_: no run of whole lines reaches it. Found with the CRs from the AVX2 level
  // on, else at the first call of FrontLines for the block; found again from the
  // front line on once the reader has passed it.
  size_t first_lone_ = 0;
  bool lone_known_ = false;
};

}  // namespace zantrix
