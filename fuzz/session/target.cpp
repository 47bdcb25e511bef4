// SPDX-License-Identifier: MIT
// The session store's file reader against a model of the format: the input
// is a session file.  cgiSessionParse must accept it exactly when the model
// does, with the model's creation time and entries in order, and writing
// what it read must give back the input byte for byte.
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cgi/internal.h"

extern "C" int cgiMain(void) {
  return 0;
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A big-endian number of size bytes at in[at].
unsigned long long big(const std::string &in, size_t at, int size) {
  unsigned long long n = 0;
  for (int i = 0; i < size; i++) n = n << 8 | static_cast<unsigned char>(in[at + i]);
  return n;
}

// The model: the format read in the plainest way.
bool modelRead(const std::string &in, long long *created, Pairs *pairs) {
  if (in.size() < 20 || in.size() > 1048576 || in.compare(0, 8, "cgisess\1") != 0) return false;
  unsigned long long stamp = big(in, 8, 8), count = big(in, 16, 4);
  if (stamp >= 1ULL << 63 || count > 256) return false;
  *created = static_cast<long long>(stamp);
  size_t at = 20;
  std::set<std::string> names;
  for (unsigned long long i = 0; i < count; i++) {
    std::string texts[2];
    for (std::string &text : texts) {
      if (in.size() - at < 4) return false;
      unsigned long long length = big(in, at, 4);
      at += 4;
      if (length > in.size() - at) return false;
      text = in.substr(at, length);
      at += length;
      if (text.find('\0') != std::string::npos) return false;
    }
    if (texts[0].empty() || texts[0].size() > 256 || texts[1].size() > 65536) return false;
    if (!names.insert(texts[0]).second) return false;
    pairs->emplace_back(texts[0], texts[1]);
  }
  return at == in.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  long long wantCreated = 0, created = -1;
  Pairs want;
  bool accepted = modelRead(in, &wantCreated, &want);
  cgiSessionData got = {};
  cgiSessionResult r = cgiSessionParse(data, size, &got, &created);
  if ((r == cgiSessionOk) != accepted) __builtin_trap();
  if (r != cgiSessionOk) {
    if (got.count != 0 || got.entries) __builtin_trap();
    return 0;
  }
  if (created != wantCreated || got.count != static_cast<int>(want.size())) __builtin_trap();
  for (int i = 0; i < got.count; i++) {
    const cgiSessionEntry &e = got.entries[i];
    if (std::string(e.name, e.nameLength) != want[i].first ||
        std::string(e.value, e.valueLength) != want[i].second || strlen(e.name) != e.nameLength ||
        strlen(e.value) != e.valueLength)
      __builtin_trap();
  }
  size_t written = 0;
  unsigned char *bytes = cgiSessionFormat(&got, created, &written);
  if (!bytes || written != size || memcmp(bytes, data, size) != 0) __builtin_trap();
  free(bytes);
  cgiSessionDataClear(&got);
  return 0;
}
