# SPDX-License-Identifier: MIT
"""The man pages made from cgi/cgi.h: a page (or a link to one) for every
public name, cgi(3) naming every page, and every page clean under
`mandoc -T lint` (or, without mandoc, `groff -ww -z -man`).
Usage: man_test.py HEADER MAN3-DIRECTORY"""

import os
import re
import shutil
import subprocess
import sys
import unittest

from public import header_names

HEADER, MAN3 = sys.argv[1:]


class ManPages(unittest.TestCase):
    def test_every_public_name_has_a_page(self):
        names = header_names(HEADER)
        self.assertGreater(len(names), 20)
        missing = [n for n in sorted(names) if not os.path.isfile(os.path.join(MAN3, n + ".3"))]
        self.assertEqual(missing, [])
        with open(os.path.join(MAN3, "cgi.3")) as f:
            overview = set(re.findall(r"^\.BR (\w+) \(3\)", f.read(), re.M))
        pages = {os.path.realpath(os.path.join(MAN3, n + ".3")) for n in names}
        self.assertEqual({os.path.join(os.path.realpath(MAN3), n + ".3") for n in overview}, pages)

    def test_pages_render_without_warnings(self):
        pages = sorted(os.path.join(MAN3, p) for p in os.listdir(MAN3)
                       if not os.path.islink(os.path.join(MAN3, p)))
        if shutil.which("mandoc"):
            command = ["mandoc", "-T", "lint", "-W", "warning"] + pages
        else:
            command = ["sh", "-c", 'for p; do groff -ww -z -man "$p"; done', "sh"] + pages
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True)
        self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
