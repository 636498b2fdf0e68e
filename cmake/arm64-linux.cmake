# Cross-compiles for 64-bit ARM Linux (a Raspberry Pi or a similar board
# running Debian) with Debian's crossbuild-essential-arm64, against Debian's
# arm64 libraries unpacked into a folder of their own:
#   cmake -S . -B build-arm64 --toolchain cmake/arm64-linux.cmake \
#     -DVIRELO_ARM64_SYSROOT=<folder> -DVIRELO_HOST_TOOLS_DIR=build
# scripts/arm64.sh makes that folder (nothing is installed machine-wide),
# builds, packages and runs the result under qemu-aarch64.
# The compiler keeps its own C library and headers (/usr/aarch64-linux-gnu);
# the folder adds the libraries' headers, libraries and CMake packages. Qt's
# code generators (moc, rcc, uic) are this machine's own (qt6-base-dev-tools,
# QT_HOST_PATH).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(VIRELO_ARM64_SYSROOT "$ENV{VIRELO_ARM64_SYSROOT}" CACHE PATH "Debian's arm64 libraries unpacked (scripts/arm64.sh)")
# (the compiler checks configure projects of their own, which see only these)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VIRELO_ARM64_SYSROOT)
if(NOT IS_DIRECTORY "${VIRELO_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "No arm64 libraries in VIRELO_ARM64_SYSROOT=\"${VIRELO_ARM64_SYSROOT}\" (scripts/arm64.sh makes them)")
endif()

set(CMAKE_FIND_ROOT_PATH ${VIRELO_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The libraries' own dependencies (Qt's on fontconfig, ICU, ...) are found
# by the linker in the folder, not on this machine.
set(rpath_link "")
foreach(dir lib/aarch64-linux-gnu usr/lib/aarch64-linux-gnu)
  string(APPEND rpath_link " -Wl,-rpath-link,${VIRELO_ARM64_SYSROOT}/${dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${rpath_link}")

# pkg-config (Hamlib's headers) reads the folder's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${VIRELO_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VIRELO_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VIRELO_ARM64_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's tools from this machine.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# Programs built here run under qemu-aarch64 (CTest, add_test), which loads
# their libraries from the folder.
find_program(VIRELO_QEMU_AARCH64 qemu-aarch64)
if(VIRELO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VIRELO_QEMU_AARCH64} -L ${VIRELO_ARM64_SYSROOT})
endif()
