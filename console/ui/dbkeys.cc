// Display pages: keys. The event handler moves the current row, pages
// through the list (fetching the page's objects again from the list, which
// loads more on demand), scrolls horizontally, and reloads on a time-out;
// the key procedures quit, reload, help, mark and page.
#include <cerrno>
#include <cstring>

#include "console/ui/dbpage.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"

namespace {

constexpr int kUnselectablePauseMs = 2000;

void Redraw(DISPLAY_PAGE* page) {
  if (page->draw != nullptr)
    page->draw(page);
  else
    DbDrawPage(page);
}

// The current row inside the objects of the page (0 when it has none).
void KeepRowInside(DISPLAY_PAGE* page) {
  if (page->cur_row >= page->obj_count) page->cur_row = page->obj_count - 1;
  if (page->cur_row < 0) page->cur_row = 0;
}

// True when there may be an object after the page's last one: the list can
// still grow, or it holds one beyond the page.
bool MoreBelow(const DISPLAY_PAGE* page) {
  const UNIV* list = page->list.get();
  if (list == nullptr) return false;
  return !list->end || page->first_pos + page->obj_count <= list->count;
}

bool OnLastRow(const DISPLAY_PAGE* page) { return page->cur_row >= page->obj_count - 1; }

// The page one object further down; undone with a beep when that shows
// fewer objects. True when it moved.
bool ShiftDown(DISPLAY_PAGE* page) {
  const int before = page->obj_count;
  ++page->first_pos;
  DbFetchPage(page);
  if (page->obj_count >= before) return true;
  --page->first_pos;
  DbFetchPage(page);
  beep();
  return false;
}

int Scroll(DISPLAY_PAGE* page, int by) {
  page->hscroll += by;
  if (page->hscroll < 0) page->hscroll = 0;
  Redraw(page);
  if (page->hscroll > 0) StatusPrintf("Scroll Right of %d characters in effect", page->hscroll);
  return EVENT_HANDLED;
}

// Moves for one key; true when the current object may have changed.
bool Move(DISPLAY_PAGE* page, int key) {
  switch (key) {
    case KEY_DOWN:
      if (page->obj_count <= 0) {
        beep();
        return false;
      }
      if (!OnLastRow(page)) {
        ++page->cur_row;
        return true;
      }
      if (!MoreBelow(page)) {
        beep();
        return false;
      }
      return ShiftDown(page);
    case KEY_UP:
      if (page->cur_row > 0 && page->obj_count > 0) {
        --page->cur_row;
        return true;
      }
      if (page->first_pos <= 1) {
        beep();
        return false;
      }
      --page->first_pos;
      DbFetchPage(page);
      KeepRowInside(page);
      return true;
    case KEY_HOME:
      page->first_pos = 1;
      page->cur_row = 0;
      DbFetchPage(page);
      return true;
    case KEY_NPAGE:
      if (page->obj_count <= 0 || !MoreBelow(page)) {
        beep();
        return false;
      }
      page->first_pos += page->obj_count - 1;
      DbFetchPage(page);
      page->cur_row = page->obj_count - 1;
      KeepRowInside(page);
      if (page->obj_count == 1) beep();
      return true;
    case KEY_PPAGE: {
      if (page->first_pos <= 1) {
        bool moved = page->cur_row != 0;
        page->cur_row = 0;
        beep();
        return moved;
      }
      const int step = page->page_size > 1 ? page->page_size - 1 : 1;
      page->first_pos = page->first_pos - step < 1 ? 1 : page->first_pos - step;
      page->cur_row = 0;
      DbFetchPage(page);
      return true;
    }
    default:
      return false;
  }
}

void RowChanged(DISPLAY_PAGE* page, int key) {
  if (page->row_change == nullptr || page->obj_count <= 0) return;
  page->row_change(page, page->objs[static_cast<size_t>(page->cur_row)], key);
}

}  // namespace

int DbDriver(OBION* ob, void* data, int key) {
  OBION_CHECK(ob);
  DISPLAY_PAGE* page = DB_CHECK(static_cast<DISPLAY_PAGE*>(data));
  switch (key) {
    case KEY_LEFT:
      return Scroll(page, -DB_SCROLL_STEP);
    case KEY_RIGHT:
      return Scroll(page, DB_SCROLL_STEP);
    case KEY_DOWN:
    case KEY_UP:
    case KEY_HOME:
    case KEY_NPAGE:
    case KEY_PPAGE: {
      const int row = page->cur_row, first = page->first_pos;
      bool moved = Move(page, key);
      Redraw(page);
      if (moved && (page->cur_row != row || page->first_pos != first)) RowChanged(page, key);
      return EVENT_HANDLED;
    }
    case KEY_CANCEL:
      return EVENT_CANCELED;
    case KEY_TIMEOUT:
      StatusPrintf(" timeout after %d seconds", ob->key_timeout / 10);
      KeepRowInside(page);
      if (page->reload != nullptr) page->reload(page);
      KeepRowInside(page);
      Redraw(page);
      return EVENT_HANDLED;
    case ERR:
      StatusMsgWait("keyboard error. %s", strerror(errno));
      return EVENT_HANDLED;
    default:
      return EVENT_NOT_HANDLED;
  }
}

int DbQuitKey(OBION* /*ob*/, void* /*data*/, int /*key*/) { return EVENT_OB_TERMINATE; }

int DbRefreshKey(OBION* ob, void* data, int /*key*/) {
  OBION_CHECK(ob);
  DISPLAY_PAGE* page = DB_CHECK(static_cast<DISPLAY_PAGE*>(data));
  StatusPrintf("Refreshing Display ...");
  if (page->reload != nullptr) page->reload(page);
  KeepRowInside(page);
  Redraw(page);
  return EVENT_HANDLED;
}

int DbHelpKey(OBION* ob, void* /*data*/, int /*key*/) {
  OBION_CHECK(ob);
  if (ob->help_ref[0] == '\0') {
    MessageBox("No help is available on this item at this time!!");
    return EVENT_HANDLED;
  }
  RunObionWith("menu_help", ob->help_ref);
  return EVENT_HANDLED;
}

int DbMarkKey(OBION* ob, void* data, int key) {
  OBION_CHECK(ob);
  DISPLAY_PAGE* page = DB_CHECK(static_cast<DISPLAY_PAGE*>(data));
  if (page->obj_count <= 0) {
    beep();
    return EVENT_HANDLED;
  }
  KeepRowInside(page);
  DISPOBJ* obj = page->objs[static_cast<size_t>(page->cur_row)];
  DispObjCheck(obj);
  if (obj->mark == DOBJ_UNSELECTABLE) {
    beep();
    StatusPrintfWarn("This item cannot be selected");
    napms(kUnselectablePauseMs);
  } else if (obj->mark == DOBJ_MARKED) {
    obj->mark = DOBJ_UNMARKED;
    if (page->list != nullptr) --page->list->marked;
  } else {
    obj->mark = DOBJ_MARKED;
    if (page->list != nullptr) ++page->list->marked;
  }
  if (!OnLastRow(page)) {
    ++page->cur_row;
    Redraw(page);
    RowChanged(page, key);
    return EVENT_HANDLED;
  }
  if (MoreBelow(page)) QueueEvent(KEY_DOWN);
  Redraw(page);
  return EVENT_HANDLED;
}

int DbPageDownKey(OBION* ob, void* data, int /*key*/) { return DbDriver(ob, data, KEY_NPAGE); }

int DbPageUpKey(OBION* ob, void* data, int /*key*/) { return DbDriver(ob, data, KEY_PPAGE); }

DispObjPtr DbNoLoader(UNIV* /*list*/) { return nullptr; }
