/* SPDX-License-Identifier: MIT */
/* cgi.h: a small library for CGI/1.1 programs.
 *
 * The library owns the process entry point.  It reads the request's
 * meta-variables, decodes URL-encoded form data (the query string of a GET
 * request, or an application/x-www-form-urlencoded POST body) into an
 * ordered list of name/value entries, and then calls the application's
 * cgiMain() exactly once.  Whatever cgiMain() writes to cgiOut is the
 * response; its result is the exit status.
 *
 * All request state is process-global and nothing here is re-entrant or
 * thread-safe: call the library from one thread only.
 */
#ifndef CGI_H
#define CGI_H

#include <stdio.h>

/* The library's version, MAJOR.MINOR.PATCH: a program built against one
 * release runs with any later one of the same MAJOR (of the same MINOR while
 * MAJOR is 0). */
#define CGI_VERSION_MAJOR 0
#define CGI_VERSION_MINOR 2
#define CGI_VERSION_PATCH 0
#define CGI_VERSION_STRING "0.2.0"

/* Marks what the library exports: every call and variable declared in this
 * header, and nothing else (the library is built with hidden symbols by
 * default). */
#if defined(__GNUC__) || defined(__clang__)
#define CGI_API __attribute__((visibility("default")))
#else
#define CGI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every form field accessor. */
typedef enum {
  cgiResultOk = 0,         /* read: copied whole, converted, matched or present */
  cgiResultTruncated = 1,  /* text cut to the buffer size less one, terminated */
  cgiResultNotNumeric = 2, /* first non-blank byte cannot begin a number; default stored */
  cgiResultEmpty = 3,      /* field present but empty */
  cgiResultAbsent = 4,     /* no entry bears the name (or no value matched a choice) */
  cgiResultClamped = 5,    /* bounded number replaced by the bound it crossed */
  cgiResultNoMatch = 6,    /* single-choice value equals no choice; default stored */
  cgiResultNoMemory = 7    /* allocation failed; out pointer set to null */
} cgiFieldResult;

/* Result of capture and replay: note that success is 2, not 0. */
typedef enum { cgiEnvFileError = 0, cgiEnvNoMemory = 1, cgiEnvOk = 2 } cgiEnvResult;

/* The request variables, read from the environment at start-up.  Each text
 * is NUL-terminated and never null; an absent variable reads as "".  They
 * belong to the library: do not modify or free them. */
CGI_API extern char *cgiServerSoftware;   /* SERVER_SOFTWARE */
CGI_API extern char *cgiServerName;       /* SERVER_NAME */
CGI_API extern char *cgiGatewayInterface; /* GATEWAY_INTERFACE */
CGI_API extern char *cgiServerProtocol;   /* SERVER_PROTOCOL */
CGI_API extern char *cgiServerPort;       /* SERVER_PORT */
CGI_API extern char *cgiRequestMethod;    /* REQUEST_METHOD */
CGI_API extern char *cgiPathInfo;         /* PATH_INFO */
CGI_API extern char *cgiPathTranslated;   /* PATH_TRANSLATED */
CGI_API extern char *cgiScriptName;       /* SCRIPT_NAME */
CGI_API extern char *cgiQueryString;      /* QUERY_STRING */
CGI_API extern char *cgiRemoteHost;       /* REMOTE_HOST */
CGI_API extern char *cgiRemoteAddr;       /* REMOTE_ADDR */
CGI_API extern char *cgiAuthType;         /* AUTH_TYPE */
CGI_API extern char *cgiRemoteUser;       /* REMOTE_USER */
CGI_API extern char *cgiRemoteIdent;      /* REMOTE_IDENT */
CGI_API extern char *cgiContentType;      /* CONTENT_TYPE */
CGI_API extern char *cgiAccept;           /* HTTP_ACCEPT */
CGI_API extern char *cgiUserAgent;        /* HTTP_USER_AGENT */

/* CONTENT_LENGTH as a decimal number (leading blanks and a sign accepted,
 * saturated at the int range, 0 when absent or not a number); for a GET
 * request, the byte length of the query string instead. */
CGI_API extern int cgiContentLength;

/* The request body is read from cgiIn (standard input); every response byte
 * goes to cgiOut (standard output). */
CGI_API extern FILE *cgiIn;
CGI_API extern FILE *cgiOut;

/* Supplied by the application: called once per request after the form data
 * has been decoded; its result becomes the process exit status.  When it
 * returns, the library releases the request, flushes standard output, points
 * standard input, output and error at /dev/null (so the server sees the end
 * of the response at once), pauses one second and exits. */
int cgiMain(void);

/* ---- Any request variable or header ------------------------------------
 * The texts belong to the library and last until the request ends.  Under
 * the CGI driver they are read from the process environment; under the
 * FastCGI driver from the request's parameters, never from the process
 * environment (which holds the server's variables, not the request's).
 * After cgiReadEnvironment the request is the replayed one: the 18 texts
 * above and CONTENT_LENGTH read as the capture holds them (an absent one as
 * ""), and every other variable, so every other header, reads as absent,
 * since a capture file does not hold them. */

/* Gives the request's meta-variable called name, exact bytes ("HTTPS",
 * "REQUEST_URI", "HTTP_ORIGIN"), or null when the request has none (or name
 * is null). */
CGI_API const char *cgiRequestVariable(const char *name);

/* Gives the value of the request header called name, in any letter case
 * ("Origin", "accept-language"), or null when the request has none.
 * Content-Type and Content-Length are read from CONTENT_TYPE and
 * CONTENT_LENGTH, every other header from HTTP_ and its name in capitals
 * with "-" as "_" (so "X-Requested-With" from HTTP_X_REQUESTED_WITH; a "_"
 * in name is read the same as "-").  A name that is not an HTTP token, or
 * is longer than 256 bytes, is absent.  The server decides which headers
 * reach the program: Apache passes no Authorization unless configured to
 * (CGIPassAuth On), and nginx and Apache drop header names that hold "_". */
CGI_API const char *cgiRequestHeader(const char *name);

/* ---- Text fields ------------------------------------------------------
 * A buffer size counts the terminating NUL.  Line breaks (any run of CR and
 * LF bytes) become as many LFs as the larger of the run's CR and LF counts.
 * A size below 1 writes nothing at all. */

/* Copies the first value of the field into result (at most max - 1 bytes,
 * line breaks normalised, always terminated).  Gives cgiResultOk,
 * cgiResultTruncated, cgiResultEmpty (the field is empty: result set to
 * ""), or cgiResultAbsent (result set to ""). */
CGI_API cgiFieldResult cgiFormString(const char *name, char *result, int max);

/* As cgiFormString, but line breaks are removed instead of normalised. */
CGI_API cgiFieldResult cgiFormStringNoNewlines(const char *name, char *result, int max);

/* Stores in *length the buffer size that takes the field's first value whole
 * (its raw length plus one, at most INT_MAX): cgiResultOk; or 1 and
 * cgiResultAbsent. */
CGI_API cgiFieldResult cgiFormStringSpaceNeeded(const char *name, int *length);

/* Stores in *ptrToStringArray a new null-terminated array holding a copy of
 * every value of the field, in form order, line breaks normalised (a value
 * of INT_MAX bytes or more is cut to INT_MAX - 1, as a buffer of size INT_MAX
 * would take it).  Gives
 * cgiResultOk, cgiResultAbsent (the array holds only its null slot), or
 * cgiResultNoMemory (nothing allocated remains, *ptrToStringArray is null).
 * Release the array with cgiStringArrayFree. */
CGI_API cgiFieldResult cgiFormStringMultiple(const char *name, char ***ptrToStringArray);

/* Releases an array from cgiFormStringMultiple and every text in it.
 * A null pointer is accepted and ignored. */
CGI_API void cgiStringArrayFree(char **stringArray);

/* ---- Numeric fields ------------------------------------------------------
 * Blanks are space, TAB, LF and CR.  Only the first non-blank byte is tested:
 * a digit or a sign (or, for reals, a point) lets the conversion read the
 * longest numeric prefix, ASCII digits and "." whatever the locale.  Every
 * path stores a number: the converted value, a bound, or the default. */

/* Reads the field's first value as an int, saturated at the int range.
 * Gives cgiResultOk, cgiResultNotNumeric, cgiResultEmpty or cgiResultAbsent;
 * all but the first store defaultV. */
CGI_API cgiFieldResult cgiFormInteger(const char *name, int *result, int defaultV);

/* As cgiFormInteger, then a number below min is replaced by min, else one
 * above max by max, with cgiResultClamped.  The default is never clamped. */
CGI_API cgiFieldResult cgiFormIntegerBounded(const char *name, int *result, int min, int max,
                                             int defaultV);

/* Reads the field's first value as a double.  Results as cgiFormInteger.
 * The words "inf" and "nan" are not numbers here: "-inf" reads as 0 with
 * cgiResultOk, "inf" is cgiResultNotNumeric, and no value converts to a NaN.
 * A magnitude too large for a double gives an infinity, too small a zero. */
CGI_API cgiFieldResult cgiFormDouble(const char *name, double *result, double defaultV);

/* As cgiFormDouble, clamped to min and max as cgiFormIntegerBounded does. */
CGI_API cgiFieldResult cgiFormDoubleBounded(const char *name, double *result, double min,
                                            double max, double defaultV);

/* ---- Choice fields -------------------------------------------------------
 * A value matches a choice when the two texts are equal byte for byte; the
 * first equal choice in list order wins. */

/* Stores the index of the choice equal to the field's first value:
 * cgiResultOk; else defaultV with cgiResultNoMatch or cgiResultAbsent. */
CGI_API cgiFieldResult cgiFormSelectSingle(const char *name, const char *const *choicesText,
                                           int choicesTotal, int *result, int defaultV);

/* The same as cgiFormSelectSingle. */
CGI_API cgiFieldResult cgiFormRadio(const char *name, const char *const *choicesText,
                                    int choicesTotal, int *result, int defaultV);

/* Clears result[0..choicesTotal-1], then sets result[i] to 1 for every
 * choice i that some value of the field equals, and stores in *invalid the
 * number of values that equal no choice.  Gives cgiResultOk when at least
 * one value matched, else cgiResultAbsent. */
CGI_API cgiFieldResult cgiFormSelectMultiple(const char *name, const char *const *choicesText,
                                             int choicesTotal, int *result, int *invalid);

/* The same as cgiFormSelectMultiple. */
CGI_API cgiFieldResult cgiFormCheckboxMultiple(const char *name, const char *const *choicesText,
                                               int choicesTotal, int *result, int *invalid);

/* cgiResultOk when the field is present (whatever its value), else
 * cgiResultAbsent. */
CGI_API cgiFieldResult cgiFormCheckboxSingle(const char *name);

/* ---- Every field in form order -----------------------------------------
 * A walk over every form entry whatever its name, in form order, with a
 * cursor of its own (the accessors above do not move it).  Each call stores
 * the entry's name and value, as they stand (line breaks not normalised),
 * and the upload record of the file part that made the entry, or null for
 * any other entry; any of the three pointers may be null.  The texts belong
 * to the library and live until the end of the request. */

typedef struct cgiUpload cgiUpload;

/* Starts the walk at the first entry: 1 with its texts stored, or 0 when
 * there is none. */
CGI_API int cgiFormFieldFirst(const char **name, const char **value, const cgiUpload **upload);

/* The entry after the one the walk gave last: 1, or 0 after the last. */
CGI_API int cgiFormFieldNext(const char **name, const char **value, const cgiUpload **upload);

/* ---- File uploads (multipart/form-data) ----------------------------------
 * The driver decodes no multipart body by itself; the application calls
 * cgiMultipartRead, once, inside cgiMain.  It reads the body from cgiIn in
 * one pass through a fixed buffer: text parts become form entries, file
 * parts become upload records on unnamed temporary files.
 *
 * The body: lines end in CR LF; the part headers may end theirs in LF alone.
 * A delimiter is CR LF, "--", the boundary, then nothing but an optional
 * "--" (the close delimiter), blanks (space, TAB) and the line end (CR LF,
 * or LF as in the headers that follow); a line that goes on with anything
 * else, or that holds only part of the boundary, is content.  Bytes before
 * the first delimiter (the preamble) and after the close delimiter (the
 * epilogue) are skipped; the body may begin with the first delimiter
 * without a CR LF in front, and may end right after the close delimiter.  A
 * body of the close delimiter alone has no parts.  Each part is header
 * lines, an empty line and the content.  Header names are tokens in any
 * letter case, followed at once by ":"; the value is trimmed of blanks.  A
 * header line holding a NUL, or a CR but the one before its LF, a folded
 * line (one starting with a blank), a line without ":" and a repeated
 * Content-Disposition or Content-Type are malformed; other header fields
 * are counted and ignored (Content-Transfer-Encoding too: content is taken
 * as it stands).  Every part needs "Content-Disposition: form-data" with a
 * name parameter; parameter names are in any letter case and values are
 * quoted strings or runs of bytes other than controls, blanks, ";", "\"" and
 * "\\".  A quoted string runs from its "\"" to the next "\"", and a backslash
 * in it is a byte like any other: browsers escape no byte with a backslash
 * but send "\"", CR and LF as "%22", "%0D" and "%0A" and a backslash as it
 * is.  So a name with two backslashes in a row keeps both, and a file name
 * that ends in a backslash is read with it (its last component is then "").
 * Percent escapes are not decoded: a field a"b arrives named a%22b.
 * filename* and every other parameter are ignored.
 *
 * A part with a filename parameter, even an empty one, is a file part; any
 * other part is a text part.  A text part becomes a form entry (its value
 * is the content, of which a reader sees the bytes up to a first NUL).  A
 * file part becomes an upload record and also a form entry whose value is
 * its file name.  Entries are appended after any that exist, in form order,
 * so every accessor and cgiWriteEnvironment see them (a capture holds the
 * file names, not the files). */

/* Result of cgiMultipartRead: each breach of a limit and each failure has its
 * own code.  On any result but cgiMultipartOk nothing of the body is
 * installed: no entry, no upload record, no temporary file; reading stops
 * where the failure was found. */
typedef enum {
  cgiMultipartOk = 0,              /* read whole; entries and records installed */
  cgiMultipartNone = 1,            /* not a POST of multipart/form-data: nothing read */
  cgiMultipartNoBoundary = 2,      /* multipart/form-data without a usable boundary: nothing read */
  cgiMultipartTooLarge = 3,        /* CONTENT_LENGTH above bodyBytes: nothing read */
  cgiMultipartTooManyParts = 4,    /* more than parts parts */
  cgiMultipartTooManyFiles = 5,    /* more than files file parts */
  cgiMultipartFileTooLarge = 6,    /* a file part of more than fileBytes bytes */
  cgiMultipartTooManyHeaders = 7,  /* a part with more than headerFields header lines */
  cgiMultipartLineTooLong = 8,     /* a header or delimiter line longer than lineBytes */
  cgiMultipartPreambleTooLong = 9, /* more than preambleBytes before the first delimiter */
  cgiMultipartEpilogueTooLong = 10, /* more than epilogueBytes after the close delimiter */
  cgiMultipartMalformed = 11,       /* not a well-formed body (see above), or a negative length */
  cgiMultipartShortRead = 12,       /* cgiIn ended before CONTENT_LENGTH bytes */
  cgiMultipartNoMemory = 13,        /* an allocation failed */
  cgiMultipartFileError = 14        /* a temporary file could not be made or written */
} cgiMultipartResult;

/* Limits on one body, in bytes and counts; a negative limit counts as 0. */
typedef struct {
  int bodyBytes;     /* the whole body (CONTENT_LENGTH), checked before reading: 10 MiB */
  int parts;         /* parts of either kind: 128 */
  int files;         /* file parts: 20 */
  int fileBytes;     /* content of one file part: 10 MiB, the default body limit */
  int headerFields;  /* header lines of one part: 8 */
  int lineBytes;     /* one header line, or one delimiter line from its "--" on,
                        line end excluded: 4096.  A line that begins with "--"
                        and the boundary is held to it for those bytes, a "--"
                        right after them and the blanks after that, before
                        what follows decides whether it is a delimiter; one
                        that turns out to be content also counts against the
                        preamble, file or body limit where it stands */
  int preambleBytes; /* before the first delimiter: 65536 */
  int epilogueBytes; /* after the close delimiter's line: 65536 */
} cgiMultipartLimits;

/* Fills every limit with its default (the values above). */
CGI_API void cgiMultipartDefaults(cgiMultipartLimits *limits);

/* Reads a multipart/form-data body when the request is a POST (method in any
 * letter case) whose content type is multipart/form-data (any letter case)
 * with a boundary parameter of 1 to 70 characters, quoted or not: digits,
 * letters, space and '()+_,-./:=? (not ending in a space).  The content type
 * is read as cgiContentTypeIs reads it, and its parameters as HTTP writes
 * them: "; name=value", empty ones (";;") allowed, values quoted (where a
 * backslash takes the byte after it) or bare (visible bytes but ";", "\""
 * and "\\").  A malformed parameter or a second boundary gives
 * cgiMultipartNoBoundary.  It reads exactly
 * cgiContentLength bytes from cgiIn, within limits (null for the defaults).
 * Temporary files are made in TMPDIR, or /tmp when it is unset or empty:
 * unnamed (O_TMPFILE, else created with O_EXCL and unlinked at once), mode
 * 0600, close-on-exec.  A second call in the same request reads nothing and
 * gives the first call's result again.  Text parts are held in memory (the
 * body limit bounds them); file content goes straight to its file. */
CGI_API cgiMultipartResult cgiMultipartRead(const cgiMultipartLimits *limits);

/* The HTTP status code to answer with after result: 200 for cgiMultipartOk;
 * 413 (Content Too Large) for a limit (TooLarge, TooManyParts,
 * TooManyFiles, FileTooLarge, TooManyHeaders, LineTooLong, PreambleTooLong,
 * EpilogueTooLong); 400 (Bad Request) for NoBoundary, Malformed and
 * ShortRead; 415 (Unsupported Media Type) for None, a request that is not a
 * multipart/form-data POST; 500 for NoMemory, FileError and any other value.
 *     cgiMultipartResult r = cgiMultipartRead(NULL);
 *     if (r != cgiMultipartOk) {
 *       cgiHeaderStatusCode(cgiMultipartStatus(r));
 *       cgiHeaderContentType("text/plain");
 *       ...
 *     } */
CGI_API int cgiMultipartStatus(cgiMultipartResult result);

/* One file part.  The record, its texts and its stream belong to the
 * library until the end of the request, when teardown closes every file and
 * releases every record: do not modify, close or free them.
 * The file name is the last component of the filename parameter after any
 * "/" or "\\", with the control bytes (0 to 31 and 127) removed; "." and
 * ".." become "".  A file input left empty comes as a record with the file
 * name "" and size 0. */
struct cgiUpload {
  const char *name;        /* the field name */
  const char *fileName;    /* the file name, cleaned as above */
  const char *contentType; /* the part's Content-Type value, or "" */
  int size;                /* bytes of content */
  FILE *file;              /* read-only, positioned at the start, unnamed */
};

/* Result of cgiUploadSave. */
typedef enum {
  cgiUploadSaveOk = 0,       /* the file is at path */
  cgiUploadSaveNoUpload = 1, /* upload is null or not a record of this request */
  cgiUploadSaveBadPath = 2,  /* path is null or empty, a directory on the way is
                                missing or not a directory, a name is too long,
                                or a symbolic link is at path */
  cgiUploadSaveExists = 3,   /* a file (or directory, or anything else) is at path */
  cgiUploadSaveDenied = 4,   /* no permission to make the file (or a read-only
                                file system) */
  cgiUploadSaveNoSpace = 5,  /* the file system (or the quota) is full */
  cgiUploadSaveFileError = 6 /* any other failure to make, write or sync it */
} cgiUploadSaveResult;

/* Puts the content of an uploaded file at path, as a new file of mode 0600
 * (less what the umask removes when copying), synced to disk (fsync) before
 * the call returns.  It never replaces anything: whatever is at path already,
 * even a symbolic link that leads nowhere, is left alone and the call fails;
 * a symbolic link at path itself is never followed (directories on the way
 * are resolved as usual).  Where it can, the unnamed temporary file itself
 * gets the name (linkat; same file system, made with O_TMPFILE), so nothing
 * is copied; otherwise the content is copied to a file made with O_CREAT |
 * O_EXCL | O_NOFOLLOW, which is removed again when the copy fails.  Either
 * way upload->file stays open and readable, at the position it had.  The
 * record may be saved more than once, under other names.  path is used as
 * given: never build it from upload->fileName or any other request text
 * without making it safe (a name of your own is best). */
CGI_API cgiUploadSaveResult cgiUploadSave(const cgiUpload *upload, const char *path);

/* Starts a search for the file parts of the field name (exact bytes), with a
 * cursor of its own: the first one in form order, or null.  A null name
 * finds the first record of any field. */
CGI_API const cgiUpload *cgiUploadFind(const char *name);

/* The next record of the field that cgiUploadFind sought (of any field after
 * a null name), or null. */
CGI_API const cgiUpload *cgiUploadNext(void);

/* ---- Media types and the request body ----------------------------------- */

/* 1 when the request's CONTENT_TYPE has the media type mediaType
 * ("type/subtype"), else 0: type and subtype compare in any letter case, and
 * blanks (space, TAB) before the type, around ";" and the parameters after
 * the subtype do not count, so "application/json" matches
 * "Application/JSON ; charset=utf-8".  Anything but blanks or ";" right
 * after the subtype ("application/jsonx", "text/plain garbage") does not
 * match; a null or malformed mediaType matches nothing.  Parameters of
 * mediaType are ignored. */
CGI_API int cgiContentTypeIs(const char *mediaType);

/* Result of cgiBodyRead. */
typedef enum {
  cgiBodyOk = 0,        /* the whole body is in *data and *length */
  cgiBodyNone = 1,      /* no body: CONTENT_LENGTH absent, 0 or not a decimal number */
  cgiBodyTooLarge = 2,  /* longer than limit; when CONTENT_LENGTH said so, nothing was read */
  cgiBodyShortRead = 3, /* cgiIn ended before CONTENT_LENGTH bytes */
  cgiBodyNoMemory = 4,  /* no memory for the body (with CONTENT_LENGTH, before
                           anything was read) */
  cgiBodyConsumed = 5   /* the driver's form decoding, cgiFormDecodeBody or
                           cgiMultipartRead has read the body already */
} cgiBodyResult;

/* Reads the whole request body, of any method and content type, from cgiIn
 * once, and keeps it until the request ends: stores in *data the bytes, with
 * a NUL after them (the body itself may hold NULs), and in *length their
 * count (data or length may be null).  A later call in the same request
 * gives the same body, with no reading; so does a call after a failure that
 * took bytes from cgiIn (cgiBodyShortRead, or cgiBodyTooLarge without
 * CONTENT_LENGTH) give that failure again.  The body is CONTENT_LENGTH bytes;
 * when it announces more than limit bytes (a negative limit counts as 0),
 * nothing is read and the result is cgiBodyTooLarge, so the program can
 * answer 413 at once (and a later call with a larger limit may read it).
 * When the server gives a body with no CONTENT_LENGTH but a
 * Transfer-Encoding header (Apache's mod_cgid and mod_cgi pass a chunked
 * body so, de-chunked, and close standard input after it), it is read to
 * the end of cgiIn, at most limit bytes: more gives cgiBodyTooLarge, with
 * the body partly read.  Without either header there is no body: CGI/1.1
 * delimits the body by CONTENT_LENGTH alone, and a server may keep standard
 * input open after it (Python's http.server hands the program the client's
 * connection), so reading on would wait for the client, which waits for the
 * response.  The driver has already read a POST body of the exact type
 * application/x-www-form-urlencoded, and cgiMultipartRead and
 * cgiFormDecodeBody read theirs: the body is then cgiBodyConsumed. */
CGI_API cgiBodyResult cgiBodyRead(int limit, const char **data, int *length);

/* Result of cgiFormDecodeBody. */
typedef enum {
  cgiFormDecodeOk = 0,       /* decoded; its entries follow any there were */
  cgiFormDecodeNone = 1,     /* not a POST of an unread URL-encoded body, or an empty one */
  cgiFormDecodeNoMemory = 2, /* an allocation failed (entries before it may remain) */
  cgiFormDecodeShortRead = 3 /* cgiIn ended before CONTENT_LENGTH bytes; nothing decoded */
} cgiFormDecodeResult;

/* Decodes a POST body (method in any letter case) whose media type is
 * application/x-www-form-urlencoded with parameters, such as the
 * "application/x-www-form-urlencoded;charset=UTF-8" that fetch() with a
 * URLSearchParams body and jQuery send.  The driver decodes only a body
 * whose CONTENT_TYPE is exactly that type (any letter case), leaving every
 * other body unread, so call this in cgiMain, as cgiMultipartRead is
 * called, to accept such forms too.  The body (read as cgiBodyRead reads
 * it, or the one cgiBodyRead already keeps) is decoded exactly as the
 * driver decodes a form, and its entries are appended after any that
 * exist.  Like the driver, it reads the body whatever its length: to refuse
 * a large one, call cgiBodyRead with a limit first.  It gives
 * cgiFormDecodeNone for any other request, when the driver or
 * cgiMultipartRead has read the body already (so for the exact type, which
 * the driver decoded), for an empty body, and at any later call. */
CGI_API cgiFormDecodeResult cgiFormDecodeBody(void);

/* ---- Response headers ---------------------------------------------------
 * A response begins with a header block: header lines, then one empty line
 * that ends the block; everything after it is the body.  The library knows
 * whether the block has ended in the current request (each request, under
 * either driver, starts with it open).  Once it has ended, cgiHeaderField,
 * cgiHeaderSetCookie, cgiHeaderStatusCode, cgiHeaderRedirect and
 * cgiHeaderEnd write nothing and give cgiHeaderEnded, so a header line can
 * never land in the body unnoticed.
 *
 * The three writers below each write one header line and the empty line
 * that ends the block, whether or not it had ended before (after the end,
 * their bytes are part of the body).  CR and LF bytes in a text argument are
 * dropped, so request data cannot add header lines; a null text writes as
 * the empty text.
 *
 * A redirect needs a status line: a "Location" with a path ("/done") and no
 * Status is a CGI local redirect, which Apache (mod_cgi, mod_cgid) serves
 * itself, answering the original request with a 200 and the other page; use
 * cgiHeaderRedirect for a redirect that every server sends to the client.
 * Post/Redirect/Get, after a form post has been handled:
 *     cgiHeaderRedirect(303, "/cgi-bin/feedback.cgi?sent=1");
 *     return 0; */

/* Writes "Location: <url>" and an empty line.  With a path and no status
 * before it, this is a local redirect (see above). */
CGI_API void cgiHeaderLocation(const char *redirectUrl);

/* Writes "Status: <status> <statusMessage>" and an empty line. */
CGI_API void cgiHeaderStatus(int status, const char *statusMessage);

/* Writes "Content-type: <mimeType>" and an empty line. */
CGI_API void cgiHeaderContentType(const char *mimeType);

/* Result of the header writers that give one: 0 when the line was written;
 * any other result means nothing at all was written. */
typedef enum {
  cgiHeaderOk = 0,            /* the line was written */
  cgiHeaderBadName = 1,       /* the name is null, empty or not an HTTP token */
  cgiHeaderBadValue = 2,      /* the value is null or holds a byte it may not hold */
  cgiHeaderBadPath = 3,       /* cookie Path: no leading "/", ";", a byte outside
                                 32 to 126, or longer than 1024 bytes */
  cgiHeaderBadDomain = 4,     /* cookie Domain: empty, a byte other than a letter,
                                 digit, "-", "." or "_", or longer than 1024 bytes */
  cgiHeaderBadSameSite = 5,   /* cookie SameSite: not one of cgiSameSite */
  cgiHeaderNoneNotSecure = 6, /* cookie SameSite=None without Secure */
  cgiHeaderBadPrefix = 7,     /* a __Secure- or __Host- cookie name whose rule is broken */
  cgiHeaderTooLong = 8,       /* cookie name and value longer than 4096 bytes together */
  cgiHeaderEnded = 9,         /* the header block has already ended */
  cgiHeaderBadStatus = 10,    /* a status code the call does not take */
  cgiHeaderBadUrl = 11        /* a redirect URL that is not absolute or a path, or
                                 holds a control byte or a space */
} cgiHeaderResult;

/* Writes one header line "<name>: <value>" and LF, without ending the header
 * block: any number of fields may come before one of the three writers
 * above (or cgiHeaderRedirect or cgiHeaderEnd), which then ends the block.
 * So
 *     cgiHeaderField("Cache-Control", "no-store");
 *     cgiHeaderContentType("text/html");
 * is a response with an HTML body that no cache keeps.  The name must be an
 * HTTP token (letters, digits and !#$%&'*+-.^_`|~); the value may hold any
 * byte but the control bytes 0 to 31 and 127, TAB excepted, so it can never
 * end the line.  Anything else writes nothing and gives cgiHeaderBadName or
 * cgiHeaderBadValue; after the end of the block it gives cgiHeaderEnded. */
CGI_API cgiHeaderResult cgiHeaderField(const char *name, const char *value);

/* Writes "Status: <code> <reason phrase>" and LF without ending the header
 * block, for any code from 100 to 599 (else cgiHeaderBadStatus; after the
 * end of the block cgiHeaderEnded).  The phrase is the registered one (RFC
 * 9110 and the HTTP status code registry: "404 Not Found", "413 Content Too
 * Large", "422 Unprocessable Content", "429 Too Many Requests"); a code
 * without one gets the name of its class: "Informational", "Successful",
 * "Redirection", "Client Error" or "Server Error" ("299 Successful").
 *     cgiHeaderStatusCode(422);
 *     cgiHeaderContentType("text/plain"); */
CGI_API cgiHeaderResult cgiHeaderStatusCode(int code);

/* Writes a redirect and ends the header block:
 *     Status: <code> <reason phrase>
 *     Location: <url>
 * and the empty line.  code is 301, 302, 303, 307 or 308 (else
 * cgiHeaderBadStatus): 303 after a form post (the browser then GETs url),
 * 307 or 308 to repeat the same method.  url (else cgiHeaderBadUrl) is
 * absolute, a scheme and "://" ("https://example.org/a"), or begins with "/"
 * ("/cgi-bin/list.cgi?page=2"), and holds no control byte (0 to 31, 127) and
 * no space: percent-encode those.  A URL that begins with "//" is taken, and
 * is absolute to a browser: "//example.org/a" leads to another host, as
 * does "/\\example.org" in most browsers.  The call checks the form of url,
 * not where it leads: never redirect to a URL taken from the request (a
 * "return to" field) without checking that it is a path of this site.
 * After the end of the block it gives cgiHeaderEnded.  Checks run in the
 * order ended, code, url. */
CGI_API cgiHeaderResult cgiHeaderRedirect(int code, const char *url);

/* Ends the header block with the empty line and no content type, for a
 * response without a body ("204 No Content", "304 Not Modified"):
 *     cgiHeaderStatusCode(204);
 *     cgiHeaderEnd();
 * Gives cgiHeaderOk, or cgiHeaderEnded when the block had already ended. */
CGI_API cgiHeaderResult cgiHeaderEnd(void);

/* ---- Cookies ---------------------------------------------------------------
 * A cookie is set with a Set-Cookie header field and comes back in later
 * requests' Cookie header, which reaches the program as HTTP_COOKIE. */

/* Copies the value of the first cookie called name that the request sent,
 * with the results and truncation of cgiFormString: cgiResultOk,
 * cgiResultTruncated (max - 1 bytes stored), cgiResultEmpty, or
 * cgiResultAbsent (result set to "").  A max below 1 writes nothing.
 * HTTP_COOKIE is read at each call, not at start-up.  It is split into
 * pairs at every ";" (quotes do not protect one); a pair without "=" is
 * skipped; spaces and TABs around the name and the value are dropped, the
 * name runs up to the first "=" and is compared byte for byte; one pair of
 * double quotes around the value is removed.  Nothing else is decoded: no
 * percent escapes, backslashes or line breaks, so the value comes back as
 * the bytes that were set.  The first cookie of a name wins, which is the
 * one with the longest path when a browser holds several.
 * A request replayed by cgiReadEnvironment carries no cookies (a capture
 * file holds none): every cookie then reads as absent. */
CGI_API cgiFieldResult cgiCookieValue(const char *name, char *result, int max);

/* The SameSite attribute of a cookie. */
typedef enum {
  cgiSameSiteLax = 0,    /* sent on top-level navigations from other sites */
  cgiSameSiteStrict = 1, /* sent only when the request comes from this site */
  cgiSameSiteNone = 2    /* sent with every request; needs secure */
} cgiSameSite;

/* The attributes of a cookie.  A record filled with zeros (or a null
 * pointer) gives the safe defaults: "Path=/; HttpOnly; SameSite=Lax", no
 * Domain (only this host gets the cookie), not Secure, and no Max-Age, so
 * the cookie lasts until the browser closes.  Every other choice is made by
 * setting a field. */
typedef struct {
  int maxAge;           /* 0: none; above 0: lives that many seconds (browsers
                           cap it at 400 days); below 0: "Max-Age=0", which
                           deletes the cookie */
  const char *path;     /* null: "/"; else a path that begins with "/" */
  const char *domain;   /* null: none; else a host name such as "example.org":
                           that host and all its subdomains get the cookie */
  int secure;           /* nonzero: Secure (sent over HTTPS only); set it on
                           every HTTPS site */
  int noHttpOnly;       /* nonzero: leaves out HttpOnly, so scripts on the page
                           can read the cookie */
  cgiSameSite sameSite; /* 0 is cgiSameSiteLax */
} cgiCookieAttributes;

/* Writes one header field
 *     Set-Cookie: <name>=<value>[; Max-Age=<n>][; Domain=<domain>]
 *                 ; Path=<path>[; Secure][; HttpOnly]; SameSite=<s>
 * with LF, through cgiHeaderField, so it never ends the header block.
 * attributes may be null for the defaults.  Nothing is written unless:
 *   the header block has not ended (cgiHeaderEnded);
 *   name is an HTTP token (cgiHeaderBadName);
 *   value is cookie text: the bytes 33 to 126 but " , ; and backslash,
 *   optionally inside one pair of double quotes, and may be empty
 *   (cgiHeaderBadValue); percent-encode anything else first;
 *   name and value are 4096 bytes or less together (cgiHeaderTooLong);
 *   path and domain hold what the record above says (cgiHeaderBadPath,
 *   cgiHeaderBadDomain);
 *   sameSite is one of cgiSameSite (cgiHeaderBadSameSite), and None comes
 *   with secure (cgiHeaderNoneNotSecure);
 *   a name beginning with __Secure- (any letter case) comes with secure, and
 *   one beginning with __Host- with secure, no domain and the path "/"
 *   (cgiHeaderBadPrefix).
 * The checks run in that order and the first that fails gives the result. */
CGI_API cgiHeaderResult cgiHeaderSetCookie(const char *name, const char *value,
                                           const cgiCookieAttributes *attributes);

/* ---- Cross-origin protection ---------------------------------------------
 * A page on another site can make a visitor's browser send a form to this
 * one, with the visitor's cookies (cross-site request forgery).  Modern
 * browsers say where a request comes from; cgiCrossOriginCheck reads what
 * they say, so no token needs to be put in forms.  Call it before a form
 * handler changes anything, and answer a refusal with 403:
 *     if (cgiCrossOriginCheck() != cgiCrossOriginOk) {
 *       cgiHeaderStatus(403, "Forbidden");
 *       return 0;
 *     }
 */

/* Result of cgiCrossOriginCheck and cgiCrossOriginTrust. */
typedef enum {
  cgiCrossOriginOk = 0,        /* the request may proceed; the origin was added */
  cgiCrossOriginFetchSite = 1, /* refused: Sec-Fetch-Site other than same-origin or none */
  cgiCrossOriginOrigin = 2,    /* refused: no Sec-Fetch-Site, and an Origin that is not
                                  this host (another host or port, "null", unreadable) */
  cgiCrossOriginBadOrigin = 3, /* cgiCrossOriginTrust: not scheme://host[:port] */
  cgiCrossOriginTooMany = 4    /* cgiCrossOriginTrust: 16 origins are trusted already */
} cgiCrossOriginResult;

/* Decides whether the request may proceed, in this order:
 *   the methods GET, HEAD and OPTIONS (exact bytes) always proceed: they
 *   must change nothing;
 *   a request with the header Sec-Fetch-Site (sent by every current browser)
 *   proceeds when it is "same-origin" or "none" (typed in by the user), and
 *   is refused with cgiCrossOriginFetchSite otherwise ("same-site",
 *   "cross-site", anything else);
 *   without it, a request with an Origin header (older browsers) proceeds
 *   when the Origin names the request's Host: the same host (letter case
 *   ignored) and port, an omitted port being the scheme's default (80 for
 *   http, 443 for https), and a Host without a port also matching the
 *   port in SERVER_PORT (some servers pass the host name alone); over
 *   HTTPS (see cgiSessionStart) an http Origin is refused, over plain HTTP
 *   an https Origin is accepted, since a proxy in front may have ended the
 *   TLS.  Otherwise cgiCrossOriginOrigin;
 *   a request with neither header (an empty one counts as absent) does not
 *   come from a browser and proceeds.
 * A refused request whose Origin is trusted (cgiCrossOriginTrust) proceeds.
 * The headers are read with cgiRequestHeader, under both drivers. */
CGI_API cgiCrossOriginResult cgiCrossOriginCheck(void);

/* Trusts origin, an exact "http://" or "https://" origin with its host and
 * an optional port and nothing after ("https://app.example:8443", no path,
 * no "/" at the end, 255 bytes at most), as a browser sends it in Origin:
 * requests from it proceed.  Trusted origins are configuration: they last
 * for the process, across the requests a FastCGI process serves, until
 * cgiCrossOriginTrust(NULL) forgets them all.  Adding one that is trusted
 * already changes nothing, so a program may name its origins at every
 * request.  Gives cgiCrossOriginOk, cgiCrossOriginBadOrigin or
 * cgiCrossOriginTooMany (at most 16). */
CGI_API cgiCrossOriginResult cgiCrossOriginTrust(const char *origin);

/* ---- Sessions ----------------------------------------------------------------
 * Server-side sessions: a random identifier in a cookie, and the session's
 * data, name/value texts, in a file of the store directory.  One session per
 * request; teardown saves what changed and unlocks it, also when cgiMain
 * returns early, and nothing of it is left for the next request of a
 * FastCGI process.
 *
 * The cookie: the identifier is 128 bits from the kernel's random source
 * (getrandom), written as 32 lower-case hexadecimal digits.  The cookie is
 * called "session" (or cookieName), with HttpOnly, SameSite=Lax and Path=/
 * and no Max-Age (it ends when the browser closes); when the request came
 * over HTTPS (the variable HTTPS "on" in any letter case or "1", or
 * REQUEST_SCHEME "https") it is called "__Host-session" instead and is
 * Secure.  A cookie that is not exactly 32 such digits is taken as absent,
 * so a client's text never reaches a file name; an identifier that the
 * store does not hold (never issued, expired, destroyed) is never adopted:
 * a new one is issued (no session fixation).
 *
 * The store directory must exist (except the default one), be a directory
 * itself rather than a symbolic link, belong to the user the program runs
 * as, and be writable by no one else (mode 0700 is right); otherwise
 * cgiSessionStart gives cgiSessionBadDirectory.  Give every application a
 * directory of its own on a local file system that keeps its contents
 * across reboots if sessions should survive them, such as
 *     install -d -m 0700 -o www-data /var/lib/myapp/sessions
 * The default is cgi-sessions-UID (UID the program's user id) in TMPDIR
 * when that is an absolute path, else in /tmp, made with mode 0700 when
 * missing; files in /tmp may be removed by the system and are lost at
 * reboot.
 *
 * The files: one per session, named by its identifier, mode 0600.  A file
 * is written only when the data changed, as a new file beside it that is
 * flushed to disk (fsync) and renamed over the old one: a full disk, a
 * read-only store or a crash leaves the previous state whole.  Requests of
 * one session are serialised by a lock (flock) on its file, taken at
 * cgiSessionStart and held to the end of the request, so no update is
 * lost; a second request of the session waits for the first.  A session
 * that holds no data is not stored at all.  A session expires idleSeconds
 * after its last request (the file's modification time) and maxSeconds
 * after it began (or was renewed); one in 16 starts removes the expired
 * files among at most 128 entries of the directory, so a request never
 * pays for more.  Limits: a name of 1 to 256 bytes, a value of at most
 * 65536, at most 256 names, at most 1 MiB in all. */

/* Result of the session calls. */
typedef enum {
  cgiSessionOk = 0,
  cgiSessionNotStarted = 1,       /* no session: cgiSessionStart was not called, failed,
                                     or the session was destroyed */
  cgiSessionAlreadyStarted = 2,   /* cgiSessionStart called twice in one request */
  cgiSessionBadDirectory = 3,     /* the store is missing, not a directory, a symbolic
                                     link, another user's, or writable by others */
  cgiSessionBadOptions = 4,       /* cookieName not an HTTP token or longer than 64
                                     bytes, or directory longer than 4095 bytes */
  cgiSessionBadName = 5,          /* a null or empty name, or a null value */
  cgiSessionTooLarge = 6,         /* over a limit (see above); nothing changed */
  cgiSessionFileError = 7,        /* the store could not be read, locked or written
                                     (disk full, read-only); the stored state is intact */
  cgiSessionNoRandom = 8,         /* getrandom failed */
  cgiSessionNoMemory = 9,         /* an allocation failed */
  cgiSessionCookieNotWritten = 10 /* cgiHeaderSetCookie wrote nothing (the header block
                                     had ended) */
} cgiSessionResult;

/* Options of cgiSessionStart.  A record filled with zeros, or a null
 * pointer, gives every default. */
typedef struct {
  const char *directory;  /* the store (see above); null: the default */
  int idleSeconds;        /* expiry after the last request; 0 or less: 1800 (30 min) */
  int maxSeconds;         /* expiry after the start; 0 or less: 28800 (8 hours) */
  const char *cookieName; /* null: "session" (with __Host- in front over HTTPS) */
} cgiSessionOptions;

/* Loads the request's session, locking it, or begins a new one and writes
 * its Set-Cookie field with cgiHeaderSetCookie; so call it before the
 * header block ends.  Gives cgiSessionOk, or cgiSessionAlreadyStarted,
 * cgiSessionBadOptions, cgiSessionBadDirectory, cgiSessionFileError,
 * cgiSessionNoRandom, cgiSessionNoMemory or cgiSessionCookieNotWritten
 * with no session.  A stored file that does not read counts as no
 * session. */
CGI_API cgiSessionResult cgiSessionStart(const cgiSessionOptions *options);

/* Gives the value of name in the session, or null (no such name, no
 * session).  The text belongs to the library until name is set or removed,
 * or the request ends. */
CGI_API const char *cgiSessionGet(const char *name);

/* Sets name to value (texts, exact bytes).  Gives cgiSessionOk,
 * cgiSessionNotStarted, cgiSessionBadName, cgiSessionTooLarge or
 * cgiSessionNoMemory. */
CGI_API cgiSessionResult cgiSessionSet(const char *name, const char *value);

/* Removes name from the session (a name that is not there is no error).
 * Gives cgiSessionOk, cgiSessionNotStarted or cgiSessionBadName. */
CGI_API cgiSessionResult cgiSessionRemove(const char *name);

/* Stores the session now when its data changed, rather than at the end of
 * the request (where a failure cannot be reported).  Gives cgiSessionOk,
 * cgiSessionNotStarted, cgiSessionFileError (the stored state is as it
 * was, and the change is still pending) or cgiSessionNoMemory. */
CGI_API cgiSessionResult cgiSessionSave(void);

/* Gives the session a new identifier, with the same data, stored at once,
 * and writes its Set-Cookie field (before the header block ends); the old
 * identifier is no longer valid, and the session's maxSeconds count from
 * now.  Call it at login, so that an identifier known before the login
 * (planted by an attacker) is worth nothing after.  Gives cgiSessionOk, or
 * cgiSessionNotStarted, cgiSessionNoRandom, cgiSessionFileError,
 * cgiSessionNoMemory or cgiSessionCookieNotWritten with nothing changed. */
CGI_API cgiSessionResult cgiSessionRenew(void);

/* Logout: removes the session's data from the store and from memory, and
 * writes a Set-Cookie field that deletes the cookie (Max-Age=0).  There is
 * no session afterwards; cgiSessionStart may begin a new one.  Gives
 * cgiSessionOk, cgiSessionNotStarted, or cgiSessionCookieNotWritten (the
 * data is removed all the same). */
CGI_API cgiSessionResult cgiSessionDestroy(void);

/* ---- HTML ------------------------------------------------------------------
 * Writers of request values into an HTML page on cgiOut.  "&", "<", ">",
 * double and single quotes are written as "&amp;", "&lt;", "&gt;", "&quot;"
 * and "&#39;", and CR as "&#13;" (a browser turns a raw CR, and CR LF, into
 * LF).  Every other byte is written as it stands: TAB, LF, the other control
 * bytes and the bytes 128 to 255, which the page's character set decides the
 * meaning of (declare one, as in "text/html; charset=utf-8").  A browser
 * then holds exactly the bytes of the text, and nothing in it can open a
 * tag, end an attribute or start a character reference.  They are for
 * element content and attribute values only: never inside <script> or
 * <style>, in a comment, or in an unquoted attribute, and a value that is
 * read as a URL (href, src) needs its scheme checked as well.  After <pre>
 * or <textarea> a browser drops one LF that follows the tag: write a LF
 * after such a tag before the text.  A null text is the empty text. */

/* Writes text as element content. */
CGI_API void cgiHtmlWriteText(const char *text);

/* Writes text as an attribute value inside double quotes, quotes included:
 *     fputs("<input name=q value=", cgiOut);
 *     cgiHtmlWriteAttribute(q);
 *     fputs(">", cgiOut); */
CGI_API void cgiHtmlWriteAttribute(const char *text);

/* ---- JSON ------------------------------------------------------------------
 * A streaming writer of one JSON document (RFC 8259) to cgiOut.  Open and
 * close objects and arrays, and inside them write keys and values one call at
 * a time; the writer puts the commas and colons and keeps track of the
 * nesting.  No space or line break is written.
 *     cgiHeaderContentType("application/json");
 *     cgiJsonObjectOpen();
 *     cgiJsonKey("name");
 *     cgiJsonString(name);
 *     cgiJsonKey("tags");
 *     cgiJsonArrayOpen();
 *     cgiJsonInteger(3);
 *     cgiJsonArrayClose();
 *     cgiJsonObjectClose();
 *     if (cgiJsonEnd() != cgiJsonOk) ...   (a fault in the program)
 * writes {"name":"Ada","tags":[3]}.  A document is one value: an object, an
 * array, or a single string, number, boolean or null.
 *
 * Every call gives cgiJsonOk when it wrote its part.  A call that would make
 * the document malformed writes nothing and gives the error; the writer keeps
 * the first error, and from then on every call writes nothing and gives that
 * first error, so what was written is always the beginning of a well-formed
 * document and the error is found at the end by cgiJsonEnd.
 *
 * Strings (keys and values) are written as valid JSON whatever their bytes,
 * and safe to place inside an HTML <script> element as well:
 *   - " and \ as \" and \\; the control bytes 0 to 31 as \b \t \n \f \r, or
 *     as \u00XX for the others; DEL (127) as it is;
 *   - <, > and & as \u003c, \u003e and \u0026, so that no "</script>" or
 *     "<!--" can appear; U+2028 and U+2029 as \u2028 and \u2029;
 *   - well-formed UTF-8 as it is;
 *   - ill-formed UTF-8 as U+FFFD (the bytes EF BF BD), one for each maximal
 *     subpart, as Unicode advises and browsers decode: a byte that cannot
 *     begin a sequence (80 to C1, F5 to FF), or the longest beginning of a
 *     sequence that is still valid as far as it goes but is cut short by a
 *     byte that cannot continue it (that byte then starts afresh).  So
 *     "\xE2\x82" before "x" is one U+FFFD, an encoded surrogate
 *     "\xED\xA0\x80" is three, and an overlong "\xC0\xAF" is two.
 * A text without a length ends at its first NUL; with a length, NUL bytes
 * are written as \u0000.
 *
 * Numbers: integers in decimal; doubles in the fewest significant digits
 * (17 at most) that read back as exactly the same double, laid out as
 * JavaScript writes numbers, but for the upper bound: without an exponent
 * from 1e-6 up to below 1e18 ("0.1", "100", "0.000001"), with one otherwise
 * ("1e+18", "1e-7", "5e-324"), so that no double looks like an integer
 * beyond 64 bits to a parser that reads such numbers as integers; negative
 * zero is "-0".  The decimal point is "." whatever the locale.  Infinities
 * and NaN have no JSON form and are refused.
 *
 * The results speak of the document only: a failed write to cgiOut shows in
 * ferror(cgiOut), as for every other writer.  The writer starts afresh with
 * every request (under FastCGI as well) and after each cgiJsonEnd. */

/* The deepest nesting of objects and arrays: opening one more is refused. */
#define CGI_JSON_MAX_DEPTH 256

/* Result of the JSON writer's calls. */
typedef enum {
  cgiJsonOk = 0,               /* written (cgiJsonEnd: the document is complete) */
  cgiJsonKeyOutsideObject = 1, /* a key at the top level or inside an array */
  cgiJsonValueWithoutKey = 2,  /* a value (or an open) inside an object where a
                                  key is due */
  cgiJsonKeyWithoutValue = 3,  /* a key, or the object's close, right after a
                                  key that still waits for its value */
  cgiJsonMismatchedClose = 4,  /* a close with nothing open, or of the other kind
                                  than the innermost open container */
  cgiJsonNotFinite = 5,        /* a double that is infinite or NaN */
  cgiJsonTooDeep = 6,          /* an open beyond CGI_JSON_MAX_DEPTH levels */
  cgiJsonSecondValue = 7,      /* a value after the document's one top-level
                                  value was complete */
  cgiJsonBadText = 8,          /* a null text, or a negative length */
  cgiJsonIncomplete = 9        /* cgiJsonEnd only: no value was written, or
                                  objects or arrays are still open */
} cgiJsonResult;

/* Writes "{" and opens an object: keys and values follow, in pairs. */
CGI_API cgiJsonResult cgiJsonObjectOpen(void);

/* Writes "}" and closes the innermost open container, which must be an
 * object whose last key has its value. */
CGI_API cgiJsonResult cgiJsonObjectClose(void);

/* Writes "[" and opens an array: values follow. */
CGI_API cgiJsonResult cgiJsonArrayOpen(void);

/* Writes "]" and closes the innermost open container, which must be an
 * array. */
CGI_API cgiJsonResult cgiJsonArrayClose(void);

/* Writes the key of the next member of the innermost open object, a string
 * up to its NUL, and ":"; the member's value comes next. */
CGI_API cgiJsonResult cgiJsonKey(const char *key);

/* Writes a key of length bytes (any bytes, NUL included), as cgiJsonKey. */
CGI_API cgiJsonResult cgiJsonKeyLength(const char *key, int length);

/* Writes a string value: text up to its NUL. */
CGI_API cgiJsonResult cgiJsonString(const char *text);

/* Writes a string value of length bytes (any bytes, NUL included). */
CGI_API cgiJsonResult cgiJsonStringLength(const char *text, int length);

/* Writes an integer value in decimal. */
CGI_API cgiJsonResult cgiJsonInteger(long long value);

/* Writes a double value in its shortest exact form; refuses infinities and
 * NaN (cgiJsonNotFinite). */
CGI_API cgiJsonResult cgiJsonDouble(double value);

/* Writes true when value is nonzero, else false. */
CGI_API cgiJsonResult cgiJsonBoolean(int value);

/* Writes null. */
CGI_API cgiJsonResult cgiJsonNull(void);

/* Says whether a complete, well-formed document was written: cgiJsonOk when
 * one top-level value was written whole and no call failed, the first error
 * when a call failed, else cgiJsonIncomplete.  It writes nothing (not even a
 * line break) and leaves the writer ready for another document, for example
 * a second one in the same page. */
CGI_API cgiJsonResult cgiJsonEnd(void);

/* ---- Capture and replay --------------------------------------------------
 * A capture file holds the 18 request texts, cgiContentLength and every form
 * entry (already decoded), as big-endian 32-bit integers and length-prefixed
 * strings. */

/* Saves the current request state to the file at path.  Gives cgiEnvOk or
 * cgiEnvFileError. */
CGI_API cgiEnvResult cgiWriteEnvironment(const char *path);

/* Discards the current request state and loads the file at path in its
 * place.  Gives cgiEnvOk, cgiEnvFileError or cgiEnvNoMemory.  Nothing is
 * installed unless the whole file reads: a file cut inside a record fails.
 * A file cut exactly between two entries cannot be told from a complete
 * capture of the entries before the cut (the format has no count and no end
 * marker), and replays as one. */
CGI_API cgiEnvResult cgiReadEnvironment(const char *path);

/* ---- Shell ---------------------------------------------------------------- */

/* Runs command through the system shell (system()) after putting a backslash
 * in front of each ; | & ` ( ) < > \ # and newline, and in front of each $
 * that opens "${" or "$[".  No byte of the line can then end the command,
 * start a second one, substitute a command's output, redirect input or
 * output, or start a comment (inside which a newline would end the command):
 * the shell runs one simple command.  Quotes, blanks, $name and glob
 * characters keep their meaning.
 * The shell runs with LC_ALL=C in its environment, so that it reads every
 * byte as a character of its own: in a locale such as GBK, BIG5 or SHIFT_JIS
 * a shell that reads multibyte characters would otherwise take a data byte
 * and the backslash after it for one character and leave the next byte bare.
 * The command inherits LC_ALL=C; afterwards the caller's LC_ALL is as it was
 * (the same value, or unset).
 * It cannot make an arbitrary command line safe.  Data placed where the
 * command name goes runs whatever it names; data can still add arguments and
 * options (through blanks, quotes or globs), read variables ($HTTP_COOKIE) or
 * make the shell fail; and a program that runs its arguments as code (find
 * -exec, awk, sh -c, env) still runs them.  Pass request data only as checked
 * arguments, never as command words, and prefer running programs without a
 * shell.
 * The caller's own text is escaped too: backslashes are doubled, special bytes
 * inside quotes keep a visible backslash ("a;b" reaches the command as a\;b),
 * a # is never a comment, and a newline outside single quotes joins the words
 * around it.
 * Gives what system() returns, or -1 without starting a shell when memory
 * runs out; a null command asks, as system(NULL) does, whether a shell exists.
 * Flush cgiOut first if the command writes to standard output. */
CGI_API int cgiSaferSystem(const char *command);

#ifdef __cplusplus
}
#endif

#endif /* CGI_H */
