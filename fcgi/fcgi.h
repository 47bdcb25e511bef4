// SPDX-License-Identifier: MIT
// fcgi.h: declarations shared by the FastCGI driver's sources and nothing
// else.  The driver speaks the Responder role of FastCGI 1.0 itself: records
// (record.cpp), one connection's requests (connection.cpp), the event loop
// that watches every connection at once (server.cpp) and the pool of worker
// processes (pool.cpp).
#ifndef CGI_FCGI_H
#define CGI_FCGI_H

#include <stddef.h>
#include <stdio.h>

extern "C" {

// Record types and the values of their fields (FastCGI 1.0).
enum {
  cgiFcgiBeginRequest = 1,
  cgiFcgiAbortRequest = 2,
  cgiFcgiEndRequest = 3,
  cgiFcgiParams = 4,
  cgiFcgiStdin = 5,
  cgiFcgiStdout = 6,
  cgiFcgiStderr = 7,
  cgiFcgiData = 8,
  cgiFcgiGetValues = 9,
  cgiFcgiGetValuesResult = 10,
  cgiFcgiUnknownType = 11
};
enum { cgiFcgiResponder = 1, cgiFcgiKeepConn = 1 };
enum {
  cgiFcgiRequestComplete = 0,
  cgiFcgiCantMpxConn = 1,
  cgiFcgiOverloaded = 2,
  cgiFcgiUnknownRole = 3
};

// A record header is 8 bytes; a record's content at most 65535, its padding
// at most 255.
#define CGI_FCGI_HEADER 8
#define CGI_FCGI_MAX_CONTENT 65535
#define CGI_FCGI_MAX_RECORD (CGI_FCGI_HEADER + 65535 + 255)

// record.cpp: one record header as read.
typedef struct {
  int version;
  int type;
  int id;
  int length;
  int padding;
} cgiFcgiHeader;

void cgiFcgiHeaderRead(const unsigned char *data, cgiFcgiHeader *h);
void cgiFcgiHeaderWrite(unsigned char *out, int type, int id, int length, int padding);
int cgiFcgiPairNext(const unsigned char *data, size_t size, size_t *at, size_t *nameAt,
                    size_t *nameLength, size_t *valueAt, size_t *valueLength);
size_t cgiFcgiPairWrite(unsigned char *out, const char *name, const char *value);
size_t cgiFcgiValuesAnswer(const unsigned char *query, size_t size, unsigned char *out,
                           int maxConns);
char **cgiFcgiParamTexts(const unsigned char *pairs, size_t size, int maxCount);

// The limits and deadlines, read once from the environment (server.cpp).
typedef struct {
  int maxConns;         // CGI_FCGI_MAX_CONNS: connections open at once
  size_t paramBytes;    // CGI_FCGI_MAX_PARAMS: parameter bytes per request
  int paramCount;       // parameters per request
  size_t bodyMemory;    // CGI_FCGI_BODY_MEMORY: body bytes held in memory
  size_t maxBody;       // CGI_FCGI_MAX_BODY: body bytes at most
  long long timeoutMs;  // CGI_FCGI_TIMEOUT: parameters and body in time
  long long writeMs;    // CGI_FCGI_WRITE_TIMEOUT: a response write stalled
  long long idleMs;     // CGI_FCGI_IDLE_TIMEOUT: a kept connection unused
  size_t outputQueue;   // response bytes queued before a write waits
} cgiFcgiLimits;
extern cgiFcgiLimits cgiFcgiLimit;

// connection.cpp: one connection and the one request it may carry.
typedef enum {
  cgiFcgiIdle,      // no request begun
  cgiFcgiParamsIn,  // the parameters arriving
  cgiFcgiBodyIn,    // the body arriving
  cgiFcgiReady      // all of the request here: to be run
} cgiFcgiState;

typedef struct cgiFcgiConn {
  int fd;
  cgiFcgiState state;
  int id;              // the request's id
  int keep;            // FCGI_KEEP_CONN
  int closing;         // close once the output is written
  int broken;          // the peer is gone or stalled: output is dropped
  int used;            // a request has begun on it
  long long deadline;  // when the request (or a partial record) is dropped
  long long idleSince;
  unsigned char *in;  // bytes received, not yet handled
  size_t inLength;
  unsigned char *out;  // bytes to send
  size_t outStart, outLength, outRoom;
  unsigned char *params;  // the raw name-value pairs
  size_t paramsLength, paramsRoom;
  char **texts;  // the request's "NAME=value" texts, once all arrived
  char *body;    // the body, while held in memory
  size_t bodyLength, bodyRoom;
  int bodyFd;        // the body's unnamed temporary file, or -1
  size_t bodyTotal;  // body bytes received
  size_t bodyRead;   // body bytes read by the application from memory
} cgiFcgiConn;

cgiFcgiConn *cgiFcgiConnNew(int fd, long long now);
void cgiFcgiConnFree(cgiFcgiConn *c);
void cgiFcgiConnHandle(cgiFcgiConn *c, long long now);
void cgiFcgiConnForgetRequest(cgiFcgiConn *c);
int cgiFcgiQueue(cgiFcgiConn *c, const void *data, size_t size);
int cgiFcgiQueueRecord(cgiFcgiConn *c, int type, const void *content, size_t size);
void cgiFcgiQueueEnd(cgiFcgiConn *c, int appStatus, int protocolStatus);
size_t cgiFcgiInRoom(const cgiFcgiConn *c);
int cgiFcgiFlush(cgiFcgiConn *c);
FILE *cgiFcgiBodyStream(cgiFcgiConn *c);

// server.cpp
long long cgiFcgiNow(void);
void cgiFcgiReadLimits(void);
int cgiFcgiServe(int listener, int pooled);

// pool.cpp
int cgiFcgiPoolMain(int listener, int workers);
}

#endif  // CGI_FCGI_H
