// WorkLine: the fixed-capacity byte string of at most 255 characters that holds every
// line, field and word the run works on. It never allocates.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace zantrix {

class WorkLine {
 public:
  static constexpr size_t kCapacity = 255;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::string_view view() const { return std::string_view(data_, size_); }
  char operator[](size_t i) const { return data_[i]; }

  void clear() { size_ = 0; }
  // Takes the first 255 characters of text; the rest is dropped.
  void Assign(std::string_view text) {
    size_ = text.size() < kCapacity ? text.size() : kCapacity;
    if (size_ > 0) std::memmove(data_, text.data(), size_);
  }
  // REQUIRES: n <= kCapacity and the first n characters of data() are set.
  void SetSize(size_t n) { size_ = n; }

 private:
  size_t size_ = 0;
  char data_[kCapacity];
};

}  // namespace zantrix
