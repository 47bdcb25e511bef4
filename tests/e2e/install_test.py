# SPDX-License-Identifier: MIT
"""The installed library used by a separate program in C: `cmake --install`
into a new prefix, the example application built from there with the CMake
package (shared and static), with pkg-config (shared, and static with
--static) and with a plain -lcgi, and each build run as a CGI program; where
the FastCGI driver was built, the same application built again against it
each way and run as a FastCGI program.  The library's tree used by
add_subdirectory from a project in C builds the library alone."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import fastcgi
from common import APPLET_FCGI, ROOT, SANITIZED, collect_descendants

BUILD = os.environ.get("CGI_BUILD_DIR", os.path.join(ROOT, "build"))
LIBDIR = os.environ.get("CGI_INSTALL_LIBDIR", "lib")
CC = os.environ.get("CGI_C_COMPILER", "cc")

CONSUMER = """cmake_minimum_required(VERSION 3.21)
project(order C)
find_package(cgi 0.2 CONFIG REQUIRED)
add_executable(order order.c)
target_link_libraries(order PRIVATE cgi::cgi)
add_executable(order-static order.c)
target_link_libraries(order-static PRIVATE cgi::cgi_static)
foreach(kind static shared)
  add_executable(own-main-${kind} own_main.c)
  target_link_libraries(own-main-${kind} PRIVATE cgi::cgi_${kind})
endforeach()
if(TARGET cgi::fcgi)
  add_executable(order.fcgi order.c)
  target_link_libraries(order.fcgi PRIVATE cgi::fcgi)
  add_executable(order-static.fcgi order.c)
  target_link_libraries(order-static.fcgi PRIVATE cgi::fcgi_static)
endif()
"""

# A program may bring its own main; it still supplies cgiMain.
OWN_MAIN = """#include <cgi/cgi.h>
int cgiMain(void) { return 1; }
int main(void) { puts(CGI_VERSION_STRING); return 0; }
"""

IN_TREE = """cmake_minimum_required(VERSION 3.21)
project(order C)
add_subdirectory({root} cgi)
add_executable(order order.c)
target_link_libraries(order PRIVATE cgi::cgi)
"""
FASTCGI = os.path.exists(APPLET_FCGI)
with open(os.path.join(ROOT, "cgi", "cgi.h")) as header:
    VERSION = re.search(r'#define CGI_VERSION_STRING "(.*)"', header.read()).group(1).encode()

# Query string, then the whole output of the example for it.
REQUESTS = [
    ("size=large&quantity=3", b"Content-type: text/plain\n\n3 large\n"),
    ("quantity=12&size=small", b"Content-type: text/plain\n\n10 small\n"),
    ("size=medium&quantity=x", b"Content-type: text/plain\n\n1 medium\n"),
    ("size=huge", b"Status: 400 Unknown size\nContent-type: text/plain\n\n"
                  b"Choose a size: small, medium or large.\n"),
]


def needed(program):
    """The shared libraries that program names (DT_NEEDED)."""
    out = subprocess.run(["readelf", "-d", program], stdout=subprocess.PIPE, check=True).stdout
    return [line.split(b"[")[1].split(b"]")[0].decode() for line in out.splitlines()
            if b"(NEEDED)" in line]


def run(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300,
                          **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{args} failed:\n{done.stdout.decode(errors='replace')}")


class Installed(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cgi-install-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.prefix = os.path.join(self.dir, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", self.prefix])
        self.source = os.path.join(self.dir, "order.c")
        shutil.copy(os.path.join(ROOT, "examples", "order.c"), self.source)

    def test_example_built_against_the_installed_files(self):
        lib = os.path.join(self.prefix, LIBDIR)
        installed = ["include/cgi/cgi.h", f"{LIBDIR}/libcgi.a", f"{LIBDIR}/libcgi.so",
                     f"{LIBDIR}/libcgi.so.0", f"{LIBDIR}/cmake/cgi/cgiConfig.cmake",
                     f"{LIBDIR}/pkgconfig/cgi.pc", "share/man/man3/cgi.3",
                     "share/man/man3/cgiFormString.3"]
        if FASTCGI:
            installed += [f"{LIBDIR}/libcgi-fcgi.a", f"{LIBDIR}/libcgi-fcgi.so.0",
                          f"{LIBDIR}/pkgconfig/cgi-fcgi.pc"]
        for path in installed:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)

        with open(os.path.join(self.dir, "CMakeLists.txt"), "w") as f:
            f.write(CONSUMER)
        with open(os.path.join(self.dir, "own_main.c"), "w") as f:
            f.write(OWN_MAIN)
        build = os.path.join(self.dir, "build")
        run(["cmake", "-S", self.dir, "-B", build, "-G", "Ninja", "-DCMAKE_C_COMPILER=" + CC,
             "-DCMAKE_PREFIX_PATH=" + self.prefix])
        run(["cmake", "--build", build])

        # Built each way: program, the library it must name (None: static).
        pc = os.path.join(self.dir, "order-pc")
        built = [(os.path.join(build, "order"), "libcgi.so.0"),
                 (os.path.join(build, "order-static"), None),
                 (pc, "libcgi.so.0"), (pc + "-static", None if not SANITIZED else "libcgi.so.0"),
                 (pc + "-plain", "libcgi.so.0")]
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(lib, "pkgconfig"))
        link = '"$0" "$1" $(pkg-config --cflags --libs "$3") -o "$2"'
        static = '"$0" -static "$1" $(pkg-config --static --cflags --libs "$3") -o "$2"'
        run(["sh", "-c", link, CC, self.source, pc, "cgi"], env=env)
        if SANITIZED:  # the sanitizers cannot link a whole program statically
            static = static.replace(" -static ", " ")
        run(["sh", "-c", static, CC, self.source, pc + "-static", "cgi"], env=env)
        run([CC, self.source, "-I" + os.path.join(self.prefix, "include"), "-L" + lib, "-lcgi",
             "-o", pc + "-plain"] + (["-fsanitize=address,undefined"] if SANITIZED else []))
        fastcgi_built = []
        if FASTCGI:
            run(["sh", "-c", link, CC, self.source, pc + ".fcgi", "cgi-fcgi"], env=env)
            run(["sh", "-c", static, CC, self.source, pc + "-static.fcgi", "cgi-fcgi"], env=env)
            fastcgi_built = [(os.path.join(build, "order.fcgi"), "libcgi-fcgi.so.0"),
                             (os.path.join(build, "order-static.fcgi"), None),
                             (pc + ".fcgi", "libcgi-fcgi.so.0"), (pc + "-static.fcgi", None if not SANITIZED else "libcgi-fcgi.so.0")]
        for program, library in built + fastcgi_built:
            with self.subTest(program=os.path.basename(program)):
                names = needed(program)
                self.assertEqual(library in names, library is not None, names)
                self.assertFalse([n for n in names if "stdc++" in n or "c++" in n], names)
        for program, _ in fastcgi_built:
            with self.subTest(program=os.path.basename(program)), \
                    fastcgi.Responder(program, env={"LD_LIBRARY_PATH": lib}) as app:
                for query, expected in REQUESTS:
                    reply = app.request({"REQUEST_METHOD": "GET", "QUERY_STRING": query})
                    self.assertEqual((reply.stdout, reply.app_status), (expected, 0))
                self.assertEqual(app.stop(), 0)
        for kind in ("static", "shared"):
            out = subprocess.run([os.path.join(build, "own-main-" + kind)], stdout=subprocess.PIPE,
                                 timeout=60)
            self.assertEqual((out.stdout, out.returncode), (VERSION + b"\n", 0), kind)

        # Every run pauses a second at its end: start them all, then read.
        runs = [(program, query, expected, subprocess.Popen(
                    ["env", "-i", "LD_LIBRARY_PATH=" + lib, "REQUEST_METHOD=GET",
                     "QUERY_STRING=" + query, program], stdout=subprocess.PIPE))
                for program, _ in built
                for query, expected in REQUESTS]
        try:
            for program, query, expected, process in runs:
                with self.subTest(program=os.path.basename(program), query=query):
                    out, _ = process.communicate(timeout=60)
                    self.assertEqual(out, expected)
                    self.assertEqual(process.returncode, 0)
        finally:
            for *_, process in runs:
                process.kill()
                process.wait()
            collect_descendants()


class InTree(unittest.TestCase):
    def test_add_subdirectory_builds_the_library_alone(self):
        top = tempfile.mkdtemp(prefix="cgi-in-tree-")
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        shutil.copy(os.path.join(ROOT, "examples", "order.c"), top)
        with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
            f.write(IN_TREE.format(root=ROOT))
        build = os.path.join(top, "build")
        run(["cmake", "-S", top, "-B", build, "-G", "Ninja", "-DCMAKE_C_COMPILER=" + CC])
        run(["cmake", "--build", build, "--target", "order"])
        for program in ("app/applet.cgi", "examples/order.cgi", "tests/cgi_tests"):
            self.assertFalse(os.path.exists(os.path.join(build, "cgi", program)), program)
        out = subprocess.run(["env", "-i", "REQUEST_METHOD=GET", "QUERY_STRING=size=small",
                              os.path.join(build, "order")], stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(out.stdout, b"Content-type: text/plain\n\n1 small\n")


class Readme(unittest.TestCase):
    def test_copy_of_the_example_is_the_file(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        with open(os.path.join(ROOT, "examples", "order.c")) as f:
            source = f.read()
        block = readme.split("`examples/order.c`", 1)[1].split("```c\n", 1)[1].split("```", 1)[0]
        self.assertEqual(block, source[source.index("#include"):])


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
