// SPDX-License-Identifier: MIT
// session.cpp: server-side sessions: the identifier in a cookie, the data
// in the store (sessionstore.cpp), one session per request.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

extern "C" {

#define CGI_SESSION_IDLE_DEFAULT 1800  // 30 minutes
#define CGI_SESSION_MAX_DEFAULT 28800  // 8 hours
#define CGI_SESSION_COOKIE_MAX 64      // bytes of the cookie name given
#define CGI_SESSION_PATH_MAX 4096

// The request's session.
static struct {
  int started;
  int dir;    // the store directory, or -1
  int fd;     // the locked file of the session when it is stored, or -1
  int dirty;  // data changed since it was read or written
  int https;  // the cookie is a __Host- cookie with Secure
  long long created;
  long long idleSeconds;
  long long maxSeconds;
  char id[CGI_SESSION_ID_LENGTH + 1];
  char cookie[CGI_SESSION_COOKIE_MAX + 8];
  cgiSessionData data;
} cgiSession = {0, -1, -1, 0, 0, 0, 0, 0, "", "", {nullptr, 0, 0, 0}};

// Writes the Set-Cookie field for the session cookie holding value; a
// negative maxAge deletes the cookie.
static cgiHeaderResult cgiSessionCookieWrite(const char *value, int maxAge) {
  cgiCookieAttributes attributes = {};
  attributes.secure = cgiSession.https;
  attributes.maxAge = maxAge;
  return cgiHeaderSetCookie(cgiSession.cookie, value, &attributes);
}

// Closes the store and forgets the session, without saving.
static void cgiSessionForget(void) {
  if (cgiSession.fd >= 0) close(cgiSession.fd);
  if (cgiSession.dir >= 0) close(cgiSession.dir);
  cgiSessionDataClear(&cgiSession.data);
  cgiSession.started = 0;
  cgiSession.dir = -1;
  cgiSession.fd = -1;
  cgiSession.dirty = 0;
  cgiSession.id[0] = '\0';
}

// Writes into path the default store directory: cgi-sessions-UID in
// TMPDIR (when it is an absolute path) or /tmp, made private when missing.
static void cgiSessionDefaultDirectory(char *path) {
  const char *tmp = getenv("TMPDIR");
  if (!tmp || tmp[0] != '/' || strlen(tmp) > CGI_SESSION_PATH_MAX - 64) tmp = "/tmp";
  snprintf(path, CGI_SESSION_PATH_MAX, "%s/cgi-sessions-%u", tmp, static_cast<unsigned>(geteuid()));
  mkdir(path, 0700);
}

// Sets up the cookie name, the expiry and the store from the options.
static cgiSessionResult cgiSessionConfigure(const cgiSessionOptions *options) {
  cgiSessionOptions none = {};
  if (!options) options = &none;
  const char *name = options->cookieName ? options->cookieName : "session";
  if (!cgiIsToken(name) || strlen(name) > CGI_SESSION_COOKIE_MAX) return cgiSessionBadOptions;
  cgiSession.https = cgiRequestIsHttps();
  snprintf(cgiSession.cookie, sizeof cgiSession.cookie, "%s%s", cgiSession.https ? "__Host-" : "",
           name);
  cgiSession.idleSeconds =
      options->idleSeconds > 0 ? options->idleSeconds : CGI_SESSION_IDLE_DEFAULT;
  cgiSession.maxSeconds = options->maxSeconds > 0 ? options->maxSeconds : CGI_SESSION_MAX_DEFAULT;
  char path[CGI_SESSION_PATH_MAX];
  if (options->directory) {
    if (strlen(options->directory) >= sizeof path) return cgiSessionBadOptions;
    memcpy(path, options->directory, strlen(options->directory) + 1);
  } else {
    cgiSessionDefaultDirectory(path);
  }
  cgiSession.dir = cgiSessionDirectoryOpen(path);
  if (cgiSession.dir < 0) return cgiSessionBadDirectory;
  return cgiSessionOk;
}

// Loads the stored session id when it exists, is readable and has not
// expired; otherwise removes what is left of it.  Gives cgiSessionOk with
// the session loaded, cgiSessionCorrupt when there is none to load, or a
// failure.
static cgiSessionResult cgiSessionLoad(const char *id) {
  int fd = cgiSessionFileLock(cgiSession.dir, id);
  if (fd == -1) return cgiSessionCorrupt;
  if (fd < 0) return cgiSessionFileError;
  long long created = 0;
  cgiSessionResult r = cgiSessionFileRead(fd, &cgiSession.data, &created);
  long long now = cgiSessionClock();
  if (r == cgiSessionOk && (now - created >= cgiSession.maxSeconds ||
                            now - cgiSessionFileUsed(fd) >= cgiSession.idleSeconds)) {
    cgiSessionDataClear(&cgiSession.data);
    r = cgiSessionCorrupt;
  }
  if (r != cgiSessionOk) {
    if (r == cgiSessionCorrupt) unlinkat(cgiSession.dir, id, 0);
    close(fd);
    return r;
  }
  cgiSessionFileTouch(fd);
  cgiSession.fd = fd;
  cgiSession.created = created;
  memcpy(cgiSession.id, id, CGI_SESSION_ID_LENGTH + 1);
  return cgiSessionOk;
}

// Loads the request's session or begins a new one.
cgiSessionResult cgiSessionStart(const cgiSessionOptions *options) {
  if (cgiSession.started) return cgiSessionAlreadyStarted;
  cgiSessionResult r = cgiSessionConfigure(options);
  char sent[CGI_SESSION_ID_LENGTH + 2];
  if (r == cgiSessionOk && cgiCookieValue(cgiSession.cookie, sent, sizeof sent) == cgiResultOk &&
      cgiSessionIdValid(sent)) {
    r = cgiSessionLoad(sent);
    if (r == cgiSessionOk) cgiSessionSweep(cgiSession.dir, cgiSession.idleSeconds);
  } else if (r == cgiSessionOk) {
    r = cgiSessionCorrupt;
  }
  if (r == cgiSessionCorrupt) {
    // None to load: a new one, never under an identifier the client chose.
    cgiSession.created = cgiSessionClock();
    r = cgiSessionIdNew(cgiSession.id) ? cgiSessionOk : cgiSessionNoRandom;
    if (r == cgiSessionOk && cgiSessionCookieWrite(cgiSession.id, 0) != cgiHeaderOk)
      r = cgiSessionCookieNotWritten;
    if (r == cgiSessionOk) cgiSessionSweep(cgiSession.dir, cgiSession.idleSeconds);
  }
  if (r != cgiSessionOk) {
    cgiSessionForget();
    return r;
  }
  cgiSession.started = 1;
  return cgiSessionOk;
}

// The value of name in the session, or null.
const char *cgiSessionGet(const char *name) {
  if (!cgiSession.started || !name) return nullptr;
  int at = cgiSessionDataFind(&cgiSession.data, name, strlen(name));
  return at < 0 ? nullptr : cgiSession.data.entries[at].value;
}

// Sets name to value in the session.
cgiSessionResult cgiSessionSet(const char *name, const char *value) {
  if (!cgiSession.started) return cgiSessionNotStarted;
  if (!name || !*name || !value) return cgiSessionBadName;
  const char *old = cgiSessionGet(name);
  if (old && strcmp(old, value) == 0) return cgiSessionOk;
  cgiSessionResult r =
      cgiSessionDataPut(&cgiSession.data, name, strlen(name), value, strlen(value));
  if (r == cgiSessionOk) cgiSession.dirty = 1;
  return r;
}

// Removes name from the session.
cgiSessionResult cgiSessionRemove(const char *name) {
  if (!cgiSession.started) return cgiSessionNotStarted;
  if (!name || !*name) return cgiSessionBadName;
  int at = cgiSessionDataFind(&cgiSession.data, name, strlen(name));
  if (at >= 0) {
    cgiSessionDataDrop(&cgiSession.data, at);
    cgiSession.dirty = 1;
  }
  return cgiSessionOk;
}

// Stores the session's data now when it changed.
cgiSessionResult cgiSessionSave(void) {
  if (!cgiSession.started) return cgiSessionNotStarted;
  if (!cgiSession.dirty) return cgiSessionOk;
  if (cgiSession.fd < 0 && cgiSession.data.count == 0) {
    cgiSession.dirty = 0;  // an empty session that was never stored stays so
    return cgiSessionOk;
  }
  cgiSessionResult r = cgiSessionFileWrite(cgiSession.dir, cgiSession.id, &cgiSession.data,
                                           cgiSession.created, &cgiSession.fd);
  if (r == cgiSessionOk) cgiSession.dirty = 0;
  return r;
}

// Moves the session's data to a new identifier and sends it.
cgiSessionResult cgiSessionRenew(void) {
  if (!cgiSession.started) return cgiSessionNotStarted;
  char id[CGI_SESSION_ID_LENGTH + 1];
  if (!cgiSessionIdNew(id)) return cgiSessionNoRandom;
  long long created = cgiSessionClock();
  int fd = -1;
  if (cgiSession.fd >= 0 || cgiSession.data.count > 0) {
    cgiSessionResult r = cgiSessionFileWrite(cgiSession.dir, id, &cgiSession.data, created, &fd);
    if (r != cgiSessionOk) return r;
  }
  if (cgiSessionCookieWrite(id, 0) != cgiHeaderOk) {
    if (fd >= 0) {
      unlinkat(cgiSession.dir, id, 0);
      close(fd);
    }
    return cgiSessionCookieNotWritten;
  }
  if (cgiSession.fd >= 0) {
    unlinkat(cgiSession.dir, cgiSession.id, 0);
    close(cgiSession.fd);
  }
  cgiSession.fd = fd;
  cgiSession.created = created;
  cgiSession.dirty = 0;
  memcpy(cgiSession.id, id, sizeof id);
  return cgiSessionOk;
}

// Removes the session's data from the store and deletes its cookie.
cgiSessionResult cgiSessionDestroy(void) {
  if (!cgiSession.started) return cgiSessionNotStarted;
  if (cgiSession.fd >= 0) unlinkat(cgiSession.dir, cgiSession.id, 0);
  cgiSessionForget();
  return cgiSessionCookieWrite("", -1) == cgiHeaderOk ? cgiSessionOk : cgiSessionCookieNotWritten;
}

// Teardown: stores what changed, unlocks and forgets the session.
void cgiSessionRelease(void) {
  if (!cgiSession.started) return;
  cgiSessionSave();
  cgiSessionForget();
}
}
