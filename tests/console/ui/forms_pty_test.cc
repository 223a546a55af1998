// Forms on a pseudo-terminal through the event loop: navigation with
// wrapping and skipped fields, Esc restoring what was prepared, F6 storing
// the field being edited, a refused value keeping the form on its field,
// the accept question, the interrupt character while the form has the
// focus, and an embedded check-box list entered and left by navigation.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/ui/checkbox.h"
#include "console/ui/form.h"
#include "console/ui/fshow.h"
#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "tests/console/ui/form_screen.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/tmpdir.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;

// Counts calls of the form's exit_proc. SetUp zeroes it, so a test that expects 1 shows that the
// form ended exactly once, whether by Esc or by F6.
int g_exits = 0;
void Exited(FORM*) { ++g_exits; }

// Ties the name "test_form", which Run uses, to its class and init procedure. The row with an
// empty name ends the table.
const INIT_HANDLER kScreens[] = {
    {"test_form", "bulletinB", "bb_form", uitest::FormScreenInit, nullptr},
    {"", "", "", nullptr, nullptr},
};

// The fields made here point into the fixture's own members, so those variables stay valid until
// TearDown has cleaned up the form that refers to them.
class Forms : public testing::Test {
 protected:
  // The object manager, the screen table and the exit counter are globals that outlive a fixture,
  // so each test sets them up afresh.
  void SetUp() override {
    ObionManagerReset();
    WinInitBase();
    FormRegister();
    FshowRegister();
    ob_user_tbl = kScreens;
    g_exits = 0;
  }
  // The script callbacks capture locals of a test body that has already returned, so the key
  // source goes first, before any cleanup could read a key. The pseudo-terminal is a member and is
  // still open here.
  void TearDown() override {
    ScreenSetKeySource(nullptr);
    ObionCleanup();
    g_menu_help_init = nullptr;
    ObionManagerReset();
  }
  // Name (text), Count (1..10), a display-only field, Verify (yes/no).
  FormPtr MakeForm() {
    FormPtr form = FormCreate(8);
    form->row = 2;
    form->col = 4;
    form->lines = 12;
    form->cols = 70;
    form->exit_proc = Exited;
    FormSetTitle(form.get(), " Test Form ");
    FIELD** fields = FormFields(form.get());
    FieldPtr name = FieldCreate(2, 2, "Name", FT_STRING);
    FieldSetInput(name.get(), 2, 30, 20, name_, sizeof name_);
    FieldPtr count = FieldCreate(3, 2, "Count", FT_INT);
    FieldSetInput(count.get(), 3, 30, 5, &count_, 0);
    FieldSetRange(count.get(), 1, 10);
    FieldPtr shown = FieldCreate(4, 2, "Display", FT_STRING);
    FieldSetInput(shown.get(), 4, 30, 10, shown_, sizeof shown_);
    // Without focus and edit this field, index 2, is the one that navigation has to skip.
    FieldClearFlags(shown.get(), FF_FOCUS | FF_EDIT);
    FieldPtr verify = FieldCreate(5, 2, "Verify", FT_YESNO);
    FieldSetInput(verify.get(), 5, 30, 1, &verify_, 0);
    // The form's array holds raw pointers, so each field is released into its slot and belongs to
    // the form from here on.
    fields[0] = name.release();
    fields[1] = count.release();
    fields[2] = shown.release();
    fields[3] = verify.release();
    return form;
  }
  // Tests read form->result after this returns, so they rely on the ended form living on until
  // ObionCleanup.
  int Run(FORM* form) { return RunObionOpts("test_form", form, OB_FREE_ON_END); }

  PtyScreen pty_;
  char name_[32] = "old";
  int32_t count_ = 7;
  char shown_[16] = "ro";
  uint8_t verify_ = 5;  // no yes/no value: a field that stores would change it
};

TEST_F(Forms, TabSkipsWrapsAndUpGoesBack) {
  FORM* form = MakeForm().release();
  std::vector<int> current;
  // The callback runs before key i is delivered, so entry i is the field that key i acts on. Two
  // Tabs go 0, 1, 3, the third wraps to 0, Up wraps back to 3, Back-Tab skips to 1, and newline
  // moves on to 3, where Esc ends the run.
  ScriptKeys({'\t', '\t', '\t', KEY_UP, KEY_BTAB, 10, 27}, [&](int) { current.push_back(form->current); });
  EXPECT_EQ(Run(form), EVENT_HANDLED);
  EXPECT_EQ(current, (std::vector<int>{0, 1, 3, 0, 3, 1, 3}));
  EXPECT_FALSE(form->result & FORM_ACCEPTED);
}

TEST_F(Forms, EscRestoresPreparedFieldsAndLeavesTheOthers) {
  FORM* form = MakeForm().release();
  // Return, at index 3, leaves Name and stores it, which index 4 can see. The 9 is still being
  // edited in Count when Esc arrives.
  ScriptKeys({'n', 'e', 'w', '\r', '9', 27}, [&](int i) {
    if (i == 4) {
      EXPECT_STREQ(name_, "new") << "stored when the field was left";
    }
  });
  Run(form);
  EXPECT_FALSE(form->result & FORM_ACCEPTED);
  EXPECT_STREQ(name_, "old");
  EXPECT_EQ(count_, 7);
  EXPECT_EQ(verify_, 5) << "a field never visited keeps its variable";
  EXPECT_EQ(g_exits, 1);
}

TEST_F(Forms, F6AcceptsAndStoresTheFieldBeingEdited) {
  FORM* form = MakeForm().release();
  // Count is never left: F6 itself has to store the 3, which replaces the 7 rather than being
  // added to it.
  ScriptKeys({'\t', '3', KEY_F(6)});
  Run(form);
  EXPECT_TRUE(form->result & FORM_ACCEPTED);
  EXPECT_EQ(count_, 3);
  EXPECT_STREQ(name_, "old");
  EXPECT_EQ(verify_, 5);
  EXPECT_EQ(g_exits, 1);
}

TEST_F(Forms, ARefusedValueKeepsTheFormOnItsField) {
  FORM* form = MakeForm().release();
  bool refused = false;
  std::vector<int> current;
  // 11 is over the limit of 10. Key 6 is the alternate for F6 given in FormScreenInit; it is
  // refused, and the x at index 4 only closes the box. Tab is refused the same way. Two deletes
  // then empty the field, so that 5 can be accepted.
  ScriptKeys({'\t', '1', '1', 6, 'x', '\t', 'x', KEY_DC, KEY_DC, '5', KEY_F(6)}, [&](int i) {
    if (i == 4) refused = PtyScreen::RowOf("Field value must be between 1 and 10 (inclusive)") >= 0;
    if (i == 5 || i == 7) current.push_back(form->current);
  });
  Run(form);
  EXPECT_TRUE(refused) << "the validator's message in a box";
  EXPECT_EQ(current, (std::vector<int>{1, 1})) << "F6 (Ctrl-F) and Tab leave it where it is";
  EXPECT_TRUE(form->result & FORM_ACCEPTED);
  EXPECT_EQ(count_, 5);
}

TEST_F(Forms, MovingPastTheLastFieldAsksToAccept) {
  FORM* form = MakeForm().release();
  form->options |= FORM_ASK_ACCEPT;
  bool asked = false;
  // The third Tab starts from Verify, the last field, where it would wrap to Name without
  // FORM_ASK_ACCEPT.
  ScriptKeys({'\t', '\t', '\t', 'y'}, [&](int i) {
    if (i == 3) asked = PtyScreen::RowOf("Are you ready to accept the form?") >= 0;
  });
  Run(form);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(form->result & FORM_ACCEPTED);
}

TEST_F(Forms, DelIsNoInterruptWhileTheFormHasTheFocus) {
  termios t{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &t), 0);
  // DEL is set before the form runs, so that the form's own setting (3, Ctrl-C) can be told from
  // the one it must restore.
  t.c_cc[VINTR] = 0x7f;
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &t), 0);
  auto intr = [&] {
    termios now{};
    tcgetattr(pty_.slave(), &now);
    return static_cast<int>(now.c_cc[VINTR]);
  };
  zqtest::TempDir dir;
  std::string help = dir.file("help.txt");
  ASSERT_TRUE(zqtest::WriteFile(help, "@Name\nThe client's name.\n"));
  FORM* form = MakeForm().release();
  FormFields(form)[0]->help_ref = help + ":@Name";
  std::vector<int> seen;
  bool help_shown = false;
  // The first F1 opens the help and the second closes it, so the three readings are taken in the
  // form, in the help and in the form again.
  ScriptKeys({KEY_F(1), KEY_F(1), 27}, [&](int i) {
    seen.push_back(intr());
    if (i == 1) help_shown = PtyScreen::RowOf("The client's name.") >= 0;
  });
  Run(form);
  EXPECT_TRUE(help_shown);
  EXPECT_EQ(seen, (std::vector<int>{3, 0x7f, 3})) << "Ctrl-C in the form, DEL again in the help";
  // Called here so that the restored character can be read while the terminal is open; TearDown
  // calls it again with the form already gone.
  ObionCleanup();
  EXPECT_EQ(intr(), 0x7f) << "put back when the form goes";
}

TEST_F(Forms, EmbeddedCheckboxListIsEnteredAndLeft) {
  uint8_t parts[2] = {0, 0};
  CheckboxPtr list = CheckboxNew(" Parts ", 4, 0);
  // The call names no list: items go to the one CheckboxNew has just made, so no other list may be
  // created in between.
  CheckboxAddItem("sda1", &parts[0], nullptr);
  CheckboxAddItem("sda2", &parts[1], nullptr);
  DefineObion("parts_cb", "class_checkbox", "subclass_none", nullptr, nullptr);
  // This only prepares the list. The form runs it whenever navigation reaches the field whose
  // sub_object it is.
  OBION* cb = PrepObion("parts_cb", list.release());
  ASSERT_NE(cb, nullptr);

  FormPtr made = FormCreate(4);
  made->cols = 70;
  made->lines = 12;
  FIELD** fields = FormFields(made.get());
  FieldPtr name = FieldCreate(2, 2, "Name", FT_STRING);
  FieldSetInput(name.get(), 2, 30, 20, name_, sizeof name_);
  FieldPtr box = FieldCreate(3, 2, "Partitions", FT_OBJECT);
  box->sub_object = cb;
  FieldPtr count = FieldCreate(4, 2, "Count", FT_INT);
  FieldSetInput(count.get(), 4, 30, 5, &count_, 0);
  fields[0] = name.release();
  fields[1] = box.release();
  fields[2] = count.release();
  FORM* form = made.release();

  std::vector<std::string> running;
  std::vector<int> current;
  // Return leaves the list in the direction it was entered: after Tab it goes on to field 2, after
  // Back-Tab it goes back to field 0. The space ticks sda1, and the final Esc on the form does not
  // undo that.
  ScriptKeys({'\t', ' ', '\r', KEY_BTAB, '\r', 27}, [&](int) {
    OBION* last = ObionLastRunning();
    running.push_back(last != nullptr ? last->name : "");
    current.push_back(form->current);
  });
  Run(form);
  EXPECT_EQ(running, (std::vector<std::string>{"test_form", "parts_cb", "parts_cb", "test_form", "parts_cb",
                                               "test_form"}));
  EXPECT_EQ(current, (std::vector<int>{0, 1, 1, 2, 1, 0}));
  EXPECT_EQ(parts[0], 1);
  EXPECT_EQ(parts[1], 0);
  EXPECT_EQ(ObionFind("parts_cb"), cb) << "the form's object outlives its runs";
}

}  // namespace
