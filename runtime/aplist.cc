// APLIST core: creation, recognition, counting, growth and release.
//
// A list block is one calloc'd area: the 32-byte APHeader followed by
// capacity + 1 item slots; the list value is the address of slot 0.
//
// Telling a list from a plain array: the magic alone cannot be read safely,
// because for a plain array the word before slot 0 lies outside its
// allocation. Every live list block is therefore recorded (by the address of
// its slot 0) in a process-wide set; a pointer is a list only when it is in
// that set and its magic is intact. The set is not locked: the list code is
// not reentrant and must not be used from signal handlers or several threads.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "runtime/aplist.h"
#include "runtime/aplist_internal.h"
#include "runtime/logger.h"

static_assert(offsetof(APHeader, magic) + sizeof(int32_t) == sizeof(APHeader),
              "the magic must be the word just before slot 0");
static_assert(sizeof(APHeader) % alignof(void*) == 0, "slot 0 must be pointer aligned");

namespace aplist_internal {

void* (*g_block_alloc)(size_t bytes) = nullptr;

void* AllocBlock(size_t bytes) {
  if (g_block_alloc != nullptr) return g_block_alloc(bytes);
  return calloc(1, bytes);
}

bool OwnsItems(const APHeader* header) {
  return header != nullptr && header->free_proc != nullptr && header->not_owned == 0;
}

void DisposeItem(APLIST list, void* item) {
  if (item == nullptr) return;
  APHeader* header = GetAPHeader(list);
  if (header == nullptr) {
    free(item);
  } else if (OwnsItems(header)) {
    header->free_proc(item);
  }
}

}  // namespace aplist_internal

namespace {

using aplist_internal::AllocBlock;
using aplist_internal::OwnsItems;

using LiveSet = std::unordered_set<const void*>;

// The slot-0 addresses of every live list block. Built on first use and never
// destroyed, so that lists can still be released from exit handlers and
// static destructors.
LiveSet& LiveLists() {
  alignas(LiveSet) static unsigned char storage[sizeof(LiveSet)];
  static LiveSet* live = new (storage) LiveSet();
  return *live;
}

APHeader* HeaderOf(APLIST list) {
  return reinterpret_cast<APHeader*>(reinterpret_cast<char*>(list) - sizeof(APHeader));
}

int ScanCount(APLIST list) {
  int n = 0;
  while (list[n] != nullptr) ++n;
  return n;
}

}  // namespace

APLIST CreateAP(int capacity, APFreeProc free_proc) {
  if (capacity <= 0) capacity = 1;
  // capacity + 1 slots; at most 2^31 slots of 8 bytes, no overflow in size_t.
  size_t bytes = sizeof(APHeader) + (static_cast<size_t>(capacity) + 1) * sizeof(void*);
  void* block = AllocBlock(bytes);
  if (block == nullptr) return nullptr;
  auto* header = static_cast<APHeader*>(block);
  header->count = 0;
  header->capacity = capacity;
  header->not_owned = free_proc == nullptr ? 1 : 0;
  header->free_proc = free_proc;
  header->magic = AP_MAGIC;
  APLIST list = reinterpret_cast<APLIST>(static_cast<char*>(block) + sizeof(APHeader));
  try {
    LiveLists().insert(list);
  } catch (const std::bad_alloc&) {
    free(block);
    return nullptr;
  }
  return list;
}

APHeader* GetAPHeader(APLIST list) {
  if (list == nullptr) return nullptr;
  const auto& live = LiveLists();
  if (live.find(list) == live.end()) return nullptr;
  APHeader* header = HeaderOf(list);
  return header->magic == AP_MAGIC ? header : nullptr;
}

int CheckAP(APLIST list) { return GetAPHeader(list) != nullptr ? 0 : -1; }

int ValidateAP(APLIST list) {
  if (CheckAP(list) == 0) return 0;
  if (list != nullptr) {
    log_printf(0, "FATAL - Invalid APLIST pointer!( %lX)",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(list)));
  }
  return -1;
}

int CountAP(APLIST list) {
  if (list == nullptr) return 0;
  APHeader* header = GetAPHeader(list);
  if (header != nullptr && header->count != 0) return header->count;
  int n = ScanCount(list);
  if (header != nullptr) header->count = n;
  return n;
}

int CountAPItems(APLIST list) { return list == nullptr ? 0 : ScanCount(list); }

int GetAPCount(APLIST list) {
  APHeader* header = GetAPHeader(list);
  return header != nullptr ? header->count : 0;
}

int AppendAP(APLIST* plist, void* item) {
  if (plist == nullptr || item == nullptr) return -1;
  APLIST list = *plist;
  APHeader* header = GetAPHeader(list);
  if (header == nullptr) return -1;
  int count = CountAP(list);
  if (count >= header->capacity) {
    // Double the capacity. On failure the caller keeps the old, intact list.
    APLIST grown = GrowAP(list, header->capacity);
    if (grown == nullptr) return -1;
    list = grown;
    *plist = list;
    header = HeaderOf(list);
  }
  list[count] = item;
  list[count + 1] = nullptr;
  header->count = count + 1;
  return 0;
}

APLIST GrowAP(APLIST list, int extra) {
  if (list == nullptr) return nullptr;
  APHeader* header = GetAPHeader(list);
  int count = CountAP(list);
  // The new block always holds the existing items, whatever extra says.
  int64_t wanted = static_cast<int64_t>(count) + extra;
  if (wanted < count) wanted = count;
  if (wanted < 1) wanted = 1;
  if (wanted > INT_MAX) return nullptr;
  APLIST grown = CreateAP(static_cast<int>(wanted), header != nullptr ? header->free_proc : nullptr);
  if (grown == nullptr) return nullptr;
  APHeader* grown_header = HeaderOf(grown);
  grown_header->not_owned = header != nullptr ? header->not_owned : 1;
  for (int i = 0; i < count; ++i) grown[i] = list[i];
  grown[count] = nullptr;
  grown_header->count = count;
  FreeAPContainer(list);
  return grown;
}

void FreeAPContainer(APLIST list) {
  if (list == nullptr) return;
  APHeader* header = GetAPHeader(list);
  if (header == nullptr) {
    free(list);
    return;
  }
  for (int i = 0; list[i] != nullptr; ++i) list[i] = nullptr;
  header->magic = 0;
  LiveLists().erase(list);
  free(header);
}

void DestroyAP(APLIST list) {
  if (list == nullptr) return;
  APHeader* header = GetAPHeader(list);
  if (header == nullptr) {
    for (int i = 0; list[i] != nullptr; ++i) free(list[i]);
    free(list);
    return;
  }
  if (OwnsItems(header)) {
    int n = header->count != 0 ? header->count : ScanCount(list);
    for (int i = 0; i < n; ++i) {
      if (list[i] != nullptr) header->free_proc(list[i]);
      list[i] = nullptr;
    }
  }
  FreeAPContainer(list);
}
