#include "run/file_checks.h"

#include <memory>
#include <string>
#include <string_view>

#include "lines/work_line.h"
#include "console/case_fold.h"
#include "console/keyboard.h"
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
  Fatal(ctx, ExitCode::kSameFile,
        "the output file " + ctx.output_open_name + " is the input file " + ctx.input_open_name);
}

// Reads the replacement name from standard input. An empty line is no name (it would
// name no file at all), so the request is repeated; the end of standard input ends
// the run, since no name can come any more.
void ReadNewName(RunContext& ctx) {
  std::string name;
  while (name.empty()) {
    WriteOut(ctx, "  Enter new name: ");
    bool at_end = false;
    Status status = ctx.platform.ReadInputLine(&name, &at_end);
    if (!status.ok() || at_end) {
      WriteOut(ctx, "\n");
      Fatal(ctx, ExitCode::kNameInputFailed,
            status.ok() ? std::string("standard input ended before a new output name was typed")
                        : status.message());
    }
  }
  ctx.output_file_name = name;
  ctx.output_open_name = name;
}

void AskAboutExistingOutput(RunContext& ctx) {
  while (!ctx.settings.overwrite && ctx.platform.FileExists(ctx.output_open_name)) {
    WriteOut(ctx, "* " + UpCaseStr(ctx.output_file_name) + " already exist. Overwrite? [y/n/r] ");
    switch (ReadAnswer(ctx, kOverwriteKeys)) {
      case 'Y':
        ctx.settings.overwrite = true;
        break;
      case 'N':
        Fatal(ctx, ExitCode::kExiting);
      default:
        ReadNewName(ctx);
        RefuseSameFile(ctx);
        break;
    }
  }
}

}  // namespace

void CheckInputFile(RunContext& ctx) {
  ctx.line1.Assign(ctx.input_file_name);
  if (!ReadGroup(ctx.platform, ctx.input_open_name, false, &ctx.line2).ok()) {
    Fatal(ctx, ExitCode::kCannotOpen);
  }
  // The binary engine needs the file open for update as well; a file that may be
  // read but not written fails here.
  if (!ReadGroup(ctx.platform, ctx.input_open_name, true, &ctx.line2).ok()) {
    Fatal(ctx, ExitCode::kCannotOpen);
  }
}

void PrepareOutputFile(RunContext& ctx) {
  RefuseSameFile(ctx);
  AskAboutExistingOutput(ctx);
  ctx.line1.Assign(ctx.output_file_name);
  // The text probe writes a line as the text engine would, the byte probe a block as
  // the binary engine would; the file is left holding just the maker's name.
  const std::string text_line = std::string(kMakerName) + "\r\n";
  if (!WriteGroup(ctx.platform, ctx.output_open_name, text_line).ok()) {
    Fatal(ctx, ExitCode::kCannotOpen);
  }
  if (!WriteGroup(ctx.platform, ctx.output_open_name, kMakerName).ok()) {
    Fatal(ctx, ExitCode::kCannotOpen);
  }
}

void DeleteInputFile(RunContext& ctx) {
  Status status = ctx.platform.Remove(ctx.input_open_name);
  if (!status.ok()) Fatal(ctx, ExitCode::kDeleteFailed, status.message());
}

}  // namespace zantrix
