// The text engine's output: the copied lines gathered into blocks of 256 KiB, so that
// the output file sees few large writes, and runs of whole lines handed over as they
// stand in the input. A failing write ends the run (status 12).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace zantrix {

class Console;
class OutFile;

class OutputBuffer {
 public:
  static constexpr size_t kSize = 256 * 1024;

  OutputBuffer(OutFile& output, Console& console)
      : output_(output), console_(console), data_(new char[kSize]) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  // A run that ends early (a failing console write, no keyboard for a question) still
  // leaves every line copied so far in the file; nothing is reported from here.
  ~OutputBuffer();

  // Appends line and its CR LF.
  void WriteLine(std::string_view line) {
    if (kSize - used_ < line.size() + 2) Flush();
    std::memcpy(data_.get() + used_, line.data(), line.size());
    used_ += line.size();
    data_[used_++] = '\r';
    data_[used_++] = '\n';
  }

  // Bytes that are whole output lines already: a block of them goes to the file
  // without a copy.
  void Append(const char* data, size_t n) {
    if (kSize - used_ < n) Flush();
    if (n >= kSize) {
      Write(data, n);
      return;
    }
    std::memcpy(data_.get() + used_, data, n);
    used_ += n;
  }

  // Ends the run (status 12) when the write fails.
  void Flush() {
    if (used_ == 0) return;
    const size_t n = used_;
    used_ = 0;
    Write(data_.get(), n);
  }

  // Writes what is held without reporting a failure: for a run that is failing anyway.
  void FlushQuietly();

 private:
  void Write(const char* data, size_t n);

  OutFile& output_;
  Console& console_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace zantrix
