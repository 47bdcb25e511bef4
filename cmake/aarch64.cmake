# SPDX-License-Identifier: MIT
# Toolchain file: a cross build for arm64 with Debian's cross compilers
# (g++-aarch64-linux-gnu), whose programs and test suites run under qemu-aarch64-static
# (qemu-user-static), called directly: nothing needs registering.  The unit
# suite links a GoogleTest built from /usr/src/googletest by the same
# compilers.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake -DCGI_BUILD_TESTS=ON
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
set(CGI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the project")
