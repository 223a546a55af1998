// Key labels and the key-map listing on a pseudo-terminal: on-screen labels
// put back exactly the cells they covered, soft labels are set and blanked,
// and the listing pages through a map and puts the screen back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "tests/console/ui/pty_screen.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;

// A window full of text in mixed attributes, shown.
WINFO* TextWindow() {
  WINFO* w = WinNew(2, 4, 8, 40);
  if (w == nullptr) return nullptr;
  for (int r = 1; r < 7; ++r)
    for (int c = 1; c < 39; ++c)
      mvwaddch(w->win, r, c, static_cast<chtype>('a' + (r + c) % 26) | (c % 3 == 0 ? A_BOLD : A_NORMAL));
  WinDisplay(w);
  return w;
}

std::vector<chtype> Cells(WINFO* w) {
  std::vector<chtype> cells;
  for (int r = 0; r < getmaxy(w->win); ++r)
    for (int c = 0; c < getmaxx(w->win); ++c) cells.push_back(mvwinch(w->win, r, c));
  return cells;
}

std::string SoftLabel(int n) {
  const char* label = slk_label(n);
  return label != nullptr ? label : "";
}

TEST(KeyLabels, DrawnAndErasedRestoringTheCellsExactly) {
  PtyScreen pty;
  WINFO* w = TextWindow();
  ASSERT_NE(w, nullptr);
  std::vector<chtype> before = Cells(w);

  KeyListPtr list = KA_new();
  KeyPtr disabled = key_new_proc('d', "d", nullptr);
  key_set_label(disabled.get(), 1, 1, "DISABLED");
  disabled->enabled = 0;
  KA_addkey(list.get(), std::move(disabled));
  KeyPtr soft = key_new_entry(KEY_F(7), "F7", "F7-Quit", 7, "", nullptr, nullptr);
  KA_addkey(list.get(), std::move(soft));
  KeyPtr on_screen = key_new_proc('r', "r", nullptr);
  key_set_label(on_screen.get(), 3, 5, "Refresh");
  on_screen->attr = A_REVERSE;
  KA_addkey(list.get(), std::move(on_screen));
  KeyPtr wide = key_new();
  wide->key = KEY_LABEL;
  key_set_label(wide.get(), 5, 0, std::string(100, 'W').c_str());
  KA_addkey(list.get(), std::move(wide));

  draw_key_labels(list.get(), w);
  EXPECT_EQ(PtyScreen::Row(2 + 3).substr(4 + 5, 7), "Refresh");
  EXPECT_TRUE(PtyScreen::Cell(2 + 3, 4 + 5) & A_REVERSE);
  EXPECT_EQ(PtyScreen::Row(2 + 1).substr(4 + 1, 8), std::string("cdefghij"));  // the disabled one is not drawn
  EXPECT_EQ(SoftLabel(7), "F7-Quit");
  // 79 of the 100 characters: 40 on row 5, the rest wrapping on to row 6.
  EXPECT_EQ(PtyScreen::Row(2 + 5).substr(4, 40), std::string(40, 'W'));
  EXPECT_EQ(PtyScreen::Row(2 + 6).substr(4, 39), std::string(39, 'W'));

  erase_key_labels(list.get(), w);
  EXPECT_EQ(Cells(w), before);
  EXPECT_EQ(SoftLabel(7), "");  // eight blanks, shown as an empty label
  EXPECT_EQ(PtyScreen::Row(2 + 3).substr(4 + 5, 7), std::string("ijklmno"));
  WinFree(w);
}

TEST(KeyLabels, FocusMessagesDrawAndEraseTheObjectsLabels) {
  PtyScreen pty;
  ObionManagerReset();
  WINFO* w = TextWindow();
  OBION* ob = CreateObion("labelled", "class_widget", "subclass_none");
  ob->window = w;
  ob->has_focus = 1;
  set_fkey(KEY_F(1), "F1", "F1-Help", 1, nullptr);
  set_key_label("Heading", 1, 2, 0);
  std::vector<chtype> before = Cells(w);
  ObionMsgHandler(ob, nullptr, M_IN_FOCUS, 0, nullptr);
  EXPECT_EQ(SoftLabel(1), "F1-Help");
  EXPECT_EQ(PtyScreen::Row(3).substr(6, 7), "Heading");
  ObionMsgHandler(ob, nullptr, M_CANCEL, 0, nullptr);
  EXPECT_EQ(SoftLabel(1), "");
  EXPECT_EQ(Cells(w), before);
  ObionMsgHandler(ob, nullptr, M_IN_FOCUS, 0, nullptr);
  ObionMsgHandler(ob, nullptr, M_OUT_FOCUS, 0, nullptr);
  EXPECT_EQ(Cells(w), before);
  EXPECT_EQ(ob->has_focus, 0);
  ObionManagerReset();
  WinFree(w);
}

TEST(KeyDisplay, PagesThroughTheMapAndPutsTheScreenBack) {
  PtyScreen pty;
  mvwaddstr(stdscr, 0, 0, "SCREEN BEFORE THE LISTING");
  wrefresh(stdscr);
  WINFO* w = TextWindow();
  KeymapPtr map = km_new_menu();  // 28 pairs: two pages on 22 lines
  km_delkey(map.get(), 17);       // a free pair is not listed
  ASSERT_EQ(LINES, 23);           // one line is the soft labels'
  std::vector<std::string> status;
  std::vector<std::string> first_rows;
  ScriptKeys({' ', ' '}, [&](int read) {
    status.push_back(PtyScreen::Trimmed(LINES - 1));
    if (read == 0) {
      for (int r = 0; r < LINES - 1; ++r) first_rows.push_back(PtyScreen::Trimmed(r));
    } else {
      first_rows.push_back(PtyScreen::Trimmed(0));
      first_rows.push_back(PtyScreen::Trimmed(5));
    }
  });
  km_display(map.get());
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0], "To See Next Page, Press  Any Key");
  EXPECT_EQ(status[1], " Press Any Key to Continue");
  ASSERT_EQ(first_rows.size(), 24u);
  EXPECT_EQ(first_rows[0], "Key: ^N translated to: REQ_NEXT_ITEM");
  EXPECT_EQ(first_rows[2], "Key: KEY_HOME translated to: REQ_FIRST_ITEM");
  EXPECT_EQ(first_rows[7], "Key: <BACKSPACE> translated to: KEY_LEFT");
  EXPECT_EQ(first_rows[20], "Key: KEY_PPAGE translated to: REQ_SCR_UPAGE");
  EXPECT_EQ(first_rows[21], "Key: KEY_A3 translated to: REQ_SCR_UPAGE");
  // The second page: the last five pairs.
  EXPECT_EQ(first_rows[22], "Key: <CNTRL_X> translated to: REQ_CLEAR_PATTERN");
  EXPECT_EQ(first_rows[23], "");
  // Afterwards the screen is as it was, the window over the standard screen.
  EXPECT_EQ(PtyScreen::Trimmed(0), "SCREEN BEFORE THE LISTING");
  EXPECT_EQ(PtyScreen::Row(3).substr(5, 9), "cdefghijk");
  EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), "");
  WinFree(w);
}

TEST(KeyDisplay, KeysWithoutNamesShowTheirCodes) {
  PtyScreen pty;
  const KM_PAIR pairs[] = {{'h', 0x5555}, {0, 0}};
  KeymapPtr map = km_new_pairs(pairs);
  std::string row;
  ScriptKeys({' '}, [&](int) { row = PtyScreen::Trimmed(0); });
  km_display(map.get());
  EXPECT_EQ(row, "Key: h [150] translated to: ? [Octal: 52525]");
}

}  // namespace
