// SPDX-License-Identifier: MIT
// multipart_test.cpp: multipart/form-data bodies, hostile ones above all,
// through the driver: results, the fields and files they make, what is read
// of the input, and that nothing is left behind (files, descriptors).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "support.h"

namespace {

// Boundary shared by every body in this file; kType is the request Content-Type that names it, and
// cases that test boundary parsing override the type instead.
const std::string B = "b0undary";
const std::string kType = "multipart/form-data; boundary=" + B;

// Builds one text part: a delimiter line, a Content-Disposition naming the field, a blank line,
// then the value and the CR LF that belongs to the next delimiter. The boundary can be swapped so
// that the 70- and 71-byte and odd-byte boundaries reuse it.
std::string text(const std::string &name, const std::string &value, const std::string &b = B) {
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
}

// Builds one file part, which differs from a text part only by the filename parameter and a
// Content-Type line; the walk then shows it as NAME@FILE[TYPE]=CONTENT.
std::string file(const std::string &name, const std::string &fileName, const std::string &content,
                 const std::string &type = "text/plain") {
  return "--" + B + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
         fileName + "\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n";
}

// A part with the given header lines (each with its line end).
std::string part(const std::string &heads, const std::string &content) {
  // The caller gives every header line with its own CR LF; the extra CR LF here is the blank line
  // that ends the headers, so an empty heads yields a part with no header lines at all.
  return "--" + B + "\r\n" + heads + "\r\n" + content + "\r\n";
}

// Close delimiter: the boundary followed by two dashes; close("") gives the delimiter of an empty
// boundary for the cases that refuse one.
std::string close(const std::string &b = B) {
  return "--" + b + "--\r\n";
}

// Repeats s n times; used to build bodies far past a limit, such as 2000 parts or 5000 header
// lines.
std::string times(int n, const std::string &s) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// The smallest header that makes a valid text part named "n"; cases add lines after it to probe
// header parsing without changing the expected "n=v;".
const std::string kDisposition = "Content-Disposition: form-data; name=\"n\"\r\n";

// One body: what cgiMultipartRead gives and, on success, what the walk over
// the fields shows ("NAME=VALUE;" for a text, "NAME@FILE[TYPE]=CONTENT;" for
// a file).
struct Case {
  // Shown by SCOPED_TRACE so a failure names its case.
  const char *label;
  std::string body;
  // Compared with what cgiMultipartRead returns; fields is only compared when this is
  // cgiMultipartOk, since a failed read is expected to leave no fields.
  cgiMultipartResult result;
  std::string fields;
  std::string type = kType;
  // Empty means the test computes CONTENT_LENGTH from the body; a number here lets a case lie
  // about the length, as in the negative and short-read cases.
  std::string length = "";  // CONTENT_LENGTH when not the body's size
  // Applied to the defaults before the read; nullptr leaves every default limit in place.
  void (*limits)(cgiMultipartLimits *) = nullptr;
  // Only the "not a POST" case changes it, to show that a GET is never parsed as multipart.
  std::string method = "POST";
};

// Built afresh on each call, so the large strings (a 1 MiB line, megabytes of CR LF) are rebuilt
// for each of the four driver passes.
std::vector<Case> cases() {
  // The "70 bytes" case reads as OK and the "71 bytes" case as NoBoundary, so these two lengths
  // bracket the accepted boundary length.
  const std::string b70(70, 'x'), b71(71, 'x');
  std::string manyFiles, manyParts, fieldsOf128, eightHeads;
  // Each file part is empty, so only their count of 21 can trip cgiMultipartTooManyFiles, not any
  // size limit.
  for (int i = 0; i < 21; i++) manyFiles += file("f", "x", "");
  // Expected walk for manyParts: the same name "t" 128 times with values 0..127, which also checks
  // that repeated names keep form order.
  for (int i = 0; i < 128; i++) fieldsOf128 += "t=" + std::to_string(i) + ";";
  for (int i = 0; i < 128; i++) manyParts += text("t", std::to_string(i));
  // Seven extra lines plus kDisposition make the eight header fields that the "8 header fields"
  // case expects to be accepted.
  for (int i = 0; i < 7; i++) eightHeads += "X-A: b\r\n";
  // longLine is 1 MiB; it is refused as a header line but accepted as content, which shows content
  // is not held line by line. crs mixes bare CR, bare LF, CR CR LF and dashes, so each looks like
  // a possible delimiter start.
  const std::string longLine(1 << 20, 'a'), crs = "\r\r\n\r\r\r\n\n\r-\r\n-\r\n--\r";
  // With fileBytes 3, "abc" is accepted and "abcd" gives FileTooLarge, so the limit is inclusive.
  auto small = [](cgiMultipartLimits *l) { l->fileBytes = 3; };
  // The text part plus close delimiter is longer than 10 bytes, so the announced CONTENT_LENGTH
  // alone is over this limit.
  auto tiny = [](cgiMultipartLimits *l) { l->bodyBytes = 10; };
  return {
      {"text and file parts in form order",
       text("a", "1") + file("f", "x.txt", "da\r\nta") + text("a", "2") + close(), cgiMultipartOk,
       "a=1;f@x.txt[text/plain]=da\r\nta;a=2;"},
      {"quoted boundary", text("a", "1") + close(), cgiMultipartOk, "a=1;",
       "multipart/form-data; boundary=\"" + B + "\""},
      {"quoted boundary with a backslash escape and empty parameters", text("a", "1") + close(),
       cgiMultipartOk, "a=1;", "multipart/form-data;; boundary=\"b0un\\dary\";"},
      {"quoted boundary holding a control byte", close(), cgiMultipartNoBoundary, "",
       "multipart/form-data; boundary=\"b0un\x01"
       "dary\""},
      {"names in any case, another parameter", text("a", "1") + close(), cgiMultipartOk, "a=1;",
       " Multipart/Form-Data ;charset=utf-8;  BOUNDARY=" + B + " "},
      {"boundary of 70 bytes", text("a", "1", b70) + close(b70), cgiMultipartOk, "a=1;",
       "multipart/form-data; boundary=" + b70},
      {"boundary of 71 bytes", text("a", "1", b71) + close(b71), cgiMultipartNoBoundary, "",
       "multipart/form-data; boundary=" + b71},
      {"boundary with every boundary byte",
       text("a", "1", "'()+_,-./:=? Az9") + close("'()+_,-./:=? Az9"), cgiMultipartOk, "a=1;",
       "multipart/form-data; boundary=\"'()+_,-./:=? Az9\""},
      {"missing boundary", text("a", "1") + close(), cgiMultipartNoBoundary, "",
       "multipart/form-data"},
      {"empty boundary", close(""), cgiMultipartNoBoundary, "", "multipart/form-data; boundary="},
      {"empty quoted boundary", close(""), cgiMultipartNoBoundary, "",
       "multipart/form-data; boundary=\"\""},
      {"two boundaries", close(), cgiMultipartNoBoundary, "", kType + "; boundary=" + B},
      {"boundary ending in a space", close(), cgiMultipartNoBoundary, "",
       "multipart/form-data; boundary=\"" + B + " \""},
      {"boundary with a byte no boundary has", close(), cgiMultipartNoBoundary, "",
       "multipart/form-data; boundary=a@b"},
      {"unterminated quoted boundary", close(), cgiMultipartNoBoundary, "",
       "multipart/form-data; boundary=\"" + B},
      {"parameter without a value", close(), cgiMultipartNoBoundary, "", kType + "; charset"},
      {"not a POST", text("a", "1") + close(), cgiMultipartNone, "", kType, "", nullptr, "GET"},
      {"another type", "a=1", cgiMultipartNone, "", "text/plain"},
      {"another multipart type", close(), cgiMultipartNone, "", "multipart/mixed; boundary=" + B},
      {"type with a longer subtype", close(), cgiMultipartNone, "",
       "multipart/form-datax; boundary=" + B},
      {"length above the default body limit", close(), cgiMultipartTooLarge, "", kType, "10485761"},
      {"length above a body limit", text("a", "1") + close(), cgiMultipartTooLarge, "", kType, "",
       tiny},
      {"negative length", close(), cgiMultipartMalformed, "", kType, "-5"},
      {"body shorter than announced", text("a", "1") + close(), cgiMultipartShortRead, "", kType,
       std::to_string((text("a", "1") + close()).size() + 10)},
      {"megabytes of CR LF before the first boundary", times(1 << 19, "\r\n") + close(),
       cgiMultipartPreambleTooLong, ""},
      {"preamble of the limit", std::string(65536, 'p') + "\r\n" + text("a", "1") + close(),
       cgiMultipartOk, "a=1;"},
      {"preamble over the limit", std::string(65537, 'p') + "\r\n" + text("a", "1") + close(),
       cgiMultipartPreambleTooLong, ""},
      {"header line of the limit",
       part(kDisposition + "X: " + std::string(4093, 'a') + "\r\n", "v") + close(), cgiMultipartOk,
       "n=v;"},
      {"one very long header line", part(kDisposition + "X: " + longLine + "\r\n", "v") + close(),
       cgiMultipartLineTooLong, ""},
      {"one very long content line", file("f", "a", longLine) + close(), cgiMultipartOk,
       "f@a[text/plain]=" + longLine + ";"},
      {"delimiter line with blanks over the limit",
       text("a", "1") + "--" + B + std::string(4096, ' ') + "\r\n", cgiMultipartLineTooLong, ""},
      {"128 parts", manyParts + close(), cgiMultipartOk, fieldsOf128},
      {"thousands of parts", times(2000, text("t", "1")) + close(), cgiMultipartTooManyParts, ""},
      {"21 files", manyFiles + close(), cgiMultipartTooManyFiles, ""},
      {"file of its limit", file("f", "a", "abc") + close(), cgiMultipartOk, "f@a[text/plain]=abc;",
       kType, "", small},
      {"file over its limit", file("f", "a", "abcd") + close(), cgiMultipartFileTooLarge, "", kType,
       "", small},
      {"8 header fields", part(kDisposition + eightHeads, "v") + close(), cgiMultipartOk, "n=v;"},
      {"thousands of header fields", part(kDisposition + times(5000, "X-A: b\r\n"), "v") + close(),
       cgiMultipartTooManyHeaders, ""},
      {"directory parts and control bytes in file names",
       file("f", "../../etc/passwd", "1") + file("f", "C:\\Users\\me\\photo.jpg", "2") +
           file("f", "dir/", "3") + file("f", "a/..", "4") + file("f", ".", "5") +
           file("f", "\\x\x01y\tz\x7f", "6") + file("f", "...", "7") + close(),
       cgiMultipartOk,
       "f@passwd[text/plain]=1;f@photo.jpg[text/plain]=2;f@[text/plain]=3;f@[text/plain]=4;"
       "f@[text/plain]=5;f@xyz[text/plain]=6;f@...[text/plain]=7;"},
      {"empty file name and no content type",
       part("Content-Disposition: form-data; name=\"f\"; filename=\"\"\r\n", "") + close(),
       cgiMultipartOk, "f@[]=;"},
      {"empty Content-Type before anything else",
       part("Content-Type:\r\nContent-Disposition: form-data; name=f; filename=x\r\n", "1") +
           close(),
       cgiMultipartOk, "f@x[]=1;"},
      {"filename* alone makes a text part",
       part("Content-Disposition: form-data; name=\"t\"; filename*=UTF-8''x.txt\r\n", "v") +
           close(),
       cgiMultipartOk, "t=v;"},
      {"delimiter prefixes inside content",
       file("f", "a", "x\r\n--" + B.substr(0, 7) + "\r\n--\r\n-" + B + "\r\n" + B) + close(),
       cgiMultipartOk,
       "f@a[text/plain]=x\r\n--" + B.substr(0, 7) + "\r\n--\r\n-" + B + "\r\n" + B + ";"},
      {"boundary followed by other bytes is content",
       file("f", "a", "\r\n--" + B + "x\r\n--" + B + "--x\r\n--" + B + " -\r\n--" + B + "-\r\n") +
           close(),
       cgiMultipartOk,
       "f@a[text/plain]=\r\n--" + B + "x\r\n--" + B + "--x\r\n--" + B + " -\r\n--" + B + "-\r\n;"},
      {"boundary after a bare LF is content", text("t", "x\n--" + B + "\r\ny") + close(),
       cgiMultipartOk, "t=x\n--" + B + "\r\ny;"},
      {"blanks after the boundaries",
       "--" + B + " \t\r\n" + kDisposition + "\r\nv\r\n--" + B + "-- \r\n", cgiMultipartOk, "n=v;"},
      {"CR and LF runs inside content", file("f", "a", crs) + text("t", crs) + close(),
       cgiMultipartOk, "f@a[text/plain]=" + crs + ";t=" + crs + ";"},
      {"close delimiter then epilogue", text("a", "1") + close() + "epilogue\r\n--" + B + "\r\nx",
       cgiMultipartOk, "a=1;"},
      {"epilogue of the limit", text("a", "1") + close() + std::string(65536, 'e'), cgiMultipartOk,
       "a=1;"},
      {"epilogue over the limit", text("a", "1") + close() + std::string(65537, 'e'),
       cgiMultipartEpilogueTooLong, ""},
      {"close delimiter without a line end", text("a", "1") + "--" + B + "--", cgiMultipartOk,
       "a=1;"},
      {"no close delimiter", text("a", "1"), cgiMultipartMalformed, ""},
      {"part cut short in its content", text("a", "1") + "--" + B + "\r\n" + kDisposition + "\r\nv",
       cgiMultipartMalformed, ""},
      {"no delimiter at all", "just bytes", cgiMultipartMalformed, ""},
      {"empty body", "", cgiMultipartMalformed, ""},
      {"close delimiter alone", close(), cgiMultipartOk, ""},
      {"bare LF in part headers",
       "--" + B + "\nContent-Disposition: form-data; name=\"a\"\nContent-Type: x\n\n1\r\n" +
           close(),
       cgiMultipartOk, "a=1;"},
      {"header names in any case",
       part("CONTENT-DISPOSITION: FORM-DATA; NAME=\"f\"; FileName=\"x\"\r\ncontent-TYPE: "
            "image/png\r\n",
            "1") +
           close(),
       cgiMultipartOk, "f@x[image/png]=1;"},
      {"content type trimmed, parameters kept",
       part("Content-Disposition: form-data; name=f; filename=x\r\nContent-Type: \t a/b; c=d \r\n",
            "1") +
           close(),
       cgiMultipartOk, "f@x[a/b; c=d]=1;"},
      {"backslashes are bytes in quoted strings",
       part("Content-Disposition: form-data; name=\"a\\\\b\\c%22;d\"\r\n", "1") +
           part("Content-Disposition: form-data; name=\"f\\\"; filename=\"C:\\notes\\\"\r\n", "2") +
           close(),
       cgiMultipartOk, "a\\\\b\\c%22;d=1;f\\@[]=2;"},
      {"a backslash does not escape a quote",
       part("Content-Disposition: form-data; name=\"a\\\"b\"\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"empty name, other header and parameters ignored",
       part("X-Other: 1\r\nContent-Disposition: form-data; name=\"\"; size=3\r\n"
            "Content-Transfer-Encoding: base64\r\n",
            "1") +
           close(),
       cgiMultipartOk, "=1;"},
      {"NUL inside a text value", text("t", std::string("a\0b", 3)) + close(), cgiMultipartOk,
       "t=a;"},
      {"missing Content-Disposition", part("Content-Type: x\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"part without header lines", part("", "1") + close(), cgiMultipartMalformed, ""},
      {"disposition other than form-data",
       part("Content-Disposition: attachment; name=\"a\"\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"missing name", part("Content-Disposition: form-data; filename=\"a\"\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"repeated name", part("Content-Disposition: form-data; name=a; name=b\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"repeated Content-Disposition", part(kDisposition + kDisposition, "1") + close(),
       cgiMultipartMalformed, ""},
      {"repeated Content-Type",
       part(kDisposition + "Content-Type: a\r\ncontent-type: b\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"NUL in a header line", part(kDisposition + std::string("X: a\0b\r\n", 8), "1") + close(),
       cgiMultipartMalformed, ""},
      {"bare CR in a header line", part(kDisposition + "X: a\rb\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"folded header line", part(kDisposition + "X: a\r\n b\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"header line without a colon", part(kDisposition + "X a\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"blank before the colon", part("Content-Disposition : form-data; name=a\r\n", "1") + close(),
       cgiMultipartMalformed, ""},
      {"unterminated quoted name",
       part("Content-Disposition: form-data; name=\"a\r\n", "1") + close(), cgiMultipartMalformed,
       ""},
      {"headers that never end", "--" + B + "\r\n" + kDisposition + close(), cgiMultipartMalformed,
       ""},
  };
}

// The number of open descriptors of this process.
int openDescriptors() {
  // Counts entries of /proc/self/fd, skipping "." and ".."; the result includes descriptors opened
  // by the test harness, so only a difference of two counts means anything.
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  // opendir holds a descriptor of its own while the listing is read, and it shows up among the
  // entries; the subtraction keeps it out of the count.
  return n - 1;  // the directory's own
}

// The names in dir.
std::vector<std::string> listing(const std::string &dir) {
  // Directory entries other than "." and "..", in readdir order; HostileBodies compares with an
  // empty vector, so order does not matter there.
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Reads from the current position to end of file in 64 KiB chunks, leaving the stream at its end.
std::string readAll(FILE *f) {
  std::string s;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) s.append(chunk, n);
  return s;
}

// The uploads a search gives, in order.
std::vector<const cgiUpload *> found(const char *name) {
  // cgiUploadFind starts a search and cgiUploadNext continues it until null; a null name matches
  // every upload, as walk and HostileBodies rely on.
  std::vector<const cgiUpload *> list;
  for (const cgiUpload *u = cgiUploadFind(name); u; u = cgiUploadNext()) list.push_back(u);
  return list;
}

// The walk over the fields as the table writes it; checks each upload's file
// and that the searches give the uploads of the walk.
std::string walk() {
  // Walks the form through cgiFormFieldFirst and cgiFormFieldNext; text fields come back with a
  // null upload, file fields with their record and the file name as the value.
  std::string out;
  std::vector<const cgiUpload *> uploads;
  const char *name, *value;
  const cgiUpload *u;
  for (int more = cgiFormFieldFirst(&name, &value, &u); more;
       more = cgiFormFieldNext(&name, &value, &u)) {
    // Asks a form accessor for the same name, so the walk and the accessors are checked to share
    // one set of fields.
    EXPECT_EQ(cgiFormCheckboxSingle(name), cgiResultOk) << "the accessors see " << name;
    if (!u) {
      out += std::string(name) + "=" + value + ";";
      continue;
    }
    uploads.push_back(u);
    EXPECT_STREQ(u->name, name);
    EXPECT_STREQ(u->fileName, value);
    // The next lines check the properties each upload's temporary file is expected to have: mode
    // 0600, no link in any directory, opened read-only, close-on-exec, and positioned at its
    // start.
    int fd = fileno(u->file);
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link count of zero holds for both the O_TMPFILE file and the named file, so the named one
    // must already be unlinked when the walk sees it.
    EXPECT_EQ(st.st_nlink, 0u) << "unnamed";
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(ftell(u->file), 0);
    std::string content = readAll(u->file);
    // The recorded size must match the bytes actually readable from the file.
    EXPECT_EQ(static_cast<size_t>(u->size), content.size());
    out += std::string(name) + "@" + u->fileName + "[" + u->contentType + "]=" + content + ";";
  }
  // A search with a null name must give exactly the uploads of the walk, in walk order.
  EXPECT_EQ(found(nullptr), uploads) << "every upload";
  for (const cgiUpload *v : uploads) {
    std::vector<const cgiUpload *> same;
    // Gathers the uploads sharing v's name in walk order, which is what a search by that name must
    // give.
    for (const cgiUpload *w : uploads)
      if (strcmp(w->name, v->name) == 0) same.push_back(w);
    EXPECT_EQ(found(v->name), same) << v->name;
  }
  // A name with no upload ends the search at once.
  EXPECT_EQ(cgiUploadFind("no such field"), nullptr);
  return out;
}

// Runs every body through the driver, with the file made with O_TMPFILE and
// under a name, with the buffer as small as the limits allow and as usual.
TEST(Multipart, HostileBodies) {
  // mkdtemp replaces the Xs in place, which is why dir is an array and not a string literal.
  char dir[] = "/tmp/cgi-multipart-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The library's usual buffer size, kept so that it can be restored after the runs with a
  // one-byte buffer.
  const size_t chunk = cgiMultipartChunk;
  // Four passes over every case: O_TMPFILE or a named temporary file, each with the usual and the
  // one-byte buffer.
  for (int named = 0; named <= 1; named++) {
    for (size_t size : {chunk, size_t{1}}) {
      // cgiUploadNamedTemp and cgiMultipartChunk are globals the library reads during the request,
      // so they are set before runRequest.
      cgiUploadNamedTemp = named;
      cgiMultipartChunk = size;
      for (const Case &c : cases()) {
        SCOPED_TRACE(std::string(c.label) + (named ? ", named file" : "") +
                     (size == 1 ? ", small buffer" : ""));
        std::string length = c.length.empty() ? std::to_string(c.body.size()) : c.length;
        // TMPDIR points the library's temporary files into dir, so listing(dir) can show whether
        // any named file survived.
        Env env = {{"REQUEST_METHOD", c.method},
                   {"CONTENT_TYPE", c.type},
                   {"CONTENT_LENGTH", length},
                   {"TMPDIR", dir}};
        // Counted before the request, so that the later comparison shows that teardown closed
        // every temporary file.
        int before = openDescriptors();
        cgiMultipartResult result = cgiMultipartNone;
        std::string fields;
        // Stays -1 if cgiMain never ran, which makes the consumed checks fail.
        long consumed = -1;
        // runRequest calls testMain as cgiMain, so everything inside happens within one request,
        // before teardown.
        testMain = [&] {
          cgiMultipartLimits limits;
          cgiMultipartDefaults(&limits);
          if (c.limits) c.limits(&limits);
          result = cgiMultipartRead(&limits);
          // The position of cgiIn is how many bytes of the input the read consumed.
          consumed = ftell(cgiIn);
          // A second read, even with null limits, must return the first result without reading
          // more input.
          EXPECT_EQ(cgiMultipartRead(nullptr), result) << "a second call";
          EXPECT_EQ(ftell(cgiIn), consumed) << "a second call reads nothing";
          fields = walk();
          EXPECT_EQ(listing(dir), std::vector<std::string>{}) << "no named file";
          return 0;
        };
        // TRAILER is written after the body so that reading past CONTENT_LENGTH would show up in
        // consumed.
        runRequest(env, c.body + "TRAILER");
        testMain = nullptr;
        EXPECT_EQ(result, c.result);
        // A failed read is expected to install no fields at all, not even those of parts read
        // before the failure.
        EXPECT_EQ(fields, c.result == cgiMultipartOk ? c.fields : "");
        if (c.result == cgiMultipartOk) {
          EXPECT_EQ(consumed, std::stol(length)) << "the whole body, no more";
        }
        // Relies on the order of cgiMultipartResult: failures at or before TooLarge are expected
        // to be found from the request headers alone, with no body byte read.
        if (c.result != cgiMultipartOk && c.result <= cgiMultipartTooLarge) {
          EXPECT_EQ(consumed, 0) << "nothing read";
        }
        EXPECT_EQ(openDescriptors(), before) << "teardown closed every file";
        // After runRequest returns, teardown must have dropped every upload and field.
        EXPECT_EQ(cgiUploadFind(nullptr), nullptr);
        EXPECT_EQ(cgiFormFieldFirst(nullptr, nullptr, nullptr), 0);
      }
    }
  }
  // Restores the globals so later tests see the defaults.
  cgiUploadNamedTemp = 0;
  cgiMultipartChunk = chunk;
  rmdir(dir);
}

// The walk and the searches before anything exists, and a field walk over a
// URL-encoded form (no uploads).
TEST(Multipart, WalkWithoutUploads) {
  // Clears any state a previous test left, so the Next calls below run with no walk or search
  // started and must return 0 and null.
  cgiFreeResources();
  EXPECT_EQ(cgiFormFieldNext(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cgiUploadNext(), nullptr);
  // A URL-encoded form: %0D%0A decodes to CR LF, "a" repeats, and its second value is empty; the
  // walk must report these with no uploads.
  setForm("a=1&b=%0D%0A&a=");
  EXPECT_EQ(walk(), "a=1;b=\r\n;a=;");
  cgiFreeResources();
}

// A directory that cannot hold files fails the read with nothing installed.
TEST(Multipart, TemporaryFileThatCannotBeMade) {
  // The text part comes before the file part, so the expected empty walk shows the text field is
  // not kept when the file cannot be made.
  std::string body = text("t", "1") + file("f", "x", "1") + close();
  for (int named = 0; named <= 1; named++) {
    cgiUploadNamedTemp = named;
    cgiMultipartResult result = cgiMultipartOk;
    std::string fields = "not run";
    testMain = [&] {
      result = cgiMultipartRead(nullptr);
      fields = walk();
      return 0;
    };
    runRequest({{"REQUEST_METHOD", "POST"},
                {"CONTENT_TYPE", kType},
                {"CONTENT_LENGTH", std::to_string(body.size())},
                {"TMPDIR", "/nonexistent/dir"}},
               body);
    testMain = nullptr;
    EXPECT_EQ(result, cgiMultipartFileError) << named;
    EXPECT_EQ(fields, "") << named;
  }
  cgiUploadNamedTemp = 0;
}

// The file at path, or "(none)".
std::string fileAt(const std::string &path) {
  // Opened in binary mode so content is compared byte for byte; "(none)" stands for a path that
  // cannot be opened.
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "(none)";
  std::string content = readAll(f);
  fclose(f);
  return content;
}

// Runs save in cgiMain after reading a body with one file part "f" (its
// content "hello") into an upload record.
void withUpload(int named, const std::function<void(const cgiUpload *)> &save) {
  // One file part "f" named a.txt holding "hello"; the save tests expect this content at their
  // target paths.
  std::string body = file("f", "a.txt", "hello") + close();
  cgiUploadNamedTemp = named;
  testMain = [&] {
    EXPECT_EQ(cgiMultipartRead(nullptr), cgiMultipartOk);
    // save receives the first upload named "f", which is null if the read failed; callers assert
    // on it.
    save(cgiUploadFind("f"));
    return 0;
  };
  runRequest({{"REQUEST_METHOD", "POST"},
              {"CONTENT_TYPE", kType},
              {"CONTENT_LENGTH", std::to_string(body.size())}},
             body);
  testMain = nullptr;
  cgiUploadNamedTemp = 0;
}

// cgiUploadSave to each path in turn, with the upload's file made with
// O_TMPFILE (saved by a link where the directory allows one) and under a
// name (always copied).
TEST(Upload, Save) {
  char dir[] = "/tmp/cgi-save-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // Probes whether dir's file system supports O_TMPFILE; only then is saving an O_TMPFILE upload
  // expected to link rather than copy.
  int probe = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = probe >= 0;
  if (probe >= 0) ::close(probe);
  // A zeroed record not made by the library, which cgiUploadSave must refuse as not an upload.
  cgiUpload fake{};
  const struct {
    std::string path;
    bool fakeUpload;
    cgiUploadSaveResult result;
    std::string content;  // at path afterwards
    const char *label;
  } cases[] = {
      {d + "/saved", false, cgiUploadSaveOk, "hello", "a new file"},
      {d + "/again", false, cgiUploadSaveOk, "hello", "saved a second time"},
      {d + "/saved", false, cgiUploadSaveExists, "hello", "never replaced"},
      {d + "/old", false, cgiUploadSaveExists, "old", "an existing file"},
      {d, false, cgiUploadSaveExists, "", "a directory (reads as empty)"},
      {d + "/dangling", false, cgiUploadSaveBadPath, "(none)", "a dangling symbolic link"},
      {d + "/link", false, cgiUploadSaveBadPath, "old", "a symbolic link to a file"},
      {d + "/missing/x", false, cgiUploadSaveBadPath, "(none)", "a missing directory"},
      {d + "/old/x", false, cgiUploadSaveBadPath, "(none)", "a file as a directory"},
      {"", false, cgiUploadSaveBadPath, "(none)", "an empty path"},
      {d + "/fake", true, cgiUploadSaveNoUpload, "(none)", "not a record"},
  };
  for (int named = 0; named <= 1; named++) {
    // The files and links are made again on each pass because the cleanup at the end of the pass
    // removes everything in dir.
    FILE *old = fopen((d + "/old").c_str(), "wb");
    fputs("old", old);
    fclose(old);
    ASSERT_EQ(symlink((d + "/nowhere").c_str(), (d + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink((d + "/old").c_str(), (d + "/link").c_str()), 0);
    withUpload(named, [&](const cgiUpload *upload) {
      ASSERT_NE(upload, nullptr);
      // Moves the upload's position to 1 so the later check can show that saving leaves the
      // caller's position unchanged.
      fgetc(upload->file);
      for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.label) + (named ? ", named file" : ""));
        EXPECT_EQ(cgiUploadSave(c.fakeUpload ? &fake : upload, c.path.c_str()), c.result);
        EXPECT_EQ(fileAt(c.path), c.content);
      }
      EXPECT_EQ(cgiUploadSave(nullptr, (d + "/null").c_str()), cgiUploadSaveNoUpload);
      EXPECT_EQ(cgiUploadSave(upload, nullptr), cgiUploadSaveBadPath);
      EXPECT_EQ(ftell(upload->file), 1) << "the position is kept";
      struct stat saved, temporary;
      ASSERT_EQ(lstat((d + "/saved").c_str(), &saved), 0);
      ASSERT_EQ(fstat(fileno(upload->file), &temporary), 0);
      // The same inode means the save linked the temporary file into place, expected only for an
      // O_TMPFILE upload on a file system that supports it.
      EXPECT_EQ(saved.st_ino == temporary.st_ino, unnamed && !named) << "linked, not copied";
      EXPECT_EQ(saved.st_mode & 0777, 0600u);
      // Saving through the dangling link must not have created its target.
      EXPECT_EQ(lstat((d + "/nowhere").c_str(), &saved), -1) << "no file through the link";
    });
    // Empties dir so that the second pass and the final rmdir start from nothing.
    for (const std::string &name : listing(d)) unlink((d + "/" + name).c_str());
  }
  rmdir(dir);
}

// A directory the process may not write in: nothing made.  As root,
// permissions do not apply, so sysfs (where nobody makes files) stands in.
TEST(Upload, SaveDenied) {
  char dir[] = "/tmp/cgi-denied-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/x";
  struct statfs fs;
  // As root, write permission bits are not enforced, so the test instead targets /sys after
  // checking that /sys has the file system type it expects, and skips otherwise.
  if (geteuid() == 0) {
    if (statfs("/sys", &fs) != 0 || fs.f_type != 0x62656572) {
      rmdir(dir);
      GTEST_SKIP() << "no-denied-directory: running as root without sysfs at /sys";
    }
    path = "/sys/cgi-upload-test";
  }
  // Read and search but no write for the owner, so creating a file inside dir is denied to a
  // non-root process.
  chmod(dir, 0500);
  withUpload(0, [&](const cgiUpload *upload) {
    EXPECT_EQ(cgiUploadSave(upload, path.c_str()), cgiUploadSaveDenied);
  });
  // The denied save must not have left any file behind at the path.
  EXPECT_EQ(fileAt(path), "(none)");
  rmdir(dir);
}

// The status code of every result.
TEST(Multipart, Status) {
  // One expected status per result value from 0 to cgiMultipartFileError; adding a result to the
  // enum needs a matching entry here.
  const int expected[] = {200, 415, 400, 413, 413, 413, 413, 413,
                          413, 413, 413, 400, 400, 500, 500};
  for (int r = 0; r <= cgiMultipartFileError; r++)
    EXPECT_EQ(cgiMultipartStatus(static_cast<cgiMultipartResult>(r)), expected[r]) << r;
  // A value outside the enum falls back to status 500.
  EXPECT_EQ(cgiMultipartStatus(static_cast<cgiMultipartResult>(99)), 500);
}

}  // namespace
