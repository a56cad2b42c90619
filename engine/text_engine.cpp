// Placeholder until the text engine lands.
#include "engine/text_engine.h"

#include "run/run_context.h"

namespace zantrix {
OutcomeCode ProcessTextFile(RunContext&) { return OutcomeCode::kFinished; }
}  // namespace zantrix
