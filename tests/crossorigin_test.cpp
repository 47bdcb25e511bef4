// SPDX-License-Identifier: MIT
// crossorigin_test.cpp: the cross-origin rules over every combination of
// method, Sec-Fetch-Site, Origin, Host and the ways HTTPS is signalled, read
// from the environment and from a driver's parameters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support.h"

namespace {

// An Origin and a Host (null: header absent), the request's scheme,
// whether the two name the same origin, and SERVER_PORT (null: unset).
struct OriginCase {
  const char *origin;
  const char *host;
  bool https;
  bool same;
  // Defaulting port to null lets most rows give only four values.
  const char *port = nullptr;
};

// Rows with the same scheme and host but different ports, such as 8081 against 8080, or 80 against
// 8080, are expected to differ. Rows with a null or empty Origin are marked same, so they expect
// the same result as a matching Origin.
const OriginCase kOrigins[] = {
    {"http://a.example", "a.example", false, true},
    {"https://a.example", "a.example", true, true},
    {"https://a.example", "a.example:443", true, true},
    {"http://a.example", "a.example:80", false, true},
    {"http://a.example:8080", "a.example:8080", false, true},
    {"http://A.Example:8080", "a.example:8080", false, true},
    {"https://a.example", "a.example", false, true},  // TLS ended at a proxy
    {"http://[::1]:8080", "[::1]:8080", false, true},
    {"http://127.0.0.1:8080", "127.0.0.1:8080", true, false},
    {"http://a.example:8081", "a.example:8080", false, false},
    {"http://a.example", "a.example:8080", false, false},
    {"https://a.example", "a.example:80", false, false},
    {"http://a.example:443", "a.example", true, false},
    {"http://a.example", "a.example", true, false},
    {"http://b.example", "a.example", false, false},
    {"http://a.example.evil", "a.example", false, false},
    {"http://a.example", "a.example.evil", false, false},
    {"null", "a.example", false, false},
    {"http://a.example/", "a.example", false, false},
    {"http://user@a.example", "a.example", false, false},
    {"http://a.example:", "a.example", false, false},
    {"http://a.example:123456", "a.example:123456", false, false},
    {"ftp://a.example", "a.example", false, false},
    {"http://a.example", nullptr, false, false},
    {"http://a.example", "", false, false},
    {"http://a.example", "a.example:x", false, false},
    {"http://a.example:8080", "a.example", false, true, "8080"},
    {"https://a.example:8443", "a.example", true, true, "8443"},
    {"http://a.example", "a.example", false, true, "8080"},
    {"http://a.example:8081", "a.example", false, false, "8080"},
    {"http://a.example:8080", "a.example:80", false, false, "8080"},
    {"http://a.example:8080", "a.example", false, false},
    {nullptr, "a.example", false, true},
    {"", "a.example", false, true},
};

// The list includes lower-case "get". expected() compares the method exactly, so "get" is treated
// as an unsafe method.
const char *const kMethods[] = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "DELETE", "PATCH", "get"};
// nullptr leaves the header out entirely. expected() treats "" like an absent header.
// "Same-Origin" does not match exactly, so it counts as cross-site.
const char *const kSites[] = {nullptr,     "",           "same-origin", "none",
                              "same-site", "cross-site", "Same-Origin"};

// The ways a request says it came over HTTPS, and over HTTP.
const Env kHttps[] = {{{"HTTPS", "on"}}, {{"HTTPS", "1"}}, {{"REQUEST_SCHEME", "https"}}};
// The first entry sets no variable at all, the plainest HTTP request.
const Env kHttp[] = {{}, {{"HTTPS", "off"}}, {{"REQUEST_SCHEME", "http"}}};

// The result the rules give.
cgiCrossOriginResult expected(const char *method, const char *site, const OriginCase &o) {
  std::string m = method;
  // GET, HEAD and OPTIONS pass before any header is looked at.
  if (m == "GET" || m == "HEAD" || m == "OPTIONS") return cgiCrossOriginOk;
  // A non-empty Sec-Fetch-Site decides on its own, and Origin is then ignored. For example, POST
  // with "cross-site" gives FetchSite even when Origin matches Host.
  if (site && *site) {
    std::string s = site;
    return s == "same-origin" || s == "none" ? cgiCrossOriginOk : cgiCrossOriginFetchSite;
  }
  return o.same ? cgiCrossOriginOk : cgiCrossOriginOrigin;
}

// cgiCrossOriginCheck's result for env, set as the process environment or
// (params) as a driver's parameters.
cgiCrossOriginResult check(const Env &env, bool params) {
  // All the texts are built before any pointer is taken from them. A later push_back could
  // reallocate texts and move earlier strings, which would invalidate pointers taken too soon.
  std::vector<std::string> texts;
  std::vector<char *> list;
  for (const auto &[name, value] : env) {
    texts.push_back(name + "=" + value);
    // In params mode the environment stays untouched, so the check can read the values only from
    // the list.
    if (!params) setenv(name.c_str(), value.c_str(), 1);
  }
  for (std::string &t : texts) list.push_back(t.data());
  // The list ends with a null pointer.
  list.push_back(nullptr);
  if (params) cgiRequestParams = list.data();
  std::string method = env.at("REQUEST_METHOD");
  // The method is set directly in both modes, not only through the environment.
  cgiRequestMethod = method.data();
  cgiCrossOriginResult r = cgiCrossOriginCheck();
  cgiRequestParams = nullptr;
  cgiRequestForget();
  // Every name is unset, even in params mode where none were set, so the next case starts from an
  // empty environment.
  for (const auto &entry : env) unsetenv(entry.first.c_str());
  return r;
}

// The loops run 8 methods × 7 sites × 34 origin rows × 3 scheme forms × 2 modes, which is 11424
// checks.
TEST(CrossOrigin, EveryCombination) {
  for (const char *method : kMethods)
    for (const char *site : kSites)
      for (const OriginCase &o : kOrigins)
        for (const Env &scheme : o.https ? kHttps : kHttp)
          for (bool params : {false, true}) {
            Env env = scheme;
            env["REQUEST_METHOD"] = method;
            if (site) env["HTTP_SEC_FETCH_SITE"] = site;
            if (o.origin) env["HTTP_ORIGIN"] = o.origin;
            if (o.host) env["HTTP_HOST"] = o.host;
            if (o.port) env["SERVER_PORT"] = o.port;
            SCOPED_TRACE(std::string(method) + " site=" + (site ? site : "(none)") +
                         " origin=" + (o.origin ? o.origin : "(none)") +
                         " host=" + (o.host ? o.host : "(none)") + (o.https ? " https" : "") +
                         (params ? " params" : " env"));
            EXPECT_EQ(check(env, params), expected(method, site, o));
          }
}

TEST(CrossOrigin, TrustedOrigins) {
  ASSERT_EQ(cgiCrossOriginTrust("https://partner.example:8443"), cgiCrossOriginOk);
  // Trusting the same origin a second time is accepted too.
  ASSERT_EQ(cgiCrossOriginTrust("https://partner.example:8443"), cgiCrossOriginOk);
  // The host is compared without regard to case, but the port and scheme must match. Without :8443
  // the cross-site request fails on FetchSite, and plain http fails the Origin check.
  struct {
    const char *site, *origin;
    cgiCrossOriginResult result;
  } cases[] = {
      {"cross-site", "https://partner.example:8443", cgiCrossOriginOk},
      {"cross-site", "https://PARTNER.example:8443", cgiCrossOriginOk},
      {nullptr, "https://partner.example:8443", cgiCrossOriginOk},
      {"cross-site", "https://partner.example", cgiCrossOriginFetchSite},
      {"cross-site", nullptr, cgiCrossOriginFetchSite},
      {nullptr, "http://partner.example:8443", cgiCrossOriginOrigin},
  };
  for (const auto &c : cases) {
    Env env = {{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "a.example"}};
    if (c.site) env["HTTP_SEC_FETCH_SITE"] = c.site;
    if (c.origin) env["HTTP_ORIGIN"] = c.origin;
    SCOPED_TRACE(c.origin ? c.origin : "(none)");
    EXPECT_EQ(check(env, true), c.result);
  }
  // A null argument empties the trusted list. The partner's POST then fails the Origin check
  // against host a.example.
  cgiCrossOriginTrust(nullptr);
  Env env = {{"REQUEST_METHOD", "POST"},
             {"HTTP_HOST", "a.example"},
             {"HTTP_ORIGIN", "https://partner.example:8443"}};
  EXPECT_EQ(check(env, true), cgiCrossOriginOrigin);

  const char *bad[] = {"",
                       "partner.example",
                       "https://",
                       "https://p.example/",
                       "https://p.example:",
                       "https://p.example:1x",
                       "https://u@p.example",
                       "javascript://p.example",
                       "null"};
  // Each of these is rejected with BadOrigin.
  for (const char *origin : bad) EXPECT_EQ(cgiCrossOriginTrust(origin), cgiCrossOriginBadOrigin);
  std::string longHost = "https://" + std::string(250, 'h');
  EXPECT_EQ(cgiCrossOriginTrust(longHost.c_str()), cgiCrossOriginBadOrigin);
  for (int i = 0; i < 16; i++) {
    std::string origin = "http://o" + std::to_string(i) + ".example";
    EXPECT_EQ(cgiCrossOriginTrust(origin.c_str()), cgiCrossOriginOk);
  }
  // A seventeenth distinct origin is refused with TooMany, but o3, already in the list, is
  // accepted again.
  EXPECT_EQ(cgiCrossOriginTrust("http://o16.example"), cgiCrossOriginTooMany);
  EXPECT_EQ(cgiCrossOriginTrust("http://o3.example"), cgiCrossOriginOk);
  // The list is emptied so that later tests start with no trusted origins.
  cgiCrossOriginTrust(nullptr);
}

}  // namespace
