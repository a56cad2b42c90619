// The platform of the running process on the system the program was built for.
// CMake compiles exactly one implementation: posix_platform.cpp or
// win32_platform.cpp.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace zantrix {

// The platform for this process: its command-line words, the environment, the file
// system, the standard streams, and the console keyboard (the controlling terminal
// on POSIX, the console input buffer on Windows). On Windows the words come from the
// system's own UTF-16 command line and argc and argv are not used.
std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv);

}  // namespace zantrix
