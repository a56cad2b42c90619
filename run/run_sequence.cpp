#include "run/run_sequence.h"

#include <cstring>
#include <new>
#include <string>

#include "config/config_file.h"
#include "config/pair_table.h"
#include "console/case_fold.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/progress_line.h"
#include "engine/binary_engine.h"
#include "engine/simd_level.h"
#include "engine/text_engine.h"
#include "lines/text_reader.h"
#include "platform/memory_reservation.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/file_checks.h"
#include "run/prepare_table.h"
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

void ReadConfigFile(RunContext& ctx, int64_t mem_mark) {
  LocateConfigFile(ctx.platform, ctx.console, PositionalWord(ctx, 4), &ctx.config_name);
  const std::string title = PositionalWord(ctx, 1);
  const ConfigRequest request{title, ctx.settings.reverse, mem_mark};
  ReadConfiguration(ctx.platform, ctx.console, ctx.config_name, request, &ctx.table);
}

void PrepareTableOfRun(RunContext& ctx) {
  const std::string section_marker = BuildSectionMarker(PositionalWord(ctx, 1));
  const TableRequest request{ctx.settings.binary_mode, ctx.settings.reverse, section_marker,
                             ctx.config_name.shown};
  PrepareTable(ctx.console, ctx.table, request);
}

// The engine's input as the engine reads it, block by block, with every block counted
// for the progress line and for the end step: both engines read only through it, and
// only in blocks.
class CountedInput final : public InFile {
 public:
  CountedInput(InFile& file, Console& console, RunContext::InputTally& tally, bool text_mode)
      : file_(file), console_(console), tally_(tally), text_mode_(text_mode) {}
  Status Read(char* buf, size_t n, size_t* got) override {
    Status read = file_.Read(buf, n, got);
    console_.BlockRead(*got);
    tally_.bytes_read += *got;
    // A short read is the end of the file. The text reader reads no further than a
    // block with a Ctrl-Z, so only the last block can hold the one that ended a text
    // that also reached the end of the file: looking there costs one block a run.
    if (read.ok() && *got < n) {
      tally_.end_reached = true;
      if (text_mode_ && std::memchr(buf, TextReader::kCtrlZ, *got) != nullptr) {
        tally_.ctrl_z_at_end = true;
      }
    }
    return read;
  }
  Status Close() override { return file_.Close(); }

 private:
  InFile& file_;
  Console& console_;
  RunContext::InputTally& tally_;
  const bool text_mode_;
};

OutcomeCode RunEngine(RunContext& ctx) {
  OpenEngineFiles(ctx);
  CountedInput input(*ctx.input, ctx.console, ctx.input_tally, !ctx.settings.binary_mode);
  ctx.input_tally.size_at_start = ctx.platform.Inspect(ctx.input_open_name).size;
  ctx.console.StartProgress(ctx.input_tally.size_at_start);
  // ZANTRIX_SIMD lowers the vector level for benchmarks and bug reports.
  const SimdLevel simd = ChooseSimdLevel(ctx.platform.GetEnv("ZANTRIX_SIMD"));
  if (ctx.settings.binary_mode) {
    const BinaryJob job{ctx.table, input,       *ctx.output,  ctx.sizes,   ctx.settings.ignore_case,
                        {simd},    ctx.console, ctx.platform, ctx.counters};
    return ProcessBinaryFile(job);
  }
  const TextJob job{ctx.table,    input, *ctx.output, ctx.line1,    ctx.line2,
                    ctx.settings, simd,  ctx.console, ctx.platform, ctx.counters};
  return ProcessTextFile(job);
}

void CloseOrFail(RunContext& ctx, Status status) {
  if (!status.ok()) ctx.console.Fatal(ExitCode::kCloseFailed, status.message());
}

// The lines cut are lost from the output, so the input, their only full copy, is not
// deleted, and the user is told at every verbosity.
void WarnOfCutLines(RunContext& ctx) {
  const RunCounters& c = ctx.counters;
  if (c.lines_cut == 0) return;
  std::string line = std::to_string(c.lines_cut) + " line" + std::string(PluralMark(c.lines_cut)) +
                     " cut to 255 characters, the first at line " +
                     std::to_string(c.first_cut_line);
  if (c.lone_lf_seen) {
    line += "; " + ctx.input_file_name +
            " seems to have LF line ends, but in text mode lines end at CR: convert it with the "
            "TODOS section of the shipped ZANTRIX.CFG (/b TODOS), or use /b, which keeps every "
            "byte";
  }
  if (ctx.settings.delete_input) line += "; " + ctx.input_file_name + " was kept, not deleted";
  ctx.console.Warn(line);
}

// True when the copy came to the end of the input before the input's size when the
// copy began, and no Ctrl-Z ended the text: another process cut the file short during
// the run. A file that grew is read to its end and is no concern here.
bool InputShrank(const RunContext& ctx) {
  const RunContext::InputTally& t = ctx.input_tally;
  return t.end_reached && !t.ctrl_z_at_end && t.bytes_read < t.size_at_start;
}

// The output is a true copy of what was left of the input, but not of the file the
// run began on, so the user is told at every verbosity and under /d the input stays:
// whatever happened to it, deleting it now would make the loss final.
void WarnOfShrunkInput(RunContext& ctx) {
  const RunContext::InputTally& t = ctx.input_tally;
  std::string line = ctx.input_file_name + " shrank from " + SizeText(t.size_at_start) + " to " +
                     SizeText(t.bytes_read) + " during the run; " + ctx.output_file_name +
                     " holds what was read";
  if (ctx.settings.delete_input) line += "; " + ctx.input_file_name + " was kept, not deleted";
  ctx.console.Warn(line);
}

[[noreturn]] void FinishRun(RunContext& ctx, OutcomeCode outcome) {
  ctx.console.StopProgress();
  WarnOfCutLines(ctx);
  const bool finished = outcome == OutcomeCode::kFinished;
  const bool shrank = finished && InputShrank(ctx);
  if (shrank) WarnOfShrunkInput(ctx);
  const bool delete_input =
      finished && ctx.settings.delete_input && ctx.counters.lines_cut == 0 && !shrank;
  if (delete_input) {
    Report(ctx.console, ReportCode::kDeleting, RunFacts(ctx));
    // The notice must be out before the file goes: a broken standard output stops
    // the run with the input still in place.
    ctx.console.FlushOut();
  }
  // The output is closed first: the input is removed only once the output has closed
  // cleanly, so a failed close leaves the user's data where it was. Bytes the file
  // still holds back are the copy's last writes, and fail as writes do.
  if (ctx.output) {
    const Status flushed = ctx.output->Flush();
    if (!flushed.ok()) ctx.console.Fatal(ExitCode::kOutputFailed, flushed.message());
    CloseOrFail(ctx, ctx.output->Close());
  }
  if (ctx.input) CloseOrFail(ctx, ctx.input->Close());
  if (delete_input) DeleteInputFile(ctx);
  ReportOutcome(ctx, outcome);
}

// Each step passes or ends the run through Fatal; even success ends there.
[[noreturn]] void RunSequence(RunContext& ctx, int64_t mem_mark) {
  ReadSwitches(ctx);
  // The random generator is the platform's, seeded once when it was made.
  CheckWordCount(ctx);
  Report(ctx.console, ReportCode::kBanner, RunFacts(ctx));
  ReadConfigFile(ctx, mem_mark);
  ctx.sizes = SizeBuffers(ctx.platform, ctx.console, ctx.settings.binary_mode);
  TakeFileNames(ctx);
  CheckInputFile(ctx);
  PrepareOutputFile(ctx);
  PrepareTableOfRun(ctx);
  Report(ctx.console, ReportCode::kProcessing, RunFacts(ctx));
  FinishRun(ctx, RunEngine(ctx));
}

ExitCode RunInContext(Platform& platform) {
  const int64_t mem_mark = platform.MemoryBudget();
  // The working storage is taken from the memory budget for the length of the run.
  MemoryReservation storage(platform, kWorkingStorageBytes);
  RunContext ctx(platform);
  try {
    if (!storage.ok() || !ctx.table.storage_reserved()) {
      ctx.console.Fatal(ExitCode::kOutOfMemory, "out of memory at start-up");
    }
    RunSequence(ctx, mem_mark);
  } catch (const RunEnd& end) {
    return end.status;
  }
}

}  // namespace

ReportFacts RunFacts(const RunContext& ctx) {
  ReportFacts facts;
  facts.settings = ctx.settings;
  facts.config_file_name = ctx.config_name.shown;
  facts.input_file_name = ctx.input_file_name;
  facts.output_file_name = ctx.output_file_name;
  facts.pair_count = ctx.table.PairCount();
  facts.buf_size = ctx.sizes.buf_size;
  facts.counters = ctx.counters;
  return facts;
}

void ReportOutcome(RunContext& ctx, OutcomeCode outcome) {
  if (outcome == OutcomeCode::kFinished) {
    Report(ctx.console, ReportCode::kFinished, RunFacts(ctx));
    ctx.console.Fatal(ExitCode::kSuccess);
  }
  Report(ctx.console, ReportCode::kStopped, RunFacts(ctx));
  ctx.console.Fatal(ExitCode::kExiting);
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
  // The last check of standard output: a run that went well must not hide that its
  // output was lost.
  Status flushed = platform.FlushOut();
  if (!flushed.ok() && static_cast<int>(status) < static_cast<int>(ExitCode::kStdoutFailed)) {
    (void)platform.WriteErr("zantrix: " + flushed.message() + "\n");
    status = ExitCode::kStdoutFailed;
  }
  return static_cast<int>(status);
}

}  // namespace zantrix
