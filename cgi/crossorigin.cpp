// SPDX-License-Identifier: MIT
// crossorigin.cpp: refusing state-changing requests that a browser sent on
// behalf of another origin, from the browser's own Sec-Fetch-Site and Origin
// headers (no tokens).
#include <string.h>

#include "internal.h"

extern "C" {

// The most trusted origins, and the longest one in bytes.
#define CGI_TRUSTED_MAX 16
#define CGI_ORIGIN_MAX 255

static char cgiTrusted[CGI_TRUSTED_MAX][CGI_ORIGIN_MAX + 1];
static int cgiTrustedCount = 0;

// Whether the request came over HTTPS: the HTTPS variable "on" (any letter
// case) or "1", or REQUEST_SCHEME "https".
int cgiRequestIsHttps(void) {
  const char *https = cgiRequestVariable("HTTPS");
  if (https && (cgiStrEqNc(https, "on") || strcmp(https, "1") == 0)) return 1;
  const char *scheme = cgiRequestVariable("REQUEST_SCHEME");
  return scheme && cgiStrEqNc(scheme, "https");
}

// Whether c may stand in a host name or an IP literal of an origin.
static int cgiIsHostByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c != '\0' && strchr("-._~[]:", c) != nullptr);
}

// An origin or a Host value split into its parts: the host (without the
// port), and the port in decimal ("" when none was written).
typedef struct {
  const char *host;
  int hostLength;
  const char *port;
  int portLength;
} cgiAuthority;

// Splits text (host, or host:port, or [v6]:port) into *a; 0 when it is not
// of that form (empty, a stray byte, a port that is not 1 to 5 digits).
static int cgiAuthoritySplit(const char *text, cgiAuthority *a) {
  size_t length = strlen(text);
  if (length == 0 || length > CGI_ORIGIN_MAX) return 0;
  for (size_t i = 0; i < length; i++)
    if (!cgiIsHostByte(static_cast<unsigned char>(text[i]))) return 0;
  const char *colon = strrchr(text, ':');
  const char *bracket = strrchr(text, ']');
  if (colon && (!bracket || colon > bracket)) {
    a->port = colon + 1;
    a->portLength = static_cast<int>(strlen(colon + 1));
    a->hostLength = static_cast<int>(colon - text);
    if (a->portLength < 1 || a->portLength > 5 ||
        strspn(a->port, "0123456789") != static_cast<size_t>(a->portLength))
      return 0;
  } else {
    a->port = "";
    a->portLength = 0;
    a->hostLength = static_cast<int>(length);
  }
  a->host = text;
  if (a->hostLength == 0) return 0;
  // A ":" in the host is only allowed inside an IPv6 literal.
  int bracketed = text[0] == '[' && text[a->hostLength - 1] == ']';
  for (int i = 0; i < a->hostLength; i++) {
    char c = text[i];
    if ((c == ':' || c == '[' || c == ']') && !bracketed) return 0;
  }
  return 1;
}

// The scheme of origin and, in *rest, what follows its "://": 1 for
// "https", 0 for "http", -1 for anything else.
static int cgiOriginScheme(const char *origin, const char **rest) {
  if (strncmp(origin, "https://", 8) == 0) {
    *rest = origin + 8;
    return 1;
  }
  if (strncmp(origin, "http://", 7) == 0) {
    *rest = origin + 7;
    return 0;
  }
  return -1;
}

// Whether the origin's port is the Host's: the same, an omitted one being
// the scheme's default.  A Host without a port also matches the port the
// server received the request on (SERVER_PORT), since some servers pass the
// host name alone (Debian's nginx sets HTTP_HOST to $host).
static int cgiPortsEqual(const cgiAuthority &origin, const cgiAuthority &host,
                         const char *defaultPort) {
  const char *p = origin.portLength ? origin.port : defaultPort;
  if (host.portLength) return strcmp(p, host.port) == 0;
  const char *server = cgiRequestVariable("SERVER_PORT");
  return strcmp(p, defaultPort) == 0 || (server && strcmp(p, server) == 0);
}

// Whether origin (scheme://host[:port]) names the request's own Host.
static int cgiOriginIsHost(const char *origin, const char *host) {
  const char *rest;
  int https = cgiOriginScheme(origin, &rest);
  cgiAuthority o, h;
  if (https < 0 || !host || !cgiAuthoritySplit(rest, &o) || !cgiAuthoritySplit(host, &h)) return 0;
  // Over HTTPS an http origin is another origin; over plain HTTP the TLS may
  // have ended at a proxy in front, so an https origin is accepted.
  if (!https && cgiRequestIsHttps()) return 0;
  if (o.hostLength != h.hostLength) return 0;
  for (int i = 0; i < o.hostLength; i++) {
    char x[2] = {o.host[i], '\0'}, y[2] = {h.host[i], '\0'};
    if (!cgiStrEqNc(x, y)) return 0;
  }
  return cgiPortsEqual(o, h, https ? "443" : "80");
}

// Whether origin is one of the trusted origins.
static int cgiOriginTrusted(const char *origin) {
  for (int i = 0; i < cgiTrustedCount; i++)
    if (cgiStrEqNc(cgiTrusted[i], origin)) return 1;
  return 0;
}

// Whether the request method cannot change anything.
static int cgiMethodIsSafe(const char *method) {
  return strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0 ||
         strcmp(method, "OPTIONS") == 0;
}

// 0 when the request may proceed, else the rule that refuses it.
cgiCrossOriginResult cgiCrossOriginCheck(void) {
  if (cgiMethodIsSafe(cgiRequestMethod)) return cgiCrossOriginOk;
  const char *origin = cgiRequestHeader("Origin");
  if (origin && !*origin) origin = nullptr;
  const char *site = cgiRequestHeader("Sec-Fetch-Site");
  if (site && *site) {
    if (strcmp(site, "same-origin") == 0 || strcmp(site, "none") == 0) return cgiCrossOriginOk;
    if (origin && cgiOriginTrusted(origin)) return cgiCrossOriginOk;
    return cgiCrossOriginFetchSite;
  }
  if (!origin) return cgiCrossOriginOk;
  if (cgiOriginIsHost(origin, cgiRequestHeader("Host")) || cgiOriginTrusted(origin))
    return cgiCrossOriginOk;
  return cgiCrossOriginOrigin;
}

// Adds origin to the trusted origins, or forgets them all when it is null.
cgiCrossOriginResult cgiCrossOriginTrust(const char *origin) {
  if (!origin) {
    cgiTrustedCount = 0;
    return cgiCrossOriginOk;
  }
  const char *rest;
  cgiAuthority a;
  if (strlen(origin) > CGI_ORIGIN_MAX) return cgiCrossOriginBadOrigin;
  if (cgiOriginScheme(origin, &rest) < 0 || !cgiAuthoritySplit(rest, &a))
    return cgiCrossOriginBadOrigin;
  if (cgiOriginTrusted(origin)) return cgiCrossOriginOk;
  if (cgiTrustedCount == CGI_TRUSTED_MAX) return cgiCrossOriginTooMany;
  memcpy(cgiTrusted[cgiTrustedCount++], origin, strlen(origin) + 1);
  return cgiCrossOriginOk;
}
}
