// The whole run, from the command line to the exit status.
#pragma once

namespace zantrix {

class Platform;

// Runs zantrix on the platform's command line and returns the exit status, having
// released everything and handed the status to Platform::Exit.
int RunZantrix(Platform& platform);

}  // namespace zantrix
