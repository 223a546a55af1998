// Text helpers of the job code: "|" lists, sub-string search, bounded copies
// and size texts.
#include "runtime/runtexts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/logger.h"
#include "runtime/strings.h"

namespace {

// Converts between "|" lists and an APLIST, searches text, and makes bounded copies and size
// texts. CS2ap and Cap2S are opposite directions over the same kind of list, and both trim the
// items with StrTrim. CopyCut does the cutting for StrNCpyTerm and FormatSize, while StrUpperCopy
// bounds its own loop. Nothing is kept between calls.
char Upper(char c) { return static_cast<char>(toupper(static_cast<unsigned char>(c))); }

// Copies text into out (size bytes), cut to size - 1 characters.
void CopyCut(char* out, int size, const char* text) {
  if (out == nullptr || size < 1) return;
  // strnlen stops at the cut, so with size 5 the text "abcdefg" gives n = 4 and the terminator
  // lands in out[4].
  size_t n = strnlen(text, static_cast<size_t>(size) - 1);
  memmove(out, text, n);
  out[n] = '\0';
}

}  // namespace

int CS2ap(const char* text, APLIST* plist) {
  if (plist == nullptr || ValidateAP(*plist) != 0) {
    log_printf(0, "CS2ap: Bad AP\n");
    return -1;
  }
  if (text == nullptr) return 0;
  log_printf(2, "Str: %s\n", text);
  const char* p = text;
  while (*p != '\0') {
    // Two separators in a row give n = 0 and add nothing: "a||b" yields "a" and "b".
    size_t n = strcspn(p, "|\t");
    if (n > 0) {
      std::string piece(p, n);
      StrTrim(piece.data());
      // StrTrim shortens the characters but not the string's own size, so the size is brought back
      // to the new terminator.
      piece.resize(strlen(piece.c_str()));
      char* copy = strdup(piece.c_str());
      // The list's address is passed because appending may move it. On failure the pieces added
      // earlier stay in the caller's list.
      if (copy == nullptr || AppendAP(plist, copy) != 0) {
        free(copy);
        log_printf(0, "CS2ap: out of memory adding %s\n", piece.c_str());
        return -1;
      }
      log_printf(5, "Adding: >%s<\n", copy);
    }
    p += n;
    if (*p != '\0') ++p;
  }
  return 0;
}

int Cap2S(APLIST list, char* out, int size) {
  if (out != nullptr && size >= 1) out[0] = '\0';
  if (CheckAP(list) != 0) {
    log_printf(0, "Cap2S: Bad AP\n");
    return -1;
  }
  int count = CountAP(list);
  if (count == 0) return 0;
  log_printf(5, "Aplen: %d\n", count);
  if (out == nullptr || size < 1) return 0;
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    char* item = static_cast<char*>(list[i]);
    if (item == nullptr) break;
    StrTrim(item);
    size_t len = strlen(item);
    // Counts the separator, the item and the terminator. With size 6, "ab" leaves used at 2, "cd"
    // needs 2 + 1 + 2 + 1 = 6 and fits, and a further "e" needs 8 and ends the join.
    size_t need = used + (used > 0 ? 1 : 0) + len + 1;
    if (need > static_cast<size_t>(size)) break;
    if (used > 0) out[used++] = '|';
    memcpy(out + used, item, len);
    used += len;
    out[used] = '\0';
  }
  return 0;
}

char* FindSubString(const char* text, const char* pattern, int exact) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  size_t plen = strlen(pattern);
  size_t tlen = strlen(text);
  if (plen < 2 || plen > tlen) return nullptr;
  for (size_t at = 0; at + plen <= tlen; ++at) {
    size_t i = 0;
    if (exact) {
      while (i < plen && text[at + i] == pattern[i]) ++i;
    } else {
      while (i < plen && Upper(text[at + i]) == Upper(pattern[i])) ++i;
    }
    if (i == plen) return const_cast<char*>(text + at);
  }
  return nullptr;
}

int StrUpperCopy(const char* text, char* out, int size) {
  if (text == nullptr || out == nullptr || size < 1) return -1;
  int i = 0;
  for (; i < size - 1 && text[i] != '\0'; ++i) out[i] = Upper(text[i]);
  out[i] = '\0';
  return 0;
}

void StrNCpyTerm(char* out, const char* text, int n) {
  if (out == nullptr || text == nullptr || n <= 0) return;
  CopyCut(out, n, text);
}

int FormatSize(const char* prefix, const char* suffix, uint64_t size, char* out, int out_size) {
  const char* pre = prefix != nullptr ? prefix : "";
  const char* post = suffix != nullptr ? suffix : "";
  // The size is taken in single precision, as the texts always were.
  float value = static_cast<float>(size);
  char text[1024];
  // The units are tested from the largest down, and kB takes what is left: 1536 bytes become "1.5
  // kB". The spaces around the number stay even when prefix and suffix are empty.
  if (size >= 1063256064ULL)  // not 1073741824: the texts have always used this divisor
    snprintf(text, sizeof text, "%s %.2f GB %s", pre, static_cast<double>(value / 1063256064.0f), post);
  else if (size >= 1048576ULL)
    snprintf(text, sizeof text, "%s %.2f MB %s", pre, static_cast<double>(value / 1048576.0f), post);
  else if (size <= 1023ULL)
    snprintf(text, sizeof text, "%s %.1f B %s", pre, static_cast<double>(value), post);
  else
    snprintf(text, sizeof text, "%s %.1f kB %s", pre, static_cast<double>(value / 1024.0f), post);
  CopyCut(out, out_size, text);
  return 0;
}
