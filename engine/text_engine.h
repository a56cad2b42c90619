// Text mode: the input copied line by line, every entry of the table applied to
// every line, each match decided by the match decisions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrix {

struct RunContext;
enum class OutcomeCode : uint8_t;

// Opens the input and creates the output (both left open in ctx for the end step),
// copies every line with its replacements and returns kFinished at the end of the
// input or kStopped when the user stopped the run with Esc.
OutcomeCode ProcessTextFile(RunContext& ctx);

}  // namespace zantrix
