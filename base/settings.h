// The values the switches set and the counters the engines add to. Every folder
// from console/ up reads them; they hold no behaviour.
#pragma once

#include <cstdint>

namespace zantrix {

enum class Verbosity : uint16_t { kQuiet = 0, kNormal = 1, kVerbose = 2, kStatistics = 3 };
enum class ConfirmState : uint16_t { kReplace = 0, kAsk = 1, kStopped = 2 };
enum class CharMode : uint16_t { kNone = 0, kWordStart = 1, kWordEnd = 2 };

// As the command line left them. confirm_state is where the match decisions start;
// they keep the state that the answers change themselves.
struct RunSettings {
  Verbosity verbosity = Verbosity::kNormal;
  ConfirmState confirm_state = ConfirmState::kReplace;
  CharMode char_mode = CharMode::kNone;
  bool binary_mode = false;
  bool reverse = false;
  bool ignore_case = false;
  bool overwrite = false;
  bool delete_input = false;
};

// 64-bit so that the statistics stay right on inputs of any size.
struct RunCounters {
  int64_t replaced = 0;
  int64_t skipped = 0;
  int64_t lines_read = 0;
  int64_t bytes_written = 0;
  // Text mode: the lines longer than 255 characters, whose rest was dropped, the
  // number of the first of them, and whether the input held a line feed that was no
  // part of a CR LF line end.
  int64_t lines_cut = 0;
  int64_t first_cut_line = 0;
  bool lone_lf_seen = false;
};

}  // namespace zantrix
