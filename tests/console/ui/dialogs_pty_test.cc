// Dialog boxes on a pseudo-terminal: layouts, key rules, answers and the
// cancel flag.
#include <string>
#include <vector>

#include "console/ui/dialog_internal.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/errmsg.h"
#include "tests/console/ui/pty_screen.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;

// The screen rows as they are while the dialog reads its first key.
std::vector<std::string> g_rows;
// Passed to ScriptKeys, it runs while the box is still up; the boxes erase themselves before they
// return, so the rows have to be copied here for the checks that follow the call.
void Snapshot(int) {
  g_rows.clear();
  for (int r = 0; r < getmaxy(curscr); ++r) g_rows.push_back(PtyScreen::Row(r));
}
std::string Cut(int row, int col, size_t n) { return g_rows[static_cast<size_t>(row)].substr(static_cast<size_t>(col), n); }

// Declared before PtyScreen in these tests, so the ASCII mode is set before the terminal opens and
// put back only after it has closed. The borders can then be compared as plain '+', '-' and '|'
// characters.
struct Basic {
  Basic() : old(ScreenSetLineMode(1)) {}  // ASCII borders
  ~Basic() { ScreenSetLineMode(old); }
  int old;
};

TEST(MessageBox, Layout) {
  Basic mode;
  PtyScreen pty;
  WinInitBase();
  mvwaddstr(stdscr, 10, 30, "UNDER THE BOX");
  wrefresh(stdscr);
  chtype footer_attr = 0;
  ScriptKeys({'x'}, [&](int i) {
    Snapshot(i);
    footer_attr = PtyScreen::Cell(14, 35);
  });
  MessageBox("@Left\n\tTab\nCentred");
  // 3 lines, 8 columns wide (a tab counts 5), at least 12: a 7 x 16 box
  // centred on the 23 rows above the soft labels.
  EXPECT_EQ(Cut(8, 31, 16), "+-Message Box--+");
  EXPECT_EQ(Cut(9, 31, 16), "|              |");
  EXPECT_EQ(Cut(10, 31, 16), "| Left         |");     // '@': column 2, without it
  EXPECT_EQ(Cut(11, 31, 16), "|     Tab      |");     // tab: column 6, without it
  EXPECT_EQ(Cut(12, 31, 16), "|   Centred    |");     // centred
  EXPECT_EQ(Cut(14, 31, 16), "+---Any Key----+");
  EXPECT_EQ(footer_attr & A_BLINK, A_BLINK);
  EXPECT_EQ(g_win_cancel, 0);
  // Gone, and what it covered is back.
  EXPECT_EQ(PtyScreen::RowOf("Message Box"), -1);
  EXPECT_EQ(PtyScreen::Row(10).substr(30, 13), "UNDER THE BOX");
  EXPECT_EQ(WinCount(), 0);
}

TEST(MessageBox, CancelFlag) {
  PtyScreen pty;
  // Cancelling and plain keys alternate, so a 0 after a 1 proves that each box writes the flag
  // anew. The return value is 0 in either case; the flag is what tells a cancelled box apart.
  struct Case {
    int key, cancel;
  } cases[] = {{27, 1}, {'x', 0}, {KEY_CANCEL, 1}, {'\r', 0}, {KEY_F(1), 0}};
  for (const Case& c : cases) {
    ScriptKeys({c.key});
    EXPECT_EQ(MessageBox("Message"), 0);
    EXPECT_EQ(g_win_cancel, c.cancel) << c.key;
  }
}

TEST(MessageBox, TooMuchTextIsClamped) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\n";
  {
    PtyScreen pty;  // 23 rows: 19 text rows fit
    ScriptKeys({'x'}, Snapshot);
    MessageBox("%s", text.c_str());
    ASSERT_FALSE(g_rows.empty());
    EXPECT_NE(g_rows[2].find("line 0 "), std::string::npos);
    EXPECT_NE(g_rows[20].find("line 18"), std::string::npos);
    EXPECT_EQ(PtyScreen::RowOf("line 19"), -1);
    EXPECT_NE(g_rows[22].find("Any Key"), std::string::npos);
  }
  {
    PtyScreen pty("screen", 40, 80);  // room for the first 24
    ScriptKeys({'x'}, Snapshot);
    MessageBox("%s", text.c_str());
    // Both start at -1, so a box showing neither line gives a difference of 0 and fails the check
    // for 23, which stands for 24 consecutive rows.
    int first = -1, last = -1;
    for (size_t r = 0; r < g_rows.size(); ++r) {
      if (g_rows[r].find("line 0 ") != std::string::npos) first = static_cast<int>(r);
      if (g_rows[r].find("line 23") != std::string::npos) last = static_cast<int>(r);
      EXPECT_EQ(g_rows[r].find("line 24"), std::string::npos);
    }
    EXPECT_EQ(last - first, 23);
  }
  {
    Basic mode;
    PtyScreen pty;  // a line wider than the screen
    ScriptKeys({'x'}, Snapshot);
    // One text line gives a box of five rows, centred at (23 - 5) / 2 = 9, so the text is on row
    // 11. The 200 characters are cut to the 78 columns between the borders, with no margin left.
    MessageBox("%s", std::string(200, 'w').c_str());
    EXPECT_EQ(g_rows[9].substr(0, 3), "+--");
    EXPECT_EQ(g_rows[9][79], '+');
    EXPECT_EQ(g_rows[11], std::string("|").append(78, 'w').append("|"));
  }
}

TEST(MessageBox, TitledBoxes) {
  PtyScreen pty;
  struct Case {
    std::function<void()> show;
    std::string title;
    chtype attr;
  } cases[] = {
      {[] { ErrorBox("Disk %s failed", "sda"); }, " ** ERROR MESSAGE ** ", ScreenAttr(ROLE_ERR)},
      {[] { WarningBox("Tape %d%% used", 95); }, " <WARNING Message> ", ScreenAttr(ROLE_WARN)},
      {[] {
         // A preset attribute of 0 leaves the title in the box's usual ROLE_MESG look. The next
         // case has to stay right behind this one, as it checks that the preset has been used up.
         WinPresetTitle("Custom", 0);
         MessageBox("text");
       },
       "Custom", ScreenAttr(ROLE_MESG)},
      {[] { MessageBox("text"); }, "Message Box", ScreenAttr(ROLE_MESG)},  // the preset was used once
      {[] {
         WinPresetTitle("  Bold title  ", A_BOLD);
         MessageBox("x");
       },
       "  Bold title  ", A_BOLD},
  };
  for (const Case& c : cases) {
    int row = -1, col = -1;
    chtype attr = 0;
    ScriptKeys({'x'}, [&](int) {
      row = PtyScreen::RowOf(c.title);
      if (row >= 0) {
        col = PtyScreen::ColumnOf(row, c.title);
        attr = PtyScreen::Cell(row, col) & (A_ATTRIBUTES & ~A_ALTCHARSET);
      }
    });
    c.show();
    EXPECT_GE(row, 0) << c.title;
    EXPECT_EQ(attr, c.attr) << c.title;
  }
}

TEST(MessageBox, ErrorProcedureTakesTextAsIs) {
  PtyScreen pty;
  WinInitBase();
  int row = -1;
  ScriptKeys({'x'}, [&](int) { row = PtyScreen::RowOf("50%s done"); });
  // The text reaches ErrMsgPrintf as an argument, so its "%s" survives the first formatting.
  // Handing the result to another printf-style call as the format would look for an argument that
  // is not there.
  ErrMsgPrintf("%s", "50%s done");
  EXPECT_GE(row, 0);
}

// One row for both button boxes: the answer preset through the pointer, the keys fed in order, and
// the value expected both as the return value and in the answer variable.
struct ChoiceCase {
  int initial;
  std::vector<int> keys;
  int result;
};

TEST(ConfirmBox, Layout) {
  Basic mode;
  PtyScreen pty;
  chtype ok = 0, cancel = 0;
  ScriptKeys({'\r'}, [&](int i) {
    Snapshot(i);
    // Columns 34 and 40 hold the first letters of OK and CANCEL; testing their reverse bit shows
    // which button is selected before any key has been handled.
    ok = PtyScreen::Cell(13, 34) & A_REVERSE;
    cancel = PtyScreen::Cell(13, 40) & A_REVERSE;
  });
  int answer = 1;
  EXPECT_EQ(ConfirmBox(&answer, "Overwrite?"), 1);
  // 16 wide at least, 1 + 6 lines.
  EXPECT_EQ(Cut(8, 31, 16), "+ Confirmation +");
  EXPECT_EQ(Cut(10, 31, 16), "|  Overwrite?  |");
  EXPECT_EQ(Cut(12, 31, 16), "|--------------|");
  // " OK " centred in the left half, " CANCEL " in the right half (whose
  // last column is the border).
  EXPECT_EQ(Cut(13, 31, 16), "|  OK    CANCEL|");
  EXPECT_EQ(Cut(14, 31, 16), "+--------------+");
  EXPECT_EQ(ok, A_REVERSE);  // the initial answer's button
  EXPECT_EQ(cancel, 0u);
  EXPECT_EQ(PtyScreen::RowOf("Confirmation"), -1);
}

TEST(ConfirmBox, Keys) {
  PtyScreen pty;
  // For example, {1, {' ', '\r'}, 0} starts on OK, the space moves to CANCEL and Enter takes it;
  // KEY_LEFT and KEY_RIGHT together switch twice and end where they began. The letters o and c
  // answer at once, upper or lower case, while z and y change nothing.
  ChoiceCase cases[] = {
      {1, {'\r'}, 1},          {1, {'c'}, 0},       {1, {' ', '\r'}, 0},  {0, {'o'}, 1},
      {0, {'O'}, 1},           {1, {'C'}, 0},       {1, {27}, 0},         {1, {KEY_CANCEL}, 0},
      {0, {'\t', '\n'}, 1},    {0, {KEY_LEFT, KEY_RIGHT, '\r'}, 0},      {1, {'z', 'y', '\r'}, 1},
  };
  for (const ChoiceCase& c : cases) {
    g_win_cancel = 0;
    int answer = c.initial;
    ScriptKeys(c.keys);
    EXPECT_EQ(ConfirmBox(&answer, "Go on?"), c.result) << c.initial << " " << c.keys[0];
    EXPECT_EQ(answer, c.result);
    EXPECT_EQ(uitest::ScriptReads(), static_cast<int>(c.keys.size()));
    EXPECT_EQ(g_win_cancel, 0);  // a confirmation leaves the flag alone
  }
}

TEST(ConfirmBox, RefusedKeyShowsHowToSwitch) {
  PtyScreen pty;
  std::string status[2];
  ScriptKeys({'z', '\r'}, [&](int i) { status[i] = PtyScreen::Trimmed(LINES - 1); });
  int answer = 0;
  EXPECT_EQ(ConfirmBox(&answer, "Go on?"), 0);
  EXPECT_EQ(status[0], "");
  EXPECT_EQ(status[1], "");  // cleared after every key
  ScriptKeys({'z', '\r'}, [&](int i) {
    if (i == 1) status[1] = PtyScreen::Trimmed(LINES - 1);
  });
  // The message stands between the refused key and the clearing: look at
  // what was written to the terminal.
  std::string before = pty.Output();
  ConfirmBox(&answer, "Go on?");
  // The terminal's output can trail behind the dialog; the loop looks again every 10 ms, for two
  // seconds at most, and stops as soon as the message turns up.
  for (int i = 0; i < 200 && pty.Output().find("Use <TAB> to alternate buttons", before.size()) == std::string::npos; ++i)
    usleep(10000);
  EXPECT_NE(pty.Output().find("Use <TAB> to alternate buttons", before.size()), std::string::npos);
}

TEST(QuestionBox, LayoutAndKeys) {
  Basic mode;
  PtyScreen pty;
  ScriptKeys({'y'}, Snapshot);
  int answer = 0;
  EXPECT_EQ(QuestionBox(&answer, "@hidden\nRestore?"), 1);
  // 14 wide at least, 1 + 5 lines; the '@' line is not shown.
  EXPECT_EQ(Cut(8, 32, 14), "+-Question?--+");
  EXPECT_EQ(Cut(10, 32, 14), "|  Restore?  |");
  EXPECT_EQ(Cut(12, 32, 14), "| YES    NO  |");
  EXPECT_EQ(Cut(13, 32, 14), "+------------+");
  EXPECT_EQ(PtyScreen::RowOf("hidden"), -1);

  ChoiceCase cases[] = {
      {1, {27}, 0},         {0, {'y'}, 1},        {1, {'n'}, 0},         {0, {'Y'}, 1},     {1, {KEY_CANCEL}, 0},
      {1, {' ', '\r'}, 1},  // space does not switch
      {1, {KEY_RIGHT, '\r'}, 0}, {0, {'\t', '\r'}, 1}, {1, {'o', 'N'}, 0},
  };
  for (const ChoiceCase& c : cases) {
    g_win_cancel = 1;  // each question clears it first
    answer = c.initial;
    ScriptKeys(c.keys);
    EXPECT_EQ(QuestionBox(&answer, "Sure?"), c.result) << c.initial << " " << c.keys[0];
    EXPECT_EQ(answer, c.result);
    // A cancelling key ends the box, so it can only be the last of a script. 'n' and Escape both
    // answer 0; the flag is what tells a No from a cancelled question.
    bool cancelled = c.keys.back() == 27 || c.keys.back() == KEY_CANCEL;
    EXPECT_EQ(g_win_cancel, cancelled ? 1 : 0) << c.keys[0];
  }
}

TEST(QuestionBox, ShowsCollectedMessages) {
  Basic mode;
  PtyScreen pty;
  MsgAppend("Two disks %s.", "were found");
  ScriptKeys({'n'}, Snapshot);
  int answer = 1;
  QuestionBox(&answer, "Restore?");
  int row = -1;
  for (size_t r = 0; r < g_rows.size(); ++r)
    if (g_rows[r].find("Two disks were found.") != std::string::npos) row = static_cast<int>(r);
  ASSERT_GE(row, 0);
  EXPECT_NE(g_rows[static_cast<size_t>(row + 1)].find(" ________ "), std::string::npos);
  EXPECT_NE(g_rows[static_cast<size_t>(row + 2)].find("Restore?"), std::string::npos);
  EXPECT_TRUE(DialogMessages().empty());  // emptied after the answer
}

TEST(Messages, CollectAndShow) {
  PtyScreen pty;
  MsgAppend("%s", std::string(1500, 'a').c_str());  // formatted into 1024 bytes
  EXPECT_EQ(DialogMessages().size(), 1023u);
  MsgAppend("%s", std::string(1000, 'b').c_str());
  // 1023 + 1000 = 2023 characters are held by now, so only 24 of these fit before the limit of
  // 2047.
  MsgAppend("%s", std::string(1000, 'b').c_str());
  EXPECT_EQ(DialogMessages().size(), 2047u);  // the rest is dropped
  EXPECT_EQ(DialogMessages().back(), 'b');
  DialogMessagesClear();
  MsgAppend("first\n");
  MsgAppend("second");
  int first = -1, second = -1;
  ScriptKeys({'x'}, [&](int) {
    first = PtyScreen::RowOf("first");
    second = PtyScreen::RowOf("second");
  });
  MsgShow();
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(DialogMessages().empty());
}

TEST(WorkingBox, OpenAndClose) {
  Basic mode;
  PtyScreen pty;
  WinInitBase();
  std::vector<std::string> before;
  for (int r = 0; r < 24; ++r) before.push_back(PtyScreen::Row(r));
  EXPECT_EQ(WorkingDone(5), 5);  // no box: the status at once, nothing drawn
  EXPECT_EQ(WorkingDoneWait(3, 10), 3);
  for (int r = 0; r < 24; ++r) EXPECT_EQ(PtyScreen::Row(r), before[static_cast<size_t>(r)]);

  WorkingBox("Copying %d files\nplease wait", 12);
  int row = PtyScreen::RowOf(" Working ... ");
  ASSERT_GE(row, 0);
  EXPECT_EQ(PtyScreen::Cell(row, PtyScreen::ColumnOf(row, "Working")) & A_BLINK, A_BLINK);
  EXPECT_NE(PtyScreen::Row(row + 2).find("Copying 12 files"), std::string::npos);
  EXPECT_NE(PtyScreen::Row(row + 3).find("please wait"), std::string::npos);
  // curs_set returns the previous visibility, so 0 here means that the box had already hidden the
  // cursor.
  EXPECT_EQ(curs_set(0), 0);  // the cursor is hidden while it stands

  std::string title, footer;
  ScriptKeys({'x'}, [&](int) {
    title = PtyScreen::Row(row);
    // Two text lines plus four make the box six rows high, which puts the bottom border five rows
    // below the title.
    footer = PtyScreen::Row(row + 5);
  });
  EXPECT_EQ(WorkingDone(1), 1);
  EXPECT_NE(title.find(" Done "), std::string::npos);
  EXPECT_NE(footer.find(" Failed!! "), std::string::npos);
  EXPECT_EQ(PtyScreen::RowOf("Copying"), -1);
  EXPECT_EQ(WinCount(), 0);

  WorkingBox("Checking");
  EXPECT_EQ(WorkingDoneWait(0, 0), 0);
  EXPECT_EQ(PtyScreen::RowOf("Checking"), -1);
  EXPECT_EQ(WinCount(), 0);
}

TEST(Ranges, KeptForTheNumberPrompts) {
  WinSetIntRange(1, 99);
  // Both ranges are set before either is read, so the checks also show that they are kept apart.
  WinSetLongRange(-5, 5000000);
  int low = 0, high = 0;
  WinGetIntRange(&low, &high);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 99);
  WinGetLongRange(&low, &high);
  EXPECT_EQ(low, -5);
  EXPECT_EQ(high, 5000000);
}

}  // namespace
