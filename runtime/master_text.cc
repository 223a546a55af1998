// Small text helpers of the master configuration.
#include <cstring>

#include "runtime/line_records.h"
#include "runtime/master.h"

// Counts a character in a text, and cuts a path to its last component within a fixed buffer.
int CountChar(const char* text, int c) {
  if (text == nullptr) return 0;
  int count = 0;
  for (; *text != '\0'; ++text)
    if (*text == static_cast<char>(c)) ++count;
  return count;
}

char* PathTail(char* out, int size, const char* path) {
  if (out == nullptr || path == nullptr || size < 1) return nullptr;
  size_t room = static_cast<size_t>(size) - 1;
  size_t len = strlen(path);
  // With size 5, "/ab/cdef" is read from its fifth character, which leaves "cdef".
  const char* from = len > room ? path + (len - room) : path;
  size_t n = strlen(from);
  memmove(out, from, n);
  out[n] = '\0';
  return StripDirName(out);
}
