// The whole run, from the command line to the exit status.
#pragma once

namespace zantrix {

class Platform;
struct RunContext;
enum class OutcomeCode : unsigned char;

// Runs zantrix on the platform's command line and returns the exit status, having
// released everything it took. Standard output is flushed; the platform itself is
// the caller's to destroy.
int RunZantrix(Platform& platform);

// The last of the end step: the statistics after a finished copy, then the end of
// the run with status 0, or with status 7 after a stop. Never returns.
[[noreturn]] void ReportOutcome(RunContext& ctx, OutcomeCode outcome);

}  // namespace zantrix
