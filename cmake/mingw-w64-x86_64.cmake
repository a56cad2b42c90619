# Cross-compiles zantrix.exe for 64-bit Windows with mingw-w64 on a Debian machine
# (packages g++-mingw-w64-x86-64-posix and mingw-w64), and runs what it builds
# under wine (package wine64):
#   cmake --workflow --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZANTRIX_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix thread model gives the C++ standard library its full threading support,
# which GoogleTest wants; the program itself uses no threads.
# GoogleTest's build wants a C compiler as well.
find_program(CMAKE_CXX_COMPILER NAMES ${ZANTRIX_MINGW_TRIPLET}-g++-posix ${ZANTRIX_MINGW_TRIPLET}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${ZANTRIX_MINGW_TRIPLET}-gcc-posix ${ZANTRIX_MINGW_TRIPLET}-gcc
             REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZANTRIX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that needs no DLL from the compiler beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under wine, headless, in a prefix of the build's own, so that nothing in
# the user's ~/.wine is touched and wine's own chatter stays off the test output.
find_program(ZANTRIX_WINE NAMES wine64 wine)
if(ZANTRIX_WINE)
  set(ZANTRIX_WINE_ENV env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZANTRIX_WINE_ENV} ${ZANTRIX_WINE})
endif()
