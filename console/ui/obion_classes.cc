// The object manager's tables: registered classes, the toolkit's
// init-handler rows, and the placeholder handlers.
#include <cstring>

#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/obion_internal.h"
#include "console/ui/screen.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

// Holds the two lookups objects are made from: class and subclass to three handlers, and object
// name to class, user table and initialiser. Both live in fixed arrays that are set up together on
// first use, with the built-in classes in front. Obion and DefineObion add or replace rows, while
// ob_class_handlers and FindInitRow search them for the object manager. CreateObion copies the
// handlers into the object, so a class has to be registered before its objects are made; a later
// replacement does not change their copies.
const INIT_HANDLER* ob_user_tbl = nullptr;

namespace {

// The event placeholder in the place of a class initialiser.
int SimEventLoad(OBION* ob, void* /*user*/) { return SimEventHandler(ob, nullptr, 0); }

// The classes every program has.
const CLASS_HANDLER kBuiltinClasses[] = {
    {"class_obion", "subclass_none", ObionMsgHandler, ObionEventHandler, SimEventLoad},
    {"class_window", "display_only", WinMsgHandler, SimEventHandler, SimEventLoad},
    {"class_window", "type_input", WinMsgHandler, SimEventHandler, SimEventLoad},
    {"class_menu", "lotus", MenuMsgHandler, MenuDriver, MenuClassLoad},
    {"class_menu", "plain", MenuMsgHandler, MenuDriver, MenuClassLoad},
    {"class_menu", "pop_up", MenuMsgHandler, MenuDriver, MenuClassLoad},
    {"class_menu", "pull_down", MenuMsgHandler, MenuDriver, MenuClassLoad},
    {"class_selection", "file_pick", PickMsgHandler, PickDriver, PickClassLoad},
    {"class_selection", "item_pick_one", PickMsgHandler, PickDriver, PickClassLoad},
    {"class_selection", "item_pick_many", PickMsgHandler, PickDriver, PickClassLoad},
    {"class_selection_large", "item_pick_one", PickMsgHandler, PickDriver, PickClassLoad},
    // A pick list's class data is its PICK: the pick handler, not the
    // menu's, must receive its messages.
    {"class_selection_large", "item_pick_many", PickMsgHandler, PickDriver, PickClassLoad},
    {"class_widget", "subclass_none", ObionMsgHandler, SimEventHandler, SimEventLoad},
    {"class_inode", "subclass_none", NullHandler, SimEventHandler, SimEventLoad},
    {"class_hexed", "subclass_none", NullHandler, SimEventHandler, SimEventLoad},
};
constexpr int kBuiltinCount = sizeof kBuiltinClasses / sizeof kBuiltinClasses[0];

// A row with an empty class ends the table.
CLASS_HANDLER g_classes[OB_CLASS_ROWS];
bool g_classes_ready = false;

// Bounded by g_default_count rather than by an end marker, so all 128 rows can be used.
INIT_HANDLER g_defaults[OB_DEFAULT_ROWS];
int g_default_count = 0;

// Filling the table before the first registration matters: a fill that came later would wipe out
// rows already added.
CLASS_HANDLER* Classes() {
  if (!g_classes_ready) obion_internal::ResetClassTables();
  return g_classes;
}

// Compares at most 31 characters. Only b may be null, and it then matches an empty name.
bool SameName(const char* a, const char* b) { return strncmp(a, b != nullptr ? b : "", OB_NAME_MAX) == 0; }

void CopyName(char* dst, const char* src) { StrNCopy(dst, src != nullptr ? src : "", OB_NAME_MAX); }

// The first row of the name (and class, when given) in a table.
const INIT_HANDLER* FindIn(const INIT_HANDLER* rows, int limit, const char* name, const char* class_name) {
  // Stops at the first empty name even below the limit, so a row without a name hides the rows
  // behind it. A null table simply finds nothing.
  for (int i = 0; rows != nullptr && i < limit && rows[i].name[0] != '\0'; ++i) {
    if (!SameName(rows[i].name, name)) continue;
    if (class_name == nullptr || SameName(rows[i].class_name, class_name)) return &rows[i];
  }
  return nullptr;
}

}  // namespace

namespace obion_internal {

void ResetClassTables() {
  memset(g_classes, 0, sizeof g_classes);
  // The rows behind the 15 built-in ones stay zeroed, and row 15 is the first end marker. With one
  // row of the 50 kept as marker, 34 more classes can be registered.
  for (int i = 0; i < kBuiltinCount; ++i) g_classes[i] = kBuiltinClasses[i];
  g_classes_ready = true;
  memset(g_defaults, 0, sizeof g_defaults);
  g_default_count = 0;
}

// An application row wins over a toolkit row of the same name. When a class is given and the
// application's row has another one, the search still goes on to the toolkit's rows.
const INIT_HANDLER* FindInitRow(const char* name, const char* class_name) {
  constexpr int kUnbounded = 1 << 30;  // the application's table ends with an empty name
  if (const INIT_HANDLER* row = FindIn(ob_user_tbl, kUnbounded, name, class_name)) return row;
  return FindIn(g_defaults, g_default_count, name, class_name);
}

}  // namespace obion_internal

int Obion(const char* class_name, const char* subclass, UiMsgProc msg, UiKeyProc event, UiLoadProc load) {
  CLASS_HANDLER* rows = Classes();
  int i = 0;
  // Stops at the matching pair, at the end marker or at the end of the array; the test below tells
  // a replacement from a new row.
  for (; i < OB_CLASS_ROWS && rows[i].class_name[0] != '\0'; ++i)
    if (SameName(rows[i].class_name, class_name) && SameName(rows[i].subclass, subclass)) break;
  if (i >= OB_CLASS_ROWS || rows[i].class_name[0] == '\0') {
    // A new row; the row behind it stays the empty end marker.
    if (i + 1 >= OB_CLASS_ROWS) {
      // Row 49 must stay empty, so a new pair that would go there is refused. Replacing the
      // handlers of a registered pair still works when the table is full.
      log_printf(1, "Obion: ClassHandlerTable overrun\nrSize of %d needs to be increased\n", OB_CLASS_ROWS);
      return -1;
    }
    CopyName(rows[i].class_name, class_name);
    CopyName(rows[i].subclass, subclass);
  }
  rows[i].msg_handler = msg;
  rows[i].event_handler = event;
  rows[i].class_load = load;
  return 0;
}

int ob_class_handlers(const char* class_name, const char* subclass, UiMsgProc* msg, UiKeyProc* event,
                      UiLoadProc* load) {
  const CLASS_HANDLER* rows = Classes();
  const CLASS_HANDLER* first_of_class = nullptr;
  const CLASS_HANDLER* found = nullptr;
  // An exact pair ends the search; otherwise the earliest row of the class serves.
  // "class_selection" with an unknown subclass gets the "file_pick" row, and since new rows go to
  // the end, registering more subclasses does not change that fallback.
  for (int i = 0; i < OB_CLASS_ROWS && rows[i].class_name[0] != '\0' && found == nullptr; ++i) {
    if (!SameName(rows[i].class_name, class_name)) continue;
    if (first_of_class == nullptr) first_of_class = &rows[i];
    if (SameName(rows[i].subclass, subclass)) found = &rows[i];
  }
  if (found == nullptr) found = first_of_class;
  if (found == nullptr)
    FatalError("Fatal - ob_class_handlers() no handlers for class:%s (%s)", class_name != nullptr ? class_name : "",
               subclass != nullptr ? subclass : "");
  if (msg != nullptr) *msg = found->msg_handler;
  if (event != nullptr) *event = found->event_handler;
  if (load != nullptr) *load = found->class_load;
  return 0;
}

int DefineObion(const char* name, const char* class_name, const char* subclass, UiLoadProc init, void* user) {
  // Called for its side effect. Without it, the first later use of the class table would clear the
  // rows added here.
  Classes();  // the tables are set up together
  int i = 0;
  while (i < g_default_count && !SameName(g_defaults[i].name, name)) ++i;
  // No row has this name, so one is appended at i. A known name skips the size check and is
  // overwritten in place, even with all 128 rows in use.
  if (i == g_default_count) {
    if (g_default_count >= OB_DEFAULT_ROWS) {
      MessageBox("WARNING: Obion Manager: Obion table overflow (%d entries, %d max)\nIncrease the size of "
                 "ob_default_tbl[]",
                 g_default_count, OB_DEFAULT_ROWS);
      return -1;
    }
    ++g_default_count;
  }
  INIT_HANDLER& row = g_defaults[i];
  CopyName(row.name, name);
  CopyName(row.class_name, class_name);
  CopyName(row.subclass, subclass);
  row.init = init;
  row.user_table = user;
  return 0;
}

// ---- Placeholder handlers ------------------------------------------------------------

int SimInitHandler(OBION* ob, void* /*user*/) {
  // Without an object the message shows an empty name and slot -1.
  StatusMsgWait("Sim Init Handler called with obion %s : %d ", ob != nullptr ? ob->name : "", ob != nullptr ? ob->slot : -1);
  return 0;
}

int SimMesgHandler(OBION* ob, void* /*data*/, int msg, intptr_t /*arg*/, void* /*ptr*/) {
  StatusMsgWait("Sim Mesg Handler for %s called with mesg: %d ", ob != nullptr ? ob->name : "", msg);
  return MSG_UNRECOGNIZED;
}

int SimEventHandler(OBION* ob, void* /*data*/, int key) {
  StatusMsgWait("Sim Event Handler for %s called with event: %d ", ob != nullptr ? ob->name : "", key);
  // Leaves the key unhandled, so that it can still be offered to the object's parents.
  return EVENT_NOT_HANDLED;
}

int NullHandler(OBION* /*ob*/, void* /*data*/, int /*msg*/, intptr_t /*arg*/, void* /*ptr*/) { return 0; }
