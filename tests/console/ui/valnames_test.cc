// Names of values, centring arithmetic and the cutting of dialog texts:
// everything of the screen layer that needs no screen.
#include <gtest/gtest.h>

#include <string>

#include "console/ui/dialog_internal.h"
#include "console/ui/screen.h"
#include "console/ui/uidefs.h"

namespace {

// Each row holds the whole text, trailing blanks included, because EXPECT_STREQ compares to the
// last character. A value with no name falls back to decimal plus octal padded to three places, so
// 0 gives "  0". A negative value prints its octal as a 32-bit unsigned number, which is how -42
// becomes 37777777726.
TEST(ValueNames, Table) {
  struct Case {
    int value;
    const char* name;
  } cases[] = {
      {257, "KEY_MIN"},  // ahead of KEY_BREAK
      {258, "KEY_DOWN"},
      {264, "KEY_F0"},
      {265, "KEY_F(1)"},
      {273, "KEY_F(9)"},
      {274, "Value 274 [Octal: 422] "},  // no names above F9
      {330, "KEY_DC"},
      {355, "KEY_CANCEL"},
      {408, "KEY_UNDO"},
      {409, "Value 409 [Octal: 631] "},
      {511, "KEY_MAX"},
      {512, "REQ_LEFT_ITEM"},
      {528, "REQ_PREV_MATCH"},
      {640, "M_INIT"},
      {641, "M_DESTROY"},  // not its alias
      {644, "M_DISPLAY"},
      {645, "M_ERASE  "},
      {646, "Value 646 [Octal: 1206] "},
      {656, "M_LOAD_FR_FILE  "},
      {666, "M_OUT_FOCUS "},
      {668, "M_GOTO"},
      {739, "EVENT_HANDLED"},
      {743, "EVENT_APP_TERMINATE"},
      {744, "Value 744 [Octal: 1350] "},
      {759, "MSG_UNRECOGNIZED"},
      {0x1000000, "MSG_PASSTHRU"},
      {0x4000000, "MSG_FAILED  "},
      {3, "<CNTRL_C>"},
      {6, "ACK "},
      {13, "<RETURN>"},
      {27, "ESC"},
      {32, "<SPACE>"},
      {65, "'A'"},
      {33, "'!'"},
      {126, "'~'"},
      {127, "<DEL>"},
      {0, "Value 0 [Octal:   0] "},
      {1000, "Value 1000 [Octal: 1750] "},
      {KEY_TIMEOUT, "Value -42 [Octal: 37777777726] "},
  };
  for (const Case& c : cases) EXPECT_STREQ(ob_value_name(c.value), c.name) << c.value;
}

// The request acts on a single lookup. 1000 is asked twice in a row, so the request alone explains
// why the first answer is null and the second is the fallback text.
TEST(ValueNames, NamesOnlyLastsOneCall) {
  ob_value_names_only();
  EXPECT_EQ(ob_value_name(1000), nullptr);
  EXPECT_STREQ(ob_value_name(1000), "Value 1000 [Octal: 1750] ");
  ob_value_names_only();
  EXPECT_STREQ(ob_value_name(KEY_DOWN), "KEY_DOWN");  // a name is still a name
  EXPECT_STREQ(ob_value_name('x'), "'x'");           // and the request is used up
}

// The search stops at the first match, so the second entry for 1 ("uno") is not reached.
TEST(ValueNames, OwnTable) {
  const OB_VALUE_NAME table[] = {{1, "one"}, {2, "two"}, {1, "uno"}, {3, ""}, {4, "after the end"}, {0, nullptr}};
  EXPECT_STREQ(ob_value_name(1, table), "one");
  EXPECT_STREQ(ob_value_name(2, table), "two");
  EXPECT_STREQ(ob_value_name(4, table), "Value 4 [Octal:   4] ");  // the empty text ends the table
}

// Half the free space, rounded down: (80 - 11) / 2 = 34.5 gives 34. Something wider than the room
// would give (80 - 100) / 2 = -10 and is held at 0.
TEST(Centring, Offsets) {
  EXPECT_EQ(CenterOffset(10, 80), 35);
  EXPECT_EQ(CenterOffset(11, 80), 34);
  EXPECT_EQ(CenterOffset(80, 80), 0);
  EXPECT_EQ(CenterOffset(100, 80), 0);
}

TEST(Centring, BoxOnTheScreen) {
  // LINES and COLS are curses globals shared with the other tests in the program, so they are put
  // back at the end. The checks between are EXPECT, which do not return early and skip that.
  int saved_lines = LINES, saved_cols = COLS;
  LINES = 23;  // 24 rows, one taken by the soft labels
  COLS = 80;
  struct Case {
    int lines, cols, row, col;
  } cases[] = {{7, 30, 8, 24}, {1, 1, 11, 39}, {23, 80, 0, 0}, {30, 100, 0, 0}, {8, 31, 7, 24}};
  // The expected rows fit (LINES - lines) / 2, but the columns fit (COLS - 1 - cols) / 2: a width
  // of 30 gives 49 / 2 = 24, where CenterOffset(30, 80) would give 25.
  for (const Case& c : cases) {
    // Starting at -1 exposes a result that was not written, since 0 is a valid answer.
    int row = -1, col = -1;
    CenterBox(c.lines, c.cols, &row, &col);
    EXPECT_EQ(row, c.row) << c.lines << "x" << c.cols;
    EXPECT_EQ(col, c.col) << c.lines << "x" << c.cols;
  }
  LINES = saved_lines;
  COLS = saved_cols;
}

// The width is that of the widest line. A tab stays in the text as one character but counts 5, so
// "\tx" is 5 + 1 = 6 wide. Empty text still gives one empty line.
TEST(DialogText, Lines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    int width;
  } cases[] = {
      {"one", {"one"}, 3},
      {"", {""}, 0},
      {"a\nbb\rccc", {"a", "bb", "ccc"}, 3},
      {"a\r\nb", {"a", "b"}, 1},        // CR LF is one break
      {"a\n\nb", {"a", "", "b"}, 1},    // an empty line stays
      {"end\n", {"end"}, 3},            // a final break adds no line
      {"\tx", {"\tx"}, 6},              // a tab counts 5
  };
  for (const Case& c : cases) {
    DialogText t = SplitDialogText(c.text, 24, 80);
    EXPECT_EQ(t.lines, c.lines) << c.text;
    EXPECT_EQ(t.width, c.width) << c.text;
  }
}

TEST(DialogText, AtMost24LinesAndTheRoomGiven) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\n";
  DialogText t = SplitDialogText(text.c_str(), 40, 80);
  // ASSERT, because back() on an empty vector would be undefined.
  ASSERT_EQ(t.lines.size(), 24u);
  EXPECT_EQ(t.lines.back(), "line 23");
  // The smaller limit wins: 24 lines when there is room for 40, 19 when there is room for 19.
  EXPECT_EQ(SplitDialogText(text.c_str(), 19, 80).lines.size(), 19u);
  EXPECT_EQ(SplitDialogText(std::string(200, 'w').c_str(), 24, 76).width, 76);
}

}  // namespace
