// The OK/CANCEL confirmation box and the YES/NO question box.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/ui/dialog_internal.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

namespace {

// Shows a modal box with two buttons and returns 1 for the left one or 0 for the right. ConfirmBox
// and QuestionBox format their text and pass it to ChoiceBox with a constant ChoiceLook, which
// holds what differs between them. ChoiceBox lays out the box, then loops on keys that KeyAction
// turns into action codes. QuestionBox also shows the collected dialog messages and uses the
// global cancel flag, so that its caller can tell Esc from a plain no.
constexpr int kBoxText = 1024;

struct ChoiceLook {
  const char* title;
  const char* yes;  // the button of answer 1
  const char* no;   // the button of answer 0
  int least_width;  // of the box
  // Must agree with the rows used in ChoiceBox: two lines of confirmation text take rows 2 and 3,
  // the rule row 5 and the buttons row 6 of an 8-line box.
  int extra_lines;  // box lines beyond the text
  bool rule;        // a horizontal line above the buttons
  bool space_switches;
  bool question;  // 'y'/'n' answer; Esc sets the cancel flag
};

constexpr ChoiceLook kConfirm = {" Confirmation ", " OK ", " CANCEL ", 16, 6, true, true, false};
constexpr ChoiceLook kQuestion = {"Question?", " YES ", " NO ", 14, 5, false, false, true};

struct Buttons {
  int row, yes_col, no_col;
};

void DrawButtons(WINFO* box, const ChoiceLook& look, const Buttons& b, int selected, chtype selected_attr) {
  DialogPut(box, b.row, b.yes_col, look.yes, selected == 1 ? selected_attr : A_NORMAL);
  DialogPut(box, b.row, b.no_col, look.no, selected == 0 ? selected_attr : A_NORMAL);
}

// What a key does: 1 or 0 answers, -2 switches, -3 accepts, -4 is ignored,
// -5 is refused.
int KeyAction(const ChoiceLook& look, int key) {
  if (key == ERR) return -4;
  if (key == '\t' || key == KEY_LEFT || key == KEY_RIGHT || (look.space_switches && key == ' ')) return -2;
  if (key == '\r' || key == '\n' || key == KEY_ENTER) return -3;
  if (IsCancelKey(key)) return 0;
  if (look.question) {
    if (key == 'Y' || key == 'y') return 1;
    if (key == 'N' || key == 'n') return 0;
  } else {
    if (key == 'O' || key == 'o') return 1;
    if (key == 'C' || key == 'c') return 0;
  }
  return -5;
}

int ChoiceBox(const ChoiceLook& look, int* answer, const std::string& text) {
  CursorHidden cursor;
  // The caller's value picks the button selected at first; NULL or any non-zero value means yes.
  int selected = answer == nullptr || *answer != 0 ? 1 : 0;
  // Without a base window the preselected answer is returned unasked, and *answer is left as it
  // was.
  if (WinBase() == nullptr) return selected;

  DialogText t = SplitDialogText(text.c_str(), LINES - look.extra_lines, COLS - 4);
  if (look.question) {
    // Lines beginning with '@' are not shown in a question box.
    std::vector<std::string> shown;
    for (const std::string& l : t.lines)
      if (l.empty() || l[0] != '@') shown.push_back(l);
    t.lines = shown;
  }
  int lines = static_cast<int>(t.lines.size());
  // Gives back the 4 columns that were held off COLS when the text was split.
  int width = t.width + 4;
  if (width < look.least_width) width = look.least_width;
  if (width > COLS) width = COLS;
  WINFO* box = DialogBox(lines + look.extra_lines, width);
  if (box == nullptr) return selected;
  WinSetTitle(box, look.title, ScreenAttr(ROLE_MESG));
  for (int i = 0; i < lines; ++i) CenterString(box->win, 2 + i, t.lines[static_cast<size_t>(i)].c_str());
  if (look.rule) mvwhline(box->win, lines + 3, 1, ACS_HLINE, width - 2);
  // Each button is centred in its own half; at an odd width of 17 the left half has 8 columns and
  // the right 9.
  Buttons b{look.rule ? lines + 4 : lines + 3, CenterOffset(static_cast<int>(strlen(look.yes)), width / 2),
            width / 2 + CenterOffset(static_cast<int>(strlen(look.no)), width - width / 2)};
  DrawButtons(box, look, b, selected, A_REVERSE);
  WinDisplay(box);

  for (;;) {
    int key = WinGetch(box);
    int action = KeyAction(look, key);
    // A cancel key answers 0, just as 'n' does; only this flag keeps the two apart.
    if (look.question && IsCancelKey(key)) g_win_cancel = 1;
    if (action == -5) {
      beep();
      StatusMsg("Use <TAB> to alternate buttons");
    }
    ClearStatusLine();
    if (action == -2) {
      selected = 1 - selected;
      DrawButtons(box, look, b, selected, A_REVERSE);
      WinRefresh(box);
      continue;
    }
    if (action == -3) break;
    if (action == 0 || action == 1) {
      selected = action;
      break;
    }
  }

  DrawButtons(box, look, b, selected, ScreenAttr(ROLE_ERR));
  WinRefresh(box);
  // The chosen button stays highlighted for a second; flushinp below drops keys typed meanwhile,
  // so they do not answer the next window.
  napms(1000);
  WinHide(box);
  WinFree(box);
  WinRefreshAll();
  flushinp();
  if (answer != nullptr) *answer = selected;
  return selected;
}

}  // namespace

int ConfirmBox(int* answer, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = DialogFormat(kBoxText, format, ap);
  va_end(ap);
  return ChoiceBox(kConfirm, answer, text);
}

int QuestionBox(int* answer, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string question = DialogFormat(kBoxText, format, ap);
  va_end(ap);
  // Reset before the box opens, so a flag found set afterwards comes from this question.
  g_win_cancel = 0;
  std::string text = question;
  if (!DialogMessages().empty()) {
    // The collected messages, a rule as wide as the question, the question.
    int width = SplitDialogText(question.c_str(), 24, 1 << 20).width;
    text = DialogMessages() + "\n" + std::string(static_cast<size_t>(width), '_') + "\n" + question;
  }
  int result = ChoiceBox(kQuestion, answer, text);
  // Cleared after every question, even one that could not be shown, so the messages do not turn up
  // again in the next.
  DialogMessagesClear();
  return result;
}
