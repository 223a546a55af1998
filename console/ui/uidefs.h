// The toolkit's shared vocabulary: message ids, event and message results,
// object options and states, menu action types, extra key codes, the magic
// numbers that open every toolkit record, the record type names and the
// procedure types of class handlers and key procedures.
//
// Every other toolkit header includes this one; it includes nothing of
// curses, so code that only needs the numbers stays free of it.
#pragma once

#include <cstdint>

// ---- Messages (the argument of SendMsg and of every message handler) --------
enum : int {
  M_INIT = 640,     // run the class initialiser once
  M_DESTROY = 641,  // destroy and free the object
  M_FREE = M_DESTROY,
  M_OPEN = 642,
  M_CLOSE = 643,
  M_DISPLAY = 644,  // draw the object
  M_VIEW = M_DISPLAY,
  M_ERASE = 645,  // take the object off the screen
  // 646 has no name; the window class answers it.
  M_HELP = 647,
  M_NAVIGATE = 648,
  M_UNDO = 649,
  M_ZOOM = 650,
  M_EDIT = 651,
  M_INCONIZE = 652,
  M_PRINT = 653,
  M_DUMP = 654,
  M_SAVE_TO_FILE = 655,  // save the window to a file
  M_LOAD_FR_FILE = 656,  // load the window from a file
  M_RESIZE = 657,
  M_REFRESH = 658,
  M_MOVE = 659,
  M_SELECT = 660,
  M_CANCEL = 661,  // the object ends by cancellation
  M_WAIT_EVENT = 662,
  M_EXIT = 663,  // the object ends normally
  M_EXECUTE = 664,
  M_IN_FOCUS = 665,   // the object becomes the one that reads keys
  M_OUT_FOCUS = 666,  // the object stops reading keys
  M_VALIDATE = 667,   // check the object's record
  M_GOTO = 668,
};

// ---- Event results (event handlers and key procedures) -----------------------
// -1 counts as EVENT_NOT_HANDLED and 0 as EVENT_HANDLED.
enum : int {
  EVENT_HANDLED = 739,
  EVENT_NOT_HANDLED = 740,
  EVENT_OB_TERMINATE = 741,
  EVENT_CANCELED = 742,
  EVENT_APP_TERMINATE = 743,
  EVENT_OB_QUIET_END = 744,  // the object ends without a message
};
// Added to a key procedure's result: the class's event handler sees the key too.
constexpr int EVENT_CONTINUE = 0x2000000;

// ---- Message results ----------------------------------------------------------
enum : int {
  MSG_UNRECOGNIZED = 759,
  MSG_RECEIVED = 760,
  MSG_PASSTHRU = 0x1000000,
  MSG_FAILED = 0x4000000,
};
// With MSG_RECEIVED: the answer to M_VALIDATE for a valid record, and to
// M_INIT when a class made the object's user data.
constexpr int MSG_VALID = 0x10000000;

// ---- Object options (OBION options) and states (OBION state) ------------------
enum : unsigned {
  OB_FREE_ON_END = 0x1,
  OB_FREE_ON_LEAVE = 0x2,
  OB_SHOW = 0x8,
  OB_ERASE_ON_LEAVE = 0x10,
  OB_REINIT = 0x20,
};
enum : unsigned {
  OBS_INIT = 0x1,
  OBS_ERASED = 0x4,
  OBS_FOCUS = 0x8,
  OBS_ENDED = 0x10,
};

// ---- Menu row action types (MENUACTION action) ------------------------------
enum : int {
  MA_PROC_REFRESH = 200,
  MA_PROC = 201,
  MA_SUBMENU = 202,
  MA_RUN_OBION = 203,
};

// ---- Key codes beyond curses ----------------------------------------------------
constexpr int KEY_LABEL = -40;    // a key-binding entry that only shows a label
constexpr int KEY_TIMEOUT = -42;  // a timed key read ran out of time

// ---- Pick-list messages -----------------------------------------------------------
enum : int {
  M_PICK_ADD_ITEM = 0x700001,
  M_PICK_DEL_ITEM = 0x700002,
  M_PICK_SEL_ALL = 0x700003,
  M_PICK_CLEAR_ALL = 0x700004,
  M_PICK_SEL_ITEM = 0x700005,
  M_PICK_UNSEL_ITEM = 0x700006,
  M_PICK_DISABLE_ITEM = 0x700007,
  M_PICK_SORT = 0x700008,
  M_PICK_GET_RESULT = 0x700009,
  M_PICK_GET_INDEX = 0x70000a,
  M_PICK_GET_NAME = 0x70000b,
  M_PICK_SEL_CURRENT = 0x70000c,
};

// ---- Magic numbers: the first (or a fixed) member of each toolkit record ------
constexpr uint32_t OBION_MAGIC = 22324;
constexpr uint32_t KEYMAP_MAGIC = 0x1234;
constexpr uint32_t KEY_MAGIC = 0x3C2A;
constexpr uint32_t WINFO_MAGIC = 38452;
constexpr uint32_t MENU_INFO_MAGIC = 17938;
constexpr uint32_t FIELD_MAGIC = 34388;
constexpr uint32_t FORM_MAGIC = 14436;
constexpr uint32_t PICK_MAGIC = 38449;
constexpr uint32_t DISPOBJ_MAGIC = 12633;
constexpr uint32_t UNIV_MAGIC = 8520;
constexpr uint32_t DISPLAY_PAGE_MAGIC = 33623;
constexpr uint32_t FDISP_MAGIC = 33395;

// ---- Record types ----------------------------------------------------------------
struct OBION;          // a named screen object
struct KEYMAP;         // key translation map
struct KEY;            // one key binding
struct KA_LIST;        // an object's list of key bindings
struct WINFO;          // a toolkit window (winlib3.h)
struct MENUACTION;     // one row of a menu table
struct MENU_INFO;      // side record of every toolkit curses menu
struct GETCHARS;       // input record of one field
struct FIELD;          // one form field
struct FORM;           // a form
struct PICK;           // a pick list's own record
struct PICK_REQUEST;   // what a caller asks of a pick list
struct DISPOBJ;        // one object of a paged list
struct UNIV;           // a paged object list
struct DISPLAY_PAGE;   // a display page
struct FDISP;          // a file or help viewer request
struct CHECKBOX;       // a check-box list
struct CHECKBOX_ITEM;  // one row of a check-box list
struct CLASS_HANDLER;  // one row of the class table
struct INIT_HANDLER;   // one row of an init-handler table

// ---- Procedure types ------------------------------------------------------------
// Message handler: (object, class data, message, argument, pointer) -> a
// message result. The argument carries numbers and pointers alike.
typedef int (*UiMsgProc)(OBION* ob, void* data, int msg, intptr_t arg, void* ptr);
// Event handler, key procedure and menu row procedure: (object, class data,
// key) -> an event result.
typedef int (*UiKeyProc)(OBION* ob, void* data, int key);
// Class initialiser: (object, user table) -> 0, or -1 for failure.
typedef int (*UiLoadProc)(OBION* ob, void* user);
