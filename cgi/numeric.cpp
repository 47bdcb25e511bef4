// SPDX-License-Identifier: MIT
// numeric.cpp: form fields as integers and reals.
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>

#include "internal.h"

// Moves *value into [min, max], testing the lower bound first: gives
// cgiResultClamped when it was moved, else cgiResultOk.  Ordered comparisons
// leave a NaN as it is.
template <typename T>
static cgiFieldResult cgiClamp(T *value, T min, T max) {
  if (*value < min)
    *value = min;
  else if (*value > max)
    *value = max;
  else
    return cgiResultOk;
  return cgiResultClamped;
}

extern "C" {

// Converts the decimal number at the start of s, as atoi does (leading white
// space, an optional sign, digits up to the first non-digit), but reading
// ASCII digits whatever the locale and saturating at INT_MIN and INT_MAX.
int cgiStrToInt(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  long long magnitude = 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; *s >= '0' && *s <= '9'; s++) {
    magnitude = magnitude * 10 + (*s - '0');
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

// True for an ASCII decimal digit; no other byte is one, whatever the locale.
static bool cgiIsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Skips the blanks that may stand before a number: space, LF, CR and TAB only.
static const char *cgiSkipBlanks(const char *s) {
  while (*s == ' ' || *s == '\n' || *s == '\r' || *s == '\t') s++;
  return s;
}

// The first byte of s that is not a blank, as an unsigned char value; the
// terminating NUL when s holds nothing but blanks.
int cgiFirstNonspaceChar(const char *s) {
  return static_cast<unsigned char>(*cgiSkipBlanks(s));
}

// The "C" locale, made on first use and kept for the life of the process:
// strtod_l reads "." as the decimal point there whatever the process's
// locale.  Null when it cannot be made.
static locale_t cgiCLocaleMade;
static locale_t cgiCLocale() {
  if (!cgiCLocaleMade) cgiCLocaleMade = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return cgiCLocaleMade;
}

// Reads the numeral at digits (no sign) exactly when that takes one IEEE
// operation: at most 15 significant digits (the integer they make is exact in
// a double) and a power of ten from 10^-22 to 10^22 (exact too), so one
// multiplication or division is correctly rounded.  Gives false otherwise,
// and where the compiler evaluates doubles in wider registers.
static bool cgiStrToDoubleFast(const char *digits, double *value) {
#if FLT_EVAL_METHOD == 0
  static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  long long mantissa = 0;
  int significant = 0, scale = 0;
  const char *p = digits;
  for (; cgiIsDigit(*p); p++) {
    if (significant || *p != '0') significant++;
    mantissa = mantissa * 10 + (*p - '0');
    if (significant > 15) return false;
  }
  if (*p == '.')
    for (p++; cgiIsDigit(*p); p++, scale--) {
      if (significant || *p != '0') significant++;
      mantissa = mantissa * 10 + (*p - '0');
      if (significant > 15) return false;
    }
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    bool negative = *q == '-';
    if (*q == '-' || *q == '+') q++;
    int exponent = 0;
    for (; cgiIsDigit(*q); q++) {
      exponent = exponent * 10 + (*q - '0');
      if (exponent > 400) return false;
    }
    scale += negative ? -exponent : exponent;
  }
  if (scale < -22 || scale > 22) return false;
  double m = static_cast<double>(mantissa);
  *value = scale >= 0 ? m * powers[scale] : m / powers[-scale];
  return true;
#else
  (void)digits;
  (void)value;
  return false;
#endif
}

// Converts the longest prefix of s of the form [sign] digits [. digits]
// [e [sign] digits], with at least one mantissa digit, to the nearest double,
// reading ASCII digits and "." whatever the locale.  Without such a prefix
// (a lone sign or point, a sign before a letter, "inf" or "nan") it gives 0.
// Too large a magnitude gives an infinity, too small a zero, as strtod does.
static double cgiStrToDouble(const char *s) {
  bool negative = *s == '-';
  const char *digits = *s == '-' || *s == '+' ? s + 1 : s;
  if (!cgiIsDigit(digits[0]) && !(digits[0] == '.' && cgiIsDigit(digits[1]))) return 0.0;
  // strtod would read "0x..." as a hexadecimal number: the prefix is the "0".
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return negative ? -0.0 : 0.0;
  double value;
  if (cgiStrToDoubleFast(digits, &value)) return negative ? -value : value;
  // In the "C" locale strtod reads exactly that prefix, correctly rounded.
  locale_t c = cgiCLocale();
  return c ? strtod_l(s, nullptr, c) : 0.0;
}

// Finds the field's first value and returns it from its first non-blank
// byte when that byte can begin a number (a digit, a sign, or with point a
// ".").  Otherwise returns null and sets *failure to the reason.
static const char *cgiNumericText(const char *name, bool point, cgiFieldResult *failure) {
  const cgiFormEntry *e = cgiFormEntryFindFirst(name);
  const char *value = e ? cgiEntryValue(e) : nullptr;
  *failure = !e ? cgiResultAbsent : value[0] ? cgiResultNotNumeric : cgiResultEmpty;
  if (!e) return nullptr;
  int c = cgiFirstNonspaceChar(value);
  if (!cgiIsDigit(static_cast<char>(c)) && c != '-' && c != '+' && !(point && c == '.'))
    return nullptr;
  *failure = cgiResultOk;
  return cgiSkipBlanks(value);
}

// The field's first value as an int, saturated at the int range.
cgiFieldResult cgiFormInteger(const char *name, int *result, int defaultV) {
  cgiFieldResult r;
  const char *text = cgiNumericText(name, false, &r);
  *result = text ? cgiStrToInt(text) : defaultV;
  return r;
}

// The field's first value as an int, moved into [min, max]; lower bound first.
cgiFieldResult cgiFormIntegerBounded(const char *name, int *result, int min, int max,
                                     int defaultV) {
  cgiFieldResult r = cgiFormInteger(name, result, defaultV);
  return r == cgiResultOk ? cgiClamp(result, min, max) : r;
}

// The field's first value as a double.
cgiFieldResult cgiFormDouble(const char *name, double *result, double defaultV) {
  cgiFieldResult r;
  const char *text = cgiNumericText(name, true, &r);
  *result = text ? cgiStrToDouble(text) : defaultV;
  return r;
}

// The field's first value as a double, moved into [min, max]; lower bound
// first, by ordered comparisons.
cgiFieldResult cgiFormDoubleBounded(const char *name, double *result, double min, double max,
                                    double defaultV) {
  cgiFieldResult r = cgiFormDouble(name, result, defaultV);
  return r == cgiResultOk ? cgiClamp(result, min, max) : r;
}
}
