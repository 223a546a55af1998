// The keyed callback registry.
#include "runtime/callbacks.h"

#include <cstdlib>

#include "runtime/aplist.h"

namespace {

// Keeps callbacks in a list that the first add_callback creates and that owns its heap entries
// through free. run_callback takes the first entry with the key, so among entries with equal keys
// the oldest is called. del_callback takes out one entry and leaves the registry in place, even
// when empty.
APLIST g_callbacks = nullptr;  // CallbackEntry items (heap, freed with free)
bool g_registry = false;       // the registry exists

CallbackEntry* Find(int key) {
  for (int i = 0; g_callbacks != nullptr && g_callbacks[i] != nullptr; ++i) {
    CallbackEntry* entry = static_cast<CallbackEntry*>(g_callbacks[i]);
    if (entry->key == key) return entry;
  }
  return nullptr;
}

}  // namespace

int add_callback(int key, CallbackProc callback, void* user_data) {
  if (callback == nullptr) return -1;
  if (!g_registry) {
    g_callbacks = CreateAP(2, free);
    if (g_callbacks == nullptr) return -1;
    g_registry = true;
  }
  CallbackEntry* entry = static_cast<CallbackEntry*>(malloc(sizeof(CallbackEntry)));
  if (entry == nullptr) return -1;
  *entry = CallbackEntry{key, callback, user_data};
  // The address is passed because the append may move the list.
  if (AppendAP(&g_callbacks, entry) != 0) {
    free(entry);
    return -1;
  }
  return 0;
}

int run_callback(int key, const void* argument) {
  if (!g_registry) return -1;
  CallbackEntry* entry = Find(key);
  if (entry == nullptr) return -1;
  // The entry is not read again after the call, so the callback may delete its own entry.
  entry->callback(entry->user_data, argument);
  return 0;
}

int del_callback(int key, CallbackProc callback, void* user_data) {
  if (!g_registry) return -1;
  for (int i = 0; g_callbacks[i] != nullptr; ++i) {
    CallbackEntry* entry = static_cast<CallbackEntry*>(g_callbacks[i]);
    if (entry->key == key && entry->callback == callback && entry->user_data == user_data)
      return RemoveAPItemFree(g_callbacks, entry);
  }
  return -1;
}
