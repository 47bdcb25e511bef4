/* SPDX-License-Identifier: MIT */
/* header_cases.h: one table of header block cases (each writer before and
 * after the block ends, status codes, redirect URLs), run by the library
 * suite in-process and by the probe program under each driver.  A case is
 * up to four calls; then the results, one a call ("-" for the writers
 * without one), go to cgiOut on a line of their own. */
#ifndef TESTS_HEADER_CASES_H
#define TESTS_HEADER_CASES_H

#include <cgi/cgi.h>

/* One call: f field X: text, k cookie k=text, t content type, l location,
 * s status (code, text), c status code, r redirect (code, text), e end. */
typedef struct {
  char call;
  int code;
  const char *text;
} headerCall;

typedef struct {
  const char *label;
  headerCall calls[4];
  const char *expected; /* everything written to cgiOut */
} headerCase;

static const headerCase headerCases[] = {
    {"fields, cookie, type",
     {{'f', 0, "1"}, {'k', 0, "v"}, {'t', 0, "text/plain"}},
     "X: 1\nSet-Cookie: k=v; Path=/; HttpOnly; SameSite=Lax\nContent-type: text/plain\n\n0 0 -\n"},
    {"field after type", {{'t', 0, "a/b"}, {'f', 0, "1"}}, "Content-type: a/b\n\n- 9\n"},
    {"cookie after location", {{'l', 0, "/x"}, {'k', 0, "v"}}, "Location: /x\n\n- 9\n"},
    {"bad cookie after status", {{'s', 404, "N"}, {'k', 0, "a b"}}, "Status: 404 N\n\n- 9\n"},
    {"code after end", {{'e', 0, 0}, {'c', 200, 0}}, "\n0 9\n"},
    {"redirect after type", {{'t', 0, "a/b"}, {'r', 303, "/x"}}, "Content-type: a/b\n\n- 9\n"},
    {"end twice", {{'f', 0, "1"}, {'e', 0, 0}, {'e', 0, 0}}, "X: 1\n\n0 0 9\n"},
    {"old writers after end",
     {{'t', 0, "a/b"}, {'s', 500, "E"}, {'l', 0, "/x"}},
     "Content-type: a/b\n\nStatus: 500 E\n\nLocation: /x\n\n- - -\n"},
    {"code, then type",
     {{'c', 404, 0}, {'t', 0, "text/html"}},
     "Status: 404 Not Found\nContent-type: text/html\n\n0 -\n"},
    {"registered phrases",
     {{'c', 100, 0}, {'c', 422, 0}, {'c', 429, 0}, {'c', 511, 0}},
     "Status: 100 Continue\nStatus: 422 Unprocessable Content\nStatus: 429 Too Many Requests\n"
     "Status: 511 Network Authentication Required\n0 0 0 0\n"},
    {"class names",
     {{'c', 199, 0}, {'c', 299, 0}, {'c', 306, 0}, {'c', 418, 0}},
     "Status: 199 Informational\nStatus: 299 Successful\nStatus: 306 Redirection\n"
     "Status: 418 Client Error\n0 0 0 0\n"},
    {"edges",
     {{'c', 99, 0}, {'c', 600, 0}, {'c', 599, 0}, {'c', -200, 0}},
     "Status: 599 Server Error\n10 10 0 10\n"},
    {"204 with no type", {{'c', 204, 0}, {'e', 0, 0}}, "Status: 204 No Content\n\n0 0\n"},
    {"redirect 303",
     {{'f', 0, "1"}, {'r', 303, "/cgi-bin/a.cgi?b=c#d"}, {'f', 0, "2"}},
     "X: 1\nStatus: 303 See Other\nLocation: /cgi-bin/a.cgi?b=c#d\n\n0 0 9\n"},
    {"redirect 301, absolute",
     {{'r', 301, "https://example.org/a%20b"}},
     "Status: 301 Moved Permanently\nLocation: https://example.org/a%20b\n\n0\n"},
    {"redirect 302, scheme with +-.",
     {{'r', 302, "a1+-.://h"}},
     "Status: 302 Found\nLocation: a1+-.://h\n\n0\n"},
    {"redirect 307, protocol-relative",
     {{'r', 307, "//example.org/"}},
     "Status: 307 Temporary Redirect\nLocation: //example.org/\n\n0\n"},
    {"redirect 308, high bytes",
     {{'r', 308, "/\xc3\xa9"}},
     "Status: 308 Permanent Redirect\nLocation: /\xc3\xa9\n\n0\n"},
    {"redirect codes refused",
     {{'r', 200, "/"}, {'r', 300, "/"}, {'r', 304, "/"}, {'r', 305, "/"}},
     "10 10 10 10\n"},
    {"bad code before bad URL", {{'r', 0, ""}, {'r', 309, "x"}}, "10 10\n"},
    {"relative URLs",
     {{'r', 303, ""}, {'r', 303, "x/y"}, {'r', 303, "?a"}, {'r', 303, "#a"}},
     "11 11 11 11\n"},
    {"no //",
     {{'r', 303, "javascript:alert(1)"},
      {'r', 303, "http:/x"},
      {'r', 303, "1a://x"},
      {'r', 303, ".://x"}},
     "11 11 11 11\n"},
    {"bytes refused",
     {{'r', 303, "/a b"}, {'r', 303, "/a\r\nX: y"}, {'r', 303, "/\t"}, {'r', 303, "/\x7f"}},
     "11 11 11 11\n"},
    {"null URL, then a good one",
     {{'r', 303, 0}, {'r', 303, "/"}},
     "Status: 303 See Other\nLocation: /\n\n11 0\n"},
};

#define headerCaseCount ((int)(sizeof headerCases / sizeof headerCases[0]))

/* Makes the calls of case c and writes their results. */
static void headerCaseRun(const headerCase *c) {
  int results[4];
  int n = 0;
  for (; n < 4 && c->calls[n].call; n++) {
    const headerCall *h = &c->calls[n];
    results[n] = -1;
    switch (h->call) {
      case 'f':
        results[n] = cgiHeaderField("X", h->text);
        break;
      case 'k':
        results[n] = cgiHeaderSetCookie("k", h->text, 0);
        break;
      case 't':
        cgiHeaderContentType(h->text);
        break;
      case 'l':
        cgiHeaderLocation(h->text);
        break;
      case 's':
        cgiHeaderStatus(h->code, h->text);
        break;
      case 'c':
        results[n] = cgiHeaderStatusCode(h->code);
        break;
      case 'r':
        results[n] = cgiHeaderRedirect(h->code, h->text);
        break;
      case 'e':
        results[n] = cgiHeaderEnd();
        break;
    }
  }
  for (int i = 0; i < n; i++) {
    if (results[i] < 0)
      fprintf(cgiOut, "%s-", i ? " " : "");
    else
      fprintf(cgiOut, "%s%d", i ? " " : "", results[i]);
  }
  fputs("\n", cgiOut);
}

#endif
