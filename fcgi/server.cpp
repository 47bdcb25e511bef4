// SPDX-License-Identifier: MIT
// server.cpp: the FastCGI driver's process.  One event loop watches the
// listening socket and every open connection at once (poll), collects each
// request's parameters and body as they arrive (connection.cpp) and runs
// cgiMain only for a request that has all of them, so a slow or stalled
// peer costs buffer space, never the process's time.  Started any other
// way than with a listening socket as standard input, the program is a
// plain CGI program.
#define _GNU_SOURCE 1
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "../cgi/internal.h"
#include "fcgi.h"

extern "C" {

cgiFcgiLimits cgiFcgiLimit;

// Set by SIGTERM and SIGUSR1: no new connection or request is taken; those
// begun are finished within a second, then the process ends.
static volatile sig_atomic_t cgiFcgiStopping = 0;

// SIGTERM, SIGUSR1: stop.
static void cgiFcgiOnTerm(int) {
  cgiFcgiStopping = 1;
}

// SIGPIPE: nothing, so that a write to a closed pipe or socket fails
// instead.  A handler rather than SIG_IGN, so that the programs an
// application starts get the default action back when they run.
static void cgiFcgiOnPipe(int) {}

// Milliseconds on the monotonic clock.
long long cgiFcgiNow(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The positive whole number in the environment variable name, or fallback
// when it is unset or not one.
static long long cgiFcgiOption(const char *name, long long fallback) {
  const char *text = getenv(name);
  if (!text || !*text) return fallback;
  char *end;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  return errno || *end || value <= 0 ? fallback : value;
}

// Reads the limits and deadlines from the environment (README.md lists
// them with their defaults).
void cgiFcgiReadLimits(void) {
  cgiFcgiLimit.maxConns = static_cast<int>(cgiFcgiOption("CGI_FCGI_MAX_CONNS", 128) > 65536
                                               ? 65536
                                               : cgiFcgiOption("CGI_FCGI_MAX_CONNS", 128));
  cgiFcgiLimit.paramBytes = static_cast<size_t>(cgiFcgiOption("CGI_FCGI_MAX_PARAMS", 256 << 10));
  cgiFcgiLimit.paramCount = 4096;
  cgiFcgiLimit.bodyMemory = static_cast<size_t>(cgiFcgiOption("CGI_FCGI_BODY_MEMORY", 256 << 10));
  cgiFcgiLimit.maxBody = static_cast<size_t>(cgiFcgiOption("CGI_FCGI_MAX_BODY", 64LL << 20));
  cgiFcgiLimit.timeoutMs = cgiFcgiOption("CGI_FCGI_TIMEOUT", 60) * 1000;
  cgiFcgiLimit.writeMs = cgiFcgiOption("CGI_FCGI_WRITE_TIMEOUT", 10) * 1000;
  cgiFcgiLimit.idleMs = cgiFcgiOption("CGI_FCGI_IDLE_TIMEOUT", 300) * 1000;
  cgiFcgiLimit.outputQueue = 1 << 20;
}

// The addresses of FCGI_WEB_SERVER_ADDRS (IPv4 ones as IPv4-mapped IPv6);
// cgiFcgiAllowedCount < 0 when it is unset and any peer is served.
static struct in6_addr *cgiFcgiAllowed = nullptr;
static int cgiFcgiAllowedCount = -1;

// Reads FCGI_WEB_SERVER_ADDRS, comma-separated addresses; an address that
// cannot be read is left out (so matches no peer).
static void cgiFcgiReadAllowed(void) {
  const char *list = getenv("FCGI_WEB_SERVER_ADDRS");
  if (!list) return;
  size_t count = 1;
  for (const char *p = list; *p; p++) count += *p == ',';
  cgiFcgiAllowed = static_cast<struct in6_addr *>(calloc(count, sizeof(struct in6_addr)));
  cgiFcgiAllowedCount = 0;
  if (!cgiFcgiAllowed) return;
  for (const char *p = list; *p;) {
    size_t n = strcspn(p, ",");
    char text[INET6_ADDRSTRLEN + 1];
    size_t start = 0;
    while (start < n && (p[start] == ' ' || p[start] == '\t')) start++;
    size_t end = n;
    while (end > start && (p[end - 1] == ' ' || p[end - 1] == '\t')) end--;
    if (end - start < sizeof text) {
      memcpy(text, p + start, end - start);
      text[end - start] = '\0';
      struct in_addr v4;
      struct in6_addr *a = &cgiFcgiAllowed[cgiFcgiAllowedCount];
      if (inet_pton(AF_INET, text, &v4) == 1) {
        memset(a, 0, sizeof *a);
        a->s6_addr[10] = a->s6_addr[11] = 0xff;
        memcpy(&a->s6_addr[12], &v4, 4);
        cgiFcgiAllowedCount++;
      } else if (inet_pton(AF_INET6, text, a) == 1) {
        cgiFcgiAllowedCount++;
      }
    }
    p += n;
    if (*p == ',') p++;
  }
}

// Whether the peer at addr may be served: any peer over a Unix socket; over
// TCP, when FCGI_WEB_SERVER_ADDRS is set, only the addresses it lists.
static int cgiFcgiPeerAllowed(const struct sockaddr_storage *addr) {
  if (cgiFcgiAllowedCount < 0) return 1;
  struct in6_addr peer;
  if (addr->ss_family == AF_INET) {
    memset(&peer, 0, sizeof peer);
    peer.s6_addr[10] = peer.s6_addr[11] = 0xff;
    memcpy(&peer.s6_addr[12], &reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr, 4);
  } else if (addr->ss_family == AF_INET6) {
    peer = reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr;
  } else {
    return 1;
  }
  for (int i = 0; i < cgiFcgiAllowedCount; i++)
    if (memcmp(&peer, &cgiFcgiAllowed[i], sizeof peer) == 0) return 1;
  return 0;
}

// Waits until the queue of c holds at most limit bytes, each wait at most
// the write deadline (half a second once the process is stopping); a peer
// that takes nothing for that long is given up (the connection broken, its
// output dropped).
static void cgiFcgiDrain(cgiFcgiConn *c, size_t limit) {
  long long last = cgiFcgiNow();
  while (!c->broken && c->outLength > limit) {
    int flushed = cgiFcgiFlush(c);
    long long now = cgiFcgiNow();
    if (flushed > 0) last = now;
    if (c->broken || c->outLength <= limit) break;
    long long allowed = cgiFcgiStopping ? 500 : cgiFcgiLimit.writeMs;
    if (now - last >= allowed) {
      c->broken = 1;
      c->outStart = c->outLength = 0;
      break;
    }
    struct pollfd wait = {c->fd, POLLOUT, 0};
    long long left = allowed - (now - last);
    poll(&wait, 1, static_cast<int>(left < 100 ? left : 100));
  }
}

// Writes size bytes of the response as FCGI_STDOUT records; 0 once the
// peer is gone.
static ssize_t cgiFcgiWrite(void *cookie, const char *buffer, size_t size) {
  cgiFcgiConn *c = static_cast<cgiFcgiConn *>(cookie);
  for (size_t done = 0; done < size;) {
    size_t n = size - done > CGI_FCGI_MAX_CONTENT ? CGI_FCGI_MAX_CONTENT : size - done;
    if (!cgiFcgiQueueRecord(c, cgiFcgiStdout, buffer + done, n)) return 0;
    cgiFcgiDrain(c, cgiFcgiLimit.outputQueue);
    if (c->broken) return 0;
    done += n;
  }
  return static_cast<ssize_t>(size);
}

// The response's buffer: whole records of nearly 64 KiB.
static char cgiFcgiOutBuffer[65528];

// Runs the request that c holds, which has all arrived: cgiMain on its
// parameters, its body as cgiIn and its FCGI_STDOUT stream as cgiOut; then
// ends it with cgiMain's result as its application status (-1 when the
// form data could not be decoded or the streams not made).
static void cgiFcgiRun(cgiFcgiConn *c) {
  static const cookie_io_functions_t writer = {nullptr, cgiFcgiWrite, nullptr, nullptr};
  FILE *in = cgiFcgiBodyStream(c);
  FILE *out = fopencookie(c, "w", writer);
  int status = -1;
  if (in && out && setvbuf(out, cgiFcgiOutBuffer, _IOFBF, sizeof cgiFcgiOutBuffer) == 0) {
    cgiRequestParams = c->texts;
    cgiRequestRun(in, out, &status);
    cgiRequestParams = nullptr;
    cgiRequestForget();
  }
  if (in) fclose(in);
  if (out) fclose(out);
  cgiIn = cgiOut = nullptr;
  cgiFcgiQueueEnd(c, status, cgiFcgiRequestComplete);
  cgiFcgiConnForgetRequest(c);
  if (!c->keep) c->closing = 1;
  cgiFcgiFlush(c);
}

// Installs handler for sig.  An interrupted read or write goes on, so that
// a signal never cuts a request short; the wait in the event loop is
// interruptible all the same.
static void cgiFcgiHandle(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// The event loop's connections.
static cgiFcgiConn **cgiFcgiConns = nullptr;
static int cgiFcgiConnCount = 0;

// Whether connection c is to be closed now.
static int cgiFcgiDone(const cgiFcgiConn *c, long long now) {
  if (c->broken || (c->closing && c->outLength == 0)) return 1;
  if (c->deadline && now >= c->deadline) return 1;
  return c->state == cgiFcgiIdle && c->inLength == 0 && c->outLength == 0 &&
         ((cgiFcgiStopping && c->used) || now - c->idleSince >= cgiFcgiLimit.idleMs);
}

// Whether the loop reads from connection c now.
static int cgiFcgiWantsInput(const cgiFcgiConn *c) {
  return !c->closing && c->state != cgiFcgiReady && cgiFcgiInRoom(c) > 0 &&
         c->outLength < cgiFcgiLimit.outputQueue;
}

// Accepts one connection waiting on the listener, if any and if there is
// room for it; a TCP peer that is not allowed is closed at once.
static void cgiFcgiAccept(int listener, long long now) {
  struct sockaddr_storage addr;
  socklen_t length = sizeof addr;
  int fd = accept4(listener, reinterpret_cast<struct sockaddr *>(&addr), &length,
                   SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  cgiFcgiConn *c = cgiFcgiPeerAllowed(&addr) ? cgiFcgiConnNew(fd, now) : nullptr;
  if (!c) {
    close(fd);
    return;
  }
  cgiFcgiConns[cgiFcgiConnCount++] = c;
}

// Reads what connection c has sent and handles it; at the end of its
// input the connection is closed, after running a request already whole.
static void cgiFcgiReceive(cgiFcgiConn *c, long long now) {
  ssize_t n = read(c->fd, c->in + c->inLength, cgiFcgiInRoom(c));
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    c->closing = 1;
    if (c->state != cgiFcgiReady) {
      cgiFcgiConnForgetRequest(c);
      c->broken = 1;
    }
    return;
  }
  c->inLength += static_cast<size_t>(n);
  cgiFcgiConnHandle(c, now);
}

// Whether a request has begun on any connection, output waits, or a
// connection accepted has not yet sent its first request (which is served
// when it comes within the second that stopping allows).
static int cgiFcgiBusy(void) {
  for (int i = 0; i < cgiFcgiConnCount; i++) {
    const cgiFcgiConn *c = cgiFcgiConns[i];
    if (c->state != cgiFcgiIdle || c->outLength > 0 || c->inLength > 0 || !c->used) return 1;
  }
  return 0;
}

// Waits for the listener or a connection, at most timeout ms; SIGTERM and
// SIGUSR1 end the wait.  One that comes just before it begins is seen when
// it ends, so the loop never waits longer than a quarter of a second.
// Gives poll's result; fds gets the events.
static int cgiFcgiWait(struct pollfd *fds, int count, long long timeout) {
  return poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout < 250 ? timeout : 250));
}

// Serves requests on the listening socket until SIGTERM (or, in a pool's
// worker, a number of requests); gives the exit status: 0, or 1 when the
// socket failed.
int cgiFcgiServe(int listener, int pooled) {
  cgiFcgiHandle(SIGPIPE, cgiFcgiOnPipe);
  cgiFcgiHandle(SIGTERM, cgiFcgiOnTerm);
  cgiFcgiHandle(SIGUSR1, cgiFcgiOnTerm);
  cgiFcgiReadAllowed();
  long long maxRequests = pooled ? cgiFcgiOption("CGI_FCGI_MAX_REQUESTS", 0) : 0, served = 0;
  int size = cgiFcgiLimit.maxConns;
  cgiFcgiConns =
      static_cast<cgiFcgiConn **>(calloc(static_cast<size_t>(size), sizeof(cgiFcgiConn *)));
  struct pollfd *fds =
      static_cast<struct pollfd *>(calloc(static_cast<size_t>(size) + 1, sizeof(struct pollfd)));
  if (!cgiFcgiConns || !fds ||
      fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK) < 0) {
    free(cgiFcgiConns);
    free(fds);
    return 1;
  }
  int failed = 0;
  // In a pool, a worker that already holds connections lets a new one wait
  // a millisecond per connection it holds before it takes it, so that an
  // idle worker takes it first: connections a server keeps stay with the
  // worker that accepted them, and would otherwise gather on one.
  long long stopAt = 0, acceptAt = 0;
  for (;;) {
    long long now = cgiFcgiNow();
    if (cgiFcgiStopping && !stopAt) stopAt = now + 900;
    if (stopAt && (now >= stopAt || !cgiFcgiBusy())) break;
    int count = 0, listening = !cgiFcgiStopping && cgiFcgiConnCount < size && now >= acceptAt;
    fds[count++] = {listening ? listener : -1, POLLIN, 0};
    long long timeout = stopAt ? stopAt - now : 1000;
    if (!listening && acceptAt > now && acceptAt - now < timeout) timeout = acceptAt - now;
    for (int i = 0; i < cgiFcgiConnCount; i++) {
      cgiFcgiConn *c = cgiFcgiConns[i];
      short events = static_cast<short>((cgiFcgiWantsInput(c) ? POLLIN : 0) |
                                        (c->outLength > 0 ? POLLOUT : 0));
      fds[count++] = {c->fd, events, 0};
      if (c->deadline && c->deadline - now < timeout) timeout = c->deadline - now;
    }
    if (timeout < 0) timeout = 0;
    int ready = cgiFcgiWait(fds, count, timeout);
    now = cgiFcgiNow();
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLNVAL))) {
      failed = 1;
      break;
    }
    if (listening && !(fds[0].revents & POLLIN)) acceptAt = 0;  // another took it
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      if (pooled && cgiFcgiConnCount > 0 && !acceptAt) {
        acceptAt = now + (cgiFcgiConnCount < 10 ? cgiFcgiConnCount : 10);
      } else {
        cgiFcgiAccept(listener, now);
        acceptAt = 0;
      }
    }
    for (int i = 0; ready > 0 && i + 1 < count; i++) {
      cgiFcgiConn *c = cgiFcgiConns[i];
      short revents = fds[i + 1].revents;
      if (revents & POLLOUT) {
        cgiFcgiFlush(c);
        cgiFcgiConnHandle(c, now);
      }
      if ((revents & (POLLIN | POLLHUP | POLLERR)) && cgiFcgiWantsInput(c)) cgiFcgiReceive(c, now);
    }
    for (int i = 0; i < cgiFcgiConnCount; i++) {
      cgiFcgiConn *c = cgiFcgiConns[i];
      if (c->state != cgiFcgiReady || c->broken) continue;
      cgiFcgiRun(c);
      served++;
      cgiFcgiConnHandle(c, cgiFcgiNow());
      if (maxRequests && served >= maxRequests) cgiFcgiStopping = 1;
    }
    now = cgiFcgiNow();
    for (int i = 0; i < cgiFcgiConnCount;) {
      if (cgiFcgiDone(cgiFcgiConns[i], now)) {
        cgiFcgiConnFree(cgiFcgiConns[i]);
        cgiFcgiConns[i] = cgiFcgiConns[--cgiFcgiConnCount];
      } else {
        i++;
      }
    }
  }
  while (cgiFcgiConnCount > 0) cgiFcgiConnFree(cgiFcgiConns[--cgiFcgiConnCount]);
  free(cgiFcgiConns);
  free(fds);
  free(cgiFcgiAllowed);
  cgiFcgiConns = nullptr;
  cgiFcgiAllowed = nullptr;
  close(listener);
  return failed;
}

// Whether fd is a listening socket, as a FastCGI server starts its
// application.
static int cgiFcgiListening(int fd) {
  int accepting = 0;
  socklen_t length = sizeof accepting;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting;
}

// Moves the listening socket off standard input to a close-on-exec
// descriptor, which it returns, and points standard input at /dev/null, so
// that no program the application starts inherits the socket; -1 when
// either cannot be done.
static int cgiFcgiMoveListener(void) {
  int listener = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (listener < 0) return -1;
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, 0) < 0) {
    if (null >= 0) close(null);
    close(listener);
    return -1;
  }
  close(null);
  return listener;
}

}  // extern "C"

// Serves FastCGI requests when started by a FastCGI server (a listening
// socket as standard input): in this process, or with CGI_FCGI_WORKERS set,
// in that many worker processes that this one keeps running.  Otherwise
// answers one request as a CGI program.
int main(void) {
  if (!cgiFcgiListening(0)) return cgiProcessMain();
  int listener = cgiFcgiMoveListener();
  if (listener < 0) return 1;
  cgiFcgiReadLimits();
  long long workers = cgiFcgiOption("CGI_FCGI_WORKERS", 0);
  if (workers > 0)
    return cgiFcgiPoolMain(listener, workers > 256 ? 256 : static_cast<int>(workers));
  return cgiFcgiServe(listener, getenv("CGI_FCGI_POOLED") != nullptr);
}
