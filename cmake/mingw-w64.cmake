# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so std::thread and std::mutex work as on Linux):
#   cmake -S . -B build-win-core --toolchain cmake/mingw-w64.cmake -DVIRELO_CORE_ONLY=ON
# scripts/windows-core.sh does this, builds GoogleTest for Windows and runs
# the core tests under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VIRELO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VIRELO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VIRELO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VIRELO_MINGW_TRIPLET}-windres)

# Everything static, winpthread included: the .exe runs on a bare Windows
# (and under wine) without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here are started through wine (CTest, add_test).
find_program(VIRELO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VIRELO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VIRELO_WINE})
endif()

# Libraries and headers come from the Windows sysroot only; GoogleTest is
# handed over with GTest_DIR.
set(CMAKE_FIND_ROOT_PATH /usr/${VIRELO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
