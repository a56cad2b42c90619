#include "run/file_checks.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/work_line.h"
#include "console/case_fold.h"
#include "console/console.h"
#include "console/messages.h"
#include "platform/platform.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

// Open, read and close form one group: the first failure makes the rest of the
// group do nothing (the destructor still releases the file), and the group is
// judged once, at its end. What is read is not used; only that it could be read.
Status ReadGroup(Platform& platform, const std::string& name, bool for_update, WorkLine* into) {
  std::unique_ptr<InFile> file;
  Status status = for_update ? platform.OpenReadWrite(name, &file) : platform.OpenRead(name, &file);
  if (status.ok()) {
    // A plain read of one line's worth: it cannot fail for want of a line end, and it
    // never runs through a long first line of a large file.
    size_t got = 0;
    status = file->Read(into->data(), WorkLine::kCapacity, &got);
    into->SetSize(status.ok() ? got : 0);
  }
  if (status.ok()) status = file->Close();
  return status;
}

// Create, write and close as one group, like ReadGroup.
Status WriteGroup(Platform& platform, const std::string& name, std::string_view data) {
  std::unique_ptr<OutFile> file;
  Status status = platform.Create(name, &file);
  if (status.ok()) status = file->Write(data.data(), data.size());
  if (status.ok()) status = file->Close();
  return status;
}

// The probe would truncate the input before the copy read it, whatever the two
// names look like, so one file named twice is refused before anything is written.
void RefuseSameFile(RunContext& ctx) {
  if (!ctx.platform.SameFile(ctx.input_open_name, ctx.output_open_name)) return;
  ctx.console.Fatal(ExitCode::kSameFile,
        "the output file " + ctx.output_open_name + " is the input file " + ctx.input_open_name);
}

// Reads the replacement name from standard input. An empty line is no name (it would
// name no file at all), so the request is repeated; the end of standard input ends
// the run, since no name can come any more.
void ReadNewName(RunContext& ctx) {
  std::string name;
  while (name.empty()) {
    ctx.console.WriteOut("  Enter new name: ");
    bool at_end = false;
    Status status = ctx.console.ReadInputLine(&name, &at_end);
    if (!status.ok() || at_end) {
      ctx.console.WriteOut("\n");
      ctx.console.Fatal(ExitCode::kNameInputFailed,
            status.ok() ? std::string("standard input ended before a new output name was typed")
                        : status.message());
    }
  }
  ctx.output_file_name = name;
  ctx.output_open_name = name;
}

// What a special file is, for a report that names it.
std::string_view KindName(FileKind kind) {
  switch (kind) {
    case FileKind::kFifo:
      return "a pipe (FIFO)";
    case FileKind::kCharDevice:
      return "a character device";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kDirectory:
      return "a directory";
    default:
      return "a special file";
  }
}

// A pipe or a device as the input is refused before it is opened: the open for
// update never sees a pipe end, so the run would wait for ever, and the check
// itself would take the first block from the stream. A name that is missing or a
// directory is left to the open, which fails as it always has.
void RefuseSpecialInput(RunContext& ctx) {
  const FileKind kind = ctx.platform.Inspect(ctx.input_open_name).kind;
  if (kind == FileKind::kMissing || kind == FileKind::kRegular || kind == FileKind::kDirectory) {
    return;
  }
  ctx.console.Fatal(ExitCode::kNotRegularFile, "the input file " + ctx.input_open_name + " is " +
                                                   std::string(KindName(kind)) +
                                                   ", not a regular file; save it to a file first");
}

// A new output gets the input's permissions, so that a patched copy of a program
// still runs. A failure costs no data: the run goes on and says so.
void KeepInputPermissions(RunContext& ctx) {
  const Status copied = ctx.platform.CopyPermissions(ctx.input_open_name, ctx.output_open_name);
  if (!copied.ok()) ctx.console.Warn(copied.message());
}

void AskAboutExistingOutput(RunContext& ctx) {
  while (!ctx.settings.overwrite && ctx.platform.FileExists(ctx.output_open_name)) {
    ctx.console.WriteOut("* " + UpCaseStr(ctx.output_file_name) +
                         " already exist. Overwrite? [y/n/r] ");
    switch (ctx.console.ReadAnswer(kOverwriteKeys)) {
      case 'Y':
        ctx.settings.overwrite = true;
        break;
      case 'N':
        ctx.console.Fatal(ExitCode::kExiting);
      default:
        ReadNewName(ctx);
        RefuseSameFile(ctx);
        break;
    }
  }
}

}  // namespace

void CheckInputFile(RunContext& ctx) {
  RefuseSpecialInput(ctx);
  Status read = ReadGroup(ctx.platform, ctx.input_open_name, false, &ctx.line2);
  if (!read.ok()) ctx.console.FatalCannotOpen(ctx.input_file_name, read);
  // The binary engine needs the file open for update as well; a file that may be
  // read but not written fails here.
  read = ReadGroup(ctx.platform, ctx.input_open_name, true, &ctx.line2);
  if (!read.ok()) ctx.console.FatalCannotOpen(ctx.input_file_name, read);
}

void PrepareOutputFile(RunContext& ctx) {
  RefuseSameFile(ctx);
  AskAboutExistingOutput(ctx);
  const FileKind kind = ctx.platform.Inspect(ctx.output_open_name).kind;
  // Into a pipe the probe's bytes would go down the stream ahead of the data, and
  // its close would end the stream for the reader; the engine opens it once.
  if (kind == FileKind::kFifo) return;
  // The text probe writes a line as the text engine would, the byte probe a block as
  // the binary engine would; the file is left holding just the maker's name.
  const std::string text_line = std::string(kMakerName) + "\r\n";
  Status written = WriteGroup(ctx.platform, ctx.output_open_name, text_line);
  if (!written.ok()) ctx.console.FatalCannotOpen(ctx.output_file_name, written);
  written = WriteGroup(ctx.platform, ctx.output_open_name, kMakerName);
  if (!written.ok()) ctx.console.FatalCannotOpen(ctx.output_file_name, written);
  if (kind == FileKind::kMissing) KeepInputPermissions(ctx);
}

void OpenEngineFiles(RunContext& ctx) {
  Status opened = ctx.settings.binary_mode
                      ? ctx.platform.OpenReadWrite(ctx.input_open_name, &ctx.input)
                      : ctx.platform.OpenRead(ctx.input_open_name, &ctx.input);
  if (!opened.ok()) ctx.console.Fatal(ExitCode::kInputFailed, opened.message());
  Status created = ctx.platform.Create(ctx.output_open_name, &ctx.output);
  if (!created.ok()) ctx.console.Fatal(ExitCode::kOutputFailed, created.message());
}

void DeleteInputFile(RunContext& ctx) {
  Status status = ctx.platform.Remove(ctx.input_open_name);
  if (!status.ok()) ctx.console.Fatal(ExitCode::kDeleteFailed, status.message());
}

}  // namespace zantrix
