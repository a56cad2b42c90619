#include "console/progress_line.h"

#include "platform/platform.h"
#include "platform/stop_line.h"

namespace zantrix {
namespace {

// Tenths as "12.3".
std::string Tenths(uint64_t tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string Rate(uint64_t bytes, int64_t elapsed_ms) {
  if (elapsed_ms <= 0) elapsed_ms = 1;
  const uint64_t per_second = bytes * 1000 / static_cast<uint64_t>(elapsed_ms);
  if (per_second >= 1'000'000) return Tenths(per_second / 100'000) + " MB/s";
  return Tenths(per_second / 100) + " kB/s";
}

}  // namespace

std::string SizeText(uint64_t bytes) {
  // In the form of the line that a stop from outside gives, which says it too.
  StopLine size("");
  size.AppendSize(bytes);
  return std::string(size.text(), size.size() - 1);
}

std::string ProgressLine::Text(uint64_t read, uint64_t total, int64_t elapsed_ms) {
  std::string text = "zantrix: ";
  if (total > 0) {
    // A file that grows while it is read stays at 100.
    const uint64_t percent = read >= total ? 100 : read * 100 / total;
    text += std::to_string(percent) + "% read, ";
  } else {
    text += Tenths(read / 100'000) + " MB read, ";
  }
  return text + Rate(read, elapsed_ms);
}

void ProgressLine::Start(uint64_t total_bytes, bool enabled) {
  Erase();
  total_ = total_bytes;
  read_ = 0;
  active_ = enabled;
  if (!active_) return;
  start_ms_ = platform_.NowMs();
  next_ms_ = start_ms_ + kDelayMs;
}

void ProgressLine::Tick() {
  const int64_t now = platform_.NowMs();
  if (now < next_ms_) return;
  next_ms_ = now + kIntervalMs;
  const std::string text = Text(read_, total_, now - start_ms_);
  // A shorter line is padded over the end of the longer one before it.
  std::string line = "\r" + text;
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  width_ = text.size() > width_ ? text.size() : width_;
  (void)platform_.WriteErr(line);
}

void ProgressLine::Erase() {
  if (width_ == 0) return;
  std::string blank = "\r";
  blank.append(width_, ' ').append("\r");
  width_ = 0;
  (void)platform_.WriteErr(blank);
}

void ProgressLine::Stop() {
  Erase();
  active_ = false;
}

}  // namespace zantrix
