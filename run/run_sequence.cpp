#include "run/run_sequence.h"

#include <new>
#include <string>

#include "config/config_file.h"
#include "config/pair_table.h"
#include "console/case_fold.h"
#include "console/messages.h"
#include "engine/binary_engine.h"
#include "engine/text_engine.h"
#include "platform/memory_reservation.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/file_checks.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

// The run's working storage as the memory figures count it: two work lines of 255
// characters and three names of 79, each with its length byte.
constexpr size_t kWorkingStorageBytes = 2 * 256 + 3 * 80;

void TakeFileNames(RunContext& ctx) {
  ctx.output_open_name = PositionalWord(ctx, 3);
  ctx.output_file_name = UpCaseStr(ctx.output_open_name);
  ctx.input_open_name = PositionalWord(ctx, 2);
  ctx.input_file_name = UpCaseStr(ctx.input_open_name);
}

void CloseOrFail(RunContext& ctx, Status status) {
  if (!status.ok()) Fatal(ctx, ExitCode::kCloseFailed, status.message());
}

void FinishRun(RunContext& ctx, OutcomeCode outcome) {
  const bool delete_input = outcome == OutcomeCode::kFinished && ctx.settings.delete_input;
  if (delete_input) {
    Report(ctx, ReportCode::kDeleting);
    // The notice must be out before the file goes: a broken standard output stops
    // the run with the input still in place.
    Status flushed = ctx.platform.FlushOut();
    if (!flushed.ok()) Fatal(ctx, ExitCode::kStdoutFailed, flushed.message());
  }
  // The output is closed first: the input is removed only once the output has closed
  // cleanly, so a failed close leaves the user's data where it was.
  if (ctx.output) CloseOrFail(ctx, ctx.output->Close());
  if (ctx.input) CloseOrFail(ctx, ctx.input->Close());
  if (delete_input) DeleteInputFile(ctx);
  Report(ctx, outcome == OutcomeCode::kFinished ? ReportCode::kFinished : ReportCode::kStopped);
}

// Each step passes or ends the run through Fatal; even success ends there.
[[noreturn]] void RunSequence(RunContext& ctx) {
  ctx.env_set = !ctx.platform.GetEnv(kProgramName).empty();
  ReadSwitches(ctx);
  // The random generator is the platform's, seeded once when it was made.
  CheckWordCount(ctx);
  Report(ctx, ReportCode::kBanner);
  LocateConfigFile(ctx, PositionalWord(ctx, 4));
  ReadConfiguration(ctx, PositionalWord(ctx, 1));
  SizeBuffers(ctx);
  TakeFileNames(ctx);
  CheckInputFile(ctx);
  PrepareOutputFile(ctx);
  PrepareTable(ctx);
  Report(ctx, ReportCode::kProcessing);
  const OutcomeCode outcome =
      ctx.settings.binary_mode ? ProcessBinaryFile(ctx) : ProcessTextFile(ctx);
  FinishRun(ctx, outcome);
  Fatal(ctx, ExitCode::kInternalError, "the run went past its end step");
}

ExitCode RunInContext(Platform& platform) {
  const int64_t mem_mark = platform.MemoryBudget();
  // The working storage is taken from the memory budget for the length of the run.
  MemoryReservation storage(platform, kWorkingStorageBytes);
  RunContext ctx(platform);
  ctx.mem_mark = mem_mark;
  try {
    if (!storage.ok() || !ctx.table.storage_reserved()) {
      Fatal(ctx, ExitCode::kOutOfMemory, "out of memory at start-up");
    }
    RunSequence(ctx);
  } catch (const RunEnd& end) {
    return end.status;
  }
}

}  // namespace

void Fatal(RunContext& ctx, ExitCode status) {
  switch (status) {
    case ExitCode::kSuccess:
      break;
    case ExitCode::kUsage:
      PrintUsageScreen(ctx);
      break;
    case ExitCode::kCannotOpen:
      Say(ctx, std::string(FatalMessage(status)) + std::string(ctx.line1.view()) + ">");
      break;
    default:
      Say(ctx, FatalMessage(status));
      break;
  }
  throw RunEnd{status};
}

void Fatal(RunContext& ctx, ExitCode status, std::string_view report) {
  (void)ctx.platform.FlushOut();  // it may be the stream that failed
  std::string line = "zantrix: ";
  line.append(report).append("\n");
  (void)ctx.platform.WriteErr(line);
  throw RunEnd{status};
}

int RunZantrix(Platform& platform) {
  ExitCode status;
  try {
    status = RunInContext(platform);
  } catch (const std::bad_alloc&) {
    (void)platform.FlushOut();
    (void)platform.WriteErr("zantrix: out of memory\n");
    status = ExitCode::kOutOfMemory;
  }
  Status flushed = platform.FlushOut();
  if (!flushed.ok() && static_cast<int>(status) < static_cast<int>(ExitCode::kStdoutFailed)) {
    (void)platform.WriteErr("zantrix: " + flushed.message() + "\n");
    status = ExitCode::kStdoutFailed;
  }
  const int code = static_cast<int>(status);
  platform.Exit(code);
  return code;
}

}  // namespace zantrix
