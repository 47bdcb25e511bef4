// SPDX-License-Identifier: MIT
// request_test.cpp: any request variable and header, from the environment,
// from a driver's parameters and after a replay.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support.h"

namespace {

struct HeaderCase {
  const char *header;    // the name asked for
  const char *variable;  // the meta-variable set, or null for none
  const char *value;     // what the call must give, or null for absent
};

// Header names match without regard to case, and '-' and '_' both map to '_'. Content-Type and
// Content-Length map to variables without the HTTP_ prefix, so HTTP_CONTENT_TYPE is never read for
// them. A name with a space or a colon, an empty name or a null name gives null even when a
// variable of that form is set.
const HeaderCase kHeaderCases[] = {
    {"Origin", "HTTP_ORIGIN", "https://a.example"},
    {"origin", "HTTP_ORIGIN", "https://a.example"},
    {"X-Requested-With", "HTTP_X_REQUESTED_WITH", "fetch"},
    {"x_requested_with", "HTTP_X_REQUESTED_WITH", "fetch"},
    {"Content-Type", "CONTENT_TYPE", "text/plain"},
    {"CONTENT-length", "CONTENT_LENGTH", "12"},
    {"Content-Type", "HTTP_CONTENT_TYPE", nullptr},
    {"Accept-Language", "HTTP_ACCEPT_LANGUAGE", ""},
    {"Origin", nullptr, nullptr},
    {"Orig in", "HTTP_ORIG IN", nullptr},
    {"", "HTTP_", nullptr},
    {"Origin:", "HTTP_ORIGIN:", nullptr},
    {nullptr, nullptr, nullptr},
};

// What cgiRequestHeader gave inside a request run with one variable set,
// from the environment or (params) from a driver's parameters.
const char *headerIn(const HeaderCase &c, bool params, std::string *seen) {
  Env env = {{"REQUEST_METHOD", "GET"}};
  // With no expected value the variable is still set, to "x", so a null result shows that the name
  // was refused and not just unset.
  if (c.variable) env[c.variable] = c.value ? c.value : "x";
  std::vector<std::string> texts;
  std::vector<char *> list;
  // All the texts are built before any pointer is taken, because push_back can move the strings.
  // The list ends in nullptr, and env is cleared so the variables reach the call only through
  // cgiRequestParams.
  if (params) {
    for (const auto &[name, value] : env) texts.push_back(name + "=" + value);
    for (std::string &t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    cgiRequestParams = list.data();
    env.clear();
  }
  bool present = false;
  testMain = [&] {
    const char *value = cgiRequestHeader(c.header);
    present = value != nullptr;
    // The value is copied while the request runs; the returned pointer points at that copy in
    // *seen.
    if (value) *seen = value;
    return 0;
  };
  runRequest(env);
  cgiRequestParams = nullptr;
  testMain = nullptr;
  // present keeps an empty header (returned as "") apart from an absent one (null).
  return present ? seen->c_str() : nullptr;
}

TEST(Request, HeaderNamesMapToVariables) {
  for (const HeaderCase &c : kHeaderCases)
    for (bool params : {false, true}) {
      std::string seen;
      const char *got = headerIn(c, params, &seen);
      SCOPED_TRACE(std::string(c.header ? c.header : "(null)") + (params ? " params" : " env"));
      // A string is expected only when both the variable and the value are given; every other row
      // must give null.
      if (c.value && c.variable)
        EXPECT_STREQ(got, c.value);
      else
        EXPECT_EQ(got, nullptr);
    }
}

TEST(Request, ParametersNeverFallBackToTheEnvironment) {
  setenv("HTTP_ORIGIN", "https://process.example", 1);
  char method[] = "REQUEST_METHOD=GET";
  char *params[] = {method, nullptr};
  // While parameters are set, only they are searched: the HTTP_ORIGIN in the process environment
  // is not seen until cgiRequestParams is cleared again.
  cgiRequestParams = params;
  EXPECT_EQ(cgiRequestHeader("Origin"), nullptr);
  EXPECT_STREQ(cgiRequestVariable("REQUEST_METHOD"), "GET");
  cgiRequestParams = nullptr;
  EXPECT_STREQ(cgiRequestVariable("HTTP_ORIGIN"), "https://process.example");
  unsetenv("HTTP_ORIGIN");
}

TEST(Request, ReplayHoldsOnlyTheCapturedVariables) {
  char path[] = "/tmp/cgirequestXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The request writes its variables to the file; this run's exit status shows whether the write
  // worked.
  testMain = [&] { return cgiWriteEnvironment(path) == cgiEnvOk ? 0 : 1; };
  runRequest({{"REQUEST_METHOD", "GET"},
              {"QUERY_STRING", "a=1"},
              {"HTTP_USER_AGENT", "agent"},
              {"HTTP_ORIGIN", "https://a.example"}});
  // Once the file is replayed, the process HTTP_ORIGIN is not seen, and CONTENT_LENGTH and
  // REMOTE_USER have values even though the request never set them.
  setenv("HTTP_ORIGIN", "https://a.example", 1);
  ASSERT_EQ(cgiReadEnvironment(path), cgiEnvOk);
  EXPECT_STREQ(cgiRequestHeader("User-Agent"), "agent");
  EXPECT_STREQ(cgiRequestVariable("CONTENT_LENGTH"), "3");
  EXPECT_STREQ(cgiRequestVariable("REMOTE_USER"), "");
  EXPECT_EQ(cgiRequestHeader("Origin"), nullptr);
  cgiFreeResources();
  testMain = nullptr;
  unsetenv("HTTP_ORIGIN");
  unlink(path);
}

}  // namespace
