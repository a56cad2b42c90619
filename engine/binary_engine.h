// Binary mode: the input copied as a byte stream through fixed buffers, the first
// matching entry replaced at every position. Also the buffer sizing, which runs in
// both modes.
#pragma once

#include <cstdint>

namespace zantrix {

struct RunContext;
enum class OutcomeCode : uint8_t;

// Halves BufSize from 32768 until both buffers fit the memory budget; ends the run
// with status 9 when no size of at least 240 fits. Sets ctx.sizes; reports the size
// in binary mode.
void SizeBuffers(RunContext& ctx);

// Opens the input and creates the output (both left open in ctx for the end step),
// copies the bytes with their replacements and returns kFinished or kStopped.
OutcomeCode ProcessBinaryFile(RunContext& ctx);

}  // namespace zantrix
