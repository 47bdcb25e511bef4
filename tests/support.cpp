// SPDX-License-Identifier: MIT
// support.cpp: helpers shared by the test suites.
#include "support.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

// Frees the previous entry list and sets the constants again before parsing, so every call starts
// from an empty list.
void setForm(const std::string &data) {
  cgiFreeResources();
  cgiSetupConstants();
  cgiParseFormInput(data.data(), static_cast<int>(data.size()));
}

// Copies each entry's name and value into std::string, so the result stays valid after
// cgiFreeResources.
Entries entries() {
  Entries list;
  for (int i = 0; i < cgiFormEntryCount; i++)
    list.emplace_back(cgiFormEntryAt(i)->name, cgiEntryValue(cgiFormEntryAt(i)));
  return list;
}

// Shared by captureOut and outText; open_memstream fills them in, and they hold the text only once
// the stream is flushed or closed.
static char *outBuffer = nullptr;
static size_t outSize = 0;

// Tries the candidates in order and keeps the first whose decimal point is a comma; a candidate
// that is installed but has another decimal point is skipped.
const char *commaLocale() {
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"})
    if (setlocale(LC_ALL, name) && strcmp(localeconv()->decimal_point, ",") == 0) return name;
  setlocale(LC_ALL, "C");
  return nullptr;
}

void captureOut() {
  cgiHeaderReset();
  cgiOut = open_memstream(&outBuffer, &outSize);
}

std::string outText() {
  // The stream is closed before outBuffer and outSize are read, because open_memstream updates
  // them only on flush or close; outText must follow a captureOut.
  fclose(cgiOut);
  cgiOut = nullptr;
  std::string text(outBuffer, outSize);
  free(outBuffer);
  outBuffer = nullptr;
  return text;
}

// clearenv first, so the driver sees only the names in env; the body is rewound so it is read from
// its first byte.
Outcome runRequest(const Env &env, const std::string &body) {
  clearenv();
  for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  FILE *in = tmpfile();
  fwrite(body.data(), 1, body.size(), in);
  rewind(in);
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  Outcome outcome{};
  outcome.ran = cgiRequestRun(in, out, &outcome.status) != 0;
  fclose(out);
  fclose(in);
  outcome.out.assign(buffer, size);
  free(buffer);
  cgiOut = nullptr;
  return outcome;
}

namespace {
// kPiece is 2 MiB (2097152) and kHugeSpan is INT_MAX + 1 (2147483648), so the span is exactly 1024
// pieces.
const size_t kPiece = 2 << 20, kHugeSpan = static_cast<size_t>(INT_MAX) + 1;

// A memory file of one piece of "v" bytes, the last one NUL if terminated.
int hugePiece(bool terminated) {
  int fd = memfd_create("huge-text", MFD_CLOEXEC);
  std::string bytes(kPiece, 'v');
  if (terminated) bytes.back() = '\0';
  if (fd < 0 || write(fd, bytes.data(), kPiece) != static_cast<ssize_t>(kPiece))
    throw std::runtime_error("no memory file for the huge text");
  return fd;
}
}  // namespace

HugeText::HugeText() {
  // Only the last piece ends in NUL, so base[INT_MAX] is NUL and every byte before it is "v".
  int plain = hugePiece(false), last = hugePiece(true);
  // The whole span is first reserved without access, then each piece is mapped over it with
  // MAP_FIXED; all 1024 mappings share two memory files, which keeps the cost at 4 MiB.
  void *span =
      mmap(nullptr, kHugeSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (span == MAP_FAILED) throw std::runtime_error("no address space for the huge text");
  base = static_cast<char *>(span);
  for (size_t at = 0; at < kHugeSpan; at += kPiece) {
    int fd = at + kPiece < kHugeSpan ? plain : last;
    if (mmap(base + at, kPiece, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) ==
        MAP_FAILED)
      throw std::runtime_error("cannot map the huge text");
  }
  // The mappings keep the memory files alive, so the descriptors can be closed here.
  close(plain);
  close(last);
}

void HugeText::enter() const {
  cgiFreeResources();
  // base + INT_MAX points at the final NUL, giving the entry the name ""; its value starts at
  // base.
  cgiFormEntryAppend(base + INT_MAX, base);
  cgiFormEntriesLink();
}

HugeText::~HugeText() {
  munmap(base, kHugeSpan);
}
