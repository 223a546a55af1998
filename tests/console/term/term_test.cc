// Line-mode terminal output, boxes, numbered menus, yes/no questions and the
// pager, run in child processes with their standard input and output on pipes.
#include "console/term/term.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/console/term/term_child.h"
#include "tests/support/tmpdir.h"

namespace {

using termtest::RunPiped;

// A 24 x 80 screen that understands the sequences the helpers send: cursor
// moves, clear screen, clear to end of line, attributes (ignored), the
// character-set switches (ignored), newline, carriage return and backspace.
struct Screen {
  // Rows and columns count from 1 as in the cursor sequences, so each dimension has one spare cell
  // and index 0 stays unused.
  std::vector<std::string> rows = std::vector<std::string>(TermRows + 1, std::string(TermColumns + 1, ' '));
  int row = 1, col = 1;
  // Zero here proves that a box fits, since the text checks alone would miss bytes written past an
  // edge.
  int offscreen = 0;  // bytes that fell outside the screen

  // Plays the whole output through once and keeps only the final picture: a later byte replaces an
  // earlier one in the same cell. There is no wrapping or scrolling, so the cursor may run past an
  // edge, and what is printed there is counted, not stored.
  explicit Screen(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 033 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        // Starts with one zero parameter, so "\33[H" gives {0} and "\33[24;1H" gives {24, 1}.
        std::vector<int> params{0};
        while (j < bytes.size() && (isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
          if (bytes[j] == ';') {
            params.push_back(0);
          } else {
            params.back() = params.back() * 10 + (bytes[j] - '0');
          }
          ++j;
        }
        // A sequence cut off by the end of the output gets '?', which matches no operation and is
        // skipped.
        char op = j < bytes.size() ? bytes[j] : '?';
        if (op == 'H') {
          // A missing or zero parameter means 1, so "\33[H" goes to the top left corner.
          row = params[0] ? params[0] : 1;
          col = params.size() > 1 && params[1] ? params[1] : 1;
        } else if (op == 'J') {
          // Clears the whole screen whatever the parameter or cursor position, which is enough
          // here because the helpers send "\33[H" just before it.
          for (auto& r : rows) r.assign(TermColumns + 1, ' ');
        } else if (op == 'K') {
          if (row >= 1 && row <= TermRows)
            for (int c = std::max(col, 1); c <= TermColumns; ++c) rows[row][c] = ' ';
        }
        // Leaves i on the final letter, and the loop's increment then steps past it. Attribute
        // sequences ending in 'm' get here without having changed anything.
        i = j;
      } else if (b == '\n') {
        // A newline also returns to column 1, as on a terminal that adds the carriage return on
        // output.
        ++row;
        col = 1;
      } else if (b == '\r') {
        col = 1;
      } else if (b == '\b') {
        if (col > 1) --col;
      } else if (b != 0x0F) {
        if (row >= 1 && row <= TermRows && col >= 1 && col <= TermColumns) {
          rows[row][col] = static_cast<char>(b);
        } else {
          ++offscreen;
        }
        // The column advances for bytes off the screen too, so each further byte of an overlong
        // line is counted.
        ++col;
      }
    }
  }
  char At(int r, int c) const { return rows[r][c]; }
  std::string Text(int r, int c, int n) const { return rows[r].substr(c, n); }
};

// Runs fn in a child with empty input and returns its raw standard output, escape sequences
// included. ChildMain flushes stdout, so fn need not do so.
std::string Output(const std::function<void()>& fn) {
  return RunPiped([&] {
           fn();
           return std::string();
         })
      .out;
}

TEST(TermAttribute, GoldenBytes) {
  const char* want[] = {"\33[1m", "\33[m", "\33[H\33[J", "\33[7m", "\33[5m", "\b", "\33[2m", "\33[K"};
  for (int code = 0; code < 8; ++code) {
    EXPECT_EQ(Output([=] { TermAttribute(code); }), want[code]) << code;
  }
  // Codes outside 0 to 7 write nothing at all.
  EXPECT_EQ(Output([] {
              TermAttribute(-1);
              TermAttribute(8);
              TermAttribute(99);
            }),
            "");
}

TEST(TermOutput, ColoursMovesAndAttributeText) {
  // The colour number is added to 30 for the foreground and to 40 for the background: 6 gives 36,
  // and 9 gives 49, the default background.
  EXPECT_EQ(Output([] { TermForeground(6); }), "\33[36m");
  EXPECT_EQ(Output([] { TermBackground(9); }), "\33[49m");
  EXPECT_EQ(Output([] { TermMoveTo(5, 10); }), "\33[5;10H");
  EXPECT_EQ(Output([] { TermMoveTo(-1, 10); }), "\33[24;1H\33[K");  // a negative row clears line 24
  EXPECT_EQ(Output([] { TermClearBottomLine(); }), "\33[24;1H\33[K");
  // The first code goes before the text and the second after it: 3 is reverse video and 1 resets.
  // In the last check a null text and the unknown code 99 add nothing, so only the bytes of code 0
  // remain.
  EXPECT_EQ(Output([] { TermAttrText(3, 1, "hi"); }), "\33[7mhi\33[m");
  EXPECT_EQ(Output([] { TermAttrText(0, 99, nullptr); }), "\33[1m");
}

// Pins the exact order of the bytes. For four letters the title starts at column 40 - 2 = 38, so
// the borders stand at 37 and 42. The title is written last, after the switch back from the
// line-drawing characters.
TEST(TermTitleBox, GoldenBytes) {
  std::string want =
      "\33[H\33[J\33[11m"
      "\33[1;37H\xDA\xC4\xC4\xC4\xC4\xBF"
      "\33[2;37H\xB3\33[2;42H\xB3"
      "\33[3;37H\xC0\xC4\xC4\xC4\xC4\xD9"
      "\x0F"
      "\33[2;38H\33[36m\33[7mABCD\33[m\33[39m\n";
  EXPECT_EQ(Output([] { TermTitleBox("ABCD"); }), want);
}

TEST(TermTitleBox, Geometry) {
  // 77 is the longest title that is not cut: it starts at column 2, with the borders at columns 1
  // and 79.
  for (std::string title : {std::string("ABC"), std::string("Restore a machine"), std::string(77, 'T')}) {
    Screen s(Output([&] { TermTitleBox(title.c_str()); }));
    int len = static_cast<int>(title.size());
    // Both divisions round down: 17 letters start at 40 - 8 = 32, with the borders at 31 and 49.
    int c = TermColumns / 2 - len / 2;
    EXPECT_EQ(s.offscreen, 0) << title;
    EXPECT_EQ(s.At(1, c - 1), '\xDA') << title;
    EXPECT_EQ(s.Text(1, c, len), std::string(len, '\xC4')) << title;
    EXPECT_EQ(s.At(1, c + len), '\xBF') << title;
    EXPECT_EQ(s.At(2, c - 1), '\xB3');
    EXPECT_EQ(s.Text(2, c, len), title);
    EXPECT_EQ(s.At(2, c + len), '\xB3');
    EXPECT_EQ(s.At(3, c - 1), '\xC0');
    EXPECT_EQ(s.At(3, c + len), '\xD9');
  }
  // A title wider than the screen is cut so that the box still fits.
  Screen s(Output([] { TermTitleBox(std::string(120, 'W').c_str()); }));
  EXPECT_EQ(s.offscreen, 0);
  EXPECT_EQ(s.At(1, 1), '\xDA');
  EXPECT_EQ(s.Text(2, 2, 77), std::string(77, 'W'));
  EXPECT_EQ(s.At(2, 79), '\xB3');
}

// The box covers rows 10 to 14 with the text on row 12, and has two blank columns between the text
// and each border.
TEST(TermSplashBox, Geometry) {
  for (std::string text : {std::string("Hello"), std::string("Bare metal recovery"), std::string(73, 'S')}) {
    std::string out = Output([&] { TermSplashBox(text.c_str()); });
    // rfind with position 0 can match only at the start, so this checks the prefix.
    ASSERT_EQ(out.rfind("\33[H\33[J\33[47m\33[34m", 0), 0u);
    EXPECT_TRUE(out.ends_with("\33[16;1H\33[40m\33[39m"));
    Screen s(out);
    int len = static_cast<int>(text.size());
    // The frame adds 6 columns to the text: "Hello" is 5 long, so c is 40 - 11 / 2 = 35, the text
    // starts at 38 and the right border is at 45.
    int c = 40 - (len + 6) / 2;
    EXPECT_EQ(s.offscreen, 0) << text;
    EXPECT_EQ(s.Text(9, 25, 29), " Kaldero Network Edition(TM) ");
    EXPECT_EQ(s.At(10, c), '\xDA') << text;
    EXPECT_EQ(s.Text(10, c + 1, len + 4), std::string(len + 4, '\xC4'));
    EXPECT_EQ(s.At(10, c + len + 5), '\xBF');
    for (int r = 11; r <= 13; ++r) {
      EXPECT_EQ(s.At(r, c), '\xB3') << r;
      EXPECT_EQ(s.At(r, c + len + 5), '\xB3') << r;
    }
    EXPECT_EQ(s.At(14, c), '\xC0');
    EXPECT_EQ(s.Text(14, c + 1, len + 4), std::string(len + 4, '\xC4'));
    EXPECT_EQ(s.At(14, c + len + 5), '\xD9');
    EXPECT_EQ(s.Text(12, c + 3, len), text);
  }
  Screen s(Output([] { TermSplashBox(std::string(100, 'L').c_str()); }));
  EXPECT_EQ(s.offscreen, 0);
  EXPECT_EQ(s.At(10, 1), '\xDA');
  EXPECT_EQ(s.At(10, 79), '\xBF');
  // The text is cut to 73 letters, columns 4 to 76; the 74th cell read is the blank after them.
  EXPECT_EQ(s.Text(12, 4, 74), std::string(73, 'L') + ' ');
}

// Returns the menu's result as text, and its screen output through out when that is given. The
// items need no copying for the child, because fork gives it the parent's memory.
std::string Menu(const std::vector<TermMenuItem>& items, const std::string& input, std::string* out = nullptr) {
  auto run = RunPiped([&] { return std::to_string(TermNumberedMenu(items.data(), static_cast<int>(items.size()))); },
                      input);
  if (out) *out = run.out;
  return run.result;
}

// Any answer here that does not start with a number or a q gives 0, as does the end of input.
// Leading blanks and a minus sign are accepted, and characters after the number are ignored, so
// "7x" gives 7.
TEST(TermNumberedMenu, Answers) {
  std::vector<TermMenuItem> items = {{1, "Backup"}, {2, "Restore"}};
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {"Q\n", "50"}, {"q\n", "50"}, {"quit\n", "50"}, {"12\n", "12"}, {"2\n", "2"}, {"abc\n", "0"},
      {"\n", "0"},   {"", "0"},     {"7x\n", "7"},    {" 3\n", "3"}, {"-4\n", "-4"},
      {"99999999999\n", "99999999"},  // only 8 characters are read
  };
  for (const Case& c : cases) EXPECT_EQ(Menu(items, c.input), c.want) << c.input;
}

TEST(TermNumberedMenu, Layout) {
  std::string out;
  // The items with an empty and with a null text both come out as blank lines, without their
  // numbers. The other numbers are padded to two places.
  Menu({{1, "Backup"}, {0, ""}, {12, "Exit"}, {3, nullptr}}, "1\n", &out);
  EXPECT_EQ(out,
            "        \33[36m\33[1m 1\33[m\33[39m) Backup\n"
            "\n"
            "        \33[36m\33[1m12\33[m\33[39m) Exit\n"
            "\n"
            "\33[36m\n         Enter Selection or 'q' to quit : \33[39m");
  std::vector<TermMenuItem> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back({i, "x"});
  Menu(ten, "1\n", &out);
  // With ten items the prompt is indented by eight spaces; the menu of four above has nine.
  EXPECT_TRUE(out.ends_with("\33[36m\n        Enter Selection or 'q' to quit : \33[39m")) << out;
}

TEST(TermYesNo, AnswersAndHeading) {
  // Shows the question with a format argument, so the expected text also proves that "%s" is
  // filled in.
  auto ask = [](int def, const std::string& input, std::string* out = nullptr) {
    auto run = RunPiped([=] { return std::to_string(TermYesNo(def, "Restore %s now? ", "disk")); }, input);
    if (out) *out = run.out;
    return run.result;
  };
  std::string out;
  // An empty line takes the default.
  EXPECT_EQ(ask(1, "\n", &out), "1");
  EXPECT_EQ(out, "\33[36m\nDefault: [\33[39m\33[1mYes\33[m\33[36m]\nRestore disk now? \33[39m");
  EXPECT_EQ(ask(0, "\n", &out), "0");
  EXPECT_EQ(out, "\33[36m\nDefault: [\33[39m\33[1mNo\33[m\33[36m]\nRestore disk now? \33[39m");
  EXPECT_EQ(ask(0, "y\n"), "1");
  EXPECT_EQ(ask(0, "Yes please\n"), "1");
  EXPECT_EQ(ask(1, "n\n"), "0");
  // An answer that is neither empty nor a yes counts as no, even when the default is yes. The next
  // check shows that a leading space is enough to spoil a "y".
  EXPECT_EQ(ask(1, "maybe\n"), "0");
  EXPECT_EQ(ask(1, " y\n"), "0");
  EXPECT_EQ(ask(1, ""), "1");  // end of input: the default
  EXPECT_EQ(ask(0, ""), "0");
}

TEST(TermPromptDefault, DropsTypedAheadInput) {
  // On a pipe everything written before the prompt counts as typed ahead.
  auto run = RunPiped([] { return std::string(TermPromptDefault("/dev/sda", "Disk %d: ", 1)); }, "/dev/sdb\n");
  EXPECT_EQ(run.result, "/dev/sda");
  EXPECT_EQ(run.out, "\33[36m\nDefault: [\33[39m\33[1m/dev/sda\33[m\33[36m]\nDisk 1: \33[39m");
  // A null default comes back as an empty string, not as a null pointer, which could not be turned
  // into a std::string here.
  run = RunPiped([] { return std::string(TermPromptDefault(nullptr, "x")); });
  EXPECT_EQ(run.result, "");
}

// The child drains its own standard input after the call, so a single byte taken by
// TermPressReturn would be missing from the result.
TEST(TermPressReturn, NothingWhenStdoutIsNotATerminal) {
  auto run = RunPiped(
      [] {
        TermPressReturn();
        return termtest::Drain(STDIN_FILENO);  // the input is still all there
      },
      "abc\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.result, "abc\n");
}

class TermPageFileTest : public ::testing::Test {
 protected:
  // Belongs to the fixture, so each test gets a directory of its own.
  zqtest::TempDir dir_;

  // Pages the file with the given answers; returns the screens between the
  // clear-screen sequences.
  std::vector<std::string> Pages(const std::string& content, const std::string& answers, std::string* result = nullptr) {
    std::string path = dir_.file("page.txt");
    // An ASSERT is not possible here, because it returns without a value and this function returns
    // the pages.
    EXPECT_TRUE(zqtest::WriteFile(path, content));
    auto run = RunPiped([&] { return std::to_string(TermPageFile(path.c_str())); }, answers);
    if (result) *result = run.result;
    std::vector<std::string> pages;
    const std::string clear = "\33[H\33[J";
    size_t pos = run.out.find(clear);
    // The pager has to clear the screen before it writes anything else; text ahead of the first
    // clear would not be in any page.
    EXPECT_EQ(pos, 0u) << run.out;
    // Each page runs from behind one clear sequence to the next, or to the end of the output. A
    // clear with nothing after it gives an empty last page, which is why the tests count one page
    // more than was shown.
    while (pos != std::string::npos) {
      size_t next = run.out.find(clear, pos + clear.size());
      pages.push_back(run.out.substr(pos + clear.size(), next == std::string::npos ? std::string::npos
                                                                                     : next - pos - clear.size()));
      pos = next;
    }
    return pages;
  }

  static std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  }
};

const char kMore[] = "\33[24;1H\33[K\33[7mMore in file. Press return...\33[m\33[23;1H";
const char kEnd[] = "\33[24;1H\33[K\n\33[7mEnd of file.\33[m\33[23;1H";

TEST_F(TermPageFileTest, ThirtyLinesInTwoPages) {
  std::string result;
  // One answer is used up by each page: 22 lines on the first and the remaining 8 on the second.
  // The empty third entry is the clear at the end.
  auto pages = Pages(Lines(1, 30), "\n\n", &result);
  EXPECT_EQ(result, "0");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], Lines(1, 22) + kMore);
  EXPECT_EQ(pages[1], Lines(23, 30) + kEnd);
  EXPECT_EQ(pages[2], "");
}

TEST_F(TermPageFileTest, QuitAfterTheFirstPage) {
  // The q ends the paging although 38 lines are left, and the screen is still cleared on the way
  // out.
  auto pages = Pages(Lines(1, 60), "q\n\n\n");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], Lines(1, 22) + kMore);
  EXPECT_EQ(pages[1], "");
}

TEST_F(TermPageFileTest, ExactPageEmptyFileAndLongLines) {
  auto pages = Pages(Lines(1, 22), "\n");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], Lines(1, 22) + kEnd);  // a page ending at the end of the file says so

  // An empty file still shows the end message on a cleared screen.
  pages = Pages("", "");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], kEnd);

  // A line of 170 characters counts as 3 screen rows: 19 more lines fit.
  std::string longline = std::string(170, 'L') + "\n";
  pages = Pages(longline + Lines(1, 30), "");  // no answers at all: pages on to the end
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], longline + Lines(1, 19) + kMore);
  EXPECT_EQ(pages[1], Lines(20, 30) + kEnd);

  // Lines longer than 511 characters come in pieces of 511.
  std::string huge(600, 'H');
  pages = Pages(huge + "\n", "");
  ASSERT_EQ(pages.size(), 2u);
  // 600 characters arrive as 511 and 89, and the output must join them with no added newline and
  // no lost byte.
  EXPECT_EQ(pages[0], huge + "\n" + kEnd);
}

// Does not use Pages, which expects a clear sequence at the start: a file that cannot be opened
// leaves stdout empty, so the screen stays as it was. The reason goes to stderr.
TEST_F(TermPageFileTest, MissingFile) {
  std::string path = dir_.file("missing");
  auto run = RunPiped([&] { return std::to_string(TermPageFile(path.c_str())); }, "\n");
  EXPECT_EQ(run.result, "-1");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, path + ": No such file or directory\n");
}

}  // namespace
