# SPDX-License-Identifier: MIT
"""The login and feedback examples end to end: their flows through nginx
with the programs as FastCGI processes and through Apache with mod_cgid
(HTTP requests with their cookies), and in headless Chromium through
lighttpd, where a page of another origin (another port) that posts a form to
either program is refused while the same forms sent from their own pages
work.

Each program is served through a small wrapper script that sets its
configuration (the password file, the session store) and runs it, so every
server runs it the same way."""

import crypt
import http.client
import http.server
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import unittest
import urllib.parse
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import ROOT  # noqa: E402
from servers import ApacheCgid, Lighttpd, NginxFastcgi, free_port, run_user  # noqa: E402
from browser_test import BODY, Browser  # noqa: E402

BUILD = os.environ.get("CGI_BUILD_DIR", os.path.join(ROOT, "build"))
PROGRAMS = {name: os.path.join(BUILD, "examples", name)
            for name in ("login.cgi", "login.fcgi", "feedback.cgi", "feedback.fcgi")}
PASSWORD = "correct horse"


def yescrypt(password):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return crypt.crypt(password, "$y$j9T$" + crypt.mksalt(crypt.METHOD_SHA512)[3:])


class Site:
    """The programs' files: copies of them, the wrapper scripts, a password
    file for the user ann and a private session store, owned by the user the
    servers run programs as."""

    def __init__(self, user):
        self.dir = tempfile.mkdtemp(prefix="cgi-e2e-session-")
        os.chmod(self.dir, 0o755)
        self.store = os.path.join(self.dir, "sessions")
        os.mkdir(self.store, 0o700)
        passwords = os.path.join(self.dir, "passwords")
        with open(passwords, "w") as f:
            f.write(f"bob:{yescrypt('other')}\nann:{yescrypt(PASSWORD)}\n")
        os.chmod(passwords, 0o600)
        self.feedback = os.path.join(self.dir, "feedback.txt")
        open(self.feedback, "w").close()
        for path in (self.store, passwords, self.feedback):
            if user:
                os.chown(path, user.pw_uid, user.pw_gid)
        self.wrappers = {}
        for name, program in PROGRAMS.items():
            if not os.path.exists(program):
                continue
            binary = os.path.join(self.dir, name + ".bin")
            shutil.copy(program, binary)
            wrapper = os.path.join(self.dir, name)
            with open(wrapper, "w") as f:
                f.write(f"#!/bin/sh\nLOGIN_PASSWORDS={passwords} LOGIN_SESSIONS={self.store} "
                        f"FEEDBACK_SESSIONS={self.store} FEEDBACK_FILE={self.feedback} "
                        f"exec {binary}\n")
            os.chmod(wrapper, 0o755)
            self.wrappers[name] = wrapper

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    """HTTP requests to one server, with a cookie jar of the session cookie."""

    def __init__(self, port, path):
        self.port, self.path, self.cookie = port, path, None

    def request(self, method, fields=None, origin="same", site=None, cookie="jar"):
        headers = {}
        body = None
        if fields is not None:
            body = urllib.parse.urlencode(fields)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        if origin:
            headers["Origin"] = f"http://127.0.0.1:{self.port}" if origin == "same" else origin
        if site:
            headers["Sec-Fetch-Site"] = site
        sent = self.cookie if cookie == "jar" else cookie
        if sent:
            headers["Cookie"] = "session=" + sent
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, self.path, body=body, headers=headers)
            response = connection.getresponse()
            text = response.read().decode()
        finally:
            connection.close()
        set_cookie = (response.msg.get_all("Set-Cookie") or [None])[-1]
        if set_cookie:
            value = re.match(r"session=([^;]*)", set_cookie).group(1)
            self.cookie = value or None
        return response.status, response.getheader("Location"), set_cookie, text


def login_flow(test, port, path):
    client = Client(port, path)
    status, _, first, text = client.request("GET")
    test.assertEqual(status, 200)
    test.assertIn('name=action value=login', text)
    planted = client.cookie
    status, _, _, text = client.request("POST", {"action": "login", "user": "ann",
                                                 "password": "wrong"})
    test.assertEqual(status, 403)
    test.assertIn("Wrong user name or password.", text)
    status, _, _, text = client.request("POST", {"action": "login", "user": "ann",
                                                 "password": PASSWORD}, site="cross-site")
    test.assertEqual(status, 403)
    status, _, _, _ = client.request("POST", {"action": "login", "user": "ann",
                                              "password": PASSWORD},
                                     origin=f"http://127.0.0.1:{free_port()}")
    test.assertEqual(status, 403)
    status, location, renewed, _ = client.request("POST", {"action": "login", "user": "ann",
                                                           "password": PASSWORD})
    test.assertEqual((status, location), (303, path))
    test.assertIn("HttpOnly", renewed)
    test.assertNotEqual(client.cookie, planted)
    status, _, _, text = client.request("GET")
    test.assertIn("Logged in as ann.", text)
    # The identifier from before the login is worth nothing after it.
    test.assertNotIn("Logged in", client.request("GET", cookie=planted)[3])
    status, location, deleted, _ = client.request("POST", {"action": "logout"})
    test.assertEqual((status, location), (303, path))
    test.assertIn("Max-Age=0", deleted)
    test.assertNotIn("Logged in", client.request("GET")[3])


def feedback_flow(test, port, path, site):
    client = Client(port, path)
    status, _, _, text = client.request("POST", {"name": '<b>"Ann"</b>', "email": "ann",
                                                 "message": ""})
    test.assertEqual(status, 422)
    test.assertIn('value="&lt;b&gt;&quot;Ann&quot;&lt;/b&gt;"', text)
    test.assertIn("id=email-error", text)
    test.assertIn("id=message-error", text)
    test.assertNotIn("id=name-error", text)
    fields = {"name": "Ann", "email": "ann@example.org", "message": "Hello"}
    status, _, _, _ = client.request("POST", fields, origin="http://127.0.0.1:1")
    test.assertEqual(status, 403)
    status, location, _, _ = client.request("POST", fields)
    test.assertEqual((status, location), (303, path))
    test.assertIn('id=notice', client.request("GET")[3])
    test.assertNotIn('id=notice', client.request("GET")[3])
    with open(site.feedback) as f:
        test.assertEqual(f.read().count("From: Ann <ann@example.org>\nHello\n.\n"), 1)


class Servers(unittest.TestCase):
    def setUp(self):
        self.site = Site(run_user())
        self.addCleanup(self.site.close)

    def test_apache_cgid(self):
        with ApacheCgid({"login.cgi": self.site.wrappers["login.cgi"],
                         "feedback.cgi": self.site.wrappers["feedback.cgi"]}) as server:
            login_flow(self, server.port, "/cgi-bin/login.cgi")
            feedback_flow(self, server.port, "/cgi-bin/feedback.cgi", self.site)

    def test_nginx_fastcgi(self):
        if "login.fcgi" not in self.site.wrappers:
            self.skipTest("no-fastcgi: built without the FastCGI driver")
        with NginxFastcgi({"applet.fcgi": self.site.wrappers["login.fcgi"]}) as server:
            login_flow(self, server.port, "/applet.fcgi")
        with NginxFastcgi({"applet.fcgi": self.site.wrappers["feedback.fcgi"]}) as server:
            feedback_flow(self, server.port, "/applet.fcgi", self.site)


class OtherOrigin:
    """A page on another origin (another port of 127.0.0.1) with a form
    that posts to each program of server, served by Python's HTTP server."""

    def __init__(self, server):
        forms = "".join(
            f'<form method=post action="{server.url("/cgi-bin/" + name)}">'
            f'<input name=action value=login><input name=user value=ann>'
            f'<input name=password value="{PASSWORD}"><input name=name value=Mallory>'
            f'<input name=email value=m@example.org><input name=message value=Hi></form>'
            for name in ("feedback.cgi", "login.cgi"))
        page = f"<!DOCTYPE html><title>other</title>{forms}".encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_port}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


class InChromium(unittest.TestCase):
    def setUp(self):
        self.site = Site(None)  # lighttpd runs programs as the user who starts it
        self.addCleanup(self.site.close)
        self.server = Lighttpd({"login.cgi": self.site.wrappers["login.cgi"],
                                "feedback.cgi": self.site.wrappers["feedback.cgi"]})
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.other = OtherOrigin(self.server)
        self.addCleanup(self.other.close)
        self.browser = Browser()
        self.addCleanup(self.browser.close)

    def submit(self, script):
        """Runs script, which submits a form, and gives the next page's text."""
        return self.browser.after_navigation(lambda: self.browser.evaluate(script))["text"]

    def test_other_origin_refused(self):
        for index in (0, 1):
            with self.subTest(form=index):
                self.browser.open(self.other.url)
                text = self.submit(f"document.forms[{index}].submit()")
                self.assertEqual(text.strip(), "Cross-origin request refused.")
        with open(self.site.feedback) as f:
            self.assertEqual(f.read(), "")

    def test_feedback_and_login_from_their_own_pages(self):
        self.browser.open(self.server.url("/cgi-bin/feedback.cgi"))
        text = self.submit("document.forms[0].name.value = 'Ann';"
                           "document.forms[0].email.value = 'ann@example.org';"
                           "document.forms[0].message.value = 'Hello';"
                           "document.querySelector('button').click()")
        self.assertIn("Thank you", text)
        self.assertNotIn("Thank you", self.browser.open(self.server.url("/cgi-bin/feedback.cgi"))["text"])

        self.browser.open(self.server.url("/cgi-bin/login.cgi"))
        text = self.submit("document.forms[0].user.value = 'ann';"
                           f"document.forms[0].password.value = {json.dumps(PASSWORD)};"
                           "document.querySelector('button').click()")
        self.assertIn("Logged in as ann.", text)
        self.assertEqual(json.loads(self.browser.evaluate(BODY))["cookie"], "")  # HttpOnly
        self.assertIn("Logged in as ann.", self.browser.open(self.server.url("/cgi-bin/login.cgi"))["text"])
        text = self.submit("document.querySelector('button').click()")
        self.assertNotIn("Logged in", text)
        self.assertIn("Log in", self.browser.open(self.server.url("/cgi-bin/login.cgi"))["text"])


if __name__ == "__main__":
    unittest.main()
