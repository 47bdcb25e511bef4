// SPDX-License-Identifier: MIT
// json_test.cpp: the JSON writer: call sequences, every byte in a string,
// ill-formed UTF-8, doubles, the locale, and the reset with each request.
#include <float.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <string.h>

#include <random>

#include "support.h"

namespace {

// What a sequence of calls wrote, and what cgiJsonEnd then gave.
struct Written {
  std::string out;
  int end;
};

// Runs the calls that ops names, separated by blanks: { } [ ] open and
// close, k:TEXT a key, s:TEXT a string, i:N an integer, d:TEXT a double
// (strtod, "inf" and "nan" included), t f n true, false and null, k! and s!
// a null text, k- and s- a negative length.  With lengths, keys and strings
// go through the calls that take a length.  Checks that once a call fails,
// that call and every later one give the first failure.
Written runCalls(const std::string &ops, bool lengths) {
  captureOut();
  int first = cgiJsonOk;
  size_t at = 0;
  while (at < ops.size()) {
    size_t next = ops.find(' ', at);
    if (next == std::string::npos) next = ops.size();
    std::string op = ops.substr(at, next - at), arg = op.size() > 2 ? op.substr(2) : "";
    at = next + 1;
    int length = static_cast<int>(arg.size());
    int got = op == "{"    ? cgiJsonObjectOpen()
              : op == "}"  ? cgiJsonObjectClose()
              : op == "["  ? cgiJsonArrayOpen()
              : op == "]"  ? cgiJsonArrayClose()
              : op == "t"  ? cgiJsonBoolean(7)
              : op == "f"  ? cgiJsonBoolean(0)
              : op == "n"  ? cgiJsonNull()
              : op == "k!" ? cgiJsonKey(nullptr)
              : op == "s!" ? cgiJsonString(nullptr)
              : op == "k-" ? cgiJsonKeyLength("", -1)
              : op == "s-" ? cgiJsonStringLength("", -1)
              : op[0] == 'k'
                  ? (lengths ? cgiJsonKeyLength(arg.data(), length) : cgiJsonKey(arg.c_str()))
              : op[0] == 's'
                  ? (lengths ? cgiJsonStringLength(arg.data(), length) : cgiJsonString(arg.c_str()))
              : op[0] == 'i' ? cgiJsonInteger(strtoll(arg.c_str(), nullptr, 10))
                             : cgiJsonDouble(strtod(arg.c_str(), nullptr));
    if (first == cgiJsonOk) first = got;
    EXPECT_EQ(got, first) << op << " in " << ops;
  }
  int end = cgiJsonEnd();
  EXPECT_EQ(cgiJsonEnd(), cgiJsonIncomplete) << "cgiJsonEnd starts afresh";
  return {outText(), end};
}

TEST(Json, Calls) {
  const struct {
    const char *ops;
    std::string out;
    int end;
  } cases[] = {
      // Complete documents.
      {"{ }", "{}", cgiJsonOk},
      {"[ ]", "[]", cgiJsonOk},
      {"s:x", "\"x\"", cgiJsonOk},
      {"n", "null", cgiJsonOk},
      {"i:-9223372036854775808", "-9223372036854775808", cgiJsonOk},
      {"{ k:a i:1 k:b [ t f n ] k:c { } k:d [ ] k:e s: }",
       "{\"a\":1,\"b\":[true,false,null],\"c\":{},\"d\":[],\"e\":\"\"}", cgiJsonOk},
      {"[ [ [ ] { } ] d:1.5 s:x ]", "[[[],{}],1.5,\"x\"]", cgiJsonOk},
      {"{ k:a { k:a { } } }", "{\"a\":{\"a\":{}}}", cgiJsonOk},
      {"{ k:a i:1 k:a i:2 }", "{\"a\":1,\"a\":2}", cgiJsonOk},
      // Incomplete documents.
      {"", "", cgiJsonIncomplete},
      {"[ i:1", "[1", cgiJsonIncomplete},
      {"{ k:a", "{\"a\":", cgiJsonIncomplete},
      // Misuse: the first error is kept and nothing more is written.
      {"k:a", "", cgiJsonKeyOutsideObject},
      {"[ k:a ]", "[", cgiJsonKeyOutsideObject},
      {"{ s:x }", "{", cgiJsonValueWithoutKey},
      {"{ k:a i:1 [ ] }", "{\"a\":1", cgiJsonValueWithoutKey},
      {"{ k:a k:b i:1 }", "{\"a\":", cgiJsonKeyWithoutValue},
      {"{ k:a }", "{\"a\":", cgiJsonKeyWithoutValue},
      {"]", "", cgiJsonMismatchedClose},
      {"{ ]", "{", cgiJsonMismatchedClose},
      {"[ }", "[", cgiJsonMismatchedClose},
      {"[ ] ]", "[]", cgiJsonMismatchedClose},
      {"[ i:1 d:inf i:2 ]", "[1", cgiJsonNotFinite},
      {"[ d:-inf ]", "[", cgiJsonNotFinite},
      {"[ i:1 d:nan ]", "[1", cgiJsonNotFinite},
      {"[ ] [ ]", "[]", cgiJsonSecondValue},
      {"s:a s:b", "\"a\"", cgiJsonSecondValue},
      {"k! s:x", "", cgiJsonKeyOutsideObject},
      {"{ k! }", "{", cgiJsonBadText},
      {"{ k- }", "{", cgiJsonBadText},
      {"[ i:1 s! ]", "[1", cgiJsonBadText},
      {"[ i:1 s- ]", "[1", cgiJsonBadText},
      {"{ s! }", "{", cgiJsonValueWithoutKey},
      // Strings.
      {"s:\"\\/", "\"\\\"\\\\/\"", cgiJsonOk},
      {"s:</script><!--&amp;", "\"\\u003c/script\\u003e\\u003c!--\\u0026amp;\"", cgiJsonOk},
      {"s:\t\n\r\b\f\x01\x1f\x7f", "\"\\t\\n\\r\\b\\f\\u0001\\u001f\x7f\"", cgiJsonOk},
      {"s:\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa", "\"\\u2028\\u2029\xe2\x80\xaa\"", cgiJsonOk},
      {"s:\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
       "\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"", cgiJsonOk},
      {"{ k:<\xff\"> s:v }", "{\"\\u003c\xef\xbf\xbd\\\"\\u003e\":\"v\"}", cgiJsonOk},
      // Doubles: the shortest digits, laid out as JavaScript does.
      {"[ d:0.1 d:100 d:999999999999999900 d:1e18 d:123.456 d:-2.5 d:0 d:-0 ]",
       "[0.1,100,999999999999999900,1e+18,123.456,-2.5,0,-0]", cgiJsonOk},
      {"[ d:0.000001 d:1e-7 d:1.5e-7 d:1.7976931348623157e308 d:5e-324 d:2.2250738585072014e-308 ]",
       "[0.000001,1e-7,1.5e-7,1.7976931348623157e+308,5e-324,2.2250738585072014e-308]", cgiJsonOk},
      {"[ d:0x1p-1007 d:9007199254740993 d:0.30000000000000004 d:1e23 ]",
       "[7.291122019556398e-304,9007199254740992,0.30000000000000004,1e+23]", cgiJsonOk},
  };
  for (const auto &c : cases) {
    for (bool lengths : {false, true}) {
      Written w = runCalls(c.ops, lengths);
      EXPECT_EQ(w.out, c.out) << c.ops << (lengths ? " (with lengths)" : "");
      EXPECT_EQ(w.end, c.end) << c.ops << (lengths ? " (with lengths)" : "");
    }
  }
}

// The deepest nesting is allowed and one more is refused.
TEST(Json, Depth) {
  std::string deepest, tooDeep;
  for (int i = 0; i < CGI_JSON_MAX_DEPTH; i++) deepest += "[ ";
  for (int i = 0; i < CGI_JSON_MAX_DEPTH; i++) deepest += i ? " ]" : "]";
  EXPECT_EQ(runCalls(deepest, false).end, cgiJsonOk);
  for (int i = 0; i <= CGI_JSON_MAX_DEPTH; i++) tooDeep += "{ k:a ";
  Written w = runCalls(tooDeep, false);
  EXPECT_EQ(w.end, cgiJsonTooDeep);
  EXPECT_EQ(w.out.size(), CGI_JSON_MAX_DEPTH * strlen("{\"a\":"));
}

// Every byte alone in a string, and after plain text so that the byte falls
// at every offset of the bulk scan.
TEST(Json, EveryByte) {
  for (int byte = 0; byte < 256; byte++) {
    std::string want;
    if (byte >= 0x80) {
      want = "\xef\xbf\xbd";
    } else if (strchr("\"\\", byte) && byte) {
      want = std::string("\\") + static_cast<char>(byte);
    } else if (byte < 0x20 || strchr("<>&", byte)) {
      const char *shortForm = byte == '\b'   ? "\\b"
                              : byte == '\t' ? "\\t"
                              : byte == '\n' ? "\\n"
                              : byte == '\f' ? "\\f"
                              : byte == '\r' ? "\\r"
                                             : nullptr;
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", byte);
      want = shortForm ? shortForm : escape;
    } else {
      want = std::string(1, static_cast<char>(byte));
    }
    for (size_t before = 0; before < 40; before += 13) {
      std::string text = std::string(before, 'a') + static_cast<char>(byte) + "bc";
      captureOut();
      EXPECT_EQ(cgiJsonStringLength(text.data(), static_cast<int>(text.size())), cgiJsonOk);
      EXPECT_EQ(cgiJsonEnd(), cgiJsonOk);
      EXPECT_EQ(outText(), "\"" + std::string(before, 'a') + want + "bc\"") << byte;
    }
  }
}

// Ill-formed UTF-8: one U+FFFD for each maximal subpart.
TEST(Json, IllFormedUtf8) {
  const std::string R = "\xef\xbf\xbd";
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\xf1\x80\x80\xe1\x80\xc2"
       "b\x80"
       "c\x80\xbf"
       "d",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xe2\x82x", R + "x"},
      {"\xe2\x82", R},
      {"\xf0\x9f\x98", R},
      {"\xed\xa0\x80", R + R + R},
      {"\xc0\xaf\xc1\xbf", R + R + R + R},
      {"\xe0\x80\xaf", R + R + R},
      {"\xf0\x80\x80\x80", R + R + R + R},
      {"\xf4\x90\x80\x80", R + R + R + R},
      {"\xf5\x80\xfe\xff", R + R + R + R},
      {"\xc3\xc3\xa9", R + "\xc3\xa9"},
      {"\xe2\x80\xe2\x80\xa8", R + "\\u2028"},
  };
  for (const auto &c : cases) {
    captureOut();
    cgiJsonStringLength(c.in.data(), static_cast<int>(c.in.size()));
    cgiJsonEnd();
    EXPECT_EQ(outText(), "\"" + c.out + "\"") << testing::PrintToString(c.in);
  }
}

// Random doubles of every kind read back exactly.
TEST(Json, DoublesReadBack) {
  std::mt19937_64 random(22);
  for (int i = 0; i < 20000; i++) {
    uint64_t bits = random();
    double value;
    memcpy(&value, &bits, sizeof value);
    if (!isfinite(value)) continue;
    captureOut();
    EXPECT_EQ(cgiJsonDouble(value), cgiJsonOk);
    cgiJsonEnd();
    std::string text = outText();
    EXPECT_EQ(strtod(text.c_str(), nullptr), value) << text;
  }
}

// A locale whose decimal point is a comma changes nothing.
TEST(Json, IgnoresLocale) {
  const char *found = commaLocale();
  if (!found) GTEST_SKIP() << "no-comma-locale: no locale with a decimal comma is installed";
  const char *ops = "[ d:0.5 d:-1234.5678 d:1.5e-7 d:0x1p-1007 d:2.5e300 i:1000000 ]";
  setlocale(LC_ALL, "C");
  Written plain = runCalls(ops, false);
  setlocale(LC_ALL, found);
  captureOut();
  cgiJsonArrayOpen();
  for (double value : {0.5, -1234.5678, 1.5e-7, 0x1p-1007, 2.5e300}) cgiJsonDouble(value);
  cgiJsonInteger(1000000);
  cgiJsonArrayClose();
  EXPECT_EQ(cgiJsonEnd(), cgiJsonOk);
  std::string comma = outText();
  setlocale(LC_ALL, "C");
  EXPECT_EQ(comma, plain.out) << found;
  EXPECT_EQ(plain.out, "[0.5,-1234.5678,1.5e-7,7.291122019556398e-304,2.5e+300,1000000]");
}

// A request that leaves its document unfinished or failed leaves nothing to
// the next request.
TEST(Json, ResetsWithEachRequest) {
  testMain = [] {
    cgiJsonObjectOpen();
    cgiJsonArrayClose();
    return 0;
  };
  EXPECT_EQ(runRequest({{"REQUEST_METHOD", "GET"}}).out, "{");
  int end = -1;
  testMain = [&] {
    cgiJsonString("x");
    end = cgiJsonEnd();
    return 0;
  };
  EXPECT_EQ(runRequest({{"REQUEST_METHOD", "GET"}}).out, "\"x\"");
  EXPECT_EQ(end, cgiJsonOk);
  testMain = nullptr;
}

}  // namespace
