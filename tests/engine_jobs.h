// What a run hands an engine, built on the fake without a run: the table, the
// settings, the console, the counters and the open files. Test support only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/settings.h"
#include "base/work_line.h"
#include "config/pair_table.h"
#include "console/console.h"
#include "engine/binary_engine.h"
#include "engine/text_engine.h"
#include "platform/platform.h"

namespace zantrix::testing {

// The table brought into final form as a run brings it before the copy, without the
// run's checks (an empty table, a recursive one).
inline void PrepareEntries(PairTable& table) {
  table.RemoveMarkedEntries();
  table.DecodeAllEscapes();
}

// The parts of a job, owned here; each test sets what it varies before the job is made.
struct EngineRun {
  explicit EngineRun(Platform& p) : platform(p), console(p, settings.verbosity), table(p) {}
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  // Opens the input (for update in binary mode) and creates the output, as the run's
  // step before the engine does; a test of the engine expects both to work.
  void OpenFiles() {
    input.reset();
    output.reset();
    const Status opened = settings.binary_mode ? platform.OpenReadWrite(input_open_name, &input)
                                               : platform.OpenRead(input_open_name, &input);
    ASSERT_TRUE(opened.ok()) << opened.message();
    const Status created = platform.Create(output_open_name, &output);
    ASSERT_TRUE(created.ok()) << created.message();
  }

  TextJob Text() {
    return TextJob{table, *input,  *output,  line1,   line2, settings,
                   simd,  console, platform, counters};
  }
  BinaryJob Binary() {
    MatcherOptions options = matcher;
    options.level = simd;
    return BinaryJob{table,   *input,   *output,  sizes, settings.ignore_case,
                     options, console, platform, counters};
  }

  Platform& platform;
  RunSettings settings;  // before the console, which reads its verbosity
  RunCounters counters;
  Console console;
  WorkLine line1;
  WorkLine line2;
  PairTable table;
  BufferSizes sizes;
  SimdLevel simd = DetectedSimdLevel();
  MatcherOptions matcher;  // its path switches; its level is simd
  std::string input_open_name = "in";
  std::string output_open_name = "out";
  std::unique_ptr<InFile> input;
  std::unique_ptr<OutFile> output;
};

}  // namespace zantrix::testing
