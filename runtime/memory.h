// Allocation helpers.
//
// fmalloc and zalloc never return NULL: when memory runs out they print a
// fatal message through ErrMsgPrintf and end the program with exit(1), so
// exit handlers (such as the removal of temporary files) still run. Every
// block handed out here is released with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// A block of `size` bytes from malloc (size 0 is taken as 1). The caller owns
// it and frees it with free(). On failure: "\nfmalloc: fatal error...out of
// memory\n" through ErrMsgPrintf and exit(1); never returns NULL.
void* fmalloc(size_t size);
// As fmalloc, but the block is zero-filled; the failure message names zalloc.
void* zalloc(size_t size);
// A new heap copy of the first n bytes of `block` (caller frees). NULL when
// memory runs out or block is NULL.
void* MemDup(const void* block, size_t n);
// A block that holds a text of n characters with its terminator: (n + 4)
// rounded down to a multiple of 4 bytes, whose last whole word is zero.
// Caller frees. NULL for n < 0 or when memory runs out.
char* StrAlloc(int n);
// Sends "The program ran out of memory" through ErrMsgPrintf and ends the
// program with status 255 (exit handlers run).
[[noreturn]] void OutOfMemory(void);
// Sends `text` (or "The program ran out of memory" when it is NULL or empty)
// through ErrMsgPrintf; the program goes on.
void OutOfMemoryWarn(const char* text);

// Releases a block with free(). FreePtr<T> owns a block from malloc, calloc,
// strdup, realpath or the helpers above and frees it when the owner goes.
struct FreeDeleter {
  void operator()(void* block) const { free(block); }
};
template <typename T>
using FreePtr = std::unique_ptr<T, FreeDeleter>;
