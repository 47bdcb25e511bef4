// SPDX-License-Identifier: MIT
// pool.cpp: the pool of worker processes (CGI_FCGI_WORKERS).  The parent
// serves no request itself: it keeps that many workers on the shared
// listening socket, starts a new one when one ends (a crash in cgiMain
// loses only the request it was running; a worker also ends after
// CGI_FCGI_MAX_REQUESTS requests), stops them all on SIGTERM once their
// requests are answered, and on SIGHUP starts fresh copies of the program
// on disk before it stops the old ones, so that no request is refused: the
// socket stays open throughout, and a connection waits in its backlog for
// whichever worker is there to take it.
#define _GNU_SOURCE 1
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fcgi.h"

extern "C" {

static volatile sig_atomic_t cgiFcgiPoolStopping = 0;
static volatile sig_atomic_t cgiFcgiPoolReloading = 0;

// SIGTERM, SIGUSR1: stop every worker and end.
static void cgiFcgiPoolOnTerm(int) {
  cgiFcgiPoolStopping = 1;
}

// SIGHUP: replace every worker with a fresh copy of the program.
static void cgiFcgiPoolOnHup(int) {
  cgiFcgiPoolReloading = 1;
}

// SIGCHLD: nothing; it ends the parent's wait.
static void cgiFcgiPoolOnChild(int) {}

// One worker slot: its process (0 when none), when it started, and when a
// new one is due after one that ended too soon.
typedef struct {
  pid_t pid;
  long long started;
  long long due;
} cgiFcgiWorker;

// Workers of an earlier generation, stopping after SIGHUP.
static pid_t cgiFcgiRetiring[256];
static int cgiFcgiRetiringCount = 0;

// The program on disk, as named when the pool started, so that a copy
// started later is the file there now.
static char cgiFcgiProgram[PATH_MAX];

// Starts a worker: the program run anew with the listening socket as its
// standard input.  Gives its id, or -1.
static pid_t cgiFcgiSpawn(int listener, const sigset_t *mask) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent || dup2(listener, 0) != 0) _exit(127);
  // A SIGTERM sent before the program has started ends it.
  static const int reset[] = {SIGTERM, SIGUSR1, SIGHUP, SIGCHLD};
  for (int sig : reset) signal(sig, SIG_DFL);
  sigprocmask(SIG_SETMASK, mask, nullptr);
  char *argv[] = {cgiFcgiProgram, nullptr};
  execv(cgiFcgiProgram, argv);
  execv("/proc/self/exe", argv);
  _exit(127);
}

static void cgiFcgiPoolHandle(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Sends sig to every worker, of both generations.
static void cgiFcgiSignalAll(cgiFcgiWorker *workers, int count, int sig) {
  for (int i = 0; i < count; i++)
    if (workers[i].pid > 0) kill(workers[i].pid, sig);
  for (int i = 0; i < cgiFcgiRetiringCount; i++) kill(cgiFcgiRetiring[i], sig);
}

// Reaps every worker that has ended; a slot whose worker ended is due a new
// one at once, or after a second when the worker failed within a second of
// its start (a program that cannot start is not started again and again).
static int cgiFcgiReap(cgiFcgiWorker *workers, int count, long long now) {
  int left = 0, status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    int failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    for (int i = 0; i < count; i++)
      if (workers[i].pid == pid) {
        workers[i].pid = 0;
        workers[i].due = failed && now - workers[i].started < 1000 ? now + 1000 : now;
      }
    for (int i = 0; i < cgiFcgiRetiringCount; i++)
      if (cgiFcgiRetiring[i] == pid) cgiFcgiRetiring[i--] = cgiFcgiRetiring[--cgiFcgiRetiringCount];
  }
  for (int i = 0; i < count; i++) left += workers[i].pid > 0;
  return left + cgiFcgiRetiringCount;
}

// Runs the pool of count workers on the listener until SIGTERM; gives the
// exit status.
int cgiFcgiPoolMain(int listener, int count) {
  ssize_t n = readlink("/proc/self/exe", cgiFcgiProgram, sizeof cgiFcgiProgram - 1);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof cgiFcgiProgram) - 1) return 1;
  cgiFcgiProgram[n] = '\0';
  // The workers serve; their environment says so.
  unsetenv("CGI_FCGI_WORKERS");
  setenv("CGI_FCGI_POOLED", "1", 1);
  sigset_t held, old;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGUSR1);
  sigaddset(&held, SIGHUP);
  sigaddset(&held, SIGCHLD);
  sigprocmask(SIG_BLOCK, &held, &old);
  cgiFcgiPoolHandle(SIGTERM, cgiFcgiPoolOnTerm);
  cgiFcgiPoolHandle(SIGUSR1, cgiFcgiPoolOnTerm);
  cgiFcgiPoolHandle(SIGHUP, cgiFcgiPoolOnHup);
  cgiFcgiPoolHandle(SIGCHLD, cgiFcgiPoolOnChild);
  cgiFcgiWorker workers[256] = {};
  while (!cgiFcgiPoolStopping) {
    long long now = cgiFcgiNow();
    cgiFcgiReap(workers, count, now);
    if (cgiFcgiPoolReloading) {
      cgiFcgiPoolReloading = 0;
      for (int i = 0; i < count; i++)
        if (workers[i].pid > 0 && cgiFcgiRetiringCount < 256) {
          cgiFcgiRetiring[cgiFcgiRetiringCount++] = workers[i].pid;
          workers[i].pid = 0;
          workers[i].due = now;
        }
    }
    long long timeout = 1000;
    for (int i = 0; i < count; i++) {
      cgiFcgiWorker *w = &workers[i];
      if (w->pid > 0) continue;
      if (w->due <= now) {
        w->pid = cgiFcgiSpawn(listener, &old);
        w->started = now;
        if (w->pid < 0) {
          w->pid = 0;
          w->due = now + 1000;
        }
      }
      if (w->pid == 0 && w->due - now < timeout) timeout = w->due - now;
    }
    // The old generation stops once the new one is started.
    for (int i = 0; i < cgiFcgiRetiringCount; i++) kill(cgiFcgiRetiring[i], SIGTERM);
    struct timespec wait = {static_cast<time_t>(timeout / 1000),
                            static_cast<long>(timeout % 1000) * 1000000};
    ppoll(nullptr, 0, &wait, &old);
  }
  // Every worker finishes the requests it has begun within a second; one
  // that has not ended after ten is killed.
  cgiFcgiSignalAll(workers, count, SIGTERM);
  long long until = cgiFcgiNow() + 10000;
  while (cgiFcgiReap(workers, count, cgiFcgiNow()) > 0) {
    long long left = until - cgiFcgiNow();
    if (left <= 0) {
      cgiFcgiSignalAll(workers, count, SIGKILL);
      until = cgiFcgiNow() + 1000;
      continue;
    }
    struct timespec wait = {0, 20 * 1000000};
    ppoll(nullptr, 0, &wait, &old);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(listener);
  return 0;
}
}
