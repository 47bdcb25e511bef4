// SPDX-License-Identifier: MIT
// Fuzz target: the FastCGI driver's record reader.  The input's first byte
// sets how many bytes arrive at a time; the rest is what a peer sends on
// one connection.  Every request that becomes whole is "run" (its body read
// back to its end); the output queued for the peer must be well-formed
// records, and nothing may exceed its limit.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fcgi/fcgi.h"

// The library (linked for its cgiWriteAll) calls an application; none runs here.
extern "C" int cgiMain(void) {
  return 0;
}

cgiFcgiLimits cgiFcgiLimit = {
    16,    // connections
    4096,  // parameter bytes
    64,    // parameters
    1024,  // body bytes in memory
    8192,  // body bytes
    1000,  1000, 1000,
    65536,  // queued output
};

// Checks that out holds whole, well-formed records, then drops them as a
// peer that reads everything would take them.
static void checkOutput(cgiFcgiConn *c) {
  size_t at = c->outStart, end = c->outStart + c->outLength;
  while (at < end) {
    if (end - at < CGI_FCGI_HEADER) abort();
    cgiFcgiHeader h;
    cgiFcgiHeaderRead(c->out + at, &h);
    if (h.version != 1 || h.type < cgiFcgiEndRequest || h.type > cgiFcgiUnknownType) abort();
    at += CGI_FCGI_HEADER + static_cast<size_t>(h.length) + static_cast<size_t>(h.padding);
    if (at > end) abort();
  }
  c->outStart = c->outLength = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t step = data[0] ? data[0] * 37u : 70000;
  data++, size--;
  cgiFcgiConn *c = cgiFcgiConnNew(-1, 0);
  if (!c) return 0;
  size_t at = 0;
  long long now = 0;
  while (!c->closing && !c->broken) {
    size_t n = size - at;
    if (n > step) n = step;
    if (n > cgiFcgiInRoom(c)) n = cgiFcgiInRoom(c);
    memcpy(c->in + c->inLength, data + at, n);
    c->inLength += n;
    at += n;
    cgiFcgiConnHandle(c, now += 10);
    if (c->paramsLength > cgiFcgiLimit.paramBytes || c->bodyTotal > cgiFcgiLimit.maxBody ||
        c->bodyLength > cgiFcgiLimit.bodyMemory)
      abort();
    if (c->state == cgiFcgiReady) {
      if (!c->texts) abort();
      FILE *body = cgiFcgiBodyStream(c);
      size_t read = 0;
      char buffer[512];
      if (body) {
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, body)) > 0;) read += got;
        fclose(body);
        if (read != c->bodyTotal) abort();
      }
      cgiFcgiQueueRecord(c, cgiFcgiStdout, "Content-type: text/plain\r\n\r\n", 28);
      cgiFcgiQueueEnd(c, 0, cgiFcgiRequestComplete);
      cgiFcgiConnForgetRequest(c);
      if (!c->keep) c->closing = 1;
      cgiFcgiConnHandle(c, now);
    }
    checkOutput(c);
    if (n == 0 && c->state != cgiFcgiReady) break;
  }
  checkOutput(c);
  cgiFcgiConnFree(c);
  return 0;
}
