// Check-box lists: a menu of items, each bound to a bit of one of the
// application's variables, toggled with the space bar, 'x' or Ctrl-T and
// left with Return. In check style ("[ ]", "[x]") any number of items can
// be on; in radio style ("( )", "(x)") exactly one is, and Return on another
// item selects it instead of ending the list.
//
//   uint8_t flags[16] = {};
//   CheckboxPtr list = CheckboxNew(" Include Partitions ", 16, 0);
//   CheckboxAddItem("/dev/sda1 ... 10 GB", &flags[1], nullptr);
//   DefineObion("inclOptionsTB", "class_checkbox", "subclass_none", nullptr, nullptr);
//   OBION* ob = PrepObion("inclOptionsTB", list.release());  // the object owns it
//   ob->options |= OB_SHOW;
//   NextEvent(ob);                                  // flags[1] is 1 when marked
//
// The class is class_checkbox (subclass subclass_none), built on the menu
// class; its class data is the CHECKBOX. The list made last is the current
// one, to which items are added. Ownership: CheckboxNew hands the list to
// the caller; loaded into an object, the object frees it on M_DESTROY. The
// bound variables stay the caller's and must outlive the list.
// Process-wide state (the current list), single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"

constexpr int CHECKBOX_TITLE_MAX = 31;
constexpr int CHECKBOX_TEXT_MAX = 78;  // prefix and label
constexpr int CHECKBOX_DESC_MAX = 79;

// CHECKBOX options.
enum : int32_t {
  CHECKBOX_HELP = 0x1,  // F1 shows help for the current item
};

// Called after each change of the item; -1 takes the change back.
typedef int (*CheckboxProc)(CHECKBOX_ITEM* item);

struct CHECKBOX_ITEM {
  char text[CHECKBOX_TEXT_MAX + 2] = {};         // "[ ] label " ; the mark at text[1]
  uint8_t* byte_var = nullptr;                   // the bound variable of a 1-byte item
  void* var = nullptr;                           // the bound variable (any width)
  int32_t width = 1;                             // 1, 2 or 4 bytes
  int32_t state = 0;                             // 1 selected
  uint32_t bit = 1;                              // the mask set or cleared in the variable
  char description[CHECKBOX_DESC_MAX + 1] = {};  // the status line while current
  CheckboxProc proc = nullptr;
};

struct CHECKBOX {
  int32_t loaded = 0;
  char title[CHECKBOX_TITLE_MAX + 1] = {};
  std::vector<std::unique_ptr<CHECKBOX_ITEM>> items;  // at most `rows`
  int32_t radio = 0;
  int32_t options = 0;         // CHECKBOX_*
  int32_t rows = 0, cols = 1;  // menu format: the maximum item count, 1 column
  MENU* menu = nullptr;
};

struct CheckboxDeleter {
  void operator()(CHECKBOX* list) const;
};
using CheckboxPtr = std::unique_ptr<CHECKBOX, CheckboxDeleter>;

// A new list (registering the class on first use), made the current list.
CheckboxPtr CheckboxNew(const char* title, int max_items, int radio);
// The current list (NULL when none, or when it was freed).
CHECKBOX* CheckboxCurrent(void);

// Items appended to the current list; NULL without one or when it is full.
// 1-byte variable, bit 1; its state is that bit of the variable.
CHECKBOX_ITEM* CheckboxAddItem(const char* label, uint8_t* var, CheckboxProc proc);
// 32-bit variable, bit 1.
CHECKBOX_ITEM* CheckboxAddInt(const char* label, int32_t* var, CheckboxProc proc);
// 32-bit variable, the given bit, no procedure.
CHECKBOX_ITEM* CheckboxAddBit(const char* label, int32_t* var, uint32_t bit);
// A variable of width 1, 2 or 4 (other widths add nothing), bit 1; the
// description (NULL: the default) at most 79 characters.
CHECKBOX_ITEM* CheckboxAddVar(const char* label, void* var, int width, CheckboxProc proc,
                              const char* description);

// Set: the bit ORed into the variable, 'x' shown, state 1 (when not set).
// Clear: the bit taken out, a blank shown, state 0 (when set). Toggle.
void CheckboxItemSet(CHECKBOX_ITEM* item);
void CheckboxItemClear(CHECKBOX_ITEM* item);
void CheckboxItemToggle(CHECKBOX_ITEM* item);

// ---- The class -----------------------------------------------------------------------

// Class initialiser: the menu of the list's items (a menu that cannot be
// made is the fatal error "Fatal error - creating checkbox "..."") and
// CheckboxSetup. 0, or -1 without a list.
int CheckboxClassLoad(OBION* ob, void* list);
// Keys, menu options, format, title and place (the object's menu geometry,
// 5 and 5 when not preset); the menu's window is made.
void CheckboxSetup(OBION* ob, CHECKBOX* list);
int CheckboxDriver(OBION* ob, void* list, int key);
int CheckboxMsgHandler(OBION* ob, void* list, int msg, intptr_t arg, void* ptr);
// M_HELP to the list's object. EVENT_HANDLED.
int CheckboxHelpKey(OBION* ob, void* list, int key);
