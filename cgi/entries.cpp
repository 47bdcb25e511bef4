// SPDX-License-Identifier: MIT
// entries.cpp: the form entry array and the texts of entries that the
// decoder does not keep in a buffer of its own.
//
// An entry is 16 bytes: a pointer to its name and the distance to its value.
// The entries stand in segments that double in size, so that the array never
// moves (an entry's address stays valid) and a request of a few fields
// touches one small block.  The decoder keeps its texts in the buffer it
// decoded them in; the texts of other entries (a replay, a multipart body)
// are carved from large blocks, and a text of 16 KiB or more gets a block of
// its own, sized exactly.  Teardown releases every segment and block at once.
#include <stddef.h>
#include <string.h>

#include "internal.h"

extern "C" {

// The size of the first shared block; the size from which shared blocks are
// made of whole huge pages; the piece size from which texts get a block of
// their own.
#define CGI_ENTRY_FIRST_BLOCK (4 * 1024)
#define CGI_ENTRY_SMALL_BLOCKS (64 * 1024)
#define CGI_ENTRY_ALONE (16 * 1024)

// The largest shared block; beyond it the blocks stop doubling, so that no
// single request for memory is much larger than what the form needs.
#define CGI_ENTRY_BLOCK_MAX (64 * 1024 * 1024)

// The most entries the array takes (the last segment is never made whole).
#define CGI_ENTRY_MAX (0x7fffffff - 64)

// One block; the texts follow the header.
typedef struct cgiEntryBlock {
  struct cgiEntryBlock *next;  // the block allocated before this one
  size_t size;                 // bytes after the header
  size_t used;                 // bytes of them carved off
} cgiEntryBlock;

static cgiEntryBlock *cgiEntryBlocks = nullptr;  // every block, the newest first
static cgiEntryBlock *cgiEntryShared = nullptr;  // the block small pieces come from
static size_t cgiEntrySharedTotal = 0;           // bytes in all shared blocks

cgiFormEntry *cgiEntrySegments[26];
int cgiFormEntryCount = 0;
int cgiEntriesMade = 0;                // entries in the array, linked or not
static int cgiEntriesRoom = 0;         // entries the segments made so far take
static int cgiEntrySegmentsUsed = 0;   // segments in use
static int cgiEntrySegmentsMade = 0;   // segments allocated
cgiFormEntry *cgiEntryNext = nullptr;  // where the next entry goes
cgiFormEntry *cgiEntryEnd = nullptr;   // the end of its segment

// Allocates a block with room for size bytes and puts it at the head of the
// block list; null when memory runs out.
static cgiEntryBlock *cgiEntryBlockNew(size_t size) {
  if (size > SIZE_MAX - sizeof(cgiEntryBlock)) return nullptr;
  cgiEntryBlock *b = static_cast<cgiEntryBlock *>(cgiMalloc(sizeof(cgiEntryBlock) + size));
  if (!b) return nullptr;
  b->next = cgiEntryBlocks;
  b->size = size;
  b->used = size;
  cgiEntryBlocks = b;
  return b;
}

// A buffer of size bytes for texts of entries, released by teardown.
char *cgiFormTextBlock(size_t size) {
  cgiEntryBlock *b = cgiEntryBlockNew(size);
  return b ? reinterpret_cast<char *>(b + 1) : nullptr;
}

// The room of the next shared block, for a piece of size bytes: as much as
// all shared blocks so far, at least 4 KiB, so that a small request touches
// little memory; from 64 KiB on in whole huge pages (at most
// CGI_ENTRY_BLOCK_MAX), so that each 2 MiB costs one page fault.
static size_t cgiEntrySharedRoom(size_t size) {
  size_t block =
      cgiEntrySharedTotal > CGI_ENTRY_FIRST_BLOCK ? cgiEntrySharedTotal : CGI_ENTRY_FIRST_BLOCK;
  if (block > CGI_ENTRY_BLOCK_MAX) block = CGI_ENTRY_BLOCK_MAX;
  if (block < sizeof(cgiEntryBlock) + size) block = sizeof(cgiEntryBlock) + size;
  if (block >= CGI_ENTRY_SMALL_BLOCKS)
    block = (block + CGI_HUGE_PAGE - 1) & ~static_cast<size_t>(CGI_HUGE_PAGE - 1);
  return block - sizeof(cgiEntryBlock);
}

// Carves size bytes (a multiple of 8) from the shared block,
// allocating a new one when it has not that much left.
static char *cgiEntryCarve(size_t size) {
  cgiEntryBlock *b = cgiEntryShared;
  if (!b || b->size - b->used < size) {
    b = cgiEntryBlockNew(cgiEntrySharedRoom(size));
    if (!b) return nullptr;
    b->used = 0;
    cgiEntryShared = b;
    cgiEntrySharedTotal += sizeof(cgiEntryBlock) + b->size;
  }
  char *piece = reinterpret_cast<char *>(b + 1) + b->used;
  b->used += size;
  return piece;
}

// Makes the next segment; 0 when memory runs out or the array is full.
// Segments below a huge page are carved from the shared blocks, so that they
// share huge pages too; larger ones are whole huge pages of their own.
int cgiEntrySegmentNew(void) {
  int k = cgiEntrySegmentsUsed;
  if (cgiEntriesRoom >= CGI_ENTRY_MAX) return 0;
  size_t entries = static_cast<size_t>(64) << k, size = entries * sizeof(cgiFormEntry);
  if (k == cgiEntrySegmentsMade) {  // else made before and given up by a discard
    void *segment = size < CGI_HUGE_PAGE ? cgiEntryCarve(size) : cgiMalloc(size);
    if (!segment) return 0;
    cgiEntrySegments[k] = static_cast<cgiFormEntry *>(segment);
    cgiEntrySegmentsMade = k + 1;
  }
  cgiEntrySegmentsUsed = k + 1;
  cgiEntriesRoom += static_cast<int>(entries);
  cgiEntryNext = cgiEntrySegments[k];
  cgiEntryEnd = cgiEntryNext + entries;
  return 1;
}

// Makes an entry past the list with room for its texts: the value first and
// the name after it, so that even a value or a name of INT_MAX bytes stays
// within the distance an entry records.
cgiFormEntry *cgiFormEntryNew(size_t nameRoom, size_t valueRoom) {
  if (nameRoom > 0x7fffffff || valueRoom > 0x7fffffff) return nullptr;
  size_t size = (nameRoom + 1 + valueRoom + 1 + 7) & ~static_cast<size_t>(7);
  char *piece;
  if (size >= CGI_ENTRY_ALONE)
    piece = cgiFormTextBlock(size);
  else
    piece = cgiEntryCarve(size);
  if (!piece) return nullptr;
  char *value = piece, *name = piece + valueRoom + 1;
  name[0] = value[0] = '\0';
  return cgiFormEntryAppend(name, value);
}

// The entries made since the last link join the list.
void cgiFormEntriesLink(void) {
  cgiFormEntryCount = cgiEntriesMade;
}

// The entries made since the last link are forgotten (their texts stay
// until teardown).
void cgiFormEntriesDiscard(void) {
  if (cgiEntriesMade == cgiFormEntryCount) return;
  cgiEntriesMade = cgiFormEntryCount;
  int k = 25 - __builtin_clz(static_cast<unsigned>(cgiEntriesMade) + 64);
  cgiEntriesRoom = 64 * ((1 << k) - 1);
  cgiEntrySegmentsUsed = k;
  cgiEntryNext = cgiEntryEnd = nullptr;
  if (cgiEntriesMade > cgiEntriesRoom) {  // within segment k, which stays
    cgiEntrySegmentsUsed = k + 1;
    cgiEntriesRoom += 64 << k;
    cgiEntryNext = cgiFormEntryAt(cgiEntriesMade);
    cgiEntryEnd = cgiEntrySegments[k] + (64 << k);
  }
}

// Releases every segment and block, and with them every entry.
void cgiFormEntriesRelease(void) {
  while (cgiEntryBlocks) {
    cgiEntryBlock *next = cgiEntryBlocks->next;
    free(cgiEntryBlocks);
    cgiEntryBlocks = next;
  }
  cgiEntryShared = nullptr;
  cgiEntrySharedTotal = 0;
  for (int k = 0; k < cgiEntrySegmentsMade; k++)
    if ((static_cast<size_t>(64) << k) * sizeof(cgiFormEntry) >= CGI_HUGE_PAGE)
      free(cgiEntrySegments[k]);
  cgiEntrySegmentsUsed = cgiEntrySegmentsMade = 0;
  cgiEntryNext = cgiEntryEnd = nullptr;
  cgiEntriesRoom = cgiEntriesMade = cgiFormEntryCount = 0;
}
}
