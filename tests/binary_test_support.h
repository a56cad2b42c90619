// Test support for the binary engine: a platform that records the size of every
// write to a file (the flush points) and can script the memory budget readings, and
// a helper that runs the buffer sizing and the copy on a table of raw byte strings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/pair_table.h"
#include "engine/binary_engine.h"
#include "platform/fake_platform.h"
#include "tests/binary_model.h"
#include "tests/engine_jobs.h"
#include "tests/escaped_bytes.h"

namespace zantrix::testing {

// The fake, but remembering each write's size and able to script the memory budget.
class RecordingPlatform final : public FakePlatformWrapper {
 public:
  std::map<std::string, std::vector<size_t>> writes;  // file name -> sizes in order
  std::deque<int64_t> budgets;                        // scripted MemoryBudget readings
  int budget_reads = 0;

  Status Create(const std::string& name, std::unique_ptr<OutFile>* file) override {
    Status status = fake.Create(name, file);
    if (status.ok()) *file = std::make_unique<RecordingOutFile>(std::move(*file), &writes[name]);
    return status;
  }
  int64_t MemoryBudget() override {
    ++budget_reads;
    if (budgets.empty()) return fake.MemoryBudget();
    const int64_t budget = budgets.front();
    budgets.pop_front();
    return budget;
  }

 private:
  class RecordingOutFile final : public OutFile {
   public:
    RecordingOutFile(std::unique_ptr<OutFile> file, std::vector<size_t>* sizes)
        : file_(std::move(file)), sizes_(sizes) {}
    Status Write(const char* data, size_t n) override {
      Status status = file_->Write(data, n);
      if (status.ok()) sizes_->push_back(n);
      return status;
    }
    char* Room(size_t n) override { return file_->Room(n); }
    Status Commit(size_t n) override {
      Status status = file_->Commit(n);
      if (status.ok()) sizes_->push_back(n);
      return status;
    }
    Status Close() override { return file_->Close(); }

   private:
    std::unique_ptr<OutFile> file_;
    std::vector<size_t>* sizes_;
  };
};

// The smallest budget that gives this BufSize.
inline int64_t BudgetFor(int32_t buf_size) {
  return 3 * int64_t{BufferSizes::kOverlap} + 2 * int64_t{buf_size};
}

using BinaryEntry = ModelEntry;

struct BinaryResult {
  OutcomeCode outcome = OutcomeCode::kFinished;
  std::string output;
  int64_t replaced = 0;
  int64_t bytes_written = 0;
  std::vector<size_t> writes;
};

// A job over the platform with the files IN and OUT and the given table, stored and
// prepared the way a run does it. The budget is what the sizing will see.
class BinaryFixture {
 public:
  explicit BinaryFixture(RecordingPlatform& platform) : platform_(platform), run(platform) {
    run.settings.binary_mode = true;
    run.input_open_name = "IN";
    run.output_open_name = "OUT";
  }

  void SetTable(const std::vector<BinaryEntry>& entries) {
    for (const BinaryEntry& e : entries) {
      ASSERT_TRUE(run.table.StorePair({0, EscapedBytes(e.search), EscapedBytes(e.replacement)}, false));
    }
    PrepareEntries(run.table);
  }

  void SetBudget(int64_t budget) { platform_.fake.memory = budget + platform_.fake.reserved; }

  // Sizes the buffers, opens the files and copies input; a Fatal end comes out as the
  // RunEnd. With fail_after_open set, that call of the copy's own fails.
  BinaryResult Copy(const std::string& input) {
    platform_.fake.files["IN"] = input;
    run.sizes = SizeBuffers(run.platform, run.console, run.settings.binary_mode);
    if (one_start_read > 0) run.sizes.one_start_read = one_start_read;
    run.OpenFiles();
    if (::testing::Test::HasFatalFailure()) return BinaryResult{};
    copy_calls_from = platform_.fake.fallible_calls;
    if (fail_after_open > 0) platform_.fake.fail_at = copy_calls_from + fail_after_open;
    BinaryResult result;
    result.outcome = ProcessBinaryFile(run.Binary());
    result.output = platform_.fake.files["OUT"];
    result.replaced = run.counters.replaced;
    result.bytes_written = run.counters.bytes_written;
    result.writes = platform_.writes["OUT"];
    return result;
  }

  int fail_after_open = 0;
  int32_t one_start_read = 0;  // BufferSizes::one_start_read, where set
  int copy_calls_from = 0;  // the fallible calls made before the copy's own

 private:
  RecordingPlatform& platform_;

 public:
  EngineRun run;
};

}  // namespace zantrix::testing
