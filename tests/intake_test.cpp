// SPDX-License-Identifier: MIT
// intake_test.cpp: the driver, form decoding and the lookup cursor.
#include <gtest/gtest.h>
#include <limits.h>

#include "support.h"

namespace {

struct DecodeCase {
  std::string data;
  Entries expected;
  const char *label;
};

// A name runs to the first =, and its value runs to the next &. So an & met before any = belongs
// to the name, and a last piece with no = is dropped. In an escape each of the two bytes after %
// weighs its hex value, or zero if it is no hex digit: %G1 gives 0*16+1 = 1, and %%41 gives 0x04
// followed by the text 1.
const DecodeCase kDecodeCases[] = {
    {"", {}, "empty data"},
    {"a", {}, "no equals sign"},
    {"a=", {{"a", ""}}, "empty value"},
    {"=", {{"", ""}}, "empty name and value"},
    {"=x", {{"", "x"}}, "empty name"},
    {"a=1&", {{"a", "1"}}, "trailing ampersand"},
    {"a=1&b", {{"a", "1"}}, "last segment without equals dropped"},
    {"a&b=1", {{"a&b", "1"}}, "ampersand before equals belongs to the name"},
    {"&a=1", {{"&a", "1"}}, "leading ampersand"},
    {"a=1&&b=2", {{"a", "1"}, {"&b", "2"}}, "double ampersand"},
    {"a=1=2", {{"a", "1=2"}}, "equals inside the value"},
    {"a=1&a=2", {{"a", "1"}, {"a", "2"}}, "repeated name kept in order"},
    {"first+name=J%6Fe", {{"first name", "Joe"}}, "plus and escape in name and value"},
    {"x=%41%42+%2B", {{"x", "AB +"}}, "escapes and plus"},
    {"x=abc%", {{"x", "abc"}}, "lone percent at the end"},
    {"x=ab%4", {{"x", "ab"}}, "escape cut after one digit"},
    {"x=%G1", {{"x", "\x01"}}, "non-digit weighs zero"},
    {"x=%%41",
     {{"x",
       "\x04"
       "1"}},
     "percent inside an escape weighs zero"},
    {"x=%+1", {{"x", "\x01"}}, "plus inside an escape is no space"},
    {"x=%e9", {{"x", "\xe9"}}, "lower-case digits"},
    {"x=%00y", {{"x", ""}}, "decoded NUL ends the text"},
    {"x=%C3%A9&y=%ff%FF", {{"x", "\xc3\xa9"}, {"y", "\xff\xff"}}, "high bytes"},
    {"x=1%26y%3D2", {{"x", "1&y=2"}}, "escaped separators stay in the value"},
};

// The entries that cgiMain saw for a request.
Entries decodedBy(const Env &env, const std::string &body, Outcome *outcome = nullptr) {
  Entries seen;
  testMain = [&] {
    seen = entries();
    // Decoding must leave cgiQueryString exactly as given; this is checked only when the request
    // has a query string.
    if (env.count("QUERY_STRING")) {
      EXPECT_EQ(cgiQueryString, env.at("QUERY_STRING")) << "the query string was changed";
    }
    // An unusual status, checked below, shows that the value cgiMain returns reaches
    // Outcome.status.
    return 7;
  };
  Outcome result = runRequest(env, body);
  // Cleared once the request is over, because the lambda refers to locals of this call that end
  // when it returns.
  testMain = nullptr;
  if (outcome) *outcome = result;
  EXPECT_TRUE(result.ran);
  EXPECT_EQ(result.status, 7);
  return seen;
}

// CONTENT_LENGTH is the body's full size, so each case announces all of its bytes.
Env post(const std::string &body, const char *type = "application/x-www-form-urlencoded") {
  return {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", type},
          {"CONTENT_LENGTH", std::to_string(body.size())}};
}

// Each case decodes twice, once from QUERY_STRING under GET and once as a POST body, and both must
// give the same entries.
TEST(Decode, QueryStringAndBodyAgree) {
  for (const DecodeCase &c : kDecodeCases) {
    EXPECT_EQ(decodedBy({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.data}}, ""), c.expected)
        << "GET: " << c.label;
    EXPECT_EQ(decodedBy(post(c.data), c.data), c.expected) << "POST: " << c.label;
  }
}

TEST(Decode, RawNulByteInBodyIsOrdinary) {
  // The explicit length 9 keeps the raw NUL after x in the string. The decoder goes by length, so
  // b=2 still parses. The value of a reads as x because it ends at that NUL.
  std::string body("a=x\0y&b=2", 9);
  EXPECT_EQ(decodedBy(post(body), body), (Entries{{"a", "x"}, {"b", "2"}}));
}

TEST(Decode, OnlyTheAnnouncedLengthIsRead) {
  Env env = post("a=1");
  // The announced length is 3, from a=1, so the &b=2 that follows in the body is never read.
  EXPECT_EQ(decodedBy(env, "a=1&b=2"), (Entries{{"a", "1"}}));
  // A body of 1.5 MiB is read into whole huge pages.
  const std::string value(3 << 19, 'v');
  // 3 << 19 is 1,572,864 bytes. With x= the announced length is 1,572,866, so the trailing &b=2
  // again lies outside it.
  EXPECT_EQ(decodedBy(post("x=" + value), "x=" + value + "&b=2"), (Entries{{"x", value}}));
}

// Requests that cgiMain must see with the given entries and content length.
struct DispatchCase {
  Env env;
  std::string body;
  Entries expected;
  // The value cgiContentLength must hold when cgiMain runs.
  int contentLength;
  const char *label;
};

TEST(Driver, DispatchOnMethodAndContentType) {
  const std::string form = "a=1";
  const std::string type = "application/x-www-form-urlencoded";
  // The method is matched without regard to case but otherwise exactly, so a trailing blank or
  // extra letter decodes nothing. The content type must be the urlencoded type alone, with no
  // parameter. Under GET the length is the query string's, 3 for a=1, whatever CONTENT_LENGTH
  // says. The length is read past leading blanks and a sign, up to the first non-digit, and clamps
  // to INT_MAX or INT_MIN. A missing or non-numeric length gives 0.
  const DispatchCase cases[] = {
      {{}, "", {}, 0, "empty environment"},
      {{{"REQUEST_METHOD", "get"}, {"QUERY_STRING", "a=1"}, {"CONTENT_LENGTH", "99"}},
       "",
       {{"a", "1"}},
       3,
       "GET length is the query string's"},
      {{{"REQUEST_METHOD", "GET"}}, "", {}, 0, "GET without query string"},
      {{{"REQUEST_METHOD", "Post"},
        {"CONTENT_TYPE", "APPLICATION/X-WWW-FORM-URLENCODED"},
        {"CONTENT_LENGTH", "3"}},
       form,
       {{"a", "1"}},
       3,
       "mixed case"},
      {{{"REQUEST_METHOD", "POST "}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", "3"}},
       form,
       {},
       3,
       "method with trailing blank"},
      {{{"REQUEST_METHOD", "POSTS"}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", "3"}},
       form,
       {},
       3,
       "method with extra letter"},
      {{{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", type + "; charset=UTF-8"},
        {"CONTENT_LENGTH", "3"}},
       form,
       {},
       3,
       "content type with a parameter"},
      {{{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "multipart/form-data"},
        {"CONTENT_LENGTH", "3"}},
       form,
       {},
       3,
       "multipart"},
      {{{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", type},
        {"CONTENT_LENGTH", "3"},
        {"QUERY_STRING", "q=9"}},
       form,
       {{"a", "1"}},
       3,
       "POST decodes the body only"},
      {{{"REQUEST_METHOD", "HEAD"}, {"QUERY_STRING", "a=1"}}, "", {}, 0, "HEAD"},
      {{{"REQUEST_METHOD", "PUT"}, {"QUERY_STRING", "a=1"}}, "", {}, 0, "PUT"},
      {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", type}}, form, {}, 0, "no length"},
      {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", "x"}},
       form,
       {},
       0,
       "length not a number"},
      {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", " \t+3z"}},
       form,
       {{"a", "1"}},
       3,
       "length with blanks, sign and trailing junk"},
      {{{"CONTENT_LENGTH", "99999999999"}}, "", {}, INT_MAX, "length saturates high"},
      {{{"CONTENT_LENGTH", "-99999999999"}}, "", {}, INT_MIN, "length saturates low"},
  };
  for (const DispatchCase &c : cases) {
    // No case expects -12345, so a run that never reaches cgiMain fails the length check.
    int length = -12345;
    Entries seen;
    testMain = [&] {
      seen = entries();
      length = cgiContentLength;
      return 0;
    };
    Outcome outcome = runRequest(c.env, c.body);
    testMain = nullptr;
    EXPECT_TRUE(outcome.ran) << c.label;
    EXPECT_EQ(seen, c.expected) << c.label;
    EXPECT_EQ(length, c.contentLength) << c.label;
  }
}

TEST(Driver, VariablesFromEnvironmentOrEmpty) {
  std::string seenMethod, seenAgent, seenHost;
  testMain = [&] {
    seenMethod = cgiRequestMethod;
    seenAgent = cgiUserAgent;
    seenHost = cgiRemoteHost;
    return 0;
  };
  runRequest({{"REQUEST_METHOD", "HEAD"}, {"HTTP_USER_AGENT", "curl"}});
  testMain = nullptr;
  EXPECT_EQ(seenMethod, "HEAD");
  EXPECT_EQ(seenAgent, "curl");
  // A variable missing from the environment reads as an empty string. The assignment above depends
  // on that, since building a std::string from a null pointer is undefined.
  EXPECT_EQ(seenHost, "");
}

// A POST body shorter than CONTENT_LENGTH (5 against the 3 bytes of a=1), or a negative length,
// ends the request with status -1 before cgiMain runs. So the x the lambda would write never
// appears, and no entries remain.
TEST(Driver, UndecodableBodyEndsWithoutCallingTheApplication) {
  const std::string type = "application/x-www-form-urlencoded";
  const std::pair<Env, const char *> cases[] = {
      {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", "5"}}, "short body"},
      {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", "-1"}}, "negative"},
  };
  for (const auto &[env, label] : cases) {
    bool called = false;
    testMain = [&] {
      called = true;
      fputs("x", cgiOut);
      return 0;
    };
    Outcome outcome = runRequest(env, "a=1");
    testMain = nullptr;
    EXPECT_FALSE(outcome.ran) << label;
    EXPECT_FALSE(called) << label;
    EXPECT_EQ(outcome.status, -1) << label;
    EXPECT_EQ(outcome.out, "") << label;
    EXPECT_EQ(cgiFormEntryCount, 0) << label;
  }
}

// cgiFormEntryCount counts the entry made here even though it is not in the list, and the first
// free brings it to zero. The second free must find nothing to release and leave the count at
// zero.
TEST(Driver, FreeResourcesTwiceReleasesNothingTwice) {
  setForm("a=1&b=2");
  ASSERT_NE(cgiFormEntryNew(3, 5), nullptr);  // never linked, released all the same
  cgiFreeResources();
  EXPECT_EQ(cgiFormEntryCount, 0);
  cgiFreeResources();
  EXPECT_EQ(cgiFormEntryCount, 0);
}

// cgiStrEqNc gives 1 only for strings of equal length that match with ASCII letters folded. 0xE9
// and 0xC9, [ and {, and @ and ` each differ by 0x20 alone, yet they count as different because
// none of them is an ASCII letter.
TEST(Driver, StrEqNc) {
  const struct {
    const char *a, *b;
    int equal;
  } cases[] = {
      {"", "", 1},         {"", "a", 0},         {"a", "", 0},         {"post", "POST", 1},
      {"PoSt", "pOsT", 1}, {"post", "posts", 0}, {"posts", "post", 0}, {"post ", "post", 0},
      {"\xe9", "\xe9", 1}, {"\xe9", "\xc9", 0},  {"[", "{", 0},        {"@", "`", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(cgiStrEqNc(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(Lookup, CursorWalksMatchesInOrder) {
  // Starting from an empty list checks that both calls give null before any entry exists or any
  // search has begun.
  cgiFreeResources();
  EXPECT_EQ(cgiFormEntryFindFirst("a"), nullptr) << "empty list";
  EXPECT_EQ(cgiFormEntryFindNext(), nullptr) << "exhausted search";
  setForm("a=1&Name=x&ab=y&a=2&=e&a=3");
  EXPECT_EQ(cgiFormEntryFindFirst("name"), nullptr) << "case matters";
  EXPECT_EQ(cgiFormEntryFindFirst("b"), nullptr) << "no suffix match";
  // The entry =e has an empty name, which is found like any other.
  EXPECT_STREQ(cgiEntryValue(cgiFormEntryFindFirst("")), "e") << "empty name";
  EXPECT_STREQ(cgiEntryValue(cgiFormEntryFindFirst("ab")), "y") << "no prefix match";
  EXPECT_STREQ(cgiEntryValue(cgiFormEntryFindFirst("a")), "1");
  EXPECT_STREQ(cgiEntryValue(cgiFormEntryFindNext()), "2");
  EXPECT_STREQ(cgiEntryValue(cgiFormEntryFindFirst("a")), "1") << "find first restarts";
  EXPECT_STREQ(cgiEntryValue(cgiFormEntryFindNext()), "2");
  EXPECT_STREQ(cgiEntryValue(cgiFormEntryFindNext()), "3");
  EXPECT_EQ(cgiFormEntryFindNext(), nullptr);
  EXPECT_EQ(cgiFormEntryFindNext(), nullptr);
  cgiFreeResources();
}

// The values of name through the cursor.
std::vector<std::string> foundValues(const char *name) {
  // Follows the cursor from cgiFormEntryFindFirst until it returns null, keeping each value in
  // list order.
  std::vector<std::string> found;
  for (cgiFormEntry *e = cgiFormEntryFindFirst(name); e; e = cgiFormEntryFindNext())
    found.push_back(cgiEntryValue(e));
  return found;
}

// Every reader agrees on the order of the list however it was built: the
// walk, the cursor and cgiFormStringMultiple for each name, and a capture
// replayed.  Each case decodes its pieces one after another, with lookups in
// between, once with the lookups scanning the list and once with the index
// made after each piece, so that entries also come after an index was made.
TEST(Lookup, EveryReaderSeesFormOrder) {
  // The last case shows decoding deciding the name. %61 becomes a, and a%00b becomes a because the
  // NUL ends it. a+ and a%20 both become a followed by a blank, which is a different name.
  const std::vector<std::string> cases[] = {
      {"a=1&b=2&a=3"},
      {"a=1&b=2", "b=3&a=4", "=5&a=6&=7"},
      {"x=1", "", "x=2&x=3&y=1", "y=2"},
      {"%61=1&a=2", "a%00b=3&a=4&a+=5&a%20=6"},
  };
  // One capture file serves every case and pass; it is removed at the end.
  const std::string path = testing::TempDir() + "order.capture";
  for (int indexed = 0; indexed <= 1; indexed++)
    for (const auto &pieces : cases) {
      cgiFreeResources();
      cgiSetupConstants();
      std::string label = indexed ? "indexed: " : "";
      for (const std::string &piece : pieces) {
        cgiParseFormInput(piece.data(), static_cast<int>(piece.size()));
        label += piece + " | ";
        // The second pass reads the list restored from the capture, so every reader is checked
        // again on replayed entries.
        for (int replayed = 0; replayed <= 1; replayed++) {
          if (indexed) cgiFormIndexBuild();
          Entries walked;
          const char *name, *value;
          for (int more = cgiFormFieldFirst(&name, &value, nullptr); more;
               more = cgiFormFieldNext(&name, &value, nullptr))
            walked.emplace_back(name, value);
          EXPECT_EQ(walked, entries()) << label;
          for (const auto &[n, v] : walked) {
            std::vector<std::string> want;
            for (const auto &[m, w] : walked)
              if (m == n) want.push_back(w);
            EXPECT_EQ(foundValues(n.c_str()), want) << label << n;
            char **all = nullptr;
            ASSERT_EQ(cgiFormStringMultiple(n.c_str(), &all), cgiResultOk);
            // Only the first want.size() strings are compared, as that is how many entries of name
            // n the walk saw.
            EXPECT_EQ(std::vector<std::string>(all, all + want.size()), want) << label << n;
            cgiStringArrayFree(all);
          }
          if (!replayed) {
            // Writing and then reading the capture replaces the list with the capture's copy; the
            // check below compares it with the walk.
            ASSERT_EQ(cgiWriteEnvironment(path.c_str()), cgiEnvOk);
            ASSERT_EQ(cgiReadEnvironment(path.c_str()), cgiEnvOk);
            EXPECT_EQ(entries(), walked) << label << "replayed";
          }
        }
      }
    }
  cgiFreeResources();
  remove(path.c_str());
}

// A hundred thousand fields of one name: the first wins, the cursor gives
// all of them in order in one pass, and a thousand lookups of names behind
// them cost a few passes over the list and the index, not a pass each.
TEST(Lookup, HundredThousandFieldsOfOneName) {
  std::string form;
  // Each x=i& adds one entry, so together with y=last the list holds 100,001 entries, the step
  // bound for one pass.
  for (int i = 0; i < 100000; i++) form += "x=" + std::to_string(i) + "&";
  setForm(form + "y=last");
  cgiLookupSteps = 0;
  std::vector<std::string> values = foundValues("x");
  EXPECT_LE(cgiLookupSteps, 100001u) << "one pass";
  ASSERT_EQ(values.size(), 100000u);
  for (int i = 0; i < 100000; i += 999)
    EXPECT_EQ(values[static_cast<size_t>(i)], std::to_string(i));
  cgiLookupSteps = 0;
  // Two thousand lookups, half of them misses, must stay under twelve passes of 100,001 steps in
  // all, rather than one pass each.
  for (int i = 0; i < 1000; i++) {
    ASSERT_STREQ(cgiEntryValue(cgiFormEntryFindFirst("y")), "last");
    ASSERT_EQ(cgiFormEntryFindFirst("z"), nullptr);
  }
  EXPECT_LT(cgiLookupSteps, 12 * 100001u);
  cgiLookupSteps = 0;
  EXPECT_STREQ(cgiEntryValue(cgiFormEntryFindFirst("y")), "last");
  // No cgiFormIndexBuild call is made in this test, so the index these few steps show must come
  // from the lookups above.
  EXPECT_LT(cgiLookupSteps, 10u) << "from the index";
  cgiFreeResources();
}

// Names made to share their slot under a fixed key (here the zero key) are
// spread by the process's own key, drawn from the kernel: indexing and
// finding each of them looks at a few slots each, not at all of them.
TEST(Lookup, NamesThatCollideUnderAFixedKey) {
  // Names are kept only when their hash under this fixed key has its low eleven bits all zero,
  // until a thousand are found.
  const uint64_t fixed[2] = {0, 0};
  std::vector<std::string> names;
  for (unsigned i = 0; names.size() < 1000; i++) {
    std::string name = "n" + std::to_string(i);
    if ((cgiNameHash(name.data(), name.size(), fixed) & 2047) == 0) names.push_back(name);
  }
  std::string form;
  for (size_t i = 0; i < names.size(); i++) form += names[i] + "=" + std::to_string(i) + "&";
  setForm(form);
  cgiLookupSteps = 0;
  cgiFormIndexBuild();
  for (size_t i = 0; i < names.size(); i++)
    ASSERT_STREQ(cgiEntryValue(cgiFormEntryFindFirst(names[i].c_str())), std::to_string(i).c_str());
  // The bound of 10,000 steps covers building the index and all thousand finds, ten per name,
  // where names sharing one slot would cost far more.
  EXPECT_LT(cgiLookupSteps, 10 * names.size());
  // The key in use must differ from the fixed one; otherwise the collisions chosen above would
  // apply.
  EXPECT_FALSE(cgiNameKey[0] == 0 && cgiNameKey[1] == 0);
  cgiFreeResources();
}

}  // namespace
