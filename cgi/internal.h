// SPDX-License-Identifier: MIT
// internal.h: declarations shared by the library's sources and nothing else.
#ifndef CGI_INTERNAL_H
#define CGI_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "cgi.h"

extern "C" {

// One decoded form field: its name, and its value at a distance from the
// name (the two texts of a field always lie in one buffer), and the link
// that chains the entries of one name (lookup.cpp).  16 bytes, so that a
// form of millions of empty fields costs 8 times its body.  Entries stand in
// an array of segments (entries.cpp) and are reached by their index.
typedef struct cgiFormEntry {
  char *name;
  int32_t value;  // the value text starts this many bytes from the name
  uint32_t same;  // the index of the next entry of the same name (circular)
} cgiFormEntry;

// The value text of e.
static inline char *cgiEntryValue(const cgiFormEntry *e) {
  return e->name + e->value;
}

typedef enum { cgiParseOk = 0, cgiParseNoMemory = 1, cgiParseShortRead = 2 } cgiParseResult;

// One of the 18 request texts with the meta-variable it is read from.
typedef struct {
  char **variable;
  const char *envName;
} cgiRequestText;

// The request texts in capture order (CONTENT_LENGTH is not among them).
extern const cgiRequestText cgiRequestTexts[18];
#define cgiRequestTextCount 18

// The one shared empty text that absent variables point at; never written.
extern const char cgiEmptyText[1];

extern int cgiRestored;
extern int cgiHexValue[256];

// startup.cpp
// When set, the request's parameters ("NAME=value" texts, null-terminated
// array) that cgiGetenv reads instead of the process environment.
extern char **cgiRequestParams;
char *cgiRequestLookup(const char *name);
void cgiGetenv(char **s, const char *name);
void cgiRequestForget(void);
int cgiStrEqNc(const char *s1, const char *s2);
void cgiFreeResources(void);
int cgiRequestRun(FILE *in, FILE *out, int *status);

// request.cpp
int cgiHeaderVariableName(const char *name, char *out);

// crossorigin.cpp
int cgiRequestIsHttps(void);

// sessionstore.cpp: the session store.
#define CGI_SESSION_ID_LENGTH 32      // hexadecimal digits: 128 random bits
#define CGI_SESSION_NAME_MAX 256      // bytes of one name
#define CGI_SESSION_VALUE_MAX 65536   // bytes of one value
#define CGI_SESSION_ENTRIES_MAX 256   // names in one session
#define CGI_SESSION_FILE_MAX 1048576  // bytes of one session file
typedef struct {
  char *name;  // the block holding the name, its NUL, the value and its NUL
  size_t nameLength;
  char *value;
  size_t valueLength;
} cgiSessionEntry;
typedef struct {
  cgiSessionEntry *entries;
  int count;
  int room;
  size_t bytes;  // what the entries take in a file
} cgiSessionData;
// What the store's reader gives for a file that does not read; never a
// result of a public call (the session is then taken as absent).  A value
// inside the range of cgiSessionResult (whose largest value is below 16).
#define cgiSessionCorrupt static_cast<cgiSessionResult>(15)
extern long long (*cgiSessionClock)(void);
int cgiSessionRandom(unsigned char *buffer, size_t size);
int cgiSessionIdValid(const char *text);
int cgiSessionIdNew(char *id);
int cgiSessionDirectoryOpen(const char *path);
void cgiSessionDataClear(cgiSessionData *data);
int cgiSessionDataFind(const cgiSessionData *data, const char *name, size_t length);
cgiSessionResult cgiSessionDataPut(cgiSessionData *data, const char *name, size_t nameLength,
                                   const char *value, size_t valueLength);
void cgiSessionDataDrop(cgiSessionData *data, int at);
cgiSessionResult cgiSessionParse(const unsigned char *bytes, size_t size, cgiSessionData *data,
                                 long long *created);
unsigned char *cgiSessionFormat(const cgiSessionData *data, long long created, size_t *size);
int cgiSessionFileLock(int dir, const char *id);
cgiSessionResult cgiSessionFileRead(int fd, cgiSessionData *data, long long *created);
long long cgiSessionFileUsed(int fd);
void cgiSessionFileTouch(int fd);
cgiSessionResult cgiSessionFileWrite(int dir, const char *id, const cgiSessionData *data,
                                     long long created, int *fd);
void cgiSessionSweep(int dir, long long idleSeconds);

// session.cpp
void cgiSessionRelease(void);

// process.cpp
int cgiProcessMain(void);

// decode.cpp
void cgiSetupConstants(void);
extern int cgiUnescapeShuffles;  // 1: decode escaped texts with byte shuffles
void *cgiMallocLarge(size_t size);
cgiParseResult cgiParsePostFormInput(void);
cgiParseResult cgiParseGetFormInput(void);
cgiParseResult cgiParseFormInput(const char *data, int length);
cgiParseResult cgiParseFormText(char *text, size_t length);
void cgiUnescapeChars(char *out, const char *cp, size_t len);

// entries.cpp
// The entries in the list, in form order; entries made after them (by
// cgiFormEntryNew or cgiFormEntryAppend) join it with cgiFormEntriesLink.
extern int cgiFormEntryCount;
// Segment k holds the entries from index 64 * (2^k - 1) on, 64 * 2^k of them.
extern cgiFormEntry *cgiEntrySegments[26];
// The entry at index i (made, linked or not).
static inline cgiFormEntry *cgiFormEntryAt(int i) {
  unsigned j = static_cast<unsigned>(i) + 64;
  int k = 25 - __builtin_clz(j);
  return cgiEntrySegments[k] + (j - (64u << k));
}
// Entries in the array, linked or not; where the next one goes and the end
// of its segment; the next segment (0 when memory runs out or the array is
// full).
extern int cgiEntriesMade;
extern cgiFormEntry *cgiEntryNext, *cgiEntryEnd;
int cgiEntrySegmentNew(void);
// Makes an entry past the list for the texts at name and value (which lie
// less than 2 GiB apart); null when memory runs out.  Inline: the decoder
// makes one per field.
static inline cgiFormEntry *cgiFormEntryAppend(char *name, char *value) {
  ptrdiff_t distance = value - name;
  if (distance < INT32_MIN || distance > INT32_MAX) return nullptr;
  if (cgiEntryNext == cgiEntryEnd && !cgiEntrySegmentNew()) return nullptr;
  cgiFormEntry *e = cgiEntryNext++;
  cgiEntriesMade++;
  e->name = name;
  e->value = static_cast<int32_t>(distance);
  e->same = 0;
  return e;
}
// Makes an entry past the list whose name and value have room for nameRoom
// and valueRoom bytes plus a NUL each (both start as the empty text); null
// when memory runs out.  The caller fills the texts.  The memory is released
// by teardown (cgiFreeResources) whether or not the entry was ever linked,
// and never by anything else.
cgiFormEntry *cgiFormEntryNew(size_t nameRoom, size_t valueRoom);
// The entries made since the last link join the list, or are forgotten.
void cgiFormEntriesLink(void);
void cgiFormEntriesDiscard(void);
// A buffer of size bytes for texts of entries, released by teardown; null
// when memory runs out.
char *cgiFormTextBlock(size_t size);
void cgiFormEntriesRelease(void);

// lookup.cpp
cgiFormEntry *cgiFormEntryFindFirst(const char *name);
cgiFormEntry *cgiFormEntryFindNext(void);
void cgiFormIndexBuild(void);
void cgiLookupReset(void);
uint64_t cgiNameHash(const char *text, size_t length, const uint64_t key[2]);
extern uint64_t cgiNameKey[2];
extern unsigned long cgiLookupSteps;

// text.cpp
cgiFieldResult cgiFormEntryString(const char *value, char *result, int max, int newlines);

// numeric.cpp
int cgiStrToInt(const char *s);
int cgiFirstNonspaceChar(const char *s);

// header.cpp
// Whether the empty line that ends the header block has been written in this
// request; cgiHeaderReset clears it when a request starts and ends.
extern int cgiHeaderBlockEnded;
void cgiHeaderReset(void);
int cgiIsTokenByte(unsigned char c);
int cgiIsToken(const char *text);
int cgiIsFieldValue(const char *text);

// capture.cpp
void cgiFillTempName(char *x);
int cgiWriteInt(FILE *out, int i);
int cgiWriteString(FILE *out, const char *s);
int cgiReadInt(FILE *in, int *i);
int cgiReadString(FILE *in, char **s);

// shell.cpp
void cgiShellEscape(const char *command, char *copy);

// mediatype.cpp: a media type read from a Content-Type value; the texts
// point into that value.
typedef struct {
  const char *type, *subtype, *params;  // params: the bytes after the subtype
  size_t typeLength, subtypeLength;
} cgiMediaType;
int cgiMediaTypeRead(const char *text, cgiMediaType *m);
int cgiMediaTypeSame(const cgiMediaType *a, const cgiMediaType *b);
int cgiMediaTypeParameter(const cgiMediaType *m, const char *name, char *out, size_t room,
                          size_t *length);

// body.cpp
// Set once any reader has taken bytes of the request body from cgiIn.
extern int cgiBodyTaken;
void cgiBodyFree(void);

// json.cpp
void cgiJsonReset(void);

// multipart.cpp
extern size_t cgiMultipartChunk;
void cgiMultipartFree(void);

// upload.cpp: the upload records of one body, made while it is read and
// installed only when all of it was read.
typedef struct cgiUploadRecord {
  cgiUpload upload;
  const cgiFormEntry *entry;  // the form entry made for the same part
  struct cgiUploadRecord *next;
} cgiUploadRecord;
extern int cgiUploadNamedTemp;
int cgiWriteAll(int fd, const void *data, size_t size);
cgiUploadRecord *cgiUploadRecordNew(const char *name, size_t nameLength, const char *fileName,
                                    size_t fileNameLength, const char *type, size_t typeLength);
cgiMultipartResult cgiUploadOpen(cgiUploadRecord *r, int *writer);
void cgiUploadRecordsFree(cgiUploadRecord *first);
void cgiUploadInstall(cgiUploadRecord *first);
void cgiUploadFreeAll(void);
const cgiUpload *cgiUploadOfEntry(const cgiFormEntry *e);

// Blocks of at least this size are placed on huge-page boundaries.
#define CGI_HUGE_PAGE (2 * 1024 * 1024)

// Every allocation of the library goes through cgiMalloc, so that a test
// build can make the k-th allocation fail.
#ifdef CGI_FAULT_INJECTION
void *cgiMalloc(size_t size);
#else
static inline void *cgiMalloc(size_t size) {
  return size < CGI_HUGE_PAGE ? malloc(size) : cgiMallocLarge(size);
}
#endif
}

#endif  // CGI_INTERNAL_H
