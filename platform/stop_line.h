// The line that says why a run was stopped from outside (a signal on POSIX, Ctrl+C
// on Windows) and how much of the output the stop left. It is made where nothing may
// be allocated (in a signal handler, or while the thread that may hold the heap's
// lock is suspended), so it is built in a fixed buffer, cut short rather than grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zantrix {

class StopLine {
 public:
  // "zantrix: stopped by " and the cause, which the caller appends; or a beginning
  // of the caller's own that says it all.
  explicit StopLine(const char* start = "zantrix: stopped by ") { Append(start); }

  // "; <name> holds the first <size>" for a file that the stop left with bytes
  // bytes, "; <name> is empty" for one left with none.
  void FileHolds(const char* name, uint64_t bytes) {
    Append("; ");
    Append(name);
    if (bytes == 0) {
      Append(" is empty");
      return;
    }
    Append(" holds the first ");
    AppendSize(bytes);
  }

  // "; the first <size> went to <name>" for a pipe or a device, which keeps nothing
  // to look at afterwards.
  void Sent(const char* name, uint64_t bytes) {
    Append("; ");
    if (bytes == 0) {
      Append("nothing went to ");
    } else {
      Append("the first ");
      AppendSize(bytes);
      Append(" went to ");
    }
    Append(name);
  }

  // The line with its line end.
  const char* text() {
    text_[size_] = '\n';
    text_[size_ + 1] = '\0';
    return text_;
  }
  size_t size() const { return size_ + 1; }

  // Rounded down, so that what the line promises is there: exact up to 9999 bytes,
  // then in whole kB up to 9999 kB, then in whole MB (decimal units, as the
  // progress line counts).
  void AppendSize(uint64_t bytes) {
    if (bytes < 10'000) {
      AppendNumber(bytes);
      Append(bytes == 1 ? " byte" : " bytes");
    } else if (bytes < 10'000'000) {
      AppendNumber(bytes / 1000);
      Append(" kB");
    } else {
      AppendNumber(bytes / 1'000'000);
      Append(" MB");
    }
  }

  void Append(const char* text) {
    while (*text != '\0' && size_ < kCapacity) text_[size_++] = *text++;
  }

  void AppendNumber(uint64_t n) {
    char digits[20];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (count > 0 && size_ < kCapacity) text_[size_++] = digits[--count];
  }

 private:
  // Room for a long path; the line end and the terminating zero come after.
  static constexpr size_t kCapacity = 1024;
  char text_[kCapacity + 2];
  size_t size_ = 0;
};

// How many characters at the start of the unfinished last line of standard error may
// show on the screen: the progress line, rewritten in place by carriage returns and
// blanked by one run of blanks from the start, is the one such line. A stop blanks
// that many before its own line, as every other message does.
class UnfinishedLine {
 public:
  // The width once text has been written behind what came before.
  size_t Add(std::string_view text) {
    for (const char c : text) {
      if (c == '\n') {
        width_ = 0;
        column_ = 0;
        blank_ = true;
      } else if (c == '\r') {
        column_ = 0;
        blank_ = true;
      } else {
        ++column_;
        if (c != ' ') {
          blank_ = false;
          if (column_ > width_) width_ = column_;
        } else if (blank_ && column_ >= width_) {
          width_ = 0;  // blanked from the start over all that showed
        }
      }
    }
    return width_;
  }

  size_t width() const { return width_; }

 private:
  size_t width_ = 0;
  size_t column_ = 0;
  bool blank_ = true;  // nothing but blanks since the start of the line
};

}  // namespace zantrix
