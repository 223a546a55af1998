// Pick lists on a pseudo-terminal: one and several items, cancel, the
// loading message, choosefrom's limit, directory lists against find(1),
// the messages that change a running list, settings, and the functions
// that print what was chosen.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/filter.h"
#include "runtime/logger.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;
using Texts = std::vector<std::string>;

// Runs whole pick lists against scripted keys and checks both the screen and the returned choices.
// A test gives ScriptKeys the keys and often a callback, then calls a pick function that blocks
// until the list ends. The callback gets the number of the key read, from 0, before that key takes
// effect, so it sees the list as the earlier keys left it. Shown reads the running list's items,
// PtyScreen the rows on the screen, and Wrote the terminal's accumulated output. Pick settings,
// filter stages and obions outlive a fixture object, so SetUp and TearDown reset them around each
// test.
class Picks : public testing::Test {
 protected:
  void SetUp() override {
    ObionManagerReset();
    WinInitBase();
    PickSetPauseUnit(0);
  }
  void TearDown() override {
    // The key source goes first: a scripted callback may hold references to a test's locals, as in
    // DirectoryListsMatchFind, and those are gone by now.
    ScreenSetKeySource(nullptr);
    PickSetPauseUnit(1000);
    PickReset();
    filter_clear();
    ObionManagerReset();
  }
  // The texts of the running list, in the order shown.
  static Texts Shown(const char* name) {
    Texts texts;
    // A list that is not running and one without items both give an empty result, so a check
    // against an empty list can't tell them apart. The cast below holds only for names that belong
    // to pick lists.
    OBION* ob = ObionFind(name);
    if (ob == nullptr || ob->data == nullptr) return texts;
    for (const PickItem& item : static_cast<PICK*>(ob->data)->items) texts.emplace_back(item.text);
    return texts;
  }
  static std::string Status() { return PtyScreen::Trimmed(LINES - 1); }
  // True once the terminal has got the text.
  bool Wrote(const std::string& text) {
    // Waits because the output arrives after the call that wrote it. The output accumulates, so a
    // message already overwritten on the screen is still found, but so is the same text from an
    // earlier list in the test.
    return zqtest::WaitUntil([&] { return pty_.Output().find(text) != std::string::npos; });
  }
  // All the terminal has got until now (a marker sent last has arrived).
  std::string WrittenSoFar() {
    // Counts across calls and tests, so that each marker is new. A repeated marker would be found
    // at once in the older output, before the latest text had arrived.
    static int markers = 0;
    std::string marker = "marker " + std::to_string(++markers);
    // Curses sends only the cells that changed: going from "marker 1" to "marker 2" could put out
    // just the digit, and the wait would then fail.
    ClearStatusLine();  // so that the whole marker goes out
    StatusPrintf("%s", marker.c_str());
    EXPECT_TRUE(Wrote(marker));
    return pty_.Output();
  }

  PtyScreen pty_;
};

TEST_F(Picks, OneItemWithReturnOrSpace) {
  const char* shells[] = {"/bin/sh", "/bin/bash", "/bin/dash", nullptr};
  ScriptKeys({KEY_DOWN, '\r'}, [](int i) {
    if (i != 0) return;
    int top = PtyScreen::RowOf("Select");
    ASSERT_EQ(top, 5) << "at row 5 by default";
    EXPECT_NE(PtyScreen::Row(top + 1).find("==>/bin/sh"), std::string::npos) << PtyScreen::Row(top + 1);
    // The title is on row 5, the three items on rows 6 to 8 and the lower border on row 9, which
    // puts the label on row 10.
    EXPECT_EQ(PtyScreen::RowOf(" Press <RETURN> to select the desired item "), top + 5);
  });
  // Both sides are char pointers, so this compares addresses, not text.
  EXPECT_EQ(PickOneItem(shells), shells[1]) << "the element itself";
  EXPECT_EQ(PickLastIndex(), 1);
  EXPECT_EQ(PtyScreen::RowOf("Press <RETURN>"), -1) << "the prompt label is taken away";
  EXPECT_EQ(ObionFind("pick_one"), nullptr) << "the ended list is gone";

  ScriptKeys({KEY_DOWN, KEY_DOWN, ' '});
  EXPECT_EQ(PickOneItem(shells), shells[2]);

  // Counted from 0: Return alone now takes the third shell.
  PickSetCurrent(2);
  PickSetTitle("Shells");
  ScriptKeys({'\r'}, [](int) { EXPECT_GE(PtyScreen::RowOf("Shells"), 0); });
  EXPECT_EQ(PickOneItem(shells), shells[2]);
}

TEST_F(Picks, SeveralItemsToggledWithSpaceAndCtrlT) {
  int count = -1;
  // Key 20 is Ctrl-T. Space toggles the first item and Ctrl-T the third; at read 4 Return has not
  // been handled yet, so the third item's mark is still on the screen.
  ScriptKeys({' ', KEY_DOWN, KEY_DOWN, 20, '\r'}, [](int i) {
    if (i == 0) {
      EXPECT_GE(PtyScreen::RowOf(" Press the <SPACEBAR> to select desired items "), 0);
      EXPECT_GE(PtyScreen::RowOf(" When finished, Press <RETURN> "), 0);
    }
    if (i == 4) {
      EXPECT_NE(PtyScreen::Row(PtyScreen::RowOf("/dev/disk/by-id/sdc")).find("[x] "), std::string::npos);
    }
  });
  Texts chosen = PickManyFromText("/dev/disk/by-id/sda|/dev/disk/by-id/sdb,/dev/disk/by-id/sdc", &count);
  EXPECT_EQ(chosen, (Texts{"/dev/disk/by-id/sda", "/dev/disk/by-id/sdc"}));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(Wrote(" 2 items selected!!"));

  // Nothing toggled: an empty list and a count of 0.
  ScriptKeys({'\r'});
  // Return does not choose the current item in a many-item list. The count still holds 2 from the
  // list before, so the 0 below shows that it is written even when nothing is chosen.
  EXPECT_EQ(PickManyFromText("a1|b2|c3", &count), Texts{});
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(Wrote(" 0 items sel"));  // cut to the window
}

TEST_F(Picks, CancelGivesNothing) {
  const char* items[] = {"first item here", "second item here", nullptr};
  ScriptKeys({KEY_DOWN, 27});
  EXPECT_EQ(PickOneItem(items), nullptr);
  EXPECT_TRUE(Wrote("Cancelled!!"));

  int count = -1;
  ScriptKeys({' ', 3});  // Ctrl-C cancels too
  // The first item was toggled before the cancel, yet its mark comes back as 0. There is still one
  // mark for each item.
  std::vector<unsigned char> marks = PickMarks(items, PICK_MANY, &count);
  EXPECT_EQ(marks, (std::vector<unsigned char>{0, 0}));
  EXPECT_EQ(count, 0);
}

TEST_F(Picks, LoadingMessageAboveTwoHundredFifty) {
  // The two sizes lie on either side of the limit: 250 must stay silent and 300 must show the
  // message.
  for (int n : {250, 300}) {
    Texts texts;
    for (int i = 0; i < n; ++i) texts.push_back("item " + std::to_string(i));
    std::vector<const char*> items = PickPointers(texts);
    // The markers before and after the list bound its output. Without the second one, a message
    // still on its way would pass for a missing one at 250 items.
    size_t before = WrittenSoFar().size();
    ScriptKeys({27});
    PickOneItem(items.data());
    std::string wrote = WrittenSoFar().substr(before);
    bool shown = wrote.find("Working ... (Loading " + std::to_string(n) + " items)") != std::string::npos;
    EXPECT_EQ(shown, n > 250) << n;
  }
}

TEST_F(Picks, ChoosefromOffersTwentyWithoutAnEnd) {
  // The warning's wait takes the first key, the space, so the list itself first reads at i == 1
  // and gets the Esc.
  ScriptKeys({' ', 27}, [](int i) {
    if (i == 0) {
      EXPECT_EQ(Status(), "Warning: choosefrom() list not NULL terminated (20 items) Any Key");
    }
    if (i == 1) {
      Texts shown = Shown("pick_one");
      ASSERT_EQ(shown.size(), 20u);
      EXPECT_EQ(shown.back(), "t");
    }
  });
  choosefrom("a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s",
             "t", "u", "v", "w", "x", "y");

  ScriptKeys({KEY_DOWN, '\r'}, [](int i) {
    if (i == 0) {
      EXPECT_EQ(Shown("pick_one"), (Texts{"yes", "no"}));
    }
  });
  // The null pointer ends the list, so "never" is not offered.
  EXPECT_STREQ(choosefrom("yes", "no", nullptr, "never"), "no");
}

TEST_F(Picks, DirectoryListsMatchFind) {
  zqtest::TempDir dir;
  // The names try the pattern's case (delta.TXT must not match *.txt), a leading dot, and an order
  // that ignores case.
  for (const char* name : {"beta.txt", "Alpha.txt", "gamma.log", "delta.TXT", ".hidden.txt", "Zeta.txt"})
    ASSERT_TRUE(zqtest::WriteFile(dir.file(name), "x"));
  // A directory whose name matches *.txt shows that the type is checked apart from the pattern.
  ASSERT_EQ(zqtest::RunShell("mkdir " + dir.file("sub.txt") + " " + dir.file("Other")), 0);

  struct Case {
    const char* pattern;
    const char* types;
    std::string find;  // the find(1) expression
  };
  const Case cases[] = {
      {"*.txt", "f", "-type f -name '*.txt'"},
      {"*.txt", "fd", "\\( -type f -o -type d \\) -name '*.txt'"},
      {"", nullptr, "-type f"},
      {"", "d", "-type d"},
  };
  for (const Case& c : cases) {
    std::string listing;
    // The depth limits leave out "." itself and anything below the directory. sort -f ignores
    // case, so the first case gives .hidden.txt, Alpha.txt, beta.txt, Zeta.txt.
    ASSERT_EQ(zqtest::RunShell("cd " + dir.path() + " && find . -mindepth 1 -maxdepth 1 " + c.find +
                                   " -printf '%f\\n' | LC_ALL=C sort -f",
                               &listing),
              0);
    Texts expected;
    for (size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1)
      expected.push_back(listing.substr(at, nl - at));
    Texts seen;
    // The items must be copied while the list runs, since it is gone once PickFromDir returns. If
    // no list ran, seen would stay empty and differ from expected.
    ScriptKeys({27}, [&seen](int) { seen = Shown("pick_many"); });
    int count = -1;
    EXPECT_EQ(PickFromDir(PICK_MANY, dir.path().c_str(), c.pattern, c.types, &count), Texts{});
    EXPECT_EQ(seen, expected) << "pattern " << c.pattern << " types "
                              << (c.types != nullptr ? c.types : "(none)");
  }

  // One file: the directory list's own heading, title and mark.
  ScriptKeys({KEY_DOWN, '\r'}, [](int i) {
    if (i != 0) return;
    int heading = PtyScreen::RowOf(" Single File Selection Menu ");
    ASSERT_GE(heading, 0);
    EXPECT_NE(PtyScreen::Row(heading + 1).find("File Selection"), std::string::npos);
    EXPECT_NE(PtyScreen::Row(heading + 2).find("*=>"), std::string::npos) << PtyScreen::Row(heading + 2);
  });
  // .hidden.txt sorts first, so one step down reaches Alpha.txt.
  EXPECT_EQ(PickOneFile(dir.path().c_str(), "*.txt", "f"), "Alpha.txt");
  ScriptKeys({KEY_END, '\r'});
  EXPECT_EQ(PickOneFileOrDir(dir.path().c_str(), "*.txt"), "Zeta.txt");
}

TEST_F(Picks, UnreadableSourcesGiveNothing) {
  // No keys are scripted here: the call must return without running a list.
  EXPECT_EQ(PickFromDir(PICK_ONE, "/nonexistent/dir", "*", "f", nullptr), Texts{});
  EXPECT_EQ(Status(), "Can't open directory /nonexistent/dir");

  ScriptKeys({'\r'}, [](int) { EXPECT_EQ(PtyScreen::BoxText(), (Texts{"No items to choose from"})); });
  EXPECT_EQ(PickOneFromFile("/nonexistent/file"), "");
  // The one read closed the message box; no list asked for a key after it.
  EXPECT_EQ(uitest::ScriptReads(), 1);
}

TEST_F(Picks, MessagesChangeARunningList) {
  static const char* items[] = {"one", nullptr};
  PickRegister();
  PICK_REQUEST req;
  PickResult result;
  int count = -1, index = -1;
  req.items = items;
  req.flags = PICK_MANY;
  req.sort = 1;
  req.result_kind = PICK_RESULT_LIST;
  req.result_out = &result;
  req.count_out = &count;
  req.index_out = &index;
  ScriptKeys({'\r'}, [](int) {
    OBION* ob = ObionFind("pick_many");
    ASSERT_NE(ob, nullptr);
    // Three more than twice the items the list began with: the marks grow.
    for (const char* text : {"zeta", "alpha", "mid"})
      EXPECT_EQ(SendMsg(ob, M_PICK_ADD_ITEM, reinterpret_cast<intptr_t>(text), nullptr), MSG_RECEIVED);
    EXPECT_EQ(Shown("pick_many"), (Texts{"alpha", "mid", "one", "zeta"})) << "kept sorted";
    int mid = 3;  // the fourth item by the order they came in
    EXPECT_EQ(SendMsg(ob, M_PICK_SEL_ITEM, reinterpret_cast<intptr_t>(&mid), nullptr), MSG_RECEIVED);
    int current = -1;
    const char* name = nullptr;
    // The index counts items in the order they came in, not by row: "one" is now shown third but
    // still has index 0.
    SendMsg(ob, M_PICK_GET_INDEX, 0, &current);
    SendMsg(ob, M_PICK_GET_NAME, 0, &name);
    EXPECT_EQ(current, 0) << "the current item stays";
    EXPECT_STREQ(name, "one");
    EXPECT_GE(PtyScreen::RowOf("zeta"), 0) << "shown at once";
  });
  RunObionOpts("pick_many", &req, OB_FREE_ON_END);
  OBION* ended = ObionFind("pick_many");
  ASSERT_NE(ended, nullptr) << "run by hand, it stays until the next loop";
  // Run by name, the list is not cleaned up before RunObionOpts returns, so the test destroys it
  // itself before checking the results.
  ObionMsgHandler(ended, ended->data, M_DESTROY, 0, nullptr);
  // An item added while the list ran can be chosen like the caller's own.
  EXPECT_EQ(result.list, (Texts{"mid"}));
  EXPECT_EQ(count, 1);
}

TEST_F(Picks, SettingsApplyToTheNextListOnly) {
  const char* items[] = {"first choice", "second choice", nullptr};
  PickSetPosition(3, 30);
  PickSetTitle("Choices");
  PickSetHeading(" Heading line ");
  PickSetPrompts(" Pick one ", " or Esc ");
  PickSetLook(0, 0, 0, "->");
  ScriptKeys({'\r'}, [](int) {
    int title = PtyScreen::RowOf("Choices");
    EXPECT_EQ(title, 3);
    // The text starts three columns right of the window's column, here with a mark of two
    // characters and below with one of three.
    EXPECT_EQ(PtyScreen::ColumnOf(title + 1, "->first choice"), 30 + 3);
    EXPECT_EQ(PtyScreen::RowOf(" Heading line "), 2);
    EXPECT_EQ(PtyScreen::RowOf(" Pick one "), 3 + 4);
    EXPECT_EQ(PtyScreen::RowOf(" or Esc "), 3 + 5);
  });
  EXPECT_EQ(PickOneItem(items), items[0]);

  // The next list has the defaults again; a centred one sits in the middle.
  PickCenter(1);
  // Centring changes the column only, so the row is the default 5. The division drops the half: 57
  // / 2 gives 28.
  ScriptKeys({'\r'}, [](int) {
    int title = PtyScreen::RowOf("Select");
    EXPECT_EQ(title, 5);
    EXPECT_EQ(PtyScreen::RowOf(" Heading line "), -1);
    // (80 - (3 + 2 + 18)) / 2 = 28: the window's first column.
    EXPECT_EQ(PtyScreen::ColumnOf(title + 1, "==>first choice"), 28 + 3);
  });
  EXPECT_EQ(PickOneItem(items), items[0]);
}

TEST_F(Picks, MessagesSelectDeleteAndHandBack) {
  static const char* items[] = {"one", "two", "three", nullptr};
  PickRegister();
  PICK_REQUEST req;
  req.items = items;
  req.flags = PICK_MANY;
  req.result_kind = PICK_RESULT_MARKS;
  // Static, so that the callback can reach it without a capture.
  static PickResult handed;
  ScriptKeys({27}, [](int) {
    OBION* ob = ObionFind("pick_many");
    SendMsg0(ob, M_PICK_SEL_ALL);
    EXPECT_EQ(SendMsg0(ob, M_PICK_DEL_ITEM), MSG_RECEIVED);  // "one", the current item
    EXPECT_EQ(Shown("pick_many"), (Texts{"two", "three"}));
    // Index 1 is still "two" although the deletion moved it to the first row. Counted by row it
    // would be "three", and the marks would come out as 0, 1, 0.
    int two = 1;
    SendMsg(ob, M_PICK_UNSEL_ITEM, reinterpret_cast<intptr_t>(&two), nullptr);
    SendMsg(ob, M_PICK_GET_RESULT, 0, &handed);
  });
  RunObionOpts("pick_many", &req, OB_FREE_ON_END);
  OBION* ended = ObionFind("pick_many");
  ASSERT_NE(ended, nullptr);
  ObionMsgHandler(ended, ended->data, M_DESTROY, 0, nullptr);
  // The marks by the caller's order: "three" only (the list was cancelled
  // afterwards, but the result had been handed back already).
  EXPECT_EQ(handed.marks, (std::vector<unsigned char>{0, 0, 1}));
}

TEST_F(Picks, SortedMarksFollowTheCallersOrder) {
  const char* items[] = {"bravo", "alpha", "charlie", nullptr};
  PickSetSort(1);
  int count = 0;
  // Shown sorted, the list opens on the caller's first item.
  ScriptKeys({KEY_DOWN, ' ', '\r'}, [](int i) {
    if (i == 0) {
      EXPECT_EQ(Shown("pick_many"), (Texts{"alpha", "bravo", "charlie"}));
    }
  });
  EXPECT_EQ(PickMarks(items, PICK_MANY, &count), (std::vector<unsigned char>{0, 0, 1}));
  EXPECT_EQ(count, 1);
}

TEST_F(Picks, ResultFilterAndPrintedChoices) {
  const char* disks[] = {"/dev/sda", "/dev/sdb", nullptr};
  // The filter works on the chosen texts: "/dev/sdb" is returned as "sdb".
  PickSetResultFilter(R"(replace(^\/dev\/,))");
  int count = 0;
  ScriptKeys({KEY_DOWN, ' ', '\r'});
  EXPECT_EQ(PickList(disks, PICK_MANY, &count), (Texts{"sdb"}));
  EXPECT_EQ(count, 1);

  zqtest::TempDir dir;
  std::string in = dir.file("in"), out = dir.file("out");
  ASSERT_TRUE(zqtest::WriteFile(in, "first\nsecond\nthird\n"));
  ScriptKeys({' ', KEY_DOWN, KEY_DOWN, ' ', '\r'});
  EXPECT_EQ(PickFileToFile(in.c_str(), out.c_str(), &count), 0);
  EXPECT_EQ(zqtest::ReadFile(out), "first\nthird\n");
  EXPECT_EQ(count, 2);
  // Nothing chosen: -1 and no file written.
  std::string none = dir.file("none");
  ScriptKeys({27});
  EXPECT_EQ(PickFileToFile(in.c_str(), none.c_str(), &count), -1);
  EXPECT_FALSE(zqtest::PathExists(none));

  FILE* stream = tmpfile();
  ScriptKeys({KEY_DOWN, '\r'});
  EXPECT_EQ(PickOneLineToStream(in.c_str(), stream), 1);
  // C requires a repositioning between writing to a stream and reading from it.
  rewind(stream);
  char line[32] = "";
  ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
  EXPECT_STREQ(line, "second\n");
  fclose(stream);
}

// Runs a many-item list whose first key read sends M_PICK_SEL_ITEM with
// an index beyond its items.
void SelectBeyondTheItems() {
  static const char* items[] = {"one", "two", nullptr};
  // The list has two items, so 0 and 1 are the valid indexes.
  static int beyond = 5;
  PickRegister();
  static PICK_REQUEST req;
  req.items = items;
  req.flags = PICK_MANY;
  ScriptKeys({'\r', '\r'}, [](int i) {
    if (i == 0)
      SendMsg(ObionFind("pick_many"), M_PICK_SEL_ITEM, reinterpret_cast<intptr_t>(&beyond), nullptr);
  });
  RunObionOpts("pick_many", &req, OB_FREE_ON_END);
}

using PicksDeath = Picks;

TEST_F(PicksDeath, BadIndexAndBadRecord) {
  // In this style the child process runs the test again from its start instead of going on from a
  // bare fork, so it builds its own terminal and fixture.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Called inside the death statements, so the log levels change in the child alone.
  auto quiet = [] {
    log_level = -1;
    log_screen_level = 0;
  };
  EXPECT_EXIT(
      {
        quiet();
        SelectBeyondTheItems();
      },
      testing::ExitedWithCode(255), "Bad item index in M_PICK_SEL_ITEM message \\(5\\)");
  // Passes PickDriver a PICK that no list has set up. The line number is matched as digits, so
  // edits to pick_class.cc don't break the test.
  EXPECT_EXIT(
      {
        quiet();
        ScriptKeys({'\r'});
        PICK zeroed;
        PickDriver(nullptr, &zeroed, 'a');
      },
      testing::ExitedWithCode(255),
      "Fatal: PICK \\* structure passed was invalid\nFile: pick_class.cc\tLine: [0-9]+");
}

}  // namespace
