// How a run ends: the process exit statuses, the outcome an engine hands to the end
// step, and the exception that carries a status to RunZantrix. Includes nothing, so
// that every folder can name a status.
#pragma once

namespace zantrix {

// Process exit statuses. 0 to 7 and 9 are the outcomes the program names itself;
// 10 and up are failures of the system around it, each kind with its own number.
enum class ExitCode : unsigned char {
  kSuccess = 0,
  kUsage = 1,
  kCannotOpen = 2,
  kUnexpectedEnd = 3,
  kRecursive = 4,
  kCorrupt = 5,
  kNothingToDo = 6,
  kExiting = 7,
  kNotEnoughMemory = 9,
  kStdoutFailed = 10,       // writing to standard output failed
  kInputFailed = 11,        // opening or reading the input file for the copy failed
  kOutputFailed = 12,       // creating or writing the output file for the copy failed
  kCloseFailed = 13,        // closing the input or output file failed
  kDeleteFailed = 14,       // deleting the input file failed
  kConfigFailed = 15,       // reading the configuration file after its header failed
  kOutOfMemory = 16,        // memory ran out while the entries were stored
  kNoKeyboard = 17,         // a prompt needs a key and there is no terminal
  kNameInputFailed = 18,    // standard input ended or failed while a name was typed
  kSameFile = 19,           // the input and the output are one file
  kInternalError = 20,      // a fault of the program itself
  kNotRegularFile = 21,     // the input is a pipe, a device or another special file
};

// How an engine hands the end of the copy to the end step.
enum class OutcomeCode : unsigned char { kFinished = 8, kStopped = 16 };

// Thrown by Console::Fatal only, caught by RunZantrix only. Deliberately no
// std::exception, so that no handler for those can swallow the end of a run.
struct RunEnd {
  ExitCode status;
};

}  // namespace zantrix
