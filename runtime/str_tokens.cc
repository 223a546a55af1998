// The tokenizer (StrTok, StrTokQuoted), pair masking and the quote-aware
// splitter.
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/memory.h"
#include "runtime/strings.h"

char g_StrTokLastSep = 0;

namespace {

// One tokenization in progress per process. The scan copy has the same length
// as the caller's text, so one offset serves both.
struct TokState {
  char* scan = nullptr;  // heap copy that is scanned (masked by StrTokQuoted)
  char* text = nullptr;  // the caller's string, where tokens are cut
  size_t start = 0;      // offset of the pending token
  size_t pos = 0;        // scan offset
};
TokState tok;

void TokClear() {
  free(tok.scan);
  tok = TokState{};
}

void TokBegin(char* text) {
  TokClear();
  g_StrTokLastSep = 0;
  size_t len = strlen(text);
  tok.scan = static_cast<char*>(fmalloc(len + 1));
  memcpy(tok.scan, text, len + 1);
  tok.text = text;
}

char* TokNext(const char* separators) {
  if (tok.scan == nullptr) return nullptr;
  if (separators == nullptr) separators = "";
  while (char c = tok.scan[tok.pos]) {
    if (c == '\\') {
      if (tok.scan[tok.pos + 1] == '\0') break;  // a final backslash ends the scan
      tok.pos += 2;
      continue;
    }
    if (strchr(separators, c) != nullptr) {
      g_StrTokLastSep = c;
      if (tok.pos == tok.start) {  // leading separator: no empty token
        tok.start = ++tok.pos;
        continue;
      }
      tok.scan[tok.pos] = '\0';
      tok.text[tok.pos] = '\0';
      char* token = tok.text + tok.start;
      tok.start = ++tok.pos;
      return token;
    }
    ++tok.pos;
  }
  char* rest = tok.text + tok.start;
  TokClear();
  return *rest != '\0' ? rest : nullptr;
}

// Appends a copy of text[0, len) to *list, without backslashes when escaped.
// false when memory runs out (the copy is released).
bool AppendToken(APLIST* list, const char* text, size_t len, bool escaped) {
  std::string token(text, len);
  if (escaped) std::erase(token, '\\');
  char* copy = strdup(token.c_str());
  if (copy == nullptr) return false;
  if (AppendAP(list, copy) != 0) {
    free(copy);
    return false;
  }
  return true;
}

}  // namespace

char* StrTok(char* text, const char* separators) {
  if (text != nullptr) TokBegin(text);
  return TokNext(separators);
}

char* StrTokQuoted(char* text, const char* separators, const char* open, const char* close) {
  if (text != nullptr) {
    TokBegin(text);
    char* rest = tok.scan;
    while (rest != nullptr && *rest != '\0') rest = StrMaskPair(rest, static_cast<char>(0xAD), open, close);
  }
  return TokNext(separators);
}

char* StrMaskPair(char* text, char fill, const char* open, const char* close) {
  if (text == nullptr || open == nullptr || close == nullptr || *open == '\0' || *close == '\0')
    return nullptr;
  char* from = strstr(text, open);
  if (from == nullptr) return nullptr;
  char* to = strstr(from, close);
  if (to == nullptr) return nullptr;
  char* end = to + strlen(close);
  memset(from, fill, static_cast<size_t>(end - from));
  return end;
}

APLIST SplitQuotedToAP(const char* text, const char* separators) {
  APLIST list = CreateAP(5, free);
  if (list == nullptr) return nullptr;
  if (text == nullptr || *text == '\0') return list;
  if (separators == nullptr) separators = "";

  std::string buf(text);
  size_t start = 0;  // offset of the pending token
  bool escaped = false;
  bool group = false;
  bool ok = true;
  size_t i = 0;
  while (ok && i < buf.size()) {
    char c = buf[i];
    if (c == '\\') {
      if (i + 1 == buf.size()) break;  // a final backslash ends the scan
      i += 2;
      escaped = true;
      continue;
    }
    if (c == '"' && !escaped) {
      if (!group) {  // opens a group; what came before in this token is dropped
        group = true;
        start = ++i;
        continue;
      }
      group = false;  // closes it: the quote goes, the next character is examined
      buf.erase(i, 1);
      if (i == buf.size()) {  // end of text right after a closing quote
        ok = AppendToken(&list, buf.data() + start, i - start, escaped);
        start = i;
        escaped = false;
        break;
      }
      c = buf[i];
    }
    if (!group && strchr(separators, c) != nullptr) {
      ok = AppendToken(&list, buf.data() + start, i - start, escaped);
      start = ++i;
      escaped = false;
      continue;
    }
    ++i;
  }
  if (ok && start < buf.size()) ok = AppendToken(&list, buf.data() + start, buf.size() - start, escaped);
  if (!ok) {
    DestroyAP(list);
    return nullptr;
  }
  return list;
}
