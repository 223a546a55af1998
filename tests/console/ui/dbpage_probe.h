// A display page for tests, made as the console makes its task monitor: a
// class_db object "items" whose page has one header line, a window at row
// 3, column 2, page_size + 4 lines, 76 columns, objects from row 3, and a
// list that loads "Item NNN" objects on demand (their texts made by the
// page's text procedure). Used by the in-process tests and by the demo
// driver's "dbpage" scenario.
//
//   uitest::DbProbeReset();
//   uitest::DbProbe().rows = 40;           // what the loader has
//   uitest::DbProbe().long_rows = {3};     // 100-character rows
//   uitest::DbProbeRegister();             // class and screen table
//   RunObion("items");
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "console/ui/dbpage.h"
#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/univ.h"
#include "console/ui/winlib3.h"

namespace uitest {

struct DbProbeState {
  int rows = 0;                // objects the loader makes
  int page_size = 10;          // rows of the page
  std::set<int> long_rows;     // positions whose text is 100 characters long
  std::set<int> unselectable;  // positions the mark key refuses
  int key_timeout = 0;         // of the object, in tenths
  int made = 0;                // objects made by the current list's loader
  int loader_calls = 0;
  int reloads = 0;
  int row_changes = 0;  // calls of the row-change procedure
  int last_row_key = 0;
  std::string last_row_text;
  std::string help_ref;  // the object's help reference
};

inline DbProbeState& DbProbe() {
  static DbProbeState state;
  return state;
}

inline void DbProbeReset() { DbProbe() = DbProbeState{}; }

// The text of the object at a position.
inline std::string DbProbeText(int position) {
  char head[64];
  snprintf(head, sizeof head, "Item %03d  object number %d", position, position);
  std::string text = head;
  if (DbProbe().long_rows.count(position) != 0) {
    for (char c = 'a'; text.size() < 99; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) text += c;
    text += '|';  // the 100th character
  }
  return text;
}

// The loader: objects carry their position as data; the text comes later.
inline DispObjPtr DbProbeLoader(UNIV*) {
  DbProbeState& s = DbProbe();
  ++s.loader_calls;
  if (s.made >= s.rows) return nullptr;
  int position = s.made++;
  DispObjPtr obj = DispObjNew(nullptr, &position, sizeof position);
  if (s.unselectable.count(position) != 0) obj->mark = DOBJ_UNSELECTABLE;
  return obj;
}

inline void DbProbeTextProc(DISPOBJ* obj) { obj->text = DbProbeText(*static_cast<int*>(obj->data.get())); }

inline void DbProbeRowChange(DISPLAY_PAGE*, DISPOBJ* obj, int key) {
  DbProbeState& s = DbProbe();
  ++s.row_changes;
  s.last_row_key = key;
  s.last_row_text = obj->text;
}

// A new list over the loader, its first page fetched; the header counts
// the reloads.
inline void DbProbeReload(DISPLAY_PAGE* page) {
  DbProbeState& s = DbProbe();
  ++s.reloads;
  s.made = 0;
  if (!page->headers.empty())
    page->headers[0] = "Item      Description   reloads: " + std::to_string(s.reloads);
  page->list = UnivCreate(10, 1000, nullptr);
  page->list->loader = DbProbeLoader;
  DbFetchPage(page);
}

// The page of the "items" screen, its first page fetched.
inline DbPagePtr DbProbePage() {
  DbProbeState& s = DbProbe();
  DbPagePtr page = DbPageNew();
  page->page_size = s.page_size;
  page->first_obj_row = 3;
  page->first_pos = 1;
  page->first_header_row = 2;
  page->objs.resize(50);
  page->headers.push_back("Item      Description");
  page->draw = DbDrawPage;
  page->reload = DbProbeReload;
  page->text_proc = DbProbeTextProc;
  page->row_change = DbProbeRowChange;
  snprintf(page->empty_text, sizeof page->empty_text, "There are no %s on file", "Items");
  page->window = WinNewTitled(3, 2, s.page_size + 4, 76, " View of Items ", nullptr);
  if (page->window != nullptr) {
    page->window->title_attr = A_BOLD;
    page->window->flags |= WF_KEEP_TYPEAHEAD;
    WinSetCurrent(page->window);
  }
  s.made = 0;
  page->list = UnivCreate(10, 1000, nullptr);
  page->list->loader = DbProbeLoader;
  DbFetchPage(page.get());
  return page;
}

// Init procedure of "items": the display page's key map and keys, and the
// page as class data.
inline int DbProbeInit(OBION* ob, void*) {
  km_attach(ob, km_new_pairs(db_keymap_pairs));
  set_fkey(KEY_F(1), "F1", "F1-Help", 1, DbHelpKey);
  set_fkey(KEY_F(4), "F4", "F4-Refresh", 4, DbRefreshKey);
  set_fkey(KEY_F(7), "F7", "F7-Quit", 7, DbQuitKey);
  set_fkey(KEY_F(8), "F8", "F8-Mark", 8, DbMarkKey);
  ob->key_timeout = DbProbe().key_timeout;
  snprintf(ob->help_ref, sizeof ob->help_ref, "%s", DbProbe().help_ref.c_str());
  return DbClassLoad(ob, DbProbePage().release());
}

inline const INIT_HANDLER kDbProbeScreens[] = {
    {"items", "class_db", "type_db", DbProbeInit, nullptr},
    {"", "", "", nullptr, nullptr},
};

// Settings from "rows=N,page=N,long=P,unsel=P,timeout=T,help=REF" (long
// and unsel may repeat).
inline void DbProbeConfigure(const char* settings) {
  DbProbeState& s = DbProbe();
  std::string text = settings != nullptr ? settings : "";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    at = end + 1;
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    int n = atoi(value.c_str());
    if (key == "rows")
      s.rows = n;
    else if (key == "page")
      s.page_size = n;
    else if (key == "long")
      s.long_rows.insert(n);
    else if (key == "unsel")
      s.unselectable.insert(n);
    else if (key == "timeout")
      s.key_timeout = n;
    else if (key == "help")
      s.help_ref = value;
  }
}

// Registers the class and makes "items" runnable by name.
inline void DbProbeRegister() {
  ObionManagerInit();
  Obion("class_db", "type_db", DbMsgHandler, DbDriver, DbClassLoad);
  ob_user_tbl = kDbProbeScreens;
}

}  // namespace uitest
