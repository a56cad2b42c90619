// zantrix: a string replacement filter for DOS-style text and data files.
#include <cstdio>
#include <exception>

#include "platform/native_platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  int status = 0;
  try {
    // The platform's destructor puts the terminal back and flushes standard output
    // before the status is returned.
    auto platform = zantrix::CreateNativePlatform(argc, argv);
    status = zantrix::RunZantrix(*platform);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zantrix: internal error: %s\n", e.what());
    return 20;
  }
  return status;
}
