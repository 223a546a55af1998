// The line editor on a pseudo-terminal: scripted edits of text and number
// fields (defaults, cancel, ranges, cursor keys, backspace, refused
// characters), the stored values by type, and the Dialog Prompt boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/ui/lineedit.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "tests/console/ui/pty_screen.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;

constexpr int kRow = 5, kCol = 5;  // the edit window's place
constexpr int kInput = 2;          // input row and column inside it

class LineEdit : public testing::Test {
 protected:
  void SetUp() override {
    WinInitBase();
    w_ = WinNew(kRow, kCol, 5, 40);
    ASSERT_NE(w_, nullptr);
    WinDisplay(w_);
  }
  void TearDown() override {
    ScreenSetKeySource(nullptr);
    if (w_ != nullptr) WinFree(w_);
  }

  // A field of the type bound to data at the input place.
  static FIELD Field(int type, void* data, int max_len) {
    FIELD f;
    f.type = type;
    f.data = data;
    f.max_len = static_cast<int16_t>(max_len);
    f.input_row = kInput;
    f.input_col = kInput;
    return f;
  }
  // The input area on the screen (from its first cell).
  static std::string Area(int width) { return PtyScreen::Row(kRow + kInput).substr(kCol + kInput, width); }
  static std::string Status() { return PtyScreen::Trimmed(LINES - 1); }

  PtyScreen pty_;
  WINFO* w_ = nullptr;
};

TEST_F(LineEdit, UntouchedEnterKeepsTheValue) {
  char text[16] = "hello";
  FIELD f = Field(FT_STRING, text, sizeof text);
  ScriptKeys({'\r'}, [](int) {
    // The default in bold over the underscores.
    EXPECT_EQ(Area(15), "hello__________");
    EXPECT_TRUE(PtyScreen::Cell(kRow + kInput, kCol + kInput) & A_BOLD);
    EXPECT_TRUE(PtyScreen::Cell(kRow + kInput, kCol + kInput + 10) & A_BOLD);
  });
  EXPECT_EQ(WinGetField(w_, &f), 0);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(g_win_cancel, 0);
  EXPECT_EQ(Area(15), "hello          ");

  // Numbers keep their value, even where the shown default rounds it.
  float money = 3.14159f;
  FIELD m = Field(FT_MONEY, &money, 0);
  ScriptKeys({'\r'}, [](int) { EXPECT_EQ(Area(4), "3.14"); });
  EXPECT_EQ(WinGetField(w_, &m), 0);
  EXPECT_EQ(money, 3.14159f);
}

TEST_F(LineEdit, EscapeAfterTypingCancels) {
  char text[16] = "hello";
  FIELD f = Field(FT_STRING, text, sizeof text);
  ScriptKeys({'a', 'b', 27});
  EXPECT_EQ(WinGetField(w_, &f), -1);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(g_win_cancel, 1);

  int value = 42;
  ScriptKeys({'7', KEY_CANCEL});
  EXPECT_EQ(WinGetInt(w_, &value, 0, 0), 42);
  EXPECT_EQ(g_win_cancel, 1);
}

TEST_F(LineEdit, OutOfRangeValueRestartsTheEdit) {
  int value = 5;
  wmove(w_->win, kInput, kInput);  // the number goes at the cursor
  // 0 and 11 are refused with the range message, then 7 is taken.
  ScriptKeys({'0', '\r', '1', '1', '\r', '7', '\r'}, [](int i) {
    if (i == 2 || i == 5) {
      EXPECT_EQ(Status(), "** Field value must be between 1 and 10 (inclusive) **") << i;
      EXPECT_EQ(Area(3), "5__") << "the default again, read " << i;
    }
  });
  EXPECT_EQ(WinGetInt(w_, &value, 1, 10), 7);
  EXPECT_EQ(value, 7);

  // Without a range anything goes.
  ScriptKeys({'-', '5', '0', '0', '0', '\r'});
  EXPECT_EQ(WinGetInt(w_, &value, 0, 0), -5000);
}

TEST_F(LineEdit, CursorKeysAndBackspace) {
  char text[16] = "";
  FIELD f = Field(FT_STRING, text, sizeof text);
  // Backspace in the middle leaves a blank.
  ScriptKeys({'a', 'b', 'c', KEY_LEFT, KEY_BACKSPACE, '\r'});
  EXPECT_EQ(WinGetField(w_, &f), 1);
  EXPECT_STREQ(text, "a c");

  // KEY_LEFT at the first cell and KEY_RIGHT at the end do nothing.
  FIELD g = Field(FT_STRING, text, sizeof text);
  text[0] = '\0';
  ScriptKeys({KEY_LEFT, 'x', KEY_RIGHT, KEY_RIGHT, '\r'});
  EXPECT_EQ(WinGetField(w_, &g), 1);
  EXPECT_STREQ(text, "x");

  // KEY_RIGHT walks over the default, taking it; typing goes on from there.
  strcpy(text, "abc");
  FIELD h = Field(FT_STRING, text, sizeof text);
  ScriptKeys({KEY_RIGHT, KEY_RIGHT, 'Z', '\r'});
  EXPECT_EQ(WinGetField(w_, &h), 3);
  EXPECT_STREQ(text, "abZ");

  // Backspace at the end removes; back to nothing shows the default again.
  strcpy(text, "keep");
  FIELD k = Field(FT_STRING, text, sizeof text);
  ScriptKeys({'n', 'o', KEY_BACKSPACE, KEY_BACKSPACE, '\r'}, [](int i) {
    if (i == 4) {
      EXPECT_EQ(Area(6), "keep__");
    }
  });
  EXPECT_EQ(WinGetField(w_, &k), 0);
  EXPECT_STREQ(text, "keep");

  // KEY_HOME drops what was typed.
  FIELD m = Field(FT_STRING, text, sizeof text);
  ScriptKeys({'x', 'y', KEY_HOME, 'z', '\r'});
  EXPECT_EQ(WinGetField(w_, &m), 1);
  EXPECT_STREQ(text, "z");
}

TEST_F(LineEdit, RefusedCharactersAndAFullArea) {
  int value = 1;
  ScriptKeys({'a', '\r'}, [](int i) {
    if (i == 1) {
      EXPECT_EQ(Status(), "** You must enter a number **");
    }
  });
  WinGetInt(w_, &value, 0, 0);
  EXPECT_EQ(value, 1);

  // A buffer of 4 bytes holds 3 characters: the fourth is refused, not lost.
  char text[4] = "";
  FIELD f = Field(FT_STRING, text, sizeof text);
  ScriptKeys({'a', 'b', 'c', 'd', '\r'}, [](int i) {
    if (i == 4) {
      EXPECT_EQ(Status(), "** Too many characters entered! Use backspace key **");
    }
  });
  EXPECT_EQ(WinGetField(w_, &f), 3);
  EXPECT_STREQ(text, "abc");

  // The set messages have no stars.
  char yes[2] = "y";
  FIELD y = Field(FT_STRING, yes, sizeof yes);
  y.getchars = std::make_unique<GETCHARS>();
  GetcharsSetBuffer(y.getchars.get(), 2);
  y.getchars->char_class = GC_ALLOWED;
  strcpy(y.getchars->allow, "yn");
  y.getchars->allow_len = 2;
  y.getchars->width = 1;
  ScriptKeys({'q', 'n', '\r'}, [](int i) {
    if (i == 1) {
      EXPECT_EQ(Status(), "Character must be in the set \"yn\"");
    }
  });
  WinGetField(w_, &y);
  EXPECT_STREQ(yes, "n");
}

TEST_F(LineEdit, NumbersStoredByType) {
  struct Case {
    int type;
    uint32_t start;  // bytes of the bound variable, low first
    std::vector<int> keys;
    const char* shown;  // the default on the screen
    uint32_t stored;
  };
  const Case cases[] = {
      // Hexadecimal and octal are read in their own base: an untouched
      // value stays, and typed digits mean what they show.
      {FT_HEX, 255, {'\r'}, "FF", 255},
      {FT_HEX, 255, {'1', 'f', '\r'}, "FF", 31},
      {FT_HEX, 0, {'0', 'x', '1', '0', '\r'}, "0", 16},
      {FT_OCTAL, 8, {'\r'}, "10", 8},
      {FT_OCTAL, 8, {'1', '7', '\r'}, "10", 15},
      {FT_UINT16, 500, {'6', '5', '5', '3', '5', '\r'}, "500", 65535},
      {FT_UINT8, 7, {'2', '5', '5', '\r'}, "7", 255},
      {FT_LONG, 3, {'-', '1', '\r'}, "3", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    uint32_t bound = c.start;
    FIELD f = Field(c.type, &bound, 0);
    std::string shown = c.shown;
    ScriptKeys(c.keys, [shown](int i) {
      if (i == 0) {
        EXPECT_EQ(Area(static_cast<int>(shown.size())), shown);
      }
    });
    WinGetField(w_, &f);
    uint32_t mask = c.type == FT_UINT16 ? 0xFFFF : c.type == FT_UINT8 ? 0xFF : 0xFFFFFFFF;
    EXPECT_EQ(bound & mask, c.stored) << "type " << c.type;
  }
}

TEST_F(LineEdit, CaseModeAndJustification) {
  char text[16] = "";
  FIELD f = Field(FT_UPPER, text, sizeof text);
  f.justify = 3;
  ScriptKeys({'a', 'b', '\r'});
  WinGetField(w_, &f);
  EXPECT_STREQ(text, "AB");
  // Right-aligned in the input area (window width 40 - column 2 - 2 = 36,
  // cut to 15 by the buffer).
  int width = f.getchars->width;
  EXPECT_EQ(width, 15);
  EXPECT_EQ(Area(width), std::string(width - 2, ' ') + "AB");
}

// ---- Prompts ------------------------------------------------------------------

class Prompts : public testing::Test {
 protected:
  void SetUp() override { WinInitBase(); }
  void TearDown() override { ScreenSetKeySource(nullptr); }
  PtyScreen pty_;
};

// The rows the box titled "Dialog Prompt" takes on the screen.
int BoxHeight() {
  int top = PtyScreen::RowOf("Dialog Prompt");
  if (top < 0) return 0;
  int col = static_cast<int>(PtyScreen::Row(top).find_first_not_of(' '));
  int r = top + 1;
  while (r < LINES && (PtyScreen::Cell(r, col) & A_CHARTEXT) != (ACS_LLCORNER & A_CHARTEXT)) ++r;
  return r - top + 1;
}

TEST_F(Prompts, StringBoxEditsTheBufferOrLeavesItOnCancel) {
  char command[32] = "lp";
  ScriptKeys({'x', 'y', '\r'}, [](int i) {
    if (i != 0) return;
    EXPECT_EQ(BoxHeight(), 5);
    int row = PtyScreen::RowOf("Enter printer command:");
    ASSERT_GT(row, 0);
    // The input follows the prompt on its row.
    EXPECT_NE(PtyScreen::Row(row).find("Enter printer command: lp___"), std::string::npos)
        << PtyScreen::Row(row);
  });
  PromptString(command, sizeof command, "Enter printer command:");
  EXPECT_STREQ(command, "xy");
  EXPECT_EQ(g_win_cancel, 0);
  EXPECT_EQ(PtyScreen::RowOf("Dialog Prompt"), -1) << "the box is gone";

  ScriptKeys({'z', 27});
  PromptString(command, sizeof command, "Enter printer command:");
  EXPECT_STREQ(command, "xy");
  EXPECT_EQ(g_win_cancel, 1);

  // A long maximum puts the input on a row of its own in a 6-line box.
  char value[512] = "old value";
  ScriptKeys({'\r'}, [](int i) {
    if (i != 0) return;
    EXPECT_EQ(BoxHeight(), 6);
    int row = PtyScreen::RowOf("New value for Key:");
    ASSERT_GT(row, 0);
    EXPECT_NE(PtyScreen::Row(row + 1).find("old value___"), std::string::npos) << PtyScreen::Row(row + 1);
  });
  PromptString(value, sizeof value, "New value for Key:");
  EXPECT_STREQ(value, "old value");
}

TEST_F(Prompts, NumberBoxWithLinesAndRange) {
  int copies = 2;
  ScriptKeys({'4', '0', '\r', '4', '\r'}, [](int i) {
    if (i == 0) {
      EXPECT_EQ(BoxHeight(), 6);  // two lines + 4
      int title = PtyScreen::RowOf("Copies to print");
      int prompt = PtyScreen::RowOf("How many copies:");
      EXPECT_EQ(prompt, title + 1);
      EXPECT_NE(PtyScreen::Row(prompt).find("How many copies: 2__"), std::string::npos)
          << PtyScreen::Row(prompt);
    }
    if (i == 3) {
      EXPECT_EQ(PtyScreen::Trimmed(LINES - 1), "** Field value must be between 1 and 10 (inclusive) **");
    }
  });
  EXPECT_EQ(PromptNumberBox(&copies, 1, 10, "Copies to print\nHow many %s:", "copies"), 4);
  EXPECT_EQ(copies, 4);

  int port = 1743;
  ScriptKeys({27});
  EXPECT_EQ(PromptNumber(&port, "New number for %s:", "Port"), 1743);
  EXPECT_EQ(g_win_cancel, 1);
  // The text is never read as a format: "%s" comes out as it is.
  ScriptKeys({'\r'}, [](int i) {
    if (i == 0) {
      EXPECT_GE(PtyScreen::RowOf("New number for 100%s:"), 0);
    }
  });
  PromptNumber(&port, "New number for %s:", "100%s");
}

}  // namespace
