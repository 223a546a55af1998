// Allocation helpers that end the program when memory runs out.
#include "runtime/memory.h"

#include <cstdlib>
#include <cstring>

#include "runtime/errmsg.h"

namespace {
// Hands out heap blocks under two failure rules: fmalloc and zalloc end the program themselves,
// while MemDup and StrAlloc return NULL and leave the choice to the caller, for whom OutOfMemory
// and OutOfMemoryWarn report the shortage.
const char kOutOfMemory[] = "The program ran out of memory";
}  // namespace

void* fmalloc(size_t size) {
  // malloc(0) may return NULL, which would be mistaken here for exhausted memory.
  void* p = malloc(size ? size : 1);
  if (p == nullptr) {
    ErrMsgPrintf("\nfmalloc: fatal error...out of memory\n");
    exit(1);
  }
  return p;
}

void* zalloc(size_t size) {
  void* p = calloc(1, size ? size : 1);
  if (p == nullptr) {
    ErrMsgPrintf("\nzalloc: fatal error...out of memory\n");
    exit(1);
  }
  return p;
}

void* MemDup(const void* block, size_t n) {
  if (block == nullptr) return nullptr;
  void* p = malloc(n ? n : 1);
  if (p != nullptr && n > 0) memcpy(p, block, n);
  return p;
}

char* StrAlloc(int n) {
  if (n < 0) return nullptr;
  // For n = 5 this gives 8 bytes and the zeroed word starts at 4; for n = 8 it gives 12 and starts
  // at 8, so byte n is zero either way.
  size_t size = (static_cast<size_t>(n) + 4) & ~static_cast<size_t>(3);
  char* p = static_cast<char*>(malloc(size));
  if (p != nullptr) memset(p + (static_cast<size_t>(n) & ~static_cast<size_t>(3)), 0, 4);
  return p;
}

void OutOfMemory(void) {
  ErrMsgPrintf("%s", kOutOfMemory);
  exit(-1);
}

void OutOfMemoryWarn(const char* text) {
  ErrMsgPrintf("%s", text != nullptr && *text != '\0' ? text : kOutOfMemory);
}
