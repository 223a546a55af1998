// Keyboard: key translation maps, key bindings and their labels.
//
// Every screen object (obion.h) owns a KEYMAP, which turns raw key codes
// into the codes its class understands (control characters into curses
// keys, curses keys into menu requests), and a KA_LIST, the ordered key
// bindings that tie a key to a procedure and may show a label for it: a soft
// label key or a text at a row and column of the object's window. The event
// handling translates each key through the object's map, then offers it to
// the bindings, then to the class.
//
// Ownership: maps, bindings and lists are made by the calls below and handed
// back as unique pointers; an object owns its map and list (km_attach and the
// set_* calls give them to the current object). Raw pointers passed in are
// borrowed for the call. Every entry point checks the record's magic; a bad
// record is a fatal error naming the record type and the source line.
// Process-wide state (the global key list), single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"

constexpr int KM_MAX_PAIRS = 70;   // pairs of a key map
constexpr int KEY_MAX_ALTS = 10;   // alternative keys of a binding
constexpr int KEY_LABEL_MAX = 79;  // characters of a label or help tag

// One translation: key -> translation. A pair whose key is 0 is free; a
// table of pairs ends with a pair whose key is 0.
struct KM_PAIR {
  int32_t key;
  int32_t translation;
};

struct KEYMAP {
  uint32_t magic = 0;  // KEYMAP_MAGIC
  int32_t count = 0;   // pairs in use, cleared pairs included
  KM_PAIR pairs[KM_MAX_PAIRS] = {};
};

struct KEY;
using KeyPtr = std::unique_ptr<KEY>;

// One key binding.
struct KEY {
  int32_t key = 0;  // KEY_LABEL for an entry that only shows a label; 0 none
  int32_t alt_keys[KEY_MAX_ALTS] = {};
  int32_t alt_count = 0;
  char label[KEY_LABEL_MAX + 1] = {};
  chtype saved_cells[KEY_LABEL_MAX + 1] = {};  // the cells under a shown label
  char key_name[10] = {};                       // such as "F2"
  int32_t enabled = 0;                          // only enabled bindings show labels
  UiKeyProc proc = nullptr;
  char help_tag[KEY_LABEL_MAX + 1] = {};
  std::string help_text;  // empty: none
  int32_t soft_label = 0;  // 1: the label is soft label slk_slot
  int32_t slk_slot = 0;
  int32_t row = 0, col = 0;  // place of an on-screen label in the window
  int32_t label_len = 0;     // characters drawn; 0: no on-screen label
  int32_t named_value = 0, named_extra = 0;
  char binding_name[32] = {};
  uint32_t magic = 0;  // KEY_MAGIC
  KeyPtr next;         // the next binding of the list
  chtype attr = 0;     // attribute of an on-screen label (0: none)
};

// The bindings of one object, in the order they were added.
struct KA_LIST {
  KeyPtr head;
  KEY* tail = nullptr;
  int32_t count = 0;

  KA_LIST() = default;
  KA_LIST(const KA_LIST&) = delete;
  KA_LIST& operator=(const KA_LIST&) = delete;
  ~KA_LIST();  // frees the chain one binding at a time
};

using KeymapPtr = std::unique_ptr<KEYMAP>;
using KeyListPtr = std::unique_ptr<KA_LIST>;

// ---- Record checks ----------------------------------------------------------------
// Return the record when its magic is right; otherwise the fatal error
// "Invalid KEYMAP structure passed" or "Fatal: KEY * structure passed was
// invalid", with the file and line of the check.
const KEYMAP* km_check_at(const KEYMAP* map, const char* file, int line);
const KEY* key_check_at(const KEY* key, const char* file, int line);
#define km_check(map) km_check_at((map), __FILE_NAME__, __LINE__)
#define key_check(key) key_check_at((key), __FILE_NAME__, __LINE__)

// ---- Key maps -----------------------------------------------------------------------

// An empty map.
KeymapPtr km_new(void);
// A map of the pairs, up to the pair whose key is 0 (at most 70 are taken).
KeymapPtr km_new_pairs(const KM_PAIR* pairs);
// Copies of the built-in maps: the menu-request map (menus, pick and
// check-box lists) and the general control-key map (every other class).
KeymapPtr km_new_menu(void);
KeymapPtr km_new_default(void);
KeymapPtr km_copy(const KEYMAP* map);
// Ends the map's life (the same as letting the pointer go).
void km_free(KeymapPtr map);
// The index of the key's pair among the pairs in use, or -1.
int km_find(const KEYMAP* map, int key);
// Clears the key's pair; the count stays. 0, or -1 when the key has none.
int km_delkey(KEYMAP* map, int key);
// Gives the key a translation: its own pair, else a free pair inside the
// pairs in use (never the first pair), else the pair at the count. 0, or -1
// when the map is full.
int km_setkey(KEYMAP* map, int key, int translation);
int km_count(const KEYMAP* map);
// The key after translation; chains resolve, at most 11 steps (a loop shows
// a status-line wait and gives the key reached). A key without a pair (and
// key 0) is itself.
int km_translate(const KEYMAP* map, int key);
// The object's map becomes `map` (the old one is freed).
void km_attach(OBION* ob, KeymapPtr map);
// The current object's map: set (the old one is freed) and read (NULL when
// it has none).
void km_set_current(KeymapPtr map);
KEYMAP* km_current(void);
// km_setkey and km_delkey on the current object's map.
int set_key_trans(int key, int translation);
int del_key_trans(int key);
// Lists the map's translations on the whole screen, a page at a time, and
// puts the screen back afterwards.
void km_display(const KEYMAP* map);

// ---- Bindings -------------------------------------------------------------------------

KeyPtr key_new(void);
// An enabled binding of the key to the procedure.
KeyPtr key_new_proc(int key, const char* key_name, UiKeyProc proc);
// An enabled binding without procedure; a soft label (the label text in
// slot `slk`) when slk is above 0.
KeyPtr key_new_entry(int key, const char* key_name, const char* label, int slk, const char* binding_name,
                     const char* help_text, const char* help_tag);
// A copy without a next binding.
KeyPtr key_copy(const KEY* key);
void key_free(KeyPtr key);
// Row, column and text (79 characters at most; its length becomes the
// label length when a text is given); the binding is enabled.
void key_set_label(KEY* key, int row, int col, const char* text);
// Row, column and label length; the binding is enabled.
void key_set_pos(KEY* key, int row, int col, int length);
// A copy of the help text (none for NULL) and the help tag.
void key_set_help(KEY* key, const char* text, const char* tag);
// 0, or -1 when the binding has 10 alternatives already.
int key_add_alt(KEY* key, int alt);
// 1 when the key is the binding's own or one of its alternatives, else 0
// (key 0 answers nothing).
int key_matches(const KEY* key, int code);

// ---- Lists of bindings ------------------------------------------------------------

KeyListPtr KA_new(void);
// A copy of the global key list, or an empty list.
KeyListPtr KA_new_default(void);
// A copy with copies of every binding (NULL copies to an empty list).
KeyListPtr KA_copy(const KA_LIST* list);
void KA_free(KeyListPtr list);
// The first binding that answers the key, or NULL. The binding stays the
// list's.
KEY* KA_findkey(KA_LIST* list, int key);
// Removes and frees the first binding that answers the key: 0, or -1.
int KA_delkey(KA_LIST* list, int key);
// Appends the binding, first removing one that answers its key (unless that
// key is KEY_LABEL). A list whose tail is not its last binding is the fatal
// error "debug: in KA_addkey(): KA_lastkey() != ka->tail".
void KA_addkey(KA_LIST* list, KeyPtr key);
// -1 when no binding answers the key; else removes it, appends the new one
// and returns 0.
int KA_replacekey(KA_LIST* list, int key, KeyPtr binding);
int KA_count(const KA_LIST* list);

// Named bindings: no key code, found by name.
KEY* KA_findname(KA_LIST* list, const char* name);
int KA_delname(KA_LIST* list, const char* name);
KeyPtr key_new_named(const char* name, int value, UiKeyProc proc, int extra);
// Appends a named binding (replacing one of the same name).
void KA_add_named(KA_LIST* list, const char* name, int value, UiKeyProc proc, int extra);
// One row of a table of named bindings; the table ends with a row without name.
struct KA_NAMED_ROW {
  int value;
  const char* name;
  UiKeyProc proc;
  int extra;
};
// A copy of the global key list plus the rows.
KeyListPtr KA_from_named_table(const KA_NAMED_ROW* rows);
// Appends a key_new_entry binding.
void KA_add_entry(KA_LIST* list, int key, const char* key_name, const char* label, int slk,
                  const char* binding_name, const char* help_text, const char* help_tag);
// One row of a table of bindings; the table ends with key 0.
struct KA_ROW {
  int key;
  const char* label;
  const char* key_name;
  const char* binding_name;
  int slk;
  const char* help_text;
  const char* help_tag;
};
// A copy of the global key list plus a KA_add_entry binding per row.
KeyListPtr KA_from_table(const KA_ROW* rows);

// ---- Binding keys on the current object --------------------------------------------
// The current object is the one being prepared or run (ObionCurrent); its key
// list is made, as a copy of the global list, when it has none.

// A binding with a soft label: set_fkey(KEY_F(2), "F2", "F2-Keys", 2, proc).
void set_fkey(int key, const char* key_name, const char* label, int slk, UiKeyProc proc);
// A binding whose label, when not empty, is drawn at (row, col) of the
// object's window.
void set_key_proc(int key, const char* key_name, const char* label, int row, int col, UiKeyProc proc);
// A KEY_LABEL entry named "LABEL" that only draws the text.
void set_key_label(const char* text, int row, int col, chtype attr);
// The same on a given list.
void KA_add_label(KA_LIST* list, const char* text, int row, int col, chtype attr);
// set_fkey and set_key_proc on a given list (an object's own, when the
// object being bound is not the current one).
void KA_add_fkey(KA_LIST* list, int key, const char* key_name, const char* label, int slk, UiKeyProc proc);
void KA_add_proc(KA_LIST* list, int key, const char* key_name, const char* label, int row, int col,
                 UiKeyProc proc);
// A binding without procedure whose label is drawn at (row, col).
void set_key_entry(int key, const char* key_name, const char* label, int row, int col, const char* binding_name);
// key_add_alt on the key's binding; a key the object has not bound is the
// fatal error "set_key_alt() - key <name> not used by this obion".
int set_key_alt(int key, int alt);
// key_set_help on the key's binding (a key not bound: the fatal error of key_check).
void set_key_help(int key, const char* text, const char* tag);
// KA_delkey on the object's list.
int del_key(int key);
// flag 1: a copy of the object's binding of the key goes into the global
// key list (replacing a global binding of the key); objects made later start
// with it. flag 0: the key leaves the global list. A key the object has not
// bound is the fatal error of key_check.
void set_key_global(int key, int flag);
// The current object's key list.
KA_LIST* KA_current(void);
// The global key list (NULL until set_key_global first adds a key).
KA_LIST* KA_global(void);
// Test seam: forgets the global key list.
void KA_global_reset(void);

// ---- Labels ---------------------------------------------------------------------------
// On focus changes, cancel and exit (window NULL: the base window). Drawing
// saves the cells under each on-screen label; erasing writes them back and
// blanks the soft labels.
void draw_key_labels(KA_LIST* list, WINFO* window);
void erase_key_labels(KA_LIST* list, WINFO* window);
