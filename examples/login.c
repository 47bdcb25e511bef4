/* SPDX-License-Identifier: MIT */
/* login.c: an example application.  A login page and a page behind it,
 * with a session (renewed at login) and logout; every form is protected
 * against cross-origin submission.
 *
 * Set-up: a file of "user:hash" lines, one per user, with yescrypt hashes,
 * named by the environment variable LOGIN_PASSWORDS.  Make a hash with
 *     mkpasswd -m yescrypt                    (Debian's whois package)
 * or with Python's crypt module (Python 3.12 and older):
 *     python3 -c 'import crypt, getpass; print(crypt.crypt(getpass.getpass(),
 *                 "$y$j9T$" + crypt.mksalt(crypt.METHOD_SHA512)[3:]))'
 * and keep the file out of the web server's document tree, readable by the
 * program's user only.  LOGIN_SESSIONS names the session store (see
 * cgiSessionStart; unset: the library's default).  Under Apache:
 *     SetEnv LOGIN_PASSWORDS /etc/myapp/passwords
 *     SetEnv LOGIN_SESSIONS /var/lib/myapp/sessions */
#include <crypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cgi/cgi.h>

/* The request's setting name: from the request under CGI, from the process
 * environment under FastCGI. */
static const char *setting(const char *name) {
  const char *value = cgiRequestVariable(name);
  return value ? value : getenv(name);
}

/* Whether a and b hold the same n bytes, in a time that does not depend on
 * where they differ. */
static int sameBytes(const char *a, const char *b, size_t n) {
  unsigned char diff = 0;
  for (size_t i = 0; i < n; i++) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

/* Copies into hash the hash of user from the password file; 0 when there
 * is no such user (or no file). */
static int findHash(const char *user, char *hash, size_t size) {
  const char *path = setting("LOGIN_PASSWORDS");
  FILE *f = path ? fopen(path, "r") : NULL;
  char line[512];
  size_t length = strlen(user);
  int found = 0;
  while (f && !found && fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (length > 0 && strncmp(line, user, length) == 0 && line[length] == ':' &&
        strlen(line + length + 1) < size) {
      strcpy(hash, line + length + 1);
      found = 1;
    }
  }
  if (f) fclose(f);
  return found;
}

/* Whether password is user's.  An unknown user costs a hash all the same,
 * so the time taken does not tell which users exist. */
static int passwordMatches(const char *user, const char *password) {
  char hash[256];
  struct crypt_data data;
  int known = findHash(user, hash, sizeof hash);
  const char *setting = known ? hash : crypt_gensalt("$y$", 0, NULL, 0);
  memset(&data, 0, sizeof data);
  const char *computed = setting ? crypt_r(password, setting, &data) : NULL;
  return known && computed && computed[0] != '*' && strlen(computed) == strlen(hash) &&
         sameBytes(computed, hash, strlen(hash));
}

/* Writes the page head with a title. */
static void pageStart(const char *title) {
  cgiHeaderField("Cache-Control", "no-store");
  cgiHeaderContentType("text/html; charset=utf-8");
  fputs("<!DOCTYPE html>\n<html>\n<head><title>", cgiOut);
  cgiHtmlWriteText(title);
  fputs("</title></head>\n<body>\n", cgiOut);
}

/* The login form, with a message and the user name given before. */
static void loginPage(const char *message, const char *user) {
  pageStart("Log in");
  if (message) {
    fputs("<p id=message>", cgiOut);
    cgiHtmlWriteText(message);
    fputs("</p>\n", cgiOut);
  }
  fputs("<form method=post action=", cgiOut);
  cgiHtmlWriteAttribute(cgiScriptName);
  fputs(
      ">\n<input type=hidden name=action value=login>\n"
      "<label>User <input name=user autocomplete=username value=",
      cgiOut);
  cgiHtmlWriteAttribute(user);
  fputs(
      "></label>\n<label>Password <input type=password name=password"
      " autocomplete=current-password></label>\n<button>Log in</button>\n</form>\n"
      "</body>\n</html>\n",
      cgiOut);
}

/* The page behind the login. */
static void privatePage(const char *user) {
  pageStart("Welcome");
  fputs("<p id=welcome>Logged in as ", cgiOut);
  cgiHtmlWriteText(user);
  fputs(".</p>\n<form method=post action=", cgiOut);
  cgiHtmlWriteAttribute(cgiScriptName);
  fputs(
      ">\n<input type=hidden name=action value=logout>\n<button>Log out</button>\n"
      "</form>\n</body>\n</html>\n",
      cgiOut);
}

/* A plain-text error page with its status. */
static int fail(int status, const char *text) {
  cgiHeaderStatusCode(status);
  cgiHeaderContentType("text/plain; charset=utf-8");
  fprintf(cgiOut, "%s\n", text);
  return 0;
}

int cgiMain(void) {
  cgiSessionOptions options = {0};
  char action[16], user[64], password[256];
  options.directory = setting("LOGIN_SESSIONS");
  if (cgiSessionStart(&options) != cgiSessionOk)
    return fail(500, "The session store is not usable.");
  if (strcmp(cgiRequestMethod, "POST") != 0) {
    const char *who = cgiSessionGet("user");
    if (who)
      privatePage(who);
    else
      loginPage(NULL, "");
    return 0;
  }
  if (cgiCrossOriginCheck() != cgiCrossOriginOk) return fail(403, "Cross-origin request refused.");
  cgiFormStringNoNewlines("action", action, sizeof action);
  if (strcmp(action, "logout") == 0) {
    cgiSessionDestroy();
    cgiHeaderRedirect(303, cgiScriptName);
    return 0;
  }
  cgiFormStringNoNewlines("user", user, sizeof user);
  cgiFormString("password", password, sizeof password);
  if (strcmp(action, "login") != 0 || !passwordMatches(user, password)) {
    cgiHeaderStatusCode(403);
    loginPage("Wrong user name or password.", user);
    return 0;
  }
  /* A new identifier at login: one known before it is worth nothing now. */
  if (cgiSessionRenew() != cgiSessionOk || cgiSessionSet("user", user) != cgiSessionOk ||
      cgiSessionSave() != cgiSessionOk)
    return fail(500, "The session could not be stored.");
  cgiHeaderRedirect(303, cgiScriptName);
  return 0;
}
