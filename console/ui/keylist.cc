// Key bindings and the lists that hold them.
#include <cstring>

#include "console/ui/keyboard.h"
#include "console/ui/winlib3.h"
#include "runtime/strings.h"

namespace {

// A NULL source is copied as the empty string, and the limit handed to StrNCopy is one less than
// the buffer size.
void CopyText(char* dst, size_t size, const char* src) {
  StrNCopy(dst, src != nullptr ? src : "", static_cast<int>(size) - 1);
}

// Unlinks the binding after `prev` (the head when prev is NULL) and hands it
// back; the tail follows when it was the last.
KeyPtr Unlink(KA_LIST* list, KEY* prev) {
  // The caller must know that a binding stands at this link, because gone->next is read without a
  // test. Working on the link by reference lets the head and a middle binding share one path.
  KeyPtr& link = prev != nullptr ? prev->next : list->head;
  KeyPtr gone = std::move(link);
  link = std::move(gone->next);
  // With A, B, C in the list and prev at B, C goes, the tail becomes B and the count drops from 3
  // to 2. Removing the sole binding sets the tail to NULL, which is what Append expects of an
  // empty list.
  if (list->tail == gone.get()) list->tail = prev;
  --list->count;
  return gone;
}

// The binding before the first that satisfies `match`; *found says whether
// one did.
template <typename Match>
KEY* FindBefore(KA_LIST* list, Match match, bool* found) {
  KEY* prev = nullptr;
  for (KEY* k = list->head.get(); k != nullptr; prev = k, k = k->next.get()) {
    key_check(k);
    if (match(k)) {
      *found = true;
      return prev;
    }
  }
  *found = false;
  // NULL is also the answer when the head itself matches, so callers must test *found and not the
  // pointer.
  return nullptr;
}

// Walks the whole chain to prove that the tail is right before linking, so each append costs time
// in proportion to the list's length. Duplicates are not looked for here; KA_addkey and
// KA_add_named remove them first.
void Append(KA_LIST* list, KeyPtr key) {
  KEY* last = nullptr;
  for (KEY* k = list->head.get(); k != nullptr; k = k->next.get()) last = k;
  if (last != list->tail) FatalError("debug: in KA_addkey(): KA_lastkey() != ka->tail");
  KEY* raw = key.get();
  // Anything still chained behind the binding is freed here, so that exactly one binding is added
  // and the count stays true.
  raw->next.reset();
  if (last == nullptr) list->head = std::move(key);
  else last->next = std::move(key);
  list->tail = raw;
  ++list->count;
}

}  // namespace

KA_LIST::~KA_LIST() {
  // One binding at a time, so that a long chain is not freed recursively.
  while (head != nullptr) head = std::move(head->next);
}

const KEY* key_check_at(const KEY* key, const char* file, int line) {
  if (key == nullptr || key->magic != KEY_MAGIC) UiInvalidRecord("KEY", file, line);
  return key;
}

// ---- Bindings -------------------------------------------------------------------------

KeyPtr key_new(void) {
  // The magic number is what key_check tests, so a KEY made without this function is refused by
  // the other key functions.
  auto key = std::make_unique<KEY>();
  key->magic = KEY_MAGIC;
  return key;
}

KeyPtr key_new_proc(int code, const char* key_name, UiKeyProc proc) {
  KeyPtr key = key_new();
  key->key = code;
  CopyText(key->key_name, sizeof key->key_name, key_name);
  key->proc = proc;
  key->enabled = 1;
  return key;
}

KeyPtr key_new_entry(int code, const char* key_name, const char* label, int slk, const char* binding_name,
                     const char* help_text, const char* help_tag) {
  // The procedure stays NULL, and label_len is not set here: key_set_label or key_set_pos gives
  // the length that on-screen drawing needs. A slk of 0 or less means no soft label.
  KeyPtr key = key_new_proc(code, key_name, nullptr);
  CopyText(key->label, sizeof key->label, label);
  if (slk > 0) {
    key->soft_label = 1;
    key->slk_slot = slk;
  }
  CopyText(key->binding_name, sizeof key->binding_name, binding_name);
  key_set_help(key.get(), help_text, help_tag);
  return key;
}

KeyPtr key_copy(const KEY* key) {
  key_check(key);
  // The next link is deliberately not taken over, so the copy belongs to no list. The saved cells
  // do come along with the label's place and length.
  KeyPtr copy = key_new();
  copy->key = key->key;
  memcpy(copy->alt_keys, key->alt_keys, sizeof copy->alt_keys);
  copy->alt_count = key->alt_count;
  memcpy(copy->label, key->label, sizeof copy->label);
  memcpy(copy->saved_cells, key->saved_cells, sizeof copy->saved_cells);
  memcpy(copy->key_name, key->key_name, sizeof copy->key_name);
  copy->enabled = key->enabled;
  copy->proc = key->proc;
  memcpy(copy->help_tag, key->help_tag, sizeof copy->help_tag);
  copy->help_text = key->help_text;
  copy->soft_label = key->soft_label;
  copy->slk_slot = key->slk_slot;
  copy->row = key->row;
  copy->col = key->col;
  copy->label_len = key->label_len;
  copy->named_value = key->named_value;
  copy->named_extra = key->named_extra;
  memcpy(copy->binding_name, key->binding_name, sizeof copy->binding_name);
  copy->attr = key->attr;
  return copy;
}

void key_free(KeyPtr key) {
  // A non-NULL binding is checked while it still exists; it is freed when the parameter goes out
  // of scope.
  if (key != nullptr) key_check(key.get());
}

void key_set_label(KEY* key, int row, int col, const char* text) {
  key_check(key);
  key->row = row;
  key->col = col;
  // NULL text moves the label but keeps its old text and length.
  if (text != nullptr) {
    CopyText(key->label, sizeof key->label, text);
    // Measured on the stored copy, not on the argument, so a text cut to fit gets the length of
    // what was kept.
    key->label_len = static_cast<int32_t>(strlen(key->label));
  }
  key->enabled = 1;
}

void key_set_pos(KEY* key, int row, int col, int length) {
  key_check(key);
  key->row = row;
  key->col = col;
  // Clamped to 0..KEY_LABEL_MAX, so -3 becomes 0. The label text is untouched; at length 0
  // EachLabel skips an on-screen label.
  key->label_len = length < 0 ? 0 : (length > KEY_LABEL_MAX ? KEY_LABEL_MAX : length);
  key->enabled = 1;
}

void key_set_help(KEY* key, const char* text, const char* tag) {
  key_check(key);
  key->help_text = text != nullptr ? text : "";
  CopyText(key->help_tag, sizeof key->help_tag, tag);
}

int key_add_alt(KEY* key, int alt) {
  key_check(key);
  // A full table refuses the code with -1 and leaves the binding unchanged.
  if (key->alt_count >= KEY_MAX_ALTS) return -1;
  key->alt_keys[key->alt_count++] = alt;
  return 0;
}

int key_matches(const KEY* key, int code) {
  key_check(key);
  // Code 0 matches nothing, which keeps the bindings of key_new_named, whose code is 0, out of
  // searches by key.
  if (code == 0) return 0;
  if (key->key == code) return 1;
  for (int i = 0; i < key->alt_count && i < KEY_MAX_ALTS; ++i)
    if (key->alt_keys[i] == code) return 1;
  return 0;
}

// ---- Lists -------------------------------------------------------------------------------

KeyListPtr KA_new(void) { return std::make_unique<KA_LIST>(); }

KeyListPtr KA_copy(const KA_LIST* list) {
  KeyListPtr copy = KA_new();
  if (list == nullptr) return copy;
  // Append is used instead of KA_addkey so that the order is kept and no binding pushes out
  // another with the same code.
  for (const KEY* k = list->head.get(); k != nullptr; k = k->next.get()) Append(copy.get(), key_copy(k));
  return copy;
}

void KA_free(KeyListPtr list) { list.reset(); }

KEY* KA_findkey(KA_LIST* list, int code) {
  if (list == nullptr) return nullptr;
  // The first match in list order wins, by main or alternative code; a disabled binding is
  // returned too.
  for (KEY* k = list->head.get(); k != nullptr; k = k->next.get())
    if (key_matches(k, code)) return k;
  return nullptr;
}

int KA_delkey(KA_LIST* list, int code) {
  if (list == nullptr) return -1;
  bool found = false;
  // Only the first match goes, and it goes whole: a binding with code 10 and alternative 13 is
  // removed by code 13 as well.
  KEY* prev = FindBefore(list, [code](const KEY* k) { return key_matches(k, code) != 0; }, &found);
  if (!found) return -1;
  Unlink(list, prev);
  return 0;
}

void KA_addkey(KA_LIST* list, KeyPtr key) {
  if (list == nullptr || key == nullptr) return;
  key_check(key.get());
  // An earlier binding that answers to the new main code is dropped first, while KEY_LABEL
  // bindings may occur many times in one list.
  if (key->key != KEY_LABEL) KA_delkey(list, key->key);
  Append(list, std::move(key));
}

int KA_replacekey(KA_LIST* list, int code, KeyPtr binding) {
  // When nothing answers to the code, the new binding is not added and is freed on return.
  // Otherwise it goes to the end of the list, not to the old one's place.
  if (KA_delkey(list, code) != 0) return -1;
  KA_addkey(list, std::move(binding));
  return 0;
}

int KA_count(const KA_LIST* list) { return list != nullptr ? list->count : 0; }

// ---- Named bindings ------------------------------------------------------------------

KEY* KA_findname(KA_LIST* list, const char* name) {
  if (list == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  for (KEY* k = list->head.get(); k != nullptr; k = k->next.get()) {
    key_check(k);
    // Comparing at most the characters the field can hold lets an overlong name still find the
    // binding stored under its cut form. An empty name is refused above because it would match
    // bindings that have no name.
    if (strncmp(k->binding_name, name, sizeof k->binding_name - 1) == 0) return k;
  }
  return nullptr;
}

int KA_delname(KA_LIST* list, const char* name) {
  if (list == nullptr || name == nullptr || name[0] == '\0') return -1;
  bool found = false;
  KEY* prev = FindBefore(
      list, [name](const KEY* k) { return strncmp(k->binding_name, name, sizeof k->binding_name - 1) == 0; },
      &found);
  if (!found) return -1;
  Unlink(list, prev);
  return 0;
}

KeyPtr key_new_named(const char* name, int value, UiKeyProc proc, int extra) {
  // Code 0 and an empty key name make this a binding to be found by KA_findname only.
  KeyPtr key = key_new_proc(0, "", proc);
  CopyText(key->binding_name, sizeof key->binding_name, name);
  key->named_value = value;
  key->named_extra = extra;
  return key;
}

void KA_add_named(KA_LIST* list, const char* name, int value, UiKeyProc proc, int extra) {
  if (list == nullptr) return;
  // The last definition of a name wins and moves to the end: adding a=1, b=2, a=3 leaves b=2, a=3.
  KA_delname(list, name);
  Append(list, key_new_named(name, value, proc, extra));
}

KeyListPtr KA_from_named_table(const KA_NAMED_ROW* rows) {
  // Rows are added to the default list, so a row replaces a default binding of the same name. NULL
  // rows give the default list alone.
  KeyListPtr list = KA_new_default();
  for (const KA_NAMED_ROW* r = rows; r != nullptr && r->name != nullptr && r->name[0] != '\0'; ++r)
    KA_add_named(list.get(), r->name, r->value, r->proc, r->extra);
  return list;
}

void KA_add_entry(KA_LIST* list, int code, const char* key_name, const char* label, int slk,
                  const char* binding_name, const char* help_text, const char* help_tag) {
  KA_addkey(list, key_new_entry(code, key_name, label, slk, binding_name, help_text, help_tag));
}

KeyListPtr KA_from_table(const KA_ROW* rows) {
  KeyListPtr list = KA_new_default();
  // A row with key 0 ends the table. Since rows pass through KA_addkey, a later row replaces an
  // earlier one with the same code, except for KEY_LABEL rows.
  for (const KA_ROW* r = rows; r != nullptr && r->key != 0; ++r)
    KA_add_entry(list.get(), r->key, r->key_name, r->label, r->slk, r->binding_name, r->help_text, r->help_tag);
  return list;
}
