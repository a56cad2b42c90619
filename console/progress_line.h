// The progress of a long copy, shown on standard error as one line that is rewritten
// in place: how much of the input has been read and how fast. It shows only on a
// terminal, only after the copy has run for a while, and it is taken off the screen
// before anything else is written there, so no other line ever has it in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zantrix {

class Platform;

// A file size as the lines on standard error give it after a copy (the line of a stop
// from outside gives them so too): rounded down, so that what the line promises is
// there, exact up to 9999 bytes, then in whole kB up to 9999 kB, then in whole MB, in
// the decimal units the progress line counts in.
std::string SizeText(uint64_t bytes);

class ProgressLine {
 public:
  // How long a copy runs before the line first shows, and how often it is updated.
  static constexpr int64_t kDelayMs = 1000;
  static constexpr int64_t kIntervalMs = 250;

  // platform must outlive the line.
  explicit ProgressLine(Platform& platform) : platform_(platform) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Starts the clock of a copy of total_bytes (0 when the size is not known). When
  // enabled is false (standard error no terminal, or quiet), nothing ever shows.
  void Start(uint64_t total_bytes, bool enabled);

  // Counts bytes read. Meant to be called once per block read, never per line: it
  // reads the clock only while the line is active, and writes only when an update is
  // due.
  void Advance(size_t bytes) {
    read_ += bytes;
    if (active_) Tick();
  }

  // Takes the line off the screen when it is shown; the next update shows it again.
  void Erase();

  // Ends the copy: the line is erased and shows no more.
  void Stop();

  bool shown() const { return width_ > 0; }

  // The text of the line for bytes read of total in elapsed_ms, for instance
  // "zantrix: 42% read, 12.3 MB/s".
  static std::string Text(uint64_t read, uint64_t total, int64_t elapsed_ms);

 private:
  void Tick();

  Platform& platform_;
  bool active_ = false;
  uint64_t total_ = 0;
  uint64_t read_ = 0;
  int64_t start_ms_ = 0;
  int64_t next_ms_ = 0;
  size_t width_ = 0;  // the characters the line takes on the screen, 0 when erased
};

}  // namespace zantrix
