// SPDX-License-Identifier: MIT
// json_text.h: the mixed text that the JSON string benchmarks write.
#ifndef BENCH_JSON_TEXT_H
#define BENCH_JSON_TEXT_H

#include <string>

#include "forms.h"

// At least size bytes of text as users type it, words picked at random:
// mostly ASCII, with accented Latin, Cyrillic, CJK and emoji (about 12% of
// the bytes are not ASCII), and now and then a byte that JSON or a script
// element needs escaped (quotes, backslashes, <, >, &, line breaks, TAB).
inline std::string benchJsonMixedText(size_t size) {
  static const char *const words[] = {
      "the",    "request", "library",    "writes", "every", "value",    "as",     "it",
      "stands", "and",     "a",          "page",   "of",    "numbers",  "from",   "forms",
      "into",   "with",    "server",     "naïve",  "café",  "Größe",    "привет", "日本語",
      "東京",   "😀",       "\"quoted\"", "a<b>c",  "R&D",   "C:\\path", "line\n", "tab\t"};
  const int count = sizeof words / sizeof *words;
  BenchRandom random{42};
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    // The plain words come five times as often as the rest.
    unsigned pick = random.next(count + 19 * 4);
    text += words[pick < count ? pick : pick % 19];
    text += random.next(12) ? " " : ". ";
  }
  return text;
}

#endif
