// Form fields on a pseudo-terminal: every type prepared (default text,
// class, widths, status prompt), editing scripts (scrolling, a full field,
// advancing, yes/no, deleting), validators that keep failing, choices, the
// dotted leader, and a field that does not echo.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/ui/formfield.h"
#include "console/ui/lineedit.h"
#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/filter.h"
#include "tests/console/ui/pty_screen.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;
using Lines = std::vector<std::string>;

// pty_ is a member, so it is opened before SetUp calls WinInitBase and closed after TearDown has
// cleaned up. SetUp and TearDown both reset the shared manager state, so that the ObionQueued
// counts in a test start at 0.
class Fields : public testing::Test {
 protected:
  void SetUp() override {
    ObionManagerReset();
    WinInitBase();
    PickSetPauseUnit(0);
    // Without a border, so that the message boxes' borders are the only ones.
    win_ = WinNew(1, 0, 20, 80);
    win_->border = WB_NONE;
    WinDisplay(win_);
  }
  void TearDown() override {
    ScreenSetKeySource(nullptr);
    PickSetPauseUnit(1000);
    PickReset();
    filter_clear();
    ObionCleanup();
    ObionManagerReset();
  }
  // A field in the window: label at (row, 2), input at (row, 30).
  FieldPtr Make(int type, void* data, int width, int max_len, int row = 2) {
    FieldPtr f = FieldCreate(row, 2, "Label", type);
    f->window = win_;
    FieldSetInput(f.get(), row, 30, width, data, max_len);
    return f;
  }
  static void Type(FIELD* f, const std::string& keys) {
    for (char c : keys) f_key_input(f, static_cast<unsigned char>(c));
  }
  static std::string Text(const FIELD* f) {
    return std::string(f->getchars->text, static_cast<size_t>(f->getchars->text_len));
  }
  // The cells of a screen row from a column.
  static std::string Cells(int row, int col, int n) {
    return PtyScreen::Row(row).substr(static_cast<size_t>(col), n);
  }

  PtyScreen pty_;
  WINFO* win_ = nullptr;
};

TEST_F(Fields, EveryTypePreparedByTheTable) {
  // One variable serves every type in the table: Value v{} clears the 64 bytes of text, the
  // largest member, and init then writes the member the field type reads.
  union Value {
    char text[64];
    uint16_t u16;
    int32_t i32;
    float f;
    uint32_t u32;
    uint8_t u8;
  };
  // Where width is 0 the expected text_width comes from the type: 5 cells hold 65535, 11 hold
  // -2147483648 and 3 hold 255. def is the stored value as text, so 255 becomes "FF" in
  // hexadecimal, 8 becomes "10" in octal and 3.14159 is cut to "3.14".
  struct Case {
    int type;
    int width, max_len;
    void (*init)(Value*);
    const char* def;
    int16_t char_class;
    int text_width;
    const char* prompt;
  } cases[] = {
      {FT_TEXT, 20, 32, [](Value* v) { strcpy(v->text, "abc"); }, "abc", GC_PRINT, 20,
       "Please enter printable characters or <ENTER> to accept default"},
      {FT_ALNUM, 10, 16, [](Value* v) { strcpy(v->text, "x1"); }, "x1", GC_ALNUM, 10,
       "Please enter letters or numbers only"},
      {FT_CHOICES, 10, 16, [](Value*) {}, "", GC_PRINT, 10, "Press '*' or F2 to see your choices."},
      {FT_UINT16, 0, 0, [](Value* v) { v->u16 = 65535; }, "65535", GC_NUMBER, 5,
       "Please enter a number or <ENTER> to accept default."},
      {FT_INT32, 0, 0, [](Value* v) { v->i32 = -7; }, "-7", GC_NUMBER, 11,
       "Please enter a number or <ENTER> to accept default."},
      {FT_INT, 0, 0, [](Value* v) { v->i32 = 42; }, "42", GC_NUMBER, 11,
       "Enter a number between 1 and 100 inclusive."},
      {FT_LONG, 0, 0, [](Value* v) { v->i32 = 123456; }, "123456", GC_NUMBER, 11,
       "Please enter a number or <ENTER> to accept default."},
      {FT_FLOAT, 0, 0, [](Value* v) { v->f = 3.14159f; }, "3.14", GC_DECIMAL, 15,
       "Please enter a dollar amount or <ENTER> to accept default."},
      {FT_HEX, 0, 0, [](Value* v) { v->u32 = 255; }, "FF", GC_HEX, 10, "Please enter a hexadecimal number."},
      {FT_OCTAL, 0, 0, [](Value* v) { v->u32 = 8; }, "10", GC_OCTAL, 12, "Please enter an octal number."},
      {FT_FILE, 20, 64, [](Value* v) { strcpy(v->text, "/etc/hosts"); }, "/etc/hosts", GC_PRINT, 20,
       "Please enter a valid filename on the system."},
      {FT_DIR, 20, 64, [](Value*) {}, "", GC_PRINT, 20, "Please enter a valid directory on the system."},
      {FT_PATH, 20, 64, [](Value*) {}, "", GC_PRINT, 20, "Please enter a valid pathname on the system."},
      {FT_CHARDEV, 20, 64, [](Value*) {}, "", GC_PRINT, 20,
       "Please enter a valid character device name on the system."},
      {FT_BLOCKDEV, 20, 64, [](Value*) {}, "", GC_PRINT, 20,
       "Please enter a valid block device name on the system."},
      {FT_UPPER, 8, 16, [](Value* v) { strcpy(v->text, "Ab"); }, "Ab", GC_PRINT, 8,
       "Please enter printable characters or <ENTER> to accept default"},
      {FT_MONEY, 0, 0, [](Value* v) { v->f = 2.5f; }, "2.50", GC_DECIMAL, 15,
       "Enter a dollar amount between 1 and 100 inclusive."},
      {FT_OBJECT, 10, 16, [](Value*) {}, "", GC_PRINT, 10,
       "Use [Tab] or [BackTab] to move between sections on the screen"},
      {FT_YESNO, 0, 0, [](Value* v) { v->u8 = 'n'; }, "n", GC_ALLOWED, 1, "Please enter either a Y or N. "},
      {FT_CHAR, 0, 0, [](Value* v) { v->text[0] = 'q'; }, "q", GC_PRINT, 1,
       "Please enter a single character or <ENTER> to accept default. "},
      {FT_UINT8, 0, 0, [](Value* v) { v->u8 = 200; }, "200", GC_NUMBER, 3,
       "Please enter a number or <ENTER> to accept default."},
      {FT_STRING | FF_PICK_ONE, 10, 32, [](Value* v) { strcpy(v->text, "one"); }, "one", GC_PRINT, 10,
       "Press <RETURN> or '*' to see your choices."},
      {FT_STRING | FF_PICK_MANY, 10, 32, [](Value*) {}, "", GC_PRINT, 10,
       "Please enter printable characters or <ENTER> to accept default Or press '*' for choices."},
  };
  for (const Case& c : cases) {
    Value v{};
    c.init(&v);
    FieldPtr f = Make(c.type, &v, c.width, c.max_len);
    // Looks at f->type because c.type can carry flags in its second byte. The range has to be in
    // place before the focus arrives, as the prompt quotes its two limits.
    if (f->type == FT_INT || f->type == FT_MONEY) FieldSetRange(f.get(), 1, 100);
    f_mk_getchar(f.get());
    const GETCHARS* g = f->getchars.get();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->default_full, c.def) << c.type;
    EXPECT_EQ(g->char_class, c.char_class) << c.type;
    EXPECT_EQ(g->width, c.text_width) << c.type;
    f_msg_handler(f.get(), M_IN_FOCUS);
    EXPECT_STREQ(f->status_prompt, c.prompt) << c.type;
    // The stars and blanks add six characters. The pick-many prompt alone has 88, which an
    // 80-column row cannot hold, so it is checked in status_prompt but not on the screen.
    if (strlen(c.prompt) + 6 <= 80) {
      EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), std::string("** ") + c.prompt + " **") << c.type;
    }
    f_msg_handler(f.get(), M_OUT_FOCUS);
  }
  // File types get their type test; a display-only field says so.
  char path[64] = "";
  FieldPtr dir = Make(FT_DIR, path, 20, 64);
  f_mk_getchar(dir.get());
  EXPECT_STREQ(dir->filter, "type(d)");
  FieldClearFlags(dir.get(), FF_EDIT);
  dir->status_prompt[0] = '\0';
  f_msg_handler(dir.get(), M_IN_FOCUS);
  EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), "** This field is for display only **");

  // The application's own display formats, long conversions included, get
  // the 32-bit values at the width they ask for.
  const struct {
    int type;
    const char* format;
    int32_t value;
    const char* def;
  } formats[] = {
      {FT_INT32, "%ld", -7, "-7"},
      {FT_LONG, "%4ld", -123, "-123"},
      {FT_INT, "%03d", 5, "005"},
      {FT_HEX, "%lX", -1, "FFFFFFFF"},
      {FT_OCTAL, "%%%lo", 8, "%10"},
  };
  for (const auto& c : formats) {
    int32_t value = c.value;
    FieldPtr f = Make(c.type, &value, 0, 0);
    f->format = c.format;
    f_mk_getchar(f.get());
    EXPECT_EQ(f->getchars->default_full, std::string(c.def)) << c.format;
  }
}

TEST_F(Fields, ScrollingFieldKeepsTheCursorInSight) {
  char buf[256] = "";
  FieldPtr f = Make(FT_STRING, buf, 31, 255);
  ASSERT_TRUE(f->flags & FF_SCROLL);
  f_msg_handler(f.get(), M_IN_FOCUS);
  std::string typed;
  for (int i = 0; i < 40; ++i) typed.push_back(static_cast<char>('a' + i % 26));
  Type(f.get(), typed);
  GETCHARS* g = f->getchars.get();
  EXPECT_EQ(Text(f.get()), typed);
  // With 40 characters typed the cursor stands at 40 and needs a cell of its own: 40 - 31 + 1 = 10
  // puts it in the last of the 31 cells, behind 30 visible characters.
  EXPECT_EQ(g->scroll, 10);
  EXPECT_EQ(Cells(3, 30, 30), typed.substr(10, 30)) << "the text from the scroll offset";
  f_key_input(f.get(), KEY_HOME);
  EXPECT_EQ(g->scroll, 0);
  EXPECT_EQ(Cells(3, 30, 31), typed.substr(0, 31));
  f_key_input(f.get(), KEY_END);
  // End scrolls further than typing does: 40 - 31 + 10 = 19 leaves 21 characters in sight and 10
  // free cells behind them.
  EXPECT_EQ(g->scroll, 40 - 31 + 31 / 3) << "a third of the width stays free";
  EXPECT_EQ(g->cursor, 40);
  f_key_input(f.get(), KEY_LEFT);
  EXPECT_EQ(g->cursor, 39);
  // Accepted and stored whole.
  f_msg_handler(f.get(), M_EXIT);
  EXPECT_EQ(std::string(buf), typed);
}

TEST_F(Fields, FullFieldReplacesItsLastCharacterOrAdvances) {
  char buf[21] = "";
  FieldPtr f = Make(FT_STRING, buf, 5, sizeof buf);
  // Without scrolling the five cells are the limit, not the 21 bytes of buf: 'f' replaces 'e' and
  // 'g' replaces 'f', which gives "abcdg". Without advance nothing is queued.
  FieldClearFlags(f.get(), FF_SCROLL | FF_ADVANCE);
  f_msg_handler(f.get(), M_IN_FOCUS);
  Type(f.get(), "abcdefg");
  EXPECT_EQ(Text(f.get()), "abcdg");
  EXPECT_EQ(ObionQueued(), 0);
  f_key_input(f.get(), '\r');
  EXPECT_EQ(ObionQueued(), 0) << "without advance Enter stays";

  char small[4] = "";
  // Here 3 + 1 is not less than 4, so the field does not scroll, and the advance flag is on by
  // default. The third character fills it. A further one is refused with a message instead of
  // replacing the last.
  FieldPtr g = Make(FT_STRING, small, 3, sizeof small, 4);
  f_msg_handler(g.get(), M_IN_FOCUS);
  Type(g.get(), "xyz");
  EXPECT_EQ(ObionQueued(), 1) << "a Tab at the longest value";
  f_key_input(g.get(), '\r');
  EXPECT_EQ(ObionQueued(), 2) << "and one on Enter";
  Type(g.get(), "w");
  EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), "** Too many characters entered! Use backspace key **");
}

TEST_F(Fields, YesNoShowsStoresAndRefuses) {
  uint8_t flag = 'n';
  FieldPtr f = Make(FT_YESNO, &flag, 1, 0);
  f_msg_handler(f.get(), M_REFRESH);
  EXPECT_EQ(Cells(3, 30, 1), "n");
  f_msg_handler(f.get(), M_IN_FOCUS);
  Lines box;
  // The refused key opens a message box that reads a key itself and is gone when f_key_input
  // returns, so a key must be scripted beforehand and the text copied in the callback.
  ScriptKeys({'x'}, [&](int) { box = PtyScreen::BoxText(); });
  f_key_input(f.get(), 'q');
  EXPECT_EQ(box, (Lines{"Character must be in the set \"ynYN\""}));
  f_key_input(f.get(), 'Y');
  EXPECT_EQ(Text(f.get()), "y") << "lower case";
  f_msg_handler(f.get(), M_EXIT);
  EXPECT_EQ(flag, 1);
}

TEST_F(Fields, DeleteKeysAndBackspace) {
  char buf[32] = "";
  FieldPtr f = Make(FT_STRING, buf, 20, sizeof buf);
  f_msg_handler(f.get(), M_IN_FOCUS);
  FieldResetInputData(f.get(), "abcdef", -1);
  EXPECT_STREQ(buf, "abcdef") << "stored at once";
  // From here the cursor stands at 1, and the three deleting keys remove the character under it:
  // 'b', then 'c', then 'd'. Backspace takes the one before it, 'a', which brings the cursor to 0,
  // where a second Backspace has nothing left to remove.
  f_key_input(f.get(), KEY_RIGHT);
  f_key_input(f.get(), 127);
  EXPECT_EQ(Text(f.get()), "acdef");
  f_key_input(f.get(), 24);  // Ctrl-X
  EXPECT_EQ(Text(f.get()), "adef");
  f_key_input(f.get(), KEY_DC);
  EXPECT_EQ(Text(f.get()), "aef");
  f_key_input(f.get(), KEY_BACKSPACE);
  EXPECT_EQ(Text(f.get()), "ef");
  f_key_input(f.get(), KEY_BACKSPACE);
  EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), "** You must enter an printable character **");
  f_key_input(f.get(), KEY_IC);
  EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), "** Insert mode is not supported **");
  f_key_input(f.get(), ERR);  // a failed read is no character
  f_key_input(f.get(), KEY_TIMEOUT);
  EXPECT_EQ(Text(f.get()), "ef");
  FieldClearFlags(f.get(), FF_EDIT);
  Type(f.get(), "z");
  EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), "** This field cannot be changed!! **");
}

// The validator reads the stored value through data, so it fits only fields whose data is a C
// string. What it leaves in message is the text of the box shown on failure.
int AlwaysFails(FIELD* f) {
  snprintf(f->message, sizeof f->message, "Refused \"%s\"", static_cast<char*>(f->data));
  return -1;
}

TEST_F(Fields, FourthFailedValidationRestoresTheDefault) {
  char buf[16] = "good";
  FieldPtr f = Make(FT_STRING, buf, 10, sizeof buf);
  f->validator = AlwaysFails;
  f_msg_handler(f.get(), M_IN_FOCUS);
  // The first key clears the default because of FF_CLEAR_FIRST, so the text becomes "bad" and not
  // "good" with letters added.
  Type(f.get(), "bad");
  std::vector<Lines> boxes;
  // Five keys for five boxes: each of the four attempts shows the refusal, and the fourth is
  // followed by the notice that the default comes back.
  ScriptKeys({'x', 'x', 'x', 'x', 'x'}, [&](int) { boxes.push_back(PtyScreen::BoxText()); });
  EXPECT_EQ(FieldAccept(f.get()), -1);
  EXPECT_STREQ(buf, "bad") << "the refused value stays until the default comes back";
  EXPECT_TRUE(f->state & FS_FAILED);
  EXPECT_TRUE(f->state & FS_EDITING) << "still being edited";
  EXPECT_EQ(FieldAccept(f.get()), -1);
  EXPECT_EQ(FieldAccept(f.get()), -1);
  EXPECT_EQ(FieldAccept(f.get()), 0);
  EXPECT_STREQ(buf, "good");
  EXPECT_FALSE(f->state & FS_FAILED);
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0], (Lines{"Refused \"bad\""}));
  EXPECT_EQ(boxes[4], (Lines{"There have been too many failed attempts", "to validate this field!!",
                             "The default value will be used.", "You can re-edit if you wish."}));
}

TEST_F(Fields, ChoicesArePickedOrSaidToBeMissing) {
  char speed[32] = "";
  FieldPtr f = Make(FT_STRING | FF_PICK_ONE, speed, 12, sizeof speed);
  f_msg_handler(f.get(), M_IN_FOCUS);
  FieldResetInputData(f.get(), "keep", -1);
  Lines box;
  ScriptKeys({'x'}, [&](int) { box = PtyScreen::BoxText(); });
  f_key_input(f.get(), '*');
  EXPECT_EQ(box, (Lines{"There are no choices available for this field"}));
  EXPECT_EQ(Text(f.get()), "keep");

  f->choices = CreateAP(4, nullptr);
  for (const char* c : {"10 Mbps", "100 Mbps", "1000 Mbps"}) AppendAP(&f->choices, const_cast<char*>(c));
  // The texts are string literals, so the field must not free them; the test destroys the list
  // itself below.
  f->extra_flags |= FX_CHOICES_NOT_OWNED;
  int list_row = -1;
  ScriptKeys({KEY_DOWN, '\r'}, [&](int i) {
    if (i == 0) list_row = PtyScreen::RowOf("<< keep >>");
  });
  EXPECT_EQ(f_key_input(f.get(), '*'), EVENT_HANDLED);
  EXPECT_EQ(list_row, 3) << "titled with the value, at the field's row";
  EXPECT_EQ(Text(f.get()), "100 Mbps");
  EXPECT_EQ(f->choice_index, 1);
  EXPECT_TRUE(f->state & FS_CHANGED);
  EXPECT_GE(PtyScreen::ColumnOf(3, "[100 Mbps"), 30) << "the brackets of a picker being edited";
  f_msg_handler(f.get(), M_EXIT);
  EXPECT_STREQ(speed, "100 Mbps");
  DestroyAP(f->choices);
  // Leaves the field no pointer to the destroyed list.
  f->choices = nullptr;

  // A field without choices lets '*' go on to the class.
  FieldPtr plain = Make(FT_STRING, speed, 12, sizeof speed, 5);
  // The sum tells the caller to go on, so '*' can still be typed as text; F2 gives EVENT_HANDLED
  // alone and stops there.
  EXPECT_EQ(FieldPickOne(plain.get(), '*'), EVENT_HANDLED + EVENT_CONTINUE);
  EXPECT_EQ(FieldPickOne(plain.get(), KEY_F(2)), EVENT_HANDLED);
}

TEST_F(Fields, LeaderFillsTheGapWithDotsAndAColon) {
  char a[8] = "", b[8] = "", c[8] = "";
  struct Case {
    char* data;
    int row, input_col;
    const char* cells;  // from column 2 up to the input
  } cases[] = {{a, 2, 7, "Label"}, {b, 3, 9, "Label: "}, {c, 4, 13, "Label....: "}};
  std::vector<FieldPtr> fields;
  for (const Case& k : cases) {
    FieldPtr f = FieldCreate(k.row, 2, "Label", FT_STRING);
    f->window = win_;
    FieldSetInput(f.get(), k.row, k.input_col, 4, k.data, 8);
    f_msg_handler(f.get(), M_DISPLAY);
    fields.push_back(std::move(f));
  }
  WinRefresh(win_);
  for (const Case& k : cases) EXPECT_EQ(Cells(k.row + 1, 2, k.input_col - 2), k.cells) << k.input_col;
  f_msg_handler(fields[2].get(), M_ERASE);
  WinRefresh(win_);
  EXPECT_EQ(Cells(5, 2, 15), std::string(15, ' '));
}

TEST_F(Fields, HiddenFieldShowsStarsAndHidesItsKeys) {
  char secret[16] = "";
  FieldPtr f = Make(FT_STRING, secret, 10, sizeof secret);
  FieldClearFlags(f.get(), FF_ECHO);
  f_msg_handler(f.get(), M_IN_FOCUS);
  EXPECT_EQ(ObionHideKeyTrace(1), 1) << "the key trace is hidden while it has the focus";
  Type(f.get(), "pw1");
  EXPECT_EQ(Cells(3, 30, 4), "***_");
  f_msg_handler(f.get(), M_OUT_FOCUS);
  EXPECT_EQ(ObionHideKeyTrace(0), 0);
  f_msg_handler(f.get(), M_IN_FOCUS);
  // M_DESTROY ends the field's life, so the smart pointer has to let go of it first or it would be
  // destroyed twice. The focus was given back just before, so that destroying must lift the hiding
  // by itself.
  f_msg_handler(f.release(), M_DESTROY);
  EXPECT_EQ(ObionHideKeyTrace(0), 0) << "shown again when the field goes";
}

}  // namespace
