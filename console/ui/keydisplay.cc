// The screen that lists a key map's translations, a page at a time.
#include <cstdio>
#include <string>

#include "console/ui/keyboard.h"
#include "console/ui/screen.h"

namespace {

// The toolkit's name of the value, or NULL when it has none.
bool TableName(int value, std::string* name) {
  ob_value_names_only();
  const char* text = ob_value_name(value);
  if (text == nullptr) return false;
  *name = text;
  return true;
}

const char* CursesName(int key) {
  const char* name = keyname(key);
  return name != nullptr ? name : "?";
}

// "Key: <key> translated to: <translation>".
std::string Describe(const KM_PAIR& pair) {
  char buf[256];
  std::string name;
  if (TableName(pair.key, &name)) snprintf(buf, sizeof buf, "Key: %s translated to: ", name.c_str());
  else snprintf(buf, sizeof buf, "Key: %s [%03o] translated to: ", CursesName(pair.key), static_cast<unsigned>(pair.key));
  std::string line = buf;
  if (TableName(pair.translation, &name)) {
    line += name;
  } else {
    snprintf(buf, sizeof buf, "%s [Octal: %03o] ", CursesName(pair.translation),
             static_cast<unsigned>(pair.translation));
    line += buf;
  }
  return line;
}

}  // namespace

void km_display(const KEYMAP* map) {
  km_check(map);
  if (!ScreenStarted()) return;
  CursesWin saved_std = WinCopy(stdscr);
  CursesWin saved_screen = WinCopy(curscr);
  werase(stdscr);
  int per_page = LINES - 1 > 0 ? LINES - 1 : 1;
  int line = 0;
  for (int i = 0; i < map->count && i < KM_MAX_PAIRS; ++i) {
    const KM_PAIR& pair = map->pairs[i];
    if (pair.key == 0) continue;  // a free pair
    if (line == per_page) {
      wrefresh(stdscr);
      StatusMsgWait("To See Next Page, Press ");
      werase(stdscr);
      line = 0;
    }
    mvwaddnstr(stdscr, line++, 0, Describe(pair).c_str(), COLS - 1);
  }
  wrefresh(stdscr);
  PressAnyKey();
  // The standard screen gets its contents back without being drawn; the
  // screen as it was is drawn in full over it.
  if (saved_std != nullptr) {
    copywin(saved_std.get(), stdscr, 0, 0, 0, 0, getmaxy(stdscr) - 1, getmaxx(stdscr) - 1, FALSE);
    wnoutrefresh(stdscr);
  }
  if (saved_screen != nullptr) {
    touchwin(saved_screen.get());
    wnoutrefresh(saved_screen.get());
  }
  doupdate();
}
