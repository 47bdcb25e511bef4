// SPDX-License-Identifier: MIT
// text_test.cpp: text field accessors and the normalising copy.
#include <gtest/gtest.h>
#include <limits.h>

#include "support.h"

namespace {

// max is the buffer size given to the copy, terminator included; a nonzero newlines keeps each
// line break as one LF, zero drops it.
struct CopyCase {
  std::string value;
  int max;
  int newlines;
  std::string expected;
  cgiFieldResult result;
  const char *label;
};

// For example, "1234567890" with max 10 stores nine bytes and a NUL and reports truncation, while
// "xyz\r\n" fits in 4 only when the break is dropped, since keeping it would need a fifth byte.
const CopyCase kCopyCases[] = {
    {"123456789", 10, 1, "123456789", cgiResultOk, "fits exactly"},
    {"1234567890", 10, 1, "123456789", cgiResultTruncated, "one byte too long"},
    {"", 1, 1, "", cgiResultEmpty, "size 1, empty value"},
    {"x", 1, 1, "", cgiResultTruncated, "size 1, a byte to store"},
    {"", 5, 1, "", cgiResultEmpty, "empty value"},
    {"x\r\ny", 9, 1, "x\ny", cgiResultOk, "CR LF"},
    {"x\r\ny", 9, 0, "xy", cgiResultOk, "CR LF dropped"},
    {"x\ry", 9, 1, "x\ny", cgiResultOk, "lone CR"},
    {"x\n\ry", 9, 1, "x\ny", cgiResultOk, "LF CR"},
    {"x\r\ry", 9, 1, "x\n\ny", cgiResultOk, "CR CR"},
    {"x\r\n\r\ny", 9, 1, "x\n\ny", cgiResultOk, "CR LF CR LF"},
    {"x\r\r\ny", 9, 1, "x\n\ny", cgiResultOk, "CR CR LF"},
    {"x\n\n\ry", 9, 1, "x\n\ny", cgiResultOk, "LF LF CR"},
    {"x\r\n\r\ny", 3, 1, "x\n", cgiResultTruncated, "run cut at the limit"},
    {"x\r\n\r\ny", 4, 1, "x\n\n", cgiResultTruncated, "run fills the buffer, byte after it cut"},
    {"xyz\r\n", 4, 0, "xyz", cgiResultOk, "trailing run dropped fits"},
    {"xyz\r\n", 4, 1, "xyz", cgiResultTruncated, "trailing run kept does not fit"},
    {"xy\r\n", 4, 1, "xy\n", cgiResultOk, "trailing CR LF becomes one LF"},
    {"\r\n", 5, 1, "\n", cgiResultOk, "only a line break, kept"},
    {"\r\n", 5, 0, "", cgiResultEmpty, "only a line break, dropped"},
    {"\x80\xff\xe9", 5, 1, "\x80\xff\xe9", cgiResultOk, "high bytes unchanged"},
};

TEST(Text, NormalisingCopy) {
  for (const CopyCase &c : kCopyCases) {
    std::string value = c.value;
    // Four '#' past max act as a guard: the last check fails if the copy wrote any byte at or
    // beyond index max.
    std::string buffer(static_cast<size_t>(c.max) + 4, '#');
    EXPECT_EQ(cgiFormEntryString(value.c_str(), buffer.data(), c.max, c.newlines), c.result)
        << c.label;
    EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.label;
    EXPECT_EQ(buffer.substr(static_cast<size_t>(c.max)), "####") << c.label << ": overrun";
  }
}

// A value of INT_MAX bytes (a replay can make one): its size saturates.
TEST(Text, SpaceNeededSaturates) {
  HugeText huge;
  huge.enter();
  int length = 0;
  // The value is INT_MAX bytes, so with its NUL it would need INT_MAX + 1, which int cannot hold;
  // the count stops at INT_MAX.
  EXPECT_EQ(cgiFormStringSpaceNeeded("", &length), cgiResultOk);
  EXPECT_EQ(length, INT_MAX);
  // The list is freed while the text is still mapped, since the destructor unmaps it at the end of
  // this scope.
  cgiFreeResources();
}

TEST(Text, SizeBelowOneWritesNothing) {
  setForm("a=xyz&e=");
  // With a size of 0 or -1 the results are still reported, but nothing is written, not even the
  // empty string an absent name gets below.
  for (int max : {0, -1}) {
    char buffer[2] = {'#', '#'};
    EXPECT_EQ(cgiFormString("a", buffer, max), cgiResultTruncated);
    EXPECT_EQ(cgiFormStringNoNewlines("e", buffer, max), cgiResultEmpty);
    EXPECT_EQ(cgiFormString("absent", buffer, max), cgiResultAbsent);
    EXPECT_EQ(buffer[0], '#');
  }
  cgiFreeResources();
}

TEST(Text, AccessorsReadTheFirstEntry) {
  // "a" appears twice and only the first value, "x\r\ny", is read; "b" holds nothing but a line
  // break.
  setForm("a=x%0D%0Ay&a=second&e=&b=%0D%0A");
  char buffer[16];
  EXPECT_EQ(cgiFormString("a", buffer, sizeof buffer), cgiResultOk);
  EXPECT_STREQ(buffer, "x\ny");
  EXPECT_EQ(cgiFormStringNoNewlines("a", buffer, sizeof buffer), cgiResultOk);
  EXPECT_STREQ(buffer, "xy");
  // Dropping the only line break in "b" leaves nothing, so the result is empty rather than Ok.
  EXPECT_EQ(cgiFormStringNoNewlines("b", buffer, sizeof buffer), cgiResultEmpty);
  EXPECT_EQ(cgiFormString("e", buffer, sizeof buffer), cgiResultEmpty);
  EXPECT_STREQ(buffer, "");
  // The buffer is filled first to show that an absent name still writes the empty string; "A" does
  // not match "a".
  strcpy(buffer, "junk");
  EXPECT_EQ(cgiFormString("A", buffer, sizeof buffer), cgiResultAbsent);
  EXPECT_STREQ(buffer, "");

  const struct {
    const char *name;
    int length;
    cgiFieldResult result;
  } needs[] = {{"a", 5, cgiResultOk}, {"e", 1, cgiResultOk}, {"none", 1, cgiResultAbsent}};
  for (const auto &n : needs) {
    // Starting at -1 shows the length is written even when the name is absent.
    int length = -1;
    EXPECT_EQ(cgiFormStringSpaceNeeded(n.name, &length), n.result) << n.name;
    EXPECT_EQ(length, n.length) << n.name;
  }
  cgiFreeResources();
}

TEST(Text, MultipleCollectsEveryValueAndOutlivesTheList) {
  // "a" has three values, "x%0Dy" decoding to a lone CR that becomes LF; the "b" entry is skipped.
  setForm("a=1&b=2&a=x%0Dy&a=");
  char **values = nullptr;
  EXPECT_EQ(cgiFormStringMultiple("a", &values), cgiResultOk);
  // Freeing the list before reading shows the returned array does not point into it.
  cgiFreeResources();
  ASSERT_NE(values, nullptr);
  EXPECT_STREQ(values[0], "1");
  EXPECT_STREQ(values[1], "x\ny");
  EXPECT_STREQ(values[2], "");
  EXPECT_EQ(values[3], nullptr);
  cgiStringArrayFree(values);

  // With the list gone, "a" is absent, yet a non-null array holding only its terminating null is
  // still returned and must be freed.
  EXPECT_EQ(cgiFormStringMultiple("a", &values), cgiResultAbsent);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values[0], nullptr);
  cgiStringArrayFree(values);
  cgiStringArrayFree(nullptr);
}

}  // namespace
