# SPDX-License-Identifier: MIT
# Toolchain file: a cross build for armhf with Debian's cross compilers
# (g++-arm-linux-gnueabihf), whose programs and test suites run under qemu-arm-static
# (qemu-user-static), called directly: nothing needs registering.  The unit
# suite links a GoogleTest built from /usr/src/googletest by the same
# compilers.
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DCGI_BUILD_TESTS=ON
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)
set(CGI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the project")
