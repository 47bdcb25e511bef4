// SPDX-License-Identifier: MIT
// header.cpp: the response header writers.
#include <string.h>

#include "internal.h"

extern "C" {

// Writes text to cgiOut without its CR and LF bytes; null writes nothing.
static void cgiHeaderText(const char *text) {
  if (!text) return;
  while (*text) {
    size_t run = strcspn(text, "\r\n");
    fwrite(text, 1, run, cgiOut);
    text += run;
    text += strspn(text, "\r\n");
  }
}

int cgiHeaderBlockEnded = 0;

// Opens the header block of a new request.
void cgiHeaderReset(void) {
  cgiHeaderBlockEnded = 0;
}

// Writes the empty line that ends the header block.
static void cgiHeaderBlockEnd(void) {
  fputc('\n', cgiOut);
  cgiHeaderBlockEnded = 1;
}

// Writes one header line and the empty line that ends the header block.
static void cgiHeaderLine(const char *prefix, const char *text) {
  fputs(prefix, cgiOut);
  cgiHeaderText(text);
  fputc('\n', cgiOut);
  cgiHeaderBlockEnd();
}

// A redirection to redirectUrl.
void cgiHeaderLocation(const char *redirectUrl) {
  cgiHeaderLine("Location: ", redirectUrl);
}

// An explicit status code and reason phrase.
void cgiHeaderStatus(int status, const char *statusMessage) {
  fprintf(cgiOut, "Status: %d ", status);
  cgiHeaderText(statusMessage);
  fputc('\n', cgiOut);
  cgiHeaderBlockEnd();
}

// The media type of the body that follows.
void cgiHeaderContentType(const char *mimeType) {
  cgiHeaderLine("Content-type: ", mimeType);
}

// Whether c may stand in an HTTP token (a header field name).
int cgiIsTokenByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Whether text is a non-empty HTTP token.
int cgiIsToken(const char *text) {
  if (!text || !*text) return 0;
  for (; *text; text++)
    if (!cgiIsTokenByte(static_cast<unsigned char>(*text))) return 0;
  return 1;
}

// Whether text can stand as a header field value: no control byte but TAB.
int cgiIsFieldValue(const char *text) {
  if (!text) return 0;
  for (; *text; text++) {
    unsigned char c = static_cast<unsigned char>(*text);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return 0;
  }
  return 1;
}

// One header line that does not end the header block.
cgiHeaderResult cgiHeaderField(const char *name, const char *value) {
  if (cgiHeaderBlockEnded) return cgiHeaderEnded;
  if (!cgiIsToken(name)) return cgiHeaderBadName;
  if (!cgiIsFieldValue(value)) return cgiHeaderBadValue;
  fputs(name, cgiOut);
  fputs(": ", cgiOut);
  fputs(value, cgiOut);
  fputc('\n', cgiOut);
  return cgiHeaderOk;
}

// One registered status code and its reason phrase.
typedef struct {
  int code;
  const char *phrase;
} cgiStatusPhrase;

// The reason phrases of the HTTP status code registry (RFC 9110 and the
// codes other RFCs added), in code order.
static const cgiStatusPhrase cgiStatusPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {511, "Network Authentication Required"},
};

// The reason phrase of code (100 to 599): its registered phrase, else the
// name of its class.
static const char *cgiStatusPhraseOf(int code) {
  static const char *const classes[] = {"Informational", "Successful", "Redirection",
                                        "Client Error", "Server Error"};
  for (const cgiStatusPhrase &p : cgiStatusPhrases)
    if (p.code == code) return p.phrase;
  return classes[code / 100 - 1];
}

// Writes the status line of code, which the caller has checked.
static void cgiHeaderStatusLine(int code) {
  fprintf(cgiOut, "Status: %d %s\n", code, cgiStatusPhraseOf(code));
}

// A status line with the registered reason phrase; the block stays open.
cgiHeaderResult cgiHeaderStatusCode(int code) {
  if (cgiHeaderBlockEnded) return cgiHeaderEnded;
  if (code < 100 || code > 599) return cgiHeaderBadStatus;
  cgiHeaderStatusLine(code);
  return cgiHeaderOk;
}

// Whether url begins with a scheme and "://": a letter, then letters,
// digits, "+", "-" and ".".
static int cgiHasScheme(const char *url) {
  if (!((*url >= 'a' && *url <= 'z') || (*url >= 'A' && *url <= 'Z'))) return 0;
  size_t length = strspn(url, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  return strncmp(url + length, "://", 3) == 0;
}

// Whether url may be a redirect target: absolute or beginning with "/", and
// free of control bytes and spaces.
static int cgiIsRedirectUrl(const char *url) {
  if (!url || !(*url == '/' || cgiHasScheme(url))) return 0;
  for (; *url; url++)
    if (static_cast<unsigned char>(*url) <= ' ' || *url == 0x7f) return 0;
  return 1;
}

// A redirect: the status line, the Location line and the end of the block.
cgiHeaderResult cgiHeaderRedirect(int code, const char *url) {
  if (cgiHeaderBlockEnded) return cgiHeaderEnded;
  if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308)
    return cgiHeaderBadStatus;
  if (!cgiIsRedirectUrl(url)) return cgiHeaderBadUrl;
  cgiHeaderStatusLine(code);
  fprintf(cgiOut, "Location: %s\n", url);
  cgiHeaderBlockEnd();
  return cgiHeaderOk;
}

// Ends the header block without a content type.
cgiHeaderResult cgiHeaderEnd(void) {
  if (cgiHeaderBlockEnded) return cgiHeaderEnded;
  cgiHeaderBlockEnd();
  return cgiHeaderOk;
}
}
