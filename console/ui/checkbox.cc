// Check-box lists: items bound to bits, the class initialiser and set-up on
// the menu class, the keys and the messages.
#include "console/ui/checkbox.h"

#include <cstring>
#include <string>

#include "console/ui/fshow.h"
#include "console/ui/keyboard.h"
#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/strings.h"

namespace {

// Keeps lists of marks in step with the variables they are bound to and runs them on top of the
// menu class. CheckboxNew makes a list current, the adding calls append items to it, and loading
// the object builds a curses menu from them, so items must be added before that. Keys go to
// CheckboxDriver, which changes items through Toggle or passes the key to MenuDriver; most
// messages end in MenuMsgHandler. A change to an item covers the bit in the variable, the mark in
// the text and the state, and these must stay in agreement.
constexpr const char* kDefaultDescription = "Type <SPACEBAR> or 'x' to select or deselect item";
constexpr int kDefaultPlace = 5;
constexpr size_t kPrefixLen = 4;

CHECKBOX* g_current = nullptr;
bool g_registered = false;

// The default case serves width 4, since Add refuses widths other than 1, 2 and 4.
uint32_t ReadVar(const CHECKBOX_ITEM* it) {
  switch (it->width) {
    case 1:
      return *static_cast<const uint8_t*>(it->var);
    case 2:
      return *static_cast<const uint16_t*>(it->var);
    default:
      return *static_cast<const uint32_t*>(it->var);
  }
}

void WriteVar(CHECKBOX_ITEM* it, uint32_t value) {
  switch (it->width) {
    case 1:
      *static_cast<uint8_t*>(it->var) = static_cast<uint8_t>(value);
      break;
    case 2:
      *static_cast<uint16_t*>(it->var) = static_cast<uint16_t>(value);
      break;
    default:
      *static_cast<uint32_t*>(it->var) = value;
      break;
  }
}

// Changes one byte in place, so the same code serves "[ ] " and "( ) ". The curses item points at
// this buffer, so the mark appears at the next redraw.
void ShowMark(CHECKBOX_ITEM* it, bool on) { it->text[1] = on ? 'x' : ' '; }

CHECKBOX_ITEM* Add(const char* label, void* var, int width, uint32_t bit, CheckboxProc proc,
                   const char* description) {
  CHECKBOX* list = g_current;
  if (list == nullptr || var == nullptr || (width != 1 && width != 2 && width != 4)) return nullptr;
  // rows comes from max_items, so a list made with 0 or less takes no items.
  if (static_cast<int>(list->items.size()) >= list->rows) return nullptr;
  // Each item has its own allocation, so its address holds while the vector grows; callers and the
  // curses menu keep pointers to it.
  auto it = std::make_unique<CHECKBOX_ITEM>();
  it->var = var;
  it->byte_var = width == 1 ? static_cast<uint8_t*>(var) : nullptr;
  it->width = width;
  it->bit = bit;
  it->proc = proc;
  // Any bit of the mask counts as selected: with mask 6 and variable 4 the state is 1, and the
  // first toggle clears both bits, leaving 0.
  it->state = (ReadVar(it.get()) & bit) != 0 ? 1 : 0;
  const char* prefix = list->radio ? (it->state ? "(x) " : "( ) ") : (it->state ? "[x] " : "[ ] ");
  std::string text = std::string(prefix) + (label != nullptr ? label : "");
  // An 80-character label makes 84 with its prefix and is cut to 78; the blank and the NUL then
  // fill the 80 bytes of text exactly.
  if (text.size() > static_cast<size_t>(CHECKBOX_TEXT_MAX)) text.resize(CHECKBOX_TEXT_MAX);
  text += ' ';
  memcpy(it->text, text.c_str(), text.size() + 1);
  StrNCopy(it->description, description != nullptr ? description : kDefaultDescription, CHECKBOX_DESC_MAX);
  list->items.push_back(std::move(it));
  return list->items.back().get();
}

CHECKBOX* ListOf(void* data) { return static_cast<CHECKBOX*>(data); }

int CurrentIndex(CHECKBOX* list) {
  ITEM* item = list->menu != nullptr ? current_item(list->menu) : nullptr;
  int index = item != nullptr ? item_index(item) : -1;
  return index >= 0 && index < static_cast<int>(list->items.size()) ? index : -1;
}

// The selected item of a radio list: the first with state 1, else 0.
int Selected(const CHECKBOX* list) {
  for (size_t i = 0; i < list->items.size(); ++i)
    if (list->items[i]->state) return static_cast<int>(i);
  return 0;
}

void Redraw(CHECKBOX* list) {
  MENU_INFO* info = MenuInfo(list->menu);
  if (info != nullptr && info->posted) MenuShow(list->menu);
}

void Toggle(CHECKBOX* list) {
  int index = CurrentIndex(list);
  if (index < 0) return;
  CHECKBOX_ITEM* it = list->items[static_cast<size_t>(index)].get();
  if (!list->radio) {
    CheckboxItemToggle(it);
    // The procedure runs after the change, so it sees the new value in the variable; a second
    // toggle undoes it.
    if (it->proc != nullptr && it->proc(it) == -1) CheckboxItemToggle(it);  // vetoed
  } else {
    // Remembers the selected item, since the loop below wipes all states and a veto has to bring
    // it back.
    int before = -1;
    for (size_t i = 0; i < list->items.size() && before < 0; ++i)
      if (list->items[i]->state) before = static_cast<int>(i);
    for (auto& other : list->items) {
      ShowMark(other.get(), false);
      other->state = 0;
      // The whole variable is zeroed, not just the item's bit, so a radio item's variable keeps no
      // other flags.
      WriteVar(other.get(), 0);
    }
    // Takes effect even on the item that was already selected, because the loop has just reset its
    // state to 0.
    CheckboxItemSet(it);
    if (it->proc != nullptr && it->proc(it) == -1) {
      CheckboxItemClear(it);
      if (before >= 0) CheckboxItemSet(list->items[static_cast<size_t>(before)].get());
    }
  }
  Redraw(list);
}

void FreeList(CHECKBOX* list) {
  if (g_current == list) g_current = nullptr;
  // A plain unique_ptr, not a CheckboxPtr: the latter's deleter would call this function again.
  std::unique_ptr<CHECKBOX> owned(list);
}

}  // namespace

void CheckboxDeleter::operator()(CHECKBOX* list) const {
  if (list == nullptr) return;
  // The menu goes first, because its items still point at the texts held in the list.
  if (list->menu != nullptr) MenuFreeAll(list->menu);
  FreeList(list);
}

CheckboxPtr CheckboxNew(const char* title, int max_items, int radio) {
  if (!g_registered) {
    Obion("class_checkbox", "subclass_none", CheckboxMsgHandler, CheckboxDriver, CheckboxClassLoad);
    g_registered = true;
  }
  CheckboxPtr list(new CHECKBOX);
  StrNCopy(list->title, title != nullptr ? title : "", CHECKBOX_TITLE_MAX);
  list->radio = radio != 0 ? 1 : 0;
  list->rows = max_items > 0 ? max_items : 0;
  list->cols = 1;
  list->loaded = 1;
  // Only a plain pointer is kept here; the caller owns the list, and FreeList clears the pointer
  // when the list goes.
  g_current = list.get();
  return list;
}

CHECKBOX* CheckboxCurrent(void) { return g_current; }

CHECKBOX_ITEM* CheckboxAddItem(const char* label, uint8_t* var, CheckboxProc proc) {
  return Add(label, var, 1, 1, proc, nullptr);
}

CHECKBOX_ITEM* CheckboxAddInt(const char* label, int32_t* var, CheckboxProc proc) {
  return Add(label, var, 4, 1, proc, nullptr);
}

CHECKBOX_ITEM* CheckboxAddBit(const char* label, int32_t* var, uint32_t bit) {
  return Add(label, var, 4, bit, nullptr, nullptr);
}

CHECKBOX_ITEM* CheckboxAddVar(const char* label, void* var, int width, CheckboxProc proc,
                              const char* description) {
  return Add(label, var, width, 1, proc, description);
}

void CheckboxItemSet(CHECKBOX_ITEM* it) {
  // The state decides, not the variable: a value the application changed after the item was added
  // is not noticed here.
  if (it == nullptr || it->state) return;
  WriteVar(it, ReadVar(it) | it->bit);
  ShowMark(it, true);
  it->state = 1;
}

void CheckboxItemClear(CHECKBOX_ITEM* it) {
  if (it == nullptr || !it->state) return;
  WriteVar(it, ReadVar(it) & ~it->bit);
  ShowMark(it, false);
  it->state = 0;
}

void CheckboxItemToggle(CHECKBOX_ITEM* it) {
  if (it == nullptr) return;
  if (it->state)
    CheckboxItemClear(it);
  else
    CheckboxItemSet(it);
}

int CheckboxClassLoad(OBION* ob, void* data) {
  OBION_CHECK(ob);
  CHECKBOX* list = ListOf(data);
  if (list == nullptr) return -1;
  km_attach(ob, km_new_menu());
  std::vector<ITEM*> items;
  for (auto& it : list->items) {
    ITEM* item = new_item(it->text, it->description);
    if (item == nullptr) break;
    items.push_back(item);
  }
  // A failed new_item ends the loop early, so the sizes differ and no menu is made from a partial
  // list.
  MENU* menu = items.size() == list->items.size() ? MenuNew(items) : nullptr;
  if (menu == nullptr) {
    for (ITEM* item : items) free_item(item);
    FatalError("Fatal error - creating checkbox \"%s\"", list->title);
  }
  list->menu = menu;
  ob->menu = menu;
  ob->data = list;
  ob->options |= OB_FREE_ON_END;
  CheckboxSetup(ob, list);
  return 0;
}

void CheckboxSetup(OBION* ob, CHECKBOX* list) {
  OBION_CHECK(ob);
  MENU* menu = list->menu;
  MENU_INFO* info = MENU_CHECK(menu);
  if (ob->keys == nullptr) ob->keys = KA_new_default();
  if (list->options & CHECKBOX_HELP)
    KA_add_fkey(ob->keys.get(), KEY_F(1), "F1", "F1-Help", 1, CheckboxHelpKey);
  // The int{} forms give the braced list a single element type, which the loop needs. 20 is
  // Ctrl-T.
  for (int key : {int{' '}, int{'x'}, 20}) km_setkey(ob->keymap.get(), key, REQ_TOGGLE_ITEM);
  // Options before the format: curses links the items when the format is set.
  menu_opts_on(menu, O_ONEVALUE | O_NONCYCLIC);
  menu_opts_off(menu, O_SHOWDESC | O_ROWMAJOR);
  set_menu_mark(menu, " ");
  set_menu_format(menu, list->rows > 0 ? list->rows : 1, list->cols > 0 ? list->cols : 1);
  MenuSetTitle(menu, list->title);
  // A negative geometry value means not preset and gives 5; a preset 0 is kept.
  info->row = ob->geometry[OB_GEOM_MENU_ROW] >= 0 ? ob->geometry[OB_GEOM_MENU_ROW] : kDefaultPlace;
  info->col = ob->geometry[OB_GEOM_MENU_COL] >= 0 ? ob->geometry[OB_GEOM_MENU_COL] : kDefaultPlace;
  MenuDisplay(menu);
}

int CheckboxDriver(OBION* ob, void* data, int key) {
  CHECKBOX* list = ListOf(data);
  if (list == nullptr || list->menu == nullptr) return EVENT_NOT_HANDLED;
  switch (key) {
    case KEY_CANCEL:
      ClearStatusLine();
      return EVENT_CANCELED;
    case REQ_TOGGLE_ITEM:
      Toggle(list);
      return EVENT_HANDLED;
    case 13:
    case KEY_ENTER:
      ClearStatusLine();
      // In a radio list Return ends only on the selected item: with item 2 selected, Return on
      // item 4 moves the selection there, and a second Return leaves.
      if (!list->radio || CurrentIndex(list) == Selected(list)) return EVENT_OB_TERMINATE;
      Toggle(list);  // Return on another item of a radio list selects it
      return EVENT_HANDLED;
    default:
      return MenuDriver(ob, list->menu, key);
  }
}

int CheckboxHelpKey(OBION* ob, void* /*list*/, int /*key*/) {
  SendMsg(OBION_CHECK(ob), M_HELP, 0, nullptr);
  return EVENT_HANDLED;
}

int CheckboxMsgHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr) {
  CHECKBOX* list = ListOf(data);
  // Once M_DESTROY has cleared the object's data, a repeated one ends here and frees nothing
  // twice.
  if (list == nullptr || list->menu == nullptr) return msg == M_DESTROY ? MSG_RECEIVED : MSG_UNRECOGNIZED;
  switch (msg) {
    case M_DISPLAY:
      if (list->radio && !list->items.empty()) {
        ITEM** items = menu_items(list->menu);
        // Puts the cursor on the selected radio item before the menu handler, called at the end,
        // displays the menu.
        if (items != nullptr) set_current_item(list->menu, items[Selected(list)]);
      }
      break;
    case M_DESTROY: {
      // The menu is destroyed while the list still exists, then the object's pointers are cleared,
      // and only then is the list freed; list must not be used after that.
      int answer = MenuMsgHandler(ob, list->menu, M_DESTROY, arg, ptr);
      list->menu = nullptr;
      if (ob != nullptr) {
        ob->data = nullptr;
        ob->menu = nullptr;
        ob->initialised = 0;
      }
      FreeList(list);
      return answer;
    }
    case M_HELP: {
      int index = CurrentIndex(list);
      std::string label;
      if (index >= 0) {
        label = list->items[static_cast<size_t>(index)]->text + kPrefixLen;
        // The prefix and the added blank are taken off, so "[x] /dev/sda1 " gives the reference
        // "hlp:@/dev/sda1" when no help file is set. For an all-blank label npos + 1 wraps to 0
        // and everything is erased.
        label.erase(label.find_last_not_of(' ') + 1);
      }
      std::string reference = (g_help_file.empty() ? std::string("hlp") : g_help_file) + ":@" + label;
      RunObionWith("menu_help", const_cast<char*>(reference.c_str()));
      return MSG_RECEIVED;
    }
    default:
      break;
  }
  return MenuMsgHandler(ob, list->menu, msg, arg, ptr);
}
