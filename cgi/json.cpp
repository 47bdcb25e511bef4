// SPDX-License-Identifier: MIT
// json.cpp: a streaming JSON writer to cgiOut that keeps the document
// well-formed: commas, colons, nesting, escaped strings and exact numbers.
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "internal.h"

namespace {

// The escape of each ASCII byte that needs one (length 0 for the others),
// each in 8 bytes so that it is copied as 8 fixed bytes.
struct cgiJsonEscapeTable {
  char text[128][8];
  unsigned char length[128];
  constexpr cgiJsonEscapeTable() : text(), length() {
    const char hex[] = "0123456789abcdef";
    for (int c = 0; c < 128; c++) {
      char shortForm = c == '"'    ? '"'
                       : c == '\\' ? '\\'
                       : c == '\b' ? 'b'
                       : c == '\t' ? 't'
                       : c == '\n' ? 'n'
                       : c == '\f' ? 'f'
                       : c == '\r' ? 'r'
                                   : 0;
      text[c][0] = '\\';
      if (shortForm) {
        text[c][1] = shortForm;
        length[c] = 2;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        const char unicode[] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
        for (int i = 0; i < 5; i++) text[c][1 + i] = unicode[i];
        length[c] = 6;
      }
    }
  }
};

constexpr cgiJsonEscapeTable cgiJsonEscapes;

// What a byte of 128 or more may begin: the length of a UTF-8 sequence that
// it leads (0: none), and the range of the byte after it, which rules out
// overlong forms, surrogates and code points above U+10FFFF (Unicode's
// table of well-formed byte sequences).  The other bytes after it lie in
// 80 to BF.
struct cgiJsonLeadTable {
  unsigned char length[256], low[256], high[256];
  constexpr cgiJsonLeadTable() : length(), low(), high() {
    for (int c = 0xC2; c <= 0xF4; c++) {
      length[c] = c <= 0xDF ? 2 : c <= 0xEF ? 3 : 4;
      low[c] = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      high[c] = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    }
  }
};

constexpr cgiJsonLeadTable cgiJsonLeads;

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
  int length = cgiJsonLeads.length[p[0]];
  unsigned char low = cgiJsonLeads.low[p[0]], high = cgiJsonLeads.high[p[0]];
  if (length == 0) {
    *bad = 1;
    return 0;
  }
  for (int i = 1; i < length; i++) {
    if (p + i >= end || p[i] < low || p[i] > high) {
      *bad = i;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

#ifdef __SSE2__
// Sixteen bytes at once with SSE2 (every x86-64 processor has it).  Each
// test gives a vector of bytes 0xFF (true) or 0 (false).

// Bytes of x from low to high (unsigned): x - low, moved down by 128, is a
// signed byte below high - low - 127 exactly then.
static inline __m128i cgiJsonIn(__m128i x, int low, int high) {
  __m128i moved = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(low - 128)));
  return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(high - low - 127)));
}

// Bytes of x equal to c.
static inline __m128i cgiJsonIs(__m128i x, int c) {
  return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c)));
}

// One bit for each byte of a test, the first byte's lowest.
static inline unsigned cgiJsonBits(__m128i test) {
  return static_cast<unsigned>(_mm_movemask_epi8(test));
}

// The bytes of x, 16 from a sequence boundary, that start or break a
// sequence that is not well-formed UTF-8 or is U+2028 or U+2029 (nonzero
// when there is one); and in *cut the lead bytes of sequences that run past
// the 16 bytes.  Each continuation byte must be where a lead byte puts one,
// and the byte after E0, ED, F0 and F4 in its narrower range.
static inline unsigned cgiJsonUtf8Faults(__m128i x, unsigned *cut) {
  __m128i continuation = cgiJsonIn(x, 0x80, 0xBF);
  __m128i lead3 = cgiJsonIn(x, 0xE0, 0xEF), lead4 = cgiJsonIn(x, 0xF0, 0xF4);
  __m128i lead = _mm_or_si128(cgiJsonIn(x, 0xC2, 0xDF), _mm_or_si128(lead3, lead4));
  __m128i longer = _mm_or_si128(lead3, lead4);
  __m128i expected = _mm_or_si128(_mm_slli_si128(lead, 1), _mm_slli_si128(longer, 2));
  expected = _mm_or_si128(expected, _mm_slli_si128(lead4, 3));
  __m128i before = _mm_slli_si128(x, 1);
  __m128i narrow =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(cgiJsonIs(before, 0xE0), cgiJsonIn(x, 0x80, 0x9F)),
                                _mm_and_si128(cgiJsonIs(before, 0xED), cgiJsonIn(x, 0xA0, 0xBF))),
                   _mm_or_si128(_mm_and_si128(cgiJsonIs(before, 0xF0), cgiJsonIn(x, 0x80, 0x8F)),
                                _mm_and_si128(cgiJsonIs(before, 0xF4), cgiJsonIn(x, 0x90, 0xBF))));
  __m128i separator =
      _mm_and_si128(_mm_and_si128(cgiJsonIs(_mm_slli_si128(x, 2), 0xE2), cgiJsonIs(before, 0x80)),
                    cgiJsonIn(x, 0xA8, 0xA9));
  __m128i stray = _mm_andnot_si128(_mm_or_si128(continuation, lead), cgiJsonIn(x, 0x80, 0xFF));
  *cut =
      (cgiJsonBits(lead) & 0x8000) | (cgiJsonBits(longer) & 0xC000) | (cgiJsonBits(lead4) & 0xE000);
  return cgiJsonBits(_mm_or_si128(_mm_or_si128(_mm_xor_si128(expected, continuation), narrow),
                                  _mm_or_si128(separator, stray)));
}

// The number of bytes at p, at a sequence boundary, up to 16, that can be
// copied as they stand; *stop is set when the byte after them cannot be (a
// control byte, one of " & < > \, or a byte of 128 or more when the bytes of
// 128 or more are not all well-formed UTF-8 other than U+2028 and U+2029).
// When it is clear, the bytes after them begin a well-formed sequence that
// runs past the 16 bytes.
static inline int cgiJsonPlainVector(const unsigned char *p, int *stop) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i escape = _mm_or_si128(cgiJsonIn(x, 0, 0x1F), cgiJsonIs(x, '\\'));
  escape = _mm_or_si128(escape, _mm_or_si128(cgiJsonIs(x, '"'), cgiJsonIs(x, '&')));
  escape = _mm_or_si128(escape, _mm_or_si128(cgiJsonIs(x, '<'), cgiJsonIs(x, '>')));
  unsigned attention = cgiJsonBits(escape), high = cgiJsonBits(x), cut = 0;
  if (high && cgiJsonUtf8Faults(x, &cut)) attention |= high, cut = 0;
  // A sequence cut off by the end of the 16 bytes is whole in the next 16.
  unsigned either = attention | cut;
  *stop = (attention & (either & -either)) != 0;
  return either ? __builtin_ctz(either) : 16;
}
#else
// Sixteen bytes at once where the compiler can (these vectors map to NEON,
// for one, or to plain words).
typedef unsigned char cgiJsonVector __attribute__((vector_size(16)));

// The number of bytes at p, up to 16, before the first that cannot be
// copied as it stands (a byte of 128 or more, to be checked as UTF-8, a
// control byte, or one of " & < > \), and in *stop whether there is one.  " and & differ only in
// the bit of value 4, < and > in the bit of value 2, so each pair is one test.
static inline int cgiJsonPlainVector(const unsigned char *p, int *stop) {
  cgiJsonVector x;
  memcpy(&x, p, sizeof x);
  cgiJsonVector outside = static_cast<cgiJsonVector>(x - 0x20) >= 0x60;
  cgiJsonVector attention = outside | ((x | 4) == '&') | ((x | 2) == '>') | (x == '\\');
  uint64_t half[2];
  memcpy(half, &attention, sizeof half);
  for (int i = 0; i < 2; i++) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    half[i] = __builtin_bswap64(half[i]);
#endif
    *stop = half[i] != 0;
    if (half[i]) return i * 8 + __builtin_ctzll(half[i]) / 8;
  }
  return 16;
}
#endif

// The number of bytes from p on, before end, that can be copied as they
// stand, up to 16, as cgiJsonPlainVector gives it; fewer bytes than 16 are
// checked with blanks after them.
static inline int cgiJsonPlainBytes(const unsigned char *p, const unsigned char *end, int *stop) {
  if (end - p >= 16) return cgiJsonPlainVector(p, stop);
  unsigned char tail[16];
  memset(tail, ' ', sizeof tail);
  memcpy(tail, p, static_cast<size_t>(end - p));
  int plain = cgiJsonPlainVector(tail, stop);
  *stop = *stop && plain < end - p;
  return plain < end - p ? plain : static_cast<int>(end - p);
}

// The output of one string, gathered so that its many short pieces cost a
// copy each rather than a stdio call each.  Long runs go to stdio directly.
struct cgiJsonBuffer {
  char bytes[8192];
  size_t used;
};

// Writes out what the buffer holds.
static void cgiJsonFlush(cgiJsonBuffer *b) {
  cgiJsonPut(b->bytes, b->used);
  b->used = 0;
}

// Appends n bytes to the output.
static inline void cgiJsonAppend(cgiJsonBuffer *b, const void *data, size_t n) {
  if (n > sizeof b->bytes - b->used) cgiJsonFlush(b);
  if (n >= sizeof b->bytes / 4) {
    cgiJsonFlush(b);
    cgiJsonPut(data, n);
    return;
  }
  memcpy(b->bytes + b->used, data, n);
  b->used += n;
}

// Appends the n bytes of a run at data, before end.  A run of up to 64
// bytes, with as many to read and room for them rounded up to 16, is copied
// in pieces of 16 fixed bytes (the bytes after the run are overwritten
// later), which costs less than a copy of any length.
static inline void cgiJsonAppendRun(cgiJsonBuffer *b, const unsigned char *data, size_t n,
                                    const unsigned char *end) {
  size_t pieces = (n + 15) & ~static_cast<size_t>(15);
  if (pieces <= 64 && static_cast<size_t>(end - data) >= pieces &&
      sizeof b->bytes - b->used >= pieces) {
    for (size_t i = 0; i < pieces; i += 16) memcpy(b->bytes + b->used + i, data + i, 16);
    b->used += n;
    return;
  }
  cgiJsonAppend(b, data, n);
}

// Appends the escape of an ASCII byte that cannot stand as it is.
static inline void cgiJsonEscapeByte(cgiJsonBuffer *b, unsigned char c) {
  if (sizeof b->bytes - b->used < 8) cgiJsonFlush(b);
  memcpy(b->bytes + b->used, cgiJsonEscapes.text[c], 8);
  b->used += cgiJsonEscapes.length[c];
}

// 1 when the well-formed sequence of length bytes at p is U+2028 or U+2029.
static inline int cgiJsonSeparator(const unsigned char *p, int length) {
  return length == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
}

// The number of bytes from p on, before end, that are well-formed UTF-8
// sequences other than U+2028 and U+2029, one after another.
static int cgiJsonUtf8Plain(const unsigned char *p, const unsigned char *end) {
  const unsigned char *start = p;
  int bad;
  while (p < end && *p >= 0x80) {
    int length = cgiUtf8Sequence(p, end, &bad);
    if (!length || cgiJsonSeparator(p, length)) break;
    p += length;
  }
  return static_cast<int>(p - start);
}

// Writes the n bytes at text as a JSON string in quotes.  Runs of bytes that
// stand as they are (plain ASCII and well-formed UTF-8 other than U+2028 and
// U+2029) are copied whole.
static void cgiJsonWriteString(const char *text, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + n, *run = p;
  cgiJsonBuffer b;
  b.used = 0;
  cgiJsonAppend(&b, "\"", 1);
  while (p < end) {
    int stop, plain = cgiJsonPlainBytes(p, end, &stop);
    p += plain;
    if (!stop) continue;
    if (*p >= 0x80 && (plain = cgiJsonUtf8Plain(p, end)) > 0) {
      p += plain;
      continue;
    }
    cgiJsonAppendRun(&b, run, static_cast<size_t>(p - run), end);
    int length = 1, bad;
    if (*p < 0x80) {
      cgiJsonEscapeByte(&b, *p);
    } else if ((length = cgiUtf8Sequence(p, end, &bad)) > 0) {
      cgiJsonAppend(&b, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
    } else {
      cgiJsonAppend(&b, "\xEF\xBF\xBD", 3);
      length = bad;
    }
    p += length;
    run = p;
  }
  cgiJsonAppend(&b, run, static_cast<size_t>(p - run));
  cgiJsonAppend(&b, "\"", 1);
  cgiJsonFlush(&b);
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

// A double in decimal: value = (sign) d.ddd... x 10^exponent, with count
// significant digits (ASCII).
typedef struct {
  char digits[24];
  int count;
  int exponent;
  int negative;
} cgiJsonDecimal;

// Fills d with value correctly rounded to precision significant digits.
// snprintf rounds; the digits and the exponent are taken from its "%e" text,
// whatever decimal point the locale puts between them.
static void cgiJsonRound(double value, int precision, cgiJsonDecimal *d) {
  char text[64];
  snprintf(text, sizeof text, "%.*e", precision - 1, value);
  const char *p = text;
  d->negative = *p == '-';
  d->count = 0;
  for (; *p && *p != 'e'; p++)
    if (*p >= '0' && *p <= '9') d->digits[d->count++] = *p;
  d->exponent = atoi(p + 1);
}

// 1 when d reads back as exactly value.  The text has no decimal point
// ("-7291e-7"), so strtod reads it the same in every locale.
static int cgiJsonReadsBack(const cgiJsonDecimal *d, double value) {
  char text[64];
  snprintf(text, sizeof text, "%s%.*se%d", d->negative ? "-" : "", d->count, d->digits,
           d->exponent - (d->count - 1));
  return strtod(text, nullptr) == value;
}

// Adds one unit in the last digit of d.
static void cgiJsonRoundUp(cgiJsonDecimal *d) {
  int i = d->count - 1;
  while (i >= 0 && d->digits[i] == '9') d->digits[i--] = '0';
  if (i >= 0) {
    d->digits[i]++;
  } else {
    d->digits[0] = '1';
    d->exponent++;
  }
}

// Fills d with the fewest significant digits that read back as exactly
// value.  When some text of 15 digits or fewer reads back as a normal
// double, that double rounded to 15 digits is that text (a double holds more
// than 15 digits), so the search starts there; subnormal doubles hold fewer
// and start from one digit.  The doubles read back from an interval around
// value; at a power of two the interval reaches twice as far above as below,
// where the nearest text below can fail while the one above reads back.
static void cgiJsonShortest(double value, cgiJsonDecimal *d) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  int exponentBits = static_cast<int>(bits >> 52 & 0x7FF);
  int powerOfTwo = exponentBits > 1 && (bits & 0xFFFFFFFFFFFFFull) == 0;
  for (int precision = exponentBits == 0 ? 1 : 15; precision < 17; precision++) {
    cgiJsonRound(value, precision, d);
    if (cgiJsonReadsBack(d, value)) return;
    if (powerOfTwo) {
      cgiJsonRoundUp(d);
      if (cgiJsonReadsBack(d, value)) return;
    }
  }
  cgiJsonRound(value, 17, d);
}

// The number of digits before the decimal point up to which a double is
// written without an exponent.  JavaScript goes up to 21; beyond 18, a whole
// number would look like an integer that many parsers cannot hold in 64 bits.
#define CGI_JSON_PLAIN_DIGITS 18

// Writes d laid out as JavaScript writes numbers: plain decimals from 1e-6
// up to below 1e18 ("0.000001", "123.5", "100"), an exponent otherwise
// ("1e-7", "1e+18", "1.5e+300").
static void cgiJsonWriteDecimal(const cgiJsonDecimal *d) {
  char text[64], *out = text;
  int count = d->count, point = d->exponent + 1;
  while (count > 1 && d->digits[count - 1] == '0') count--;
  if (d->negative) *out++ = '-';
  if (count <= point && point <= CGI_JSON_PLAIN_DIGITS) {
    memcpy(out, d->digits, count);
    memset(out + count, '0', point - count);
    out += point;
  } else if (0 < point && point <= CGI_JSON_PLAIN_DIGITS) {
    memcpy(out, d->digits, point);
    out[point] = '.';
    memcpy(out + point + 1, d->digits + point, count - point);
    out += count + 1;
  } else if (-6 < point && point <= 0) {
    memcpy(out, "0.000000", 2 - point);
    memcpy(out + 2 - point, d->digits, count);
    out += 2 - point + count;
  } else {
    *out++ = d->digits[0];
    if (count > 1) {
      *out++ = '.';
      memcpy(out, d->digits + 1, count - 1);
      out += count - 1;
    }
    out += snprintf(out, 16, "e%+d", point - 1);
  }
  cgiJsonPut(text, static_cast<size_t>(out - text));
}

// Writes a finite double value in its shortest exact form.
cgiJsonResult cgiJsonDouble(double value) {
  cgiJsonResult result = cgiJsonBeforeValue(isfinite(value) ? cgiJsonOk : cgiJsonNotFinite);
  if (result != cgiJsonOk) return result;
  cgiJsonDecimal d;
  cgiJsonShortest(value, &d);
  cgiJsonWriteDecimal(&d);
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
