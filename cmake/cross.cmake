# SPDX-License-Identifier: MIT
# The part of the cross toolchain files (aarch64.cmake, armhf.cmake) that
# does not depend on the processor: Debian's cross compilers for the triplet
# CGI_CROSS_TRIPLET, their libraries and headers only, and programs and test
# suites run under the qemu-user-static emulator CGI_CROSS_QEMU, called
# directly (nothing needs registering).  The unit suite links a GoogleTest
# built from /usr/src/googletest by the same compilers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CGI_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CGI_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CGI_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CGI_CROSS_QEMU} -L /usr/${CGI_CROSS_TRIPLET})
set(CGI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the project")
