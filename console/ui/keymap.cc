// Key maps: the two built-in maps, pairs, translation, and the maps of the
// current object.
#include <cstring>

#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "runtime/logger.h"

namespace {

// Chains are followed for at most this many translations.
constexpr int kMaxTranslations = 11;

// The general control-key map of every class but menus.
const KM_PAIR kGeneralMap[] = {
    {4, KEY_NPAGE},  {6, KEY_NPAGE},  {14, KEY_NPAGE}, {21, KEY_PPAGE}, {2, KEY_PPAGE},
    {16, KEY_PPAGE}, {8, KEY_LEFT},   {10, KEY_DOWN},  {11, KEY_UP},    {12, KEY_RIGHT},
    {5, KEY_END},    {15, KEY_HOME},  {26, KEY_F(1)},  {0, 0},
};

// The menu-request map of menus, pick lists and check-box lists.
const KM_PAIR kMenuMap[] = {
    {17, 'q'},
    {14, REQ_NEXT_ITEM},
    {16, REQ_PREV_ITEM},
    {KEY_HOME, REQ_FIRST_ITEM},
    {KEY_A1, REQ_FIRST_ITEM},
    {KEY_LL, REQ_LAST_ITEM},
    {KEY_END, REQ_LAST_ITEM},
    {KEY_C1, REQ_LAST_ITEM},
    {8, KEY_LEFT},
    {KEY_LEFT, REQ_LEFT_ITEM},
    {KEY_RIGHT, REQ_RIGHT_ITEM},
    {KEY_UP, REQ_UP_ITEM},
    {KEY_DOWN, REQ_DOWN_ITEM},
    {10, KEY_DOWN},
    {11, KEY_UP},
    {21, REQ_SCR_ULINE},
    {4, REQ_SCR_DLINE},
    {6, REQ_SCR_DPAGE},
    {KEY_NPAGE, REQ_SCR_DPAGE},
    {KEY_C3, REQ_SCR_DPAGE},
    {2, REQ_SCR_UPAGE},
    {KEY_PPAGE, REQ_SCR_UPAGE},
    {KEY_A3, REQ_SCR_UPAGE},
    {24, REQ_CLEAR_PATTERN},
    {1, REQ_NEXT_MATCH},
    {26, REQ_PREV_MATCH},
    {3, KEY_CANCEL},
    {27, KEY_CANCEL},
    {0, 0},
};

// The current object's map; NULL when there is none.
KEYMAP* CurrentMap() {
  // The object keeps ownership; callers get a borrowed pointer that ends when km_attach replaces
  // the map.
  OBION* ob = ObionCurrent();
  return ob != nullptr ? ob->keymap.get() : nullptr;
}

}  // namespace

const KEYMAP* km_check_at(const KEYMAP* map, const char* file, int line) {
  if (map == nullptr || map->magic != KEYMAP_MAGIC)
    FatalError("Invalid KEYMAP structure passed\nFile: %s\tLine: %d", file, line);
  return map;
}

KeymapPtr km_new(void) {
  auto map = std::make_unique<KEYMAP>();
  map->magic = KEYMAP_MAGIC;
  return map;
}

KeymapPtr km_new_pairs(const KM_PAIR* pairs) {
  KeymapPtr map = km_new();
  // Copying stops at the first pair with key 0 or at KM_MAX_PAIRS, whichever comes first; pairs
  // beyond the limit are dropped. NULL gives an empty map.
  for (int i = 0; pairs != nullptr && i < KM_MAX_PAIRS && pairs[i].key != 0; ++i) {
    map->pairs[i] = pairs[i];
    map->count = i + 1;
  }
  return map;
}

KeymapPtr km_new_menu(void) { return km_new_pairs(kMenuMap); }

KeymapPtr km_new_default(void) { return km_new_pairs(kGeneralMap); }

KeymapPtr km_copy(const KEYMAP* map) {
  km_check(map);
  auto copy = std::make_unique<KEYMAP>(*map);
  return copy;
}

void km_free(KeymapPtr map) {
  if (map != nullptr) km_check(map.get());
}

int km_find(const KEYMAP* map, int key) {
  km_check(map);
  // The first match wins. Key 0 finds a pair emptied by km_delkey, which km_setkey uses to look
  // for room.
  for (int i = 0; i < map->count && i < KM_MAX_PAIRS; ++i)
    if (map->pairs[i].key == key) return i;
  return -1;
}

int km_delkey(KEYMAP* map, int key) {
  int i = km_find(map, key);
  if (i < 0 || key == 0) return -1;
  // The pair is emptied in place and the count stays, so later pairs keep their index and km_count
  // still includes it.
  map->pairs[i] = KM_PAIR{0, 0};
  return 0;
}

int km_setkey(KEYMAP* map, int key, int translation) {
  int i = key != 0 ? km_find(map, key) : -1;
  if (i < 0) {
    // A free pair inside the pairs in use, but never the first one: then
    // the pair at the count.
    i = km_find(map, 0);
    // Covers both no free pair (-1) and a free first pair (0). With 5 pairs in use and index 2
    // free, index 2 is reused; with none free, the new pair goes to index 5 and the count becomes
    // 6.
    if (i <= 0) i = map->count;
    if (i >= KM_MAX_PAIRS) return -1;
    if (i == map->count) ++map->count;
  }
  map->pairs[i] = KM_PAIR{key, translation};
  return 0;
}

int km_count(const KEYMAP* map) {
  km_check(map);
  return map->count;
}

int km_translate(const KEYMAP* map, int key) {
  km_check(map);
  // Follows the chain until a key has no pair: in the menu map 10 gives KEY_DOWN, which gives
  // REQ_DOWN_ITEM, and that is returned.
  for (int steps = 0;; ++steps) {
    // Key 0 would find the free pairs.
    int i = key != 0 ? km_find(map, key) : -1;
    if (i < 0) return key;
    // Tested after the lookup, so a chain of exactly 11 translations ends normally. For two keys
    // mapped to each other the twelfth hit is reported, and the key reached by then is returned.
    if (steps == kMaxTranslations) {
      StatusMsgWait("km_translate: infinite loop in keyboard translations (key: %d)", key);
      return key;
    }
    key = map->pairs[i].translation;
  }
}

void km_attach(OBION* ob, KeymapPtr map) {
  OBION_CHECK(ob);
  if (map != nullptr) km_check(map.get());
  // Frees the object's previous map; passing NULL leaves the object without one.
  ob->keymap = std::move(map);
}

void km_set_current(KeymapPtr map) {
  OBION* ob = ObionCurrent();
  // Without a current object the map is simply freed on return.
  if (ob != nullptr) km_attach(ob, std::move(map));
}

KEYMAP* km_current(void) { return CurrentMap(); }

int set_key_trans(int key, int translation) {
  OBION* ob = ObionCurrent();
  if (ob == nullptr) return -1;
  // The map is made on first use, so an object without one can still take a translation; the first
  // pair then lands at index 0.
  if (ob->keymap == nullptr) ob->keymap = km_new();
  return km_setkey(ob->keymap.get(), key, translation);
}

int del_key_trans(int key) {
  KEYMAP* map = CurrentMap();
  // Unlike set_key_trans, this makes no map: -1 stands for no object, no map or no such pair.
  return map != nullptr ? km_delkey(map, key) : -1;
}
