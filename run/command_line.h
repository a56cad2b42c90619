// The command line: switch words at the front set the run settings in a fixed
// order, then three or four positional words; the usage screen.
#pragma once

#include <string>
#include <string_view>

namespace zantrix {

struct RunContext;

// Applies the switch words to ctx.settings and counts them, and hands the console
// what the usage screen shows. With no word at all the banner is printed and the run
// ends with status 0; H or ? end it with the usage screen (status 1).
void ReadSwitches(RunContext& ctx);

// Ends the run with the usage screen unless three positional words follow.
void CheckWordCount(RunContext& ctx);

// Positional word k (1 title, 2 input, 3 output, 4 configuration) as typed; empty
// when absent.
std::string PositionalWord(RunContext& ctx, int k);

// The last component of the program's path, split at '/' and '\'.
std::string ProgramFileName(std::string_view path);

}  // namespace zantrix
