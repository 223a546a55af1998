// Growable text buffers with a sticky error flag.
//
// SmartBuffer keeps short texts in a 2048-byte store inside itself and moves
// the text to a heap block once it reaches 2047 characters; QueryBuffer always
// keeps its text in a heap block. Both keep the text NUL-terminated after
// every operation. A failed append (a NULL text, no memory) sets the error
// flag and returns -1; later appends do not clear it, so a caller can build a
// text with many appends and check the flag once at the end.
//
// After a failed growth the old heap block is freed and forgotten: the text is
// gone (the buffer holds an empty text, or for a QueryBuffer no block at all)
// and the flag is set. No pointer into a freed or replaced block stays in the
// buffer; pointers a caller took earlier (Data, At, End) are invalid after any
// append that grows or moves the text and after Free, Reset and Clear.
//
// Both records own their heap block: they cannot be copied (a copy would share
// the block) and their destructors free a block that is still held, so a
// buffer that is dropped without SmartBufferFree/QueryBufferFree leaks nothing.
// Not thread-safe; one buffer belongs to one thread.
#pragma once

constexpr int SMART_BUFFER_STORE = 2048;  // bytes of SmartBuffer's inline store
constexpr int QUERY_BUFFER_START = 2048;  // bytes of a new QueryBuffer's block

struct SmartBuffer {
  char store[SMART_BUFFER_STORE] = {};  // the text while it has at most 2046 characters
  char* heap = nullptr;                 // the heap block holding the text, or NULL
  int capacity = 0;                     // size of the heap block in bytes
  int length = 0;                       // characters in the text
  int error = 0;                        // non-zero after a failed operation

  SmartBuffer() = default;
  ~SmartBuffer();
  SmartBuffer(const SmartBuffer&) = delete;
  SmartBuffer& operator=(const SmartBuffer&) = delete;
};

struct QueryBuffer {
  char* data = nullptr;  // heap block holding the text (NULL before Create/after Free)
  int capacity = 0;      // size of the block in bytes
  int length = 0;        // characters in the text
  int error = 0;         // non-zero after a failed operation

  QueryBuffer() = default;
  ~QueryBuffer();
  QueryBuffer(const QueryBuffer&) = delete;
  QueryBuffer& operator=(const QueryBuffer&) = delete;
};

// ---- SmartBuffer -------------------------------------------------------------

// Empty text in the store, no heap block (a block still held is freed), length
// 0, flag clear. Returns 0.
int SmartBufferInit(SmartBuffer* sb);
// Appends n characters of text (n < 0: the whole text). The text may point
// into the buffer itself. 0, or -1 with the flag set: a NULL text, no memory
// for the heap block (the old block and the text are then gone), or a text
// that would not fit in an int-sized block.
int SmartBufferAppend(SmartBuffer* sb, const char* text, int n);
// Formats (any length) and appends the result. 0; -1 with the flag set when
// the formatting fails or its work area cannot be allocated. A failed append
// of the formatted text shows in the flag only.
int SmartBufferPrintf(SmartBuffer* sb, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text: the heap block when there is one, else the store. Owned by the
// buffer; valid until the next append, Free or Reset.
char* SmartBufferData(SmartBuffer* sb);
// The character at the 0-based position (position == length gives the
// terminator); NULL when the position is negative or beyond the length.
// Valid as SmartBufferData.
char* SmartBufferAt(SmartBuffer* sb, int position);
int SmartBufferLength(const SmartBuffer* sb);
// 1 when the flag is set, else 0.
int SmartBufferError(const SmartBuffer* sb);
// Frees the heap block, if any, and forgets it (the text is then the store's,
// emptied when a block was freed). Returns 0.
int SmartBufferFree(SmartBuffer* sb);
// SmartBufferFree, then SmartBufferInit. Returns 0.
int SmartBufferReset(SmartBuffer* sb);

// ---- QueryBuffer -------------------------------------------------------------

// Allocates a 2048-byte block (a block still held is freed first): empty
// text, flag clear, 0. Without memory: logs "Could not create heap-based query
// buffer", leaves no block, sets the flag, -1.
int QueryBufferCreate(QueryBuffer* qb);
// Appends n characters of text (n < 0: the whole text); the text may point
// into the buffer itself. Grows the block to ((length + n + 2048) / 2048) x
// 4096 bytes when needed. 0, or -1 with the flag set (NULL text, no memory:
// the old block and its text are then gone).
int QueryBufferAppend(QueryBuffer* qb, const char* text, int n);
// As SmartBufferPrintf.
int QueryBufferPrintf(QueryBuffer* qb, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text, owned by the buffer; NULL when there is no block. Valid until the
// next append, Clear or Free.
char* QueryBufferData(QueryBuffer* qb);
// The character at the 0-based position (length gives the terminator); NULL
// when the position is negative or beyond the length, or there is no block.
char* QueryBufferAt(QueryBuffer* qb, int position);
// The terminator (data + length); NULL when there is no block.
char* QueryBufferEnd(QueryBuffer* qb);
int QueryBufferLength(const QueryBuffer* qb);
// 1 when the flag is set, else 0.
int QueryBufferError(const QueryBuffer* qb);
// Empties the text and clears the flag; the block is kept. A buffer without a
// block is left without one (nothing is written; the flag is cleared).
// Returns 0.
int QueryBufferClear(QueryBuffer* qb);
// Frees the block and forgets it. Returns 0.
int QueryBufferFree(QueryBuffer* qb);
