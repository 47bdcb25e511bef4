// SPDX-License-Identifier: MIT
// decode.cpp: URL-encoded form data into the form entry list.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#ifdef __SSE2__
#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "internal.h"

extern "C" {

int cgiHexValue[256];
int cgiUnescapeShuffles = 0;

// Fills the hexadecimal digit table (every byte that is not a digit weighs
// 0), and sets whether the escaped-text decoder shuffles bytes: when the
// processor can (SSSE3), which is asked once per process, since under a
// hypervisor the question costs some 20 microseconds.
void cgiSetupConstants(void) {
  for (int &v : cgiHexValue) v = 0;
  for (int i = 0; i < 10; i++) cgiHexValue['0' + i] = i;
  for (int i = 0; i < 6; i++) {
    cgiHexValue['A' + i] = 10 + i;
    cgiHexValue['a' + i] = 10 + i;
  }
#ifdef __SSE2__
  static int ssse3 = -1;
  unsigned a, b, c, d;
  if (ssse3 < 0) ssse3 = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
  cgiUnescapeShuffles = ssse3;
#endif
}

// Allocates a large block (a request body, a long value) on a huge-page
// boundary and asks the kernel to back it with huge pages: a first touch of
// each 2 MiB then costs one page fault instead of 512, which is most of the
// time a large request takes.  The block is released with free as any other.
void *cgiMallocLarge(size_t size) {
  void *block;
  if (posix_memalign(&block, CGI_HUGE_PAGE, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  size_t whole = size & ~static_cast<size_t>(CGI_HUGE_PAGE - 1);
  if (whole) madvise(block, whole, MADV_HUGEPAGE);  // only advice: no result to check
#endif
  return block;
}

// The room for a body of length bytes.  Its whole huge pages are backed as
// such (cgiMallocLarge), so that reading them costs a page fault per 2 MiB
// instead of one per 4 KiB; what is left past them takes a whole huge page
// too when it is half of one or more, which costs less than its small
// pages would, and otherwise only the small pages it touches (a huge page is
// cleared whole at its first touch, however little of it is used).
static size_t cgiBodyRoom(size_t length) {
  size_t tail = length & (CGI_HUGE_PAGE - 1);
  if (tail < CGI_HUGE_PAGE / 2) return length;
  return length - tail + CGI_HUGE_PAGE;
}

// Splits and decodes the form data of length bytes at text in place; see
// cgiSplitForm below.
static cgiParseResult cgiSplitForm(char *text, size_t length);

// Decodes the form data of length bytes at text (with room for a NUL after
// them) where it stands; the entries keep it, and the caller releases it
// with them.
cgiParseResult cgiParseFormText(char *text, size_t length) {
  return cgiSplitForm(text, length);
}

// Reads exactly cgiContentLength bytes of body from cgiIn and decodes them in
// the buffer they were read into, which the entries keep until teardown.
cgiParseResult cgiParsePostFormInput(void) {
  if (cgiContentLength == 0) return cgiParseOk;
  if (cgiContentLength < 0) return cgiParseNoMemory;
  size_t length = static_cast<size_t>(cgiContentLength);
  char *input = cgiFormTextBlock(cgiBodyRoom(length + 1));
  if (!input) return cgiParseNoMemory;
  if (fread(input, 1, length, cgiIn) != length) return cgiParseShortRead;
  return cgiSplitForm(input, length);
}

// Decodes the query string; the driver has set cgiContentLength to its length.
cgiParseResult cgiParseGetFormInput(void) {
  return cgiParseFormInput(cgiQueryString, cgiContentLength);
}

// Splits length bytes of form data at "=" and "&" and appends one entry per
// pair.  The data is left alone: it is copied into a buffer that the entries
// keep, and decoded there.
cgiParseResult cgiParseFormInput(const char *data, int length) {
  if (length <= 0) return cgiParseOk;
  size_t size = static_cast<size_t>(length);
  char *text = cgiFormTextBlock(cgiBodyRoom(size + 1));
  if (!text) return cgiParseNoMemory;
  memcpy(text, data, size);
  return cgiSplitForm(text, size);
}

// Where "=", "&", and "%" or "+" stand among 64 bytes: bit i for byte i.
typedef struct {
  uint64_t equals, ampersands, specials;
} cgiMarks;

// Marks the n bytes at in (n at most 64) one at a time.
static void cgiMarkBytes(const unsigned char *in, size_t n, cgiMarks *m) {
  m->equals = m->ampersands = m->specials = 0;
  for (size_t i = 0; i < n; i++) {
    uint64_t bit = 1ull << i;
    if (in[i] == '=') m->equals |= bit;
    if (in[i] == '&') m->ampersands |= bit;
    if (in[i] == '%' || in[i] == '+') m->specials |= bit;
  }
}

// Marks the 64 bytes at in.
static void cgiMarkBlock(const unsigned char *in, cgiMarks *m) {
#ifdef __SSE2__
  m->equals = m->ampersands = m->specials = 0;
  for (int i = 0; i < 4; i++) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
    uint64_t e =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))));
    uint64_t a =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('%')),
                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+')));
    uint64_t s = static_cast<unsigned>(_mm_movemask_epi8(special));
    m->equals |= e << (16 * i);
    m->ampersands |= a << (16 * i);
    m->specials |= s << (16 * i);
  }
#else
  cgiMarkBytes(in, 64, m);
#endif
}

// Ends the text of n bytes at t: decoded when it holds a "%" or "+", else
// only terminated in place.
static inline void cgiEndText(char *t, size_t n, int special) {
  if (special)
    cgiUnescapeChars(t, t, n);
  else
    t[n] = '\0';
}

// The bits of a 64-bit mask above bit k.
static inline uint64_t cgiAbove(unsigned k) {
  return ~0ull << k << 1;
}

// Splits the length bytes at text (with room for a NUL after them) at "=" and
// "&", decodes each name and value where it stands (a decoded text is never
// longer than its raw bytes, and each ends where its "=" or "&" stood) and
// appends one entry per pair.  Bytes after the last "&" that have no "=" are
// dropped.  The marks of 64 bytes at a time give the separators in order,
// and show which texts need decoding at all: most need only their NUL.  The
// entries appended before a failure stay in the list.
static cgiParseResult cgiSplitForm(char *text, size_t length) {
  const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
  size_t name = 0, nameEnd = 0, start = 0;  // start: where the current text starts
  int inValue = 0, nameSpecial = 0;
  uint64_t pending = 0;  // specials of the current text in blocks before this one
  cgiParseResult result = cgiParseOk;
  for (size_t base = 0; base < length; base += 64) {
    cgiMarks m;
    if (length - base >= 64)
      cgiMarkBlock(in + base, &m);
    else
      cgiMarkBytes(in + base, length - base, &m);
    uint64_t equals = m.equals, ampersands = m.ampersands, specials = m.specials;
    for (;;) {
      if (!inValue) {
        if (!equals) break;
        unsigned k = static_cast<unsigned>(__builtin_ctzll(equals));
        nameEnd = base + k;
        nameSpecial = (pending | (specials & ~cgiAbove(k))) != 0;
        specials &= cgiAbove(k);
        ampersands &= cgiAbove(k);
        pending = 0;
        start = nameEnd + 1;
        inValue = 1;
      }
      if (!ampersands) break;
      unsigned k = static_cast<unsigned>(__builtin_ctzll(ampersands));
      size_t end = base + k;
      int valueSpecial = (pending | (specials & ~cgiAbove(k))) != 0;
      cgiEndText(text + name, nameEnd - name, nameSpecial);
      cgiEndText(text + start, end - start, valueSpecial);
      if (!cgiFormEntryAppend(text + name, text + start)) {
        result = cgiParseNoMemory;
        break;
      }
      specials &= cgiAbove(k);
      equals &= cgiAbove(k);
      ampersands &= ampersands - 1;
      pending = 0;
      name = start = end + 1;
      inValue = 0;
    }
    if (result != cgiParseOk) break;
    pending |= specials;
  }
  if (result == cgiParseOk && inValue) {
    cgiEndText(text + name, nameEnd - name, nameSpecial);
    cgiEndText(text + start, length - start, pending != 0);
    if (!cgiFormEntryAppend(text + name, text + start)) result = cgiParseNoMemory;
  }
  cgiFormEntriesLink();
  return result;
}

// Decodes the bytes from in up to stop into *out, one at a time; an escape
// that starts before stop may take its digits from up to end.  Returns the
// first byte not decoded, or end when an escape was cut short by the end.
static const unsigned char *cgiUnescapeRun(const unsigned char *in, const unsigned char *stop,
                                           const unsigned char *end, char **out) {
  char *o = *out;
  while (in < stop) {
    unsigned char c = *in++;
    if (c == '+') {
      *o++ = ' ';
    } else if (c != '%') {
      *o++ = static_cast<char>(c);
    } else if (end - in >= 2) {
      *o++ = static_cast<char>(cgiHexValue[in[0]] * 16 + cgiHexValue[in[1]]);
      in += 2;
    } else {
      in = end;  // an escape cut short at the end writes nothing
      break;
    }
  }
  *out = o;
  return in;
}

#ifdef __SSE2__
// Sets bit i of *percents where byte i of the 64 at in is "%", and of
// *specials where it is "%" or "+".
static void cgiMarkSpecials(const unsigned char *in, uint64_t *percents, uint64_t *specials) {
  *percents = *specials = 0;
  for (int i = 0; i < 4; i++) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
    uint64_t p =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('%'))));
    uint64_t q =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('+'))));
    *percents |= p << (16 * i);
    *specials |= (p | q) << (16 * i);
  }
}

// Copies run bytes from in to o, where o is in itself, lies before it, or
// is apart from it.  Nothing to do in the first case.  Otherwise 16-byte
// pieces, and up to 15 bytes after the run are written too, which the output
// that follows overwrites; in place, that is safe only where o lies 16 bytes
// or more before in (the bytes written over were all read), so a nearer o
// gets an exact copy.
static void cgiCopyRun(char *o, const unsigned char *in, unsigned run) {
  uintptr_t gap = reinterpret_cast<uintptr_t>(in) - reinterpret_cast<uintptr_t>(o);
  if (gap == 0) return;
  if (gap < 16) {
    memmove(o, in, run);
    return;
  }
  for (unsigned i = 0;; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), bytes);
    if (i + 16 >= run) break;
  }
}

// For each 8-bit mask, the positions of its set bits in order: the shuffle
// that packs the bytes a mask keeps to the front of 8; and their count.
struct cgiPackTable {
  unsigned char order[256][8];
  unsigned char count[256];
};

// Makes the pack table.
static constexpr cgiPackTable cgiPackTableMake() {
  cgiPackTable t{};
  for (int m = 0; m < 256; m++) {
    int n = 0;
    for (int i = 0; i < 8; i++)
      if (m >> i & 1) t.order[m][n++] = static_cast<unsigned char>(i);
    t.count[m] = static_cast<unsigned char>(n);
  }
  return t;
}

static constexpr cgiPackTable cgiPack = cgiPackTableMake();

// The weight of each of 16 bytes as a hexadecimal digit, 0 for a non-digit.
__attribute__((target("ssse3"))) static inline __m128i cgiHexDigits(__m128i x) {
  __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  __m128i l = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
  return _mm_or_si128(_mm_and_si128(d, isDigit),
                      _mm_and_si128(_mm_add_epi8(l, _mm_set1_epi8(10)), isLetter));
}

// Decodes the 16 bytes at in, of which keep marks those that are not digits
// of an escape, to o; returns the end of the output.  Each byte becomes
// what it stands for ("%" the byte its two digits give, "+" a space), then
// the bytes kept are packed 8 at a time by a shuffle.  Each store writes 8
// bytes at o, which never lies past the input not yet read (all 16 bytes
// and the two after them are loaded first).
__attribute__((target("ssse3"))) static inline char *cgiUnescape16(const unsigned char *in,
                                                                   unsigned keep, char *o) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  __m128i high = cgiHexDigits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 1)));
  __m128i low = cgiHexDigits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2)));
  __m128i escaped = _mm_or_si128(_mm_slli_epi16(high, 4), low);  // no digit crosses a byte
  __m128i percent = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('%'));
  __m128i plus = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+'));
  __m128i v = _mm_or_si128(_mm_and_si128(percent, escaped), _mm_andnot_si128(percent, bytes));
  v = _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(' ')), _mm_andnot_si128(plus, v));
  unsigned lo = keep & 0xff, hi = keep >> 8;
  uint64_t orderLo, orderHi;
  memcpy(&orderLo, cgiPack.order[lo], 8);
  memcpy(&orderHi, cgiPack.order[hi], 8);
  __m128i order = _mm_set_epi64x(static_cast<long long>(orderHi + 0x0808080808080808ull),
                                 static_cast<long long>(orderLo));
  __m128i packed = _mm_shuffle_epi8(v, order);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(o), packed);
  o += cgiPack.count[lo];
  _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_srli_si128(packed, 8));
  return o + cgiPack.count[hi];
}

// Decodes the 64 bytes at in, behind which at least 16 more follow, into
// *out with byte shuffles, given where its "%" signs stand (none of them a
// digit of another's escape).  Returns the first byte not decoded.
__attribute__((target("ssse3"))) static const unsigned char *cgiUnescapeShuffled(
    const unsigned char *in, uint64_t percents, char **out) {
  uint64_t keep = ~(percents << 1 | percents << 2);
  char *o = *out;
  for (int i = 0; i < 4; i++) o = cgiUnescape16(in + 16 * i, (keep >> (16 * i)) & 0xffff, o);
  *out = o;
  return in + 64 + 2 * (percents >> 63) + (percents >> 62 & 1);
}

// Decodes the 64 bytes at in, behind which at least 16 more follow, into
// *out.  When no "%" stands where an earlier one's digits are, every "%"
// starts an escape, so the escapes and plus signs are found from the bit
// masks alone and the plain runs between them are copied in bulk; otherwise
// the block is decoded byte by byte.  Returns the first byte not decoded
// (an escape near the end may reach up to two bytes past the block).
static const unsigned char *cgiUnescapeBlock(const unsigned char *in, const unsigned char *end,
                                             char **out) {
  uint64_t percents, specials;
  cgiMarkSpecials(in, &percents, &specials);
  uint64_t digits = percents << 1 | percents << 2;
  if (percents & digits) return cgiUnescapeRun(in, in + 64, end, out);
  specials &= ~digits;
  if (specials && cgiUnescapeShuffles) return cgiUnescapeShuffled(in, percents, out);
  char *o = *out;
  unsigned p = 0;
  while (specials) {
    unsigned k = static_cast<unsigned>(__builtin_ctzll(specials));
    specials &= specials - 1;
    cgiCopyRun(o, in + p, k - p);
    o += k - p;
    unsigned escape = static_cast<unsigned>(percents >> k) & 1;
    unsigned weight = static_cast<unsigned>(cgiHexValue[in[k + 1]] * 16 + cgiHexValue[in[k + 2]]);
    *o++ = static_cast<char>((weight & (0u - escape)) | (' ' & (escape - 1)));
    p = k + 1 + 2 * escape;
  }
  if (p < 64) {
    cgiCopyRun(o, in + p, 64 - p);
    o += 64 - p;
    p = 64;
  }
  *out = o;
  return in + p;
}
#endif

// Decodes len raw bytes ("+" as space, "%" and two digits as one byte) into
// out, which has room for len + 1 bytes and is either cp itself (decoding in
// place) or does not overlap it, and terminates the text.  Long runs go
// through the block decoder; the output never runs ahead of the input.
void cgiUnescapeChars(char *out, const char *cp, size_t len) {
  const unsigned char *in = reinterpret_cast<const unsigned char *>(cp), *end = in + len;
  char *o = out;
#ifdef __SSE2__
  while (end - in >= 80) in = cgiUnescapeBlock(in, end, &o);
#endif
  cgiUnescapeRun(in, end, end, &o);
  *o = '\0';
}
}
