# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the Windows x86-64 console executable with Debian's mingw-w64 (POSIX threads
# flavour, which JUCE's std::thread use needs) and runs its tests through Debian's Wine.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

set(CMAKE_SYSROOT /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs JUCE's CMake package in its own architecture folder, which no mingw search covers.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "JUCE's CMake package")

# ctest runs every test command through this, so the tests start the Windows binaries under Wine.
# wine64 itself, not /usr/bin/wine, whose wrapper prints a hint on standard error.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
