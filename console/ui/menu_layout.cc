// Menus: set-up by subclass (options, key maps, key bindings), placement,
// the window and its items' sub-window, showing and the scroll bar.
#include <algorithm>
#include <cstring>

#include "console/ui/keyboard.h"
#include "console/ui/menu.h"
#include "console/ui/menu_internal.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"

using menu_internal::LastPostedOnStack;
using menu_internal::OnStack;
using menu_internal::StackPush;

namespace {

// The key map of bar menus.
const KM_PAIR kLotusMap[] = {
    {17, 'q'},
    {14, REQ_NEXT_ITEM},
    {KEY_RIGHT, REQ_NEXT_ITEM},
    {16, REQ_PREV_ITEM},
    {KEY_LEFT, REQ_PREV_ITEM},
    {KEY_HOME, REQ_FIRST_ITEM},
    {KEY_LL, REQ_LAST_ITEM},
    {KEY_END, REQ_LAST_ITEM},
    {8, KEY_LEFT},
    {KEY_UP, REQ_UP_ITEM},
    {KEY_DOWN, KEY_SELECT},
    {10, KEY_DOWN},
    {11, KEY_UP},
    {21, REQ_SCR_ULINE},
    {4, REQ_SCR_DLINE},
    {6, REQ_SCR_DPAGE},
    {KEY_NPAGE, REQ_SCR_DPAGE},
    {2, REQ_SCR_UPAGE},
    {KEY_PPAGE, REQ_SCR_UPAGE},
    {24, REQ_CLEAR_PATTERN},
    {1, REQ_NEXT_MATCH},
    {26, REQ_PREV_MATCH},
    {3, KEY_CANCEL},
    {27, KEY_CANCEL},
    {0, 0},
};

// The key map of pull-down menus and of every menu opened from a bar.
const KM_PAIR kPullDownMap[] = {
    {17, 'q'},
    {14, REQ_NEXT_ITEM},
    {16, REQ_PREV_ITEM},
    {KEY_HOME, REQ_FIRST_ITEM},
    {KEY_LL, REQ_LAST_ITEM},
    {KEY_END, REQ_LAST_ITEM},
    {KEY_UP, REQ_PREV_ITEM},
    {KEY_DOWN, REQ_NEXT_ITEM},
    {10, KEY_DOWN},
    {11, KEY_UP},
    {24, REQ_CLEAR_PATTERN},
    {1, REQ_NEXT_MATCH},
    {26, REQ_PREV_MATCH},
    {3, KEY_CANCEL},
    {27, KEY_CANCEL},
    {0, 0},
};

// Binds the key on the object; a soft label when slk is above 0.
void BindKey(OBION* ob, int key, const char* key_name, const char* label, int slk, UiKeyProc proc) {
  // The key list is made at the first binding. A label counts only with a soft key number: F1
  // passes 1 and keeps "F1-Help", while key 13 passes 0 and gets none.
  if (ob->keys == nullptr) ob->keys = KA_new_default();
  KA_add_fkey(ob->keys.get(), key, key_name, slk > 0 ? label : nullptr, slk, proc);
}

// The widest item name of the menu.
int NameWidth(MENU* menu) {
  int width = 0;
  ITEM** items = menu_items(menu);
  // The item array ends with a null entry, and a menu without items gives width 0.
  for (int i = 0; items != nullptr && items[i] != nullptr; ++i)
    width = std::max(width, static_cast<int>(strlen(item_name(items[i]))));
  return width;
}

int MarkLength(MENU* menu) {
  const char* mark = menu_mark(menu);
  return mark != nullptr ? static_cast<int>(strlen(mark)) : 0;
}

// Fills the anchor part of a placement from the menu it is placed from;
// false when that menu has no items shown or no current item.
bool AnchorFrom(MENU* anchor, MenuPlaceInput* in) {
  MENU_INFO* info = MenuInfo(anchor);
  ITEM* item = anchor != nullptr ? current_item(anchor) : nullptr;
  // The sub-window exists only between MenuDisplay and DropWindows. All checks come before the
  // first write, so a failed call leaves the placement input untouched and the caller can try
  // another anchor.
  if (info == nullptr || info->sub == nullptr || item == nullptr) return false;
  // Style 0 means "no anchor" to MenuPlaceFrom, so an anchor menu without a style is treated as
  // plain.
  in->anchor_style = info->style != 0 ? info->style : MENU_STYLE_PLAIN;
  in->sub_row = getbegy(info->sub);
  in->sub_col = getbegx(info->sub);
  in->item_row = MenuRowsAbove(item, 1);
  in->item_col = item->x;
  in->mark_len = MarkLength(anchor);
  in->name_width = NameWidth(anchor);
  return true;
}

}  // namespace

int MenuRowsAbove(ITEM* item, int visible_only) {
  if (item == nullptr) return 0;
  int row = item->y;
  // top_row is the first row in view: an item in row 20 of a menu scrolled to row 8 is 12 rows
  // below the top of the window.
  if (visible_only && item->imenu != nullptr) row -= top_row(item->imenu);
  return row;
}

// Takes the first source that applies: a given row, the anchor menu's current item, or the cursor.
// The result is then moved back onto the screen.
void MenuPlaceFrom(const MenuPlaceInput& in, int* out_row, int* out_col) {
  int row, col;
  if (in.row >= 0) {
    row = in.row;
    col = in.col >= 0 ? in.col : 0;
  } else if (in.anchor_style != 0) {
    row = in.sub_row + in.item_row + 1;
    // Each column takes the name width plus 2 and one space between columns. Under a bar with
    // sub_row 3, sub_col 7, item_col 2 and name_width 6 the menu goes to row 4, column 7 + 2 * 8 +
    // 2 - 1 = 24.
    col = in.sub_col + in.item_col * (in.name_width + 2) + in.item_col - 1;
    if (in.anchor_style == MENU_STYLE_PLAIN) {
      row -= 1;
      // Overlaps the last quarter of the item: with mark_len 1 and name_width 11 the shift is 12 *
      // 3 / 4 = 9 columns, on the item's own row.
      col += (in.mark_len + in.name_width) * 3 / 4;
    } else if (in.anchor_style == MENU_STYLE_POP_UP || in.anchor_style == MENU_STYLE_PULL_DOWN) {
      row -= 1;
      // Clears the whole item instead, so the new menu opens to its right: the same 1 and 11 give
      // a shift of 14.
      col += in.mark_len + in.name_width + 2;
    }
  } else {
    row = in.cursor_row + 1;
    col = in.cursor_col;
  }
  int rows = in.menu_rows + 2, cols = in.menu_cols + 8;
  // The outer max comes last, so a menu too big for the screen starts at 0. With 24 lines and 16
  // menu rows the box counts 18, and the lowest row allowed is 5.
  row = std::max(0, std::min(row, in.lines - 1 - rows));
  col = std::max(0, std::min(col, in.cols - cols));
  *out_row = row;
  *out_col = col;
}

void MenuPlace(MENU* menu, int row, int col, int* out_row, int* out_col) {
  MENU_INFO* info = MENU_CHECK(menu);
  MenuPlaceInput in;
  in.lines = LINES;
  in.cols = COLS;
  in.row = row;
  in.col = col;
  scale_menu(menu, &in.menu_rows, &in.menu_cols);
  // The parent is tried first, then the last posted menu, then the cursor. A menu is never placed
  // beside itself, and a null anchor simply fails.
  if (row < 0 && !AnchorFrom(info->parent, &in)) {
    MENU* last = LastPostedOnStack();
    if (last == menu || !AnchorFrom(last, &in)) {
      in.cursor_row = stdscr != nullptr ? getcury(stdscr) : 0;
      in.cursor_col = stdscr != nullptr ? getcurx(stdscr) : 0;
    }
  }
  MenuPlaceFrom(in, out_row, out_col);
}

int MenuSubclassSetup(OBION* ob, MENU* menu) {
  OBION_CHECK(ob);
  MENU_INFO* info = MENU_CHECK(menu);
  // A menu is set up once; a second pass would attach another key map and bind the keys again.
  if (info->setup != MENU_SETUP_NEW) {
    StatusMsgWait("Already inited menu %s (subclass: %s) being initialized again", ob->name, ob->subclass);
    return -1;
  }
  if (strcmp(ob->class_name, "class_menu") != 0) return -1;
  ob->menu = menu;
  ob->data = menu;
  info->row = ob->geometry[OB_GEOM_MENU_ROW];
  info->col = ob->geometry[OB_GEOM_MENU_COL];

  MENU_INFO* parent = MenuInfo(info->parent);
  bool under_bar = parent != nullptr && parent->style == MENU_STYLE_LOTUS;
  // A menu opened from a bar becomes a pull-down whatever subclass its object names.
  const char* subclass = under_bar ? "pull_down" : ob->subclass;
  // Options go before the format: curses links the items (and decides
  // whether moving past the ends wraps) when the format is set.
  if (strcmp(subclass, "lotus") == 0) {
    info->style = MENU_STYLE_LOTUS;
    km_attach(ob, km_new_pairs(kLotusMap));
    menu_opts_on(menu, O_ONEVALUE | O_ROWMAJOR | O_IGNORECASE);
    menu_opts_off(menu, O_SHOWDESC | O_SHOWMATCH);
    // One row of up to ten items in view; a longer bar scrolls sideways through its row-major
    // order.
    set_menu_format(menu, 1, 10);
    set_menu_mark(menu, "*");
    if (info->row < 0) info->row = 2;
    if (info->col < 0) info->col = 4;
  } else if (strcmp(subclass, "plain") == 0 || strcmp(subclass, "pop_up") == 0) {
    bool plain = strcmp(subclass, "plain") == 0;
    info->style = plain ? MENU_STYLE_PLAIN : MENU_STYLE_POP_UP;
    menu_opts_on(menu, O_ONEVALUE | O_IGNORECASE);
    menu_opts_off(menu, O_SHOWDESC | O_ROWMAJOR | O_SHOWMATCH | O_NONCYCLIC);
    set_menu_format(menu, 16, 1);
    if (plain) {
      if (info->row < 0) info->row = 4;
      if (info->col < 0) info->col = 9;
    } else {
      // A negative row is replaced by a computed place and a given one is only moved onto the
      // screen, so both values are 0 or more afterwards, as MenuDisplay needs.
      MenuPlace(menu, info->row, info->col, &info->row, &info->col);
    }
  } else if (strcmp(subclass, "pull_down") == 0) {
    info->style = MENU_STYLE_PULL_DOWN;
    menu_opts_off(menu, O_NONCYCLIC);
    // MenuPlace measures the menu with scale_menu, so the format has to be set before it.
    set_menu_format(menu, 16, 1);
    km_attach(ob, km_new_pairs(kPullDownMap));
    MenuPlace(menu, info->row, info->col, &info->row, &info->col);
    // The pull-down key map leaves the left and right arrows out, so they arrive unchanged and
    // reach this binding.
    BindKey(ob, KEY_LEFT, "KEY_LEFT", nullptr, 0, MenuPullSideKey);
    BindKey(ob, KEY_RIGHT, "KEY_RIGHT", nullptr, 0, MenuPullSideKey);
  }
  info->setup = MENU_SETUP_SUBCLASS;
  BindKey(ob, 13, "", nullptr, 0, MenuReturnKey);
  BindKey(ob, KEY_F(1), "F1", "F1-Help", 1, MenuHelpKey);
  return 0;
}

int MenuDisplay(MENU* menu) {
  MENU_INFO* info = MENU_CHECK(menu);
  // A menu gets one window at a time. DropWindows takes the set-up state back a step so that this
  // test passes again.
  if (info->setup == MENU_SETUP_WINDOW || info->window != nullptr) return -1;
  const char* mark = menu_mark(menu);
  // The mark is part of each item's width, so it has to change before scale_menu measures the
  // items.
  if (mark != nullptr && strcmp(mark, "-") == 0) set_menu_mark(menu, "->");

  int item_rows = 0, item_cols = 0;
  scale_menu(menu, &item_rows, &item_cols);
  int width = std::max(info->title.empty() ? 18 : static_cast<int>(info->title.size()), item_cols);
  if (info->row == -1 || info->col == -1)
    FatalError("MenuDisplay: Screen coordinates are not set!![menu = %s]", info->title.c_str());
  // Only plain and pop-up menus reserve two rows for a title: ten items then need 10 + 2 + 2 = 14
  // rows, and otherwise 12.
  bool title_row =
      !info->title.empty() && (info->style == MENU_STYLE_PLAIN || info->style == MENU_STYLE_POP_UP);
  int rows = item_rows + 2 + (title_row ? 2 : 0);
  // A window that would reach past the screen is moved back onto it (and
  // made no wider than the screen).
  int cols = std::min(width + 8, COLS);
  int row = std::max(0, std::min(info->row, LINES - rows));
  int col = std::max(0, std::min(info->col, COLS - cols));
  WINFO* w = WinNew(row, col, rows, cols);
  if (w == nullptr) {
    log_printf(1, "MenuDisplay: no window of %d x %d for menu %s\n", rows, cols, info->title.c_str());
    return -1;
  }
  // The items start at column 3, below the border and any title rows. derwin gives null when they
  // do not fit inside the window, which is then freed here because no record owns it yet.
  WINDOW* sub = derwin(w->win, item_rows, item_cols, title_row ? 2 : 1, 3);
  if (sub == nullptr) {
    log_printf(1, "MenuDisplay: the items of menu %s do not fit its window\n", info->title.c_str());
    WinFree(w);
    return -1;
  }
  info->window = w;
  info->sub = sub;
  // DropWindows compares this number with the current screen's and deletes the windows only when
  // they match.
  info->generation = ScreenGeneration();
  set_menu_win(menu, w->win);
  set_menu_sub(menu, sub);
  StackPush(menu);
  info->setup = MENU_SETUP_WINDOW;
  return 0;
}

int MenuRelayout(MENU* menu) {
  MENU_INFO* info = MENU_CHECK(menu);
  if (info->window == nullptr) return 0;
  // Read first, because DropWindows clears the flag.
  bool was_posted = info->posted != 0;
  // Takes the menu off the stack and resets its set-up state, without which MenuDisplay would
  // refuse it. If the new window fails, the menu is left without one.
  menu_internal::DropWindows(menu);
  if (MenuDisplay(menu) != 0) return -1;
  return was_posted ? MenuShow(menu) : 0;
}

int MenuShow(MENU* menu) {
  MENU_INFO* info = MENU_CHECK(menu);
  if (!OnStack(menu) && MenuDisplay(menu) != 0) return -1;
  WINFO* w = info->window;
  WinDrawBorder(w);
  WinSetTitle(w, info->title.empty() ? nullptr : info->title.c_str(), ScreenAttr(ROLE_MESG));
  // post_menu refuses a menu that is already posted. The flag is cleared before the attempt, so a
  // failed post leaves it at 0.
  if (info->posted) unpost_menu(menu);
  info->posted = 0;
  if (post_menu(menu) != E_OK) {
    log_printf(1, "MenuShow: menu %s could not be posted\n", info->title.c_str());
    return -1;
  }
  info->posted = 1;
  WinDisplay(w);
  if (info->scroll_bar) {
    mscroll_bar(menu);
    WinRefresh(w);
  }
  return 0;
}

int mscroll_bar(MENU* menu) {
  MENU_INFO* info = MENU_CHECK(menu);
  ITEM* item = current_item(menu);
  if (info->window == nullptr || item == nullptr) return 0;
  int rows = 0, cols = 0;
  menu_format(menu, &rows, &cols);
  int count = item_count(menu);
  int current, total, visible;
  // A single column is measured in items, several columns in rows of items, so that position and
  // total share one unit.
  if (cols <= 1) {
    current = item_index(item);
    total = count;
    visible = rows * std::max(cols, 1);
  } else {
    current = MenuRowsAbove(item, 0);
    // Rounded up to count a last row that is not full: 25 items in 10 columns make (25 + 9) / 10 =
    // 3 rows.
    total = (count + cols - 1) / cols;
    visible = rows;
  }
  // No bar is drawn when everything is in view, such as 12 items in a format of 16 rows.
  if (visible >= total) return 0;
  int on_screen = MenuRowsAbove(item, 1);
  if (on_screen > visible) {
    StatusMsgWait("WARNING: mscroll_bar - rel_to_screen %d > scr_items %d", on_screen, visible);
    // A position outside the view is replaced by its middle, so the bar is still drawn after the
    // warning.
    on_screen = visible / 2;
  }
  WinScrollBar(info->window->win, current, total, visible, on_screen);
  return 0;
}
