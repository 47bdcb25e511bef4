/* SPDX-License-Identifier: MIT */
/* session_page.c: a small page for bench/session, with a session (when
 * BENCH_SESSIONS names a store: loaded, a counter read, changed and stored)
 * or without one, so the two can be timed side by side. */
#include <stdio.h>
#include <stdlib.h>

#include <cgi/cgi.h>

int cgiMain(void) {
  const char *store = getenv("BENCH_SESSIONS");
  char count[16] = "0";
  if (store) {
    cgiSessionOptions options = {0};
    options.directory = store;
    if (cgiSessionStart(&options) != cgiSessionOk) return 1;
    const char *seen = cgiSessionGet("count");
    snprintf(count, sizeof count, "%d", (seen ? atoi(seen) : 0) + 1);
    if (cgiSessionSet("count", count) != cgiSessionOk || cgiSessionSave() != cgiSessionOk) return 1;
  }
  cgiHeaderContentType("text/html; charset=utf-8");
  fprintf(cgiOut, "<!DOCTYPE html>\n<title>Count</title>\n<p>Visit %s.</p>\n", count);
  return 0;
}
