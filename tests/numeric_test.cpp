// SPDX-License-Identifier: MIT
// numeric_test.cpp: integer and real form fields.
#include <gtest/gtest.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <string.h>

#include "support.h"

namespace {

// Four hundred zeros build the long cases: "1" and 400 zeros with e-50 is 10^350, above the double
// range, so it gives HUGE_VAL; "0." and 400 zeros, then "1e50", is 10^-351, below the least
// subnormal, so it gives 0.
const std::string zeros(400, '0');

// Each row is one query string for field "n", with the result and the stored value expected from
// the integer reader and from the real reader; when the result is absent, empty or not numeric,
// the stored value is the default.
struct NumericCase {
  std::string form;
  cgiFieldResult intResult;
  int intValue;
  cgiFieldResult realResult;
  double realValue;
  const char *label;
};

// The field is "n"; the defaults are 7 and 7.5.
const NumericCase numericCases[] = {
    {"m=1", cgiResultAbsent, 7, cgiResultAbsent, 7.5, "absent"},
    {"n=", cgiResultEmpty, 7, cgiResultEmpty, 7.5, "empty"},
    {"n=%20%09%0D%0A", cgiResultNotNumeric, 7, cgiResultNotNumeric, 7.5, "blanks only"},
    {"n=%20%09%0A%0D42", cgiResultOk, 42, cgiResultOk, 42, "blanks then digits"},
    {"n=%0B42", cgiResultNotNumeric, 7, cgiResultNotNumeric, 7.5, "vertical tab"},
    {"n=%0C42", cgiResultNotNumeric, 7, cgiResultNotNumeric, 7.5, "form feed"},
    {"n=%805", cgiResultNotNumeric, 7, cgiResultNotNumeric, 7.5, "byte 0x80"},
    {"n=x5", cgiResultNotNumeric, 7, cgiResultNotNumeric, 7.5, "letter"},
    {"n=12abc", cgiResultOk, 12, cgiResultOk, 12, "digits then letters"},
    {"n=-", cgiResultOk, 0, cgiResultOk, 0, "lone minus"},
    {"n=%2B", cgiResultOk, 0, cgiResultOk, 0, "lone plus"},
    {"n=.", cgiResultNotNumeric, 7, cgiResultOk, 0, "lone point"},
    {"n=.5", cgiResultNotNumeric, 7, cgiResultOk, 0.5, "point five"},
    {"n=-.5", cgiResultOk, 0, cgiResultOk, -0.5, "minus point five"},
    {"n=%2B8.25", cgiResultOk, 8, cgiResultOk, 8.25, "plus sign"},
    {"n=-12.5e2x", cgiResultOk, -12, cgiResultOk, -1250, "exponent"},
    {"n=3e%2Bx", cgiResultOk, 3, cgiResultOk, 3, "exponent without digits"},
    {"n=4.E-1", cgiResultOk, 4, cgiResultOk, 0.4, "point without fraction"},
    {"n=0.1", cgiResultOk, 0, cgiResultOk, 0.1, "nearest double"},
    {"n=1.00000000000000011102230246251565404236316680908203125", cgiResultOk, 1, cgiResultOk, 1,
     "halfway rounds to even"},
    {"n=1.000000000000000111022302462515654042363166809082031250001", cgiResultOk, 1, cgiResultOk,
     1.0000000000000002, "just above halfway rounds up"},
    {"n=2.4703282292062328e-324", cgiResultOk, 2, cgiResultOk, 4.9406564584124654e-324,
     "least subnormal"},
    {"n=123456789012345e-22", cgiResultOk, INT_MAX, cgiResultOk, 123456789012345e-22,
     "15 digits over 10^22"},
    {"n=9007199254740993", cgiResultOk, INT_MAX, cgiResultOk, 9007199254740992.0,
     "2^53 + 1 rounds to even"},
    {"n=0.000000000000000000001e-2", cgiResultOk, 0, cgiResultOk, 1e-23, "leading zeros"},
    {"n=0x1A", cgiResultOk, 0, cgiResultOk, 0, "no hexadecimal"},
    {"n=1%2C5", cgiResultOk, 1, cgiResultOk, 1, "comma ends the number"},
    {"n=-inf", cgiResultOk, 0, cgiResultOk, 0, "infinity word"},
    {"n=%2Bnan", cgiResultOk, 0, cgiResultOk, 0, "not-a-number word"},
    {"n=inf", cgiResultNotNumeric, 7, cgiResultNotNumeric, 7.5, "bare word"},
    {"n=99999999999", cgiResultOk, INT_MAX, cgiResultOk, 99999999999.0, "above int"},
    {"n=-99999999999", cgiResultOk, INT_MIN, cgiResultOk, -99999999999.0, "below int"},
    {"n=-1e999", cgiResultOk, -1, cgiResultOk, -HUGE_VAL, "real overflow"},
    {"n=1e-999", cgiResultOk, 1, cgiResultOk, 0, "real underflow"},
    {"n=1" + zeros + "e-50", cgiResultOk, INT_MAX, cgiResultOk, HUGE_VAL, "long overflow"},
    {"n=0." + zeros + "1e50", cgiResultOk, 0, cgiResultOk, 0, "long underflow"},
    {"n=5&n=9", cgiResultOk, 5, cgiResultOk, 5, "first entry only"},
    {"n=x&n=9", cgiResultNotNumeric, 7, cgiResultNotNumeric, 7.5, "second entry ignored"},
};

TEST(Numeric, ReadsFirstValue) {
  for (const NumericCase &c : numericCases) {
    setForm(c.form);
    // Both start at -1, so every expected value, the defaults included, has to be written by the
    // call; only the integer part of the -1e999 row expects -1 itself, because the integer reader
    // stops at the 'e'.
    int i = -1;
    double d = -1;
    EXPECT_EQ(cgiFormInteger("n", &i, 7), c.intResult) << c.label;
    EXPECT_EQ(i, c.intValue) << c.label;
    EXPECT_EQ(cgiFormDouble("n", &d, 7.5), c.realResult) << c.label;
    // EXPECT_EQ compares doubles exactly, so the 0.1, halfway and 2^53 + 1 rows pass only when the
    // conversion gives the nearest double, with ties going to even.
    EXPECT_EQ(d, c.realValue) << c.label;
  }
}

// Bounded reads with the default 99 (99.5 for reals).
const struct {
  const char *form;
  // The bounds are passed as they stand. The last three rows swap them, and there every value is
  // clamped: 5 becomes 10 because it is below min, while 20, and even 10, become 1 because they
  // are above max.
  int min, max;
  cgiFieldResult intResult;
  int intValue;
  cgiFieldResult realResult;
  // A row such as 10.5 in 1..10 shows the readers differ: the integer reader stops at the point
  // and reads 10, which is within the bounds, while the real value 10.5 is clamped to 10.
  double realValue;
} boundedCases[] = {
    {"n=0", 1, 10, cgiResultClamped, 1, cgiResultClamped, 1},
    {"n=11", 1, 10, cgiResultClamped, 10, cgiResultClamped, 10},
    {"n=1", 1, 10, cgiResultOk, 1, cgiResultOk, 1},
    {"n=10", 1, 10, cgiResultOk, 10, cgiResultOk, 10},
    {"n=10.5", 1, 10, cgiResultOk, 10, cgiResultClamped, 10},
    {"n=0.5", 1, 10, cgiResultClamped, 1, cgiResultClamped, 1},
    {"n=99999999999", 1, 10, cgiResultClamped, 10, cgiResultClamped, 10},
    {"n=-1e999", 1, 10, cgiResultClamped, 1, cgiResultClamped, 1},
    {"m=5", 1, 10, cgiResultAbsent, 99, cgiResultAbsent, 99.5},
    {"n=", 1, 10, cgiResultEmpty, 99, cgiResultEmpty, 99.5},
    {"n=x", 1, 10, cgiResultNotNumeric, 99, cgiResultNotNumeric, 99.5},
    {"n=5", 10, 1, cgiResultClamped, 10, cgiResultClamped, 10},
    {"n=20", 10, 1, cgiResultClamped, 1, cgiResultClamped, 1},
    {"n=10", 10, 1, cgiResultClamped, 1, cgiResultClamped, 1},
};

TEST(Numeric, Bounded) {
  for (const auto &c : boundedCases) {
    setForm(c.form);
    int i = -1;
    double d = -1;
    // The rows carry no label, so the form and the bounds are joined into one, for example "n=5 in
    // 10..1".
    std::string label =
        std::string(c.form) + " in " + std::to_string(c.min) + ".." + std::to_string(c.max);
    EXPECT_EQ(cgiFormIntegerBounded("n", &i, c.min, c.max, 99), c.intResult) << label;
    EXPECT_EQ(i, c.intValue) << label;
    // The int bounds convert to double here, so both readers get the same limits.
    EXPECT_EQ(cgiFormDoubleBounded("n", &d, c.min, c.max, 99.5), c.realResult) << label;
    EXPECT_EQ(d, c.realValue) << label;
  }
}

TEST(Numeric, FirstNonspaceChar) {
  // Space, tab, CR and LF are skipped, but a vertical tab is returned; this is why the vertical
  // tab case above is not numeric.
  EXPECT_EQ(cgiFirstNonspaceChar(" \t\r\n\vx"), '\v');
  EXPECT_EQ(cgiFirstNonspaceChar(" \t\r\n"), '\0');
  // Byte 0x80 comes back as 128, not as a negative char, so the result is in the unsigned char
  // range.
  EXPECT_EQ(cgiFirstNonspaceChar("\x80"), 0x80);
}

// A locale whose decimal point is a comma must not change what is read.
TEST(Numeric, IgnoresLocale) {
  const char *found = commaLocale();
  // The test is skipped, not failed, when no locale with a decimal comma can be found.
  if (!found) GTEST_SKIP() << "no-comma-locale: no locale with a decimal comma is installed";
  // "2%2C5" decodes to "2,5"; under the comma locale the reader must still stop at the comma and
  // give 2, and "1.5e1" must give 15.
  setForm("a=1.5e1&b=2%2C5&c=-42");
  double a = 0, b = 0;
  int c = 0;
  EXPECT_EQ(cgiFormDouble("a", &a, 0), cgiResultOk);
  EXPECT_EQ(cgiFormDouble("b", &b, 0), cgiResultOk);
  EXPECT_EQ(cgiFormInteger("c", &c, 0), cgiResultOk);
  // The C locale is set again right after the reads, so the tests that follow do not run under the
  // comma locale.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(a, 15) << found;
  EXPECT_EQ(b, 2) << found;
  EXPECT_EQ(c, -42) << found;
}

}  // namespace
