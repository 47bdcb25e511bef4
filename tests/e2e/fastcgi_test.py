# SPDX-License-Identifier: MIT
"""The FastCGI driver driven directly, as a FastCGI server drives it
(fastcgi.py): applet.fcgi's pages against applet.cgi's for the same
requests, the request state of one request never seen by the next, clients
that go away, SIGTERM, and what a child of the application inherits.  Every
process must exit with status 0 on SIGTERM, which in the sanitizer build
means the leak checker found nothing."""

import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import fastcgi
from common import APPLET, HOSTILE, ORDINARY, ROOT, SANITIZED, collect_descendants, query

APPLET_FCGI = os.environ.get("APPLET_FCGI", os.path.join(ROOT, "build", "app", "applet.fcgi"))
PROBE = os.environ.get("PROBE_FCGI", os.path.join(ROOT, "build", "tests", "e2e_probe"))
FORM = "application/x-www-form-urlencoded"
# Meta-variables in the process environment, which no request may see.
BAIT = {"SERVER_NAME": "from-the-environment", "QUERY_STRING": "bait=1", "HTTP_COOKIE": "c=bait",
        "REQUEST_METHOD": "POST", "CONTENT_TYPE": FORM, "CONTENT_LENGTH": "3"}
NAMES = ["SERVER_SOFTWARE", "SERVER_NAME", "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "SERVER_PORT",
         "REQUEST_METHOD", "PATH_INFO", "PATH_TRANSLATED", "SCRIPT_NAME", "QUERY_STRING",
         "REMOTE_HOST", "REMOTE_ADDR", "AUTH_TYPE", "REMOTE_USER", "REMOTE_IDENT",
         "CONTENT_TYPE", "HTTP_ACCEPT", "HTTP_USER_AGENT"]


def get(pairs, **params):
    return {"REQUEST_METHOD": "GET", "QUERY_STRING": query(pairs), **params}


def post(body, content_type=FORM, length=None, method="POST", **params):
    return {"REQUEST_METHOD": method, "CONTENT_TYPE": content_type,
            "CONTENT_LENGTH": str(len(body) if length is None else length), **params}


def b(text):
    return text.encode()


def responder(program):
    return fastcgi.Responder(program, dict(os.environ, PROBE_REPORT_AT_EXIT="1", **BAIT))


# Decoding and page cases: (params, body, label).  applet.fcgi must answer
# each with applet.cgi's bytes, and with -1 where applet.cgi exits with -1.
BREAKS = [(b"name", b"a\r\nb\r\rc\nd\n\r\ne\r"), (b"idApp", b"\r\n\r\n"), (b"idGrp", b"\x01\0x")]
PAGE_CASES = [
    (get(ORDINARY), b"", "GET"),
    (get([]), b"", "no form data"),
    ({"REQUEST_METHOD": "GET"}, b"", "no QUERY_STRING"),
    (get(HOSTILE), b"", "hostile values"),
    (get([(b"name", b"n" * 60), (b"idApp", b"1234567890ab"), (b"idGrp", b"&" * 12)]), b"",
     "cut to 49, 9 and 9 bytes"),
    (get([(b"name", b"first"), (b"name", b"second"), (b"Name", b"x")]), b"", "first of two"),
    ({"REQUEST_METHOD": "get", "QUERY_STRING": "name=a+b%2Bc%25d&idApp=%e9%C3%A9&idGrp=a=b%",
      "CONTENT_LENGTH": "99"}, b"", "raw escapes, lower-case method, a length ignored"),
    (post(b(query(HOSTILE))), b(query(HOSTILE)), "POST"),
    (post(b(query(BREAKS)), "Application/X-WWW-Form-URLEncoded", method="Post",
          QUERY_STRING=query(ORDINARY)), b(query(BREAKS)), "mixed case; the query not read"),
    (post(b"name=Ada", FORM + "; charset=UTF-8"), b"name=Ada", "a parameter: not decoded"),
    (post(b"name=Ada", "multipart/form-data; boundary=x"), b"name=Ada", "other type: not read"),
    (post(b"name=Ada&pad=" + b"x" * 200000), b"name=Ada&pad=" + b"x" * 200000, "a large body"),
    (post(b"name=Ada", length=100), b"name=Ada", "a body shorter than announced"),
    (post(b"name=Ada", length=-1), b"name=Ada", "a negative length"),
    (post(b"name=Ada", length=""), b"name=Ada", "an empty length"),
    (post(b"name=Ada", method="POST "), b"name=Ada", "a method with a blank"),
    ({"REQUEST_METHOD": "HEAD", "QUERY_STRING": query(ORDINARY)}, b"", "HEAD"),
    ({"REQUEST_METHOD": "PUT", "QUERY_STRING": query(ORDINARY)}, b"", "PUT"),
]


def cgi_runs(cases, program=APPLET):
    """The standard output and exit status for each case, the runs
    started all at once (each pauses a second after its output) of program,
    applet.cgi by default."""
    runs = []
    for params, body, _ in cases:
        stdin = tempfile.TemporaryFile()
        stdin.write(body)
        stdin.seek(0)
        runs.append(subprocess.Popen([program], env=params, stdin=stdin, stdout=subprocess.PIPE))
        stdin.close()
    try:
        return [(run.stdout.read(), run.wait(60)) for run in runs]
    finally:
        for run in runs:
            run.kill()
            run.wait()
            run.stdout.close()
        collect_descendants()


def report(params, fields=(), cookie=None, first=""):
    """The probe's report for a request with these parameters."""
    lines = [first] if first else []
    lines += [f"{name}={params.get(name, '')}" for name in NAMES]
    length = params.get("CONTENT_LENGTH", "0") or "0"
    if params.get("REQUEST_METHOD") == "GET":
        length = str(len(params.get("QUERY_STRING", "")))
    lines.append(f"CONTENT_LENGTH={length}")
    if cookie is not None:
        lines.append(f"cookie c={cookie}")
    lines += [f"field {name}={value}" for name, value in fields]
    return ("Content-type: text/plain\n\n" + "".join(line + "\n" for line in lines)).encode()


UPLOAD = (b"--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
          b"--B\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"a.txt\"\r\n"
          b"Content-Type: text/plain\r\n\r\nfile content\r\n"
          b"--B\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"b.txt\"\r\n"
          b"\r\nb\r\n--B--\r\n")
FULL = {**{name: name.lower() + "-value" for name in NAMES}, "REQUEST_METHOD": "GET",
        "QUERY_STRING": "name=Ada&idApp=7", "PATH_INFO": "", "HTTP_COOKIE": "a=1; c=full"}


class Driver(unittest.TestCase):
    def test_pages_are_those_of_the_cgi_program(self):
        expected = cgi_runs(PAGE_CASES)
        with responder(APPLET_FCGI) as app:
            for (params, body, label), (out, status) in zip(PAGE_CASES, expected):
                with self.subTest(label):
                    reply = app.request(params, body)
                    self.assertEqual(reply.stdout, out)
                    self.assertEqual(reply.app_status, -1 if status == 255 else status)
                    self.assertEqual(reply.protocol_status, 0)
            self.assertEqual(app.stop(), 0)

    def test_nothing_of_one_request_is_seen_by_the_next(self):
        with tempfile.TemporaryDirectory() as scratch:
            capture = os.path.join(scratch, "capture")
            upload = post(UPLOAD, "multipart/form-data; boundary=B", PATH_INFO="/upload")
            kinds = [
                ("every variable, a cookie, a query", FULL, b"",
                 report(FULL, [("name", "Ada"), ("idApp", "7")], "full")),
                ("no variable but the method", {"REQUEST_METHOD": "GET"}, b"",
                 report({"REQUEST_METHOD": "GET"})),
                ("a POST body", post(b"name=Bob&x="), b"name=Bob&x=",
                 report(post(b"name=Bob&x="), [("name", "Bob"), ("x", "")])),
                ("a replay", get([(b"path", b(capture))], PATH_INFO="/replay"), b"", None),
                ("an upload", upload, UPLOAD, report(upload, [
                    ("note", "hello"), ("photo", "a.txt file a.txt 12 file content"),
                    ("photo", "b.txt file b.txt 1 b")],
                    first="multipart 0")),
                ("walks it never started", get([], PATH_INFO="/next"), b"",
                 report(get([], PATH_INFO="/next"), first="next 0 0")),
                ("no upload after one", get([], PATH_INFO="/upload"), b"",
                 report(get([], PATH_INFO="/upload"), first="multipart 1")),
            ]
            with responder(PROBE) as app:
                captured = dict(FULL, PATH_INFO="/capture",
                                QUERY_STRING=query([(b"path", b(capture)), (b"name", b"Cy")]))
                reply = app.request(captured)
                self.assertEqual(reply.stdout, report(captured, [("path", capture), ("name", "Cy")],
                                                      "full", first="capture 2"))
                # A replay: the captured variables and fields, no cookie.
                replayed = report(captured, [("path", capture), ("name", "Cy")], first="replay 2")
                kinds[3] = kinds[3][:3] + (replayed,)
                for i in range(10000):
                    label, params, body, expected = kinds[i % len(kinds)]
                    reply = app.request(params, body)
                    if reply.stdout != expected or reply.app_status != 0:
                        self.fail(f"request {i} ({label}): status {reply.app_status}\n"
                                  f"{reply.stdout.decode(errors='replace')}\n"
                                  f"instead of\n{expected.decode(errors='replace')}")
                self.assertEqual(app.stop(), 0)
                # At exit no variable refers to the last request any more.
                self.assertEqual(app.output("stderr"), report({})[len(b"Content-type: text/plain\n\n"):])

    def test_clients_that_go_away(self):
        # Each one ends its connection early; the process answers the next
        # request as ever.
        def cut_body(sock):
            sock.sendall(fastcgi.begin() + fastcgi.stream(fastcgi.PARAMS, 1, fastcgi.encode_params(
                post(b"", length=1000))) + fastcgi.record(fastcgi.STDIN, 1, b"name=Ada&"))

        def aborted(sock):
            cut_body(sock)
            sock.sendall(fastcgi.record(fastcgi.ABORT_REQUEST, 1))
            time.sleep(0.1)

        def big_page_unread(sock):
            sock.sendall(fastcgi.message(get([(b"size", b"8000000")], PATH_INFO="/big")))
            sock.recv(100)

        def nothing(sock):
            pass

        with responder(PROBE) as app:
            for action in (cut_body, aborted, big_page_unread, nothing, cut_body):
                with self.subTest(action.__name__):
                    with app.connect() as sock:
                        action(sock)
                    reply = app.request(get([(b"name", b"next")], PATH_INFO="/status"))
                    self.assertEqual(reply.app_status, 0)
                    self.assertIn(b"field name=next\n", reply.stdout)
            self.assertEqual(app.stop(), 0)

    def test_status_is_the_result_of_cgi_main(self):
        with responder(PROBE) as app:
            for status in (0, 3, -7, 255):
                reply = app.request(get([(b"status", b(str(status)))], PATH_INFO="/status"))
                self.assertEqual(reply.app_status, status)
            self.assertEqual(app.stop(), 0)

    def test_a_stop_signal_finishes_the_request_in_progress(self):
        body = b(query(ORDINARY))
        for sig in (signal.SIGTERM, signal.SIGUSR1):
            with self.subTest(sig.name), responder(APPLET_FCGI) as app:
                with app.connect() as sock:
                    sock.sendall(fastcgi.begin() + fastcgi.stream(
                        fastcgi.PARAMS, 1, fastcgi.encode_params(post(body))) +
                        fastcgi.record(fastcgi.STDIN, 1, body[:5]))
                    time.sleep(0.2)
                    app.process.send_signal(sig)
                    time.sleep(0.2)
                    sock.sendall(fastcgi.stream(fastcgi.STDIN, 1, body[5:]))
                    reply = fastcgi.read_reply(sock)
                self.assertIn(b"<param name=Name value=Ada>\n", reply.stdout)
                self.assertEqual(reply.app_status, 0)
                self.assertEqual(app.process.wait(10), 0)

    def test_sigterm_while_waiting(self):
        # On a connection the server keeps open after requests on it, one
        # after the other; and in processes that share the socket, of
        # which only one can take a connection.
        with responder(APPLET_FCGI) as app:
            with app.connect() as sock:
                for i in range(4):
                    sock.sendall(fastcgi.message(get([(b"name", b(str(i)))]), keep=True))
                    self.assertIn(b"value=" + b(str(i)) + b">", fastcgi.read_reply(sock).stdout)
            with app.connect() as sock:
                sock.sendall(fastcgi.message(get(ORDINARY), keep=True))
                fastcgi.read_reply(sock)
                self.assertEqual(app.stop(10), 0)
        with fastcgi.Responder(APPLET_FCGI, copies=3) as app:
            for _ in range(300):
                self.assertEqual(app.request(get(ORDINARY)).app_status, 0)
            self.assertEqual(app.stop(10), [0, 0, 0])

    def test_header_block_cases_as_under_cgi(self):
        # Every case of the header block table (tests/header_cases.h, whose
        # bytes the library suite checks) as a FastCGI request, one after the
        # other in one process, against the same probe run as a CGI program.
        count = int(cgi_runs([(get([], PATH_INFO="/headers"), b"", "")], PROBE)[0][0].split()[-1])
        self.assertGreater(count, 20)
        cases = [(get([(b"case", b(str(i)))], PATH_INFO="/headers"), b"", str(i))
                 for i in range(count)]
        expected = cgi_runs(cases, PROBE)
        with responder(PROBE) as app:
            for (params, _, label), (out, status) in zip(cases, expected):
                with self.subTest(label):
                    reply = app.request(params)
                    self.assertEqual((reply.stdout, reply.app_status), (out, status))
            self.assertEqual(app.stop(), 0)

    def test_children_inherit_no_socket(self):
        with responder(PROBE) as app:
            reply = app.request(get([], PATH_INFO="/shell"))
            self.assertTrue(reply.stdout.startswith(b"Content-type: text/plain\n\nshell 0\n"),
                            reply.stdout)
            listing = app.output("stdout").decode()
            self.assertRegex(listing, r"\s0 -> /dev/null\n", listing)
            self.assertNotIn("socket:", listing)
            self.assertEqual(app.stop(), 0)


def page_of(name):
    return b"<param name=Name value=" + b(name) + b">\n"


def assert_page(test, reply, name):
    test.assertIn(page_of(name), reply.stdout)
    test.assertEqual((reply.app_status, reply.protocol_status), (0, 0))


def params_record(params, request_id=1):
    return fastcgi.record(fastcgi.PARAMS, request_id, fastcgi.encode_params(params))


# Limits small enough to reach: (environment, what it bounds).
LIMITS = {"CGI_FCGI_BODY_MEMORY": "1000", "CGI_FCGI_MAX_BODY": "300000",
          "CGI_FCGI_MAX_PARAMS": "20000", "CGI_FCGI_TIMEOUT": "1"}


class Protocol(unittest.TestCase):
    """The records of FastCGI 1.0 as a peer may send them, well-formed or
    not, on one connection, while other connections are served."""

    def test_management_records_roles_aborts_and_multiplexing(self):
        ask = fastcgi.encode_params({"FCGI_MAX_CONNS": "", "FCGI_MAX_REQS": "",
                                     "FCGI_MPXS_CONNS": "", "FCGI_OTHER": ""})
        values = fastcgi.record(fastcgi.GET_VALUES, 0, ask + ask)
        half = fastcgi.begin(1, keep=True) + params_record(get([(b"name", b"A")]))
        end = lambda rid, status: (fastcgi.END_REQUEST, rid, struct.pack(">iB3x", 0, status))
        # (label, bytes sent first, the records that must come back); then a
        # request on the same connection must be answered as ever.
        cases = [
            ("FCGI_GET_VALUES, each variable once", values,
             [(fastcgi.GET_VALUES_RESULT, 0, [(b"FCGI_MAX_CONNS", b"128"),
                                              (b"FCGI_MAX_REQS", b"128"),
                                              (b"FCGI_MPXS_CONNS", b"0")])]),
            ("an unknown management record", fastcgi.record(77, 0, b"x"),
             [(fastcgi.UNKNOWN_TYPE, 0, bytes([77]) + b"\0" * 7)]),
            ("another role", fastcgi.record(fastcgi.BEGIN_REQUEST, 3, struct.pack(">HB5x", 2, 1)),
             [end(3, 3)]),
            ("abort before the parameters", fastcgi.begin(1, keep=True) +
             fastcgi.record(fastcgi.ABORT_REQUEST, 1), [end(1, 0)]),
            ("abort during the body", half + fastcgi.record(fastcgi.PARAMS, 1) +
             fastcgi.record(fastcgi.STDIN, 1, b"name=") + fastcgi.record(fastcgi.ABORT_REQUEST, 1),
             [end(1, 0)]),
            ("a second request at once", half + fastcgi.begin(2) +
             fastcgi.record(fastcgi.ABORT_REQUEST, 1), [end(2, 1), end(1, 0)]),
            ("records of no request, and a 255-byte padding",
             fastcgi.record(fastcgi.STDIN, 9, b"x") + struct.pack(">BBHHBx", 1, 8, 5, 1, 255) +
             b"y" * 256, []),
        ]
        with responder(APPLET_FCGI) as app:
            for label, sent, expected in cases:
                with self.subTest(label), app.connect() as sock:
                    sock.sendall(sent)
                    got = fastcgi.read_records(sock, len(expected))
                    got = [(k, r, fastcgi.decode_params(c) if k == fastcgi.GET_VALUES_RESULT
                            else c) for k, r, c in got]
                    self.assertEqual(got, expected)
                    sock.sendall(fastcgi.message(get([(b"name", b"next")]), keep=True))
                    assert_page(self, fastcgi.read_reply(sock), "next")
            self.assertEqual(app.stop(), 0)

    def test_lengths_at_their_extremes(self):
        long_name = b"HTTP_" + b"N" * 200
        pairs = [(b"REQUEST_METHOD", b"GET"), (b"QUERY_STRING", b"name=" + b"v" * 122),
                 (long_name, b"w" * 128), (b"HTTP_EMPTY", b""), (b"=", b"x"), (b"", b"y")]
        whole = fastcgi.encode_params(pairs)
        form = b"name=Ada&pad=" + b"x" * 200000
        # (label, records after BEGIN_REQUEST, whether the page comes, else
        # the status that comes before the connection is closed)
        cases = [
            ("1- and 4-byte lengths, empty and unusable names, pairs split across records",
             b"".join(fastcgi.record(fastcgi.PARAMS, 1, whole[i:i + 7])
                      for i in range(0, len(whole), 7)) + fastcgi.record(fastcgi.PARAMS, 1) +
             fastcgi.stream(fastcgi.STDIN, 1, b""), "v" * 49),
            ("a body in whole records of 65535 bytes, through a temporary file",
             fastcgi.stream(fastcgi.PARAMS, 1, fastcgi.encode_params(post(form))) +
             fastcgi.stream(fastcgi.STDIN, 1, form), "Ada"),
            ("a name length past the record", fastcgi.stream(
                fastcgi.PARAMS, 1, b"\xff\xff\xff\xff\x01abc"), b"Status: 431"),
            ("a value length past the record", fastcgi.stream(
                fastcgi.PARAMS, 1, b"\x01\x80\x00\x01\x00ab"), b"Status: 431"),
            ("parameters over their limit", fastcgi.stream(fastcgi.PARAMS, 1, fastcgi.encode_params(
                {"HTTP_X": "x" * 20001})), b"Status: 431"),
            ("a body announced over its limit", fastcgi.stream(
                fastcgi.PARAMS, 1, fastcgi.encode_params(post(b"", length=300001))),
             b"Status: 413"),
            ("a body over its limit", fastcgi.stream(fastcgi.PARAMS, 1, fastcgi.encode_params(
                post(b"", length=""))) + fastcgi.stream(fastcgi.STDIN, 1, b"x" * 300001),
             b"Status: 413"),
        ]
        with fastcgi.Responder(APPLET_FCGI, dict(os.environ, **LIMITS)) as app:
            for label, records, outcome in cases:
                with self.subTest(label), app.connect() as sock:
                    sock.sendall(fastcgi.begin(1, keep=True) + records)
                    reply = fastcgi.read_reply(sock)
                    if isinstance(outcome, str):
                        assert_page(self, reply, outcome)
                        continue
                    self.assertTrue(reply.stdout.startswith(outcome), reply.stdout)
                    self.assertEqual(sock.recv(1), b"")  # and the connection closed
            with app.connect() as sock:  # not version 1: closed at once
                sock.sendall(b"\x02" + fastcgi.begin()[1:])
                self.assertEqual(sock.recv(1), b"")
            self.assertEqual(app.stop(), 0)

    def test_no_peer_delays_another(self):
        # Each stalls or trickles on one connection while requests on
        # others are answered, well before the stalled request is dropped
        # at its deadline (2 s here) and its connection closed.
        body = b(query(ORDINARY))
        begun = fastcgi.begin() + fastcgi.stream(fastcgi.PARAMS, 1,
                                                 fastcgi.encode_params(post(body)))
        # (label, bytes sent, the records that come back: all of them
        # until the connection is closed, or only the first when it is kept)
        stalls = [
            ("half a PARAMS record", fastcgi.begin() + params_record(get(ORDINARY))[:20], []),
            ("half a record header", fastcgi.begin()[:5], []),
            ("a body cut short", begun + fastcgi.record(fastcgi.STDIN, 1, body[:5]), []),
            ("only FCGI_GET_VALUES", fastcgi.record(fastcgi.GET_VALUES, 0),
             [(fastcgi.GET_VALUES_RESULT, 0, b"")]),
        ]
        env = dict(os.environ, **dict(LIMITS, CGI_FCGI_TIMEOUT="2"))
        with fastcgi.Responder(APPLET_FCGI, env) as app:
            for label, sent, expected in stalls:
                with self.subTest(label), app.connect() as stalled:
                    stalled.sendall(sent)
                    started = time.monotonic()
                    for i in range(3):
                        assert_page(self, app.request(get([(b"name", b"other")])), "other")
                    self.assertLess(time.monotonic() - started, 1.5)
                    self.assertEqual(fastcgi.read_records(stalled, len(expected) or None),
                                     expected)
            with app.connect() as slow:  # a body trickled: the other answered first
                slow.sendall(begun)
                for i, byte in enumerate(body):
                    slow.sendall(fastcgi.record(fastcgi.STDIN, 1, bytes([byte])))
                    if i == 2:
                        assert_page(self, app.request(get([(b"name", b"other")])), "other")
                    time.sleep(0.01)
                slow.sendall(fastcgi.record(fastcgi.STDIN, 1))
                assert_page(self, fastcgi.read_reply(slow), "Ada")
            self.assertEqual(app.stop(), 0)

    def test_sigterm_ends_it_whatever_its_peers_do(self):
        with responder(PROBE) as app:
            app.request(get([]))  # started
            peers = [app.connect() for _ in range(3)]
            peers[0].sendall(fastcgi.begin() + params_record(get(ORDINARY))[:20])
            peers[1].sendall(fastcgi.message(get([(b"size", b"8000000")], PATH_INFO="/big")))
            started = time.monotonic()
            app.process.send_signal(signal.SIGTERM)
            self.assertEqual(app.process.wait(10), 0)
            # Within a second, with a margin for a loaded machine and for
            # the leak checker's work at exit in the sanitizer build.
            self.assertLess(time.monotonic() - started, 4 if SANITIZED else 2)
            for peer in peers:
                peer.close()


def workers(parent):
    """Ids of the worker processes of the pool's parent."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                if int(f.read().rsplit(b")", 1)[1].split()[1]) == parent:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return sorted(found)


class Pool(unittest.TestCase):
    """CGI_FCGI_WORKERS: workers killed, recycled and replaced under load,
    which two clients keep up throughout, one request after the other."""

    def load(self, app, event):
        """Runs event(pids of the workers) while the clients send requests;
        gives the number of requests and of those that failed."""
        counts, stop = [0, 0], threading.Event()

        def client():
            while not stop.is_set():
                try:
                    reply = app.request(get([(b"name", b"Ada")]))
                    ok = page_of("Ada") in reply.stdout and reply.app_status == 0
                except OSError:
                    ok = False
                counts[0] += 1
                counts[1] += not ok

        clients = [threading.Thread(target=client) for _ in range(2)]
        for thread in clients:
            thread.start()
        try:
            time.sleep(0.3)
            event(workers(app.process.pid))
            time.sleep(0.3)
        finally:
            stop.set()
            for thread in clients:
                thread.join()
        return counts

    def until(self, condition):
        deadline = time.monotonic() + 10
        while not condition():
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)

    def test_killed_recycled_and_replaced_under_load(self):
        env = dict(os.environ, CGI_FCGI_WORKERS="3", CGI_FCGI_MAX_REQUESTS="40")
        with fastcgi.Responder(APPLET_FCGI, env) as app:
            self.until(lambda: len(workers(app.process.pid)) == 3)

            def kill(pids):
                os.kill(pids[0], signal.SIGKILL)
                self.until(lambda: pids[0] not in workers(app.process.pid) and
                           len(workers(app.process.pid)) == 3)

            def reload(pids):
                app.process.send_signal(signal.SIGHUP)
                self.until(lambda: not set(pids) & set(workers(app.process.pid)) and
                           len(workers(app.process.pid)) == 3)

            # SIGKILL loses at most the request the worker was answering.
            total, failed = self.load(app, kill)
            self.assertLessEqual(failed, 1, total)
            before = workers(app.process.pid)
            total, failed = self.load(app, reload)
            self.assertEqual(failed, 0, total)
            # Recycled after 40 requests each: none of these is left.
            total, failed = self.load(app, lambda pids: None)
            self.assertGreater(total, 150)
            self.assertEqual(failed, 0)
            self.assertFalse(set(before) & set(workers(app.process.pid)))
            started = time.monotonic()
            self.assertEqual(app.stop(10), 0)
            self.assertLess(time.monotonic() - started, 4 if SANITIZED else 2.5)


class AllowList(unittest.TestCase):
    def test_only_the_listed_peers_are_served_over_tcp(self):
        # Every 127.x.y.z address is this machine's own, so two peers.
        env = dict(os.environ, FCGI_WEB_SERVER_ADDRS="192.0.2.1, 127.0.0.2,::1,not-an-address")
        for environment, served in ((env, ["127.0.0.2"]), (None, ["127.0.0.1", "127.0.0.2"])):
            with fastcgi.Responder(APPLET_FCGI, environment, tcp=True) as app:
                for source in ("127.0.0.1", "127.0.0.2"):
                    with self.subTest(source=source, listed=environment is not None), \
                            app.connect(source) as sock:
                        sock.sendall(fastcgi.message(get(ORDINARY)))
                        got = fastcgi.read_records(sock)
                        self.assertEqual(got[-1:] != [] and got[-1][0] == fastcgi.END_REQUEST,
                                         source in served, got)
                self.assertEqual(app.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
