#include "lines/text_reader.h"

#include <cstring>

namespace zantrix {
namespace {
constexpr char kCR = TextReader::kCR;
constexpr char kLF = TextReader::kLF;

// True when a line feed in the n bytes at p does not stand right behind a carriage
// return (before is the byte in front of p). Written without branches so that the
// compiler makes it a vector loop: one pass over a block costs less than a search
// on every line.
bool HasLoneLineFeed(const char* p, size_t n, char before) {
  if (n == 0) return false;
  // Byte-wide flags keep the vector lanes at one byte each.
  unsigned char lone = (p[0] == kLF) & (before != kCR);
  for (size_t i = 1; i < n; ++i) {
    lone |= static_cast<unsigned char>((p[i] == kLF) & (p[i - 1] != kCR));
  }
  return lone != 0;
}

}  // namespace

TextReader::TextReader(InFile& file) : file_(file), buffer_(new char[kBufferSize]) {}

bool TextReader::Fill() {
  if (text_ended_) return false;
  if (pos_ < end_) return true;
  if (file_ended_ || !status_.ok()) return false;
  size_t got = 0;
  status_ = file_.Read(buffer_.get(), kBufferSize, &got);
  pos_ = 0;
  end_ = status_.ok() ? got : 0;
  if (end_ == 0) file_ended_ = true;
  // Text almost never holds a Ctrl-Z: looking for it once per block rather than once
  // per line saves a call on every line.
  const void* ctrl_z = std::memchr(buffer_.get(), kCtrlZ, end_);
  ctrl_z_ = ctrl_z ? static_cast<size_t>(static_cast<const char*>(ctrl_z) - buffer_.get()) : end_;
  // Only the text counts, up to a Ctrl-Z; once a lone LF is seen, nothing is looked at.
  if (!lone_lf_seen_) lone_lf_seen_ = HasLoneLineFeed(buffer_.get(), ctrl_z_, last_byte_);
  if (end_ > 0) last_byte_ = buffer_[end_ - 1];
  return end_ > 0;
}

bool TextReader::AtEndOfBlock() {
  if (!Fill()) return true;
  if (buffer_[pos_] == kCtrlZ) {
    text_ended_ = true;
    return true;
  }
  return false;
}

void TextReader::ReadLine(WorkLine* line) {
  ++lines_read_;
  // Nearly every line stands whole in the block, its CR before any Ctrl-Z and the
  // byte behind its CR in the block too: such a line is taken in one step.
  if (!text_ended_ && pos_ < end_) {
    const char* start = buffer_.get() + pos_;
    const size_t text = ctrl_z_ - pos_;  // ctrl_z_ >= pos_ while the text goes on
    const size_t look = text < WorkLine::kCapacity + 1 ? text : WorkLine::kCapacity + 1;
    const char* cr = static_cast<const char*>(std::memchr(start, kCR, look));
    if (cr != nullptr && static_cast<size_t>(cr - start) + 1 < end_ - pos_) {
      const size_t length = static_cast<size_t>(cr - start);
      CopyLineBytes(line->data(), start, length);
      pos_ += length + 1;
      if (buffer_[pos_] == kLF) ++pos_;
      line->SetSize(length);
      return;
    }
  }
  size_t length = 0;
  bool cut = false;
  // The hot path of the text engine: whole runs of ordinary characters are found
  // with memchr and copied at once, never byte by byte.
  while (Fill()) {
    const char* start = buffer_.get() + pos_;
    size_t avail = end_ - pos_;
    const char* cr = static_cast<const char*>(std::memchr(start, kCR, avail));
    size_t run = cr ? static_cast<size_t>(cr - start) : avail;
    const bool ctrl_z = ctrl_z_ < pos_ + run;
    if (ctrl_z) run = ctrl_z_ - pos_;
    size_t take = 0;
    if (length < WorkLine::kCapacity) {
      take = run < WorkLine::kCapacity - length ? run : WorkLine::kCapacity - length;
      CopyLineBytes(line->data() + length, start, take);
      length += take;
    }
    cut = cut || take < run;
    pos_ += run;
    if (ctrl_z) {
      text_ended_ = true;  // nothing behind the Ctrl-Z is read
      break;
    }
    if (cr) {
      ++pos_;
      if (Fill() && buffer_[pos_] == kLF) ++pos_;
      break;
    }
  }
  if (cut && lines_cut_++ == 0) first_cut_line_ = lines_read_;
  line->SetSize(length);
}

}  // namespace zantrix
