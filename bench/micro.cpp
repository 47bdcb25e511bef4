// SPDX-License-Identifier: MIT
// micro.cpp: micro-benchmarks of decoding, the normalising copy, lookup,
// collecting every value of a field, reading cookies, HTML escaping, JSON
// string writing, capture and replay, reading an upload, finding a request
// header, and a request with a session.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "cgi/internal.h"
#include "forms.h"
#include "json_text.h"

namespace {

const size_t kMiB = 1024 * 1024;

// Decodes data into the entry list and releases it again, once per round.
// With fresh_pages:1 the released memory goes back to the system after each
// round (outside the timing), so every round also pays for the first touch
// of its pages, as a CGI process does; with fresh_pages:0 the heap keeps it.
void benchDecode(benchmark::State &state, const std::string &data) {
  bool fresh = state.range(0) != 0;
  cgiSetupConstants();
  cgiFreeResources();
  for (auto _ : state) {
    if (cgiParseFormInput(data.data(), static_cast<int>(data.size())) != cgiParseOk)
      state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(cgiFormEntryCount);
    cgiFreeResources();
    if (fresh) {
      state.PauseTiming();
      malloc_trim(0);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_DecodeTinyFields(benchmark::State &state) {
  benchDecode(state, benchTinyFields(kMiB));
}
BENCHMARK(BM_DecodeTinyFields)->Arg(0)->ArgName("fresh_pages")->Unit(benchmark::kMicrosecond);

// A 10 MiB body of four long values, about 30% of whose characters are escaped.
void BM_DecodeEscaped10MiB(benchmark::State &state) {
  benchDecode(state, benchLongValues(10 * kMiB, 4, 30));
}
BENCHMARK(BM_DecodeEscaped10MiB)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("fresh_pages")
    ->Unit(benchmark::kMillisecond);

void BM_DecodePlain10MiB(benchmark::State &state) {
  benchDecode(state, benchLongValues(10 * kMiB, 4, 0));
}
BENCHMARK(BM_DecodePlain10MiB)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("fresh_pages")
    ->Unit(benchmark::kMillisecond);

// The normalising copy of a 1 MiB value of 60-byte lines ending in CR LF.
void BM_NormalisingCopy(benchmark::State &state) {
  std::string value;
  while (value.size() < kMiB) value += std::string(58, 'a' + value.size() % 26) + "\r\n";
  std::string out(value.size() + 1, '\0');
  for (auto _ : state) {
    cgiFormEntryString(value.c_str(), &out[0], static_cast<int>(out.size()),
                       static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}
BENCHMARK(BM_NormalisingCopy)->Arg(1)->Arg(0)->ArgName("keep")->Unit(benchmark::kMicrosecond);

// Finds field f<range(0)> among 1,000 fields f0 to f999.
void BM_LookupOf1000(benchmark::State &state) {
  std::string data;
  for (int i = 0; i < 1000; i++) data += (i ? "&f" : "f") + std::to_string(i) + "=value";
  cgiSetupConstants();
  cgiFreeResources();
  cgiParseFormInput(data.data(), static_cast<int>(data.size()));
  std::string name = "f" + std::to_string(state.range(0));
  char value[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(cgiFormString(name.c_str(), value, sizeof value));
  }
  cgiFreeResources();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupOf1000)->Arg(0)->Arg(999)->ArgName("field");

// Reals as forms send them, short and long; cgiFormDouble reads them with
// strtod_l, and std::from_chars (the C++ run-time's reader, which the
// library does not use) reads the same texts for comparison.
const char *const kReals[] = {
    "3.25", "-0.1", "12345.678901", "6.02214076e23", "0.30000000000000004441", "1e-310"};

void BM_FormDouble(benchmark::State &state) {
  std::string data;
  std::vector<std::string> names;
  for (const char *real : kReals) {
    names.push_back("r" + std::to_string(names.size()));
    data += (data.empty() ? "" : "&") + names.back() + "=" + real;
  }
  cgiSetupConstants();
  cgiFreeResources();
  cgiParseFormInput(data.data(), static_cast<int>(data.size()));
  double value;
  for (auto _ : state) {
    for (const std::string &name : names) {
      benchmark::DoNotOptimize(cgiFormDouble(name.c_str(), &value, 0));
      benchmark::DoNotOptimize(value);
    }
  }
  cgiFreeResources();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kReals)));
}
BENCHMARK(BM_FormDouble);

void BM_FromCharsReference(benchmark::State &state) {
  double value;
  for (auto _ : state) {
    for (const char *real : kReals) {
      std::from_chars(real, real + strlen(real), value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kReals)));
}
BENCHMARK(BM_FromCharsReference);

// Finds field k<range(0)> among a million fields k000000 to k999999 (the
// index is made before the timing).
void BM_LookupOfAMillion(benchmark::State &state) {
  std::string data;
  char field[16];
  for (int i = 0; i < 1000000; i++) {
    snprintf(field, sizeof field, "%sk%06d=a", i ? "&" : "", i);
    data += field;
  }
  cgiSetupConstants();
  cgiFreeResources();
  cgiParseFormInput(data.data(), static_cast<int>(data.size()));
  snprintf(field, sizeof field, "k%06d", static_cast<int>(state.range(0)));
  char value[16];
  cgiFormIndexBuild();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cgiFormString(field, value, sizeof value));
  }
  cgiFreeResources();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupOfAMillion)->Arg(0)->Arg(999999)->ArgName("field");

// Decodes 1 MiB of tiny fields and makes the index by name, once per round:
// what a page that reads many fields pays.
void BM_DecodeAndIndexTinyFields(benchmark::State &state) {
  std::string data = benchTinyFields(kMiB);
  cgiSetupConstants();
  cgiFreeResources();
  for (auto _ : state) {
    cgiParseFormInput(data.data(), static_cast<int>(data.size()));
    cgiFormIndexBuild();
    cgiFreeResources();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecodeAndIndexTinyFields)->Unit(benchmark::kMicrosecond);

// cgiFormStringMultiple over a field repeated 10,000 times, and its release.
void BM_StringMultiple10000(benchmark::State &state) {
  std::string data = benchRepeats(10000);
  cgiSetupConstants();
  cgiFreeResources();
  cgiParseFormInput(data.data(), static_cast<int>(data.size()));
  size_t bytes = 0;
  for (int i = 0; i < cgiFormEntryCount; i++) bytes += strlen(cgiEntryValue(cgiFormEntryAt(i))) + 1;
  for (auto _ : state) {
    char **values;
    if (cgiFormStringMultiple("x", &values) != cgiResultOk) state.SkipWithError("no values");
    cgiStringArrayFree(values);
  }
  cgiFreeResources();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StringMultiple10000)->Unit(benchmark::kMicrosecond);

// Finds the last of the cookies in a Cookie header of range(0) KiB of
// 30-byte pairs: one pass over the whole header.
void BM_CookieLast(benchmark::State &state) {
  std::string header;
  int count = 0;
  for (; header.size() < static_cast<size_t>(state.range(0)) * 1024; count++)
    header += (count ? "; c" : "c") + std::to_string(count) + "=" + std::string(22, 'v');
  setenv("HTTP_COOKIE", header.c_str(), 1);
  std::string name = "c" + std::to_string(count - 1);
  char value[32];
  for (auto _ : state) {
    if (cgiCookieValue(name.c_str(), value, sizeof value) != cgiResultOk)
      state.SkipWithError("no cookie");
  }
  unsetenv("HTTP_COOKIE");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * header.size()));
}
BENCHMARK(BM_CookieLast)->Arg(8)->Arg(64)->ArgName("KiB")->Unit(benchmark::kMicrosecond);

// cgiRequestHeader for the last, a middle and an absent one of the 50
// headers of a request (with 20 other meta-variables before them): from the
// process environment (range(0) 0, the CGI driver) or from the request's
// parameters (1, the FastCGI driver).
void BM_RequestHeaderOf50(benchmark::State &state) {
  static const char *const others[] = {"SERVER_SOFTWARE=bench",
                                       "SERVER_NAME=example.org",
                                       "GATEWAY_INTERFACE=CGI/1.1",
                                       "SERVER_PROTOCOL=HTTP/1.1",
                                       "SERVER_PORT=443",
                                       "REQUEST_METHOD=GET",
                                       "PATH_INFO=/items/3",
                                       "PATH_TRANSLATED=/srv/x",
                                       "SCRIPT_NAME=/api.cgi",
                                       "QUERY_STRING=a=1&b=2",
                                       "REMOTE_HOST=",
                                       "REMOTE_ADDR=192.0.2.1",
                                       "AUTH_TYPE=",
                                       "REMOTE_USER=",
                                       "REMOTE_IDENT=",
                                       "CONTENT_TYPE=",
                                       "CONTENT_LENGTH=0",
                                       "HTTPS=on",
                                       "REQUEST_URI=/api.cgi/items/3?a=1&b=2",
                                       "DOCUMENT_ROOT=/srv/www"};
  std::vector<std::string> headers;
  for (int i = 0; i < 50; i++)
    headers.push_back("HTTP_X_HEADER_" + std::to_string(i) + "=value of header " +
                      std::to_string(i) + ", about forty bytes long");
  std::vector<char *> variables;
  for (const char *v : others) variables.push_back(const_cast<char *>(v));
  for (std::string &h : headers) variables.push_back(&h[0]);
  variables.push_back(nullptr);
  char **saved = environ;
  if (state.range(0))
    cgiRequestParams = variables.data();
  else
    environ = variables.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cgiRequestHeader("X-Header-49"));
    benchmark::DoNotOptimize(cgiRequestHeader("x-header-25"));
    benchmark::DoNotOptimize(cgiRequestHeader("Origin"));
  }
  if (!cgiRequestHeader("X-Header-49") || cgiRequestHeader("Origin"))
    state.SkipWithError("the headers are not as set");
  cgiRequestParams = nullptr;
  environ = saved;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 3));
}
BENCHMARK(BM_RequestHeaderOf50)->Arg(0)->Arg(1)->ArgName("params")->Unit(benchmark::kNanosecond);

// cgiHtmlWriteText of 1 MiB of text in which one byte in nine is escaped,
// written to /dev/null.
void BM_HtmlText1MiB(benchmark::State &state) {
  std::string text;
  while (text.size() < kMiB) text += "plain&text<with>some\"quoted'words and spaces ";
  FILE *saved = cgiOut;
  cgiOut = fopen("/dev/null", "w");
  for (auto _ : state) cgiHtmlWriteText(text.c_str());
  fclose(cgiOut);
  cgiOut = saved;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HtmlText1MiB)->Unit(benchmark::kMicrosecond);

// cgiJsonStringLength of 10 MiB of mixed text (bench/json_text.h), written
// to /dev/null through a 1 MiB stdio buffer.
void BM_JsonString10MiB(benchmark::State &state) {
  std::string text = benchJsonMixedText(10 * kMiB);
  FILE *saved = cgiOut;
  cgiOut = fopen("/dev/null", "w");
  setvbuf(cgiOut, nullptr, _IOFBF, kMiB);
  for (auto _ : state) {
    if (cgiJsonStringLength(text.data(), static_cast<int>(text.size())) != cgiJsonOk)
      state.SkipWithError("not written");
    cgiJsonEnd();
  }
  fclose(cgiOut);
  cgiOut = saved;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonString10MiB)->Unit(benchmark::kMillisecond);

// A capture file path on a memory file system where there is one, so that
// the benchmark measures the library rather than the disk.
std::string benchCapturePath() {
  const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/cgi-bench-" + std::to_string(getpid()) + ".env";
}

// Loads a 1 MiB form of small fields into the entry list.
size_t benchLoadMiBForm() {
  std::string data = benchTinyFields(kMiB);
  cgiSetupConstants();
  cgiFreeResources();
  cgiParseFormInput(data.data(), static_cast<int>(data.size()));
  return data.size();
}

void BM_Capture1MiB(benchmark::State &state) {
  size_t bytes = benchLoadMiBForm();
  std::string path = benchCapturePath();
  for (auto _ : state) {
    if (cgiWriteEnvironment(path.c_str()) != cgiEnvOk) state.SkipWithError("capture failed");
  }
  unlink(path.c_str());
  cgiFreeResources();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Capture1MiB)->Unit(benchmark::kMicrosecond);

void BM_Replay1MiB(benchmark::State &state) {
  size_t bytes = benchLoadMiBForm();
  std::string path = benchCapturePath();
  if (cgiWriteEnvironment(path.c_str()) != cgiEnvOk) state.SkipWithError("capture failed");
  for (auto _ : state) {
    if (cgiReadEnvironment(path.c_str()) != cgiEnvOk) state.SkipWithError("replay failed");
  }
  unlink(path.c_str());
  cgiFreeResources();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Replay1MiB)->Unit(benchmark::kMicrosecond);

// A multipart body of one file part of size bytes: random bytes, or (lines)
// 60-byte lines ending in CR LF, so that every 60th byte is a CR to look at.
std::string benchUploadBody(size_t size, bool lines, const std::string &boundary) {
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  BenchRandom random{7};
  size_t start = body.size();
  body.resize(start + size);
  for (size_t i = 0; i < size; i++)
    body[start + i] = static_cast<char>(lines ? (i % 60 == 58   ? '\r'
                                                 : i % 60 == 59 ? '\n'
                                                                : 'a' + i % 26)
                                              : random.next(256));
  return body + "\r\n--" + boundary + "--\r\n";
}

// Reads a 100 MiB file part from memory into an unnamed file on a memory
// file system (TMPDIR=/dev/shm where there is one), once per round; the
// teardown that closes the file is not timed.
void BM_UploadFile100MiB(benchmark::State &state) {
  const std::string boundary = "----BenchBoundary7MA4YWxkTrZu0gW";
  const std::string type = "multipart/form-data; boundary=" + boundary;
  std::string body = benchUploadBody(100 * kMiB, state.range(0) != 0, boundary);
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  cgiMultipartLimits limits;
  cgiMultipartDefaults(&limits);
  limits.bodyBytes = limits.fileBytes = INT_MAX;
  cgiFreeResources();
  for (auto _ : state) {
    state.PauseTiming();
    cgiRequestMethod = const_cast<char *>("POST");
    cgiContentType = const_cast<char *>(type.c_str());
    cgiContentLength = static_cast<int>(body.size());
    cgiIn = fmemopen(&body[0], body.size(), "r");
    state.ResumeTiming();
    if (cgiMultipartRead(&limits) != cgiMultipartOk) state.SkipWithError("upload failed");
    state.PauseTiming();
    fclose(cgiIn);
    cgiFreeResources();
    state.ResumeTiming();
  }
  cgiRequestMethod = cgiContentType = const_cast<char *>(cgiEmptyText);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_UploadFile100MiB)->Arg(0)->Arg(1)->ArgName("lines")->Unit(benchmark::kMillisecond);

// One request's work with a session: load it (open, lock, read, parse),
// read a value, change it and store the change (a new file, fsync, rename),
// then release it at teardown.  Argument 0: a store on /dev/shm (tmpfs),
// where fsync costs nothing; 1: a store in /tmp (here a disk's file system).
void BM_SessionRequest(benchmark::State &state) {
  char dir[64];
  snprintf(dir, sizeof dir, "%s/cgi-bench-XXXXXX", state.range(0) ? "/tmp" : "/dev/shm");
  if (!mkdtemp(dir)) {
    state.SkipWithError("no store directory");
    return;
  }
  char *header = nullptr;
  size_t headerSize = 0;
  cgiOut = open_memstream(&header, &headerSize);
  cgiSessionOptions options = {};
  options.directory = dir;
  unsetenv("HTTP_COOKIE");
  cgiSessionStart(&options);
  cgiSessionSet("user", "ann");
  cgiSessionSet("count", "0");
  cgiSessionSave();
  cgiFreeResources();
  fclose(cgiOut);
  std::string cookie(header + strlen("Set-Cookie: "),
                     strcspn(header, ";") - strlen("Set-Cookie: "));
  free(header);
  setenv("HTTP_COOKIE", cookie.c_str(), 1);
  cgiOut = fopen("/dev/null", "w");
  int n = 0;
  for (auto _ : state) {
    if (cgiSessionStart(&options) != cgiSessionOk || !cgiSessionGet("user")) {
      state.SkipWithError("session not loaded");
      break;
    }
    char count[16];
    snprintf(count, sizeof count, "%d", ++n);
    cgiSessionSet("count", count);
    if (cgiSessionSave() != cgiSessionOk) state.SkipWithError("not saved");
    cgiFreeResources();
  }
  unsetenv("HTTP_COOKIE");
  fclose(cgiOut);
  std::string remove = std::string("rm -rf ") + dir;
  if (system(remove.c_str()) != 0) state.SkipWithError("store not removed");
}
BENCHMARK(BM_SessionRequest)->Arg(0)->Arg(1)->ArgName("disk")->Unit(benchmark::kMicrosecond);

}  // namespace

// Large blocks come from the heap and stay there when released, whatever
// glibc's adaptive thresholds would do after the first few rounds, so that
// every round of a benchmark starts from the same heap.
int main(int argc, char **argv) {
  mallopt(M_MMAP_THRESHOLD, 64 * kMiB);
  mallopt(M_TRIM_THRESHOLD, 1024 * kMiB);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
