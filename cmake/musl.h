/* SPDX-License-Identifier: MIT */
/* Included first in every C++ source of the musl build (cmake/musl.cmake):
 * GCC's C++ configuration header asks glibc's version through this macro,
 * which musl does not define. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
