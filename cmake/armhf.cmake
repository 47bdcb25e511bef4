# SPDX-License-Identifier: MIT
# Toolchain file: a cross build for armhf with Debian's cross compilers
# (g++-arm-linux-gnueabihf), run under qemu-arm-static; see cross.cmake.
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DCGI_BUILD_TESTS=ON
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CGI_CROSS_TRIPLET arm-linux-gnueabihf)
set(CGI_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
