// SPDX-License-Identifier: MIT
// header_test.cpp: the response header writers.
#include <gtest/gtest.h>

#include "header_cases.h"
#include "support.h"

namespace {

// Each case runs one of the older writers, which return nothing and end the block themselves. The
// expected bytes show the line followed by the empty line. Every CR and LF in the text is dropped
// rather than refused, and a null text or phrase is written as empty.
TEST(Header, ExactBytes) {
  const struct {
    // A std::function holds each case's lambda, since every lambda has a type of its own and the
    // array needs one element type.
    std::function<void()> write;
    std::string expected;
    const char *label;
  } cases[] = {
      {[] { cgiHeaderContentType("text/html"); }, "Content-type: text/html\n\n", "content type"},
      {[] { cgiHeaderStatus(404, "Not Found"); }, "Status: 404 Not Found\n\n", "status"},
      {[] { cgiHeaderStatus(-5, "x"); }, "Status: -5 x\n\n", "negative status"},
      {[] { cgiHeaderStatus(200, ""); }, "Status: 200 \n\n", "empty phrase"},
      {[] { cgiHeaderLocation(""); }, "Location: \n\n", "empty location"},
      {[] { cgiHeaderLocation("/a?b=c"); }, "Location: /a?b=c\n\n", "location"},
      {[] { cgiHeaderLocation("/x\r\nSet-Cookie: a=b"); }, "Location: /xSet-Cookie: a=b\n\n",
       "CR LF dropped"},
      {[] { cgiHeaderContentType("\ntext/\r\rhtml\n\n"); }, "Content-type: text/html\n\n",
       "every CR and LF dropped"},
      {[] { cgiHeaderStatus(302, "a\nb"); }, "Status: 302 ab\n\n", "phrase line break dropped"},
      {[] { cgiHeaderContentType(nullptr); }, "Content-type: \n\n", "null text"},
      {[] { cgiHeaderStatus(500, nullptr); }, "Status: 500 \n\n", "null phrase"},
      {[] { cgiHeaderLocation(nullptr); }, "Location: \n\n", "null location"},
  };
  // The expected strings hold one case's bytes only, so output is captured anew before each write.
  for (const auto &c : cases) {
    captureOut();
    c.write();
    EXPECT_EQ(outText(), c.expected) << c.label;
  }
}

// Every case of the shared table, each as a request of its own through the
// driver, so that each also starts with the block open after one that ended
// it.
TEST(Header, BlockState) {
  for (const headerCase &c : headerCases) {
    // The lambda refers to an entry of the static table, so it stays valid for as long as testMain
    // holds it.
    testMain = [&c] {
      headerCaseRun(&c);
      return 0;
    };
    // In the expected text, once the block has ended, the field, cookie, status code and redirect
    // writers give 9 and write nothing. The older content type, status and location writers still
    // write a whole block of their own. For example, "code after end" gives the bare empty line
    // from cgiHeaderEnd and then 0 9.
    EXPECT_EQ(runRequest({{"REQUEST_METHOD", "GET"}}).out, c.expected) << c.label;
  }
}

// cgiHeaderField refuses rather than strips. A name must be a non-empty run of token bytes, with
// no blank, colon, parenthesis, line break or high byte. A value may hold TAB, blanks and high
// bytes but no CR, LF, other byte below 0x20 or DEL. A null name or value is refused as well.
TEST(Header, Fields) {
  const struct {
    const char *name, *value;
    cgiHeaderResult result;
    // Every refused case expects an empty string here: a refusal writes nothing at all, not even
    // part of a line.
    const char *written, *label;
  } cases[] = {
      {"Status", "404 Not Found", cgiHeaderOk, "Status: 404 Not Found\n", "status line"},
      {"X-a_b.c~!#$%&'*+^`|", "v", cgiHeaderOk, "X-a_b.c~!#$%&'*+^`|: v\n", "every token byte"},
      {"Cache-Control", "", cgiHeaderOk, "Cache-Control: \n", "empty value"},
      {"X", "a\tb \x80\xff\"<>;", cgiHeaderOk, "X: a\tb \x80\xff\"<>;\n", "TAB, high bytes"},
      {"", "v", cgiHeaderBadName, "", "empty name"},
      {nullptr, "v", cgiHeaderBadName, "", "null name"},
      {"Set Cookie", "v", cgiHeaderBadName, "", "blank in name"},
      {"X:Y", "v", cgiHeaderBadName, "", "colon in name"},
      {"X\n", "v", cgiHeaderBadName, "", "line break in name"},
      {"X\xc3\xa9", "v", cgiHeaderBadName, "", "high byte in name"},
      {"(X)", "v", cgiHeaderBadName, "", "separator in name"},
      {"X", nullptr, cgiHeaderBadValue, "", "null value"},
      {"X", "a\r\nSet-Cookie: s=1", cgiHeaderBadValue, "", "CR LF in value"},
      {"X", "a\nb", cgiHeaderBadValue, "", "LF in value"},
      {"X", "a\rb", cgiHeaderBadValue, "", "CR in value"},
      {"X", "a\x01", cgiHeaderBadValue, "", "control byte in value"},
      {"X", "a\x1f", cgiHeaderBadValue, "", "unit separator in value"},
      {"X", "a\x7f", cgiHeaderBadValue, "", "DEL in value"},
  };
  for (const auto &c : cases) {
    captureOut();
    EXPECT_EQ(cgiHeaderField(c.name, c.value), c.result) << c.label;
    EXPECT_EQ(outText(), c.written) << c.label;
  }
}

// Field lines, even one named Status, stay in the order written ahead of the content type line.
// cgiHeaderContentType then adds the empty line that closes the block.
TEST(Header, FieldsBeforeTheBlockEnds) {
  captureOut();
  cgiHeaderField("Status", "404 Not Found");
  cgiHeaderField("Cache-Control", "no-store");
  cgiHeaderContentType("text/html");
  EXPECT_EQ(outText(),
            "Status: 404 Not Found\nCache-Control: no-store\nContent-type: text/html\n\n");
}

// Attributes come out in a fixed order: Max-Age, Domain, Path, Secure, HttpOnly, SameSite. The
// prefixes __Secure- and __Host- are matched without regard to case, as __SECURE- and __host-
// show. Both need Secure; __Host- also forbids a domain and any path but "/" or none. SameSite
// None is refused without Secure.
TEST(Header, SetCookie) {
  using A = cgiCookieAttributes;
  // n96 with v4000 makes a 4096-byte name and value, the largest pair accepted; v4001 makes 4097
  // and gives cgiHeaderTooLong. p1024 is "/" plus 1023 bytes, so 1024 bytes and accepted, while
  // p1025 and d1025 are one byte over.
  const std::string v4000(4000, 'v'), v4001(4001, 'v'), n96(96, 'n'),
      p1024 = "/" + std::string(1023, 'p'), p1025 = p1024 + "p", d1025(1025, 'd');
  // The line that zeroed or null attributes produce after the pair: Path=/, HttpOnly and
  // SameSite=Lax.
  const std::string defaults = "; Path=/; HttpOnly; SameSite=Lax\n";
  const struct {
    const char *name, *value;
    // As the cases fill it: Max-Age, path, domain, a Secure flag, a flag that leaves HttpOnly out
    // when 1, then SameSite. A Max-Age of 0 is left out of the line, and a negative one is written
    // as Max-Age=0.
    A attributes;
    bool null;  // pass a null attributes pointer
    cgiHeaderResult result;
    // Strings rather than pointers, since several expected lines are built at run time from the
    // long strings above.
    std::string written, label;
  } cases[] = {
      {"id", "a1", {}, true, cgiHeaderOk, "Set-Cookie: id=a1" + defaults, "null: defaults"},
      {"id", "a1", {}, false, cgiHeaderOk, "Set-Cookie: id=a1" + defaults, "zeros: defaults"},
      {"id", "", {}, false, cgiHeaderOk, "Set-Cookie: id=" + defaults, "empty value"},
      {"id", "\"a b\"", {}, false, cgiHeaderBadValue, "", "blank inside quotes"},
      {"id", "\"x\"", {}, false, cgiHeaderOk, "Set-Cookie: id=\"x\"" + defaults, "quoted"},
      {"id",
       "!#$%&'()*+-./09:<=>?@AZ[]^_`az{|}~",
       {},
       false,
       cgiHeaderOk,
       "Set-Cookie: id=!#$%&'()*+-./09:<=>?@AZ[]^_`az{|}~" + defaults,
       "every cookie-octet"},
      {"id",
       "x",
       {3600, "/app", "example.org", 1, 1, cgiSameSiteStrict},
       false,
       cgiHeaderOk,
       "Set-Cookie: id=x; Max-Age=3600; Domain=example.org; Path=/app; Secure; SameSite=Strict\n",
       "every attribute"},
      {"id",
       "x",
       {-1, nullptr, nullptr, 1, 0, cgiSameSiteNone},
       false,
       cgiHeaderOk,
       "Set-Cookie: id=x; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=None\n",
       "negative Max-Age deletes; None with Secure"},
      {"__Secure-id",
       "x",
       {0, "/a", "example.org", 1, 0, {}},
       false,
       cgiHeaderOk,
       "Set-Cookie: __Secure-id=x; Domain=example.org; Path=/a; Secure; HttpOnly; SameSite=Lax\n",
       "__Secure- with Secure"},
      {"__Host-id",
       "x",
       {0, "/", nullptr, 1, 0, {}},
       false,
       cgiHeaderOk,
       "Set-Cookie: __Host-id=x; Path=/; Secure; HttpOnly; SameSite=Lax\n",
       "__Host- rules kept"},
      {n96.c_str(),
       v4000.c_str(),
       {0, p1024.c_str(), nullptr, 0, 0, {}},
       false,
       cgiHeaderOk,
       "Set-Cookie: " + n96 + "=" + v4000 + "; Path=" + p1024 + "; HttpOnly; SameSite=Lax\n",
       "4096-byte pair, 1024-byte path"},
      {"a b", "x", {}, false, cgiHeaderBadName, "", "blank in name"},
      {"a=b", "x", {}, false, cgiHeaderBadName, "", "= in name"},
      {"", "x", {}, false, cgiHeaderBadName, "", "empty name"},
      {nullptr, "x", {}, false, cgiHeaderBadName, "", "null name"},
      {"id", nullptr, {}, false, cgiHeaderBadValue, "", "null value"},
      {"id", "a b", {}, false, cgiHeaderBadValue, "", "blank"},
      {"id", "a;b", {}, false, cgiHeaderBadValue, "", ";"},
      {"id", "a,b", {}, false, cgiHeaderBadValue, "", "comma"},
      {"id", "a\\b", {}, false, cgiHeaderBadValue, "", "backslash"},
      {"id", "a\"b", {}, false, cgiHeaderBadValue, "", "inner quote"},
      {"id", "\"", {}, false, cgiHeaderBadValue, "", "lone quote"},
      {"id", "a\r\nX: y", {}, false, cgiHeaderBadValue, "", "line break"},
      {"id", "\xc3\xa9", {}, false, cgiHeaderBadValue, "", "high bytes"},
      {"id", "a\x7f", {}, false, cgiHeaderBadValue, "", "DEL"},
      {n96.c_str(), v4001.c_str(), {}, false, cgiHeaderTooLong, "", "4097-byte pair"},
      {"id", "x", {0, "", nullptr, 0, 0, {}}, false, cgiHeaderBadPath, "", "empty path"},
      {"id", "x", {0, "app", nullptr, 0, 0, {}}, false, cgiHeaderBadPath, "", "relative path"},
      {"id", "x", {0, "/a;Domain=x", nullptr, 0, 0, {}}, false, cgiHeaderBadPath, "", "; in path"},
      {"id", "x", {0, "/a\nb", nullptr, 0, 0, {}}, false, cgiHeaderBadPath, "", "LF in path"},
      {"id", "x", {0, "/\xc3\xa9", nullptr, 0, 0, {}}, false, cgiHeaderBadPath, "", "high byte"},
      {"id",
       "x",
       {0, p1025.c_str(), nullptr, 0, 0, {}},
       false,
       cgiHeaderBadPath,
       "",
       "1025-byte path"},
      {"id", "x", {0, nullptr, "", 0, 0, {}}, false, cgiHeaderBadDomain, "", "empty domain"},
      {"id",
       "x",
       {0, nullptr, "a.org;Path=/", 0, 0, {}},
       false,
       cgiHeaderBadDomain,
       "",
       "; in domain"},
      {"id", "x", {0, nullptr, "a b", 0, 0, {}}, false, cgiHeaderBadDomain, "", "blank"},
      {"id",
       "x",
       {0, nullptr, d1025.c_str(), 0, 0, {}},
       false,
       cgiHeaderBadDomain,
       "",
       "1025-byte domain"},
      {"id",
       "x",
       {0, nullptr, nullptr, 0, 0, static_cast<cgiSameSite>(3)},
       false,
       cgiHeaderBadSameSite,
       "",
       "SameSite out of range"},
      {"id",
       "x",
       {0, nullptr, nullptr, 0, 0, cgiSameSiteNone},
       false,
       cgiHeaderNoneNotSecure,
       "",
       "None without Secure"},
      {"__Secure-id", "x", {}, false, cgiHeaderBadPrefix, "", "__Secure- without Secure"},
      {"__SECURE-id", "x", {}, false, cgiHeaderBadPrefix, "", "__SECURE- without Secure"},
      {"__Host-id",
       "x",
       {0, nullptr, nullptr, 0, 0, {}},
       false,
       cgiHeaderBadPrefix,
       "",
       "__Host- without Secure"},
      {"__host-id",
       "x",
       {0, nullptr, "a.org", 1, 0, {}},
       false,
       cgiHeaderBadPrefix,
       "",
       "__host- with a domain"},
      {"__Host-id",
       "x",
       {0, "/a", nullptr, 1, 0, {}},
       false,
       cgiHeaderBadPrefix,
       "",
       "__Host- with a path"},
  };
  for (const auto &c : cases) {
    captureOut();
    // Passing nullptr and passing the zero-filled attributes must give the same defaults line, as
    // the first two cases check.
    EXPECT_EQ(cgiHeaderSetCookie(c.name, c.value, c.null ? nullptr : &c.attributes), c.result)
        << c.label;
    // Every refusal, whatever its code, leaves the output empty.
    EXPECT_EQ(outText(), c.written) << c.label;
  }
}

}  // namespace
