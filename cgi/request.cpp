// SPDX-License-Identifier: MIT
// request.cpp: any request meta-variable by name, and any request header by
// its HTTP name.
#include <string.h>

#include "internal.h"

extern "C" {

// The longest header name that cgiRequestHeader maps: longer names are
// absent, since no server passes a meta-variable name of that size.
#define CGI_HEADER_NAME_MAX 256

// The value that a replayed request holds for name: one of its texts, or
// CONTENT_LENGTH in decimal; null for every other variable, which a capture
// does not hold.
static const char *cgiReplayedVariable(const char *name) {
  static char length[16];
  for (const cgiRequestText &t : cgiRequestTexts)
    if (strcmp(t.envName, name) == 0) return *t.variable;
  if (strcmp(name, "CONTENT_LENGTH") != 0) return nullptr;
  snprintf(length, sizeof length, "%d", cgiContentLength);
  return length;
}

// The request's meta-variable called name, or null.
const char *cgiRequestVariable(const char *name) {
  if (!name) return nullptr;
  if (cgiRestored) return cgiReplayedVariable(name);
  return cgiRequestLookup(name);
}

// Writes into out (of CGI_HEADER_NAME_MAX + 6 bytes) the meta-variable that
// carries the header called name: CONTENT_TYPE and CONTENT_LENGTH for those
// two, else HTTP_ and the name in capitals with "-" as "_".  0 when name is
// not an HTTP token or is too long.
int cgiHeaderVariableName(const char *name, char *out) {
  if (!cgiIsToken(name) || strlen(name) > CGI_HEADER_NAME_MAX) return 0;
  if (cgiStrEqNc(name, "content-type") || cgiStrEqNc(name, "content-length")) {
    *out = '\0';
  } else {
    memcpy(out, "HTTP_", 6);
    out += 5;
  }
  for (; *name; name++, out++) {
    char c = *name;
    *out = c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  *out = '\0';
  return 1;
}

// The value of the request header called name (any letter case), or null.
const char *cgiRequestHeader(const char *name) {
  char variable[CGI_HEADER_NAME_MAX + 6];
  if (!cgiHeaderVariableName(name, variable)) return nullptr;
  return cgiRequestVariable(variable);
}
}
