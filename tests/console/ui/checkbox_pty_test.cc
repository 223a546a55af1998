// Check-box lists on a pseudo-terminal: toggling and a procedure that
// refuses the change, a radio list that needs Return on its selection to
// end, the help reference of the current item, and the descriptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/ui/checkbox.h"
#include "console/ui/fshow.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "tests/console/ui/pty_screen.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;

// Counts calls of both procedures below; SetUp sets it back to 0 for each test.
int g_calls = 0;
// A negative result makes the list undo the change, so the item's variable keeps its old value.
int Refuse(CHECKBOX_ITEM*) {
  ++g_calls;
  return -1;
}
int Allow(CHECKBOX_ITEM*) {
  ++g_calls;
  return 0;
}

std::string g_reference;
// Serves as the init procedure of the "menu_help" object and records the reference handed to it.
int HelpProbe(OBION*, void* user) {
  g_reference = user != nullptr ? static_cast<const char*>(user) : "";
  return -1;  // no help shown: the list goes on
}

class Checkboxes : public testing::Test {
 protected:
  void SetUp() override {
    ObionManagerReset();
    WinInitBase();
    g_calls = 0;
    g_reference.clear();
  }
  void TearDown() override {
    // Callbacks given to ScriptKeys may refer to locals of the test body, which are gone by now,
    // so the key source is removed before the cleanup.
    ScreenSetKeySource(nullptr);
    ObionCleanup();
    ObionManagerReset();
  }
  // Runs the list as the object "cb" to its end.
  static int Run(CheckboxPtr list) {
    DefineObion("cb", "class_checkbox", "subclass_none", nullptr, nullptr);
    // release() gives up the test's ownership: from here on the list belongs to the object as its
    // data.
    OBION* ob = PrepObion("cb", list.release());
    if (ob == nullptr) return -1;
    ob->options |= OB_SHOW;
    return NextEvent(ob);
  }
  static std::string Status() { return PtyScreen::Trimmed(LINES - 1); }

  // As a member it is constructed before SetUp and destroyed after TearDown, so the terminal
  // exists during both.
  PtyScreen pty_;
};

TEST_F(Checkboxes, ToggleAndARefusingProcedure) {
  uint8_t a = 0, b = 0;
  CheckboxPtr list = CheckboxNew(" Include Partitions ", 16, 0);
  CheckboxAddItem("/dev/sda1 ... 10 GB", &a, Allow);
  CHECKBOX_ITEM* vetoed = CheckboxAddItem("/dev/sda2 ... 20 GB", &b, Refuse);
  snprintf(vetoed->description, sizeof vetoed->description, "Include Partition %d ", 2);
  // The callback runs before key i is delivered, so read i shows the effect of key i - 1: the mark
  // set by the blank is checked at read 1.
  ScriptKeys({' ', KEY_DOWN, 'x', 20, '\r'}, [&](int i) {
    if (i == 0) {
      EXPECT_GE(PtyScreen::RowOf("Include Partitions"), 0);
      EXPECT_GE(PtyScreen::RowOf("[ ] /dev/sda1 ... 10 GB"), 0);
    }
    if (i == 1) {
      EXPECT_GE(PtyScreen::RowOf("[x] /dev/sda1 ... 10 GB"), 0);
    }
    if (i == 2) {
      // The description ends in a blank and the frame adds another before the closing stars, hence
      // the two spaces.
      EXPECT_EQ(Status(), "** Include Partition 2  **") << "the description, trailing blank kept";
    }
    if (i == 4) {
      EXPECT_GE(PtyScreen::RowOf("[ ] /dev/sda2 ... 20 GB"), 0) << "taken back";
    }
  });
  Run(std::move(list));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(g_calls, 3) << "the procedure sees every change";
}

TEST_F(Checkboxes, RadioListNeedsReturnOnItsSelection) {
  int32_t mode = 0x2;  // the second item's bit
  CheckboxPtr list = CheckboxNew("Mode", 3, 1);
  // The three items share one variable, each with its own bit. Selecting Auto has to clear 0x2 as
  // well as set 0x4; otherwise mode would end as 0x6.
  CheckboxAddBit("Half", &mode, 0x1);
  CheckboxAddBit("Full", &mode, 0x2);
  CheckboxAddBit("Auto", &mode, 0x4);
  std::vector<std::string> current;
  ScriptKeys({KEY_DOWN, '\r', '\r'}, [&](int i) {
    OBION* ob = ObionFind("cb");
    // If the object or its menu is absent, an empty name is recorded, and the comparison below
    // fails instead of the test crashing.
    ITEM* item = ob != nullptr && ob->menu != nullptr ? current_item(ob->menu) : nullptr;
    current.push_back(item != nullptr ? item_name(item) : "");
    if (i == 2) {
      EXPECT_GE(PtyScreen::RowOf("(x) Auto"), 0);
    }
  });
  Run(std::move(list));
  EXPECT_EQ(current, (std::vector<std::string>{"(x) Full ", "( ) Auto ", "(x) Auto "}))
      << "the list opens on its selection; Return on another item selects it and stays";
  EXPECT_EQ(mode, 0x4) << "the variable holds only the new selection";
  // The third read shows that the first Return only selected Auto; the second, now on the
  // selection, ended the list.
  EXPECT_EQ(uitest::ScriptReads(), 3);
}

TEST_F(Checkboxes, HelpNamesTheCurrentItemsLabel) {
  uint8_t a = 0;
  CheckboxPtr list = CheckboxNew("Parts", 4, 0);
  list->options = CHECKBOX_HELP;
  CheckboxAddItem("sda1 ... 10 GB", &a, nullptr);
  FshowRegister();
  DefineObion("menu_help", "class_fshow", "type_help", HelpProbe, nullptr);
  g_help_file = "/help/zq.txt";
  ScriptKeys({KEY_F(1), 27});
  Run(std::move(list));
  // The reference is the help file's name, then ":@", then the label of the current item.
  EXPECT_EQ(g_reference, "/help/zq.txt:@sda1 ... 10 GB");
  EXPECT_EQ(uitest::ScriptReads(), 2) << "the list went on after the help";
  // SetUp does not reset this global, so the test clears it itself.
  g_help_file.clear();
}

}  // namespace
