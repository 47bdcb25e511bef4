// SPDX-License-Identifier: MIT
// json.cpp: a streaming JSON writer to cgiOut that keeps the document
// well-formed: commas, colons, nesting, escaped strings and exact numbers.
#include <float.h>
#include <locale.h>
#include <math.h>
#include <string.h>

#include "internal.h"

namespace {

// What a string byte needs: nothing, an escape, or a check as UTF-8.
enum : unsigned char { cgiJsonPlain = 0, cgiJsonEscape = 1, cgiJsonHigh = 2 };

struct cgiJsonClassTable {
  unsigned char of[256];
  constexpr cgiJsonClassTable() : of() {
    for (int c = 0; c < 256; c++) {
      bool special = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
      of[c] = c >= 0x80 ? cgiJsonHigh : special ? cgiJsonEscape : cgiJsonPlain;
    }
  }
};

constexpr cgiJsonClassTable cgiJsonClass;

// The escapes of the control bytes 0 to 31.
const char cgiJsonControl[32][7] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};

// The writer: the open containers ('{' or '['), whether the innermost one
// already holds an element, whether a key waits for its value, whether the
// top-level value is complete, and the first error.
struct cgiJsonWriter {
  char open[CGI_JSON_MAX_DEPTH];
  int depth;
  int hasElement;
  int afterKey;
  int complete;
  cgiJsonResult error;
};

cgiJsonWriter cgiJson;

}  // namespace

extern "C" {

// Forgets the document in progress and any error.
void cgiJsonReset(void) {
  cgiJson.depth = 0;
  cgiJson.hasElement = 0;
  cgiJson.afterKey = 0;
  cgiJson.complete = 0;
  cgiJson.error = cgiJsonOk;
}

// Keeps the first error and gives it.
static cgiJsonResult cgiJsonFail(cgiJsonResult error) {
  if (cgiJson.error == cgiJsonOk) cgiJson.error = error;
  return cgiJson.error;
}

// Writes n bytes to cgiOut.
static void cgiJsonPut(const void *bytes, size_t n) {
  fwrite(bytes, 1, n, cgiOut);
}

// Checks that a value may come next, then the value's own argument (a
// result), and writes the comma before the value if one is due.
static cgiJsonResult cgiJsonBeforeValue(cgiJsonResult argument) {
  if (cgiJson.error != cgiJsonOk) return cgiJson.error;
  int inArray = cgiJson.depth > 0 && cgiJson.open[cgiJson.depth - 1] == '[';
  if (cgiJson.depth == 0 && cgiJson.complete) return cgiJsonFail(cgiJsonSecondValue);
  if (cgiJson.depth > 0 && !inArray && !cgiJson.afterKey)
    return cgiJsonFail(cgiJsonValueWithoutKey);
  if (argument != cgiJsonOk) return cgiJsonFail(argument);
  if (inArray && cgiJson.hasElement) putc(',', cgiOut);
  return cgiJsonOk;
}

// Records that a value, or a container's close, was written.
static cgiJsonResult cgiJsonAfterValue(void) {
  cgiJson.afterKey = 0;
  if (cgiJson.depth == 0)
    cgiJson.complete = 1;
  else
    cgiJson.hasElement = 1;
  return cgiJsonOk;
}

// The length of the well-formed UTF-8 sequence of 2 to 4 bytes at p, before
// end; or 0 with the length of the maximal subpart that begins at p (the
// bytes that one U+FFFD replaces) in *bad.
static int cgiUtf8Sequence(const unsigned char *p, const unsigned char *end, int *bad) {
  unsigned char c = p[0], low = 0x80, high = 0xBF;
  int need;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) low = 0x90;   // no overlong forms
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  for (int i = 1; i <= need; i++) {
    if (p + i >= end || p[i] < low || p[i] > high) {
      *bad = i;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return need + 1;
}

// Writes the escape of an ASCII byte that cannot stand as it is.
static void cgiJsonEscapeByte(unsigned char c) {
  switch (c) {
    case '"':
      return cgiJsonPut("\\\"", 2);
    case '\\':
      return cgiJsonPut("\\\\", 2);
    case '<':
      return cgiJsonPut("\\u003c", 6);
    case '>':
      return cgiJsonPut("\\u003e", 6);
    case '&':
      return cgiJsonPut("\\u0026", 6);
    default:
      return cgiJsonPut(cgiJsonControl[c], strlen(cgiJsonControl[c]));
  }
}

// Writes the n bytes at text as a JSON string in quotes.  Runs of bytes that
// stand as they are (plain ASCII and well-formed UTF-8 other than U+2028 and
// U+2029) are written whole.
static void cgiJsonWriteString(const char *text, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + n, *run = p;
  putc('"', cgiOut);
  while (p < end) {
    while (end - p >= 4 && (cgiJsonClass.of[p[0]] | cgiJsonClass.of[p[1]] | cgiJsonClass.of[p[2]] |
                            cgiJsonClass.of[p[3]]) == cgiJsonPlain)
      p += 4;
    if (p == end) break;
    unsigned char kind = cgiJsonClass.of[*p];
    if (kind == cgiJsonPlain) {
      p++;
      continue;
    }
    int length = 1, bad = 0;
    if (kind == cgiJsonHigh) {
      length = cgiUtf8Sequence(p, end, &bad);
      int separator = length == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
      if (length && !separator) {
        p += length;
        continue;
      }
    }
    cgiJsonPut(run, static_cast<size_t>(p - run));
    if (kind == cgiJsonEscape) {
      cgiJsonEscapeByte(*p);
    } else if (length) {
      cgiJsonPut(p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
    } else {
      cgiJsonPut("\xEF\xBF\xBD", 3);
      length = bad;
    }
    p += length;
    run = p;
  }
  cgiJsonPut(run, static_cast<size_t>(p - run));
  putc('"', cgiOut);
}

// Checks a text argument: not null, and a length of 0 or more.
static cgiJsonResult cgiJsonCheckText(const char *text, int length) {
  return text && length >= 0 ? cgiJsonOk : cgiJsonBadText;
}

// Writes a container's opening byte and enters it.
static cgiJsonResult cgiJsonOpen(char kind) {
  cgiJsonResult result =
      cgiJsonBeforeValue(cgiJson.depth == CGI_JSON_MAX_DEPTH ? cgiJsonTooDeep : cgiJsonOk);
  if (result != cgiJsonOk) return result;
  putc(kind, cgiOut);
  cgiJson.open[cgiJson.depth++] = kind;
  cgiJson.hasElement = 0;
  cgiJson.afterKey = 0;
  return cgiJsonOk;
}

// Leaves the innermost container, which must be of kind, and writes close.
static cgiJsonResult cgiJsonClose(char kind, char close) {
  if (cgiJson.error != cgiJsonOk) return cgiJson.error;
  if (cgiJson.depth == 0 || cgiJson.open[cgiJson.depth - 1] != kind)
    return cgiJsonFail(cgiJsonMismatchedClose);
  if (cgiJson.afterKey) return cgiJsonFail(cgiJsonKeyWithoutValue);
  putc(close, cgiOut);
  cgiJson.depth--;
  return cgiJsonAfterValue();
}

// Opens an object.
cgiJsonResult cgiJsonObjectOpen(void) {
  return cgiJsonOpen('{');
}

// Closes the innermost object.
cgiJsonResult cgiJsonObjectClose(void) {
  return cgiJsonClose('{', '}');
}

// Opens an array.
cgiJsonResult cgiJsonArrayOpen(void) {
  return cgiJsonOpen('[');
}

// Closes the innermost array.
cgiJsonResult cgiJsonArrayClose(void) {
  return cgiJsonClose('[', ']');
}

// Writes a key of length bytes and the colon after it.
cgiJsonResult cgiJsonKeyLength(const char *key, int length) {
  if (cgiJson.error != cgiJsonOk) return cgiJson.error;
  if (cgiJson.depth == 0 || cgiJson.open[cgiJson.depth - 1] != '{')
    return cgiJsonFail(cgiJsonKeyOutsideObject);
  if (cgiJson.afterKey) return cgiJsonFail(cgiJsonKeyWithoutValue);
  if (cgiJsonCheckText(key, length) != cgiJsonOk) return cgiJsonFail(cgiJsonBadText);
  if (cgiJson.hasElement) putc(',', cgiOut);
  cgiJsonWriteString(key, static_cast<size_t>(length));
  putc(':', cgiOut);
  cgiJson.afterKey = 1;
  return cgiJsonOk;
}

// Writes a key up to its NUL.
cgiJsonResult cgiJsonKey(const char *key) {
  if (!key) return cgiJsonKeyLength(key, 0);
  size_t length = strlen(key);
  if (length > 0x7fffffff) return cgiJsonKeyLength(key, -1);
  return cgiJsonKeyLength(key, static_cast<int>(length));
}

// Writes a string value of length bytes.
cgiJsonResult cgiJsonStringLength(const char *text, int length) {
  cgiJsonResult result = cgiJsonBeforeValue(cgiJsonCheckText(text, length));
  if (result != cgiJsonOk) return result;
  cgiJsonWriteString(text, static_cast<size_t>(length));
  return cgiJsonAfterValue();
}

// Writes a string value up to its NUL.
cgiJsonResult cgiJsonString(const char *text) {
  cgiJsonResult result = cgiJsonBeforeValue(cgiJsonCheckText(text, 0));
  if (result != cgiJsonOk) return result;
  cgiJsonWriteString(text, strlen(text));
  return cgiJsonAfterValue();
}

// Writes an integer value.
cgiJsonResult cgiJsonInteger(long long value) {
  cgiJsonResult result = cgiJsonBeforeValue(cgiJsonOk);
  if (result != cgiJsonOk) return result;
  fprintf(cgiOut, "%lld", value);
  return cgiJsonAfterValue();
}

// Formats value in the fewest significant digits that read back as exactly
// value, in the current locale.  A normal double that some text of 15 digits
// or fewer reads back as is formatted exactly so by "%.15g" (its precision,
// under 16 digits, never rounds that text away); only subnormal doubles,
// with fewer bits, can need a search from one digit up.
static void cgiJsonFormatDouble(double value, char *text, size_t size) {
  int digits = value != 0 && fabs(value) < DBL_MIN ? 1 : 15;
  for (; digits < 17; digits++) {
    snprintf(text, size, "%.*g", digits, value);
    if (strtod(text, nullptr) == value) return;
  }
  snprintf(text, size, "%.17g", value);
}

// Replaces the locale's decimal point in text, if it is not ".", with ".".
static void cgiJsonDecimalPoint(char *text) {
  const char *point = localeconv()->decimal_point;
  if (!point || !*point || strcmp(point, ".") == 0) return;
  char *at = strstr(text, point);
  if (!at) return;
  size_t length = strlen(point);
  *at = '.';
  memmove(at + 1, at + length, strlen(at + length) + 1);
}

// Writes a finite double value in its shortest exact form.
cgiJsonResult cgiJsonDouble(double value) {
  cgiJsonResult result = cgiJsonBeforeValue(isfinite(value) ? cgiJsonOk : cgiJsonNotFinite);
  if (result != cgiJsonOk) return result;
  char text[64];
  cgiJsonFormatDouble(value, text, sizeof text);
  cgiJsonDecimalPoint(text);
  fputs(text, cgiOut);
  return cgiJsonAfterValue();
}

// Writes true or false.
cgiJsonResult cgiJsonBoolean(int value) {
  cgiJsonResult result = cgiJsonBeforeValue(cgiJsonOk);
  if (result != cgiJsonOk) return result;
  fputs(value ? "true" : "false", cgiOut);
  return cgiJsonAfterValue();
}

// Writes null.
cgiJsonResult cgiJsonNull(void) {
  cgiJsonResult result = cgiJsonBeforeValue(cgiJsonOk);
  if (result != cgiJsonOk) return result;
  fputs("null", cgiOut);
  return cgiJsonAfterValue();
}

// Gives whether one complete document was written without error, and starts
// afresh.
cgiJsonResult cgiJsonEnd(void) {
  cgiJsonResult result = cgiJson.error;
  if (result == cgiJsonOk && (!cgiJson.complete || cgiJson.depth != 0)) result = cgiJsonIncomplete;
  cgiJsonReset();
  return result;
}
}
