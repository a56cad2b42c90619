// Reads a text file by the DOS line convention, for the configuration file and for
// the input of the text engine alike: a line ends at CR, an LF right behind the CR
// belongs to that line end, a lone LF is an ordinary character, Ctrl-Z ends the
// line and the text, and of a longer line only the first 255 characters are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/work_line.h"
#include "platform/platform.h"

namespace zantrix {

class TextReader {
 public:
  static constexpr char kCtrlZ = 26;
  static constexpr size_t kBufferSize = 256 * 1024;

  // Reads from file, which must outlive the reader.
  explicit TextReader(InFile& file);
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
  void TakeLine(size_t length, WorkLine* line);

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
};

}  // namespace zantrix
