// The screen layer on a pseudo-terminal: start and restore, colours and role
// attributes, line drawing, the status line, the scroll bar and line input.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstring>
#include <string>

#include "console/term/term_modes.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/errmsg.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/tmpdir.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Restores the line mode a test changed.
struct LineMode {
  explicit LineMode(int mode) : old(ScreenSetLineMode(mode)) {}
  ~LineMode() { ScreenSetLineMode(old); }
  int old;
};

TEST(Screen, StartRestoreAndStartAgain) {
  EXPECT_EQ(ScreenRestore(), -1);  // never started
  PtyScreen pty;
  EXPECT_EQ(ScreenStarted(), 1);
  EXPECT_EQ(g_errmsg_proc, &StatusMsgWaitText);
  termios running{};
  tcgetattr(pty.slave(), &running);
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);  // keys one at a time, no echo
  EXPECT_EQ(running.c_iflag & ICRNL, 0u);            // no newline translation

  EXPECT_EQ(ScreenInitOn(stdin, stdout, "screen"), -1);  // started already: nothing changes
  EXPECT_EQ(ScreenStarted(), 1);

  EXPECT_EQ(ScreenRestore(), 0);
  EXPECT_EQ(ScreenStarted(), 0);
  EXPECT_EQ(g_errmsg_proc, nullptr);
  termios after{};
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameModes(pty.before(), after));
  EXPECT_EQ(ScreenRestore(), -1);

  // A second screen in the same process: windows work on it.
  int generation = ScreenGeneration();
  PtyScreen again;
  EXPECT_EQ(ScreenGeneration(), generation + 1);
  WINFO* w = WinNew(2, 2, 5, 20);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->win != nullptr, true);
  WinDisplay(w);
  EXPECT_EQ(PtyScreen::Cell(2, 2) & A_ALTCHARSET, A_ALTCHARSET);  // the corner
  WinFree(w);
}

// In program modes the modes the terminal had before the screen started are
// the ones a fatal signal puts back; in shell modes (a command has the
// terminal) and once the screen is restored none are.
TEST(Screen, ModesToPutBackAreTheStartingOnesInProgramModes) {
  {
    PtyScreen pty;
    EXPECT_TRUE(TermModesRegistered());
    ScreenShellMode();
    EXPECT_FALSE(TermModesRegistered());
    ScreenProgMode();
    EXPECT_TRUE(TermModesRegistered());
    // What a fatal signal's handler does first.
    EXPECT_EQ(TermModesPutBack(), 0);
    termios now{};
    tcgetattr(pty.slave(), &now);
    EXPECT_TRUE(SameModes(pty.before(), now));
  }
  EXPECT_FALSE(TermModesRegistered());
  {
    PtyScreen pty;
    EXPECT_TRUE(TermModesRegistered());
    EXPECT_EQ(ScreenRestore(), 0);
    EXPECT_FALSE(TermModesRegistered());
  }
}

// The screen's handler replaces the actions of SIGQUIT, SIGINT, SIGBUS,
// SIGSEGV, SIGTERM and SIGHUP while it runs, but not of one that is ignored
// (nohup); the restore puts back the others.
TEST(Screen, FatalSignalsIgnoredAtTheStartStayIgnored) {
  const int fatal[] = {SIGQUIT, SIGINT, SIGBUS, SIGSEGV, SIGTERM, SIGHUP};
  struct sigaction before[6] = {};
  for (int i = 0; i < 6; ++i) sigaction(fatal[i], nullptr, &before[i]);
  auto handler = [](int signo) {
    struct sigaction now {};
    sigaction(signo, nullptr, &now);
    return now.sa_handler;
  };
  for (int ignored : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(ignored));
    signal(ignored, SIG_IGN);
    {
      PtyScreen pty;
      for (int signo : fatal) EXPECT_EQ(handler(signo), signo == ignored ? SIG_IGN : ScreenSignal) << signo;
    }
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(handler(fatal[i]), fatal[i] == ignored ? SIG_IGN : before[i].sa_handler) << fatal[i];
    signal(ignored, SIG_DFL);
  }
  for (int i = 0; i < 6; ++i) sigaction(fatal[i], &before[i], nullptr);
}

TEST(Screen, UnknownTerminalIsRefused) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ScreenInitOn(stdin, stdout, "no-such-terminal-type"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no-such-terminal-type"), std::string::npos);
  EXPECT_EQ(ScreenStarted(), 0);
}

TEST(Screen, RoleAttributes) {
  auto pair = [](int n) { return static_cast<chtype>(COLOR_PAIR(n)); };
  struct Case {
    const char* term;
    const char* display;
    int line_mode;
    chtype field, mesg, choices, warn, err, highlight, mark, status;
  };
  const chtype plain[8] = {A_STANDOUT, A_STANDOUT, A_STANDOUT, A_STANDOUT | A_UNDERLINE,
                           A_BOLD | A_STANDOUT, A_REVERSE, A_BOLD, A_BOLD};
  // Colour pairs can only be built once curses knows them; the expected
  // values are filled in with each screen running.
  for (int c = 0; c < 4; ++c) {
    const char* term = c == 3 ? "vt100" : "screen";
    if (c == 1) setenv("DISPLAY", ":0", 1);
    else unsetenv("DISPLAY");
    LineMode mode(c == 2 ? 1 : 0);
    PtyScreen pty(term);
    chtype want[8];
    if (c == 0) {
      chtype w[8] = {A_BOLD | pair(11), pair(12), pair(12), pair(13), A_BOLD | pair(14), pair(17), A_BOLD | pair(4),
                     pair(15)};
      memcpy(want, w, sizeof want);
    } else if (c == 1) {
      chtype w[8] = {A_BOLD | pair(23), pair(12), pair(12), pair(13), A_BOLD | pair(24), pair(17), A_BOLD | pair(7),
                     pair(15)};
      memcpy(want, w, sizeof want);
    } else {
      memcpy(want, plain, sizeof want);  // line mode 1, or no colours
    }
    for (int r = 0; r < 8; ++r) EXPECT_EQ(ScreenAttr(static_cast<ScreenRole>(r)), want[r]) << "case " << c << " role " << r;
    EXPECT_EQ(ScreenHasColors(), c < 2 ? 1 : 0) << c;
    if (c < 2) {
      short fg = -1, bg = -1;
      pair_content(11, &fg, &bg);
      EXPECT_EQ(fg, COLOR_YELLOW);
      EXPECT_EQ(bg, COLOR_BLUE);
      pair_content(24, &fg, &bg);
      EXPECT_EQ(fg, COLOR_CYAN);
      EXPECT_EQ(bg, COLOR_RED);
      pair_content(1, &fg, &bg);
      EXPECT_EQ(fg, COLOR_BLACK);
      EXPECT_EQ(bg, COLOR_WHITE);
    }
    if (c == 3) {
      EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), "This terminal does not support color");
    }
  }
  unsetenv("DISPLAY");
}

TEST(Screen, LineDrawingFollowsTheLineMode) {
  {
    LineMode mode(1);
    PtyScreen pty;
    DrawBorder(stdscr, ACS_VLINE, ACS_HLINE);
    wrefresh(stdscr);
    EXPECT_EQ(PtyScreen::Row(0).substr(0, 3), "+--");
    EXPECT_EQ(PtyScreen::Row(1)[0], '|');
    EXPECT_EQ(PtyScreen::Row(LINES - 1)[COLS - 1], '+');
  }
  {
    LineMode mode(0);
    PtyScreen pty;
    EXPECT_EQ(ScreenStipple(), ACS_CKBOARD);  // the terminal has both board characters
    DrawBorder(stdscr, ACS_VLINE, ACS_HLINE);
    wrefresh(stdscr);
    EXPECT_EQ(PtyScreen::Cell(1, 0), ACS_VLINE);
    EXPECT_EQ(ACS_VLINE & A_ALTCHARSET, A_ALTCHARSET);
  }
  {
    // PC code page: the box bytes go to the terminal as they are.
    LineMode mode(2);
    PtyScreen pty;
    EXPECT_EQ(ScreenStipple(), 177u);
    mvwaddch(stdscr, 3, 3, ACS_VLINE);
    mvwaddch(stdscr, 3, 4, ACS_HLINE);
    mvwaddch(stdscr, 3, 5, ScreenStipple());
    wrefresh(stdscr);
    std::string bytes = "\xB3\xC4\xB1";
    for (int i = 0; i < 200 && pty.Output().find(bytes) == std::string::npos; ++i) usleep(10000);
    EXPECT_NE(pty.Output().find(bytes), std::string::npos);
  }
}

TEST(Screen, StatusLine) {
  PtyScreen pty;
  int row = LINES - 1;
  EXPECT_EQ(row, 22);  // 24 rows less the soft-label row

  StatusPrintf("Disk %s is ready", "sda");
  EXPECT_EQ(PtyScreen::Trimmed(row), "Disk sda is ready");
  EXPECT_EQ(PtyScreen::Cell(row, 0) & A_ATTRIBUTES, ScreenAttr(ROLE_MESG));

  StatusPrintfErr("%d errors", 3);
  EXPECT_EQ(PtyScreen::Trimmed(row), "3 errors");
  EXPECT_EQ(PtyScreen::Cell(row, 0) & A_ATTRIBUTES, ScreenAttr(ROLE_ERR));

  StatusPrintfWarn("two\nlines");  // one line: the break shows as a blank
  EXPECT_EQ(PtyScreen::Trimmed(row), "two lines");
  EXPECT_EQ(PtyScreen::Cell(row, 0) & A_ATTRIBUTES, ScreenAttr(ROLE_WARN));

  StatusMsg("Saved %d%%", 100);
  EXPECT_EQ(PtyScreen::Trimmed(row), "** Saved 100% **");
  EXPECT_EQ(PtyScreen::Cell(row, 0) & A_ATTRIBUTES, ScreenAttr(ROLE_MARK));
  EXPECT_EQ(PtyScreen::Cell(row, 3) & A_ATTRIBUTES, A_BOLD);
  EXPECT_EQ(PtyScreen::Cell(row, 14) & A_ATTRIBUTES, ScreenAttr(ROLE_MARK));

  StatusText("plain %s text");  // not a format
  EXPECT_EQ(PtyScreen::Row(row).substr(0, 17), "plain %s text    ");
  EXPECT_EQ(PtyScreen::Cell(row, 0) & A_ATTRIBUTES, ScreenAttr(ROLE_ERR));
  EXPECT_EQ(PtyScreen::Cell(row, 13) & A_ATTRIBUTES, A_NORMAL);

  StatusPrintf("%s", std::string(200, 'w').c_str());  // cut to the line
  EXPECT_EQ(PtyScreen::Trimmed(row), std::string(COLS - 1, 'w'));

  ClearStatusLine();
  EXPECT_EQ(PtyScreen::Trimmed(row), "");
}

TEST(Screen, StatusLineWaits) {
  PtyScreen pty;
  int row = LINES - 1;
  std::string seen[3];
  chtype blink = 0;
  ScriptKeys({'x', 'y', 'z'}, [&](int i) {
    seen[i] = PtyScreen::Trimmed(row);
    if (i == 0) blink = PtyScreen::Cell(row, 16) & A_BLINK;
  });
  StatusMsgWait("Disk %s full", "sda");
  EXPECT_EQ(PtyScreen::Trimmed(row), "");  // cleared after the key
  StatusMsgBeep("No action");
  PressAnyKey();
  EXPECT_EQ(seen[0], "Disk sda full Any Key");
  EXPECT_EQ(blink, A_BLINK);
  EXPECT_EQ(seen[1], "No action     Any Key ..");
  EXPECT_EQ(seen[2], " Press Any Key to Continue");
  EXPECT_EQ(PtyScreen::Trimmed(row), "");
  EXPECT_EQ(uitest::ScriptReads(), 3);

  // The error procedure takes a ready-made text.
  ScriptKeys({'x'}, [&](int) { seen[0] = PtyScreen::Trimmed(row); });
  ErrMsgPrintf("%s", "100%s done");
  EXPECT_EQ(seen[0], "100%s done Any Key");
}

TEST(Screen, ScrollBar) {
  LineMode mode(0);
  PtyScreen pty;
  WINDOW* win = newwin(10, 20, 2, 2);
  ASSERT_NE(win, nullptr);
  auto code = [](chtype c) { return c & (A_CHARTEXT | A_ALTCHARSET); };

  box(win, 0, 0);
  wmove(win, 4, 5);
  WINDOW* before = dupwin(win);
  WinScrollBar(win, 3, 10, 10, 3);  // all visible: nothing drawn
  for (int r = 0; r < 10; ++r) EXPECT_EQ(mvwinch(win, r, 19), mvwinch(before, r, 19)) << r;
  delwin(before);

  struct Case {
    int current, total, visible, row_on_screen;
    bool up, down;
    int thumb;
  } cases[] = {
      {0, 20, 8, 0, false, true, 2},   // at the top: only the down arrow
      {5, 20, 8, 2, true, true, 3},    // below the first page start
      {5, 20, 8, 5, false, true, 3},   // current on the first page, at its row
      {10, 20, 8, 3, true, true, 5},   // in the middle
      {19, 20, 8, 7, true, false, 7},  // the last page
      {30, 20, 8, 7, true, false, 8},  // beyond the end: the thumb stops on the last row
  };
  for (const Case& c : cases) {
    box(win, 0, 0);
    wmove(win, 4, 5);
    WinScrollBar(win, c.current, c.total, c.visible, c.row_on_screen);
    EXPECT_EQ(getcury(win), 4);  // the cursor stays
    EXPECT_EQ(getcurx(win), 5);
    std::string at = std::to_string(c.current) + "/" + std::to_string(c.total);
    EXPECT_EQ(code(mvwinch(win, 1, 19)), code(c.up ? ACS_UARROW : ACS_VLINE)) << at;
    if (c.thumb < 8) {
      EXPECT_EQ(code(mvwinch(win, 8, 19)), code(c.down ? ACS_DARROW : ACS_VLINE)) << at;
    }
    for (int r = 2; r <= 8; ++r) {
      if (r == 8 && c.thumb < 8) continue;
      chtype cell = mvwinch(win, r, 19);
      if (r == c.thumb) {
        EXPECT_EQ(cell & A_CHARTEXT, static_cast<chtype>(':')) << at;
        EXPECT_EQ(cell & A_COLOR, static_cast<chtype>(COLOR_PAIR(13))) << at;
      } else {
        EXPECT_EQ(code(cell), code(ACS_VLINE)) << at << " row " << r;  // the track
        EXPECT_EQ(cell & A_BOLD, A_BOLD) << at;
      }
    }
    if (c.up) {
      EXPECT_EQ(mvwinch(win, 1, 19) & A_COLOR, static_cast<chtype>(COLOR_PAIR(13))) << at;
    }
    wmove(win, 4, 5);
  }
  delwin(win);
}

TEST(Screen, CentringInWindows) {
  PtyScreen pty;
  WINDOW* win = newwin(5, 20, 0, 10);
  ASSERT_NE(win, nullptr);
  auto row = [win](int r) {
    char text[32] = {};
    mvwinnstr(win, r, 0, text, 20);
    return std::string(text);
  };
  CenterString(win, 1, "abcd");
  EXPECT_EQ(row(1), "        abcd        ");
  CenterString(win, 2, "a text wider than the window");
  EXPECT_EQ(row(2), " a text wider than  ");  // cut to 18, from column 1
  EXPECT_EQ(CenterColumn(win, "abcd"), 18);
  EXPECT_EQ(CenterColumn(win, std::string(40, 'x').c_str()), 0);
  CenterBottom(win, "end");
  EXPECT_EQ(row(4), "        end         ");
  CenterOnScreen(10, "middle");
  EXPECT_EQ(PtyScreen::Trimmed(10), "");  // written, not yet shown
  wrefresh(stdscr);
  EXPECT_EQ(PtyScreen::ColumnOf(10, "middle"), 37);
  delwin(win);
}

TEST(Screen, CopyAndWipe) {
  PtyScreen pty;
  WINDOW* win = newwin(3, 10, 5, 5);
  mvwaddstr(win, 1, 1, "contents");
  wrefresh(win);
  EXPECT_EQ(PtyScreen::Row(6).substr(5, 10), " contents ");
  CursesWin copy = WinCopy(win);
  ASSERT_NE(copy, nullptr);
  char text[16] = {};
  mvwinnstr(copy.get(), 1, 0, text, 10);
  EXPECT_STREQ(text, " contents ");
  EXPECT_EQ(getbegy(copy.get()), 5);
  WinWipe(win);
  EXPECT_EQ(PtyScreen::Row(6).substr(5, 10), std::string(10, ' '));  // blank on the screen
  mvwinnstr(win, 1, 0, text, 10);
  EXPECT_STREQ(text, " contents ");  // the window keeps its contents
  delwin(win);
}

TEST(Screen, CursorMoves) {
  PtyScreen pty;
  WINDOW* win = newwin(5, 10, 0, 0);
  wmove(win, 2, 2);
  EXPECT_EQ(CursorRight(win, 3), 0);
  EXPECT_EQ(getcurx(win), 5);
  EXPECT_EQ(CursorRight(win, 10), -1);  // stops at the edge
  EXPECT_EQ(getcurx(win), 9);
  EXPECT_EQ(CursorDown(win, 2), 0);
  EXPECT_EQ(CursorDown(win, 1), -1);
  EXPECT_EQ(getcury(win), 4);
  EXPECT_EQ(CursorUp(win, 4), 0);
  EXPECT_EQ(CursorLeft(win, 20), -1);
  EXPECT_EQ(getcurx(win), 0);
  delwin(win);
}

TEST(Screen, SoftLabels) {
  PtyScreen pty;
  slk_set(2, "F2-Keys", 0);
  slk_set(7, "F7-Quit", 0);
  SlkSave();
  SlkBlank();
  EXPECT_STREQ(slk_label(2), "");
  SlkRestore();
  EXPECT_STREQ(slk_label(2), "F2-Keys");
  EXPECT_STREQ(slk_label(7), "F7-Quit");
  doupdate();
  EXPECT_NE(PtyScreen::Row(LINES).find("F2-Keys"), std::string::npos);  // the row below the screen
}

TEST(Screen, LineInput) {
  PtyScreen pty;
  struct YesNo {
    int key, def, want;
  } yes_no[] = {{'y', 0, 1}, {'Y', 0, 1}, {'n', 1, 0}, {'N', 1, 0}, {'x', 1, 1}, {'\r', 0, 0}};
  for (const YesNo& c : yes_no) {
    ScriptKeys({c.key});
    EXPECT_EQ(ReadYesNo(c.def), c.want) << c.key;
  }

  int value = 7;
  ScriptKeys({'4', '2', '\r'});
  EXPECT_EQ(ReadNumber(stdscr, &value), 42);
  EXPECT_EQ(value, 42);
  ScriptKeys({'\r'});
  EXPECT_EQ(ReadNumber(stdscr, &value), 42);  // nothing typed: kept
  ScriptKeys({'5', 'x'});                     // a non-digit ends the number
  EXPECT_EQ(ReadNumber(stdscr, &value), 5);
  ScriptKeys({'q'});
  EXPECT_EQ(ReadNumberOrChar(stdscr, &value), 'q');
  EXPECT_EQ(value, 5);
  ScriptKeys({'1', '2', '\n'});
  EXPECT_EQ(ReadNumberOrChar(stdscr, &value), 12);
  ScriptKeys({'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '\r'});
  EXPECT_EQ(ReadNumber(stdscr, &value), 2147483647);  // stays at the largest number

  char buffer[5] = "old";
  ScriptKeys({'a', 'b', 'c', 'd', 'e', 'f'});
  EXPECT_EQ(ReadString(stdscr, buffer, sizeof buffer), 4);  // the buffer's size
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(uitest::ScriptReads(), 4);
  char line[100] = "old";
  ScriptKeys({'h', 'i', '\r'});
  EXPECT_EQ(ReadString(stdscr, line, sizeof line), 2);
  EXPECT_STREQ(line, "hi");
  std::vector<int> many(90, 'z');
  ScriptKeys(many);
  EXPECT_EQ(ReadString(stdscr, line, sizeof line), 80);  // 80 characters at most
}

TEST(Screen, FilesOpenedWithChecks) {
  PtyScreen pty;
  zqtest::TempDir dir("uifiles");
  std::string seen;
  ScriptKeys({'x', 'x'}, [&](int) { seen += PtyScreen::Trimmed(LINES - 1) + "|"; });
  EXPECT_EQ(FileOpenChecked(dir.file("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(FileOpenChecked(dir.path().c_str(), "w"), nullptr);  // a directory
  EXPECT_EQ(seen, "The file \"" + dir.file("missing") + "\" does not exist Any Key|No permission to write to file \"" +
                      dir.path() + "\"  Any Key|");
  ASSERT_TRUE(zqtest::WriteFile(dir.file("there"), "x"));
  FilePtr f = FileOpenChecked(dir.file("there").c_str(), "r");
  EXPECT_NE(f, nullptr);

  WINDOW* win = newwin(3, 6, 0, 0);
  mvwaddstr(win, 0, 0, "ab");
  mvwaddstr(win, 2, 1, "cdefg");
  ASSERT_EQ(WinDumpText(win, dir.file("dump").c_str()), 0);
  ASSERT_EQ(WinDumpText(win, dir.file("dump").c_str()), 0);  // appended
  EXPECT_EQ(zqtest::ReadFile(dir.file("dump")), std::string("ab    \n      \n cdefg\n") + "ab    \n      \n cdefg\n");
  EXPECT_EQ(WinDumpText(win, dir.file("no/such/dir").c_str()), -1);
  delwin(win);
}

}  // namespace
