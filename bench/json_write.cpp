// SPDX-License-Identifier: MIT
// json_write.cpp: the library's JSON writer on the mixed text of
// bench/json_text.h, for bench/json.
//   json_write text FILE SIZE     writes SIZE bytes of the text to FILE
//   json_write time FILE ROUNDS   writes the text of FILE as one JSON string
//                                 into memory (a stdio stream on a buffer,
//                                 as Python and Go make a text in memory),
//                                 round after round; prints the fastest round
//                                 in processor seconds and the output's size
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "cgi/cgi.h"
#include "json_text.h"

extern "C" int cgiMain(void) {
  return 0;
}

// The processor time this process has used, in seconds: on a shared machine
// it counts the work done rather than the waits for a processor.
static double jsonNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  if (strcmp(argv[1], "text") == 0) {
    std::string text = benchJsonMixedText(strtoul(argv[3], nullptr, 10));
    FILE *f = fopen(argv[2], "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) return 1;
    return 0;
  }
  FILE *f = fopen(argv[2], "rb");
  if (!f) return 1;
  std::string text;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  size_t room = text.size() * 6 + 16;
  char *buffer = static_cast<char *>(malloc(room));
  cgiOut = fmemopen(buffer, room, "w");
  if (!buffer || !cgiOut) return 1;
  double best = 1e9;
  long size = 0;
  for (int round = 0, rounds = atoi(argv[3]); round < rounds; round++) {
    rewind(cgiOut);
    double start = jsonNow();
    cgiJsonStringLength(text.data(), static_cast<int>(text.size()));
    fflush(cgiOut);
    double elapsed = jsonNow() - start;
    if (cgiJsonEnd() != cgiJsonOk) return 1;
    size = ftell(cgiOut);
    if (elapsed < best) best = elapsed;
  }
  printf("%.6f %ld\n", best, size);
  fclose(cgiOut);
  free(buffer);
  return 0;
}
