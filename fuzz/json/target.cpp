// SPDX-License-Identifier: MIT
// The JSON writer driven by random calls.  Each call's result must be the
// one a simple model of the grammar predicts, and a refused call must write
// nothing.  Every document that cgiJsonEnd calls complete must be read by
// jansson (strict RFC 8259, any top-level value), holding exactly the calls'
// keys and values in order: strings that were well-formed UTF-8 byte for
// byte, numbers exactly, and every double in its shortest form.  No output
// ever holds a raw <, > or &, or U+2028 or U+2029.
#include <jansson.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <string>
#include <vector>

#include "cgi/internal.h"
#include "fuzz/model.h"

extern "C" int cgiMain(void) {
  return 0;
}

namespace {

// The input, read from the front; reads past its end give zeros.
struct Input {
  const uint8_t *data;
  size_t size;
  uint8_t byte() {
    if (!size) return 0;
    size--;
    return *data++;
  }
  std::string text() {
    size_t n = byte();
    n = n < size ? n : size;
    std::string s(reinterpret_cast<const char *>(data), n);
    data += n;
    size -= n;
    return s;
  }
  template <typename T>
  T raw() {
    T v;
    uint8_t bytes[sizeof v] = {};
    for (uint8_t &b : bytes) b = byte();
    memcpy(&v, bytes, sizeof v);
    return v;
  }
};

// One expected item of a parsed document, in document order: a token
// ("{", "}", "[", "]", "true", "false", "null"), a key or string (with
// whether its bytes are well-formed UTF-8 and so must come back as they are),
// an integer or a double.
struct Item {
  enum Kind { Token, Key, String, Integer, Double } kind;
  std::string text;
  bool exact;
  long long integer;
  double real;
};

// The grammar state the writer must keep.
struct Model {
  std::vector<char> open;
  bool afterKey = false, complete = false;
  int error = cgiJsonOk;
  std::vector<Item> items;

  int fail(int e) { return error ? error : (error = e); }
  bool inObject() const { return !open.empty() && open.back() == '{'; }
  int value(int argument) {
    if (error) return error;
    if (open.empty() && complete) return fail(cgiJsonSecondValue);
    if (inObject() && !afterKey) return fail(cgiJsonValueWithoutKey);
    if (argument) return fail(argument);
    return cgiJsonOk;
  }
  void wrote() {
    afterKey = false;
    if (open.empty()) complete = true;
  }
  int key(bool badText) {
    if (error) return error;
    if (!inObject()) return fail(cgiJsonKeyOutsideObject);
    if (afterKey) return fail(cgiJsonKeyWithoutValue);
    if (badText) return fail(cgiJsonBadText);
    return cgiJsonOk;
  }
  int close(char kind) {
    if (error) return error;
    if (open.empty() || open.back() != kind) return fail(cgiJsonMismatchedClose);
    if (afterKey) return fail(cgiJsonKeyWithoutValue);
    return cgiJsonOk;
  }
  int end() {
    int result = error ? error : complete && open.empty() ? cgiJsonOk : cgiJsonIncomplete;
    *this = Model();
    return result;
  }
};

// True when s is well-formed UTF-8 (checked code point by code point).
bool wellFormed(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int n = c < 0x80             ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
    if (!n || i + n > s.size()) return false;
    unsigned long cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; k++) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The significant digits of a number's text, without leading or trailing
// zeros ("0.00120e5" gives "12").
std::string significand(const char *text) {
  std::string digits;
  for (const char *p = text; *p && *p != 'e' && *p != 'E'; p++)
    if (*p >= '0' && *p <= '9') digits += *p;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits = digits.substr(first);
  return digits.substr(0, digits.find_last_not_of('0') + 1);
}

// Appends the items of a parsed value, in document order.
void flatten(json_t *v, std::vector<Item> *out) {
  switch (json_typeof(v)) {
    case JSON_OBJECT: {
      out->push_back({Item::Token, "{", true, 0, 0});
      const char *key;
      size_t length;
      json_t *member;
      json_object_keylen_foreach(v, key, length, member) {
        out->push_back({Item::Key, std::string(key, length), true, 0, 0});
        flatten(member, out);
      }
      out->push_back({Item::Token, "}", true, 0, 0});
      break;
    }
    case JSON_ARRAY: {
      out->push_back({Item::Token, "[", true, 0, 0});
      for (size_t i = 0; i < json_array_size(v); i++) flatten(json_array_get(v, i), out);
      out->push_back({Item::Token, "]", true, 0, 0});
      break;
    }
    case JSON_STRING:
      out->push_back(
          {Item::String, std::string(json_string_value(v), json_string_length(v)), true, 0, 0});
      break;
    case JSON_INTEGER:
      out->push_back({Item::Integer, "", true, json_integer_value(v), 0});
      break;
    case JSON_REAL:
      out->push_back({Item::Double, "", true, 0, json_real_value(v)});
      break;
    case JSON_TRUE:
      out->push_back({Item::Token, "true", true, 0, 0});
      break;
    case JSON_FALSE:
      out->push_back({Item::Token, "false", true, 0, 0});
      break;
    case JSON_NULL:
      out->push_back({Item::Token, "null", true, 0, 0});
      break;
  }
}

// The parsed item got matches the written item want.
bool matches(const Item &want, const Item &got) {
  double number = got.kind == Item::Integer ? static_cast<double>(got.integer) : got.real;
  switch (want.kind) {
    case Item::Token:
      return got.kind == Item::Token && got.text == want.text;
    case Item::Key:
    case Item::String:
      return got.kind == want.kind && (!want.exact || got.text == want.text);
    case Item::Integer:
      return got.kind == Item::Integer && got.integer == want.integer;
    case Item::Double:
      return (got.kind == Item::Integer || got.kind == Item::Double) && number == want.real;
  }
  return false;
}

// Checks what one document's calls wrote.
void checkDocument(const std::string &out, bool complete, const std::vector<Item> &items) {
  CHECK(out.find_first_of("<>&") == std::string::npos);
  CHECK(out.find("\xE2\x80\xA8") == std::string::npos);
  CHECK(out.find("\xE2\x80\xA9") == std::string::npos);
  if (!complete) return;
  json_error_t error;
  json_t *root = json_loadb(out.data(), out.size(), JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
  if (!root) fprintf(stderr, "jansson: %s at %d in %s\n", error.text, error.position, out.c_str());
  CHECK(root);
  std::vector<Item> got;
  flatten(root, &got);
  json_decref(root);
  CHECK(got.size() == items.size());
  for (size_t i = 0; i < got.size(); i++) CHECK(matches(items[i], got[i]));
}

std::string captured(FILE *f, char **buffer, size_t *size) {
  fflush(f);
  return std::string(*buffer, *size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  Input in{data, size};
  Model model;
  char *buffer = nullptr;
  size_t length = 0;
  cgiOut = open_memstream(&buffer, &length);
  int keys = 0;
  while (in.size) {
    size_t before = captured(cgiOut, &buffer, &length).size();
    int op = in.byte() % 14, want = 0, got = 0;
    Item item{Item::Token, "", true, 0, 0};
    switch (op) {
      case 0:
        want = model.value(model.open.size() == CGI_JSON_MAX_DEPTH ? cgiJsonTooDeep : 0);
        got = cgiJsonObjectOpen();
        if (!want) model.open.push_back('{'), item.text = "{";
        break;
      case 1:
        want = model.close('{');
        got = cgiJsonObjectClose();
        if (!want) model.open.pop_back(), item.text = "}";
        break;
      case 2:
        want = model.value(model.open.size() == CGI_JSON_MAX_DEPTH ? cgiJsonTooDeep : 0);
        got = cgiJsonArrayOpen();
        if (!want) model.open.push_back('['), item.text = "[";
        break;
      case 3:
        want = model.close('[');
        got = cgiJsonArrayClose();
        if (!want) model.open.pop_back(), item.text = "]";
        break;
      case 4:
      case 5: {
        // Keys are made unique (jansson keeps one of a repeated key), and
        // hold no NUL (jansson reads no key with one).
        std::string key = std::to_string(keys++) + ":" + in.text();
        for (char &c : key) c = c ? c : '\1';
        want = model.key(false);
        got = op == 4 ? cgiJsonKey(key.c_str())
                      : cgiJsonKeyLength(key.data(), static_cast<int>(key.size()));
        if (!want) model.afterKey = true;
        item = {Item::Key, key, wellFormed(key), 0, 0};
        break;
      }
      case 6:
      case 7: {
        std::string text = in.text();
        if (op == 6) text = modelCText(text);
        want = model.value(0);
        got = op == 6 ? cgiJsonString(text.c_str())
                      : cgiJsonStringLength(text.data(), static_cast<int>(text.size()));
        item = {Item::String, text, wellFormed(text), 0, 0};
        break;
      }
      case 8: {
        long long v = in.raw<long long>();
        want = model.value(0);
        got = cgiJsonInteger(v);
        item = {Item::Integer, "", true, v, 0};
        break;
      }
      case 9: {
        double v = in.raw<double>();
        want = model.value(isfinite(v) ? 0 : cgiJsonNotFinite);
        got = cgiJsonDouble(v);
        item = {Item::Double, "", true, 0, v};
        if (!want) {
          // The text written is as short as the shortest exact form.
          std::string out = captured(cgiOut, &buffer, &length).substr(before);
          size_t at = out.find_first_of("-0123456789");
          CHECK(at != std::string::npos);
          char shortest[64];
          auto r =
              std::to_chars(shortest, shortest + sizeof shortest, v, std::chars_format::scientific);
          *r.ptr = '\0';
          if (significand(out.c_str() + at) != significand(shortest))
            fprintf(stderr, "double %a written as %s, shortest %s\n", v, out.c_str() + at,
                    shortest);
          CHECK(significand(out.c_str() + at) == significand(shortest));
        }
        break;
      }
      case 10: {
        int v = in.byte() & 1;
        want = model.value(0);
        got = cgiJsonBoolean(v);
        item.text = v ? "true" : "false";
        break;
      }
      case 11:
        want = model.value(0);
        got = cgiJsonNull();
        item.text = "null";
        break;
      case 12: {
        std::vector<Item> items = model.items;
        want = model.end();
        got = cgiJsonEnd();
        CHECK(got == want);
        fclose(cgiOut);
        checkDocument(std::string(buffer, length), got == cgiJsonOk, items);
        free(buffer);
        buffer = nullptr;
        cgiOut = open_memstream(&buffer, &length);
        continue;
      }
      case 13: {
        // A null text or a negative length, where a key or a string may go.
        int which = in.byte() % 4;
        want = which < 2 ? model.key(true) : model.value(cgiJsonBadText);
        got = which == 0   ? cgiJsonKey(nullptr)
              : which == 1 ? cgiJsonKeyLength("", -1)
              : which == 2 ? cgiJsonString(nullptr)
                           : cgiJsonStringLength("", -1);
        break;
      }
    }
    CHECK(got == want);
    if (want) {
      CHECK(captured(cgiOut, &buffer, &length).size() == before);
    } else if (op != 13) {
      model.items.push_back(item);
      if (op == 0 || op == 2) model.afterKey = false;
      if (op == 1 || op == 3 || op >= 6) model.wrote();
    }
  }
  std::vector<Item> items = model.items;
  int result = cgiJsonEnd();
  CHECK(result == model.end());
  fclose(cgiOut);
  cgiOut = nullptr;
  checkDocument(std::string(buffer, length), result == cgiJsonOk, items);
  free(buffer);
  return 0;
}
