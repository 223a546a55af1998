// The screen layer's diagnostic screens: the alternate character set, the
// role attributes and the colour pairs as the terminal shows them.
#include <cstdio>

#include "console/ui/screen.h"

namespace {

// Four-letter names of the curses colours 0 to 7.
constexpr const char* kColorNames[8] = {"Blak", "Red ", "Gree", "Yell", "Blue", "Magn", "Cyan", "Whit"};

struct NamedRole {
  const char* name;
  ScreenRole role;
};
constexpr NamedRole kRoleNames[] = {
    {"Field", ROLE_FIELD}, {"Mesg", ROLE_MESG},           {"Choices", ROLE_CHOICES}, {"Warn", ROLE_WARN},
    {"Err", ROLE_ERR},     {"Highlight", ROLE_HIGHLIGHT}, {"Mark", ROLE_MARK},       {"Status", ROLE_STATUS},
};

struct NamedAttr {
  const char* name;
  chtype attr;
};
constexpr NamedAttr kAttrNames[] = {
    {"NORMAL", A_NORMAL},   {"STANDOUT", A_STANDOUT},   {"BOLD", A_BOLD},   {"DIM", A_DIM},
    {"REVERSE", A_REVERSE}, {"UNDERLINE", A_UNDERLINE}, {"BLINK", A_BLINK},
};

// A window over the whole screen with the title on its first row.
CursesWin TableWindow(const char* title) {
  CursesWin win(newwin(LINES, COLS, 0, 0));
  if (win) {
    werase(win.get());
    mvwaddstr(win.get(), 0, 0, title);
  }
  return win;
}

// Shows the table, waits for a key, then gives the standard screen back.
void ShowAndWait(WINDOW* win) {
  mvwaddstr(win, LINES - 1, 0, "Press any key");
  wrefresh(win);
  ScreenGetKey(win);
  touchwin(stdscr);
  wrefresh(stdscr);
}

}  // namespace

void ShowCharacterTable(void) {
  CursesWin win = TableWindow("Alternate character set, codes 32 to 127");
  if (!win) return;
  // Six columns of sixteen codes.
  constexpr int kRows = 16, kWidth = 13;
  for (int code = 32; code <= 127; ++code) {
    int row = 2 + (code - 32) % kRows, col = ((code - 32) / kRows) * kWidth;
    char label[16];
    snprintf(label, sizeof label, "%d ('%c'): ", code, code);
    mvwaddstr(win.get(), row, col, label);
    waddch(win.get(), static_cast<chtype>(code) | A_ALTCHARSET);
  }
  ShowAndWait(win.get());
}

void ShowAttributeTable(void) {
  CursesWin win = TableWindow("Role attributes");
  if (!win) return;
  constexpr int kLabelWidth = 10, kWidth = 10;
  for (size_t a = 0; a < sizeof kAttrNames / sizeof kAttrNames[0]; ++a)
    mvwaddstr(win.get(), 2, kLabelWidth + static_cast<int>(a) * kWidth, kAttrNames[a].name);
  for (size_t r = 0; r < sizeof kRoleNames / sizeof kRoleNames[0]; ++r) {
    int row = 4 + static_cast<int>(r) * 2;
    mvwaddstr(win.get(), row, 0, kRoleNames[r].name);
    for (size_t a = 0; a < sizeof kAttrNames / sizeof kAttrNames[0]; ++a) {
      wattrset(win.get(), ScreenAttr(kRoleNames[r].role) | kAttrNames[a].attr);
      mvwaddstr(win.get(), row, kLabelWidth + static_cast<int>(a) * kWidth, "Sample");
      wattrset(win.get(), A_NORMAL);
    }
  }
  ShowAndWait(win.get());
}

void ShowColorPairTable(void) {
  CursesWin win = TableWindow("Colour pairs (foreground, background)");
  if (!win) return;
  // Four columns of six pairs.
  constexpr int kRows = 6, kWidth = 16;
  for (int pair = 1; pair <= 24; ++pair) {
    short fg = 0, bg = 0;
    ScreenPairColors(pair, &fg, &bg);
    char label[16];
    snprintf(label, sizeof label, "%-4.4s%-4.4s", kColorNames[fg & 7], kColorNames[bg & 7]);
    int row = 2 + ((pair - 1) % kRows) * 2, col = ((pair - 1) / kRows) * kWidth;
    char number[8];
    snprintf(number, sizeof number, "%2d ", pair);
    mvwaddstr(win.get(), row, col, number);
    wattrset(win.get(), ScreenHasColors() ? static_cast<chtype>(COLOR_PAIR(pair)) : A_NORMAL);
    waddstr(win.get(), label);
    wattrset(win.get(), A_NORMAL);
  }
  ShowAndWait(win.get());
}
