// Directory listing, HTML tag removal, plurals, search and overwrite inside
// an open file, character replacement.
#include "console/term/texthelp.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

// The helpers work independently of each other except for the search: SubstituteInFile calls
// FindInFile for each hit, and FindInFile reads through ReadBytes. These share the stream's
// position, so a search begins wherever the last read or write left it and the caller must
// position the stream first. The flag below only adds reports on stderr and changes no result.
int svflag = 0;

namespace {

// Bytes read from the file per search step.
constexpr int kFindPiece = 200;

}  // namespace

struct dirent* ReadDirNoDots(DIR* dir) {
  if (dir == nullptr) return nullptr;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_ino == 0) continue;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    return entry;
  }
  return nullptr;
}

char* StripHtmlTags(char* text, int length) {
  if (text == nullptr || length <= 0) return text;
  size_t n = strnlen(text, static_cast<size_t>(length));
  if (n < 6 || strncasecmp(text, "<html>", 6) != 0) return text;
  std::string out;
  out.reserve(n);
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    // Only the byte just before counts, and the backslash itself stays in the output. Inside a
    // tag, an escaped '>' does not close it: of "<a \> b>c" only "c" is kept.
    bool escaped = i > 0 && text[i - 1] == '\\';
    if (depth == 0) {
      if (c == '<' && !escaped) {
        depth = 1;
        continue;
      }
      out.push_back(c);
    } else if (!escaped) {
      // Nested brackets are counted: in "<a<b>c>d" the depth goes 1, 2, 1, 0, so "c" is dropped
      // and "d" kept.
      if (c == '<') ++depth;
      if (c == '>') --depth;
    }
  }
  // The text never grows; keep room for the terminator within the length.
  size_t keep = std::min(out.size(), static_cast<size_t>(length) - 1);
  memcpy(text, out.data(), keep);
  text[keep] = '\0';
  return text;
}

const char* PluralSuffix(int count) { return count == 1 ? "" : "s"; }

const char* PluralWasWere(int count) { return count == 1 ? " was" : "s were"; }

int ReadBytes(FILE* fp, char* buf, int count) {
  if (fp == nullptr || buf == nullptr || count <= 0) return 0;
  return static_cast<int>(fread(buf, 1, static_cast<size_t>(count), fp));
}

int64_t FindInFile(FILE* fp, const char* text) {
  if (fp == nullptr || text == nullptr) return -1;
  size_t len = strlen(text);
  if (len == 0 || len > static_cast<size_t>(kFindTextMax)) return -1;
  off_t base = ftello(fp);  // file offset of window[0]
  if (base < 0) return -1;
  // At most 99 bytes are carried over, so with a piece of 200 the window holds no more than 299.
  char window[kFindPiece + kFindTextMax];
  size_t held = 0;
  for (;;) {
    int n = ReadBytes(fp, window + held, kFindPiece);
    if (n <= 0) return -1;
    held += static_cast<size_t>(n);
    const void* hit = memmem(window, held, text, len);
    if (hit != nullptr) {
      int64_t offset = base + (static_cast<const char*>(hit) - window);
      if (svflag) fprintf(stderr, "Found at offset: %lld    ( %s )\n", static_cast<long long>(offset), text);
      return offset;
    }
    // Keep the last len-1 bytes so that a text across two pieces is found.
    size_t keep = std::min(held, len - 1);
    memmove(window, window + held - keep, keep);
    // With a 5-byte text and 200 bytes held, 4 are kept and base grows by 196, so window[0] still
    // matches its file offset.
    base += static_cast<off_t>(held - keep);
    held = keep;
  }
}

int SubstituteInFile(FILE* fp, const char* text, const char* replacement) {
  if (fp == nullptr || text == nullptr || replacement == nullptr) return -1;
  size_t text_len = strlen(text);
  size_t repl_len = strlen(replacement);
  if (text_len == 0 || text_len > static_cast<size_t>(kFindTextMax) || repl_len == 0) return -1;
  // Clears an old error, so that the ferror at the end, which tells a failed read from "no more
  // hits", speaks only of this call.
  clearerr(fp);
  int count = 0;
  for (;;) {
    int64_t offset = FindInFile(fp, text);
    if (offset < 0) break;
    // The search has read past the hit, so the stream goes back to it before writing.
    if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
    if (svflag) fprintf(stderr, "\tSubstituting===> %s\n", replacement);
    for (size_t i = 0; i < repl_len; ++i) {
      if (fputc(static_cast<unsigned char>(replacement[i]), fp) == EOF) return -1;
    }
    ++count;
    // A positioning call must separate writing from the next read.
    if (fseeko(fp, 0, SEEK_CUR) != 0) return -1;
  }
  return ferror(fp) ? -1 : count;
}

int ReplaceChar(char* text, int c, int replacement) {
  if (text == nullptr) return 0;
  for (char* p = text; *p; ++p) {
    if (*p == static_cast<char>(c)) *p = static_cast<char>(replacement);
  }
  return 0;
}
