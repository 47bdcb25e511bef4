# SPDX-License-Identifier: MIT
# Makes the man pages from cgi/cgi.h, the one place where every call is
# documented: cgi.3, an overview (the header's opening comment, then each
# "---- Title ----" section with its text and its calls), and a page for each
# comment block that stands directly above CGI_API declarations (the calls
# or variables declared together share the page; every other name gets a
# page that is a symbolic link to it).
# Usage: awk -v dir=OUT -v version=X.Y.Z -v date=YYYY-MM-DD -f man.awk cgi/cgi.h

# The text of the comment in buf, without its markers and leading " * ".
function commentText(buf,    n, i, line, lines, out) {
  n = split(buf, lines, "\n")
  out = ""
  for (i = 1; i <= n; i++) {
    line = lines[i]
    sub(/^\/\*+ ?/, "", line)
    sub(/ *\*\/ *$/, "", line)
    sub(/^ \* ?/, "", line)
    sub(/^ \*$/, "", line)
    out = out (i > 1 ? "\n" : "") line
  }
  sub(/^\n+/, "", out)
  sub(/\n+$/, "", out)
  return out
}

# A line of text made safe for roff: backslashes escaped, a leading "." or
# "'" kept as text.
function roff(line) {
  gsub(/\\/, "\\e", line)
  if (line ~ /^[.']/) line = "\\&" line
  return line
}

# Writes text as paragraphs: an empty line between paragraphs, lines
# indented by four spaces or more as an example, as they stand.
function paragraphs(file, text,    n, i, lines, line, example) {
  n = split(text, lines, "\n")
  example = 0
  for (i = 1; i <= n; i++) {
    line = lines[i]
    if (line ~ /^    /) {
      if (!example) { print ".PP\n.nf\n.RS 4" > file; example = 1 }
      sub(/^    /, "", line)
      print roff(line) > file
      continue
    }
    if (example) { print ".RE\n.fi" > file; example = 0; if (line != "") print ".PP" > file }
    if (line == "") { if (i < n) print ".PP" > file; continue }
    sub(/^ +/, "", line)
    print roff(line) > file
  }
  if (example) print ".RE\n.fi" > file
}

# The first sentence of text, on one line, for the NAME section.
function summary(text,    s) {
  s = text
  gsub(/\n/, " ", s)
  if (match(s, /[.:] /)) s = substr(s, 1, RSTART - 1)
  sub(/[.:]$/, "", s)
  gsub(/\\/, "\\e", s)
  return s
}

function header(file, title) {
  print ".\\\" SPDX-License-Identifier: MIT" > file
  print ".\\\" Made from cgi/cgi.h by cmake/man.awk." > file
  print ".TH " toupper(title) " 3 " date " \"cgi " version "\" \"cgi library\"" > file
}

# Writes the page of the group of declarations just ended.
function writeGroup(    file, i, first) {
  if (ngroup == 0) return
  first = gname[1]
  file = dir "/" first ".3"
  header(file, first)
  print ".SH NAME" > file
  line = ""
  for (i = 1; i <= ngroup; i++) line = line (i > 1 ? ", " : "") gname[i]
  print line " \\- " summary(gcomment) > file
  print ".SH SYNOPSIS\n.nf\n.B #include <cgi/cgi.h>\n.PP" > file
  n = split(gdecl, dlines, "\n")
  for (i = 1; i <= n; i++) print roff(dlines[i]) > file
  print ".fi\n.SH DESCRIPTION" > file
  paragraphs(file, gcomment)
  if (section != "") {
    print ".PP\nFrom the section \\(lq" section "\\(rq of" > file
    print ".BR cgi (3):" > file
    paragraphs(file, sectionText)
  }
  print ".SH SEE ALSO\n.BR cgi (3)" > file
  close(file)
  for (i = 2; i <= ngroup; i++)
    if (system("ln -sf '" first ".3' '" dir "/" gname[i] ".3'") != 0) exit 1
  calls[section] = calls[section] " " first
  ngroup = 0
}

BEGIN { ngroup = 0; section = ""; nsections = 0; lastDecl = -1 }

# Inside a comment.
incomment {
  cbuf = cbuf "\n" $0
  if ($0 ~ /\*\//) { incomment = 0; commentEnd = NR; closeComment() }
  next
}

/^\/\*/ {
  cbuf = $0
  if ($0 ~ /\*\//) { commentEnd = NR; closeComment() } else incomment = 1
  next
}

/^CGI_API / {
  if (commentEnd == NR - 1) {
    writeGroup()
    gcomment = commentText(cbuf)
  } else if (lastDecl != NR - 1) {
    next
  }
  decl = $0
  while (decl !~ /;/ && (getline more) > 0) decl = decl "\n" more
  sub(/^CGI_API /, "", decl)
  name = decl
  sub(/[(;[].*/, "", name)
  gsub(/\n/, " ", name)
  sub(/ +$/, "", name)
  sub(/.*[^A-Za-z0-9_]/, "", name)
  gname[++ngroup] = name
  gdecl = (ngroup > 1 ? gdecl "\n" : "") decl
  lastDecl = NR
  next
}

{ writeGroup() }

# A closed comment: the file's opening comment, or a section's heading.
function closeComment(    text, title) {
  text = commentText(cbuf)
  if (text ~ /^cgi\.h: /) overview = text
  if (text ~ /^---- /) {
    writeGroup()
    title = text
    sub(/\n.*/, "", title)
    sub(/^---- /, "", title)
    sub(/ *-+$/, "", title)
    section = title
    sectionText = text
    sub(/^[^\n]*\n?/, "", sectionText)
    sectionTitles[++nsections] = title
    sectionTexts[nsections] = sectionText
  }
}

END {
  writeGroup()
  file = dir "/cgi.3"
  header(file, "cgi")
  print ".SH NAME\ncgi \\- a small library for CGI/1.1 and FastCGI programs in C and C++" > file
  print ".SH SYNOPSIS\n.nf\n.B #include <cgi/cgi.h>\n.PP\n.B int cgiMain(void);" > file
  print ".fi\n.PP\nLink with\n.B \\-lcgi\n(or\n.B \\-lcgi\\-fcgi\nfor FastCGI; see\n.BR pkg\\-config (1)" > file
  print "with the packages\n.B cgi\nand\n.BR cgi\\-fcgi )." > file
  print ".SH DESCRIPTION" > file
  sub(/^cgi\.h: [^\n]*\n*/, "", overview)
  paragraphs(file, overview)
  print ".PP\nThis is version " version " of the library\n.RB ( CGI_VERSION_STRING )." > file
  if (calls[""] != "") {
    print ".PP\nThe request variables and streams:" > file
    n = split(calls[""], names, " ")
    for (j = 1; j <= n; j++) print ".BR " names[j] " (3)" (j < n ? "," : ".") > file
  }
  for (i = 1; i <= nsections; i++) {
    print ".SS " sectionTitles[i] > file
    paragraphs(file, sectionTexts[i])
    n = split(calls[sectionTitles[i]], names, " ")
    if (n > 0 && sectionTexts[i] != "") print ".PP" > file
    for (j = 1; j <= n; j++) print ".BR " names[j] " (3)" (j < n ? "," : ".") > file
  }
  print ".SH AUTHORS\nThe cgi authors; MIT licence." > file
  close(file)
}
