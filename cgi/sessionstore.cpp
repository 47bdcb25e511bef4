// SPDX-License-Identifier: MIT
// sessionstore.cpp: the session store: one file per session in a private
// directory, its strict format, locking, atomic replacement and expiry.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "internal.h"

extern "C" {

// The first bytes of every session file.
static const char cgiSessionMagic[8] = {'c', 'g', 'i', 's', 'e', 's', 's', '\1'};
#define CGI_SESSION_HEAD 20  // magic, created (8 bytes), count (4 bytes)

// How often a start looks for expired sessions (one in so many), and how
// many directory entries such a look examines at most.
#define CGI_SESSION_SWEEP_ODDS 16
#define CGI_SESSION_SWEEP_ENTRIES 128

// Reads the current time in seconds; tests replace it.
static long long cgiSessionRealClock(void) {
  return static_cast<long long>(time(nullptr));
}
long long (*cgiSessionClock)(void) = cgiSessionRealClock;

// Fills buffer with size bytes from the kernel's random source; 0 on failure.
int cgiSessionRandom(unsigned char *buffer, size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(buffer, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    buffer += got;
    size -= static_cast<size_t>(got);
  }
  return 1;
}

// Whether text is a session identifier: exactly CGI_SESSION_ID_LENGTH
// lower-case hexadecimal digits.
int cgiSessionIdValid(const char *text) {
  size_t length = strspn(text, "0123456789abcdef");
  return length == CGI_SESSION_ID_LENGTH && text[length] == '\0';
}

// Writes a new random identifier and its NUL into id; 0 on failure.
int cgiSessionIdNew(char *id) {
  unsigned char bytes[CGI_SESSION_ID_LENGTH / 2];
  if (!cgiSessionRandom(bytes, sizeof bytes)) return 0;
  for (size_t i = 0; i < sizeof bytes; i++) {
    id[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
    id[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
  }
  id[CGI_SESSION_ID_LENGTH] = '\0';
  return 1;
}

// Opens the store directory: a directory itself (not a symbolic link),
// owned by the user the program runs as and writable by nobody else.
// Gives its descriptor, or -1.
int cgiSessionDirectoryOpen(const char *path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads a big-endian number of size bytes.
static unsigned long long cgiReadBig(const unsigned char *p, int size) {
  unsigned long long n = 0;
  for (int i = 0; i < size; i++) n = n << 8 | p[i];
  return n;
}

// Writes n as a big-endian number of size bytes.
static void cgiWriteBig(unsigned char *p, unsigned long long n, int size) {
  for (int i = size - 1; i >= 0; i--, n >>= 8) p[i] = static_cast<unsigned char>(n & 255);
}

// Releases every entry of data and empties it.
void cgiSessionDataClear(cgiSessionData *data) {
  for (int i = 0; i < data->count; i++) free(data->entries[i].name);
  free(data->entries);
  data->entries = nullptr;
  data->count = 0;
  data->room = 0;
  data->bytes = 0;
}

// The index of the entry called name, or -1.
int cgiSessionDataFind(const cgiSessionData *data, const char *name, size_t length) {
  for (int i = 0; i < data->count; i++)
    if (data->entries[i].nameLength == length && memcmp(data->entries[i].name, name, length) == 0)
      return i;
  return -1;
}

// The bytes a file spends on an entry of these lengths.
static size_t cgiSessionEntryBytes(size_t nameLength, size_t valueLength) {
  return 8 + nameLength + valueLength;
}

// Sets the entry name (nameLength bytes) to value (valueLength bytes), in
// one new block of memory; gives cgiSessionOk, cgiSessionTooLarge or
// cgiSessionNoMemory, data unchanged on failure.
cgiSessionResult cgiSessionDataPut(cgiSessionData *data, const char *name, size_t nameLength,
                                   const char *value, size_t valueLength) {
  if (nameLength > CGI_SESSION_NAME_MAX || valueLength > CGI_SESSION_VALUE_MAX)
    return cgiSessionTooLarge;
  int at = cgiSessionDataFind(data, name, nameLength);
  size_t bytes = data->bytes + cgiSessionEntryBytes(nameLength, valueLength);
  if (at >= 0) bytes -= cgiSessionEntryBytes(nameLength, data->entries[at].valueLength);
  if (bytes + CGI_SESSION_HEAD > CGI_SESSION_FILE_MAX) return cgiSessionTooLarge;
  if (at < 0 && data->count == CGI_SESSION_ENTRIES_MAX) return cgiSessionTooLarge;
  if (at < 0 && data->count == data->room) {
    int room = data->room ? data->room * 2 : 8;
    auto *entries = static_cast<cgiSessionEntry *>(cgiMalloc(room * sizeof(cgiSessionEntry)));
    if (!entries) return cgiSessionNoMemory;
    if (data->count) memcpy(entries, data->entries, data->count * sizeof(cgiSessionEntry));
    free(data->entries);
    data->entries = entries;
    data->room = room;
  }
  auto *block = static_cast<char *>(cgiMalloc(nameLength + valueLength + 2));
  if (!block) return cgiSessionNoMemory;
  memcpy(block, name, nameLength);
  block[nameLength] = '\0';
  memcpy(block + nameLength + 1, value, valueLength);
  block[nameLength + 1 + valueLength] = '\0';
  if (at < 0) {
    at = data->count++;
  } else {
    free(data->entries[at].name);
  }
  data->entries[at] = {block, nameLength, block + nameLength + 1, valueLength};
  data->bytes = bytes;
  return cgiSessionOk;
}

// Removes the entry at index at.
void cgiSessionDataDrop(cgiSessionData *data, int at) {
  cgiSessionEntry &e = data->entries[at];
  data->bytes -= cgiSessionEntryBytes(e.nameLength, e.valueLength);
  free(e.name);
  data->entries[at] = data->entries[--data->count];
}

// Reads a session file's bytes into data (empty on entry) and its creation
// time into *created.  The reader is strict: the magic, the creation time
// (8 bytes, below 2^63), the entry count (4 bytes, at most 256), then
// exactly that many entries of a 4-byte name length, the name (1 to 256
// bytes), a 4-byte value length, the value (at most 65536 bytes), no NUL in
// either, no name twice, and nothing after; numbers are big-endian.  Gives
// cgiSessionOk, cgiSessionCorrupt or cgiSessionNoMemory; data is empty
// unless cgiSessionOk.
cgiSessionResult cgiSessionParse(const unsigned char *bytes, size_t size, cgiSessionData *data,
                                 long long *created) {
  if (size < CGI_SESSION_HEAD || size > CGI_SESSION_FILE_MAX ||
      memcmp(bytes, cgiSessionMagic, sizeof cgiSessionMagic) != 0)
    return cgiSessionCorrupt;
  unsigned long long stamp = cgiReadBig(bytes + 8, 8);
  unsigned long long count = cgiReadBig(bytes + 16, 4);
  if (stamp >> 63 || count > CGI_SESSION_ENTRIES_MAX) return cgiSessionCorrupt;
  *created = static_cast<long long>(stamp);
  size_t at = CGI_SESSION_HEAD;
  for (unsigned long long i = 0; i < count; i++) {
    size_t length[2];
    const char *text[2];
    for (int part = 0; part < 2; part++) {
      if (size - at < 4) goto corrupt;
      length[part] = cgiReadBig(bytes + at, 4);
      at += 4;
      if (length[part] > size - at) goto corrupt;
      text[part] = reinterpret_cast<const char *>(bytes + at);
      if (memchr(text[part], '\0', length[part])) goto corrupt;
      at += length[part];
    }
    if (length[0] == 0 || cgiSessionDataFind(data, text[0], length[0]) >= 0) goto corrupt;
    cgiSessionResult r = cgiSessionDataPut(data, text[0], length[0], text[1], length[1]);
    if (r == cgiSessionNoMemory) {
      cgiSessionDataClear(data);
      return r;
    }
    if (r != cgiSessionOk) goto corrupt;
  }
  if (at == size) return cgiSessionOk;
corrupt:
  cgiSessionDataClear(data);
  return cgiSessionCorrupt;
}

// Writes data in the file format into a new block of *size bytes; null
// when memory runs out.
unsigned char *cgiSessionFormat(const cgiSessionData *data, long long created, size_t *size) {
  *size = CGI_SESSION_HEAD + data->bytes;
  auto *bytes = static_cast<unsigned char *>(cgiMalloc(*size));
  if (!bytes) return nullptr;
  memcpy(bytes, cgiSessionMagic, sizeof cgiSessionMagic);
  cgiWriteBig(bytes + 8, static_cast<unsigned long long>(created), 8);
  cgiWriteBig(bytes + 16, static_cast<unsigned long long>(data->count), 4);
  unsigned char *p = bytes + CGI_SESSION_HEAD;
  for (int i = 0; i < data->count; i++) {
    const cgiSessionEntry &e = data->entries[i];
    cgiWriteBig(p, e.nameLength, 4);
    memcpy(p + 4, e.name, e.nameLength);
    p += 4 + e.nameLength;
    cgiWriteBig(p, e.valueLength, 4);
    memcpy(p + 4, e.value, e.valueLength);
    p += 4 + e.valueLength;
  }
  return bytes;
}

// Opens and locks the file of session id in the store dir, making sure the
// lock is on the file that the name holds now (a writer may have replaced
// it while this one waited, and then one tries again: each try that fails
// so follows a request that stored the session, as waiting for a lock
// does).  Gives the descriptor, -1 when there is no such session, or -2 on
// a failure.
int cgiSessionFileLock(int dir, const char *id) {
  for (;;) {
    int fd = openat(dir, id, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? -1 : -2;
    struct stat held, named;
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &held) != 0) {
      close(fd);
      return -2;
    }
    int gone = fstatat(dir, id, &named, AT_SYMLINK_NOFOLLOW) != 0;
    if (!gone && named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
      if (S_ISREG(held.st_mode)) return fd;
      gone = 1;
    }
    close(fd);
    if (gone) return -1;  // removed while this one waited: no session
  }
}

// Reads the whole locked file fd into data; gives cgiSessionOk,
// cgiSessionCorrupt, cgiSessionFileError or cgiSessionNoMemory.
cgiSessionResult cgiSessionFileRead(int fd, cgiSessionData *data, long long *created) {
  struct stat st;
  if (fstat(fd, &st) != 0) return cgiSessionFileError;
  if (st.st_size > CGI_SESSION_FILE_MAX) return cgiSessionCorrupt;
  size_t size = static_cast<size_t>(st.st_size);
  auto *bytes = static_cast<unsigned char *>(cgiMalloc(size + 1));
  if (!bytes) return cgiSessionNoMemory;
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  cgiSessionResult r =
      got == size ? cgiSessionParse(bytes, size, data, created) : cgiSessionFileError;
  free(bytes);
  return r;
}

// The last use of the locked file fd in seconds (its modification time).
long long cgiSessionFileUsed(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
}

// Marks the file fd as used now.  A store that cannot be written (mounted
// read-only) only loses the mark.
void cgiSessionFileTouch(int fd) {
  struct timespec now[2] = {{static_cast<time_t>(cgiSessionClock()), 0},
                            {static_cast<time_t>(cgiSessionClock()), 0}};
  futimens(fd, now);
}

// Stores data as the file of session id: written whole to a new file
// beside it, flushed to disk, locked, then renamed over the old one, so the
// name always holds either the old or the new state.  On success *fd (the
// lock on the old file, or -1) becomes the lock on the new one.  Gives
// cgiSessionOk, cgiSessionFileError or cgiSessionNoMemory (nothing changed).
cgiSessionResult cgiSessionFileWrite(int dir, const char *id, const cgiSessionData *data,
                                     long long created, int *fd) {
  size_t size;
  unsigned char *bytes = cgiSessionFormat(data, created, &size);
  if (!bytes) return cgiSessionNoMemory;
  char temp[CGI_SESSION_ID_LENGTH + 6] = ".tmp-";
  if (!cgiSessionIdNew(temp + 5)) {
    free(bytes);
    return cgiSessionFileError;
  }
  int out = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int ok = out >= 0 && cgiWriteAll(out, bytes, size);
  if (ok) cgiSessionFileTouch(out);  // after the writes, which set the time too
  ok = ok && fsync(out) == 0 && flock(out, LOCK_EX) == 0 && renameat(dir, temp, dir, id) == 0;
  free(bytes);
  if (!ok) {
    if (out >= 0) {
      unlinkat(dir, temp, 0);
      close(out);
    }
    return cgiSessionFileError;
  }
  if (*fd >= 0) close(*fd);
  *fd = out;
  return cgiSessionOk;
}

// Removes expired sessions, now and then, looking at a bounded number of
// directory entries: a session file unused for idleSeconds, or a
// temporary file left that long by a writer that died.
void cgiSessionSweep(int dir, long long idleSeconds) {
  unsigned char odds;
  if (!cgiSessionRandom(&odds, 1) || odds % CGI_SESSION_SWEEP_ODDS != 0) return;
  int fd = dup(dir);
  DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!stream) {
    if (fd >= 0) close(fd);
    return;
  }
  long long now = cgiSessionClock();
  struct dirent *d;
  for (int seen = 0; seen < CGI_SESSION_SWEEP_ENTRIES && (d = readdir(stream)); seen++) {
    const char *name = d->d_name;
    if (!cgiSessionIdValid(name) &&
        !(strncmp(name, ".tmp-", 5) == 0 && cgiSessionIdValid(name + 5)))
      continue;
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        now - static_cast<long long>(st.st_mtime) >= idleSeconds)
      unlinkat(dir, name, 0);
  }
  closedir(stream);
}
}
