// Menus from action tables.
//
// A menu is a static table of MENUACTION rows turned into a curses menu shown
// in a toolkit window. Its object (class class_menu) drives it with the keys
// of its event loop and performs the chosen row: call a procedure, open a
// sub-menu, or run another named object. Four subclasses give four looks:
// "lotus" (a horizontal bar), "plain" (a vertical list at a fixed place),
// "pop_up" (a vertical list next to the item that opened it) and "pull_down"
// (a vertical list dropped below a bar item).
//
//   static const MENUACTION kTools[] = {
//       {"Shell|@Shell", MA_PROC, ShellProc, "", "Run a shell"},
//       {"Disks...", MA_SUBMENU, kDisks, "disk_menu", "Disk tools"},
//       {"", 0, nullptr, "", nullptr}};
//   RunObionWith("tools_menu", const_cast<MENUACTION*>(kTools));
//
// Every toolkit curses menu (pick lists and check-box lists too) carries a
// MENU_INFO as its user pointer; the functions below check it. Ownership:
// the menu owns its MENU_INFO, its item array, its items and its window;
// MenuFreeAll releases them all. The tables stay the caller's and are never
// changed. Process-wide state (the menu stack, the current menu),
// single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"

// What a row does besides its label: the procedure of MA_PROC_REFRESH and
// MA_PROC rows (called with the object, the curses menu and the key), or the
// sub-table of MA_SUBMENU rows.
union MenuTarget {
  UiKeyProc proc;
  const MENUACTION* submenu;
  constexpr MenuTarget() : proc(nullptr) {}
  constexpr MenuTarget(std::nullptr_t) : proc(nullptr) {}
  constexpr MenuTarget(UiKeyProc p) : proc(p) {}
  constexpr MenuTarget(const MENUACTION* table) : submenu(table) {}
};

// One row of a menu table; a table ends with a row whose label is empty.
struct MENUACTION {
  char label[64];           // item text, optionally "|" and a help reference
  int32_t action;           // MA_PROC_REFRESH, MA_PROC, MA_SUBMENU, MA_RUN_OBION
  MenuTarget proc;          // procedure or sub-table
  char obion[32];           // the object MA_SUBMENU and MA_RUN_OBION run
  const char* description;  // status-line text while the item is current
};

// Menu styles (MENU_INFO style).
enum : int32_t {
  MENU_STYLE_LOTUS = 0x1,
  MENU_STYLE_PLAIN = 0x2,
  MENU_STYLE_POP_UP = 0x4,
  MENU_STYLE_PULL_DOWN = 0x10,
};

// Set-up stages (MENU_INFO setup).
enum : int32_t {
  MENU_SETUP_NEW = 0,
  MENU_SETUP_SUBCLASS = 1,  // set up for its subclass
  MENU_SETUP_WINDOW = 2,    // window made and on the menu stack
};

constexpr int MENU_STACK_MAX = 20;

// The side record of every toolkit curses menu (its user pointer).
struct MENU_INFO {
  uint32_t magic = 0;                   // MENU_INFO_MAGIC
  std::string title;                    // empty: no title
  int32_t posted = 0;                   // 1 while posted and shown
  const MENUACTION* actions = nullptr;  // the table the items came from
  int32_t row = -1, col = -1;           // screen place of the window; -1 unset
  int32_t style = 0;                    // MENU_STYLE_*
  int32_t setup = MENU_SETUP_NEW;
  int32_t scroll_bar = 0;  // 1: the scroll bar is drawn
  MENU* parent = nullptr;  // the menu whose action opened this one
  WINFO* window = nullptr;
  WINDOW* sub = nullptr;           // the items' sub-window (inside window)
  int generation = 0;              // the screen the windows belong to
  std::vector<ITEM*> items;        // the item array the menu shows (NULL last)
  std::vector<std::string> texts;  // names and help references of table items
};

// ---- Class handlers --------------------------------------------------------------

// Class initialiser of class_menu: loads the table's items, takes the
// current menu as parent, sets the menu up for the object's subclass and
// makes it the object's class data and menu. 0, or -1 without a table.
int MenuClassLoad(OBION* ob, void* table);
// Event handler of class_menu: the key goes to the curses menu driver; the
// current item's description goes to the status line.
int MenuDriver(OBION* ob, void* menu, int key);
// Message handler of class_menu; `menu` is the curses menu (the pick and
// check-box lists pass theirs).
int MenuMsgHandler(OBION* ob, void* menu, int msg, intptr_t arg, void* ptr);

// ---- Actions and key procedures -----------------------------------------------------

// Performs the current item's row; the menu is the current menu meanwhile.
// A procedure's result, else 0.
int MenuDoAction(OBION* ob, void* menu, int key);
// Clears the status line, then MenuDoAction (bound to Return).
int MenuReturnKey(OBION* ob, void* menu, int key);
// F1: the current item's help topic through the object "menu_help", or the
// box "Sorry, no help is available on ..." and EVENT_NOT_HANDLED.
int MenuHelpKey(OBION* ob, void* menu, int key);
// KEY_LEFT and KEY_RIGHT of pull-down menus: queues KEY_CANCEL, the key and
// Return, so the pull-down ends, the bar below moves and the neighbour opens.
int MenuPullSideKey(OBION* ob, void* menu, int key);

// The init procedure MenuHelpKey defines the object "menu_help" with (class
// class_fshow, subclass type_help), set by the help viewer when it
// registers. NULL: the row of "menu_help" that the viewer or the
// application defined is used as it is.
extern UiLoadProc g_menu_help_init;

// ---- Building, showing and freeing ----------------------------------------------------

// A new menu of the table's rows (a row with another action than 200 to 203
// is a fatal error), its MENU_INFO pointing at the table.
MENU* MenuLoadActions(const MENUACTION* table);
// A new menu of the items (the array is copied; the items become the
// menu's) with a new MENU_INFO: format 16 x 1, case ignored in matching, no
// descriptions beside the items. NULL when curses refuses it, there are no
// items or the screen is not started.
MENU* MenuNew(const std::vector<ITEM*>& items);
// Replaces a menu's items (unposted first); the old items stay the caller's
// to free. 0, or -1 when curses refuses the new ones.
int MenuSetItems(MENU* menu, const std::vector<ITEM*>& items);
// Sets the menu up for the object's subclass (options, format, key map, key
// bindings, place). 0, or -1 when the object is not class_menu or the menu
// was set up before.
int MenuSubclassSetup(OBION* ob, MENU* menu);
// Makes the menu's window and its items' sub-window and puts the menu on the
// menu stack. 0, or -1 when it has a window already or none can be made.
int MenuDisplay(MENU* menu);
// Window made when needed, border, title, posted, shown, scroll bar. 0, or
// -1 when posting fails.
int MenuShow(MENU* menu);
// Makes the menu's windows again for its present items (after items came
// or went), posted again when it was. 0, or -1 when they cannot be made.
int MenuRelayout(MENU* menu);
// Unposts the menu, frees its windows, its MENU_INFO and the curses menu,
// and takes it off the menu stack. The items stay.
void MenuFree(MENU* menu);
// MenuFree, then the items.
void MenuFreeAll(MENU* menu);

// ---- Title and checks ------------------------------------------------------------------

// The title, or NULL when there is none; valid until it is set again.
const char* MenuTitle(MENU* menu);
// Sets the title (copied; NULL or "" removes it).
void MenuSetTitle(MENU* menu, const char* text);
// The menu's MENU_INFO; a menu without one is the fatal error "Bad MENU *
// structure - cannot continue" with the file and line.
MENU_INFO* MenuCheck(MENU* menu, const char* file, int line);
#define MENU_CHECK(menu) MenuCheck((menu), __FILE_NAME__, __LINE__)
// 0 for a menu with a MENU_INFO, else -1.
int MenuValid(MENU* menu);
// The MENU_INFO of a valid menu, else NULL.
MENU_INFO* MenuInfo(MENU* menu);

// ---- Placement and scroll bar ------------------------------------------------------------

// Draws the menu's scroll bar on its window. 0.
int mscroll_bar(MENU* menu);
// The screen place of a menu (see MenuPlaceFrom): a requested row of -1
// places it from its parent, else from the last posted menu of the menu
// stack, else one row below the cursor of the standard screen.
void MenuPlace(MENU* menu, int row, int col, int* out_row, int* out_col);
// Rows of items above the item's row (with visible_only, counted from the
// first row shown).
int MenuRowsAbove(ITEM* item, int visible_only);

// What MenuPlace computes from. The anchor is the menu it is placed from
// (anchor_style 0: none, then the cursor row and column are used).
struct MenuPlaceInput {
  int lines = 24, cols = 80;         // screen size
  int row = -1, col = -1;            // requested place
  int menu_rows = 0, menu_cols = 0;  // the menu's scaled size
  int anchor_style = 0;              // MENU_STYLE_* of the anchor, 0 none
  int sub_row = 0, sub_col = 0;      // first row and column of its items
  int item_row = 0, item_col = 0;    // its current item's row (shown) and column
  int mark_len = 0, name_width = 0;  // its mark length and widest item name
  int cursor_row = 0, cursor_col = 0;
};
// The arithmetic of MenuPlace, on plain numbers.
void MenuPlaceFrom(const MenuPlaceInput& in, int* out_row, int* out_col);

// ---- Test seams --------------------------------------------------------------------------

// Menus on the menu stack, and the one at an index (NULL past the end).
int MenuStackCount(void);
MENU* MenuStackAt(int index);
// The menu whose action is being performed (NULL when none).
MENU* MenuCurrent(void);
