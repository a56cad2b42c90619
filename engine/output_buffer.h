// The text engine's output: the copied lines gathered into blocks of 128 KiB, so
// that the output file sees few large writes, each of them whole blocks (a file that
// holds back the bytes past its last whole unit then holds none, and copies none),
// runs of whole lines handed over as they stand in the input, and runs of lines made
// straight into the block. A failing write ends the run (status 12).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace zantrix {

class Console;
class OutFile;
class Status;

class OutputBuffer {
 public:
  static constexpr size_t kSize = 128 * 1024;

  OutputBuffer(OutFile& output, Console& console)
      : output_(output), console_(console), data_(new char[kSize]) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  // A run that ends early (a failing console write, no keyboard for a question) still
  // leaves every line copied so far in the file; nothing is reported from here.
  ~OutputBuffer();

  // Appends line and its CR LF.
  void WriteLine(std::string_view line) {
    if (kSize - used_ < line.size() + 2) {
      Spill(line.data(), line.size());
      Spill("\r\n", 2);
      return;
    }
    std::memcpy(data_.get() + used_, line.data(), line.size());
    used_ += line.size();
    data_[used_++] = '\r';
    data_[used_++] = '\n';
  }

  // Bytes that are whole output lines already: the whole blocks of them go to the
  // file without a copy.
  void Append(const char* data, size_t n) {
    if (kSize - used_ <= n) {
      Spill(data, n);
      return;
    }
    std::memcpy(data_.get() + used_, data, n);
    used_ += n;
  }

  // Room for whole output lines made in place, as Append would take them: the free
  // part of the block, never empty (a full block is written first). Commit takes the
  // first n bytes of it as written.
  char* Room(size_t* size) {
    if (used_ == kSize) Flush();
    *size = kSize - used_;
    return data_.get() + used_;
  }
  void Commit(size_t n) { used_ += n; }

  // Ends the run (status 12) when the write fails.
  void Flush() {
    if (used_ == 0) return;
    const size_t n = used_;
    used_ = 0;
    Write(data_.get(), n);
  }

  // Flush for the run's end: the file is told that nothing follows, so that it need
  // not hold the last block's tail back. Ends the run (status 12) when the write fails.
  void Finish() {
    if (used_ == 0) return;
    const size_t n = used_;
    used_ = 0;
    WriteLast(data_.get(), n);
  }

  // Writes what is held without reporting a failure: for a run that is failing anyway.
  void FlushQuietly();

 private:
  // Fills the block up and writes it, then as many whole blocks as there are
  // straight from data, and keeps the rest: every write but the last is a whole
  // number of blocks, even where a line runs across the end of a block.
  void Spill(const char* data, size_t n) {
    const size_t fill = std::min(n, kSize - used_);
    std::memcpy(data_.get() + used_, data, fill);
    used_ += fill;
    if (used_ < kSize) return;
    Flush();
    data += fill;
    n -= fill;
    const size_t whole = n / kSize * kSize;
    if (whole > 0) Write(data, whole);
    std::memcpy(data_.get(), data + whole, n - whole);
    used_ = n - whole;
  }

  void Write(const char* data, size_t n);
  void WriteLast(const char* data, size_t n);
  void Check(const Status& written);

  OutFile& output_;
  Console& console_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace zantrix
