// Growable text buffers: SmartBuffer (inline store, then heap) and QueryBuffer
// (heap only).
#include "runtime/smartbuffer.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/logger.h"
#include "runtime/smartbuffer_internal.h"

namespace smartbuffer_internal {
// Builds texts piece by piece in buffers that grow on demand. An append writes into the current
// space when the text and its terminator fit, and otherwise fills a new block and then frees the
// old one. The printf forms format into a temporary heap area and pass it to the append of their
// buffer. SmartBuffer begins in its inline store and turns to the heap when that is too small,
// while QueryBuffer has only its heap block.
void* (*g_alloc)(size_t bytes) = nullptr;
}  // namespace smartbuffer_internal

namespace {

using smartbuffer_internal::g_alloc;

// Whatever g_alloc returns is later released with free, so a replacement must hand out memory that
// free accepts.
void* Alloc(size_t bytes) { return g_alloc != nullptr ? g_alloc(bytes) : malloc(bytes); }

// Block sizes are computed wide and refused above INT_MAX (the records keep
// int sizes); -1 then stands for "does not fit".
long long SmartBlockSize(int length, int n) {
  // Rounds up past length + n, then adds a spare 2048 bytes, so the terminator has room. For
  // length 2000 and n 100, 4148 / 2048 is 2, giving 4096 + 2048 = 6144.
  long long size = (static_cast<long long>(length) + n + 2048) / 2048 * 2048 + 2048;
  return size > INT_MAX ? -1 : size;
}

long long QueryBlockSize(int length, int n) {
  // The same rounding, but doubled instead of extended: length 2000 and n 100 give 2 * 4096 =
  // 8192.
  long long size = (static_cast<long long>(length) + n + 2048) / 2048 * 4096;
  return size > INT_MAX ? -1 : size;
}

void LogNullSource(const char* file, int line) {
  log_printf(0, "%s:%d Invalid null source string parameter\n", file, line);
}

void LogGrowFailure(const char* file, int line, long long size) {
  log_printf(0, "%s:%d: Could not grow heap-based query buffer to %d bytes\n", file, line,
             static_cast<int>(size < 0 ? INT_MAX : size));
}

// Formats into a new heap area (caller frees); NULL when the formatting fails
// or the area cannot be allocated.
char* FormatToHeap(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
char* FormatToHeap(const char* format, va_list args) {
  if (format == nullptr) return nullptr;
  // Formatting uses up a va_list, so the measuring pass works on a copy and args stays fresh for
  // the real one.
  va_list measure;
  va_copy(measure, args);
  char one[1];
  // The one-byte buffer holds only a terminator; vsnprintf still returns the full length, which
  // sizes the area.
  int len = vsnprintf(one, sizeof one, format, measure);
  va_end(measure);
  if (len < 0) return nullptr;
  char* area = static_cast<char*>(Alloc(static_cast<size_t>(len) + 1));
  if (area == nullptr) return nullptr;
  if (vsnprintf(area, static_cast<size_t>(len) + 1, format, args) != len) {
    free(area);
    return nullptr;
  }
  return area;
}

}  // namespace

// ---- SmartBuffer ---------------------------------------------------------------

SmartBuffer::~SmartBuffer() { free(heap); }

int SmartBufferInit(SmartBuffer* sb) {
  // Reads heap before setting it, so the record must already be constructed: heap has to be NULL
  // or a block it owns.
  free(sb->heap);
  sb->heap = nullptr;
  sb->store[0] = '\0';
  sb->capacity = 0;
  sb->length = 0;
  sb->error = 0;
  return 0;
}

int SmartBufferAppend(SmartBuffer* sb, const char* text, int n) {
  if (text == nullptr) {
    LogNullSource(__FILE__, __LINE__);
    sb->error = 1;
    return -1;
  }
  if (n < 0) {
    size_t len = strlen(text);
    // A clamped length makes the block size exceed INT_MAX, so the append is refused instead of
    // the int wrapping.
    n = len > INT_MAX ? INT_MAX : static_cast<int>(len);
  }
  long long need = static_cast<long long>(sb->length) + n + 1;
  long long size = SmartBlockSize(sb->length, n);
  if (sb->heap != nullptr) {
    if (sb->capacity < need) {
      // A new block rather than realloc: the text may point into the old one.
      char* block = size < 0 ? nullptr : static_cast<char*>(Alloc(static_cast<size_t>(size)));
      if (block == nullptr) {
        // With heap NULL and length 0 the buffer falls back to its empty store, and later appends
        // start there with the flag still set.
        free(sb->heap);
        sb->heap = nullptr;
        sb->capacity = 0;
        sb->length = 0;
        sb->store[0] = '\0';
        LogGrowFailure(__FILE__, __LINE__, size);
        sb->error = 1;
        return -1;
      }
      memcpy(block, sb->heap, static_cast<size_t>(sb->length));
      memcpy(block + sb->length, text, static_cast<size_t>(n));
      free(sb->heap);
      sb->heap = block;
      sb->capacity = static_cast<int>(size);
    } else {
      memmove(sb->heap + sb->length, text, static_cast<size_t>(n));
    }
  } else if (need <= SMART_BUFFER_STORE - 1) {
    // need includes the terminator: length 2000 plus 46 characters needs 2047 and stays in the
    // store, while 47 would move the text to the heap.
    memmove(sb->store + sb->length, text, static_cast<size_t>(n));
  } else {
    char* block = size < 0 ? nullptr : static_cast<char*>(Alloc(static_cast<size_t>(size)));
    if (block == nullptr) {
      LogGrowFailure(__FILE__, __LINE__, size);
      // Unlike a failed heap growth, this leaves the text in the store and its length untouched.
      sb->error = 1;
      return -1;
    }
    memcpy(block, sb->store, static_cast<size_t>(sb->length));
    memcpy(block + sb->length, text, static_cast<size_t>(n));
    sb->heap = block;
    sb->capacity = static_cast<int>(size);
  }
  sb->length += n;
  // Must follow the switch to a new block, because SmartBufferData picks the store or the heap by
  // the heap pointer.
  SmartBufferData(sb)[sb->length] = '\0';
  return 0;
}

int SmartBufferPrintf(SmartBuffer* sb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatting into a separate area lets an argument point into the buffer itself, whose block the
  // append may replace.
  char* area = FormatToHeap(format, args);
  va_end(args);
  if (area == nullptr) {
    sb->error = 1;
    return -1;
  }
  SmartBufferAppend(sb, area, -1);
  free(area);
  return 0;
}

char* SmartBufferData(SmartBuffer* sb) { return sb->heap != nullptr ? sb->heap : sb->store; }

char* SmartBufferAt(SmartBuffer* sb, int position) {
  if (position < 0 || position > sb->length) return nullptr;
  return SmartBufferData(sb) + position;
}

int SmartBufferLength(const SmartBuffer* sb) { return sb->length; }

int SmartBufferError(const SmartBuffer* sb) { return sb->error != 0 ? 1 : 0; }

int SmartBufferFree(SmartBuffer* sb) {
  // Without a heap block nothing changes, so a text in the store survives. The error flag is kept
  // either way; SmartBufferReset clears both through SmartBufferInit.
  if (sb->heap != nullptr) {
    free(sb->heap);
    sb->heap = nullptr;
    sb->capacity = 0;
    sb->length = 0;
    sb->store[0] = '\0';
  }
  return 0;
}

int SmartBufferReset(SmartBuffer* sb) {
  SmartBufferFree(sb);
  return SmartBufferInit(sb);
}

// ---- QueryBuffer ---------------------------------------------------------------

QueryBuffer::~QueryBuffer() { free(data); }

int QueryBufferCreate(QueryBuffer* qb) {
  free(qb->data);
  qb->data = static_cast<char*>(Alloc(QUERY_BUFFER_START));
  qb->length = 0;
  if (qb->data == nullptr) {
    log_printf(0, "%s:%d: Could not create heap-based query buffer with %d bytes\n", __FILE__,
               __LINE__, QUERY_BUFFER_START);
    qb->capacity = 0;
    qb->error = 1;
    return -1;
  }
  qb->data[0] = '\0';
  qb->capacity = QUERY_BUFFER_START;
  qb->error = 0;
  return 0;
}

int QueryBufferAppend(QueryBuffer* qb, const char* text, int n) {
  if (text == nullptr) {
    LogNullSource(__FILE__, __LINE__);
    qb->error = 1;
    return -1;
  }
  if (n < 0) {
    size_t len = strlen(text);
    n = len > INT_MAX ? INT_MAX : static_cast<int>(len);
  }
  long long need = static_cast<long long>(qb->length) + n + 1;
  // A buffer without a block also grows here, so appending works before QueryBufferCreate and
  // after QueryBufferFree. A first append of 10 characters then gets 2058 / 2048 * 4096 = 4096
  // bytes.
  if (qb->data == nullptr || qb->capacity < need) {
    long long size = QueryBlockSize(qb->length, n);
    // A new block rather than realloc: the text may point into the old one.
    char* block = size < 0 ? nullptr : static_cast<char*>(Alloc(static_cast<size_t>(size)));
    if (block == nullptr) {
      free(qb->data);
      qb->data = nullptr;
      qb->capacity = 0;
      qb->length = 0;
      LogGrowFailure(__FILE__, __LINE__, size);
      qb->error = 1;
      return -1;
    }
    if (qb->data != nullptr) memcpy(block, qb->data, static_cast<size_t>(qb->length));
    memcpy(block + qb->length, text, static_cast<size_t>(n));
    free(qb->data);
    qb->data = block;
    qb->capacity = static_cast<int>(size);
  } else {
    memmove(qb->data + qb->length, text, static_cast<size_t>(n));
  }
  qb->length += n;
  qb->data[qb->length] = '\0';
  return 0;
}

int QueryBufferPrintf(QueryBuffer* qb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* area = FormatToHeap(format, args);
  va_end(args);
  if (area == nullptr) {
    qb->error = 1;
    return -1;
  }
  QueryBufferAppend(qb, area, -1);
  free(area);
  return 0;
}

char* QueryBufferData(QueryBuffer* qb) { return qb->data; }

char* QueryBufferAt(QueryBuffer* qb, int position) {
  if (qb->data == nullptr || position < 0 || position > qb->length) return nullptr;
  return qb->data + position;
}

char* QueryBufferEnd(QueryBuffer* qb) {
  return qb->data != nullptr ? qb->data + qb->length : nullptr;
}

int QueryBufferLength(const QueryBuffer* qb) { return qb->length; }

int QueryBufferError(const QueryBuffer* qb) { return qb->error != 0 ? 1 : 0; }

int QueryBufferClear(QueryBuffer* qb) {
  qb->length = 0;
  qb->error = 0;
  if (qb->data != nullptr) qb->data[0] = '\0';
  return 0;
}

// Leaves the error flag as it was, unlike QueryBufferClear, which resets the flag but keeps the
// block.
int QueryBufferFree(QueryBuffer* qb) {
  free(qb->data);
  qb->data = nullptr;
  qb->capacity = 0;
  qb->length = 0;
  return 0;
}
