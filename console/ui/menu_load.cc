// Menus: loading a table into a curses menu, the menu's side record, the
// menu stack, titles and record checks, and freeing.
#include <algorithm>
#include <cstring>
#include <memory>

#include "console/ui/menu.h"
#include "console/ui/menu_internal.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"

namespace {

// The menus that have a window, in the order their windows were made. A
// screen started anew took the old windows with it: the stack is dropped.
// Plain data, so that it is still there for the exit cleanup of objects.
struct MenuStack {
  MENU* menus[MENU_STACK_MAX];
  int count;
  int generation;
};
MenuStack g_stack;

MenuStack& Stack() {
  if (g_stack.generation != ScreenGeneration()) {
    g_stack.count = 0;
    g_stack.generation = ScreenGeneration();
  }
  return g_stack;
}

MENU* g_current_menu = nullptr;

// A row's label cut at its '|': the item name and the help reference.
void SplitLabel(const char* label, std::string* name, std::string* help) {
  size_t len = strnlen(label, sizeof(MENUACTION::label));
  std::string text(label, len);
  size_t bar = text.find('|');
  *name = text.substr(0, bar);
  *help = bar == std::string::npos ? std::string() : text.substr(bar + 1);
}

}  // namespace

namespace menu_internal {

void StackPush(MENU* menu) {
  MenuStack& s = Stack();
  if (s.count >= MENU_STACK_MAX) FatalError("MenuDisplay: the menu stack is full (%d menus)", MENU_STACK_MAX);
  s.menus[s.count++] = menu;
}

bool OnStack(const MENU* menu) {
  MenuStack& s = Stack();
  return std::find(s.menus, s.menus + s.count, menu) != s.menus + s.count;
}

MENU* LastPostedOnStack() {
  MenuStack& s = Stack();
  for (int i = s.count - 1; i >= 0; --i) {
    MENU_INFO* info = MenuInfo(s.menus[i]);
    if (info != nullptr && info->posted) return s.menus[i];
  }
  return nullptr;
}

void DropWindows(MENU* menu) {
  MENU_INFO* info = MENU_CHECK(menu);
  unpost_menu(menu);
  info->posted = 0;
  set_menu_sub(menu, nullptr);
  set_menu_win(menu, nullptr);
  // Windows of a screen that has ended went with it.
  bool live = info->generation == ScreenGeneration();
  if (info->sub != nullptr && live) delwin(info->sub);
  info->sub = nullptr;
  if (info->window != nullptr && live) WinFree(info->window);
  info->window = nullptr;
  MenuStack& s = Stack();
  s.count = static_cast<int>(std::remove(s.menus, s.menus + s.count, menu) - s.menus);
  if (info->setup == MENU_SETUP_WINDOW) info->setup = MENU_SETUP_SUBCLASS;
}

MENU* SetCurrent(MENU* menu) {
  MENU* before = g_current_menu;
  g_current_menu = menu;
  return before;
}

}  // namespace menu_internal

int MenuStackCount(void) { return Stack().count; }

MENU* MenuStackAt(int index) {
  MenuStack& s = Stack();
  return index >= 0 && index < s.count ? s.menus[index] : nullptr;
}

MENU* MenuCurrent(void) { return g_current_menu; }

MENU_INFO* MenuInfo(MENU* menu) {
  if (menu == nullptr) return nullptr;
  auto* info = static_cast<MENU_INFO*>(menu_userptr(menu));
  return info != nullptr && info->magic == MENU_INFO_MAGIC ? info : nullptr;
}

int MenuValid(MENU* menu) { return MenuInfo(menu) != nullptr ? 0 : -1; }

MENU_INFO* MenuCheck(MENU* menu, const char* file, int line) {
  MENU_INFO* info = MenuInfo(menu);
  if (info == nullptr) FatalError("Bad MENU * structure - cannot continue\nFile: %s\tLine: %d", file, line);
  return info;
}

const char* MenuTitle(MENU* menu) {
  MENU_INFO* info = MENU_CHECK(menu);
  return info->title.empty() ? nullptr : info->title.c_str();
}

void MenuSetTitle(MENU* menu, const char* text) { MENU_CHECK(menu)->title = text != nullptr ? text : ""; }

MENU* MenuNew(const std::vector<ITEM*>& items) {
  // Curses makes menus for a started screen only.
  if (items.empty() || items.front() == nullptr || !ScreenStarted()) return nullptr;
  auto info = std::make_unique<MENU_INFO>();
  info->magic = MENU_INFO_MAGIC;
  info->scroll_bar = 1;
  info->items = items;
  if (info->items.back() != nullptr) info->items.push_back(nullptr);
  MENU* menu = new_menu(info->items.data());
  if (menu == nullptr) return nullptr;
  set_menu_format(menu, 16, 1);
  menu_opts_on(menu, O_IGNORECASE);
  menu_opts_off(menu, O_SHOWDESC);
  set_menu_userptr(menu, info.release());
  return menu;
}

int MenuSetItems(MENU* menu, const std::vector<ITEM*>& items) {
  MENU_INFO* info = MENU_CHECK(menu);
  std::vector<ITEM*> array = items;
  if (array.empty() || array.back() != nullptr) array.push_back(nullptr);
  if (array.front() == nullptr) return -1;
  if (info->posted) {
    unpost_menu(menu);
    info->posted = 0;
  }
  if (set_menu_items(menu, array.data()) != E_OK) return -1;
  info->items = std::move(array);
  return 0;
}

MENU* MenuLoadActions(const MENUACTION* table) {
  int count = 0;
  for (; table[count].label[0] != '\0'; ++count) {
    int action = table[count].action;
    if (action < MA_PROC_REFRESH || action > MA_RUN_OBION)
      FatalError("Bad entry #%d in MENUACTION table  ", count);
  }
  // Names and help references live in the menu's own record: curses keeps
  // pointers to them, and the table is not cut.
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(count) * 2);
  std::vector<ITEM*> items;
  items.reserve(static_cast<size_t>(count) + 1);
  for (int i = 0; i < count; ++i) {
    std::string name, help;
    SplitLabel(table[i].label, &name, &help);
    texts.push_back(std::move(name));
    texts.push_back(std::move(help));
  }
  for (int i = 0; i < count; ++i) {
    const char* description = table[i].description != nullptr ? table[i].description : "";
    ITEM* item = new_item(texts[2 * i].c_str(), description);
    if (item == nullptr) {
      for (ITEM* made : items) free_item(made);
      FatalError(
          "Fatal error loading MENUACTION * table\nThe menu could not be created\nCheck to be sure there are "
          "no NULL items");
    }
    const std::string& help = texts[2 * i + 1];
    set_item_userptr(item, help.empty() ? nullptr : const_cast<char*>(help.c_str()));
    items.push_back(item);
  }
  MENU* menu = MenuNew(items);
  if (menu == nullptr) {
    for (ITEM* made : items) free_item(made);
    FatalError(
        "Fatal error loading MENUACTION * table\nThe menu could not be created\nCheck to be sure there are "
        "no NULL items");
  }
  MENU_INFO* info = MenuInfo(menu);
  info->actions = table;
  info->texts = std::move(texts);  // the strings keep their buffers
  return menu;
}

void MenuFree(MENU* menu) {
  MENU_INFO* info = MENU_CHECK(menu);
  menu_internal::DropWindows(menu);
  MenuStack& s = Stack();
  for (int i = 0; i < s.count; ++i)
    if (MENU_INFO* other = MenuInfo(s.menus[i]); other != nullptr && other->parent == menu)
      other->parent = nullptr;
  if (g_current_menu == menu) g_current_menu = nullptr;

  std::unique_ptr<MENU_INFO> owned(info);
  set_menu_userptr(menu, nullptr);
  owned->magic = 0;
  free_menu(menu);  // reads the item array, which the record still holds
}

void MenuFreeAll(MENU* menu) {
  MENU_INFO* info = MENU_CHECK(menu);
  std::vector<ITEM*> items = info->items;
  MenuFree(menu);
  for (ITEM* item : items)
    if (item != nullptr) free_item(item);
}
