/* SPDX-License-Identifier: MIT */
/* feedback.c: an example application.  A feedback form: GET shows it; a
 * POST is checked, and either shown again with the errors beside its fields
 * (the input kept, escaped), or accepted with a 303 redirect back to the
 * form, which then shows a thank-you message once (kept in the session).
 * Cross-origin posts are refused.  Accepted messages are appended to the
 * file FEEDBACK_FILE names, when it is set; FEEDBACK_SESSIONS names the
 * session store (unset: the library's default). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cgi/cgi.h>

/* The form's fields, and the error shown beside each (null: none). */
typedef struct {
  char name[101];
  char email[255];
  char message[2001];
  const char *nameError, *emailError, *messageError;
} feedbackForm;

/* The request's setting name: from the request under CGI, from the process
 * environment under FastCGI. */
static const char *setting(const char *name) {
  const char *value = cgiRequestVariable(name);
  return value ? value : getenv(name);
}

/* Reads the posted fields and checks them; 1 when all are good. */
static int readForm(feedbackForm *f) {
  cgiFieldResult r;
  memset(f, 0, sizeof *f);
  r = cgiFormStringNoNewlines("name", f->name, sizeof f->name);
  if (r == cgiResultTruncated)
    f->nameError = "At most 100 characters, please.";
  else if (f->name[strspn(f->name, " ")] == '\0')
    f->nameError = "Please give your name.";
  r = cgiFormStringNoNewlines("email", f->email, sizeof f->email);
  if (r == cgiResultTruncated || !strchr(f->email, '@') || strchr(f->email, ' ') ||
      f->email[0] == '@' || f->email[strlen(f->email) - 1] == '@')
    f->emailError = "Please give an address such as ann@example.org.";
  r = cgiFormString("message", f->message, sizeof f->message);
  if (r == cgiResultTruncated)
    f->messageError = "At most 2000 characters, please.";
  else if (f->message[strspn(f->message, " \n")] == '\0')
    f->messageError = "Please write a message.";
  return !f->nameError && !f->emailError && !f->messageError;
}

/* Writes an error beside a field, when there is one. */
static void fieldError(const char *id, const char *error) {
  if (!error) return;
  fprintf(cgiOut, " <strong class=error id=%s>", id);
  cgiHtmlWriteText(error);
  fputs("</strong>", cgiOut);
}

/* The form page, with f's values and errors, and a one-time notice. */
static void formPage(const feedbackForm *f, const char *notice) {
  cgiHeaderField("Cache-Control", "no-store");
  cgiHeaderContentType("text/html; charset=utf-8");
  fputs("<!DOCTYPE html>\n<html>\n<head><title>Feedback</title></head>\n<body>\n", cgiOut);
  if (notice) {
    fputs("<p id=notice>", cgiOut);
    cgiHtmlWriteText(notice);
    fputs("</p>\n", cgiOut);
  }
  fputs("<form method=post action=", cgiOut);
  cgiHtmlWriteAttribute(cgiScriptName);
  fputs(">\n<p><label>Name <input name=name value=", cgiOut);
  cgiHtmlWriteAttribute(f->name);
  fputs("></label>", cgiOut);
  fieldError("name-error", f->nameError);
  fputs("</p>\n<p><label>E-mail <input name=email value=", cgiOut);
  cgiHtmlWriteAttribute(f->email);
  fputs("></label>", cgiOut);
  fieldError("email-error", f->emailError);
  fputs("</p>\n<p><label>Message <textarea name=message>\n", cgiOut);
  cgiHtmlWriteText(f->message);
  fputs("</textarea></label>", cgiOut);
  fieldError("message-error", f->messageError);
  fputs("</p>\n<p><button>Send</button></p>\n</form>\n</body>\n</html>\n", cgiOut);
}

/* Appends an accepted message to FEEDBACK_FILE, when set; 0 on failure. */
static int store(const feedbackForm *f) {
  const char *path = setting("FEEDBACK_FILE");
  if (!path) return 1;
  FILE *out = fopen(path, "a");
  if (!out) return 0;
  fprintf(out, "From: %s <%s>\n%s\n.\n", f->name, f->email, f->message);
  return fclose(out) == 0;
}

int cgiMain(void) {
  feedbackForm f;
  cgiSessionOptions options = {0};
  options.directory = setting("FEEDBACK_SESSIONS");
  if (cgiSessionStart(&options) != cgiSessionOk) {
    cgiHeaderStatusCode(500);
    cgiHeaderContentType("text/plain; charset=utf-8");
    fputs("The session store is not usable.\n", cgiOut);
    return 0;
  }
  if (strcmp(cgiRequestMethod, "POST") != 0) {
    /* The notice is shown once: copied, then removed from the session. */
    char notice[200] = "";
    const char *thanks = cgiSessionGet("notice");
    if (thanks) snprintf(notice, sizeof notice, "%s", thanks);
    cgiSessionRemove("notice");
    memset(&f, 0, sizeof f);
    formPage(&f, thanks ? notice : NULL);
    return 0;
  }
  if (cgiCrossOriginCheck() != cgiCrossOriginOk) {
    cgiHeaderStatusCode(403);
    cgiHeaderContentType("text/plain; charset=utf-8");
    fputs("Cross-origin request refused.\n", cgiOut);
    return 0;
  }
  if (!readForm(&f)) {
    cgiHeaderStatusCode(422);
    formPage(&f, NULL);
    return 0;
  }
  if (!store(&f) || cgiSessionSet("notice", "Thank you: your message was sent.") != cgiSessionOk ||
      cgiSessionSave() != cgiSessionOk) {
    cgiHeaderStatusCode(500);
    cgiHeaderContentType("text/plain; charset=utf-8");
    fputs("The message could not be stored.\n", cgiOut);
    return 0;
  }
  cgiHeaderRedirect(303, cgiScriptName);
  return 0;
}
