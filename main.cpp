// zantrix: a string replacement filter for DOS-style text and data files.
#include <cstdio>
#include <exception>

#include "platform/posix_platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  try {
    auto platform = zantrix::CreatePosixPlatform(argc, argv);
    return zantrix::RunZantrix(*platform);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zantrix: internal error: %s\n", e.what());
    return 20;
  }
}
