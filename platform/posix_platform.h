// The platform of a real process on a POSIX system.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace zantrix {

// The platform for this process: argv as its words, the environment, the file
// system, standard streams, and the controlling terminal (/dev/tty) as keyboard.
std::unique_ptr<Platform> CreatePosixPlatform(int argc, char** argv);

}  // namespace zantrix
