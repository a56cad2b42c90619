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
#include "run/run_context.h"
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

struct BinaryEntry {
  std::string search;
  std::string replacement;
};

struct BinaryResult {
  OutcomeCode outcome = OutcomeCode::kFinished;
  std::string output;
  int64_t replaced = 0;
  int64_t bytes_written = 0;
  std::vector<size_t> writes;
};

// A context over the platform with the files IN and OUT and the given table, stored
// and prepared the way a run does it. The budget is what the sizing will see.
class BinaryFixture {
 public:
  explicit BinaryFixture(RecordingPlatform& platform) : platform_(platform), ctx(platform) {
    ctx.settings.binary_mode = true;
    ctx.input_open_name = "IN";
    ctx.output_open_name = "OUT";
  }

  void SetTable(const std::vector<BinaryEntry>& entries) {
    for (const BinaryEntry& e : entries) {
      ASSERT_TRUE(ctx.table.StorePair({0, EscapedBytes(e.search), EscapedBytes(e.replacement)}, false));
    }
    PrepareTable(ctx);
  }

  void SetBudget(int64_t budget) { platform_.fake.memory = budget + platform_.fake.reserved; }

  // Sizes the buffers and copies input; a Fatal end comes out as the RunEnd.
  BinaryResult Copy(const std::string& input) {
    platform_.fake.files["IN"] = input;
    SizeBuffers(ctx);
    BinaryResult result;
    result.outcome = ProcessBinaryFile(ctx);
    result.output = platform_.fake.files["OUT"];
    result.replaced = ctx.counters.replaced;
    result.bytes_written = ctx.counters.bytes_written;
    result.writes = platform_.writes["OUT"];
    return result;
  }

 private:
  RecordingPlatform& platform_;

 public:
  RunContext ctx;
};

}  // namespace zantrix::testing
