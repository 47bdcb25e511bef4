// SPDX-License-Identifier: MIT
// json_echo.cpp: writes JSON documents with the library's writer, one a
// line.  Each line of standard input is "s HEX" (a string of those bytes) or
// "d HEX" (a double of those 16 hexadecimal digits of bits, big-endian); the
// answer is the document cgiJsonStringLength or cgiJsonDouble writes, or
// "! RESULT" when cgiJsonEnd does not give cgiJsonOk.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cgi/cgi.h"

extern "C" int cgiMain(void) {
  return 0;
}

// The byte that two hexadecimal digits at p stand for.
static unsigned char echoByte(const char *p) {
  char digits[3] = {p[0], p[1], '\0'};
  return static_cast<unsigned char>(strtoul(digits, nullptr, 16));
}

int main() {
  cgiOut = stdout;
  char *line = nullptr;
  size_t room = 0;
  ssize_t length;
  while ((length = getline(&line, &room, stdin)) > 0) {
    std::string bytes;
    for (ssize_t i = 2; i + 1 < length && line[i] != '\n'; i += 2) bytes += echoByte(line + i);
    if (line[0] == 's') {
      cgiJsonStringLength(bytes.data(), static_cast<int>(bytes.size()));
    } else {
      uint64_t bits = 0;
      for (unsigned char b : bytes) bits = bits << 8 | b;
      double value;
      memcpy(&value, &bits, sizeof value);
      cgiJsonDouble(value);
    }
    int result = cgiJsonEnd();
    if (result != cgiJsonOk) printf("! %d", result);
    putchar('\n');
  }
  free(line);
  return 0;
}
