// APLIST: the system's one list type.
//
// A list is handed around as the address of its first slot: a NULL-terminated
// array of item pointers that callers index directly. A hidden header in front
// of slot 0 keeps the cached count (0 = not known, count by scanning), the
// capacity, the not-owned flag, the item free callback and the magic 13688 in
// the word just before slot 0. Operations that may grow a list take it by
// address, because growing moves it.
//
// Plain NULL-terminated heap arrays (not made by CreateAP) are accepted by
// every operation that needs no header; they own their items through free().
// Live list blocks are recorded process-wide, so a plain array is told from a
// list without reading outside the array.
//
// Not reentrant and not thread-safe (the programs are single-threaded): do not
// use lists from signal handlers or from more than one thread.
#pragma once

#include <cstdint>

typedef void** APLIST;
typedef void (*APFreeProc)(void* item);

// The hidden header. The magic is the 4 bytes immediately before slot 0 and
// slot 0 is 8-byte aligned.
struct APHeader {
  int32_t count;       // cached item count; 0 = not known
  int32_t capacity;    // items that fit before the list must grow (>= 1)
  int32_t not_owned;   // 1: created without a callback, never frees items
  int32_t reserved;
  APFreeProc free_proc;
  int32_t reserved2;
  int32_t magic;       // AP_MAGIC while the list is alive
};
static_assert(sizeof(APHeader) == 32, "APLIST header layout");

constexpr int32_t AP_MAGIC = 13688;  // 0x3578

// ---- Core -----------------------------------------------------------------

// A new empty list with room for `capacity` items (at least 1). With a NULL
// callback the list owns nothing. NULL when memory runs out. Free with
// DestroyAP or FreeAPContainer.
APLIST CreateAP(int capacity, APFreeProc free_proc);
// The header of a list, or NULL for NULL, a plain array or an invalid pointer.
// The header lives as long as the list block.
APHeader* GetAPHeader(APLIST list);
// 0 when the pointer is a live list, -1 otherwise (NULL included).
int CheckAP(APLIST list);
// As CheckAP; logs "FATAL - Invalid APLIST pointer!( %lX)" (the whole
// pointer) at level 0 for a non-NULL pointer that is no list. Never fatal.
int ValidateAP(APLIST list);
// Item count: the cached count when known, else counted (and cached for a
// list). 0 for NULL.
int CountAP(APLIST list);
// Items counted up to the NULL slot, ignoring the cache. 0 for NULL.
int CountAPItems(APLIST list);
// The cached count as it stands (0 for NULL, a plain array, or not known).
int GetAPCount(APLIST list);
// Appends an item; may move the list (*plist is updated). 0, or -1 when the
// item or *plist is NULL, *plist is no list, or it cannot grow; on failure
// *plist and its items are left unchanged. An owning list takes the item.
int AppendAP(APLIST* plist, void* item);
// A new list with capacity count + extra (never below count, at least 1) and
// the same items; the source block is released without its items. NULL
// (source untouched) for NULL, a capacity above INT_MAX, or when memory runs
// out. A plain array becomes a list owning nothing.
APLIST GrowAP(APLIST list, int extra);
// Releases the block without touching the items. NULL is ignored.
void FreeAPContainer(APLIST list);
// Disposes of the items by the ownership rule, then releases the block.
void DestroyAP(APLIST list);

// ---- Utilities --------------------------------------------------------------

// Appends every item of `other` (same pointers; other may be the list). -1,
// with the list unchanged, when either is NULL, *plist is no list, other is
// empty or growth fails.
int AppendAPList(APLIST* plist, APLIST other);
// Inserts an item at index 0..count (count appends); may move the list. -1,
// with the list unchanged, for a NULL item, no list, a bad index or failed
// growth.
int InsertAP(APLIST* plist, void* item, int index);
// Inserts every item of `other` (same pointers; other may be the list) at
// index 0..count; may move the list. 0 (also for an empty other), or -1 with
// the list unchanged for NULL, no list, a bad index or failed growth.
int InsertAPList(APLIST* plist, APLIST other, int index);
// Replaces the item at index (< count) of a list; the old one goes to the
// callback (not when it is the new item itself). 0, or -1 for no list, a NULL
// item or a bad index.
int ReplaceAP(APLIST list, void* item, int index);
// Deletes `number` items from `index`; each goes to the callback. -1 when the
// run does not lie within the items (nothing changes); 0 for number <= 0.
int DeleteAPRange(APLIST list, int number, int index);
// Removes every item from index on: an owning list's callback or, for a plain
// array, free() disposes of them. 0 (also when nothing goes), -1 for NULL or
// index < 0.
int TruncateAP(APLIST list, int index);
// Removes the first slot holding this very pointer; the item is not freed.
// 0, or -1 when it is not in the list.
int RemoveAPItem(APLIST list, void* item);
// RemoveAPItem, then disposes of the item by the ownership rule.
int RemoveAPItemFree(APLIST list, void* item);
// Removes and disposes of the first item whose text equals `text`. 0 whether
// or not one was found; -1 when list is no list.
int RemoveAPString(APLIST list, const char* text);
// Index of the first item whose text equals `text`, or -1 (also when list is
// no list).
int FindAPString(APLIST list, const char* text);

typedef int (*APCompareProc)(const void* item, const void* key);

// Binary search in a sorted list: index of an item comparing 0, or -1.
int SearchAP(APLIST list, const void* key, APCompareProc compare);
// Index of the first item comparing greater than key; 0 for an empty list,
// -1 for NULL.
int LowerBoundAP(APLIST list, const void* key, APCompareProc compare);
// Inserts at LowerBoundAP's index; returns the index or -1.
int SortedInsertAP(APLIST* plist, void* item, APCompareProc compare);
// New list of the same pointers, capacity = count (at least 1), owning
// nothing. NULL for NULL / no memory.
APLIST CopyAP(APLIST list);
// New list, same capacity, of heap copies of the strings, owning them (free).
// NULL when list is no list or memory runs out.
APLIST DupAPStrings(APLIST list);
// Puts DupAPStrings(source) in place of *ptarget, which is destroyed (source
// may be *ptarget). 0, or -1 when source is no list (target untouched) or the
// copy fails (the target is destroyed and set to NULL).
int AssignAPStrings(APLIST* ptarget, APLIST source);
// New list (capacity = count, at least 1) of byte copies (item_size bytes) of
// each item. Meant for flat items only: the copy owns its items and frees them
// with free(), never with the source's callback (which may free nested data
// the copies share). NULL for NULL, item_size <= 0 or no memory.
APLIST DupAPItems(APLIST list, int item_size);
// Destroys the list and returns a new empty one with the same capacity and
// callback; NULL when list is no list (untouched) or memory runs out.
APLIST ClearAP(APLIST list);
// Reverses the items in place; returns the list (NULL for NULL).
APLIST ReverseAP(APLIST list);
// A new string (caller frees) of every item followed by `separator`; -1 (the
// byte 0xFF) means none. NULL for NULL/empty lists or no memory.
char* JoinAP(APLIST list, int separator);
// New list (capacity 10, owning its heap items through free) of the maximal
// non-empty runs of characters not in `separators`. Empty for a NULL text or
// set; NULL only when the list cannot be made.
APLIST SplitCharsToAP(const char* text, const char* separators);
// New list (capacity 10, owning its heap items through free) of the tokens of
// `text` by the drop/stop/separator/escape/quote rules; `keep` keeps dropped
// characters. NULL sets are empty; a NULL close_quotes means open_quotes.
// Empty for a NULL text; NULL only when the list cannot be made.
APLIST TokenizeToAP(const char* text, const char* drop, const char* stop, const char* separators,
                    const char* escapes, const char* open_quotes, const char* close_quotes,
                    int keep);
// Writes each string item and a newline into the file at path (created or
// truncated). 0, or -1 when it cannot be opened, written or closed.
int WriteAPToFile(APLIST list, const char* path);
// Logs every item at level 0. 0, or -1 when list is no list.
int DumpAP(APLIST list);
