// Before the copy: the input must be readable as text and as bytes, an existing
// output is only replaced with consent, and the output is created as a probe.
// The engine's files opened for the copy. After a finished copy: the input is deleted
// when asked.
#pragma once

namespace zantrix {

struct RunContext;

// Ends the run with status 2 when the input cannot be read both ways.
void CheckInputFile(RunContext& ctx);

// Asks before replacing an existing output (unless overwriting is on), refuses an
// output that is the input, and leaves the output holding the 24-byte probe.
void PrepareOutputFile(RunContext& ctx);

// Opens the input (for update in binary mode, as the byte file is) and creates the
// output, both kept in ctx for the copy and the end step. Ends the run with status 11
// or 12 when that fails.
void OpenEngineFiles(RunContext& ctx);

// Deletes the input file. REQUIRES: the copy finished and the output closed cleanly.
void DeleteInputFile(RunContext& ctx);

}  // namespace zantrix
