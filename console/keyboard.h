// One-key answers and the Esc poll. Keys come from the console keyboard through the
// platform (KeyAvailable never waits, ReadKey waits for one keystroke).
#pragma once

#include <string_view>

namespace zantrix {

struct RunContext;

// The answer sets of the prompts, upper-case letters.
inline constexpr std::string_view kOverwriteKeys = "NRY";
inline constexpr std::string_view kEscapeKeys = "NY";
inline constexpr std::string_view kConfirmKeys = "ANQY";

// Reads keys until one, folded by UpCaseChar, is in key_set; other keys are dropped
// silently. Echoes the accepted letter and a line end at every verbosity and returns
// it. The caller has written the prompt. Ends the run (status 17) when there is no
// keyboard to read from, rather than waiting for ever.
char ReadAnswer(RunContext& ctx, std::string_view key_set);

// The Esc poll: when a key is waiting it is consumed; true only when it was Esc.
bool EscPressed(RunContext& ctx);

// Between units of work: true when the user asked to stop. Esc stops at once at
// verbosity 0; otherwise the question "Exit program?" decides.
bool EscapeCheck(RunContext& ctx);

}  // namespace zantrix
