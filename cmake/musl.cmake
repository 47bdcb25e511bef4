# SPDX-License-Identifier: MIT
# Toolchain file: the library, applet.cgi and the examples linked statically
# with musl (Debian's musl-tools).  musl-gcc is a C compiler only; the
# library is C++ that needs no C++ run-time, so its sources are compiled by
# g++ with musl-gcc's specs (musl's headers and start files in place of
# glibc's), with the few freestanding C++ headers it uses from GCC's, and
# linked without libstdc++.  No C++ library exists for musl here, so the test
# suites are not built (-DCGI_BUILD_TESTS=OFF).
#   cmake -S . -B build-musl -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/musl.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
execute_process(COMMAND gcc -dumpversion OUTPUT_VARIABLE _cgi_gcc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_cgi_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
set(CMAKE_CXX_FLAGS_INIT "-specs=${_cgi_specs} -include ${CMAKE_CURRENT_LIST_DIR}/musl.h -isystem /usr/include/c++/${_cgi_gcc} -isystem /usr/include/x86_64-linux-gnu/c++/${_cgi_gcc}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# C++ programs are linked by the C driver, which adds no libstdc++: a
# reference to the C++ run-time fails the link.
set(CMAKE_CXX_LINK_EXECUTABLE
  "gcc <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl /usr/include/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
