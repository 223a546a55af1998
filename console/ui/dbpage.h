// Display pages: a long list of display objects (univ.h) shown one window
// at a time, with header lines, a highlighted current row, marks, paging
// through a list that loads more objects on demand, horizontal scrolling in
// steps of 20 characters, and a timed refresh.
//
// A display page is an object of the class class_db / type_db; its class
// data is a DISPLAY_PAGE that the application makes (DbPageNew), fills
// (procedures, window, list, header lines) and hands to the object with
// DbClassLoad, which also reads keys from the page's window. From then on
// the object owns the page: M_DESTROY frees it with its list and window.
//
//   Obion("class_db", "type_db", DbMsgHandler, DbDriver, DbClassLoad);
//   // in the screen's init procedure:
//   km_attach(ob, km_new_pairs(db_keymap_pairs));
//   DbPagePtr page = DbPageNew();
//   ... fill it ...
//   DbClassLoad(ob, page.release());
//
// Process-wide state, single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/ui/keyboard.h"
#include "console/ui/uidefs.h"
#include "console/ui/univ.h"
#include "console/ui/winlib3.h"

constexpr int DB_SCROLL_STEP = 20;     // columns of one horizontal scroll
constexpr int DB_EMPTY_TEXT_MAX = 79;  // characters of the empty text
constexpr int DB_PIPE_WIDTH_MAX = 1023;

// Draws the page: 0, or -1 for failure.
typedef int (*DbDrawProc)(DISPLAY_PAGE* page);
// Refreshes the page's list and its objects (F4 and time-outs).
typedef void (*DbReloadProc)(DISPLAY_PAGE* page);
// Gives an object its display text.
typedef void (*DbTextProc)(DISPOBJ* obj);
// Called after a key changed the current row, with the new current object.
typedef void (*DbRowProc)(DISPLAY_PAGE* page, DISPOBJ* obj, int key);

struct DISPLAY_PAGE {
  std::vector<DISPOBJ*> objs;  // the objects shown now (the list's); room for page_size
  int32_t cur_row = 0;         // 0-based row of the current object in the page
  int32_t obj_count = 0;       // objects on the page
  int32_t page_size = 0;       // rows for objects
  int32_t first_obj_row = 0;   // window row of the first object
  int32_t first_pos = 1;       // 1-based list position of the page's first object
  uint32_t magic = DISPLAY_PAGE_MAGIC;
  DbDrawProc draw = nullptr;  // normally DbDrawPage
  DbReloadProc reload = nullptr;
  DbTextProc text_proc = nullptr;
  DbRowProc row_change = nullptr;
  UnivPtr list;
  WINFO* window = nullptr;                      // freed with the page
  std::vector<std::string> headers;             // header lines
  int32_t first_header_row = 0;                 // window row of the first header line
  char empty_text[DB_EMPTY_TEXT_MAX + 1] = {};  // shown when the page has no object
  int32_t hscroll = 0;                          // characters cut from the left of every row
  uint8_t hint_shown = 0;
  uint8_t overflow_shown = 0;
};

// Frees the page's list and window and the page (DbFree).
struct DbPageDeleter {
  void operator()(DISPLAY_PAGE* page) const;
};
using DbPagePtr = std::unique_ptr<DISPLAY_PAGE, DbPageDeleter>;

// An empty page (magic set, nothing else) for the application to fill.
DbPagePtr DbPageNew(void);
// Returns the page when its magic is right; otherwise the fatal error
// "Invalid DISPLAY_PAGE pointer ...".
DISPLAY_PAGE* DbCheck(DISPLAY_PAGE* page, const char* file, int line);
#define DB_CHECK(page) DbCheck((page), __FILE_NAME__, __LINE__)

// The translations a display page's object is given (km_new_pairs): Ctrl-D,
// Ctrl-F, Ctrl-N page down; Ctrl-U, Ctrl-B, Ctrl-P page up; Ctrl-H/h,
// Ctrl-J/j, Ctrl-K/k, Ctrl-L/l the arrows; Ctrl-E end; Ctrl-O home; '1' to
// '9' and '0' the function keys F1 to F10; 'P' to 'p'; Esc cancels. Ends
// with a pair whose key is 0.
extern const KM_PAIR db_keymap_pairs[];

// ---- The class -------------------------------------------------------------------------

// Class initialiser: the page (user data) becomes the object's class data,
// and the object reads keys from the page's window when it has no window of
// its own. 0, or -1 without a page. Logs "DbClassLoad called".
int DbClassLoad(OBION* ob, void* page);
// Message handler (see the table in dbpage.cc); M_DESTROY frees the page.
int DbMsgHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr);
// Event handler: paging, row moves, scrolling, cancel and the timed reload.
// EVENT_NOT_HANDLED for keys it does not use.
int DbDriver(OBION* ob, void* data, int key);
// Draws the header lines, the page's objects, marks, the current row and
// the overflow marker ">>>" into the page's window and refreshes it. 0, or
// -1 when the page has no window.
int DbDrawPage(DISPLAY_PAGE* page);
// Fetches the page's objects from its list, from its first position.
void DbFetchPage(DISPLAY_PAGE* page);

// ---- Key procedures (object, page, key) ---------------------------------------------

// EVENT_OB_TERMINATE: the page ends.
int DbQuitKey(OBION* ob, void* data, int key);
// Reloads and redraws the page. EVENT_HANDLED.
int DbRefreshKey(OBION* ob, void* data, int key);
// Runs "menu_help" with the object's help reference, or says that there is
// no help. EVENT_HANDLED.
int DbHelpKey(OBION* ob, void* data, int key);
// Toggles the current object's mark and moves on to the next row.
// EVENT_HANDLED.
int DbMarkKey(OBION* ob, void* data, int key);
// DbDriver with KEY_NPAGE or KEY_PPAGE.
int DbPageDownKey(OBION* ob, void* data, int key);
int DbPageUpKey(OBION* ob, void* data, int key);

// The loader of a list that has no more objects: none.
DispObjPtr DbNoLoader(UNIV* list);

// Writes the header lines and the page's object texts, each cut to `width`
// characters (at most 1023), one a line, to a new temporary file (mode
// 0600) and runs the shell command "command < file >/dev/null 2>&1" with the
// file's name quoted; the file is removed. The command's exit code, or -1
// when it died on a signal, could not be run or the file could not be made.
int DbPipeLines(DISPLAY_PAGE* page, const char* command, int width);

// Frees the page, its list and its window (the fatal error of DB_CHECK for a
// wrong magic). NULL is ignored.
void DbFree(DISPLAY_PAGE* page);
