# SPDX-License-Identifier: MIT
# Toolchain file: a cross build for arm64 with Debian's cross compilers
# (g++-aarch64-linux-gnu), run under qemu-aarch64-static; see cross.cmake.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake -DCGI_BUILD_TESTS=ON
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CGI_CROSS_TRIPLET aarch64-linux-gnu)
set(CGI_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
