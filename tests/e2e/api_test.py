# SPDX-License-Identifier: MIT
"""The api example through real servers, as an HTTP client sees it: api.cgi
through Apache with mod_cgid and api.fcgi through nginx and spawn-fcgi (the
README's snippets), one conversation with every answer checked, the same
for both, a foreign Origin and chunked bodies included."""

import http.client
import json
import os
import sys
import unittest

from common import ROOT
from servers import ApacheCgid, NginxFastcgi

API_CGI = os.environ.get("API_CGI", os.path.join(ROOT, "build", "examples", "api.cgi"))
API_FCGI = os.environ.get("API_FCGI", os.path.join(ROOT, "build", "examples", "api.fcgi"))
FORM = "application/x-www-form-urlencoded"


class ApiCgid(ApacheCgid):
    """api.cgi under Apache; it keeps its items in api-items.txt in its
    working directory, the program's directory, where the file is made
    beforehand for the user the program runs as."""

    name = "api-cgid"

    def __init__(self):
        super().__init__({"api.cgi": API_CGI})
        self.base = "/cgi-bin/api.cgi"

    def _layout(self):
        super()._layout()
        data = os.path.join(self.dir, "cgi-bin", "api-items.txt")
        open(data, "w").close()
        if self.user:
            os.chown(data, self.user.pw_uid, self.user.pw_gid)


class ApiNginxFastcgi(NginxFastcgi):
    """api.fcgi at /api.fcgi through nginx, with API_DATA in the
    environment spawn-fcgi hands it."""

    name = "api-nginx-fastcgi"
    applet_name = "api.fcgi"
    applet_program = API_FCGI
    applet_path = "/api.fcgi"
    base = "/api.fcgi"

    def configure(self):
        self.data = os.path.join(self.writable_dir("data"), "items.txt")
        super().configure()

    def environment(self):
        return dict(super().environment() or os.environ, API_DATA=self.data)


def conversation(port):
    """Each request of the conversation with the answer it must get: method,
    path, body, request headers; status, headers the answer must have, and
    its body (parsed JSON, or None for none)."""
    own = f"http://127.0.0.1:{port}"
    tea = {"id": 1, "name": "tea"}
    honey = {"id": 2, "name": "milk & honey"}
    odd = {"id": 3, "name": "<\u2028>\"é"}
    return [
        ("GET", "/items", None, {}, 200, {}, {"items": []}),
        ("POST", "/items", b'{"name": "tea"}', {"Content-Type": "application/json", "Origin": own},
         201, {"Location": "@/items/1"}, tea),
        ("POST", "/items", b"name=milk+%26+honey",
         {"Content-Type": FORM + "; charset=UTF-8"}, 201, {"Location": "@/items/2"}, honey),
        ("POST", "/items", b"name=%3C%E2%80%A8%3E%22%C3%A9", {"Content-Type": FORM}, 201,
         {"Location": "@/items/3"}, odd),
        ("GET", "/items", None, {}, 200, {}, {"items": [tea, honey, odd]}),
        ("GET", "/items/2", None, {}, 200, {}, honey),
        ("DELETE", "/items/1", None, {}, 204, {}, None),
        ("GET", "/items/1", None, {}, 404, {}, {"error": "no such item"}),
        ("DELETE", "/items/1", None, {}, 404, {}, {"error": "no such item"}),
        ("GET", "/items/01", None, {}, 404, {}, {"error": "no such resource"}),
        ("GET", "/other", None, {}, 404, {}, {"error": "no such resource"}),
        ("PUT", "/items", b"{}", {"Content-Type": "application/json"}, 405,
         {"Allow": "GET, POST"}, {"error": "method not allowed"}),
        ("PATCH", "/items/2", b"{}", {"Content-Type": "application/json"}, 405,
         {"Allow": "GET, DELETE"}, {"error": "method not allowed"}),
        ("POST", "/items", b"[" * 70000, {"Content-Type": "application/json"}, 413, {},
         {"error": "the body is larger than 64 KiB"}),
        ("POST", "/items", b"name=x", {"Content-Type": "text/plain"}, 415, {},
         {"error": "send application/json or application/x-www-form-urlencoded"}),
        ("POST", "/items", b'{"name":', {"Content-Type": "Application/JSON; charset=utf-8"}, 400,
         {}, {"error": "the body is not JSON: unexpected token near end of file"
                       " (line 1, column 8)"}),
        ("POST", "/items", b"[1]", {"Content-Type": "application/json"}, 400, {},
         {"error": "the body is not a JSON object"}),
        ("POST", "/items", b'{"name": 5}', {"Content-Type": "application/json"}, 400, {},
         {"error": "name is not a string"}),
        ("POST", "/items", b'{"name": ""}', {"Content-Type": "application/json"}, 400, {},
         {"error": "name is empty"}),
        ("POST", "/items", b"other=1", {"Content-Type": FORM + ";charset=UTF-8"}, 400, {},
         {"error": "the form has no field name"}),
        ("POST", "/items", b'{"name": "x"}',
         {"Content-Type": "application/json", "Origin": "https://evil.example"}, 403, {},
         {"error": "a request from another site is refused"}),
        ("DELETE", "/items/2", None, {"Origin": "null"}, 403, {},
         {"error": "a request from another site is refused"}),
        ("DELETE", "/items/2", None, {"Origin": "http://127.0.0.1.evil.example"}, 403, {},
         {"error": "a request from another site is refused"}),
        ("GET", "/items/2", None, {"Origin": "https://evil.example"}, 200, {}, honey),
        # Sent chunked: nginx passes the body with its length, Apache with
        # none, read to its end.
        ("POST", "/items", [b'{"name":', b' "chunked"}'], {"Content-Type": "application/json"},
         201, {"Location": "@/items/4"}, {"id": 4, "name": "chunked"}),
        ("POST", "/items", [b"[" * 40000] * 2, {"Content-Type": "application/json"}, 413, {},
         {"error": "the body is larger than 64 KiB"}),
    ]


class Api:
    setup = None

    def test_conversation(self):
        with self.setup() as server:
            for method, path, body, headers, status, want, document in conversation(server.port):
                with self.subTest(server=server.name, method=method, path=path,
                                  body=repr(body)[:40]):
                    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                    chunked = isinstance(body, list)
                    connection.request(method, server.base + path,
                                       body=iter(body) if chunked else body, headers=headers,
                                       encode_chunked=chunked)
                    response = connection.getresponse()
                    got = response.read()
                    connection.close()
                    self.assertEqual(response.status, status, got)
                    for name, value in want.items():
                        self.assertEqual(response.getheader(name), value.replace("@", server.base))
                    if document is None:
                        self.assertEqual(got, b"")
                        continue
                    self.assertEqual(response.getheader("Content-Type"), "application/json")
                    self.assertEqual(json.loads(got), document)
                    self.assertNotIn(b"<", got, "< is escaped")


class ApiCgi(Api, unittest.TestCase):
    setup = ApiCgid


class ApiFcgi(Api, unittest.TestCase):
    setup = ApiNginxFastcgi


if not os.path.exists(API_FCGI):  # built without the FastCGI driver
    del ApiFcgi

if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
