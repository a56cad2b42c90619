#include "config/text_reader.h"

#include <cstring>

namespace zantrix {
namespace {
constexpr char kCR = 13;
constexpr char kLF = 10;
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
  return end_ > 0;
}

bool TextReader::AtEnd() {
  if (!Fill()) return true;
  if (buffer_[pos_] == kCtrlZ) {
    text_ended_ = true;
    return true;
  }
  return false;
}

void TextReader::ReadLine(WorkLine* line) {
  size_t length = 0;
  // The hot path of the text engine: whole runs of ordinary characters are found
  // with memchr and copied at once, never byte by byte.
  while (Fill()) {
    const char* start = buffer_.get() + pos_;
    size_t avail = end_ - pos_;
    const char* cr = static_cast<const char*>(std::memchr(start, kCR, avail));
    size_t run = cr ? static_cast<size_t>(cr - start) : avail;
    const char* ctrl_z = static_cast<const char*>(std::memchr(start, kCtrlZ, run));
    if (ctrl_z) run = static_cast<size_t>(ctrl_z - start);
    if (length < WorkLine::kCapacity) {
      size_t take = run < WorkLine::kCapacity - length ? run : WorkLine::kCapacity - length;
      std::memcpy(line->data() + length, start, take);
      length += take;
    }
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
  line->SetSize(length);
}

}  // namespace zantrix
