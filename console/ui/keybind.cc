// Binding keys on the current object, and the global key list that objects
// made later start with.
#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "console/ui/winlib3.h"
#include "runtime/strings.h"

namespace {

// Each call that adds a binding builds it completely, then moves it into a key list, which owns it
// from then on. The set_ calls work on the list from CurrentList, while the KA_add_ calls take the
// list as an argument and do the building for most of them. Object lists are copies of g_global,
// so a later change to it does not reach lists already made.
KeyListPtr g_global;

// The current object's key list, made as a copy of the global list when it
// has none; NULL without a current object.
KA_LIST* CurrentList() {
  OBION* ob = ObionCurrent();
  if (ob == nullptr) return nullptr;
  if (ob->keys == nullptr) ob->keys = KA_new_default();
  return ob->keys.get();
}

const char* CursesKeyName(int key) {
  const char* name = keyname(key);
  return name != nullptr ? name : "?";
}

}  // namespace

// Before any global key exists this copies NULL, which gives an empty list.
KeyListPtr KA_new_default(void) { return KA_copy(g_global.get()); }

KA_LIST* KA_global(void) { return g_global.get(); }

void KA_global_reset(void) { g_global.reset(); }

KA_LIST* KA_current(void) { return CurrentList(); }

void KA_add_fkey(KA_LIST* list, int key, const char* key_name, const char* label, int slk, UiKeyProc proc) {
  KeyPtr binding = key_new_proc(key, key_name, proc);
  StrNCopy(binding->label, label != nullptr ? label : "", KEY_LABEL_MAX);
  // Without a slot the label text is kept but not marked as a soft label.
  if (slk > 0) {
    binding->soft_label = 1;
    binding->slk_slot = slk;
  }
  KA_addkey(list, std::move(binding));
}

void KA_add_proc(KA_LIST* list, int key, const char* key_name, const char* label, int row, int col,
                 UiKeyProc proc) {
  KeyPtr binding = key_new_proc(key, key_name, proc);
  if (label != nullptr) key_set_label(binding.get(), row, col, label);
  KA_addkey(list, std::move(binding));
}

void set_fkey(int key, const char* key_name, const char* label, int slk, UiKeyProc proc) {
  KA_add_fkey(CurrentList(), key, key_name, label, slk, proc);
}

void set_key_proc(int key, const char* key_name, const char* label, int row, int col, UiKeyProc proc) {
  KA_add_proc(CurrentList(), key, key_name, label, row, col, proc);
}

void KA_add_label(KA_LIST* list, const char* text, int row, int col, chtype attr) {
  KeyPtr binding = key_new();
  // KA_addkey removes no earlier entry for KEY_LABEL, so one list can hold several labels.
  binding->key = KEY_LABEL;
  StrNCopy(binding->key_name, "LABEL", sizeof binding->key_name - 1);
  key_set_label(binding.get(), row, col, text);
  binding->attr = attr;
  KA_addkey(list, std::move(binding));
}

void set_key_label(const char* text, int row, int col, chtype attr) {
  KA_add_label(CurrentList(), text, row, col, attr);
}

void set_key_entry(int key, const char* key_name, const char* label, int row, int col, const char* binding_name) {
  KeyPtr binding = key_new_proc(key, key_name, nullptr);
  StrNCopy(binding->binding_name, binding_name != nullptr ? binding_name : "", sizeof binding->binding_name - 1);
  if (label != nullptr) key_set_label(binding.get(), row, col, label);
  KA_addkey(CurrentList(), std::move(binding));
}

int set_key_alt(int key, int alt) {
  // The lookup also answers to alternative keys, so key may itself be one added earlier.
  KEY* binding = KA_findkey(CurrentList(), key);
  if (binding == nullptr) FatalError("set_key_alt() - key %s not used by this obion", CursesKeyName(key));
  return key_add_alt(binding, alt);
}

void set_key_help(int key, const char* text, const char* tag) {
  key_set_help(KA_findkey(CurrentList(), key), text, tag);
}

// Naming an alternative key removes the whole binding, its main key included.
int del_key(int key) { return KA_delkey(CurrentList(), key); }

void set_key_global(int key, int flag) {
  // Checked before flag is looked at, so taking a key off the global list also needs the current
  // object to have it bound.
  const KEY* binding = key_check(KA_findkey(CurrentList(), key));
  if (flag != 0) {
    if (g_global == nullptr) g_global = KA_new();
    // A copy, because the object's list keeps owning its own binding.
    KA_addkey(g_global.get(), key_copy(binding));
  } else {
    KA_delkey(g_global.get(), key);
  }
}
