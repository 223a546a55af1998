// Case, search and edit, bounded copy and append.
#include "runtime/strings.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/errmsg.h"
#include "runtime/memory.h"

// Provides the basic operations on NUL-terminated strings: comparing, searching, editing and
// bounded appending. Functions that build a new string assemble it from views of the input and
// finish in NewString, while in-place ones shift bytes within the caller's buffer. StrMatch is the
// common search behind StrDelete and StrReplace, so both also update g_StrMatchLen. Positions are
// converted from 1-based to offsets by Offset or by subtracting 1, and the bounded functions rely
// on StrNLen and StrLen to treat NULL as empty.
int g_StrMatchLen = 0;
int g_StrLastReplace = 0;

namespace {

// A heap copy of `len` bytes of s followed by a NUL (caller frees).
char* NewString(const char* s, size_t len) {
  char* p = static_cast<char*>(fmalloc(len + 1));
  if (len > 0) memcpy(p, s, len);
  p[len] = '\0';
  return p;
}

char* NewString(std::string_view s) { return NewString(s.data(), s.size()); }

// tolower is undefined for negative values other than EOF, so bytes above 127 must go through
// unsigned char.
int Lower(char c) { return tolower(static_cast<unsigned char>(c)); }

// Offset of a 1-based position clamped to 1 .. len+1.
size_t Offset(int position, size_t len) {
  // Returning early keeps zero and negative positions from becoming huge unsigned values. With len
  // 10, position 3 gives 2 and position 20 gives 10.
  if (position <= 1) return 0;
  return std::min(static_cast<size_t>(position) - 1, len);
}

}  // namespace

// ---- Case and comparison -----------------------------------------------------

char* StrLower(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) *p = static_cast<char>(Lower(*p));
  return text;
}

char* StrUpper(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return text;
}

int StrNCaseCmp(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    // Comparing as unsigned char orders bytes above 127 after ASCII.
    int ca = static_cast<unsigned char>(Lower(a[i]));
    int cb = static_cast<unsigned char>(Lower(b[i]));
    if (ca != cb) return ca - cb;
    // Both characters are equal here, so a zero means both strings ended and reading on would pass
    // their terminators.
    if (ca == 0) return 0;
  }
  return 0;
}

int StrCaseCmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 1;
  return StrNCaseCmp(a, b, INT32_MAX);
}

char* StrCaseStr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  size_t plen = strlen(pattern);
  for (const char* p = text;; ++p) {
    size_t i = 0;
    while (i < plen && p[i] && Lower(p[i]) == Lower(pattern[i])) ++i;
    // This test precedes the end-of-text test so that an empty pattern matches even in an empty
    // text.
    if (i == plen) return const_cast<char*>(p);
    if (*p == '\0') return nullptr;
  }
}

// ---- Search and edit ---------------------------------------------------------

int StrIndex(const char* text, int c) {
  if (text == nullptr) return 0;
  for (const char* p = text; *p; ++p)
    if (*p == static_cast<char>(c)) return static_cast<int>(p - text) + 1;
  return 0;
}

int StrMatch(const char* text, const char* pattern) {
  // Cleared up front, so the failure returns and the empty-pattern return all leave 0.
  g_StrMatchLen = 0;
  if (text == nullptr || pattern == nullptr) return 0;
  if (*pattern == '\0') return static_cast<int>(strlen(text)) + 1;
  const char* hit = strstr(text, pattern);
  if (hit == nullptr) return 0;
  g_StrMatchLen = static_cast<int>(strlen(pattern));
  return static_cast<int>(hit - text) + 1;
}

char* StrInsert(const char* text, int position, const char* insert) {
  if (text == nullptr) return nullptr;
  std::string_view t(text);
  if (insert == nullptr || position <= 0) return NewString(t);
  // For "abcd", position 3 and insert "X", at is 2 and the result is "abXcd".
  size_t at = Offset(position, t.size());
  std::string out(t.substr(0, at));
  out += insert;
  out += t.substr(at);
  return NewString(out);
}

int StrDelete(char* text, const char* pattern) {
  int pos = StrMatch(text, pattern);
  if (pos == 0) return 0;
  size_t plen = strlen(pattern);
  char* at = text + pos - 1;
  // The + 1 carries the terminator along. An empty pattern moves only the terminator onto itself,
  // yet the returned position is strlen(text) + 1.
  memmove(at, at + plen, strlen(at + plen) + 1);
  return pos;
}

char* StrReplace(const char* text, const char* pattern, const char* replacement) {
  g_StrLastReplace = 0;
  if (text == nullptr) return nullptr;
  int pos = StrMatch(text, pattern);
  if (pos == 0) return NewString(text, strlen(text));
  std::string_view t(text);
  std::string out(t.substr(0, pos - 1));
  if (replacement != nullptr) out += replacement;
  out += t.substr(pos - 1 + strlen(pattern));
  g_StrLastReplace = pos;
  return NewString(out);
}

char* StrGReplace(const char* text, const char* pattern, const char* replacement) {
  constexpr size_t kWork = 1024;   // work area: texts of at most 1023 characters
  constexpr int kMaxReplace = 252;
  if (text == nullptr) return nullptr;
  // Only the first 1023 characters are copied, so even a text without a match comes back cut.
  std::string work(text, StrNLen(text, kWork - 1));
  if (pattern != nullptr) {
    std::string_view repl(replacement != nullptr ? replacement : "");
    size_t plen = strlen(pattern);
    size_t pos = 0;
    int done = 0;
    while (pos <= work.size()) {
      // An empty pattern matches at the end, as in StrMatch.
      size_t hit = plen == 0 ? work.size() : work.find(pattern, pos, plen);
      if (hit == std::string::npos) break;
      work.replace(hit, plen, repl);
      if (work.size() > kWork - 1) work.resize(kWork - 1);
      // Resuming after the replacement keeps its text from being searched again, so replacing "a"
      // by "aa" ends.
      pos = hit + repl.size();
      // An empty pattern matches at the new end each time: "ab" with replacement "x" gains 252 x's
      // before this stops it.
      if (++done == kMaxReplace) {
        ErrMsgPrintf("StrGReplace: endless loop!");
        break;
      }
    }
  }
  return NewString(work);
}

char* StrSubstr(const char* text, int position, int n) {
  if (text == nullptr) return nullptr;
  std::string_view t(text);
  size_t at = Offset(position, t.size());
  // A negative n must become 0, since as size_t it would select the whole rest; substr limits a
  // large n to what is left.
  return NewString(t.substr(at, n > 0 ? static_cast<size_t>(n) : 0));
}

char* StrTail(const char* text, int position) {
  if (text == nullptr) return nullptr;
  std::string_view t(text);
  return NewString(t.substr(Offset(position, t.size())));
}

int StrRemoveChar(char* text, int c) {
  if (text == nullptr) return 0;
  // out stays at or behind p, so compacting in the same buffer does not overwrite unread
  // characters.
  char* out = text;
  int removed = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == static_cast<char>(c))
      ++removed;
    else
      *out++ = *p;
  }
  *out = '\0';
  return removed;
}

char* StrChop(char* text) {
  if (text == nullptr) return nullptr;
  size_t len = strlen(text);
  // len drops with the removed character, so the returned pointer is at the new terminator.
  if (len > 0) text[--len] = '\0';
  return text + len;
}

int StrTrim(char* text) {
  if (text == nullptr) return 0;
  size_t len = strlen(text);
  while (len > 0 && strchr(" \t\r\n", text[len - 1]) != nullptr) text[--len] = '\0';
  return static_cast<int>(len);
}

int StrOctal(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  // Unsigned arithmetic makes overflow wrap instead of being undefined. "17x" gives 1 * 8 + 7 =
  // 15.
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '7'; ++text) value = value * 8 + static_cast<uint32_t>(*text - '0');
  return static_cast<int32_t>(value);
}

// ---- Bounded copy and append ---------------------------------------------------

int StrNLen(const char* text, int n) {
  if (text == nullptr || n <= 0) return 0;
  return static_cast<int>(strnlen(text, static_cast<size_t>(n)));
}

int StrLen(const char* text) { return text == nullptr ? 0 : static_cast<int>(strlen(text)); }

char* StrNCopy(char* dst, const char* src, int n) {
  if (dst == nullptr || src == nullptr) return nullptr;
  size_t len = static_cast<size_t>(StrNLen(src, n));
  memcpy(dst, src, len);
  dst[len] = '\0';
  return dst;
}

char* StrNCat(char* dst, const char* src, int n) {
  if (dst == nullptr || src == nullptr) return nullptr;
  int have = StrLen(dst);
  // This also keeps n - have positive below. With "abc" in dst and n = 5, two characters are
  // added.
  if (have >= n) return dst;
  int add = StrNLen(src, n - have);
  memcpy(dst + have, src, static_cast<size_t>(add));
  dst[have + add] = '\0';
  return dst;
}

int StrNCatPrintf(char* dst, int total, const char* format, ...) {
  if (dst == nullptr || format == nullptr) return 0;
  char work[2048];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(work, sizeof work, format, args);
  va_end(args);
  if (len < 0) return 0;
  // vsnprintf returns the length the full text would need, which can exceed what work holds.
  len = std::min(len, static_cast<int>(sizeof work) - 1);
  int have = StrLen(dst);
  int room = total - have;
  // With total 10 and 8 characters present, room is 2 and a five-character text is cut to two.
  if (room < 0) return 0;
  int add = std::min(len, room);
  memcpy(dst + have, work, static_cast<size_t>(add));
  dst[have + add] = '\0';
  return add;
}

char* MemNChr(const char* block, int c, int n) {
  if (block == nullptr) return nullptr;
  // The signed reading means byte 0xFF is found with c = -1, not 255. NUL bytes do not stop the
  // scan.
  for (int i = 0; i < n; ++i)
    if (static_cast<signed char>(block[i]) == c) return const_cast<char*>(block + i);
  return nullptr;
}
