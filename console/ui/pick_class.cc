// Pick lists: the class. Building a list from a request, its keys, its
// messages, collecting the choice and building the result.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "console/term/texthelp.h"
#include "console/ui/keyboard.h"
#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/pick_internal.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/filter.h"
#include "runtime/strings.h"

using pick_internal::Next;
using pick_internal::Settings;

namespace {

// Turns a pick request into a menu on the screen and the user's choice into a result. Loading
// gathers the texts, sorts them, wraps each in a menu item, shows the menu and hands the finished
// record to the object. Keys change only the menu's own state until Return copies that state into
// the marks, from which the result is built on exit. Each item keeps an origin, its number in the
// order it was read or given, and marks are indexed by origin, so sorting and deleting do not
// disturb them. The record's items and the menu's items must stay in the same order, because
// positions in one are used in the other.
constexpr const char* kItemHelp = "help:@choosefrom";
constexpr int kLoadingAbove = 250;  // items; more show the loading message
constexpr int kMinItemWidth = 18;
constexpr int kMinAddedWidth = 13;

struct Look {
  // Menu option bits to switch on and to switch off; a bit in neither keeps the menu's default.
  int on = 0, off = 0;
  chtype fore = 0;
  std::string mark;
};

// The single list marks the current item with an arrow, the many-item list marks each chosen one.
// PickClassLoad may replace any of the four values with a setting.
Look DefaultLook(bool many, bool dir) {
  Look look;
  if (!many) {
    look.on = dir ? O_IGNORECASE | O_ROWMAJOR : O_IGNORECASE;
    look.off = O_SHOWDESC;
    look.fore = dir ? ScreenAttr(ROLE_HIGHLIGHT) : A_STANDOUT;
    look.mark = dir ? "*=>" : "==>";
  } else {
    look.on = O_IGNORECASE;
    look.off = dir ? O_SHOWDESC | O_ROWMAJOR : O_SHOWDESC;
    look.fore = ScreenAttr(ROLE_MARK);
    look.mark = dir ? "*" : "[x] ";
  }
  return look;
}

// Texts differing only in case count as equal, so the stable sort keeps their earlier order.
bool CaseLess(const PickItem& a, const PickItem& b) { return strcasecmp(a.text, b.text) < 0; }

// The texts of the list's menu items are the PickItem texts; the menu keeps
// pointers to them.
ITEM* NewItem(const char* text) {
  // The library refuses an empty text and returns NULL, which callers must test.
  ITEM* item = new_item(text, "");
  if (item != nullptr) set_item_userptr(item, const_cast<char*>(kItemHelp));
  return item;
}

// Marks grow with the items (at least twice the count at the start).
void MarkRoom(PICK* p, int origin) {
  // With 4 marks, origin 3 fits, while origin 4 grows the array to (4 + 1) * 2 = 10. New places
  // are 0, so an added item starts unmarked.
  if (origin >= static_cast<int>(p->marks.size())) p->marks.resize(static_cast<size_t>(origin + 1) * 2, 0);
}

// The list's record of the current item, or NULL.
PickItem* CurrentItem(PICK* p) {
  ITEM* item = p->menu != nullptr ? current_item(p->menu) : nullptr;
  // The menu's index serves as an index into items only while both have the same order, which
  // Relink restores after every change.
  int index = item != nullptr ? item_index(item) : -1;
  return index >= 0 && index < static_cast<int>(p->items.size()) ? &p->items[index] : nullptr;
}

PickItem* ByOrigin(PICK* p, int origin) {
  // A search is needed because sorting, dropped items and deletions make an origin differ from the
  // position.
  for (PickItem& item : p->items)
    if (item.origin == origin) return &item;
  return nullptr;
}

// Gives the menu the items in the list's order again, keeping the current
// item and the values, and makes its windows for the new size.
void Relink(PICK* p) {
  MENU_INFO* info = MenuInfo(p->menu);
  bool posted = info != nullptr && info->posted;
  ITEM* current = current_item(p->menu);
  std::vector<ITEM*> array;
  std::vector<bool> values;
  // Values are saved before the menu gets its new array and put back by the same index, so choices
  // made with the keys survive the change.
  for (const PickItem& item : p->items) {
    array.push_back(item.item);
    values.push_back(item_value(item.item));
  }
  MenuSetItems(p->menu, array);
  for (size_t i = 0; i < array.size(); ++i) set_item_value(array[i], values[i]);
  if (current != nullptr) set_current_item(p->menu, current);
  MenuRelayout(p->menu);
  // The menu is shown again only if it was on the screen before and the new layout took it off.
  if (posted && !info->posted) MenuShow(p->menu);
  // The layout may have made a new window, so the record's pointer is taken again.
  p->window = info->window;
}

// Sets or clears an item's mark (and its menu value in a many-item list).
void SetMark(PICK* p, PickItem* item, bool on) {
  MarkRoom(p, item->origin);
  p->marks[static_cast<size_t>(item->origin)] = on ? 1 : 0;
  // A one-value menu keeps no item values, so there the mark alone changes, and it lasts only
  // until ObionPickManager rebuilds the marks from the current item.
  if (!(menu_opts(p->menu) & O_ONEVALUE)) set_item_value(item->item, on);
}

void Redraw(PICK* p) {
  MENU_INFO* info = MenuInfo(p->menu);
  if (info != nullptr && info->posted && info->window != nullptr) WinRefresh(info->window);
}

// A text on the list window's last row, blinking, for some seconds.
void Blink(PICK* p, const char* text, chtype attr, int seconds) {
  // Without a window there is neither text nor pause.
  if (p->window == nullptr || p->window->win == nullptr) return;
  WINDOW* w = p->window->win;
  wattron(w, static_cast<int>(A_BLINK | attr));
  CenterBottom(w, text);
  wattroff(w, static_cast<int>(A_BLINK | attr));
  // The pause blocks the program; with a unit of 1000, 2 seconds wait 2000 ms.
  napms(seconds * pick_internal::PauseUnit());
}

// The items of the request, read by the list itself when it names a file,
// a stream or a directory.
void LoadItems(PICK* p, PICK_REQUEST* req, bool dir_mode) {
  std::vector<std::string> read;
  bool reads = false;
  if (dir_mode) {
    reads = true;
    DIR* dir = req->dir;
    bool opened = false;
    if (dir == nullptr && req->source != nullptr) {
      dir = opendir(req->source);
      // Only a directory opened here is closed below; one handed in by the caller stays open.
      opened = dir != nullptr;
    }
    if (dir != nullptr) {
      // Name pattern and type letters become stages as they are: no filter
      // syntax is read from them.
      if (req->pattern[0] != '\0') {
        // At most PICK_PATTERN_MAX characters are read, so a pattern without a closing NUL does
        // not run on.
        std::string pattern(req->pattern, strnlen(req->pattern, PICK_PATTERN_MAX));
        if (FilterStage* stage = filter_new_pattern(FILTER_MATCH, pattern.c_str())) filter_add(stage);
      }
      FilterStage* types = filter_new(FILTER_TYPE);
      // Without type letters the stage gets "f".
      filter_set_arg(types, req->types != nullptr && *req->types != '\0' ? req->types : "f");
      filter_add(types);
      if (req->read_filter != nullptr) filter_parse(req->read_filter);
      // PickLoadItems falls back to PickReadLine, which takes its source for a FILE, so the
      // directory reader has to be set before the call.
      PickSetReader(PickReadDirEntry);
      read = PickLoadItems(dir, req->source);
      if (opened) closedir(dir);
    }
  } else if (req->items == nullptr) {
    reads = true;
    FILE* in = req->file;
    bool opened = false;
    if (in == nullptr && req->source != nullptr) {
      in = fopen(req->source, "r");
      opened = in != nullptr;
    }
    if (req->read_filter != nullptr) filter_parse(req->read_filter);
    // If the file could not be opened, the list stays empty and PickClassLoad reports that there
    // is nothing to choose from.
    if (in != nullptr) read = PickLoadItems(in);
    if (opened) fclose(in);
  }
  if (reads) {
    // Tells PickClassLoad later to count the starting item by position shown and not by origin.
    p->items_owned = 1;
    for (std::string& text : read) {
      p->texts.push_back(std::move(text));
      // The item points into the stored string, so that string must neither move nor change while
      // the item lives. The origin is the size before the push, so the first item gets 0.
      p->items.push_back(PickItem{p->texts.back().c_str(), static_cast<int>(p->items.size()), nullptr});
    }
  } else {
    int n = 0;
    // The array ends with NULL. Its texts are not copied, so the caller must keep them as long as
    // the list.
    while (req->items[n] != nullptr && n < PICK_MAX_ITEMS) {
      p->items.push_back(PickItem{req->items[n], n, nullptr});
      ++n;
    }
    // The warning comes only if a further item follows; exactly PICK_MAX_ITEMS items pass without
    // it.
    if (req->items[n] != nullptr)
      StatusMsgWait("WARNING: reached selection limit of %d items\n", PICK_MAX_ITEMS);
  }
  // This is also the next free origin. It grows with added items and does not shrink on a delete,
  // so no origin is given twice.
  p->item_count = static_cast<int>(p->items.size());
}

// The heading above the list and the prompt lines below it, as labels of
// the object on the screen.
void PlaceLabels(OBION* ob, PICK* p, const Settings& s, bool many, bool dir) {
  if (ob->keys == nullptr) ob->keys = KA_new_default();
  while (KA_delkey(ob->keys.get(), KEY_LABEL) == 0) {
  }  // those of an earlier load of the object
  WINDOW* w = p->window->win;
  // bottom is the first row below the window: a window of 10 rows starting at row 5 gives 15, so
  // the prompts go to rows 15 and 16 and the heading to row 4.
  int top = getbegy(w), bottom = getbegy(w) + getmaxy(w);
  // A heading that was set wins even when it is empty, which leaves the line out. Only directory
  // lists have a default one.
  std::string heading = s.has_heading ? s.heading
                        : !dir        ? ""
                        : many        ? " Multiple File Selection Menu "
                                      : " Single File Selection Menu ";
  if (!heading.empty())
    KA_add_label(ob->keys.get(), heading.c_str(), std::max(0, top - 1), CenterColumn(w, heading.c_str()),
                 ScreenAttr(ROLE_STATUS));
  std::string first = s.has_prompt1 ? s.prompt1
                      : many        ? " Press the <SPACEBAR> to select desired items "
                                    : " Press <RETURN> to select the desired item ";
  std::string second = s.has_prompt2 ? s.prompt2 : many ? " When finished, Press <RETURN> " : "";
  if (!first.empty())
    KA_add_label(ob->keys.get(), first.c_str(), bottom, CenterColumn(w, first.c_str()),
                 ScreenAttr(ROLE_MESG));
  if (!second.empty())
    KA_add_label(ob->keys.get(), second.c_str(), bottom + 1, CenterColumn(w, second.c_str()),
                 ScreenAttr(ROLE_MESG));
}

// The blinking status line of a long list while its menu is built.
void LoadingMessage(int count) {
  ClearStatusLine();
  // The calls below draw on stdscr, which exists only once the screen is started.
  if (!ScreenStarted()) return;
  wmove(stdscr, LINES - 1, 0);
  wattron(stdscr, static_cast<int>(A_BLINK | ScreenAttr(ROLE_MESG)));
  wprintw(stdscr, "Working ... (Loading %d items)", count);
  wattroff(stdscr, static_cast<int>(A_BLINK | ScreenAttr(ROLE_MESG)));
  wrefresh(stdscr);
}

// For items not yet joined to a menu; once a menu holds them, MenuFreeAll frees them with it.
void FreeItems(PICK* p) {
  for (PickItem& item : p->items)
    if (item.item != nullptr) free_item(item.item);
  p->items.clear();
}

}  // namespace

PICK* PickCheck(void* pick, const char* file, int line) {
  auto* p = static_cast<PICK*>(pick);
  // PickFree sets the magic to 0, so only a record between loading and freeing passes.
  if (p == nullptr || p->magic != PICK_MAGIC) UiInvalidRecord("PICK", file, line);
  return p;
}

void PickRegister(void) {
  // Both subclasses share handler, driver and loader; the loader tells them apart by the subclass
  // name.
  Obion("class_selection", "item_pick_one", PickMsgHandler, PickDriver, PickClassLoad);
  Obion("class_selection", "item_pick_many", PickMsgHandler, PickDriver, PickClassLoad);
  DefineObion("pick_one", "class_selection", "item_pick_one", PickClassLoad, nullptr);
  DefineObion("pick_many", "class_selection", "item_pick_many", PickClassLoad, nullptr);
}

int PickClassLoad(OBION* ob, void* user) {
  OBION_CHECK(ob);
  auto* req = static_cast<PICK_REQUEST*>(user);
  // Returns before the settings are touched, so they stay in place for the next load.
  if (req == nullptr) return -1;
  const Settings settings = Next();  // this list's; the next starts afresh
  km_attach(ob, km_new_menu());
  auto pick = std::make_unique<PICK>();
  PICK* p = pick.get();
  p->magic = PICK_MAGIC;
  // PICK_MANY wins over PICK_ONE, and either wins over the subclass. An item_pick_many object with
  // PICK_ONE gives a single list; with both flags it gives a many-item list.
  bool many = (req->flags & PICK_MANY) != 0 ||
              ((req->flags & PICK_ONE) == 0 && strcmp(ob->subclass, "item_pick_many") == 0);
  bool dir = (req->flags & PICK_DIR) != 0;

  LoadItems(p, req, dir);
  bool sort = req->sort != 0 || (req->flags & PICK_SORTED) != 0 || dir;
  // A setting overrides request and directory default in both directions: 0 keeps a directory in
  // the order read.
  if (settings.sort >= 0) sort = settings.sort != 0;
  // Sorting comes before the menu items are made, so the menu is built in the order shown, while
  // the origins travel with their items.
  if (sort) std::stable_sort(p->items.begin(), p->items.end(), CaseLess);
  p->sorted = sort ? 1 : 0;
  p->flags = req->flags;
  p->result_kind = req->result_kind;
  // There is always a place to write the count, so later writes need no NULL test.
  p->count_out = req->count_out != nullptr ? req->count_out : &p->own_count;
  p->index_out = req->index_out;
  p->result_out = req->result_out;
  p->result_filter = req->result_filter != nullptr ? req->result_filter : "";
  // The filter pipeline is shared, so the stages used for reading must not act on later texts.
  filter_clear();

  if (p->item_count > kLoadingAbove) LoadingMessage(p->item_count);
  p->marks.assign(static_cast<size_t>(std::max(p->item_count, 1)) * 2, 0);
  std::vector<PickItem> shown;
  int width = 0;
  for (PickItem& item : p->items) {
    item.item = NewItem(item.text);
    if (item.item == nullptr) {
      MessageBox("WARNING - Null (zero length) item discovered in list");
      // A refused item is left out but its origin stays used: from "a", "", "c" the list shows
      // positions 0 and 1 with origins 0 and 2.
      continue;
    }
    width = std::max(width, static_cast<int>(strlen(item.text)));
    shown.push_back(item);
  }
  p->items = std::move(shown);
  std::vector<ITEM*> array;
  for (const PickItem& item : p->items) array.push_back(item.item);
  MENU* menu = array.empty() ? nullptr : MenuNew(array);
  if (menu == nullptr) {
    FreeItems(p);
    MessageBox("No items to choose from");
    PickReset();
    return -1;
  }
  p->menu = menu;

  Look look = DefaultLook(many, dir);
  // 0 means not set. Any other value replaces the default bits as a whole and is not added to
  // them.
  if (settings.look_on != 0) look.on = settings.look_on;
  if (settings.look_off != 0) look.off = settings.look_off;
  if (settings.fore != 0) look.fore = settings.fore;
  if (!settings.mark.empty()) look.mark = settings.mark;
  menu_opts_on(menu, look.on);
  menu_opts_off(menu, look.off);
  // Set after the look options so that these cannot change the kind of list; ObionPickManager and
  // SetMark read the kind from O_ONEVALUE.
  if (many)
    menu_opts_off(menu, O_ONEVALUE);
  else
    menu_opts_on(menu, O_ONEVALUE);
  PickLayout layout = PickGeometry(LINES, COLS, settings.row, settings.col, static_cast<int>(p->items.size()),
                                   std::max(width, kMinItemWidth), static_cast<int>(look.mark.size()),
                                   settings.columns, settings.centre);
  set_menu_format(menu, layout.rows, layout.columns);
  MenuSetTitle(menu, settings.has_title ? settings.title.c_str() : dir ? "File Selection" : "Select");
  set_menu_mark(menu, look.mark.c_str());
  set_menu_fore(menu, look.fore);
  MENU_INFO* info = MenuInfo(menu);
  // The position must be in the menu's record before MenuDisplay makes the windows.
  info->row = layout.row;
  info->col = layout.col;
  if (MenuDisplay(menu) != 0) {
    MenuFreeAll(menu);
    // MenuFreeAll has already freed the menu items, so the records are only cleared; FreeItems
    // here would free them twice.
    p->items.clear();
    MessageBox("No room on the screen for the list");
    PickReset();
    return -1;
  }
  p->window = info->window;

  if (many) {
    ObionAddKeyProc(ob, 13, PickReturnMany);
    // Space becomes the toggle request, which PickDriver handles itself.
    km_setkey(ob->keymap.get(), ' ', REQ_TOGGLE_ITEM);
    km_setkey(ob->keymap.get(), 20, REQ_TOGGLE_ITEM);
  } else {
    ObionAddKeyProc(ob, 13, PickReturnOne);
    // In a single list Space does the same as Return. The key must have been added first, or there
    // is nothing to find.
    key_add_alt(KA_findkey(ob->keys.get(), 13), ' ');
  }
  PlaceLabels(ob, p, settings, many, dir);

  // The caller's items are counted in the caller's order; items the list
  // read itself in the order shown.
  int current = settings.current >= 0 ? settings.current : req->current;
  // Take "pear", "apple" shown sorted with current 0: as the caller's items the list starts on
  // "pear", as items it read itself on "apple". A number that fits no item leaves the menu's own
  // current item.
  PickItem* start = nullptr;
  if (!p->items_owned)
    start = ByOrigin(p, current);
  else if (current >= 0 && current < static_cast<int>(p->items.size()))
    start = &p->items[static_cast<size_t>(current)];
  if (start != nullptr) set_current_item(menu, start->item);
  PickReset();

  p->loaded = 1;
  ob->menu = menu;
  // Until here every early return frees the record through the unique_ptr; now the object holds it
  // and PickFree must release it.
  ob->data = pick.release();
  return 0;
}

int PickDriver(OBION* ob, void* data, int key) {
  PICK* p = PICK_CHECK(data);
  if (key == KEY_CANCEL) return EVENT_CANCELED;
  // Only the menu's item value changes here; the marks follow when ObionPickManager runs.
  if (key == REQ_TOGGLE_ITEM) {
    menu_driver(p->menu, REQ_TOGGLE_ITEM);
    Redraw(p);
    return EVENT_HANDLED;
  }
  return MenuDriver(ob, p->menu, key);
}

int ObionPickManager(PICK* p) {
  PICK_CHECK(p);
  // The marks are rebuilt from nothing, so what an earlier call or message left behind does not
  // count. With origins 0 and 2 toggled on, they become 1, 0, 1 and chosen is 2.
  std::fill(p->marks.begin(), p->marks.end(), 0);
  p->chosen = 0;
  if (!(menu_opts(p->menu) & O_ONEVALUE)) {
    for (const PickItem& item : p->items) {
      if (!item_value(item.item)) continue;
      MarkRoom(p, item.origin);
      p->marks[static_cast<size_t>(item.origin)] = 1;
      ++p->chosen;
    }
  } else {
    // A single list takes the item under the cursor, whatever was marked.
    ITEM* item = current_item(p->menu);
    int index = item != nullptr ? item_index(item) : -1;
    int count = static_cast<int>(p->items.size());
    if (index < 0 || index >= count) {
      MessageBox("ObionPickManager: Current item index is greator than number of items ( %d >= %d)", index,
                 count);
      // On this path all marks are 0, chosen is 0 and the caller's count keeps its old value.
      return -1;
    }
    MarkRoom(p, p->items[index].origin);
    p->marks[static_cast<size_t>(p->items[index].origin)] = 1;
    p->chosen = 1;
  }
  *p->count_out = p->chosen;
  return 0;
}

int PickReturnOne(OBION* /*ob*/, void* data, int /*key*/) {
  // The list ends even if no item could be taken; the marks are then all 0.
  ObionPickManager(PICK_CHECK(data));
  return EVENT_OB_TERMINATE;
}

int PickReturnMany(OBION* /*ob*/, void* data, int /*key*/) {
  PICK* p = PICK_CHECK(data);
  ObionPickManager(p);
  char text[64];
  snprintf(text, sizeof text, " %d item%s selected!!", p->chosen, PluralSuffix(p->chosen));
  // The message is shown before the driver's answer ends the list, so the window still exists.
  Blink(p, text, ScreenAttr(ROLE_ERR), 2);
  return EVENT_OB_TERMINATE;
}

void PickFinish(PICK* p) {
  PICK_CHECK(p);
  PickResult result;
  if (p->result_kind == PICK_RESULT_MARKS) {
    result.marks.assign(p->marks.begin(), p->marks.end());
    // The marks array has spare room, so it is cut to one entry per origin: 3 items have 6 marks,
    // and the result gets 3.
    result.marks.resize(static_cast<size_t>(p->item_count), 0);
  } else if (p->result_kind == PICK_RESULT_LIST || p->result_kind == PICK_RESULT_TEXT) {
    // The chosen texts come in the order shown, not in the caller's order.
    for (const PickItem& item : p->items)
      if (item.origin < static_cast<int>(p->marks.size()) && p->marks[static_cast<size_t>(item.origin)])
        result.list.emplace_back(item.text);
    if (!p->result_filter.empty()) {
      // The filter may drop or change texts, so the caller's count is set again to what is left.
      result.list = PickFilterList(result.list, p->result_filter.c_str());
      *p->count_out = static_cast<int>(result.list.size());
    }
    if (p->result_kind == PICK_RESULT_TEXT) {
      // chosen tells an empty choice from a text. Of several marked items, only the first in the
      // list's order is returned.
      result.chosen = !result.list.empty();
      if (result.chosen) result.text = result.list.front();
      result.list.clear();
      if (p->index_out != nullptr) {
        // The index is that of the current item, which in a many-item list need not be the one
        // whose text is returned.
        PickItem* current = CurrentItem(p);
        *p->index_out = current != nullptr ? current->origin : -1;
      }
    }
  }
  p->result = std::move(result);
  if (p->result_out != nullptr) {
    *p->result_out = std::move(p->result);
    // After the move the record's own result is put back to a known empty state.
    p->result = PickResult{};
  }
}

void PickFree(PICK* p) {
  if (p == nullptr) return;
  PICK_CHECK(p);
  // M_DESTROY has already freed the menu and sets it to NULL, so it is not freed a second time.
  if (p->menu != nullptr) {
    MenuFreeAll(p->menu);
    p->menu = nullptr;
  }
  p->items.clear();
  p->magic = 0;
  std::unique_ptr<PICK> owned(p);
}

int PickMsgHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr) {
  // Handled before the record check because an object that was not loaded yet has no record.
  if (msg == M_INIT) {
    if (data != nullptr) {
      PickFree(PICK_CHECK(data));
      ob->data = nullptr;
      ob->menu = nullptr;
    }
    // An answer without MSG_VALID tells the sender that loading failed.
    if (PickClassLoad(ob, ob->user_table) != 0) return MSG_RECEIVED;
    if (ptr != nullptr) *static_cast<PICK**>(ptr) = static_cast<PICK*>(ob->data);
    return MSG_VALID + MSG_RECEIVED;
  }
  PICK* p = PICK_CHECK(data);
  switch (msg) {
    case M_DESTROY: {
      int answer = MSG_RECEIVED;
      if (p->loaded) {
        answer = MenuMsgHandler(ob, p->menu, M_DESTROY, arg, ptr);
        p->menu = nullptr;  // freed with its items
        PickFree(p);
        ob->data = nullptr;
        ob->menu = nullptr;
      }
      ob->initialised = 0;
      return answer;
    }
    case M_CANCEL:
      std::fill(p->marks.begin(), p->marks.end(), 0);
      p->chosen = 0;
      p->result = PickResult{};
      Blink(p, "Cancelled!!", ScreenAttr(ROLE_WARN), 1);
      return MenuMsgHandler(ob, p->menu, M_CANCEL, arg, ptr);
    case M_EXIT:
      // The result is built first, while the menu can still tell its current item.
      PickFinish(p);
      return MenuMsgHandler(ob, p->menu, M_EXIT, arg, ptr);
    case M_PICK_ADD_ITEM: {
      // The message argument carries the text pointer itself.
      const char* text = reinterpret_cast<const char*>(arg);
      if (text == nullptr) return MSG_FAILED + MSG_RECEIVED;
      if (p->item_count >= PICK_MAX_ITEMS) {
        StatusMsgWait("WARNING: reached selection limit of %d items\n", PICK_MAX_ITEMS);
        return MSG_FAILED + MSG_RECEIVED;
      }
      int width = kMinItemWidth;
      // The text is cut to the longest one in the list, but to no less than kMinItemWidth: with a
      // longest text of 25, one of 40 characters keeps 25.
      for (const PickItem& item : p->items) width = std::max(width, static_cast<int>(strlen(item.text)));
      std::string cut(text, strnlen(text, static_cast<size_t>(std::max(width, kMinAddedWidth))));
      // The list keeps its own copy, because the menu item only points to its text.
      p->texts.push_back(cut);
      PickItem added{p->texts.back().c_str(), p->item_count, NewItem(p->texts.back().c_str())};
      if (added.item == nullptr) {
        MessageBox("WARNING - Null (zero length) item discovered in list");
        return MSG_FAILED + MSG_RECEIVED;
      }
      ++p->item_count;
      MarkRoom(p, added.origin);
      // In a sorted list the new item goes behind those with an equal text, otherwise to the end.
      auto at =
          p->sorted ? std::upper_bound(p->items.begin(), p->items.end(), added, CaseLess) : p->items.end();
      p->items.insert(at, added);
      Relink(p);
      return MSG_RECEIVED;
    }
    case M_PICK_DEL_ITEM: {
      PickItem* current = CurrentItem(p);
      // The last item cannot be deleted, since a menu needs at least one.
      if (current == nullptr || p->items.size() <= 1) return MSG_FAILED + MSG_RECEIVED;
      // Kept aside because current points into the vector and no longer names this item after the
      // erase.
      ITEM* gone = current->item;
      MarkRoom(p, current->origin);
      p->marks[static_cast<size_t>(current->origin)] = 0;
      p->items.erase(p->items.begin() + (current - p->items.data()));
      Relink(p);
      // Freed only after Relink has taken it out of the menu; the library refuses to free an item
      // that is still connected.
      free_item(gone);
      return MSG_RECEIVED;
    }
    case M_PICK_SEL_ALL:
    case M_PICK_CLEAR_ALL:
      for (PickItem& item : p->items) SetMark(p, &item, msg == M_PICK_SEL_ALL);
      Redraw(p);
      return MSG_RECEIVED;
    case M_PICK_SEL_ITEM:
    case M_PICK_UNSEL_ITEM:
    case M_PICK_DISABLE_ITEM: {
      // The argument points to an origin, not to a position on the screen.
      const int* index = reinterpret_cast<const int*>(arg);
      PickItem* item = index != nullptr ? ByOrigin(p, *index) : nullptr;
      if (item == nullptr) {
        // Only selecting an unknown item is fatal; the other two messages ignore it.
        if (msg == M_PICK_SEL_ITEM)
          FatalError("Bad item index in M_PICK_SEL_ITEM message (%d)", index != nullptr ? *index : -1);
        return MSG_RECEIVED;
      }
      if (msg == M_PICK_DISABLE_ITEM)
        item_opts_off(item->item, O_SELECTABLE);
      else
        SetMark(p, item, msg == M_PICK_SEL_ITEM);
      Redraw(p);
      return MSG_RECEIVED;
    }
    case M_PICK_SORT:
      std::stable_sort(p->items.begin(), p->items.end(), CaseLess);
      // Later additions are now inserted in order.
      p->sorted = 1;
      Relink(p);
      return MSG_RECEIVED;
    case M_PICK_GET_RESULT: {
      PickResult* saved = p->result_out;
      // PickFinish delivers to result_out, so the sender's place is put there for this one call.
      // With a NULL ptr the result stays in the record.
      p->result_out = static_cast<PickResult*>(ptr);
      PickFinish(p);
      p->result_out = saved;
      return MSG_RECEIVED;
    }
    case M_PICK_GET_INDEX: {
      PickItem* current = CurrentItem(p);
      if (ptr != nullptr) *static_cast<int*>(ptr) = current != nullptr ? current->origin : -1;
      return MSG_RECEIVED;
    }
    case M_PICK_GET_NAME: {
      PickItem* current = CurrentItem(p);
      // The sender gets the list's own pointer, not a copy, so it is good only while the item's
      // text exists.
      if (ptr != nullptr) *static_cast<const char**>(ptr) = current != nullptr ? current->text : nullptr;
      return MSG_RECEIVED;
    }
    case M_PICK_SEL_CURRENT:
      if (PickItem* current = CurrentItem(p)) SetMark(p, current, true);
      Redraw(p);
      return MSG_RECEIVED;
    default:
      return MenuMsgHandler(ob, p->menu, msg, arg, ptr);
  }
}
