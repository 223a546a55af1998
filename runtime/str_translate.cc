// Character translation in the manner of tr: range expansion, the mapping
// table and its application.
#include <cstdlib>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/strings.h"

namespace {
// Translates characters through a 256-entry lookup table. StrTr has StrTrMap expand both sets and
// pair them by position, applies the table with StrMapChars and frees it. A zero entry means
// "leave this character alone", so no character can be translated to NUL.
constexpr int kSetSize = 512;  // an expanded set holds at most 511 characters
}  // namespace

char* StrExpandRanges(const char* set, char* out, int size) {
  if (set == nullptr || out == nullptr || size < 1) return nullptr;
  int n = 0;
  auto put = [&](char c) {
    // Excess characters are dropped silently; n stays at or below size - 1, which keeps room for
    // the terminator.
    if (n < size - 1) out[n++] = c;
  };
  for (size_t i = 0; set[i] != '\0'; ++i) {
    char c = set[i];
    if (c == '\\' && set[i + 1] == '[') {  // an escaped '[' is copied with its backslash
      put(c);
      put(set[++i]);
      continue;
    }
    if (c != '[') {
      put(c);
      continue;
    }
    // "[X-Y]": every character of set[i+1..i+4] is checked before the next is read.
    if (set[i + 1] == '\0' || set[i + 2] != '-' || set[i + 3] == '\0' || set[i + 4] != ']') {
      out[0] = '\0';
      return nullptr;
    }
    signed char from = static_cast<signed char>(set[i + 1]);
    signed char to = static_cast<signed char>(set[i + 3]);
    if (from >= to) {
      out[0] = '\0';
      return nullptr;
    }
    // The counter is an int so that the loop also ends when to is 127, the highest signed char.
    for (int x = from; x <= to; ++x) put(static_cast<char>(x));
    // Together with the loop's own ++i this steps past the ']'.
    i += 4;
  }
  out[n] = '\0';
  return out;
}

unsigned char* StrTrMap(const char* from, const char* to) {
  char from_set[kSetSize];
  char to_set[kSetSize];
  if (StrExpandRanges(from, from_set, kSetSize) == nullptr) return nullptr;
  if (StrExpandRanges(to, to_set, kSetSize) == nullptr) return nullptr;
  auto* table = static_cast<unsigned char*>(calloc(256, 1));
  if (table == nullptr) return nullptr;
  // The shorter set decides: "[a-c]" to "xy" maps a to x and b to y, and c keeps its zero entry.
  for (size_t i = 0; from_set[i] != '\0' && to_set[i] != '\0'; ++i)
    table[static_cast<unsigned char>(from_set[i])] = static_cast<unsigned char>(to_set[i]);
  return table;
}

char* StrMapChars(const char* text, const unsigned char* table, char* out) {
  if (text == nullptr || table == nullptr) return nullptr;
  size_t len = strlen(text);
  if (out == nullptr) {
    out = static_cast<char*>(fmalloc(len + 1));
    memcpy(out, text, len + 1);
  }
  // text[i] is read before out[i] is written, so translating in place works.
  for (size_t i = 0; i < len; ++i) {
    unsigned char to = table[static_cast<unsigned char>(text[i])];
    if (to != 0) out[i] = static_cast<char>(to);
  }
  out[len] = '\0';
  return out;
}

char* StrTr(const char* text, const char* from, const char* to, char* out) {
  unsigned char* table = StrTrMap(from, to);
  if (table == nullptr) return nullptr;
  char* result = StrMapChars(text, table, out);
  free(table);
  return result;
}
