// SPDX-License-Identifier: MIT
// body.cpp: the request body read whole and kept until the request ends,
// and URL-encoded form bodies decoded on the application's request.
#include <limits.h>
#include <string.h>

#include "internal.h"

extern "C" {

int cgiBodyTaken = 0;

// The body that cgiBodyRead kept (NUL-terminated), or null; and the result
// of a read that failed after it had taken bytes from cgiIn (0 when none).
static char *cgiBodyData = nullptr;
static int cgiBodyLength = 0;
static cgiBodyResult cgiBodyFailure = cgiBodyOk;
static int cgiFormBodyDecoded = 0;
static char *cgiFormBodyText = nullptr;  // a body decoded where it was read

// Reads CONTENT_LENGTH: its value (saturated at INT_MAX), or -1 when the
// request has none or it is not a decimal number (blanks around it allowed).
static int cgiBodyAnnounced(void) {
  const char *text = cgiRequestVariable("CONTENT_LENGTH");
  if (!text) return -1;
  while (*text == ' ' || *text == '\t') text++;
  if (*text < '0' || *text > '9') return -1;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; text++)
    if ((value = value * 10 + (*text - '0')) > INT_MAX) value = INT_MAX;
  while (*text == ' ' || *text == '\t') text++;
  return *text ? -1 : static_cast<int>(value);
}

// Reads exactly length bytes from cgiIn into a new block with a NUL after
// them.
static cgiBodyResult cgiBodyReadExact(int length) {
  char *data = static_cast<char *>(cgiMalloc(static_cast<size_t>(length) + 1));
  if (!data) return cgiBodyNoMemory;
  cgiBodyTaken = 1;
  if (fread(data, 1, static_cast<size_t>(length), cgiIn) != static_cast<size_t>(length)) {
    free(data);
    return cgiBodyShortRead;
  }
  data[length] = '\0';
  cgiBodyData = data;
  cgiBodyLength = length;
  return cgiBodyOk;
}

// Reads cgiIn to its end, at most limit bytes, into blocks that double in
// size; more than limit bytes is cgiBodyTooLarge.
static cgiBodyResult cgiBodyReadToEnd(int limit) {
  size_t room = 4096, length = 0, most = static_cast<size_t>(limit);
  char *data = static_cast<char *>(cgiMalloc(room + 1));
  if (!data) return cgiBodyNoMemory;
  cgiBodyTaken = 1;
  for (;;) {
    // As much as the block holds, but never more than limit + 1 bytes in all.
    size_t want = room - length < most + 1 - length ? room - length : most + 1 - length;
    size_t got = fread(data + length, 1, want, cgiIn);
    length += got;
    if (length > most) break;
    if (got < want) {
      if (length == 0) break;
      data[length] = '\0';
      cgiBodyData = data;
      cgiBodyLength = static_cast<int>(length);
      return cgiBodyOk;
    }
    if (length < room) continue;
    char *larger = static_cast<char *>(cgiMalloc(2 * room + 1));
    if (!larger) {
      free(data);
      return cgiBodyNoMemory;
    }
    memcpy(larger, data, length);
    free(data);
    data = larger;
    room *= 2;
  }
  free(data);
  return length ? cgiBodyTooLarge : cgiBodyNone;
}

// Reads the body: CONTENT_LENGTH bytes, or cgiIn to its end when a
// Transfer-Encoding came without CONTENT_LENGTH.  A failure after bytes were
// taken from cgiIn is kept as the result of every later read.
static cgiBodyResult cgiBodyFetch(int limit) {
  int announced = cgiBodyAnnounced();
  cgiBodyResult result;
  if (announced < 0 && cgiRequestVariable("HTTP_TRANSFER_ENCODING"))
    result = cgiBodyReadToEnd(limit);
  else if (announced <= 0)
    result = cgiBodyNone;
  else if (announced > limit)
    result = cgiBodyTooLarge;
  else
    result = cgiBodyReadExact(announced);
  if (result != cgiBodyOk && cgiBodyTaken) cgiBodyFailure = result;
  return result;
}

// Gives the request body, reading it at the first call.
cgiBodyResult cgiBodyRead(int limit, const char **data, int *length) {
  if (limit < 0) limit = 0;
  cgiBodyResult result = cgiBodyOk;
  if (!cgiBodyData) {
    if (cgiBodyFailure) return cgiBodyFailure;
    if (cgiBodyTaken) return cgiBodyConsumed;
    result = cgiBodyFetch(limit);
    if (result != cgiBodyOk) return result;
  }
  if (cgiBodyLength > limit) return cgiBodyTooLarge;
  if (data) *data = cgiBodyData;
  if (length) *length = cgiBodyLength;
  return result;
}

// Decodes a URL-encoded form body that the driver left unread because its
// content type has parameters: a copy of the body that cgiBodyRead kept, or
// else the body read as cgiBodyRead reads it, decoded where it stands (so
// that the body is held once) and kept for the entries until teardown.
cgiFormDecodeResult cgiFormDecodeBody(void) {
  if (cgiFormBodyDecoded || !cgiStrEqNc(cgiRequestMethod, "post") ||
      !cgiContentTypeIs("application/x-www-form-urlencoded"))
    return cgiFormDecodeNone;
  int kept = cgiBodyData != nullptr;
  if (!kept) {
    if (cgiBodyTaken || cgiBodyFailure) return cgiFormDecodeNone;
    cgiBodyResult read = cgiBodyFetch(INT_MAX);
    if (read == cgiBodyNoMemory) return cgiFormDecodeNoMemory;
    if (read == cgiBodyShortRead) return cgiFormDecodeShortRead;
    if (read != cgiBodyOk) return cgiFormDecodeNone;
  }
  cgiFormBodyDecoded = 1;
  cgiParseResult result;
  if (kept) {
    result = cgiParseFormInput(cgiBodyData, cgiBodyLength);
  } else {
    cgiFormBodyText = cgiBodyData;
    result = cgiParseFormText(cgiFormBodyText, static_cast<size_t>(cgiBodyLength));
    cgiBodyData = nullptr;
    cgiBodyLength = 0;
  }
  return result == cgiParseNoMemory ? cgiFormDecodeNoMemory : cgiFormDecodeOk;
}

// Releases the kept body and the decoded one, and forgets that the body was
// read.
void cgiBodyFree(void) {
  free(cgiBodyData);
  free(cgiFormBodyText);
  cgiBodyData = cgiFormBodyText = nullptr;
  cgiBodyLength = 0;
  cgiBodyFailure = cgiBodyOk;
  cgiBodyTaken = 0;
  cgiFormBodyDecoded = 0;
}
}
