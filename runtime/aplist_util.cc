// APLIST utilities: insertion, deletion, search, copies, joining, splitting,
// tokenizing, writing and dumping. Not reentrant (see aplist.cc).
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/aplist_internal.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/memory.h"

using aplist_internal::DisposeItem;

namespace {

// Inserts n items at index (0..count) of the list in *plist, growing it once
// when needed (at least doubling, so repeated inserts stay amortised). The
// items must not point into the list's own slots. On failure the list is left
// as it was.
int InsertItems(APLIST* plist, void* const* items, int n, int index) {
  // The header is needed to read capacity and to set count, so a list for which GetAPHeader gives
  // none is refused.
  APHeader* header = GetAPHeader(*plist);
  if (header == nullptr) return -1;
  APLIST list = *plist;
  int count = CountAP(list);
  if (index < 0 || index > count) return -1;
  // This follows the index check, so inserting nothing at an index out of range still gives -1.
  if (n <= 0) return 0;
  // Summed in 64 bits because count + n may pass INT_MAX; the count is kept as an int.
  int64_t needed = static_cast<int64_t>(count) + n;
  if (needed > INT_MAX) return -1;
  if (needed > header->capacity) {
    int64_t capacity = 2 * static_cast<int64_t>(header->capacity);
    if (capacity < needed) capacity = needed;
    if (capacity > INT_MAX) capacity = INT_MAX;
    // The amount passed is measured from count, not from the old capacity: with capacity 10, count
    // 8 and n 5, 13 slots are needed, doubling gives 20, and 12 is passed.
    APLIST grown = GrowAP(list, static_cast<int>(capacity - count));
    if (grown == nullptr) return -1;
    list = grown;
    *plist = list;
    // GrowAP may hand back another block, so the old header pointer must not be used from here on.
    header = GetAPHeader(list);
  }
  // Source and target overlap, hence memmove. With count 4, n 2 and index 1, three pointers move
  // from slot 1 to slot 3. The terminating NULL is not among them and is written anew at slot 6.
  memmove(list + index + n, list + index, static_cast<size_t>(count - index) * sizeof(void*));
  memcpy(list + index, items, static_cast<size_t>(n) * sizeof(void*));
  list[count + n] = nullptr;
  header->count = static_cast<int>(needed);
  return 0;
}

// Inserts every item of other at index; a copy of other's slots is taken
// first, so other may be the list itself.
int InsertList(APLIST* plist, APLIST other, int index) {
  int n = CountAP(other);
  try {
    // Besides allowing a list to be inserted into itself, the copy keeps the items readable when
    // InsertItems moves the list to a larger block.
    std::vector<void*> items(other, other + n);
    return InsertItems(plist, items.data(), n, index);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// strchr also finds the terminator of set, so without the test for '\0' the end of a text would
// count as a member of every set.
bool InSet(const char* set, char c) { return set != nullptr && c != '\0' && strchr(set, c) != nullptr; }

// Appends a heap copy of the n bytes at text to the list. false when memory
// runs out (nothing is added then).
bool AppendCopy(APLIST* plist, const char* text, size_t n) {
  // The copy ends early at a NUL within the n bytes.
  char* item = strndup(text, n);
  if (item == nullptr) return false;
  // The list takes the copy over only when the append succeeds; until then it must be freed here.
  if (AppendAP(plist, item) != 0) {
    free(item);
    return false;
  }
  return true;
}

}  // namespace

// An empty other is an error here, whereas InsertAPList passes it on as an insertion of nothing.
// Only pointers are copied, so both lists then refer to the same items and must not both dispose
// of them.
int AppendAPList(APLIST* plist, APLIST other) {
  if (plist == nullptr || *plist == nullptr || other == nullptr) return -1;
  if (CountAP(other) == 0) return -1;
  return InsertList(plist, other, CountAP(*plist));
}

// A NULL item is refused because NULL marks the end of a list. The address of the parameter serves
// as an array of one item for InsertItems.
int InsertAP(APLIST* plist, void* item, int index) {
  if (plist == nullptr || item == nullptr) return -1;
  return InsertItems(plist, &item, 1, index);
}

int InsertAPList(APLIST* plist, APLIST other, int index) {
  if (plist == nullptr || *plist == nullptr || other == nullptr) return -1;
  return InsertList(plist, other, index);
}

int ReplaceAP(APLIST list, void* item, int index) {
  APHeader* header = GetAPHeader(list);
  if (header == nullptr || item == nullptr) return -1;
  if (index < 0 || index >= CountAP(list)) return -1;
  void* old = list[index];
  if (old == item) return 0;  // disposing of it would leave a freed item
  // The slot gets its new item before the old one is disposed of, so it never holds a freed
  // pointer.
  list[index] = item;
  DisposeItem(list, old);
  return 0;
}

// Disposes of the items first, then closes the gap. With count 5, number 2 and index 1, items 1
// and 2 go, items 3 and 4 move to slots 1 and 2, and slots 3 and 4 become NULL.
int DeleteAPRange(APLIST list, int number, int index) {
  APHeader* header = GetAPHeader(list);
  if (header == nullptr) return -1;
  if (number <= 0) return 0;
  int count = CountAP(list);
  // A range that reaches past the end is refused whole, with nothing deleted. The sum is made in
  // 64 bits so that a large number cannot wrap and pass the test.
  if (index < 0 || static_cast<int64_t>(index) + number > count) return -1;
  for (int i = index; i < index + number; ++i) DisposeItem(list, list[i]);
  int rest = count - index - number;
  memmove(list + index, list + index + number, static_cast<size_t>(rest) * sizeof(void*));
  for (int i = count - number; i < count; ++i) list[i] = nullptr;
  header->count = count - number;
  return 0;
}

// Keeps the first index items, disposes of the others and leaves the capacity alone. An index at
// or past the end changes nothing and counts as success.
int TruncateAP(APLIST list, int index) {
  if (list == nullptr || index < 0) return -1;
  APHeader* header = GetAPHeader(list);
  int count = CountAP(list);
  if (index >= count) return 0;
  for (int i = index; i < count; ++i) {
    DisposeItem(list, list[i]);
    list[i] = nullptr;
  }
  // A plain array without a header has no stored count; the NULLs written above are what shorten
  // it.
  if (header != nullptr) header->count = index;
  return 0;
}

// Compares pointers, not contents, and takes out the first match without disposing of it, so the
// caller has to deal with the item. With count 4 and a match at 1, three pointers move down: items
// 2 and 3 and the NULL.
int RemoveAPItem(APLIST list, void* item) {
  if (list == nullptr || item == nullptr) return -1;
  int count = CountAP(list);
  int at = 0;
  while (at < count && list[at] != item) ++at;
  if (at == count) return -1;
  // Moves the later items and the terminating NULL down one slot.
  memmove(list + at, list + at + 1, static_cast<size_t>(count - at) * sizeof(void*));
  APHeader* header = GetAPHeader(list);
  if (header != nullptr) header->count = count - 1;
  return 0;
}

// The item is disposed of only after it was found and taken out, so a pointer that is not in the
// list is left alone.
int RemoveAPItemFree(APLIST list, void* item) {
  int result = RemoveAPItem(list, item);
  if (result == 0) DisposeItem(list, item);
  return result;
}

// Removes the first equal string only. A text that is not found also gives 0; -1 means a list that
// fails CheckAP or a NULL text.
int RemoveAPString(APLIST list, const char* text) {
  if (CheckAP(list) != 0 || text == nullptr) return -1;
  int at = FindAPString(list, text);
  if (at >= 0) RemoveAPItemFree(list, list[at]);
  return 0;
}

int FindAPString(APLIST list, const char* text) {
  if (CheckAP(list) != 0 || text == nullptr) return -1;
  for (int i = 0; list[i] != nullptr; ++i) {
    if (strcmp(static_cast<const char*>(list[i]), text) == 0) return i;
  }
  return -1;
}

// Binary search: the list must already be in ascending order by the same compare, which gets the
// item first and the key second. Among equal items the halving decides which is returned; three
// equal items give index 1.
int SearchAP(APLIST list, const void* key, APCompareProc compare) {
  if (list == nullptr || compare == nullptr) return -1;
  int low = 0;
  // An empty list makes high -1, so the loop is skipped and nothing is compared.
  int high = CountAP(list) - 1;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    int c = compare(list[mid], key);
    if (c == 0) return mid;
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

// Gives the index behind all items equal to the key, from 0 to count. For 10 20 20 30 and key 20,
// mid 2 is not greater, so low becomes 3; mid 3 is greater, so high becomes 3, which is the
// result.
int LowerBoundAP(APLIST list, const void* key, APCompareProc compare) {
  if (list == nullptr || compare == nullptr) return -1;
  // The first item that compares greater than the key, by halving.
  int low = 0;
  int high = CountAP(list);
  while (low < high) {
    int mid = low + (high - low) / 2;
    if (compare(list[mid], key) <= 0) {
      low = mid + 1;
    } else {
      // Unlike in SearchAP, mid stays in the range, since it may itself be the first greater item.
      high = mid;
    }
  }
  return low;
}

// The new item goes behind its equals, so equal items keep their order of insertion. The item
// itself is the key, so compare must accept an item as its second argument. Returns the index
// used.
int SortedInsertAP(APLIST* plist, void* item, APCompareProc compare) {
  if (plist == nullptr || *plist == nullptr || item == nullptr) return -1;
  int at = LowerBoundAP(*plist, item, compare);
  if (at < 0) return -1;
  return InsertAP(plist, item, at) == 0 ? at : -1;
}

// A shallow copy without a callback: the items still belong to the original and must outlive their
// use through the copy.
APLIST CopyAP(APLIST list) {
  if (list == nullptr) return nullptr;
  int count = CountAP(list);
  APLIST copy = CreateAP(count, nullptr);
  if (copy == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) copy[i] = list[i];
  // The slots were filled directly rather than through AppendAP, so the count has to be set by
  // hand.
  GetAPHeader(copy)->count = count;
  return copy;
}

// The copy owns its strings through free, whatever callback the original has, and keeps the
// original's capacity rather than just its count.
APLIST DupAPStrings(APLIST list) {
  APHeader* header = GetAPHeader(list);
  if (header == nullptr) return nullptr;
  int count = CountAP(list);
  APLIST copy = CreateAP(header->capacity, free);
  if (copy == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    copy[i] = strdup(static_cast<const char*>(list[i]));
    if (copy[i] == nullptr) {
      DestroyAP(copy);
      return nullptr;
    }
  }
  GetAPHeader(copy)->count = count;
  return copy;
}

// A source that fails CheckAP leaves the target untouched. If the copying fails, the old target is
// destroyed all the same and *ptarget becomes NULL.
int AssignAPStrings(APLIST* ptarget, APLIST source) {
  if (ptarget == nullptr || CheckAP(source) != 0) return -1;
  // Copy first: the source may be the target itself.
  APLIST copy = DupAPStrings(source);
  DestroyAP(*ptarget);
  *ptarget = copy;
  return copy != nullptr ? 0 : -1;
}

// Copies item_size bytes of each item, so every item must be at least that large. Pointers inside
// an item are copied as they stand and stay shared with the original.
APLIST DupAPItems(APLIST list, int item_size) {
  if (list == nullptr || item_size <= 0) return nullptr;
  int count = CountAP(list);
  APLIST copy = CreateAP(count, free);
  if (copy == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    copy[i] = malloc(static_cast<size_t>(item_size));
    if (copy[i] == nullptr) {
      DestroyAP(copy);
      return nullptr;
    }
    memcpy(copy[i], list[i], static_cast<size_t>(item_size));
  }
  GetAPHeader(copy)->count = count;
  return copy;
}

// Replaces the list by a new empty one, so the caller must go on with the returned pointer; the
// old one is dead even when NULL comes back.
APLIST ClearAP(APLIST list) {
  APHeader* header = GetAPHeader(list);
  if (header == nullptr) return nullptr;
  // Capacity and callback are read out first because the header is gone after DestroyAP.
  int capacity = header->capacity;
  APFreeProc free_proc = header->free_proc;
  DestroyAP(list);
  return CreateAP(capacity, free_proc);
}

APLIST ReverseAP(APLIST list) {
  if (list == nullptr) return nullptr;
  int count = CountAP(list);
  for (int i = 0, j = count - 1; i < j; ++i, --j) {
    void* item = list[i];
    list[i] = list[j];
    list[j] = item;
  }
  return list;
}

// The separator follows each item, the last included: "a" and "b" with ',' give "a,b,". The caller
// frees the result; an empty list gives NULL, not an empty string.
char* JoinAP(APLIST list, int separator) {
  if (list == nullptr) return nullptr;
  int count = CountAP(list);
  if (count == 0) return nullptr;
  // Room for one separator per item and the terminating NUL, with a byte to spare. "ab" and "c"
  // get 7 bytes, of which "ab,c," and its NUL take 6.
  size_t total = static_cast<size_t>(count) + 2;
  for (int i = 0; i < count; ++i) total += strlen(static_cast<const char*>(list[i]));
  auto* text = static_cast<char*>(calloc(1, total));
  if (text == nullptr) return nullptr;
  // Only the low byte counts, so -1 and 255 both join without a separator.
  bool with_separator = (separator & 0xFF) != 0xFF;
  char* end = text;
  for (int i = 0; i < count; ++i) {
    size_t n = strlen(static_cast<const char*>(list[i]));
    memcpy(end, list[i], n);
    end += n;
    if (with_separator) *end++ = static_cast<char>(separator);
  }
  return text;
}

// Empty runs are dropped: "a,,b" gives "a" and "b". A NULL text or separators gives an empty list,
// and when memory runs out the pieces found so far are returned.
APLIST SplitCharsToAP(const char* text, const char* separators) {
  APLIST list = CreateAP(10, free);
  if (list == nullptr || text == nullptr || separators == nullptr) return list;
  const char* run = text;
  // The loop has no end test because the final NUL must still pass through the body to close the
  // last run.
  for (const char* p = text;; ++p) {
    if (*p != '\0' && !InSet(separators, *p)) continue;
    if (p > run && !AppendCopy(&list, run, static_cast<size_t>(p - run))) break;
    if (*p == '\0') break;
    run = p + 1;
  }
  return list;
}

// The order of the tests is the rule: an escaped character is taken as it is, then come quotes,
// escapes, quoted text, drop, stop and separators. For a,"b,c";d with separator ',', stop ';', '"'
// as quote and keep 0, the tokens are a and b,c.
APLIST TokenizeToAP(const char* text, const char* drop, const char* stop, const char* separators,
                    const char* escapes, const char* open_quotes, const char* close_quotes,
                    int keep) {
  APLIST list = CreateAP(10, free);
  if (list == nullptr || text == nullptr) return list;
  if (close_quotes == nullptr) close_quotes = open_quotes;
  // A token never holds more characters than the text.
  FreePtr<char> token(static_cast<char*>(malloc(strlen(text) + 1)));
  if (token == nullptr) return list;
  size_t length = 0;
  bool quoted = false;
  bool escaped = false;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (escaped) {
      token.get()[length++] = c;
      escaped = false;
    } else if (InSet(quoted ? close_quotes : open_quotes, c)) {
      quoted = !quoted;
      if (keep) token.get()[length++] = c;
    } else if (InSet(escapes, c)) {
      escaped = true;
      if (keep) token.get()[length++] = c;
    } else if (quoted) {
      // Tested after the escapes but before the other sets, so escapes work inside quotes while
      // drop, stop and separator characters are plain text there.
      token.get()[length++] = c;
    } else if (InSet(drop, c)) {
      if (keep) token.get()[length++] = c;
    } else if (InSet(stop, c)) {
      if (keep) token.get()[length++] = c;
      if (length > 0) AppendCopy(&list, token.get(), length);
      return list;
    } else if (InSet(separators, c)) {
      if (keep) token.get()[length++] = c;
      // A separator adds its token even when empty, but the stop and the end of the text do not:
      // "a,,b," gives "a", "" and "b".
      if (!AppendCopy(&list, token.get(), length)) return list;
      length = 0;
    } else {
      token.get()[length++] = c;
    }
  }
  if (length > 0) AppendCopy(&list, token.get(), length);
  return list;
}

int WriteAPToFile(APLIST list, const char* path) {
  if (list == nullptr || path == nullptr) return -1;
  log_printf(1, "WriteAPToFile: %s\n", path);
  FilePtr file = OpenFileStream(path, "we");
  if (file == nullptr) {
    log_printf(1, "WriteAPToFile: cannot open %s: %s\n", path, strerror(errno));
    return -1;
  }
  bool ok = true;
  for (int i = 0; ok && list[i] != nullptr; ++i) {
    ok = fputs(static_cast<const char*>(list[i]), file.get()) >= 0 && fputc('\n', file.get()) != EOF;
  }
  // Flushing here brings out write errors of buffered data while errno still tells their cause.
  if (ok && fflush(file.get()) != 0) ok = false;
  if (!ok) log_printf(1, "WriteAPToFile: cannot write %s: %s\n", path, strerror(errno));
  // release keeps FilePtr from closing the stream again. The result of fclose matters because
  // closing can still report a failed write.
  if (fclose(file.release()) != 0 && ok) {
    log_printf(1, "WriteAPToFile: cannot close %s: %s\n", path, strerror(errno));
    ok = false;
  }
  return ok ? 0 : -1;
}

int DumpAP(APLIST list) {
  if (CheckAP(list) != 0) return -1;
  for (int i = 0; list[i] != nullptr; ++i) {
    log_printf(0, "Item: %d -> >%s<\n", i, static_cast<const char*>(list[i]));
  }
  return 0;
}
