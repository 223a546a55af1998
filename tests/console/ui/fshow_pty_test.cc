// The file and help viewer on a pseudo-terminal: paging, scrolling and the
// page table past 250 pages, the beeps of a short file, the window's
// width, printing (to a command, with the prompt, and an Esc at it), the
// topic list of a help file against grep, the time-out redraw of a growing
// file, and a help file that does not open under a running menu.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/ui/fshow.h"
#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/filter.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;
using Lines = std::vector<std::string>;

// The default window is 14 lines at row 9; with the soft labels the screen
// has 23 lines, so it moves up one to stay above the status line: its text
// rows are 9 to 20, from column 1.
constexpr int kFirstTextRow = 9;
constexpr int kLastTextRow = 20;

std::string Numbered(int count) {
  std::string text;
  char line[32];
  for (int i = 1; i <= count; ++i) {
    snprintf(line, sizeof line, "line %04d\n", i);
    text += line;
  }
  return text;
}

// The text of a row of the default window, which is 31 columns wide for
// these files (29 inside the border).
std::string TextRow(int row) {
  std::string text = PtyScreen::Row(row).substr(1, 29);
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

class Viewer : public testing::Test {
 protected:
  void SetUp() override {
    ObionManagerReset();
    WinInitBase();
    PickSetPauseUnit(0);
    FshowRegister();
  }
  void TearDown() override {
    ScreenSetKeySource(nullptr);
    ObionCleanup();  // the ended viewers, with their displays
    PickSetPauseUnit(1000);
    PickReset();
    filter_clear();
    g_menu_help_init = nullptr;
    g_help_file.clear();
    ObionManagerReset();
  }
  int Show(const std::string& path) {
    FDISP request;
    request.file_name = path;
    return RunObionWith("show_fdisp", &request);
  }
  static FDISP* Display(const char* name) {
    OBION* ob = ObionFind(name);
    return ob != nullptr ? static_cast<FDISP*>(ob->data) : nullptr;
  }
  // Beeps the terminal has got until now (a marker sent last has arrived).
  int Beeps() {
    static int markers = 0;
    std::string marker = "marker " + std::to_string(++markers);
    ClearStatusLine();
    StatusPrintf("%s", marker.c_str());
    EXPECT_TRUE(zqtest::WaitUntil([&] { return pty_.Output().find(marker) != std::string::npos; }));
    std::string out = pty_.Output();
    return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
  }

  zqtest::TempDir dir_;
  PtyScreen pty_;
};

TEST_F(Viewer, PagesScrollsAndGoesHome) {
  std::string path = dir_.file("numbers");
  ASSERT_TRUE(zqtest::WriteFile(path, Numbered(100)));
  std::vector<std::string> firsts;
  ScriptKeys({KEY_F(3), ' ', KEY_F(4), KEY_DOWN, KEY_HOME, KEY_RIGHT, KEY_LEFT, KEY_F(7)}, [&](int i) {
    firsts.push_back(TextRow(kFirstTextRow));
    if (i == 4) {
      EXPECT_EQ(TextRow(kLastTextRow), "line 0024") << "the new row at the bottom";
    }
  });
  EXPECT_EQ(Show(path), EVENT_HANDLED);
  // Pages of 12 rows overlap by one: the last row of a page begins the next.
  EXPECT_EQ(firsts, (Lines{"line 0001", "line 0012", "line 0023", "line 0012", "line 0013", "line 0001",
                           "line 0012", "line 0001"}));
}

TEST_F(Viewer, ShortFileBeepsAndShortLinesMakeANarrowWindow) {
  std::string path = dir_.file("short");
  ASSERT_TRUE(zqtest::WriteFile(path, "first line\nsecond line is longer\nthird\n"));
  int before = Beeps();
  int width = 0;
  ScriptKeys({KEY_NPAGE, KEY_DOWN, 27}, [&](int i) {
    if (i == 0) {
      FDISP* d = Display("show_fdisp");
      ASSERT_NE(d, nullptr);
      width = d->window->cols;
      EXPECT_EQ(std::string(d->title), "\"" + path + "\"") << "the file's name is the title";
    }
  });
  Show(path);
  EXPECT_EQ(width, 31) << "lines under 29 characters: the narrowest window";
  EXPECT_EQ(Beeps() - before, 2) << "page down and line down beep at the end";
}

TEST_F(Viewer, PagesOnPastTwoHundredAndFiftyPages) {
  std::string path = dir_.file("long");
  ASSERT_TRUE(zqtest::WriteFile(path, Numbered(3400)));
  std::vector<int> keys(320, KEY_F(3));
  keys.push_back(KEY_F(7));
  size_t pages = 0;
  ScriptKeys(keys, [&](int i) {
    if (i != 320) return;
    FDISP* d = Display("show_fdisp");
    ASSERT_NE(d, nullptr);
    pages = d->pages.size();
    // Page 309 (from 0) holds lines 3389 to 3400: the end.
    EXPECT_EQ(d->cur_page, 308);
    EXPECT_EQ(d->last_page, 308);
    EXPECT_EQ(TextRow(kFirstTextRow), "line 3389");
    EXPECT_EQ(TextRow(kLastTextRow), "line 3400");
  });
  Show(path);
  EXPECT_EQ(pages, 309u);
}

TEST_F(Viewer, PrintsTheStretchCutToTheWidth) {
  std::string path = dir_.file("help.txt"), out = dir_.file("printed");
  std::string wide(100, 'w'), huge(600, 'h');
  ASSERT_TRUE(
      zqtest::WriteFile(path, "intro\n@Print\nshort\n" + wide + "\n" + huge + "\n@Other\nnot this\n"));
  FDISP request;
  request.file_name = path;
  request.topic = "@Print";
  request.end_marker = "@";
  OBION* ob = PrepObion("show_fdisp", &request);
  ASSERT_NE(ob, nullptr);
  FDISP* d = static_cast<FDISP*>(ob->data);
  // The printer's own output goes nowhere: braces keep the redirection.
  EXPECT_EQ(FshowPrint(d, ("{ cat > " + out + "; }").c_str(), 79), 0);
  EXPECT_EQ(zqtest::ReadFile(out), "short\n" + wide.substr(0, 79) + "\n" + huge.substr(0, 79) + "\n");
  EXPECT_EQ(FshowPrint(d, "false", 79), -1);
  EXPECT_EQ(ftello(d->stream.get()), d->start_offset) << "the stream is put back";
}

TEST_F(Viewer, PrintKeyAsksForTheCommandAndEscPrintsNothing) {
  // A printer on PATH that keeps what it is given.
  std::string bin = dir_.file("bin"), out = dir_.file("lp.out");
  ASSERT_EQ(zqtest::RunShell("mkdir " + bin), 0);
  ASSERT_TRUE(zqtest::WriteFile(bin + "/lp", "#!/bin/sh\ncat > '" + out + "'\n"));
  ASSERT_EQ(zqtest::RunShell("chmod +x " + bin + "/lp"), 0);
  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  std::string path = dir_.file("file");
  ASSERT_TRUE(zqtest::WriteFile(path, "to the printer\n"));

  // 'p' (as F8), then Esc in the prompt; then P, Return (the command "lp "),
  // and a key for the working box.
  ScriptKeys({'p', 27, 'P', '\r', 'x', KEY_F(7)}, [&](int i) {
    if (i == 1) {
      EXPECT_GE(PtyScreen::RowOf("Enter printer command:"), 0);
    }
    if (i == 2) {
      EXPECT_FALSE(zqtest::PathExists(out)) << "nothing printed after Esc";
    }
    if (i == 4) {
      EXPECT_GE(PtyScreen::RowOf("Printing window using \"lp \""), 0);
    }
  });
  Show(path);
  EXPECT_EQ(zqtest::ReadFile(out), "to the printer\n");
}

TEST_F(Viewer, TopicListIsTheFilesTopicLines) {
  std::string path = dir_.file("help.txt");
  ASSERT_TRUE(
      zqtest::WriteFile(path,
                        "preamble\n@Backup\nBacking up.\n@9Numbered is no topic\n@Restore\nRestoring the "
                        "disk.\nmail@example\n@Zap_mbr\nZapping.\n"));
  std::string expected;
  ASSERT_EQ(zqtest::RunShell("grep '^@[A-z]' " + path + " | sed 's/^@//'", &expected), 0);
  Lines shown, topics;
  ScriptKeys({KEY_F(5), KEY_DOWN, '\r', KEY_F(1)}, [&](int i) {
    if (i == 0) shown.push_back(TextRow(kFirstTextRow));
    if (i == 1) {
      OBION* pick = ObionFind("pick_one");
      ASSERT_NE(pick, nullptr);
      for (const PickItem& item : static_cast<PICK*>(pick->data)->items) topics.emplace_back(item.text);
      EXPECT_GE(PtyScreen::RowOf("Available Help Topics"), 0);
    }
    if (i == 3) {
      shown.push_back(TextRow(kFirstTextRow));
      FDISP* d = Display("menu_help");
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->topic, "@Restore");
    }
  });
  std::string reference = path + ":@Backup";
  EXPECT_EQ(RunObionWith("menu_help", reference.data()), EVENT_HANDLED);
  std::string listed;
  for (const std::string& t : topics) listed += t + "\n";
  EXPECT_EQ(listed, expected);
  // The help shows its topic up to the next '@' (in "mail@example").
  EXPECT_EQ(shown, (Lines{"Backing up.", "Restoring the disk."}));
}

TEST_F(Viewer, TimeOutRedrawsAGrowingFile) {
  std::string path = dir_.file("growing");
  ASSERT_TRUE(zqtest::WriteFile(path, "one\ntwo\n"));
  FDISP request;
  request.file_name = path;
  OBION* ob = PrepObion("show_fdisp", &request);
  ASSERT_NE(ob, nullptr);
  ob->key_timeout = 20;
  ScriptKeys({KEY_TIMEOUT, KEY_F(7)}, [&](int i) {
    if (i == 0) {
      EXPECT_EQ(PtyScreen::RowOf("three"), -1);
      FILE* f = fopen(path.c_str(), "a");
      fputs("three\n", f);
      fclose(f);
    }
    if (i == 1) {
      EXPECT_EQ(PtyScreen::RowOf("three"), kFirstTextRow + 2);
      EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), " timeout after 2 seconds");
    }
  });
  ob->options |= OB_SHOW;
  NextEvent(ob);
}

// A menu whose row names a help topic in a help file that is not there.
const MENUACTION kTools[] = {
    {"First row|@Nowhere", MA_PROC, nullptr, "", "The first row"},
    {"", 0, nullptr, "", nullptr},
};
const INIT_HANDLER kScreens[] = {
    {"tools", "class_menu", "plain", nullptr, nullptr},
    {"", "", "", nullptr, nullptr},
};

TEST_F(Viewer, MissingHelpFileEndsTheHelpAndTheMenuGoesOn) {
  ob_user_tbl = kScreens;
  g_help_file = dir_.file("no_such_help.txt");
  Lines box;
  bool help_alive = true;
  ScriptKeys({KEY_F(1), 'x', KEY_DOWN, 27}, [&](int i) {
    if (i == 1) box = PtyScreen::BoxText();
    if (i == 2) help_alive = ObionFind("menu_help") != nullptr;
  });
  EXPECT_EQ(RunObionWith("tools", const_cast<MENUACTION*>(kTools)), EVENT_HANDLED);
  EXPECT_EQ(box, (Lines{"Cannot open help file \"" + g_help_file + "\""}));
  EXPECT_FALSE(help_alive) << "the failed help object is gone";
  EXPECT_EQ(uitest::ScriptReads(), 4) << "the menu read on after the box";
}

}  // namespace
