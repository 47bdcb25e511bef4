// SPDX-License-Identifier: MIT
// connection.cpp: one FastCGI connection.  The records that arrive are
// handled as they come, without waiting for more: management records are
// answered, a request's parameters and body are collected (the body in
// memory up to a limit, then in an unnamed temporary file), and once all of
// a request is here the connection is Ready for the event loop to run it.
// Whatever goes back is queued here and written by the event loop.
#define _GNU_SOURCE 1
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../cgi/internal.h"
#include "fcgi.h"

extern "C" {

// Opens a new connection record for the socket fd.
cgiFcgiConn *cgiFcgiConnNew(int fd, long long now) {
  cgiFcgiConn *c = static_cast<cgiFcgiConn *>(calloc(1, sizeof(cgiFcgiConn)));
  if (!c) return nullptr;
  c->in = static_cast<unsigned char *>(malloc(CGI_FCGI_MAX_RECORD));
  if (!c->in) {
    free(c);
    return nullptr;
  }
  c->fd = fd;
  c->bodyFd = -1;
  c->idleSince = now;
  // A peer that connects sends its first record in time, or is dropped.
  c->deadline = now + cgiFcgiLimit.timeoutMs;
  return c;
}

// Forgets the request the connection carries, with its parameters and body.
void cgiFcgiConnForgetRequest(cgiFcgiConn *c) {
  free(c->params);
  free(c->texts);
  free(c->body);
  if (c->bodyFd >= 0) close(c->bodyFd);
  c->params = nullptr;
  c->texts = nullptr;
  c->body = nullptr;
  c->paramsLength = c->paramsRoom = c->bodyLength = c->bodyRoom = c->bodyTotal = c->bodyRead = 0;
  c->bodyFd = -1;
  c->state = cgiFcgiIdle;
  c->deadline = 0;
}

// Closes the connection and releases everything it holds.
void cgiFcgiConnFree(cgiFcgiConn *c) {
  cgiFcgiConnForgetRequest(c);
  if (c->fd >= 0) close(c->fd);
  free(c->in);
  free(c->out);
  free(c);
}

// Grows *buffer (of *room bytes) to hold at least need bytes, doubling, up
// to no more than limit; 0 when it cannot.
static int cgiFcgiGrow(void **buffer, size_t *room, size_t need, size_t limit) {
  if (need <= *room) return 1;
  if (need > limit) return 0;
  size_t next = *room ? *room : 4096;
  while (next < need) next *= 2;
  if (next > limit) next = limit;
  void *grown = realloc(*buffer, next);
  if (!grown) return 0;
  *buffer = grown;
  *room = next;
  return 1;
}

// Appends size bytes to the output queue: 1, or 0 when the output is being
// dropped (the peer is gone) or memory ran out (then it is dropped from now).
int cgiFcgiQueue(cgiFcgiConn *c, const void *data, size_t size) {
  if (c->broken) return 0;
  if (size == 0) return 1;
  if (c->outStart > 0 && c->outStart + c->outLength + size > c->outRoom) {
    memmove(c->out, c->out + c->outStart, c->outLength);
    c->outStart = 0;
  }
  void *out = c->out;
  if (!cgiFcgiGrow(&out, &c->outRoom, c->outStart + c->outLength + size, (size_t)-1)) {
    c->broken = 1;
    return 0;
  }
  c->out = static_cast<unsigned char *>(out);
  memcpy(c->out + c->outStart + c->outLength, data, size);
  c->outLength += size;
  return 1;
}

// Queues one record of the connection's request (or of id 0 for a
// management record) with size bytes of content, at most 65535.
static int cgiFcgiQueueRecordOf(cgiFcgiConn *c, int type, int id, const void *content,
                                size_t size) {
  unsigned char header[CGI_FCGI_HEADER];
  cgiFcgiHeaderWrite(header, type, id, static_cast<int>(size), 0);
  return cgiFcgiQueue(c, header, sizeof header) && cgiFcgiQueue(c, content, size);
}

// Queues a record of the connection's request.
int cgiFcgiQueueRecord(cgiFcgiConn *c, int type, const void *content, size_t size) {
  return cgiFcgiQueueRecordOf(c, type, c->id, content, size);
}

// Queues FCGI_END_REQUEST for request id.
static void cgiFcgiQueueEndOf(cgiFcgiConn *c, int id, int appStatus, int protocolStatus) {
  unsigned int status = static_cast<unsigned int>(appStatus);
  unsigned char body[8] = {static_cast<unsigned char>(status >> 24),
                           static_cast<unsigned char>(status >> 16),
                           static_cast<unsigned char>(status >> 8),
                           static_cast<unsigned char>(status),
                           static_cast<unsigned char>(protocolStatus),
                           0,
                           0,
                           0};
  cgiFcgiQueueRecordOf(c, cgiFcgiEndRequest, id, body, sizeof body);
}

// Queues the end of the connection's request: the empty STDOUT record that
// ends its output and FCGI_END_REQUEST.
void cgiFcgiQueueEnd(cgiFcgiConn *c, int appStatus, int protocolStatus) {
  if (protocolStatus == cgiFcgiRequestComplete) cgiFcgiQueueRecord(c, cgiFcgiStdout, "", 0);
  cgiFcgiQueueEndOf(c, c->id, appStatus, protocolStatus);
}

// Room left in the input buffer, which always holds a whole record.
size_t cgiFcgiInRoom(const cgiFcgiConn *c) {
  return CGI_FCGI_MAX_RECORD - c->inLength;
}

// Writes what the queue holds without blocking: 1 when something was
// written or nothing is left, 0 when the socket takes nothing now, -1 when
// the peer is gone (the queue is dropped and the connection broken).
int cgiFcgiFlush(cgiFcgiConn *c) {
  int progress = 0;
  while (c->outLength > 0) {
    ssize_t n = send(c->fd, c->out + c->outStart, c->outLength, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return progress;
    if (n <= 0) {
      c->broken = 1;
      c->outStart = c->outLength = 0;
      return -1;
    }
    c->outStart += static_cast<size_t>(n);
    c->outLength -= static_cast<size_t>(n);
    progress = 1;
  }
  c->outStart = 0;
  // A large response's queue is not kept for the next one.
  if (c->outRoom > 4 * cgiFcgiLimit.outputQueue) {
    free(c->out);
    c->out = nullptr;
    c->outRoom = 0;
  }
  return 1;
}

// Answers the request with an HTTP status of its own (the request's limits)
// and closes the connection once that is written.
static void cgiFcgiRefuse(cgiFcgiConn *c, const char *status) {
  char page[160];
  int n = snprintf(page, sizeof page, "Status: %s\r\nContent-Type: text/plain\r\n\r\n%s\n", status,
                   status);
  cgiFcgiQueueRecord(c, cgiFcgiStdout, page, static_cast<size_t>(n));
  cgiFcgiQueueEnd(c, 0, cgiFcgiRequestComplete);
  cgiFcgiConnForgetRequest(c);
  c->closing = 1;
}

// Ends the connection for a peer that broke the protocol: nothing more is
// read, and it is closed once what is queued is written.
static void cgiFcgiProtocolFault(cgiFcgiConn *c) {
  cgiFcgiConnForgetRequest(c);
  c->closing = 1;
}

// Opens an unnamed temporary file in TMPDIR (else /tmp); -1 when it cannot.
static int cgiFcgiTempFile(void) {
  const char *dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  char path[4096];
  if (snprintf(path, sizeof path, "%s/cgi-fcgi-XXXXXX", dir) >= static_cast<int>(sizeof path))
    return -1;
  fd = mkostemp(path, O_CLOEXEC);
  if (fd >= 0) unlink(path);
  return fd;
}

// Adds size bytes to the request's body: in memory while it fits the
// memory limit, else in the temporary file.  1, 0 over the body limit, -1
// when the file cannot be written.
static int cgiFcgiBodyAppend(cgiFcgiConn *c, const unsigned char *data, size_t size) {
  if (size > cgiFcgiLimit.maxBody - c->bodyTotal) return 0;
  c->bodyTotal += size;
  if (c->bodyFd < 0) {
    void *body = c->body;
    if (c->bodyLength + size <= cgiFcgiLimit.bodyMemory &&
        cgiFcgiGrow(&body, &c->bodyRoom, c->bodyLength + size, cgiFcgiLimit.bodyMemory)) {
      c->body = static_cast<char *>(body);
      memcpy(c->body + c->bodyLength, data, size);
      c->bodyLength += size;
      return 1;
    }
    c->body = static_cast<char *>(body);
    c->bodyFd = cgiFcgiTempFile();
    if (c->bodyFd < 0 || !cgiWriteAll(c->bodyFd, c->body, c->bodyLength)) return -1;
    free(c->body);
    c->body = nullptr;
    c->bodyLength = c->bodyRoom = 0;
  }
  return cgiWriteAll(c->bodyFd, data, size) ? 1 : -1;
}

// The CONTENT_LENGTH the request announces, or 0.
static long long cgiFcgiAnnouncedLength(char **texts) {
  for (char **p = texts; *p; p++)
    if (strncmp(*p, "CONTENT_LENGTH=", 15) == 0) return strtoll(*p + 15, nullptr, 10);
  return 0;
}

// FCGI_BEGIN_REQUEST: a request begins, unless one is in progress
// (FCGI_CANT_MPX_CONN) or it asks for another role (FCGI_UNKNOWN_ROLE).
static void cgiFcgiBegin(cgiFcgiConn *c, int id, const unsigned char *content, int length,
                         long long now) {
  if (length < 8) return cgiFcgiProtocolFault(c);
  if (c->state != cgiFcgiIdle) {
    if (id != c->id) cgiFcgiQueueEndOf(c, id, 0, cgiFcgiCantMpxConn);
    return;
  }
  int role = content[0] << 8 | content[1];
  int keep = content[2] & cgiFcgiKeepConn;
  if (role != cgiFcgiResponder) {
    cgiFcgiQueueEndOf(c, id, 0, cgiFcgiUnknownRole);
    if (!keep) c->closing = 1;
    return;
  }
  c->id = id;
  c->keep = keep;
  c->used = 1;
  c->state = cgiFcgiParamsIn;
  c->deadline = now + cgiFcgiLimit.timeoutMs;
}

// FCGI_PARAMS of the request: the pairs collected up to their limit; the
// empty record that ends them makes the request's texts.
static void cgiFcgiParamsRecord(cgiFcgiConn *c, const unsigned char *content, int length) {
  if (length > 0) {
    size_t need = c->paramsLength + static_cast<size_t>(length);
    void *params = c->params;
    int fits = cgiFcgiGrow(&params, &c->paramsRoom, need, cgiFcgiLimit.paramBytes);
    c->params = static_cast<unsigned char *>(params);
    if (!fits) return cgiFcgiRefuse(c, "431 Request Header Fields Too Large");
    memcpy(c->params + c->paramsLength, content, static_cast<size_t>(length));
    c->paramsLength = need;
    return;
  }
  c->texts = cgiFcgiParamTexts(c->params, c->paramsLength, cgiFcgiLimit.paramCount);
  free(c->params);
  c->params = nullptr;
  c->paramsLength = c->paramsRoom = 0;
  if (!c->texts) return cgiFcgiRefuse(c, "431 Request Header Fields Too Large");
  if (cgiFcgiAnnouncedLength(c->texts) > static_cast<long long>(cgiFcgiLimit.maxBody))
    return cgiFcgiRefuse(c, "413 Content Too Large");
  c->state = cgiFcgiBodyIn;
}

// FCGI_STDIN of the request: the body collected; the empty record that ends
// it makes the request Ready.
static void cgiFcgiStdinRecord(cgiFcgiConn *c, const unsigned char *content, int length) {
  if (length == 0) {
    c->state = cgiFcgiReady;
    return;
  }
  int added = cgiFcgiBodyAppend(c, content, static_cast<size_t>(length));
  if (added == 0) cgiFcgiRefuse(c, "413 Content Too Large");
  if (added < 0) cgiFcgiRefuse(c, "500 Internal Server Error");
}

// A management record (request id 0): FCGI_GET_VALUES answered, any other
// type refused with FCGI_UNKNOWN_TYPE.
static void cgiFcgiManagement(cgiFcgiConn *c, int type, const unsigned char *content, int length) {
  unsigned char answer[128];
  if (type == cgiFcgiGetValues) {
    size_t n =
        cgiFcgiValuesAnswer(content, static_cast<size_t>(length), answer, cgiFcgiLimit.maxConns);
    cgiFcgiQueueRecordOf(c, cgiFcgiGetValuesResult, 0, answer, n);
    return;
  }
  memset(answer, 0, 8);
  answer[0] = static_cast<unsigned char>(type);
  cgiFcgiQueueRecordOf(c, cgiFcgiUnknownType, 0, answer, 8);
}

// Handles one whole record.  Records of a request this connection does
// not carry, and records a web server never sends, are ignored.
static void cgiFcgiRecord(cgiFcgiConn *c, const cgiFcgiHeader *h, const unsigned char *content,
                          long long now) {
  if (h->id == 0) return cgiFcgiManagement(c, h->type, content, h->length);
  if (h->type == cgiFcgiBeginRequest) return cgiFcgiBegin(c, h->id, content, h->length, now);
  if (c->state == cgiFcgiIdle || h->id != c->id) return;
  if (h->type == cgiFcgiAbortRequest) {
    cgiFcgiQueueEndOf(c, c->id, 0, cgiFcgiRequestComplete);
    cgiFcgiConnForgetRequest(c);
    if (!c->keep) c->closing = 1;
  } else if (h->type == cgiFcgiParams && c->state == cgiFcgiParamsIn) {
    cgiFcgiParamsRecord(c, content, h->length);
  } else if (h->type == cgiFcgiStdin && c->state == cgiFcgiBodyIn) {
    cgiFcgiStdinRecord(c, content, h->length);
  }
}

// Handles every whole record in the input buffer, until a request is Ready
// to run (the records after it wait until it has run), the connection is
// closing, or its output queue is full (the peer must read first).  A
// record cut short waits for its rest, within the request's deadline, or
// a deadline of its own when no request is in progress.
void cgiFcgiConnHandle(cgiFcgiConn *c, long long now) {
  size_t at = 0;
  while (c->state != cgiFcgiReady && !c->closing && c->outLength < cgiFcgiLimit.outputQueue &&
         c->inLength - at >= CGI_FCGI_HEADER) {
    cgiFcgiHeader h;
    cgiFcgiHeaderRead(c->in + at, &h);
    if (h.version != 1) {
      cgiFcgiProtocolFault(c);
      break;
    }
    size_t whole = CGI_FCGI_HEADER + static_cast<size_t>(h.length) + static_cast<size_t>(h.padding);
    if (c->inLength - at < whole) break;
    cgiFcgiRecord(c, &h, c->in + at + CGI_FCGI_HEADER, now);
    at += whole;
  }
  if (c->closing) at = c->inLength;
  memmove(c->in, c->in + at, c->inLength - at);
  c->inLength -= at;
  if (c->state == cgiFcgiIdle) {
    c->deadline = c->inLength > 0 ? (c->deadline ? c->deadline : now + cgiFcgiLimit.timeoutMs) : 0;
    if (c->inLength == 0) c->idleSince = now;
  }
}

// Reads size bytes of the body held in memory.
static ssize_t cgiFcgiMemoryRead(void *cookie, char *buffer, size_t size) {
  cgiFcgiConn *c = static_cast<cgiFcgiConn *>(cookie);
  size_t left = c->bodyLength - c->bodyRead;
  if (size > left) size = left;
  if (size == 0) return 0;
  memcpy(buffer, c->body + c->bodyRead, size);
  c->bodyRead += size;
  return static_cast<ssize_t>(size);
}

// The request's body as a stream to read from the start: the temporary
// file (which the stream then owns), or the bytes in memory; null when it
// cannot be made.
FILE *cgiFcgiBodyStream(cgiFcgiConn *c) {
  if (c->bodyFd >= 0) {
    if (lseek(c->bodyFd, 0, SEEK_SET) != 0) return nullptr;
    FILE *file = fdopen(c->bodyFd, "r");
    if (file) c->bodyFd = -1;
    return file;
  }
  static const cookie_io_functions_t reader = {cgiFcgiMemoryRead, nullptr, nullptr, nullptr};
  c->bodyRead = 0;
  return fopencookie(c, "r", reader);
}
}
