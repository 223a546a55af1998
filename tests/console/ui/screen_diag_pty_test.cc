// The screen layer's diagnostic screens on a pseudo-terminal: the character
// table, the role-attribute table and the colour-pair table, each shown
// until a key and then taken off the screen.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "console/ui/screen.h"
#include "tests/console/ui/pty_screen.h"

namespace {

using uitest::PtyScreen;
using uitest::ScriptKeys;

// Runs the screen with one key; the screen as it was when the key was read.
template <typename Show>
void WhileShown(Show show, const std::function<void()>& check) {
  bool seen = false;
  ScriptKeys({' '}, [&](int i) {
    if (i != 0) return;
    seen = true;
    check();
  });
  show();
  EXPECT_TRUE(seen);
}

// The cell where the text starts, or (-1, -1).
std::pair<int, int> Find(const std::string& text) {
  int row = PtyScreen::RowOf(text);
  return {row, row < 0 ? -1 : PtyScreen::ColumnOf(row, text)};
}

TEST(DiagnosticScreens, CharacterTableOfCodes32To127) {
  PtyScreen pty;
  mvaddstr(5, 5, "under the table");
  refresh();
  WhileShown(ShowCharacterTable, [] {
    for (int code : {65, 113, 120, 126}) {
      std::string label = std::to_string(code) + " ('" + static_cast<char>(code) + "'): ";
      auto [row, col] = Find(label);
      ASSERT_GE(row, 0) << label;
      // The character after the label comes from the alternate set: 'q' and
      // 'x' are its horizontal and vertical lines.
      chtype cell = PtyScreen::Cell(row, col + static_cast<int>(label.size()));
      EXPECT_EQ(cell & A_ALTCHARSET, A_ALTCHARSET) << label;
      EXPECT_EQ(cell & A_CHARTEXT, static_cast<chtype>(code)) << label;
    }
    EXPECT_GE(PtyScreen::RowOf("32 (' '): "), 0);
    EXPECT_GE(PtyScreen::RowOf("127 ("), 0);
    EXPECT_LT(PtyScreen::RowOf("31 ("), 0);
    EXPECT_LT(PtyScreen::RowOf("128 ("), 0);
    EXPECT_LT(PtyScreen::RowOf("under the table"), 0);
  });
  // The screen is given back.
  EXPECT_EQ(PtyScreen::RowOf("under the table"), 5);
  EXPECT_LT(PtyScreen::RowOf("65 ('A'): "), 0);
}

TEST(DiagnosticScreens, RoleAttributesUnderEachAttribute) {
  PtyScreen pty;
  WhileShown(ShowAttributeTable, [] {
    const char* heads[] = {"NORMAL", "STANDOUT", "BOLD", "DIM", "REVERSE", "UNDERLINE", "BLINK"};
    const chtype attrs[] = {A_NORMAL, A_STANDOUT, A_BOLD, A_DIM, A_REVERSE, A_UNDERLINE, A_BLINK};
    int head_row = PtyScreen::RowOf("NORMAL");
    ASSERT_GE(head_row, 0);
    const std::pair<const char*, ScreenRole> roles[] = {
        {"Field", ROLE_FIELD}, {"Mesg", ROLE_MESG},     {"Choices", ROLE_CHOICES},
        {"Warn", ROLE_WARN},   {"Err", ROLE_ERR},       {"Highlight", ROLE_HIGHLIGHT},
        {"Mark", ROLE_MARK},   {"Status", ROLE_STATUS},
    };
    for (const auto& [name, role] : roles) {
      int row = -1;
      for (int r = head_row + 1; r < 24 && row < 0; ++r)
        if (PtyScreen::Row(r).rfind(name, 0) == 0) row = r;
      ASSERT_GE(row, 0) << name;
      for (int a = 0; a < 7; ++a) {
        int col = PtyScreen::ColumnOf(head_row, heads[a]);
        ASSERT_GE(col, 0) << heads[a];
        EXPECT_EQ(PtyScreen::Cell(row, col) & A_ATTRIBUTES, (ScreenAttr(role) | attrs[a]) & A_ATTRIBUTES)
            << name << " " << heads[a];
      }
    }
  });
}

TEST(DiagnosticScreens, ColourPairsLabelledByTheirColours) {
  PtyScreen pty;
  ASSERT_EQ(ScreenHasColors(), 1);
  WhileShown(ShowColorPairTable, [] {
    const std::pair<int, const char*> pairs[] = {
        {1, "BlakWhit"}, {2, "Red Blak"}, {11, "YellBlue"}, {20, "YellMagn"}, {24, "CyanRed "}};
    for (const auto& [pair, label] : pairs) {
      char cell[16];
      snprintf(cell, sizeof cell, "%2d %s", pair, label);
      const std::string text = cell;
      auto [row, col] = Find(text);
      ASSERT_GE(row, 0) << text;
      int at = col + 3;  // the label
      EXPECT_EQ(PtyScreen::Cell(row, at) & A_COLOR, static_cast<chtype>(COLOR_PAIR(pair))) << text;
      EXPECT_EQ(PtyScreen::Cell(row, col) & A_COLOR, static_cast<chtype>(COLOR_PAIR(0))) << text;
    }
  });
}

}  // namespace
