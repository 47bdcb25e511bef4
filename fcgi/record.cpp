// SPDX-License-Identifier: MIT
// record.cpp: FastCGI records and name-value pairs, read and written.  Every
// length read from the wire is checked against the bytes actually there
// before anything is read or allocated for it.
#include <stdlib.h>
#include <string.h>

#include "fcgi.h"

extern "C" {

// Reads the 8-byte record header at data.
void cgiFcgiHeaderRead(const unsigned char *data, cgiFcgiHeader *h) {
  h->version = data[0];
  h->type = data[1];
  h->id = data[2] << 8 | data[3];
  h->length = data[4] << 8 | data[5];
  h->padding = data[6];
}

// Writes a version 1 record header to out.
void cgiFcgiHeaderWrite(unsigned char *out, int type, int id, int length, int padding) {
  out[0] = 1;
  out[1] = static_cast<unsigned char>(type);
  out[2] = static_cast<unsigned char>(id >> 8);
  out[3] = static_cast<unsigned char>(id);
  out[4] = static_cast<unsigned char>(length >> 8);
  out[5] = static_cast<unsigned char>(length);
  out[6] = static_cast<unsigned char>(padding);
  out[7] = 0;
}

// Reads one pair length at data[*at], at most size: 1 with the length in
// *length and *at past it, 0 when the bytes end inside it.
static int cgiFcgiLengthRead(const unsigned char *data, size_t size, size_t *at, size_t *length) {
  if (*at >= size) return 0;
  const unsigned char *p = data + *at;
  if (!(p[0] & 0x80)) {
    *length = p[0];
    *at += 1;
    return 1;
  }
  if (size - *at < 4) return 0;
  *length = static_cast<size_t>(p[0] & 0x7f) << 24 | static_cast<size_t>(p[1]) << 16 |
            static_cast<size_t>(p[2]) << 8 | p[3];
  *at += 4;
  return 1;
}

// Reads the name-value pair at data[*at] of the size bytes: 1 with the
// offsets and lengths of its name and value and *at past it, 0 when *at is
// at the end, -1 when the pair is cut short or its lengths run past the end.
int cgiFcgiPairNext(const unsigned char *data, size_t size, size_t *at, size_t *nameAt,
                    size_t *nameLength, size_t *valueAt, size_t *valueLength) {
  if (*at >= size) return 0;
  size_t p = *at;
  if (!cgiFcgiLengthRead(data, size, &p, nameLength) ||
      !cgiFcgiLengthRead(data, size, &p, valueLength))
    return -1;
  if (*nameLength > size - p || *valueLength > size - p - *nameLength) return -1;
  *nameAt = p;
  *valueAt = p + *nameLength;
  *at = *valueAt + *valueLength;
  return 1;
}

// Writes a pair of a short name and value (each under 128 bytes) to out;
// gives the bytes written.
size_t cgiFcgiPairWrite(unsigned char *out, const char *name, const char *value) {
  size_t n = strlen(name), v = strlen(value);
  out[0] = static_cast<unsigned char>(n);
  out[1] = static_cast<unsigned char>(v);
  memcpy(out + 2, name, n);
  memcpy(out + 2 + n, value, v);
  return 2 + n + v;
}

// The content of the FCGI_GET_VALUES_RESULT for the query's pairs, written
// to out (room for at least 128 bytes): each variable this process knows,
// once, however often asked; the others left out.  A malformed query gets
// the pairs before the fault.  Gives the content's length.
size_t cgiFcgiValuesAnswer(const unsigned char *query, size_t size, unsigned char *out,
                           int maxConns) {
  char conns[16];
  snprintf(conns, sizeof conns, "%d", maxConns);
  struct {
    const char *name, *value;
    int given;
  } known[] = {
      {"FCGI_MAX_CONNS", conns, 0}, {"FCGI_MAX_REQS", conns, 0}, {"FCGI_MPXS_CONNS", "0", 0}};
  size_t at = 0, nameAt, nameLength, valueAt, valueLength, written = 0;
  while (cgiFcgiPairNext(query, size, &at, &nameAt, &nameLength, &valueAt, &valueLength) == 1) {
    for (auto &k : known)
      if (!k.given && strlen(k.name) == nameLength &&
          memcmp(query + nameAt, k.name, nameLength) == 0) {
        written += cgiFcgiPairWrite(out + written, k.name, k.value);
        k.given = 1;
      }
  }
  return written;
}

// Whether a parameter's name can stand before the '=' of a "NAME=value"
// text: not empty, no '=' and no NUL.
static int cgiFcgiNameUsable(const unsigned char *name, size_t length) {
  return length > 0 && !memchr(name, '=', length) && !memchr(name, '\0', length);
}

// The request's parameters as a null-terminated array of "NAME=value"
// texts, in one block that one free releases; a name that cannot stand
// before '=' is left out.  Null when the pairs are malformed, more than
// maxCount, or memory runs out.
char **cgiFcgiParamTexts(const unsigned char *pairs, size_t size, int maxCount) {
  size_t at = 0, nameAt, nameLength, valueAt, valueLength, bytes = 0;
  int count = 0, found;
  while ((found = cgiFcgiPairNext(pairs, size, &at, &nameAt, &nameLength, &valueAt,
                                  &valueLength)) == 1) {
    if (!cgiFcgiNameUsable(pairs + nameAt, nameLength)) continue;
    if (++count > maxCount) return nullptr;
    bytes += nameLength + valueLength + 2;
  }
  if (found < 0) return nullptr;
  size_t table = (static_cast<size_t>(count) + 1) * sizeof(char *);
  char **texts = static_cast<char **>(malloc(table + bytes));
  if (!texts) return nullptr;
  char *text = reinterpret_cast<char *>(texts) + table;
  int i = 0;
  at = 0;
  while (cgiFcgiPairNext(pairs, size, &at, &nameAt, &nameLength, &valueAt, &valueLength) == 1) {
    if (!cgiFcgiNameUsable(pairs + nameAt, nameLength)) continue;
    texts[i++] = text;
    memcpy(text, pairs + nameAt, nameLength);
    text[nameLength] = '=';
    memcpy(text + nameLength + 1, pairs + valueAt, valueLength);
    text[nameLength + 1 + valueLength] = '\0';
    text += nameLength + valueLength + 2;
  }
  texts[i] = nullptr;
  return texts;
}
}
