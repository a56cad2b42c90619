// Placeholder until the binary engine lands.
#include "engine/binary_engine.h"

#include "run/run_context.h"

namespace zantrix {
void SizeBuffers(RunContext&) {}
OutcomeCode ProcessBinaryFile(RunContext&) { return OutcomeCode::kFinished; }
}  // namespace zantrix
