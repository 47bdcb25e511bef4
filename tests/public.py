# SPDX-License-Identifier: MIT
"""The public names of the library: what cgi/cgi.h declares with CGI_API."""

import re


def header_names(header):
    """The identifier each CGI_API declaration of the header declares."""
    with open(header) as f:
        text = f.read()
    return {re.findall(r"[A-Za-z_][A-Za-z0-9_]*", declaration)[-1]
            for declaration in re.findall(r"^CGI_API ([^;(\[]*)", text, re.M)}
