// The object manager: named screen objects (OBIONs) of registered classes,
// driven by messages and key events.
//
// A class is three procedures registered with Obion(): a message handler, an
// event handler and a class initialiser (which builds the object's class
// data from a user table such as a menu table or a form). How a named object
// is made is looked up in the application's init-handler table ob_user_tbl,
// then in the toolkit's own (DefineObion). The application runs objects by
// name (RunObion("main_menu")); each running object has an event loop of
// its own (NextEvent), nested when a key procedure runs another object.
//
// Registering a class and running an object:
//
//   Obion("class_probe", "plain", ProbeMsg, ProbeDriver, ProbeLoad);
//   static const INIT_HANDLER screens[] = {
//       {"probe", "class_probe", "plain", ProbeInit, nullptr}, {}};
//   ob_user_tbl = screens;
//   RunObion("probe");            // prepares it (ProbeInit binds its keys)
//                                 // and runs its loop until it ends
//
// Ownership and lifetime: the object table owns every OBION. An object lives
// until it gets M_DESTROY (or ObionFree); an object run with
// OB_FREE_ON_END is destroyed when the next event loop starts for another
// object, so a caller reads its results (a form's accepted bit, bound
// variables) at once after RunObion* returns. Pointers to a freed object
// must not be used; the manager clears its own references on free.
// Process-wide state, single-threaded.
#pragma once

#include <cstdint>
#include <string>

#include "console/ui/keyboard.h"
#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"
#include "console/ui/winlib3.h"

constexpr int OB_NAME_MAX = 31;    // characters of names, classes, subclasses
constexpr int OB_TABLE_SIZE = 256;  // object slots
constexpr int OB_CLASS_ROWS = 50;   // class rows, the end marker included
constexpr int OB_DEFAULT_ROWS = 128;
constexpr int OB_QUEUE_SIZE = 20;

// Indices of OBION geometry: column, row, lines, columns. Menus read the
// last two as their row and column (ObionPresetPos, ObionSetPos).
enum : int {
  OB_GEOM_COL = 0,
  OB_GEOM_ROW = 1,
  OB_GEOM_LINES = 2,
  OB_GEOM_COLS = 3,
  OB_GEOM_MENU_ROW = OB_GEOM_LINES,
  OB_GEOM_MENU_COL = OB_GEOM_COLS,
};

struct OBION {
  uint32_t magic = 0;       // OBION_MAGIC
  int32_t has_focus = 0;    // its key bindings are consulted only while set
  int32_t initialised = 0;  // the class initialiser has run
  KeymapPtr keymap;         // owned
  KeyListPtr keys;          // owned
  WINFO* window = nullptr;  // not owned; NULL: the base window
  void* data = nullptr;     // class data, the second argument of every handler
  OBION* parent = nullptr;  // gets the events this one leaves unhandled
  MENU* menu = nullptr;     // the curses menu of menu-like classes
  int32_t slot = 0;         // index in the object table
  int32_t last_msg = 0;     // the last message given to SendMsg
  char name[OB_NAME_MAX + 1] = {};
  char class_name[OB_NAME_MAX + 1] = {};
  char subclass[OB_NAME_MAX + 1] = {};
  uint32_t options = 0;  // OB_*
  UiMsgProc MsgHandler = nullptr;
  UiKeyProc EventHandler = nullptr;
  UiLoadProc ClassLoad = nullptr;
  void* user_table = nullptr;  // handed to ClassLoad
  int32_t run_arg1 = 0, run_arg2 = 0;
  int32_t geometry[4] = {-1, -1, -1, -1};  // OB_GEOM_*; -1 unset
  OBION* root = nullptr;  // gets the messages the class leaves unrecognised
  int32_t key_timeout = 0;  // tenths of a second; 0: none
  std::string fatal_text;   // set by an initialiser that failed; empty: none
  uint32_t state = 0;       // OBS_*
  char help_ref[64] = {};
  uint64_t serial = 0;  // tells a live object from a later one at the same place
};

// One row of the class table.
struct CLASS_HANDLER {
  char class_name[OB_NAME_MAX + 1];
  char subclass[OB_NAME_MAX + 1];
  UiMsgProc msg_handler;
  UiKeyProc event_handler;
  UiLoadProc class_load;
};

// One row of an init-handler table: how a named object is made. A table
// ends with a row whose name is empty.
struct INIT_HANDLER {
  char name[OB_NAME_MAX + 1];
  char class_name[OB_NAME_MAX + 1];
  char subclass[OB_NAME_MAX + 1];
  UiLoadProc init;   // replaces the class initialiser when set
  void* user_table;  // used when set and its first byte is not 0
};

// The application's init-handler table, set once before the first object is
// prepared; searched before the toolkit's own rows.
extern const INIT_HANDLER* ob_user_tbl;

// 1 (the default): messages are traced to the log at level 3, events at 5.
extern int g_ob_trace;

// ---- Registration ---------------------------------------------------------------

// Registers a class and subclass, or replaces the handlers of a registered
// one. 0, or -1 (logged) when the table is full.
int Obion(const char* class_name, const char* subclass, UiMsgProc msg, UiKeyProc event, UiLoadProc load);
// The handlers of the class and subclass, else of the first row of the
// class; a class without rows is a fatal error. 0.
int ob_class_handlers(const char* class_name, const char* subclass, UiMsgProc* msg, UiKeyProc* event,
                      UiLoadProc* load);
// Adds a row to the toolkit's init-handler table, or replaces the row of that
// name. 0, or -1 (after a warning box) when the table is full.
int DefineObion(const char* name, const char* class_name, const char* subclass, UiLoadProc init, void* user);

// ---- Objects --------------------------------------------------------------------------

// Starts the manager: the root object "root" in slot 0, made current, and
// ObionCleanup registered to run at exit. Later calls do nothing.
void ObionManagerInit(void);
// The live object of that name, or a new one of the class (made current).
OBION* CreateObion(const char* name, const char* class_name, const char* subclass);
// The object made ready to run: found or made, made current, its class
// initialiser run once (user data, when given, becoming its user table).
// NULL when the initialiser failed (the object is freed). A name in neither
// init-handler table is a fatal error.
OBION* PrepObion(const char* name, void* user);
// The result of the class initialiser of the object's class and subclass
// (for init procedures that add to what the class builds).
int ObionClassLoad(OBION* ob, void* user);
OBION* ObionFind(const char* name);
// The object made current last while it has focus; else the first object
// with focus; else the root (given focus). Starts the manager when needed.
OBION* ObionCurrent(void);
// Frees the object with its map, key list and failure text and empties its
// slot; the manager forgets every reference to it.
void ObionFree(OBION* ob);
// At exit, while the screen runs: M_DESTROY to every initialised object from
// the highest slot down, then the root is freed.
void ObionCleanup(void);
// 0 for an object with the right magic, else -1.
int ObionValid(const OBION* ob);
// The object, or the fatal error "Fatal: OBION * structure passed was invalid".
OBION* ObionCheck(OBION* ob, const char* file, int line);
#define OBION_CHECK(ob) ObionCheck((ob), __FILE_NAME__, __LINE__)

// Presets the next CreateObion takes over (negative: unset).
void ObionPresetGeometry(int col, int row, int lines, int cols);
void ObionPresetPos(int lines_or_menu_row, int cols_or_menu_col);
// The last two geometry words of an existing object.
void ObionSetPos(OBION* ob, int lines_or_menu_row, int cols_or_menu_col);
void ObionSetFreeOnEnd(OBION* ob);
void ObionOptionsOn(OBION* ob, unsigned bits);
void ObionOptionsOff(OBION* ob, unsigned bits);
// An object's options, or with NULL the default options of objects made later.
void ObionSetOptions(OBION* ob, unsigned bits);
unsigned ObionGetOptions(const OBION* ob);
// A copy of the named object's key list (the object is prepared first when
// it does not exist).
KeyListPtr ObionKeysCopy(const char* name);
// Binds the key to the procedure on the object (replacing a binding of the key).
void ObionAddKeyProc(OBION* ob, int key, UiKeyProc proc);

// ---- Messages and events -----------------------------------------------------------

// The object's message handler; a message it does not recognise (or passes
// through) goes on to the root's handling. An object with a failure text
// answers MSG_FAILED to all but M_DESTROY.
int SendMsg(OBION* ob, int msg, intptr_t arg, void* ptr);
int SendMsg0(OBION* ob, int msg);
// The default handling every message of the manager passes through: focus,
// key labels, destruction and state bits, with the class's handler called in
// between. The message handler of the root and class_widget.
int ObionMsgHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr);
// A class message handler's answer, traced: "<handler>: <message> for
// <object> [result: <result>]" at level 3 while g_ob_trace is on. Returns
// the result.
int ObionTraceAnswer(const char* handler, const OBION* ob, int msg, int result);
// Key translation, then the object's bindings, then the class's event handler.
int ObionEventHandler(OBION* ob, void* data, int key);
// Offers the key to the object and its parents: EVENT_HANDLED,
// EVENT_NOT_HANDLED or EVENT_OB_TERMINATE (the object got M_EXIT or
// M_CANCEL and has ended). EVENT_APP_TERMINATE ends the program with 0.
int DispatchEvent(OBION* ob, int key);
// The object's event loop; EVENT_HANDLED when the object has ended.
int NextEvent(OBION* ob);
// Queues a key for the event loops (read before the keyboard). 0, or -1
// when 20 keys wait already.
int QueueEvent(int key);
// M_DISPLAY, OB_SHOW and OBS_ERASED cleared, M_IN_FOCUS.
void ObionShow(OBION* ob);
// Leaves the failed object named: control goes back to the innermost event
// loop still running for another object. Without one, a fatal error.
[[noreturn]] void SwitchContext(const char* name);

// Keys typed while set (a field that does not echo has the focus) are
// written to the trace as "<hidden>". Returns the previous setting.
int ObionHideKeyTrace(int hide);

// ---- Running by name ------------------------------------------------------------------
// All return the event loop's result, or EVENT_OB_TERMINATE when preparing
// the object failed.

int RunObion(const char* name);
// With user data for an object that exists: it is made anew (OB_REINIT).
int RunObionWith(const char* name, void* user);
int RunObionOpts(const char* name, void* user, unsigned options);
// As RunObionWith; stores the two values and, when options is not 0,
// replaces the object's options with them (plus OB_SHOW).
int RunObionArgs(const char* name, void* user, unsigned options, int arg1, int arg2);
// Runs a prepared object: adds the options, OB_REINIT when asked, OB_SHOW.
int RunObionPtr(OBION* ob, int reinit, unsigned options);

// ---- Placeholder handlers ------------------------------------------------------------
// The Sim* handlers show a status-line wait naming the object.
int SimInitHandler(OBION* ob, void* user);                                  // 0
int SimMesgHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr);  // MSG_UNRECOGNIZED
int SimEventHandler(OBION* ob, void* data, int key);                        // EVENT_NOT_HANDLED
int NullHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr);   // 0, nothing

// ---- Test seams --------------------------------------------------------------------------

// The count of object slots in use (the high-water mark) and the object in a
// slot (NULL when empty).
int ObionCount(void);
OBION* ObionAt(int slot);
// The object that read the last key (NULL when none or freed).
OBION* ObionLastRunning(void);
// Keys waiting in the event queue.
int ObionQueued(void);
// Frees every object without messages and puts the class table, the
// toolkit's init-handler rows, the queue, the presets and the global key
// list back as at start.
void ObionManagerReset(void);
