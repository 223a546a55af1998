// Path helpers and temporary file names removed at exit.
#include "runtime/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/strings.h"
#include "runtime/temp_names.h"

namespace {

// Makes temporary files whose names are remembered for removal, and builds and tidies path text in
// callers' buffers. MakeTempName fills in the template from TempNameTemplate, enters the name and,
// on its first success, registers Destroy_UnlinkAP, which hands over to RemoveTempNames at exit.
// PathPrintf and CleanPath share FoldRuns, while AppendPath trims and joins in place.
int g_exit_hook = 1;  // 1 while Destroy_UnlinkAP is not an exit handler

// Frees an entry of MakeTempName once it has left.
void ReleaseMade(TempNameEntry* entry) {
  // The entry was built by placement new in malloc memory, so it is destroyed by hand; the name
  // behind it goes with the same free.
  entry->~TempNameEntry();
  free(entry);
}

// Drops each character c that directly follows another c.
void FoldRuns(std::string& s, char c) {
  // Writing never overtakes reading, as out is at most i, so the text can be folded in place:
  // "a///b" becomes "a/b" for '/'.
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

std::string TempNameTemplate(const char* directory, const char* prefix) {
  std::string name = directory != nullptr && *directory != '\0' ? directory : P_tmpdir;
  if (name.back() != '/') name += '/';
  name += prefix != nullptr && *prefix != '\0' ? prefix : "a";
  name += "XXXXXX";
  return name;
}

char* MakeTempName(const char* directory, const char* prefix, UniqueFd* held) {
  std::string name = TempNameTemplate(directory, prefix);
  // The entry and the name it keeps, in one allocation released with it.
  const size_t size = sizeof(TempNameEntry) + name.size() + 1;
  // Both allocations come before the file is made, so running out of memory here cannot leave a
  // file whose name is not entered.
  void* room = malloc(size);
  char* result = strdup(name.c_str());
  if (room == nullptr || result == nullptr) {
    log_printf(1, "%s:%d: MakeTempName: out of memory for %s\n", __FILE__, __LINE__, name.c_str());
    free(room);
    free(result);
    errno = ENOMEM;
    return nullptr;
  }
  auto* entry = new (room) TempNameEntry;
  char* kept = static_cast<char*>(room) + sizeof(TempNameEntry);
  entry->name = kept;
  entry->release = ReleaseMade;
  UniqueFd fd;
  {
    // No stop signal between the file's making and the entry of its name.
    SignalsBlocked blocked;
    // mkostemp writes the chosen name over the X's in name itself, so the copies can only be taken
    // afterwards.
    fd.reset(mkostemp(name.data(), O_CLOEXEC));
    if (fd) {
      memcpy(kept, name.c_str(), name.size() + 1);
      memcpy(result, name.c_str(), name.size() + 1);
      EnterTempName(entry);
    }
  }
  if (!fd) {
    int err = errno;
    log_printf(1, "%s:%d: MakeTempName: cannot create %s: %s\n", __FILE__, __LINE__, name.c_str(),
               strerror(err));
    ReleaseMade(entry);
    free(result);
    errno = err;
    return nullptr;
  }
  if (g_exit_hook) {
    atexit(Destroy_UnlinkAP);
    g_exit_hook = 0;
  }
  if (held != nullptr) *held = std::move(fd);
  return result;
}

void Destroy_UnlinkAP(void) { RemoveTempNames(); }

int PathPrintf(char* buf, size_t size, const char* format, ...) {
  if (buf == nullptr || format == nullptr) return -1;
  if (size > 0) buf[0] = '\0';
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // The first pass only measures and uses up args; the second pass needs its own copy.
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
  // Folding comes before the size check, so only the final text must fit: "/a//b" fits a buffer of
  // 5 bytes as "/a/b".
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
  // Only one leading separator is dropped: "/a" and "//b" with "/" join to "/a//b".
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
