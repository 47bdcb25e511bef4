/* SPDX-License-Identifier: MIT */
/* api.c: an example JSON API, a list of named items kept in one file.
 *
 *   GET    /items     200 {"items":[{"id":1,"name":"tea"},...]}
 *   POST   /items     201 the new item, Location: <script>/items/<id>; the
 *                     body is {"name":"tea"} as application/json, or the form
 *                     name=tea as application/x-www-form-urlencoded (with or
 *                     without parameters such as charset=UTF-8)
 *   GET    /items/N   200 the item
 *   DELETE /items/N   204
 * The path is PATH_INFO, so the program answers at .../api.cgi/items (or
 * api.fcgi).  Errors are {"error":"what was wrong"} with 400 (a body that is
 * not what is asked for, and why), 403 (a POST or DELETE whose Origin header
 * names another host than its Host header), 404, 405 (with Allow), 413 (a
 * body over 64 KiB), 415 (another content type) or 500 (the data file).
 *
 * The items are kept in the file named by the environment variable API_DATA,
 * or api-items.txt in the working directory (for a CGI program, the servers
 * set it to the program's directory; under FastCGI the environment and the
 * working directory are those the server or spawn-fcgi gives the process, so
 * set API_DATA there).  The program must be able to create and write it.
 * Every request locks the file (flock: shared to read, exclusive to change),
 * so requests served at once never see or leave half an update.
 *
 * JSON bodies are parsed with jansson; the answers are written with the
 * library's JSON writer.  Build it against the installed library with
 *   cc api.c $(pkg-config --cflags --libs cgi jansson) -o api.cgi
 *   cc api.c $(pkg-config --cflags --libs cgi-fcgi jansson) -o api.fcgi */
#include <cgi/cgi.h>
#include <errno.h>
#include <fcntl.h>
#include <jansson.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#define BODY_LIMIT 65536
#define NAME_MAX_BYTES 200

/* One item; the list is kept in memory while a request is served. */
typedef struct {
  long id;
  char name[NAME_MAX_BYTES + 1];
  int nameLength; /* a name may hold any byte but NUL */
} Item;

typedef struct {
  int fd;
  long nextId;
  int count, room;
  Item *items;
} Store;

/* ---- Answers -------------------------------------------------------------- */

/* Ends the header block of a JSON answer with its status. */
static void jsonHeader(int status) {
  cgiHeaderStatusCode(status);
  cgiHeaderContentType("application/json");
}

/* Answers {"error": message} with status. */
static int fail(int status, const char *message) {
  jsonHeader(status);
  cgiJsonObjectOpen();
  cgiJsonKey("error");
  cgiJsonString(message);
  cgiJsonObjectClose();
  return cgiJsonEnd() == cgiJsonOk ? 0 : 1;
}

/* Answers as fail does and gives status, for the readers below. */
static int refuse(int status, const char *message) {
  fail(status, message);
  return status;
}

/* Answers 405 with the methods the resource takes. */
static int notAllowed(const char *allow) {
  cgiHeaderStatusCode(405);
  cgiHeaderField("Allow", allow);
  cgiHeaderContentType("application/json");
  cgiJsonObjectOpen();
  cgiJsonKey("error");
  cgiJsonString("method not allowed");
  cgiJsonObjectClose();
  return cgiJsonEnd() == cgiJsonOk ? 0 : 1;
}

static void writeItem(const Item *item) {
  cgiJsonObjectOpen();
  cgiJsonKey("id");
  cgiJsonInteger(item->id);
  cgiJsonKey("name");
  cgiJsonStringLength(item->name, item->nameLength);
  cgiJsonObjectClose();
}

/* ---- The data file ---------------------------------------------------------
 * "next <id>\n", then one record per item: "<id> <length>\n<name bytes>\n". */

/* Opens and locks the data file and reads every item: 1, or 0. */
static int storeOpen(Store *s, int exclusive) {
  const char *path = getenv("API_DATA");
  memset(s, 0, sizeof *s);
  s->nextId = 1;
  s->fd = open(path && *path ? path : "api-items.txt", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s->fd < 0) return 0;
  while (flock(s->fd, exclusive ? LOCK_EX : LOCK_SH) != 0)
    if (errno != EINTR) return 0;
  FILE *in = fdopen(dup(s->fd), "r");
  if (!in) return 0;
  int ok = fscanf(in, "next %ld\n", &s->nextId) == 1 || feof(in);
  Item item;
  while (ok && fscanf(in, "%ld %d\n", &item.id, &item.nameLength) == 2) {
    if (item.nameLength < 0 || item.nameLength > NAME_MAX_BYTES ||
        fread(item.name, 1, (size_t)item.nameLength, in) != (size_t)item.nameLength ||
        getc(in) != '\n') {
      ok = 0;
      break;
    }
    item.name[item.nameLength] = '\0';
    if (s->count == s->room) {
      Item *larger = realloc(s->items, sizeof(Item) * (size_t)(s->room = 2 * s->room + 8));
      if (!larger) {
        ok = 0;
        break;
      }
      s->items = larger;
    }
    s->items[s->count++] = item;
  }
  fclose(in);
  return ok;
}

/* Writes every item back in place of the file's content: 1, or 0. */
static int storeSave(Store *s) {
  if (ftruncate(s->fd, 0) != 0 || lseek(s->fd, 0, SEEK_SET) != 0) return 0;
  FILE *out = fdopen(dup(s->fd), "w");
  if (!out) return 0;
  fprintf(out, "next %ld\n", s->nextId);
  for (int i = 0; i < s->count; i++) {
    fprintf(out, "%ld %d\n", s->items[i].id, s->items[i].nameLength);
    fwrite(s->items[i].name, 1, (size_t)s->items[i].nameLength, out);
    fputc('\n', out);
  }
  int ok = fflush(out) == 0 && fsync(s->fd) == 0;
  return fclose(out) == 0 && ok;
}

/* Releases the lock and the items. */
static void storeClose(Store *s) {
  if (s->fd >= 0) close(s->fd);
  free(s->items);
}

static int storeFind(const Store *s, long id) {
  for (int i = 0; i < s->count; i++)
    if (s->items[i].id == id) return i;
  return -1;
}

/* ---- The request ---------------------------------------------------------- */

/* Reads the new item's name from the body into item: 0, or the status of
 * the failure, which has been answered. */
static int readName(Item *item) {
  const char *data;
  int length;
  int json = cgiContentTypeIs("application/json");
  if (!json && !cgiContentTypeIs("application/x-www-form-urlencoded"))
    return refuse(415, "send application/json or application/x-www-form-urlencoded");
  switch (cgiBodyRead(BODY_LIMIT, &data, &length)) {
    case cgiBodyOk:
    case cgiBodyConsumed: /* a form the driver has decoded already */
      break;
    case cgiBodyNone:
      if (json) return refuse(400, "the body is empty");
      break;
    case cgiBodyTooLarge:
      return refuse(413, "the body is larger than 64 KiB");
    case cgiBodyShortRead:
      return refuse(400, "the body is shorter than its Content-Length");
    default:
      return refuse(500, "no memory for the body");
  }
  if (!json) {
    if (cgiFormDecodeBody() == cgiFormDecodeNoMemory) return refuse(500, "no memory");
    switch (cgiFormString("name", item->name, sizeof item->name)) {
      case cgiResultOk:
        break;
      case cgiResultTruncated:
        return refuse(400, "name is longer than 200 bytes");
      case cgiResultEmpty:
        return refuse(400, "name is empty");
      default:
        return refuse(400, "the form has no field name");
    }
    item->nameLength = (int)strlen(item->name);
    return 0;
  }
  json_error_t error;
  json_t *body = json_loadb(data, (size_t)length, 0, &error);
  if (!body) {
    char message[300];
    snprintf(message, sizeof message, "the body is not JSON: %s (line %d, column %d)", error.text,
             error.line, error.column);
    return refuse(400, message);
  }
  json_t *name = json_object_get(body, "name");
  const char *problem = NULL;
  if (!json_is_object(body))
    problem = "the body is not a JSON object";
  else if (!name)
    problem = "the object has no member name";
  else if (!json_is_string(name))
    problem = "name is not a string";
  else if (json_string_length(name) == 0)
    problem = "name is empty";
  else if (json_string_length(name) > NAME_MAX_BYTES)
    problem = "name is longer than 200 bytes";
  if (!problem) {
    item->nameLength = (int)json_string_length(name);
    memcpy(item->name, json_string_value(name), (size_t)item->nameLength + 1);
  }
  json_decref(body);
  return problem ? refuse(400, problem) : 0;
}

/* The length of the host name at the start of text (an authority "host",
 * "host:port" or "[v6]:port"). */
static size_t hostLength(const char *text) {
  if (*text == '[') return strcspn(text, "]") + 1;
  return strcspn(text, ":/");
}

/* 1 when the request names an Origin of another host than its Host header:
 * a browser sends Origin with a cross-site POST or DELETE, and Host names
 * this site.  Ports are not compared: Debian's nginx passes Host without
 * its port. */
static int foreignOrigin(void) {
  const char *origin = cgiRequestHeader("Origin"), *host = cgiRequestHeader("Host");
  if (!origin) return 0;
  const char *authority = strstr(origin, "://");
  if (!authority || !host) return 1;
  authority += 3;
  size_t length = hostLength(authority);
  return length != hostLength(host) || strncmp(authority, host, length) != 0;
}

/* Reads the item number after "/items/": 1 with it in *id, or 0. */
static int itemNumber(const char *text, long *id) {
  if (*text < '1' || *text > '9' || strlen(text) > 9) return 0;
  for (const char *c = text; *c; c++)
    if (*c < '0' || *c > '9') return 0;
  *id = atol(text);
  return 1;
}

static int listItems(Store *s) {
  jsonHeader(200);
  cgiJsonObjectOpen();
  cgiJsonKey("items");
  cgiJsonArrayOpen();
  for (int i = 0; i < s->count; i++) writeItem(&s->items[i]);
  cgiJsonArrayClose();
  cgiJsonObjectClose();
  return cgiJsonEnd() == cgiJsonOk ? 0 : 1;
}

static int addItem(Store *s) {
  Item item;
  if (readName(&item) != 0) return 0;
  if (s->count == s->room) {
    Item *larger = realloc(s->items, sizeof(Item) * (size_t)(s->room = 2 * s->room + 8));
    if (!larger) return fail(500, "no memory");
    s->items = larger;
  }
  item.id = s->nextId++;
  s->items[s->count++] = item;
  if (!storeSave(s)) return fail(500, "the data file cannot be written");
  char location[1100];
  snprintf(location, sizeof location, "%.1000s/items/%ld", cgiScriptName, item.id);
  cgiHeaderStatusCode(201);
  cgiHeaderField("Location", location);
  cgiHeaderContentType("application/json");
  writeItem(&item);
  return cgiJsonEnd() == cgiJsonOk ? 0 : 1;
}

static int deleteItem(Store *s, int at) {
  memmove(&s->items[at], &s->items[at + 1], sizeof(Item) * (size_t)(s->count - at - 1));
  s->count--;
  if (!storeSave(s)) return fail(500, "the data file cannot be written");
  cgiHeaderStatusCode(204);
  cgiHeaderEnd();
  return 0;
}

/* Routes the request by PATH_INFO and method. */
static int route(const char *method) {
  long id = 0;
  int collection = strcmp(cgiPathInfo, "/items") == 0;
  if (!collection && !(strncmp(cgiPathInfo, "/items/", 7) == 0 && itemNumber(cgiPathInfo + 7, &id)))
    return fail(404, "no such resource");
  int get = strcmp(method, "GET") == 0;
  int change = collection ? strcmp(method, "POST") == 0 : strcmp(method, "DELETE") == 0;
  if (!get && !change) return notAllowed(collection ? "GET, POST" : "GET, DELETE");
  if (change && foreignOrigin()) return fail(403, "a request from another site is refused");
  Store s;
  if (!storeOpen(&s, change)) {
    storeClose(&s);
    return fail(500, "the data file cannot be read");
  }
  int result, at = collection ? -1 : storeFind(&s, id);
  if (collection) {
    result = get ? listItems(&s) : addItem(&s);
  } else if (at < 0) {
    result = fail(404, "no such item");
  } else if (get) {
    jsonHeader(200);
    writeItem(&s.items[at]);
    result = cgiJsonEnd() == cgiJsonOk ? 0 : 1;
  } else {
    result = deleteItem(&s, at);
  }
  storeClose(&s);
  return result;
}

int cgiMain(void) {
  return route(cgiRequestMethod);
}
