// SPDX-License-Identifier: MIT
// lookup.cpp: the index of the form entries by name, the search cursor over
// it, and the walk over every field.
//
// A few lookups cost least as scans of the list: comparing an entry with the
// sought name costs a small part of what indexing it does.  So the lookups
// of a request scan until the entries they have compared add up to
// CGI_SCAN_BUDGET times the list; the next lookup makes the index, and
// every later one uses it.  However many
// lookups a request makes, they cost at most a few passes over the list
// plus one index: never one pass per lookup.
//
// The index is a hash table of the distinct names, brought up to date by
// each lookup once made, so that entries appended at any time (a second
// body, a multipart body, a replay) are found as well.  A
// slot holds a name's hash and its last entry; the entries of one name are
// chained in form order through their same link, the last one pointing back
// to the first, so that a name's first entry, each next one and the append
// of another all cost the same however long the form is.  Names are chosen
// by the sender, so the hash is keyed with a random key drawn from the kernel
// once per process: no set of names collides more than chance allows.
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "internal.h"

extern "C" {

// One slot of the table: a name's hash (its low 32 bits) and 1 + the index
// of its last entry, 0 for a free slot.
typedef struct {
  uint32_t hash;
  uint32_t last;
} cgiIndexSlot;

uint64_t cgiNameKey[2];
static int cgiNameKeyDrawn = 0;
unsigned long cgiLookupSteps = 0;  // slots and entries looked at, for the tests

static cgiIndexSlot *cgiIndexSlots = nullptr;
static uint32_t cgiIndexMask = 0;  // slot count - 1
static int cgiIndexNames = 0;      // slots in use
static int cgiIndexed = 0;         // the entries from 0 up to here are indexed

// The 128-bit product of a and b folded to 64 bits: its low half XOR its
// high half (from four 32-bit products where the compiler has no 128-bit
// integer, as on 32-bit ARM).
static inline uint64_t cgiFold(uint64_t a, uint64_t b) {
#ifdef __SIZEOF_INT128__
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
#else
  uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  uint64_t low = (p00 & 0xffffffffu) | (middle << 32);
  uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  return low ^ high;
#endif
}

// The n bytes at p (n at most 8) as one number, without reading past them.
static inline uint64_t cgiLoadShort(const unsigned char *p, size_t n) {
  uint64_t v = 0;
  if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    v = static_cast<uint64_t>(a) << 32 | b;
  } else if (n > 0) {
    v = static_cast<uint64_t>(p[0]) << 16 | static_cast<uint64_t>(p[n / 2]) << 8 | p[n - 1];
  }
  return v;
}

// The 8 bytes at p as one number.
static inline uint64_t cgiLoad8(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// The hash of length bytes of text under key: 16 bytes at a time, each
// folded with the key and the hash so far.
static inline uint64_t cgiHash(const char *text, size_t length, const uint64_t key[2]) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const uint64_t odd = 0x9E3779B97F4A7C15ull;
  uint64_t h = key[0] ^ (length * odd);
  size_t n = length;
  for (; n > 16; n -= 16, p += 16) h = cgiFold(cgiLoad8(p) ^ key[1], cgiLoad8(p + 8) ^ h);
  uint64_t a = n > 8 ? cgiLoad8(p) : cgiLoadShort(p, n);
  uint64_t b = n > 8 ? cgiLoadShort(p + 8, n - 8) : 0;
  h = cgiFold(a ^ key[1], b ^ h);
  return cgiFold(h ^ key[0], odd ^ key[1]);
}

uint64_t cgiNameHash(const char *text, size_t length, const uint64_t key[2]) {
  return cgiHash(text, length, key);
}

// Draws the key from the kernel; where that fails, from the clock, the
// process id and an address, which an outside sender cannot see either.
static void cgiDrawKey(void) {
  if (getrandom(cgiNameKey, sizeof cgiNameKey, 0) != static_cast<ssize_t>(sizeof cgiNameKey)) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t seed[2] = {static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(getpid()),
                        reinterpret_cast<uintptr_t>(&now) ^ static_cast<uint64_t>(now.tv_sec)};
    cgiNameKey[0] = cgiNameHash(reinterpret_cast<const char *>(seed), sizeof seed, seed);
    cgiNameKey[1] = cgiFold(cgiNameKey[0], seed[1] | 1);
  }
  cgiNameKeyDrawn = 1;
}

// The hash of the text of name.
static inline uint32_t cgiHashOf(const char *name) {
  return static_cast<uint32_t>(cgiHash(name, strlen(name), cgiNameKey));
}

// The slot of the name whose hash is hash and whose text is name, or the
// free slot where it belongs.
static cgiIndexSlot *cgiIndexSlotOf(uint32_t hash, const char *name) {
  for (uint32_t i = hash & cgiIndexMask;; i = (i + 1) & cgiIndexMask) {
    cgiIndexSlot *slot = cgiIndexSlots + i;
    cgiLookupSteps++;
    if (!slot->last) return slot;
    if (slot->hash == hash &&
        strcmp(cgiFormEntryAt(static_cast<int>(slot->last - 1))->name, name) == 0)
      return slot;
  }
}

// Doubles the table (or makes its first one); 0 when memory runs out.  A
// table of 64 KiB or more takes whole huge pages: one page fault per 2 MiB.
static int cgiIndexGrow(void) {
  if (cgiIndexMask >= 0x7fffffff) return 0;
  uint32_t count = cgiIndexSlots ? 2 * (cgiIndexMask + 1) : 64;
  size_t size = count * sizeof(cgiIndexSlot);
  if (size >= 64 * 1024)
    size = (size + CGI_HUGE_PAGE - 1) & ~static_cast<size_t>(CGI_HUGE_PAGE - 1);
  cgiIndexSlot *slots = static_cast<cgiIndexSlot *>(cgiMalloc(size));
  if (!slots) return 0;
  memset(slots, 0, count * sizeof(cgiIndexSlot));
  for (uint32_t i = 0; cgiIndexSlots && i <= cgiIndexMask; i++) {
    cgiIndexSlot old = cgiIndexSlots[i];
    if (!old.last) continue;
    uint32_t j = old.hash & (count - 1);
    while (slots[j].last) j = (j + 1) & (count - 1);
    slots[j] = old;
  }
  free(cgiIndexSlots);
  cgiIndexSlots = slots;
  cgiIndexMask = count - 1;
  return 1;
}

// Adds entry i, whose name has the given hash, to the index, which has a
// free slot for it.
static void cgiIndexAdd(int i, uint32_t hash) {
  cgiFormEntry *e = cgiFormEntryAt(i);
  cgiIndexSlot *slot = cgiIndexSlotOf(hash, e->name);
  if (!slot->last) {
    slot->hash = hash;
    e->same = static_cast<uint32_t>(i);
    cgiIndexNames++;
  } else {
    cgiFormEntry *last = cgiFormEntryAt(static_cast<int>(slot->last - 1));
    e->same = last->same;
    last->same = static_cast<uint32_t>(i);
  }
  slot->last = static_cast<uint32_t>(i) + 1;
}

// How many entries the index takes at a time: their hashes are made and
// their slots fetched from memory first, so that the waits for memory
// overlap instead of following one another.
#define CGI_INDEX_BATCH 16

// Adds the entries of the list that are not indexed yet, in form order.
// Stops early when the table cannot grow; the lookups then search the
// entries left over one by one.
static void cgiIndexCatchUp(void) {
  if (!cgiNameKeyDrawn) cgiDrawKey();
  while (cgiIndexed < cgiFormEntryCount) {
    int batch = cgiFormEntryCount - cgiIndexed;
    if (batch > CGI_INDEX_BATCH) batch = CGI_INDEX_BATCH;
    while (static_cast<uint32_t>(cgiIndexNames + batch) > (cgiIndexMask + 1) / 2)
      if (!cgiIndexGrow()) return;
    uint32_t hashes[CGI_INDEX_BATCH];
    for (int j = 0; j < batch; j++) {
      hashes[j] = cgiHashOf(cgiFormEntryAt(cgiIndexed + j)->name);
      __builtin_prefetch(cgiIndexSlots + (hashes[j] & cgiIndexMask));
    }
    for (int j = 0; j < batch; j++) cgiIndexAdd(cgiIndexed + j, hashes[j]);
    cgiIndexed += batch;
  }
}

// How many times the list the scans may compare before the index is made.
// Indexing an entry costs some 25 to 50 times what comparing one does, so a
// page that reads a handful of fields only scans, and the scans made before
// an index add at most about a third to what the index costs.
#define CGI_SCAN_BUDGET 8

static long long cgiScanned = 0;  // entries compared by scans in this request

// Makes the index, or brings it up to date, now.
void cgiFormIndexBuild(void) {
  cgiIndexCatchUp();
}

// The search cursor: the sought name, the next entry of its chain and the
// chain's last one (-1 once the chain is done), then the position from which
// the entries left out of the index are searched one by one.
static const char *cgiFindTarget = nullptr;
static int cgiFindChain = -1, cgiFindLast = -1;
static int cgiFindPos = 0;

// The first entry from *pos on whose name is name, or null; *pos moves past
// the entries compared.  The segments are walked as plain arrays, and only
// an entry whose name starts with the same byte is compared in full.
static cgiFormEntry *cgiScan(const char *name, int *pos) {
  int i = *pos;
  while (i < cgiFormEntryCount) {
    int k = 25 - __builtin_clz(static_cast<unsigned>(i) + 64);
    long long past = (128ll << k) - 64;  // the first index past segment k
    int end = past < cgiFormEntryCount ? static_cast<int>(past) : cgiFormEntryCount;
    for (cgiFormEntry *e = cgiFormEntryAt(i); i < end; i++, e++) {
      if (e->name[0] == name[0] && strcmp(e->name, name) == 0) {
        *pos = i + 1;
        return e;
      }
    }
  }
  *pos = i;
  return nullptr;
}

// Starts a search for name; returns its first entry.
cgiFormEntry *cgiFormEntryFindFirst(const char *name) {
  cgiFindTarget = name;
  cgiFindChain = cgiFindLast = -1;
  cgiFindPos = 0;
  if (!cgiIndexSlots && cgiScanned <= static_cast<long long>(CGI_SCAN_BUDGET) * cgiFormEntryCount)
    return cgiFormEntryFindNext();
  cgiIndexCatchUp();
  cgiFindPos = cgiIndexed;
  if (cgiIndexSlots) {
    cgiIndexSlot *slot = cgiIndexSlotOf(cgiHashOf(name), name);
    if (slot->last) {
      cgiFindLast = static_cast<int>(slot->last - 1);
      cgiFindChain = static_cast<int>(cgiFormEntryAt(cgiFindLast)->same);
    }
  }
  return cgiFormEntryFindNext();
}

// Returns the next entry whose name equals the sought name exactly, or null.
cgiFormEntry *cgiFormEntryFindNext(void) {
  if (cgiFindChain >= 0) {
    cgiFormEntry *e = cgiFormEntryAt(cgiFindChain);
    cgiFindChain = cgiFindChain == cgiFindLast ? -1 : static_cast<int>(e->same);
    return e;
  }
  if (!cgiFindTarget) return nullptr;
  int from = cgiFindPos;
  cgiFormEntry *found = cgiScan(cgiFindTarget, &cgiFindPos);
  cgiScanned += cgiFindPos - from;
  cgiLookupSteps += static_cast<unsigned long>(cgiFindPos - from);
  return found;
}

static int cgiWalkPos = 0;

// Stores the texts of the entry at the walk's position and its upload record,
// and moves the walk on: 1, or 0 when the walk has ended.
static int cgiFormFieldGive(const char **name, const char **value, const cgiUpload **upload) {
  if (cgiWalkPos >= cgiFormEntryCount) return 0;
  cgiFormEntry *e = cgiFormEntryAt(cgiWalkPos++);
  if (name) *name = e->name;
  if (value) *value = cgiEntryValue(e);
  if (upload) *upload = cgiUploadOfEntry(e);
  return 1;
}

// Starts the walk over every entry at the head of the list.
int cgiFormFieldFirst(const char **name, const char **value, const cgiUpload **upload) {
  cgiWalkPos = 0;
  return cgiFormFieldGive(name, value, upload);
}

// Gives the entry after the one given last.
int cgiFormFieldNext(const char **name, const char **value, const cgiUpload **upload) {
  return cgiFormFieldGive(name, value, upload);
}

// Releases the index and forgets both cursors, so that none refers to a
// released entry.  The key stays for the life of the process.
void cgiLookupReset(void) {
  free(cgiIndexSlots);
  cgiIndexSlots = nullptr;
  cgiIndexMask = 0;
  cgiIndexNames = 0;
  cgiIndexed = 0;
  cgiScanned = 0;
  cgiFindTarget = nullptr;
  cgiFindChain = cgiFindLast = -1;
  cgiFindPos = 0;
  cgiWalkPos = 0;
}
}
