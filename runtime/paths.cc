// Path helpers and temporary file names removed at exit.
#include "runtime/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/aplist.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

namespace {

APLIST g_tempnames = nullptr;  // registered temporary names (heap strings)
int g_exit_hook = 1;           // 1 while Destroy_UnlinkAP is not an exit handler

// Drops each character c that directly follows another c.
void FoldRuns(std::string& s, char c) {
  size_t out = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == c && out > 0 && s[out - 1] == c)) s[out++] = s[i];
  s.resize(out);
}

}  // namespace

int IsHostPath(const char* path, int n) {
  if (path == nullptr) return 0;
  for (int i = 0; i < n && path[i] != '\0'; ++i) {
    if (path[i] == ':') return 1;
    if (path[i] == '/' || path[i] == '\\') return 0;
  }
  return 0;
}

char* MakeTempName(const char* directory, const char* prefix, UniqueFd* held) {
  std::string name = directory != nullptr && *directory != '\0' ? directory : P_tmpdir;
  if (name.back() != '/') name += '/';
  name += prefix != nullptr && *prefix != '\0' ? prefix : "a";
  name += "XXXXXX";
  UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
  if (!fd) {
    int err = errno;
    log_printf(1, "%s:%d: MakeTempName: cannot create %s: %s\n", __FILE__, __LINE__, name.c_str(),
               strerror(err));
    return nullptr;
  }
  char* result = strdup(name.c_str());
  char* copy = strdup(name.c_str());
  if (g_tempnames == nullptr) g_tempnames = CreateAP(4, free);
  if (result == nullptr || copy == nullptr || g_tempnames == nullptr ||
      AppendAP(&g_tempnames, copy) != 0) {
    log_printf(1, "%s:%d: MakeTempName: out of memory for %s\n", __FILE__, __LINE__, name.c_str());
    unlink(name.c_str());
    free(result);
    free(copy);
    return nullptr;
  }
  if (g_exit_hook) {
    atexit(Destroy_UnlinkAP);
    g_exit_hook = 0;
  }
  if (held != nullptr) *held = std::move(fd);
  return result;
}

void Destroy_UnlinkAP(void) {
  if (g_tempnames == nullptr) return;
  for (int i = 0; g_tempnames[i] != nullptr; ++i) unlink(static_cast<const char*>(g_tempnames[i]));
  DestroyAP(g_tempnames);
  g_tempnames = nullptr;
}

int PathPrintf(char* buf, size_t size, const char* format, ...) {
  if (buf == nullptr || format == nullptr) return -1;
  if (size > 0) buf[0] = '\0';
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int len = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (len >= 0) {
    text.resize(static_cast<size_t>(len) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(len));
  }
  va_end(again);
  if (len < 0) return -1;
  FoldRuns(text, '/');
  if (text.size() >= size) return -1;
  memcpy(buf, text.c_str(), text.size() + 1);
  return 0;
}

int AppendPath(char* dir, size_t size, char* part, const char* sep) {
  if (dir == nullptr || part == nullptr || sep == nullptr) return -1;
  StrTrim(dir);
  StrTrim(part);
  size_t have = strlen(dir);
  bool add_sep = have > 0 && *sep != '\0' && dir[have - 1] != *sep;
  const char* tail = part;
  if (*sep != '\0' && *part == *sep) ++tail;
  size_t sep_len = add_sep ? strlen(sep) : 0;
  size_t tail_len = strlen(tail);
  if (have + sep_len + tail_len >= size) return -1;
  memcpy(dir + have, sep, sep_len);
  memcpy(dir + have + sep_len, tail, tail_len + 1);
  return 0;
}

void CleanPath(char* path) {
  if (path == nullptr) return;
  std::string text(path);
  FoldRuns(text, '/');
  FoldRuns(text, '\\');
  memcpy(path, text.c_str(), text.size() + 1);
}
