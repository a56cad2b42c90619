// Placeholder until the file checks land.
#include "run/file_checks.h"

#include "run/run_context.h"

namespace zantrix {
void CheckInputFile(RunContext&) {}
void PrepareOutputFile(RunContext&) {}
void DeleteInputFile(RunContext&) {}
}  // namespace zantrix
