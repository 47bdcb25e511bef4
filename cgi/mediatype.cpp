// SPDX-License-Identifier: MIT
// mediatype.cpp: media types as a Content-Type value holds them: the type,
// the subtype and "; name=value" parameters.  The only parser of them.
#include <string.h>

#include "internal.h"

extern "C" {

static int cgiMediaBlank(unsigned char c) {
  return c == ' ' || c == '\t';
}

// The ASCII lower-case form of c.
static unsigned char cgiMediaLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// 1 when the length bytes at a and b are equal without regard to the case
// of ASCII letters.
static int cgiMediaSpanEq(const char *a, const char *b, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (cgiMediaLower(static_cast<unsigned char>(a[i])) !=
        cgiMediaLower(static_cast<unsigned char>(b[i])))
      return 0;
  return 1;
}

static const char *cgiMediaSkipBlanks(const char *at) {
  while (cgiMediaBlank(static_cast<unsigned char>(*at))) at++;
  return at;
}

static const char *cgiMediaSkipToken(const char *at) {
  while (cgiIsTokenByte(static_cast<unsigned char>(*at))) at++;
  return at;
}

// Reads blanks, a type token, "/" and a subtype token from text into *m:
// 1, or 0 when text does not start so (or is null).
int cgiMediaTypeRead(const char *text, cgiMediaType *m) {
  if (!text) return 0;
  m->type = cgiMediaSkipBlanks(text);
  const char *slash = cgiMediaSkipToken(m->type);
  if (slash == m->type || *slash != '/') return 0;
  m->typeLength = static_cast<size_t>(slash - m->type);
  m->subtype = slash + 1;
  m->params = cgiMediaSkipToken(m->subtype);
  m->subtypeLength = static_cast<size_t>(m->params - m->subtype);
  return m->subtypeLength > 0;
}

// 1 when the two media types have the same type and subtype (any case).
int cgiMediaTypeSame(const cgiMediaType *a, const cgiMediaType *b) {
  return a->typeLength == b->typeLength && a->subtypeLength == b->subtypeLength &&
         cgiMediaSpanEq(a->type, b->type, a->typeLength) &&
         cgiMediaSpanEq(a->subtype, b->subtype, a->subtypeLength);
}

// Whether c may stand in a parameter value outside quotes: a lenient run
// that takes more than a token (boundaries hold "/", "=", ":"...).
static int cgiMediaBareByte(unsigned char c) {
  return c > 32 && c != 127 && c != ';' && c != '"' && c != '\\';
}

// Reads a parameter value at *at: a quoted string (a backslash takes the
// byte after it; no control byte but TAB) or a run of bare value bytes.
// Writes up to room bytes of it to out (when out is not null) and its whole
// length to *length: 1, or 0 for an empty run or a broken quoted string.
static int cgiMediaValue(const char **at, char *out, size_t room, size_t *length) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(*at);
  size_t n = 0;
  if (*s == '"') {
    for (s++; *s != '"'; s++) {
      if (*s == '\\') s++;
      if (*s == '\0' || (*s < 32 && *s != '\t') || *s == 127) return 0;
      if (out && n < room) out[n] = static_cast<char>(*s);
      n++;
    }
    s++;
  } else {
    for (; cgiMediaBareByte(*s); s++) {
      if (out && n < room) out[n] = static_cast<char>(*s);
      n++;
    }
    if (n == 0) return 0;
  }
  *at = reinterpret_cast<const char *>(s);
  *length = n;
  return 1;
}

// Finds the parameter called name (any case) among the parameters after the
// subtype: blanks, ";", blanks and, optionally (";;" is allowed), a token,
// "=" and a value.  1 with up to room bytes of its value in out and the
// whole length in *length; 0 when there is none; -1 when the parameters
// are malformed or name is there more than once.
int cgiMediaTypeParameter(const cgiMediaType *m, const char *name, char *out, size_t room,
                          size_t *length) {
  size_t nameLength = strlen(name);
  int found = 0;
  for (const char *at = m->params;;) {
    at = cgiMediaSkipBlanks(at);
    if (*at == '\0') return found;
    if (*at++ != ';') return -1;
    at = cgiMediaSkipBlanks(at);
    if (*at == ';' || *at == '\0') continue;
    const char *key = at;
    at = cgiMediaSkipToken(at);
    size_t keyLength = static_cast<size_t>(at - key);
    if (keyLength == 0 || *at++ != '=') return -1;
    int wanted = keyLength == nameLength && cgiMediaSpanEq(key, name, nameLength);
    size_t n;
    if (wanted && found) return -1;
    if (!cgiMediaValue(&at, wanted ? out : nullptr, room, &n)) return -1;
    if (wanted) {
      *length = n;
      found = 1;
    }
  }
}

// 1 when the request's CONTENT_TYPE has the media type of mediaType
// ("type/subtype"), whatever its parameters.
int cgiContentTypeIs(const char *mediaType) {
  cgiMediaType request, wanted;
  if (!cgiMediaTypeRead(cgiContentType, &request) || !cgiMediaTypeRead(mediaType, &wanted))
    return 0;
  const char *rest = cgiMediaSkipBlanks(request.params);
  return (*rest == '\0' || *rest == ';') && cgiMediaTypeSame(&request, &wanted);
}
}
