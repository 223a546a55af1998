// Menus: the class initialiser, the event handler, performing a row, the
// key procedures and the message handler.
#include <cstring>
#include <string>

#include "console/ui/menu.h"
#include "console/ui/menu_internal.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"

// Turns keys and object messages into operations on a curses menu. MenuClassLoad builds the menu
// from an action table and attaches it to the object. MenuDriver then moves the current item,
// MenuReturnKey passes the chosen row to MenuDoAction, and MenuMsgHandler shows, erases, focuses
// and destroys the menu. The MENU_INFO record carries the state between them, and its posted flag
// has to follow each post and unpost. While an action runs its menu is the current one, which is
// how a menu loaded by that action finds its parent.
UiLoadProc g_menu_help_init = nullptr;

namespace {

// The current menu for the length of a row's action, then the one before.
class CurrentMenuScope {
 public:
  // SetCurrent swaps and returns the old value, so nested actions unwind in order: if a row of
  // menu A leads to a row of menu B, leaving B's scope makes A current again.
  explicit CurrentMenuScope(MENU* menu) : before_(menu_internal::SetCurrent(menu)) {}
  ~CurrentMenuScope() { menu_internal::SetCurrent(before_); }
  CurrentMenuScope(const CurrentMenuScope&) = delete;
  CurrentMenuScope& operator=(const CurrentMenuScope&) = delete;

 private:
  MENU* before_;
};

// Counts up to the first row with an empty label. A table must end with such a row, or the loop
// runs past its end.
int TableRows(const MENUACTION* table) {
  int n = 0;
  while (table[n].label[0] != '\0') ++n;
  return n;
}

// The status-line text of the current item: its description, or nothing.
void ShowDescription(MENU* menu) {
  ITEM* item = current_item(menu);
  const char* text = item != nullptr ? item_description(item) : nullptr;
  // An item without a description clears the line, so the text of the item left behind does not
  // stay on show.
  if (text != nullptr && *text != '\0')
    StatusMsg("%s", text);
  else
    ClearStatusLine();
}

const char* KeyName(int key) {
  const char* name = keyname(key);
  return name != nullptr ? name : "?";
}

void TraceMessage(OBION* ob, int msg) {
  if (!g_ob_trace) return;
  const char* name = ob_value_name(msg);
  log_printf(3, "MenuMsgHandler: %s to ====> %s (%s)\n", name != nullptr ? name : "",
             ob != nullptr ? ob->name : "", ob != nullptr ? ob->class_name : "");
}

// The end of a menu's run: unposted, border blanked, the window's own
// handling, everything redrawn.
void EndMenu(OBION* ob, MENU* menu, MENU_INFO* info, int msg) {
  // The stack count drops to zero when the screen is started anew, and then the record's window
  // belongs to the old screen and must not be touched.
  if (MenuStackCount() == 0 || !info->posted) return;
  unpost_menu(menu);
  info->posted = 0;
  WinTakeDown(ob, info->window, msg);
}

}  // namespace

int MenuClassLoad(OBION* ob, void* table) {
  OBION_CHECK(ob);
  if (table == nullptr) return -1;
  MENU* menu = MenuLoadActions(static_cast<const MENUACTION*>(table));
  // The parent has to be known before the set-up, which reads the parent's style to choose the
  // subclass and its position for placement.
  MenuInfo(menu)->parent = MenuCurrent();
  MenuSubclassSetup(ob, menu);
  // MenuSubclassSetup returns before setting these two when the class is not class_menu, so they
  // are set here for that case.
  ob->menu = menu;
  ob->data = menu;
  return 0;
}

int MenuDriver(OBION* /*ob*/, void* data, int key) {
  MENU* menu = static_cast<MENU*>(data);
  MENU_INFO* info = MENU_CHECK(menu);
  ITEM* before = current_item(menu);
  int answer = menu_driver(menu, key);
  if (info->scroll_bar) mscroll_bar(menu);
  ClearStatusLine();
  int result = EVENT_NOT_HANDLED;
  switch (answer) {
    case E_OK:
      // A letter that matches the item already current leaves the cursor in place; asking for the
      // next match lets repeated presses of "s" step through the items beginning with s.
      if (current_item(menu) == before) menu_driver(menu, REQ_NEXT_MATCH);
      // Without this, the next letter would extend the pattern: "s" then "e" would look for "se"
      // instead of starting afresh with "e".
      menu_driver(menu, REQ_CLEAR_PATTERN);
      if (info->scroll_bar) mscroll_bar(menu);
      ShowDescription(menu);
      result = EVENT_HANDLED;
      break;
    case E_REQUEST_DENIED:
      beep();
      StatusMsg("Sorry, you can't move that direction.");
      result = EVENT_HANDLED;
      break;
    case E_NO_MATCH:
      menu_driver(menu, REQ_CLEAR_PATTERN);
      StatusMsg("You can enter the first letter of any desired item.");
      result = EVENT_HANDLED;
      break;
    case E_UNKNOWN_COMMAND:
    case E_BAD_ARGUMENT:
      // Keys that are not menu requests end up here. Only KEY_CANCEL gets a result of its own; the
      // others are left to the caller.
      result = key == KEY_CANCEL ? EVENT_CANCELED : EVENT_NOT_HANDLED;
      break;
    case E_NOT_POSTED:
      StatusMsg("Not Posted    ");
      // The menu is posted again but the key is not replayed, so the result stays
      // EVENT_NOT_HANDLED.
      if (post_menu(menu) == E_OK) info->posted = 1;
      break;
    case E_BAD_STATE:
      StatusMsgWait("Bad State      ");
      break;
    default:
      StatusMsgWait("MenuDriver: %d pass through of %s [key %d]", answer, KeyName(key), key);
      break;
  }
  if (info->window != nullptr) WinRefresh(info->window);
  return result;
}

int MenuDoAction(OBION* ob, void* data, int key) {
  OBION_CHECK(ob);
  MENU* menu = static_cast<MENU*>(data);
  MENU_INFO* info = MENU_CHECK(menu);
  CurrentMenuScope scope(menu);
  ITEM* item = current_item(menu);
  const MENUACTION* table = info->actions;
  int index = item != nullptr ? item_index(item) : -1;
  // Rows and items share one numbering, so the item index picks the table row. An index outside
  // the table, as after MenuSetItems with a longer list, is refused here.
  if (table == nullptr || index < 0 || index >= TableRows(table)) {
    StatusMsgBeep("No action for this menu");
    return 0;
  }
  const MENUACTION& row = table[index];
  const std::string name = ob->name;
  // The name field has a fixed size and may fill it without a closing null, hence the bounded
  // length.
  const std::string target(row.obion, strnlen(row.obion, sizeof row.obion));
  switch (row.action) {
    case MA_PROC_REFRESH:
    case MA_PROC: {
      if (row.proc.proc == nullptr)
        FatalError("MenuDoAction: Menu %s - This choice has a NULL procedure", name.c_str());
      int result = row.proc.proc(ob, menu, key);
      // row refers to the caller's table and not to the menu's record, so it can still be read if
      // the procedure has freed the menu.
      if (row.action == MA_PROC_REFRESH) WinRefreshAll();
      return result;
    }
    case MA_SUBMENU:
      // This menu is still current here, so a menu that MenuClassLoad builds for the new object
      // gets it as parent.
      if (OBION* sub = PrepObion(target.c_str(), const_cast<MENUACTION*>(row.proc.submenu))) {
        sub->options |= OB_SHOW;
        NextEvent(sub);
      }
      return 0;
    case MA_RUN_OBION:
      RunObion(target.c_str());
      return 0;
    default:
      FatalError(
          "You specified an invalid action type in MENUACTION %s\nRe-edit MENUACTION table for %s and fix",
          name.c_str(), name.c_str());
  }
}

int MenuReturnKey(OBION* ob, void* menu, int key) {
  // Cleared before the action and not after it, so that a message the action leaves on the line
  // stays visible.
  ClearStatusLine();
  return MenuDoAction(ob, menu, key);
}

int MenuHelpKey(OBION* /*ob*/, void* data, int /*key*/) {
  MENU* menu = static_cast<MENU*>(data);
  MENU_CHECK(menu);
  ITEM* item = current_item(menu);
  // The user pointer is the part of the label after '|': "Open|open_file" shows "Open" and asks
  // for the topic "open_file". It is null when the label has no such part.
  auto* ref = item != nullptr ? static_cast<char*>(item_userptr(item)) : nullptr;
  if (ref != nullptr && *ref != '\0') {
    if (g_menu_help_init != nullptr)
      DefineObion("menu_help", "class_fshow", "type_help", g_menu_help_init, nullptr);
    int result = RunObionWith("menu_help", ref);
    // A help topic that cannot be shown leaves the menu as it was.
    return result == EVENT_OB_TERMINATE ? EVENT_HANDLED : result;
  }
  MessageBox("Sorry, no help is available on \"%s\"", item != nullptr ? item_name(item) : "");
  return EVENT_NOT_HANDLED;
}

int MenuPullSideKey(OBION* /*ob*/, void* /*menu*/, int key) {
  // Cancel ends this pull-down, the arrow then moves the bar it was opened from, and 13 performs
  // the bar's new item, which opens the neighbouring menu.
  QueueEvent(KEY_CANCEL);
  QueueEvent(key);
  QueueEvent(13);
  return EVENT_HANDLED;
}

int MenuMsgHandler(OBION* ob, void* data, int msg, intptr_t /*arg*/, void* /*ptr*/) {
  MENU* menu = static_cast<MENU*>(data);
  // Answered before MENU_CHECK, which ends the program on a bad record; a validity question must
  // be able to return a failure.
  if (msg == M_VALIDATE) return MenuValid(menu) == 0 ? MSG_VALID + MSG_RECEIVED : MSG_FAILED + MSG_RECEIVED;
  MENU_INFO* info = MENU_CHECK(menu);
  TraceMessage(ob, msg);
  switch (msg) {
    case M_DESTROY:
      MenuFreeAll(menu);
      if (ob != nullptr) {
        ob->initialised = 0;
        // The menu is freed by now, so its address is only compared. Pointers that already lead to
        // another menu are left alone.
        if (ob->menu == menu) ob->menu = nullptr;
        if (ob->data == menu) ob->data = nullptr;
      }
      return MSG_RECEIVED;
    case M_DISPLAY:
      return MenuShow(menu) == 0 ? MSG_RECEIVED : MSG_FAILED + MSG_RECEIVED;
    case M_ERASE:
      // The window and the place on the stack are kept, so a later M_DISPLAY can post the menu
      // again in the same window.
      if (info->posted) {
        unpost_menu(menu);
        info->posted = 0;
        if (info->window != nullptr) WinErase(info->window);
      }
      return MSG_RECEIVED;
    case M_REFRESH:
      if (info->posted && info->window != nullptr) WinRefresh(info->window);
      return MSG_RECEIVED;
    case M_CANCEL:
      EndMenu(ob, menu, info, M_CANCEL);
      return MSG_RECEIVED;
    case M_EXIT:
      EndMenu(ob, menu, info, M_EXIT);
      // Only M_EXIT marks the object as erased; M_CANCEL takes the menu down without it.
      if (ob != nullptr) ob->state |= OBS_ERASED;
      return MSG_RECEIVED;
    case M_IN_FOCUS:
      WinCursorOff();
      menu_driver(menu, REQ_CLEAR_PATTERN);
      ShowDescription(menu);
      if (info->window != nullptr) {
        WinTouch(info->window);
        WinMsgHandler(ob, info->window, M_IN_FOCUS, 0, nullptr);
        // The cursor is placed after the window's own focus handling and just before the refresh,
        // so that it ends on the current item.
        pos_menu_cursor(menu);
        WinRefresh(info->window);
      }
      return MSG_RECEIVED;
    case M_OUT_FOCUS:
      WinCursorOn();
      if (info->window != nullptr) WinMsgHandler(ob, info->window, M_OUT_FOCUS, 0, nullptr);
      return MSG_RECEIVED;
    case M_EXECUTE:
    case 671:
      return MSG_FAILED + MSG_UNRECOGNIZED;
    default:
      return MSG_UNRECOGNIZED;
  }
}
