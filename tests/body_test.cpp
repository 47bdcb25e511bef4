// SPDX-License-Identifier: MIT
// body_test.cpp: media types, the request body read whole, and URL-encoded
// form bodies with content-type parameters, through the driver.
#include <gtest/gtest.h>
#include <limits.h>

#include "support.h"

namespace {

// The exact media type, with no parameters. The cases below show that the driver decodes such a
// body itself (cgiBodyConsumed in "decoded by the driver"). They also show that cgiFormDecodeBody
// leaves that type alone and takes only the form type with parameters.
const char *const kForm = "application/x-www-form-urlencoded";

// Every request type against the media types asked for.
TEST(Body, ContentTypeIs) {
  // type is the request's CONTENT_TYPE, asked the media type queried and is the expected result.
  // Case and blanks around the type and its parameters do not matter, and quoted parameters may
  // hold a semicolon. A blank inside type/subtype, trailing words, a longer or shorter subtype, or
  // an empty or null asked type gives 0.
  struct {
    const char *type, *asked;
    int is;
  } cases[] = {
      {"application/json", "application/json", 1},
      {"Application/JSON ; charset=utf-8", "application/json", 1},
      {"application/x-www-form-urlencoded;charset=UTF-8", kForm, 1},
      {"application/x-www-form-urlencoded; charset=UTF-8", kForm, 1},
      {" \tapplication/json\t;\tq=\"a;b\" ;;", "application/json", 1},
      {"application/json ", "application/json", 1},
      {"application/json", "APPLICATION/Json; charset=x", 1},
      {"application/json garbage", "application/json", 0},
      {"application/jsonx", "application/json", 0},
      {"application/json", "application/jso", 0},
      {"application/json", "text/json", 0},
      {"application /json", "application/json", 0},
      {"application/ json", "application/json", 0},
      {"application", "application", 0},
      {"", "application/json", 0},
      {"/json", "/json", 0},
      {"application/json", "", 0},
      {"application/json", nullptr, 0},
  };
  for (const auto &c : cases) {
    cgiContentType = const_cast<char *>(c.type);
    // A null asked type cannot be streamed, so the message prints "null" in its place.
    EXPECT_EQ(cgiContentTypeIs(c.asked), c.is) << c.type << " / " << (c.asked ? c.asked : "null");
  }
  // Puts back the shared empty text so that later tests never see a pointer to one of this test's
  // literals.
  cgiContentType = const_cast<char *>(cgiEmptyText);
}

// What one request gives to cgiBodyRead, and to a second call.
struct Read {
  // -1 marks a call that never happened, such as when the request never reached cgiMain.
  int result = -1, again = -1;
  std::string data;
  // ftell(cgiIn) right after the first call: the number of input bytes that call took.
  long consumed = -1;
};

// Runs a request whose cgiMain first calls before (if any) and then
// cgiBodyRead(limit) twice.
Read readBody(const Env &env, const std::string &input, int limit,
              const std::function<void()> &before = nullptr) {
  Read r;
  // The lambda holds r, limit and before by reference and runs inside runRequest, so it is cleared
  // before r is returned.
  testMain = [&] {
    if (before) before();
    const char *data = nullptr;
    int length = -1;
    r.result = cgiBodyRead(limit, &data, &length);
    if (r.result == cgiBodyOk) {
      r.data.assign(data, static_cast<size_t>(length));
      // The kept body is NUL-terminated one past length, so it can serve as a C string even though
      // it may hold NULs inside (case "body with a NUL").
      EXPECT_EQ(data[length], '\0');
    }
    r.consumed = ftell(cgiIn);
    const char *again = nullptr;
    // The same limit must give the same code again and, on success, the very same pointer: the
    // body is kept, not read twice.
    r.again = cgiBodyRead(limit, &again, &length);
    if (r.result == cgiBodyOk) {
      EXPECT_EQ(again, data) << "the same body";
    }
    EXPECT_EQ(ftell(cgiIn), r.consumed) << "a second call reads nothing";
    return 0;
  };
  runRequest(env, input);
  // Later runRequest calls then use the default cgiMain, and no reference to this frame is left
  // behind.
  testMain = nullptr;
  return r;
}

TEST(Body, Read) {
  const Env put = {{"REQUEST_METHOD", "PUT"}, {"CONTENT_TYPE", "application/json"}};
  // Takes env by value and adds one variable, so each case builds on put without changing it.
  auto with = [](Env env, const char *name, const char *value) {
    env[name] = value;
    return env;
  };
  // These run before cgiBodyRead so that, once another reader has taken the body, cgiBodyRead must
  // answer cgiBodyConsumed.
  auto multipart = [] { cgiMultipartRead(nullptr); };
  auto decode = [] { cgiFormDecodeBody(); };
  // The (pointer, size) constructor keeps the inner NUL; built from the literal alone the string
  // would stop at "a".
  std::string nul("a\0b", 3);
  // Worked cases: length 5 over "{}123MORE" reads exactly 5 bytes and leaves "MORE" unread. Length
  // 6 against limit 5 is refused before reading (consumed 0), while a chunked body has no length
  // and is read to its 6 bytes before being refused. Length 10 over 3 bytes consumes 3 and keeps
  // reporting cgiBodyShortRead.
  struct {
    const char *label;
    Env env;
    std::string input;
    int limit;
    int result, again;
    std::string data;
    long consumed;
    std::function<void()> before = nullptr;
  } cases[] = {
      {"whole body", with(put, "CONTENT_LENGTH", "5"), "{}123MORE", 100, cgiBodyOk, cgiBodyOk,
       "{}123", 5},
      {"body with a NUL", with(put, "CONTENT_LENGTH", "3"), nul, 3, cgiBodyOk, cgiBodyOk, nul, 3},
      {"blanks around the length", with(put, "CONTENT_LENGTH", " 2\t"), "ab", 2, cgiBodyOk,
       cgiBodyOk, "ab", 2},
      {"GET with a body",
       {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "q=1"}, {"CONTENT_LENGTH", "2"}},
       "ab",
       2,
       cgiBodyOk,
       cgiBodyOk,
       "ab",
       2},
      {"no length", put, "abc", 100, cgiBodyNone, cgiBodyNone, "", 0},
      {"zero length", with(put, "CONTENT_LENGTH", "0"), "abc", 100, cgiBodyNone, cgiBodyNone, "",
       0},
      {"negative length", with(put, "CONTENT_LENGTH", "-3"), "abc", 100, cgiBodyNone, cgiBodyNone,
       "", 0},
      {"length not a number", with(put, "CONTENT_LENGTH", "3x"), "abc", 100, cgiBodyNone,
       cgiBodyNone, "", 0},
      {"over the limit, nothing read", with(put, "CONTENT_LENGTH", "6"), "abcdef", 5,
       cgiBodyTooLarge, cgiBodyTooLarge, "", 0},
      {"length beyond int", with(put, "CONTENT_LENGTH", "99999999999"), "abc", INT_MAX - 1,
       cgiBodyTooLarge, cgiBodyTooLarge, "", 0},
      {"negative limit", with(put, "CONTENT_LENGTH", "1"), "a", -1, cgiBodyTooLarge,
       cgiBodyTooLarge, "", 0},
      {"short read", with(put, "CONTENT_LENGTH", "10"), "abc", 100, cgiBodyShortRead,
       cgiBodyShortRead, "", 3},
      {"chunked, to the end", with(put, "HTTP_TRANSFER_ENCODING", "chunked"),
       std::string(10000, 'x'), 10000, cgiBodyOk, cgiBodyOk, std::string(10000, 'x'), 10000},
      {"chunked, empty", with(put, "HTTP_TRANSFER_ENCODING", "chunked"), "", 10, cgiBodyNone,
       cgiBodyNone, "", 0},
      {"chunked, over the limit", with(put, "HTTP_TRANSFER_ENCODING", "chunked"), "abcdef", 5,
       cgiBodyTooLarge, cgiBodyTooLarge, "", 6},
      {"decoded by the driver",
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kForm}, {"CONTENT_LENGTH", "3"}},
       "a=1",
       100,
       cgiBodyConsumed,
       cgiBodyConsumed,
       "",
       3},
      {"read by cgiMultipartRead",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "multipart/form-data; boundary=b"},
        {"CONTENT_LENGTH", "5"}},
       "--b--",
       100,
       cgiBodyConsumed,
       cgiBodyConsumed,
       "",
       5,
       multipart},
      {"decoded by cgiFormDecodeBody",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded;a=b"},
        {"CONTENT_LENGTH", "3"}},
       "a=1",
       100,
       cgiBodyConsumed,
       cgiBodyConsumed,
       "",
       3,
       decode},
      {"multipart without a boundary leaves it",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "multipart/form-data"},
        {"CONTENT_LENGTH", "3"}},
       "abc",
       100,
       cgiBodyOk,
       cgiBodyOk,
       "abc",
       3,
       multipart},
  };
  for (const auto &c : cases) {
    // Labels every failure in this iteration, including those raised inside readBody's lambda.
    SCOPED_TRACE(c.label);
    Read r = readBody(c.env, c.input, c.limit, c.before);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.again, c.again);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.consumed, c.consumed);
  }
}

// A body kept by the first call: a smaller limit refuses it, a later
// request starts afresh.
TEST(Body, KeptUntilTheRequestEnds) {
  int smaller = -1;
  // The callback keeps the 4-byte body first. The smaller limit of 3 then refuses that same kept
  // body instead of reading again.
  Read r = readBody({{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "4"}}, "abcd", 4, [&] {
    const char *data;
    int length;
    ASSERT_EQ(cgiBodyRead(4, &data, &length), cgiBodyOk);
    smaller = cgiBodyRead(3, &data, &length);
  });
  EXPECT_EQ(smaller, cgiBodyTooLarge);
  EXPECT_EQ(r.result, cgiBodyOk);
  EXPECT_EQ(r.data, "abcd");
  // A new request with another body gets its own bytes, so the kept body ends with its request.
  r = readBody({{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "2"}}, "xy", 4);
  EXPECT_EQ(r.data, "xy");
}

// cgiFormDecodeBody over requests of every kind: its result, the entries
// after it, and a second call.
TEST(Body, FormDecodeBody) {
  // The method is lowercase "post", so the cases also show that the method is matched without
  // regard to case. An empty length string leaves CONTENT_LENGTH unset.
  auto post = [](const char *type, const std::string &length) {
    Env env = {{"REQUEST_METHOD", "post"}, {"CONTENT_TYPE", type}};
    if (!length.empty()) env["CONTENT_LENGTH"] = length;
    return env;
  };
  // Keeps the body through cgiBodyRead with null out-pointers; cgiFormDecodeBody must still decode
  // that kept body.
  auto keep = [] { cgiBodyRead(100, nullptr, nullptr); };
  // fields lists the expected entries as "name=value;" in order. For example, "a=1&b=x+y%21"
  // decodes '+' to a space and %21 to '!', giving "a=1;b=x y!;". For kForm the driver has already
  // decoded the body, so the result is None but a=1 is present. A short read (length 9, 3 bytes)
  // adds no entries.
  struct {
    const char *label;
    Env env;
    std::string input;
    int result;
    std::string fields;
    std::function<void()> before = nullptr;
  } cases[] = {
      {"fetch()", post("application/x-www-form-urlencoded;charset=UTF-8", "12"), "a=1&b=x+y%21",
       cgiFormDecodeOk, "a=1;b=x y!;"},
      {"jQuery", post("application/x-www-form-urlencoded; charset=UTF-8", "3"), "a=1",
       cgiFormDecodeOk, "a=1;"},
      {"any case, blanks", post(" Application/X-WWW-Form-URLEncoded\t; q=1", "3"), "a=1",
       cgiFormDecodeOk, "a=1;"},
      {"after the query string",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded;x=y"},
        {"CONTENT_LENGTH", "3"},
        {"QUERY_STRING", "q=0"}},
       "a=1",
       cgiFormDecodeOk,
       "a=1;"},
      {"a body kept by cgiBodyRead", post("application/x-www-form-urlencoded;x=y", "3"), "a=1",
       cgiFormDecodeOk, "a=1;", keep},
      {"exact type: the driver's", post(kForm, "3"), "a=1", cgiFormDecodeNone, "a=1;"},
      {"another type", post("text/plain;charset=utf-8", "3"), "a=1", cgiFormDecodeNone, ""},
      {"a longer subtype", post("application/x-www-form-urlencodedx;a=b", "3"), "a=1",
       cgiFormDecodeNone, ""},
      {"not a POST",
       {{"REQUEST_METHOD", "PUT"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded;a=b"},
        {"CONTENT_LENGTH", "3"}},
       "a=1",
       cgiFormDecodeNone,
       ""},
      {"empty body", post("application/x-www-form-urlencoded;a=b", "0"), "", cgiFormDecodeNone, ""},
      {"short read", post("application/x-www-form-urlencoded;a=b", "9"), "a=1",
       cgiFormDecodeShortRead, ""},
      {"chunked",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded;a=b"},
        {"HTTP_TRANSFER_ENCODING", "chunked"}},
       "a=1&b=2",
       cgiFormDecodeOk,
       "a=1;b=2;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    int result = -1, again = -1;
    Entries fields;
    testMain = [&] {
      if (c.before) c.before();
      result = cgiFormDecodeBody();
      // A body once decoded or refused is never decoded again, so every case expects
      // cgiFormDecodeNone here.
      again = cgiFormDecodeBody();
      // Copied inside cgiMain because the driver's teardown releases the entries after cgiMain
      // returns.
      fields = entries();
      return 0;
    };
    runRequest(c.env, c.input);
    testMain = nullptr;
    std::string walked;
    // Drops q from QUERY_STRING so that the case "after the query string" compares only the body's
    // entries.
    for (const auto &[name, value] : fields)
      if (name != "q") walked += name + "=" + value + ";";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(again, cgiFormDecodeNone);
    EXPECT_EQ(walked, c.fields);
  }
}

}  // namespace
