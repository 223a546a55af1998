// Display pages: the record, its key map, the class initialiser and message
// handler, and drawing.
//
// Messages (each logged at level 3 with the object's name and the result):
//   M_DESTROY    the page freed                       MSG_RECEIVED
//   M_DISPLAY    window shown, then drawn             MSG_RECEIVED (+ MSG_FAILED
//                                                     when drawing fails)
//   M_ERASE      window erased                        MSG_RECEIVED
//   M_HELP       DbHelpKey                            MSG_RECEIVED
//   M_CANCEL     border blanked, the window class's   MSG_RECEIVED
//                M_CANCEL, everything redrawn, the
//                horizontal scroll back to 0
//   M_EXIT       window hidden, the object freed      MSG_RECEIVED
//                when left, everything redrawn
//   M_IN_FOCUS   cursor hidden, current row in        MSG_RECEIVED
//                standout, the window class's, refresh
//   M_OUT_FOCUS  cursor shown, current row plain,     MSG_RECEIVED
//                the window class's
//   M_REFRESH    window refreshed                     MSG_RECEIVED
//   M_VALIDATE   magic test                           MSG_VALID + MSG_RECEIVED
//   M_EXECUTE, 671                                    MSG_FAILED + MSG_UNRECOGNIZED
//   others                                            MSG_UNRECOGNIZED
#include "console/ui/dbpage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "runtime/logger.h"

namespace {

constexpr int M_EXECUTE_OTHER = 671;  // answered like M_EXECUTE

unsigned long PointerValue(const void* p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

int Answer(const OBION* ob, int msg, int result) { return ObionTraceAnswer("DbMsgHandler", ob, msg, result); }

// The row of the window a page row is drawn on.
int WindowRow(const DISPLAY_PAGE* page, int row) { return page->first_obj_row + row; }

// Writes the part of the text from the scroll offset, at most `room`
// characters, at column 2 of the row.
void PutScrolled(WINDOW* win, int row, const std::string& text, int hscroll, int room) {
  if (room <= 0 || text.size() <= static_cast<size_t>(hscroll)) return;
  mvwaddnstr(win, row, 2, text.c_str() + hscroll, room);
}

}  // namespace

// Control keys by their codes: Ctrl-D 4, Ctrl-F 6, Ctrl-N 14 page down;
// Ctrl-U 21, Ctrl-B 2, Ctrl-P 16 page up; Ctrl-H 8, Ctrl-J 10, Ctrl-K 11,
// Ctrl-L 12 the arrows; Ctrl-E 5 end; Ctrl-O 15 home; Esc 27.
const KM_PAIR db_keymap_pairs[] = {
    {4, KEY_NPAGE},  {6, KEY_NPAGE},   {14, KEY_NPAGE}, {21, KEY_PPAGE},  {2, KEY_PPAGE},  {16, KEY_PPAGE},
    {8, KEY_LEFT},   {'h', KEY_LEFT},  {10, KEY_DOWN},  {'j', KEY_DOWN},  {11, KEY_UP},    {'k', KEY_UP},
    {12, KEY_RIGHT}, {'l', KEY_RIGHT}, {5, KEY_END},    {15, KEY_HOME},   {'1', KEY_F(1)}, {'2', KEY_F(2)},
    {'3', KEY_F(3)}, {'4', KEY_F(4)},  {'5', KEY_F(5)}, {'6', KEY_F(6)},  {'7', KEY_F(7)}, {'8', KEY_F(8)},
    {'9', KEY_F(9)}, {'0', KEY_F(10)}, {'P', 'p'},      {27, KEY_CANCEL}, {0, 0},
};

// ---- The record ----------------------------------------------------------------------------

void DbPageDeleter::operator()(DISPLAY_PAGE* page) const { DbFree(page); }

DbPagePtr DbPageNew(void) { return DbPagePtr(new DISPLAY_PAGE); }

DISPLAY_PAGE* DbCheck(DISPLAY_PAGE* page, const char* file, int line) {
  if (page == nullptr || page->magic != DISPLAY_PAGE_MAGIC)
    FatalError("Invalid DISPLAY_PAGE pointer %lX\nFile: %s\tLine: %d", PointerValue(page), file, line);
  return page;
}

void DbFree(DISPLAY_PAGE* page) {
  if (page == nullptr) return;
  DB_CHECK(page);
  if (page->window != nullptr) WinFree(page->window);
  page->window = nullptr;
  page->magic = 0;
  delete page;  // the list and the texts go with it
}

// ---- The class ------------------------------------------------------------------------------

int DbClassLoad(OBION* ob, void* page) {
  OBION_CHECK(ob);
  log_printf(1, "DbClassLoad called\n");
  if (page == nullptr) return -1;
  DISPLAY_PAGE* p = DB_CHECK(static_cast<DISPLAY_PAGE*>(page));
  ob->data = p;
  if (ob->window == nullptr) ob->window = p->window;
  return 0;
}

int DbMsgHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr) {
  OBION_CHECK(ob);
  DISPLAY_PAGE* page = static_cast<DISPLAY_PAGE*>(data);
  if (msg == M_VALIDATE) {
    bool valid = page != nullptr && page->magic == DISPLAY_PAGE_MAGIC;
    return Answer(ob, msg, valid ? MSG_VALID | MSG_RECEIVED : MSG_FAILED | MSG_RECEIVED);
  }
  if (msg == M_DESTROY && page == nullptr) return Answer(ob, msg, MSG_RECEIVED);
  DB_CHECK(page);
  WINFO* win = page->window;
  switch (msg) {
    case M_DESTROY:
      if (ob->window == win) ob->window = nullptr;
      ob->data = nullptr;
      DbFree(page);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_DISPLAY: {
      if (win != nullptr) WinDisplay(win);
      int drawn = page->draw != nullptr ? page->draw(page) : DbDrawPage(page);
      return Answer(ob, msg, drawn == -1 ? MSG_FAILED | MSG_RECEIVED : MSG_RECEIVED);
    }
    case M_ERASE:
      if (win != nullptr) WinErase(win);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_HELP:
      DbHelpKey(ob, page, 0);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_CANCEL:
      WinTakeDown(ob, win, M_CANCEL);
      page->hscroll = 0;
      return Answer(ob, msg, MSG_RECEIVED);
    case M_EXIT:
      if (win != nullptr) win->visible = 0;
      ob->options |= OB_FREE_ON_LEAVE;
      WinRefreshAll();
      return Answer(ob, msg, MSG_RECEIVED);
    case M_IN_FOCUS:
      WinCursorOff();
      if (win != nullptr) {
        WinTouch(win);
        WinRowStandout(win, WindowRow(page, page->cur_row));
        WinMsgHandler(ob, win, M_IN_FOCUS, arg, ptr);
        WinRefresh(win);
      }
      return Answer(ob, msg, MSG_RECEIVED);
    case M_OUT_FOCUS:
      WinCursorOn();
      if (win != nullptr) {
        WinRowPlain(win, WindowRow(page, page->cur_row));
        WinMsgHandler(ob, win, M_OUT_FOCUS, arg, ptr);
      }
      return Answer(ob, msg, MSG_RECEIVED);
    case M_REFRESH:
      if (win != nullptr) WinRefresh(win);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_EXECUTE:
    case M_EXECUTE_OTHER:
      return Answer(ob, msg, MSG_FAILED | MSG_UNRECOGNIZED);
    default:
      return Answer(ob, msg, MSG_UNRECOGNIZED);
  }
}

// ---- Drawing ---------------------------------------------------------------------------------

void DbFetchPage(DISPLAY_PAGE* page) {
  DB_CHECK(page);
  page->obj_count = 0;
  if (page->list == nullptr || page->page_size <= 0) return;
  if (page->objs.size() < static_cast<size_t>(page->page_size))
    page->objs.resize(static_cast<size_t>(page->page_size));
  int got = 0;
  UnivGetObjs(page->list.get(), page->first_pos, page->page_size, page->objs.data(), &got);
  page->obj_count = got;
}

int DbDrawPage(DISPLAY_PAGE* page) {
  DB_CHECK(page);
  WINFO* w = page->window;
  if (w == nullptr) return -1;
  WINFO_CHECK(w);
  WINDOW* win = w->win;
  const int cols = getmaxx(win);
  const int room = cols - 3;
  WinSetCurrent(w);
  for (int r = 0; r < page->page_size; ++r) WinRowClear(w, WindowRow(page, r));

  int row = page->first_header_row;
  for (const std::string& header : page->headers) {
    if (page->hscroll != 0) WinRowClear(w, row);
    PutScrolled(win, row, header, page->hscroll, room);
    ++row;
  }

  bool overflow = false;
  if (page->obj_count <= 0) {
    mvwaddnstr(win, row, 2, page->empty_text, std::max(room, 0));
    page->cur_row = 0;
  } else {
    WinRowClear(w, row);
    if (page->cur_row >= page->obj_count) page->cur_row = page->obj_count - 1;
    for (int i = 0; i < page->obj_count; ++i) {
      DISPOBJ* obj = page->objs[static_cast<size_t>(i)];
      DispObjCheck(obj);
      if (obj == DISPOBJ_END) continue;
      if (obj->text.empty() && page->text_proc != nullptr) page->text_proc(obj);
      const int at = WindowRow(page, i);
      PutScrolled(win, at, obj->text, page->hscroll, room);
      if (obj->mark == DOBJ_MARKED) mvwaddch(win, at, 1, '*' | ScreenAttr(ROLE_MARK));
      if (obj->text.size() > static_cast<size_t>(std::max(room, 0))) overflow = true;
    }
  }

  WinRowStandout(w, WindowRow(page, page->cur_row));
  ClearStatusLine();

  if (overflow) {
    mvwaddstr(win, getmaxy(win) - 1, cols - 4, ">>>");
    page->overflow_shown = 1;
    if (!page->hint_shown) {
      StatusPrintf("Some items require horizontal scrolling for complete visibility");
      page->hint_shown = 1;
    }
  } else if (page->overflow_shown) {
    WinDrawBorder(w);
    WinTitle(w);
    WinFooter(w);
    page->overflow_shown = 0;
  }
  WinRefresh(w);
  return 0;
}
