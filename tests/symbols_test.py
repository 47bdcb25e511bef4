# SPDX-License-Identifier: MIT
"""The installed libraries' symbols: each archive and shared library defines
globally exactly the names that cgi/cgi.h declares with CGI_API (and main),
and none of them needs a symbol of the C++ run-time or a C++ library.
Usage: symbols_test.py HEADER NM READELF LIBRARY..."""

import os
import re
import subprocess
import sys
import unittest

from public import header_names

HEADER, NM, READELF, *LIBRARIES = sys.argv[1:]

# A C++ run-time name: operator new and delete, the exception and guard
# support (not the C library's __cxa_finalize and __cxa_atexit), the
# unwinder, the personality routine, and anything of std::.
CXX_RUNTIME = re.compile(r"^(_Znw|_Zna|_Zdl|_Zda|__cxa_(?!finalize$|atexit$)|_Unwind_|__gxx_personality|_ZNSt|_ZNKSt|"
                         r"_ZSt|_ZTVN10__cxxabiv|_ZTI|_ZTS|__dynamic_cast)")


def symbols(library, *options):
    out = subprocess.run([NM, *options, library], stdout=subprocess.PIPE, check=True,
                         universal_newlines=True).stdout
    found = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and len(fields[-2]) == 1:
            found.add(fields[-1].split("@")[0])
    return found


class Symbols(unittest.TestCase):
    def test_exactly_the_public_names(self):
        public = header_names(HEADER)
        self.assertGreater(len(public), 20)
        for library in LIBRARIES:
            with self.subTest(library=library):
                shared = ".so" in library
                options = ["-D", "--defined-only"] if shared else ["-g", "--defined-only"]
                defined = symbols(library, *options)
                if shared:
                    defined = {name for name in defined if not name.startswith("CGI_")}
                self.assertEqual(defined - public - {"main"}, set(), "exported, not in the header")
                self.assertEqual(public - defined, set(), "declared, not defined")

    def test_no_cxx_runtime(self):
        for library in LIBRARIES:
            with self.subTest(library=library):
                undefined = symbols(library, "-u", *(["-D"] if ".so" in library else []))
                self.assertEqual(sorted(n for n in undefined if CXX_RUNTIME.match(n)), [])
                # The sanitizers' run-time libraries need libstdc++ themselves.
                if ".so" in library and os.environ.get("CGI_SANITIZE") != "1":
                    out = subprocess.run([READELF, "-d", library], stdout=subprocess.PIPE,
                                         check=True, universal_newlines=True).stdout
                    needed = re.findall(r"\(NEEDED\).*\[(.*)\]", out)
                    self.assertEqual([n for n in needed if re.search(r"c\+\+|gcc_s", n)], [])


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
