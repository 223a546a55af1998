// Windows on a pseudo-terminal: the window list, z-order and redrawing what
// lay under a window, titles and rows, timed key reads, the window class's
// messages, and the fatal error of a bad record.
#include <termios.h>
#include <time.h>

#include <climits>
#include <cstring>
#include <string>

#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/errmsg.h"
#include "runtime/logger.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/tmpdir.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;

// Frees every window a test left.
void FreeAll() {
  while (WinCount() > 0) WinFree(WinAt(WinCount() - 1));
}

// A window filled with one letter inside its border, shown.
WINFO* Filled(int row, int col, int lines, int cols, char fill) {
  WINFO* w = WinNew(row, col, lines, cols);
  if (w == nullptr) return nullptr;
  for (int r = 1; r < lines - 1; ++r)
    for (int c = 1; c < cols - 1; ++c) mvwaddch(w->win, r, c, static_cast<chtype>(fill));
  WinDisplay(w);
  return w;
}

char At(int row, int col) { return static_cast<char>(PtyScreen::Cell(row, col) & A_CHARTEXT); }

TEST(Windows, BaseWindowAndErrorProcedure) {
  PtyScreen pty;
  EXPECT_EQ(WinInitBase(), 0);
  EXPECT_EQ(WinInitBase(), -1);
  WINFO* base = WinBase();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->win, stdscr);
  EXPECT_EQ(base->lines, LINES);
  EXPECT_EQ(WinCount(), 0);  // the base is not in the list
  EXPECT_EQ(g_errmsg_proc, &MessageBoxText);
}

TEST(Windows, ListSlotsAndCurrentWindow) {
  PtyScreen pty;
  WINFO* a = WinNew(0, 0, 5, 10);
  WINFO* b = WinNew(1, 1, 5, 10);
  WINFO* c = WinNew(2, 2, 5, 10);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->border, WB_LINE);
  EXPECT_EQ(a->flags, WF_NEW);
  EXPECT_EQ(a->visible, 0);  // made hidden
  EXPECT_EQ(WinCurrent(), a);  // the first window made
  EXPECT_EQ(c->slot, 2);

  EXPECT_EQ(WinFree(b), 0);
  EXPECT_EQ(WinCount(), 2);
  EXPECT_EQ(WinAt(1), c);
  EXPECT_EQ(c->slot, 1);

  WinSetCurrent(a);
  WinClose(a);  // the current one: the last window becomes current
  EXPECT_EQ(WinCurrent(), c);
  WinClose(c);
  EXPECT_EQ(WinCurrent(), nullptr);
  EXPECT_EQ(WinCount(), 0);
}

TEST(Windows, PresetGeometryAndTooLarge) {
  PtyScreen pty;
  WinPresetGeometry(3, 4, 6, 7);
  WINFO* w = WinNew(0, 0, 2, 2);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->row, 3);
  EXPECT_EQ(w->col, 4);
  EXPECT_EQ(w->lines, 6);
  EXPECT_EQ(w->cols, 7);
  WINFO* next = WinNew(0, 0, 2, 2);  // the preset was used once
  EXPECT_EQ(next->lines, 2);
  EXPECT_EQ(WinNew(-1, 0, 4, 10), nullptr);  // curses cannot make it
  EXPECT_EQ(WinCount(), 2);
  FreeAll();
}

TEST(Windows, ZOrderRenumbersBeforeOverflow) {
  PtyScreen pty;
  WINFO* a = Filled(0, 0, 4, 10, 'a');
  WINFO* b = Filled(1, 1, 4, 10, 'b');
  WINFO* c = Filled(2, 2, 4, 10, 'c');
  ASSERT_TRUE(a && b && c);
  EXPECT_LT(a->z, b->z);
  WinRefresh(a);  // a on top now
  EXPECT_GT(a->z, c->z);
  WinSetZCounter(INT32_MAX);
  WinRefresh(b);
  // Renumbered in stacking order (b, c, a before the refresh), then b on top.
  EXPECT_EQ(WinAt(0), b);
  EXPECT_EQ(WinAt(1), c);
  EXPECT_EQ(WinAt(2), a);
  EXPECT_EQ(c->z, 2);
  EXPECT_EQ(a->z, 3);
  EXPECT_EQ(b->z, 4);
  EXPECT_EQ(b->slot, 0);
  EXPECT_EQ(a->slot, 2);
  FreeAll();
}

TEST(Windows, ErasingAWindowRedrawsWhatLayUnderIt) {
  PtyScreen pty;
  WINFO* lower = Filled(2, 2, 8, 20, 'a');
  WINFO* middle = Filled(5, 10, 8, 20, 'b');
  WINFO* upper = Filled(8, 18, 8, 20, 'c');
  ASSERT_TRUE(lower && middle && upper);
  EXPECT_EQ(At(6, 12), 'b');   // middle over lower
  EXPECT_EQ(At(10, 20), 'c');  // upper over middle
  WinErase(middle);
  EXPECT_EQ(middle->visible, 0);
  EXPECT_EQ(At(6, 12), 'a');   // the lower window's cells came back
  EXPECT_EQ(At(10, 20), 'c');  // the upper one stays on top
  EXPECT_EQ(At(11, 12), ' ');  // under nothing else: blank

  // Raising the lower window puts it over the upper one's border.
  auto code = [](int r, int c) { return PtyScreen::Cell(r, c) & (A_CHARTEXT | A_ALTCHARSET); };
  EXPECT_EQ(code(8, 20), ACS_HLINE);
  WinRefresh(lower);
  EXPECT_EQ(At(8, 20), 'a');
  // Hiding keeps the contents; the area under it is redrawn.
  WinHide(lower);
  EXPECT_EQ(code(8, 20), ACS_HLINE);
  EXPECT_EQ(At(4, 4), ' ');
  EXPECT_EQ(static_cast<char>(mvwinch(lower->win, 2, 2) & A_CHARTEXT), 'a');
  FreeAll();
}

TEST(Windows, RefreshAllInZOrder) {
  PtyScreen pty;
  mvwaddstr(stdscr, 3, 0, "standard screen text");
  WINFO* a = Filled(2, 5, 5, 10, 'a');
  WINFO* b = Filled(3, 8, 5, 10, 'b');
  WinRefresh(a);
  clearok(curscr, TRUE);
  WinHardRefreshAll();
  EXPECT_EQ(At(4, 9), 'a');  // a was raised last
  EXPECT_EQ(At(3, 0), 's');  // the standard screen under the windows
  EXPECT_EQ(PtyScreen::Row(3).substr(0, 5), "stand");
  (void)b;
  FreeAll();
}

TEST(Windows, MoveToAndSubWindows) {
  PtyScreen pty;
  WINFO* w = Filled(2, 2, 6, 20, 'm');
  WinMoveTo(w, 10, 30);
  EXPECT_EQ(w->row, 10);
  EXPECT_EQ(w->col, 30);
  EXPECT_EQ(w->visible, 1);
  EXPECT_EQ(At(4, 4), ' ');  // the old place is blank
  WinRefresh(w);
  EXPECT_EQ(At(12, 32), 'm');

  WINFO* sub = WinNewSub(w, 11, 31, 3, 10);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->is_sub, 1);
  EXPECT_EQ(sub->border, WB_NONE);
  EXPECT_EQ(sub->visible, 1);
  EXPECT_EQ(w->child, sub);
  EXPECT_EQ(w->has_child, 1);
  mvwaddstr(sub->win, 0, 0, "sub");
  WinRefresh(w);
  EXPECT_EQ(PtyScreen::Row(11).substr(31, 3), "sub");  // passed up to the parent
  WinSetFill(w, '.');  // a bordered window with a child: the child is filled
  EXPECT_EQ(static_cast<char>(mvwinch(sub->win, 0, 0) & A_CHARTEXT), '.');

  WinFree(w);  // the sub-window goes with it
  EXPECT_EQ(WinCount(), 0);
}

TEST(Windows, TitlesFootersAndRows) {
  PtyScreen pty;
  WINFO* w = WinNewTitled(1, 0, 6, 30, "Disks", "F1-Help");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title_attr, ScreenAttr(ROLE_MESG));
  mvwaddstr(w->win, 2, 1, "abcdefghijklmnopqrstuvwxyz12");
  WinDisplay(w);
  EXPECT_EQ(PtyScreen::ColumnOf(1, "Disks"), CenterOffset(5, 30));
  EXPECT_EQ(PtyScreen::Cell(1, CenterOffset(5, 30)) & A_COLOR, ScreenAttr(ROLE_MESG) & A_COLOR);
  EXPECT_EQ(PtyScreen::ColumnOf(6, "F1-Help"), CenterOffset(7, 30));

  WinSetTitle(w, "@Left title", A_BOLD);
  WinTitle(w);
  WinRefresh(w);
  EXPECT_EQ(PtyScreen::ColumnOf(1, "Left title"), 1);

  // Window row 2 is terminal row 3.
  WinRowStandout(w, 2);
  WinRefresh(w);
  EXPECT_EQ(PtyScreen::Cell(3, 1) & A_STANDOUT, 0u);  // the blank inside the border stays
  EXPECT_EQ(PtyScreen::Cell(3, 2) & A_STANDOUT, A_STANDOUT);
  EXPECT_EQ(PtyScreen::Cell(3, 27) & A_STANDOUT, A_STANDOUT);
  EXPECT_EQ(PtyScreen::Cell(3, 28) & A_STANDOUT, 0u);
  WinRowPlain(w, 2);
  WinRefresh(w);
  EXPECT_EQ(PtyScreen::Cell(3, 5) & A_STANDOUT, 0u);
  EXPECT_EQ(At(3, 5), 'e');
  WinRowClear(w, 2);
  WinRefresh(w);
  EXPECT_EQ(PtyScreen::Row(3).substr(1, 28), std::string(28, ' '));
  EXPECT_EQ(PtyScreen::Cell(3, 0), ACS_VLINE);  // the border stays

  WinSetCurrent(w);
  WinPrintAt(3, 2, "%d%% of %s", A_BOLD, 50, "sda");
  WinPrintAtPlain(4, 2, "%s", "plain %d");
  EXPECT_EQ(PtyScreen::Row(4).substr(2, 12), "50% of sda  ");
  EXPECT_EQ(PtyScreen::Cell(4, 2) & A_BOLD, A_BOLD);
  EXPECT_EQ(PtyScreen::Row(5).substr(2, 8), "plain %d");

  int row, col, lines, cols;
  WinGetGeometry(w, &row, &col, &lines, &cols);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(cols, 30);
  int r1, c1, r2, c2;
  WinExtent(w->win, &r1, &c1, &r2, &c2);
  EXPECT_EQ(r2, 6);
  EXPECT_EQ(c2, 29);
  FreeAll();
}

TEST(Windows, DuplicateCopiesContentsAndSettings) {
  PtyScreen pty;
  WINFO* w = WinNewTitled(2, 3, 5, 12, "Orig", nullptr);
  mvwaddstr(w->win, 2, 2, "text");
  w->flags |= WF_KEEP_TYPEAHEAD;
  WINFO* d = WinDup(w);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->win, w->win);
  EXPECT_EQ(d->row, 2);
  EXPECT_EQ(d->col, 3);
  EXPECT_STREQ(d->title, "Orig");
  EXPECT_EQ(d->flags, w->flags);
  char text[8] = {};
  mvwinnstr(d->win, 2, 2, text, 4);
  EXPECT_STREQ(text, "text");
  FreeAll();
}

// The terminal's VMIN and VTIME.
void Vmin(int fd, int* vmin, int* vtime) {
  termios t{};
  tcgetattr(fd, &t);
  *vmin = t.c_cc[VMIN];
  *vtime = t.c_cc[VTIME];
}

double Seconds(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

TEST(Windows, TimedKeyReads) {
  PtyScreen pty;
  WINFO* w = WinNew(0, 0, 3, 10);
  int vmin0, vtime0;
  Vmin(pty.slave(), &vmin0, &vtime0);

  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  EXPECT_EQ(WinGetchTimeout(w, 10), KEY_TIMEOUT);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_GE(Seconds(t0, t1), 0.95);
  int vmin, vtime;
  Vmin(pty.slave(), &vmin, &vtime);
  EXPECT_EQ(vmin, vmin0);
  EXPECT_EQ(vtime, vtime0);

  // A wait longer than one terminal read allows is made of several reads.
  WinSetTimeoutChunk(3);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  EXPECT_EQ(WinGetchTimeout(w, 10), KEY_TIMEOUT);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_GE(Seconds(t0, t1), 0.95);
  Vmin(pty.slave(), &vmin, &vtime);
  EXPECT_EQ(vmin, vmin0);
  EXPECT_EQ(vtime, vtime0);
  WinSetTimeoutChunk(255);

  pty.Type("k");
  EXPECT_EQ(WinGetchTimeout(w, 600), 'k');
  pty.Type("z");
  EXPECT_EQ(WinGetchTimeout(w, 0), 'z');  // no time-out: a plain read
  pty.Type("\x1bOA");
  EXPECT_EQ(WinGetch(w), KEY_UP);  // keypad keys are decoded
  FreeAll();
}

TEST(Windows, WindowClassMessages) {
  PtyScreen pty;
  zqtest::TempDir dir("uiwin");
  WINFO* w = Filled(3, 4, 5, 12, 'w');
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_SAVE_TO_FILE, 0, nullptr), MSG_FAILED);  // no path
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_LOAD_FR_FILE, 0, nullptr), MSG_FAILED);
  std::string path = dir.file("win.dump");
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_SAVE_TO_FILE, reinterpret_cast<intptr_t>(path.c_str()), nullptr), MSG_RECEIVED);
  EXPECT_EQ(w->path, path);

  // Contents and place change; loading brings both back.
  mvwaddstr(w->win, 1, 1, "changed");
  WinMoveTo(w, 10, 40);
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_LOAD_FR_FILE, 0, nullptr), MSG_RECEIVED);
  EXPECT_EQ(w->row, 3);
  EXPECT_EQ(w->col, 4);
  char text[16] = {};
  mvwinnstr(w->win, 1, 1, text, 7);
  EXPECT_STREQ(text, "wwwwwww");

  std::string bad = dir.file("not-a-window");
  ASSERT_TRUE(zqtest::WriteFile(bad, "garbage"));
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_LOAD_FR_FILE, reinterpret_cast<intptr_t>(bad.c_str()), nullptr), MSG_FAILED);
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_LOAD_FR_FILE, reinterpret_cast<intptr_t>("/no/such/file"), nullptr),
            MSG_FAILED);
  std::string unwritable = dir.file("no/such/dir/file");
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_SAVE_TO_FILE, reinterpret_cast<intptr_t>(unwritable.c_str()), nullptr),
            MSG_FAILED);

  struct Case {
    int msg, result;
  } cases[] = {
      {M_DISPLAY, MSG_RECEIVED}, {M_REFRESH, MSG_RECEIVED}, {670, MSG_RECEIVED},  {646, MSG_RECEIVED},
      {669, MSG_RECEIVED},       {M_OPEN, MSG_RECEIVED},    {M_INIT, MSG_UNRECOGNIZED}, {M_HELP, MSG_UNRECOGNIZED},
      {M_GOTO, MSG_UNRECOGNIZED}, {639, MSG_RECEIVED},      {671, MSG_RECEIVED},  {M_OUT_FOCUS, MSG_RECEIVED},
      {M_IN_FOCUS, MSG_RECEIVED},
  };
  for (const Case& c : cases) EXPECT_EQ(WinMsgHandler(nullptr, w, c.msg, 0, nullptr), c.result) << c.msg;
  EXPECT_EQ(w->visible, 1);
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_CANCEL, 0, nullptr), MSG_RECEIVED);
  EXPECT_EQ(w->visible, 0);
  EXPECT_EQ(WinMsgHandler(nullptr, nullptr, M_DISPLAY, 0, nullptr), MSG_FAILED);

  // An interactive move: right twice, down once, then select.
  WinMsgHandler(nullptr, w, M_DISPLAY, 0, nullptr);
  ScriptKeys({KEY_RIGHT, KEY_RIGHT, KEY_DOWN, 'q', KEY_SELECT});
  EXPECT_EQ(WinMsgHandler(nullptr, w, M_MOVE, 0, nullptr), MSG_RECEIVED);
  EXPECT_EQ(w->row, 4);
  EXPECT_EQ(w->col, 6);
  EXPECT_EQ(PtyScreen::Cell(4, 6), ACS_ULCORNER);  // the border is drawn with lines again

  EXPECT_EQ(WinMsgHandler(nullptr, w, M_DESTROY, 0, nullptr), MSG_RECEIVED);
  EXPECT_EQ(WinCount(), 0);
}

TEST(WindowsDeath, BadRecordIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_level = -1;
        log_screen_level = 0;
        WINFO zeroed{};
        WinDisplay(&zeroed);
      },
      testing::ExitedWithCode(255),
      "Fatal Error: Fatal: WINFO \\* structure passed was invalid(.|\n)*File: winlib3.cc\tLine: [0-9]+");
}

TEST(WindowsDeath, FatalErrorEndsThroughTheExitHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_level = -1;
        log_screen_level = 0;
        g_ui_exit_proc = [](int status) { _exit(status == -1 ? 42 : 1); };
        FatalError("%s", "x");
      },
      testing::ExitedWithCode(42), "\nFatal Error: x\n");
  EXPECT_EXIT(
      {
        PtyScreen pty;
        log_level = -1;
        log_screen_level = 0;
        static std::string title;
        ScriptKeys({'k'}, [&](int) { title = PtyScreen::Row(PtyScreen::RowOf("Fatal Error Encountered")); });
        // The box is shown until a key, then the program ends with -1.
        g_ui_exit_proc = [](int status) {
          fprintf(stderr, "box title: [%s]\n", title.c_str());
          exit(status);
        };
        FatalError("The record is %s", "bad");
      },
      testing::ExitedWithCode(255), "Fatal Error: The record is bad(.|\n)*box title: \\[.*  Fatal Error Encountered .*\\]");
}

}  // namespace
