/* SPDX-License-Identifier: MIT */
/* plain_form.c: the page from a plain C decoder, for bench/compare.  It reads
 * the whole body (or takes the query string), splits it at "&" and "=" one
 * byte at a time, allocates each name and value and the node that links
 * them, decodes "+" and "%XY", and finds each field the page reads by
 * walking the list from its head: what a small hand-written CGI program does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

struct field {
  char *name, *value;
  struct field *next;
};

static int hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

/* A decoded copy of the n bytes at s. */
static char *decode(const char *s, size_t n) {
  char *out = malloc(n + 1), *o = out;
  if (!out) exit(1);
  for (size_t i = 0; i < n; i++) {
    if (s[i] == '+') {
      *o++ = ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= n) break; /* an escape cut short writes nothing */
      *o++ = (char)(hex((unsigned char)s[i + 1]) * 16 + hex((unsigned char)s[i + 2]));
      i += 2;
    } else {
      *o++ = s[i];
    }
  }
  *o = '\0';
  return out;
}

static struct field *parse(const char *data, size_t length) {
  struct field *first = NULL, **tail = &first;
  size_t pos = 0;
  while (pos < length) {
    size_t eq = pos;
    while (eq < length && data[eq] != '=') eq++;
    if (eq == length) break;
    size_t amp = eq + 1;
    while (amp < length && data[amp] != '&') amp++;
    struct field *f = malloc(sizeof *f);
    if (!f) exit(1);
    f->name = decode(data + pos, eq - pos);
    f->value = decode(data + eq + 1, amp - eq - 1);
    f->next = NULL;
    *tail = f;
    tail = &f->next;
    pos = amp + 1;
  }
  return first;
}

static const char *get(const struct field *f, const char *name) {
  for (; f; f = f->next)
    if (strcmp(f->name, name) == 0) return f->value;
  return "";
}

int main(void) {
  const char *method = getenv("REQUEST_METHOD"), *data = "";
  size_t length = 0;
  if (method && strcasecmp(method, "post") == 0) {
    const char *cl = getenv("CONTENT_LENGTH");
    length = cl ? strtoul(cl, NULL, 10) : 0;
    char *body = malloc(length + 1);
    if (!body || fread(body, 1, length, stdin) != length) return 1;
    data = body;
  } else if (getenv("QUERY_STRING")) {
    data = getenv("QUERY_STRING");
    length = strlen(data);
  }
  struct field *form = parse(data, length);
  printf(
      "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE> A simple program </TITLE>\n"
      "</HEAD>\n<BODY>\n<applet code=App.class WIDTH=500 HEIGHT=500>\n"
      "<param name=Name value=%.49s>\n<param name=idApp value=%.9s>\n"
      "<param name=idGrp value=%.9s>\n</applet>\n</BODY>\n</HTML>\n",
      get(form, "name"), get(form, "idApp"), get(form, "idGrp"));
  fflush(stdout);
  fclose(stdout);
  return 0;
}
