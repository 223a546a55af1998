// Prompts: a value typed at a window's cursor, and the "Dialog Prompt"
// boxes that ask for one string or one number.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "console/ui/dialog_internal.h"
#include "console/ui/lineedit.h"
#include "console/ui/screen.h"

namespace {

// Reads a string or number by describing a temporary field at the window's cursor and handing it,
// with the caller's own storage, to WinGetField. The cursor therefore decides where typing happens
// and must be placed before a reader is called. The dialog functions size a box, show it, write
// the prompt, move the cursor behind or below it, call the same readers and close the box. If the
// box cannot be made, they set g_win_cancel and leave the caller's value alone.
constexpr int kFormatMax = 1024;
constexpr const char* kPromptTitle = "Dialog Prompt";

// A temporary field at the window's cursor.
FIELD AtCursor(WINFO* win, int type, void* data, int max_len) {
  FIELD f;
  f.type = type;
  f.data = data;
  // Clamping comes before the narrowing cast: 40000 becomes 32767 and a negative length becomes 0
  // instead of wrapping.
  f.max_len = static_cast<int16_t>(std::clamp(max_len, 0, static_cast<int>(INT16_MAX)));
  f.input_row = static_cast<int16_t>(getcury(win->win));
  f.input_col = static_cast<int16_t>(getcurx(win->win));
  return f;
}

int GetNumber(WINFO* win, int type, int* value, int low, int high) {
  WINFO_CHECK(win);
  FIELD f = AtCursor(win, type, value, 0);
  f.int_min = low;
  f.int_max = high;
  // The result of WinGetField is dropped; callers get whatever *value holds afterwards.
  WinGetField(win, &f);
  return *value;
}

// The dialogs' box in the middle of the screen, titled and shown; NULL
// (logged) when it cannot be made.
WINFO* DialogWindow(int lines, int cols) {
  WINFO* w = DialogBox(std::min(lines, LINES), std::min(cols, COLS));
  if (w == nullptr) return nullptr;
  WinSetTitle(w, kPromptTitle, ScreenAttr(ROLE_MESG));
  WinDisplay(w);
  return w;
}

void CloseDialog(WINFO* w) {
  WinHide(w);
  WinFree(w);
  WinRefreshAll();
}

}  // namespace

char* WinEditString(WINFO* win, char* buf, int max_len) {
  WINFO_CHECK(win);
  FIELD f = AtCursor(win, FT_STRING, buf, max_len);
  WinGetField(win, &f);
  return buf;
}

char* WinPutEditString(WINFO* win, const char* text, char* buf, int max_len) {
  WINFO_CHECK(win);
  // Writing the text advances the cursor, so the field starts right behind it.
  if (text != nullptr) waddstr(win->win, text);
  WinDisplay(win);
  return WinEditString(win, buf, max_len);
}

int WinGetLong(WINFO* win, int* value, int low, int high) {
  return GetNumber(win, FT_LONG, value, low, high);
}

int WinGetInt(WINFO* win, int* value, int low, int high) { return GetNumber(win, FT_INT, value, low, high); }

int WinGetLongPreset(WINFO* win, int* value) {
  int low = 0, high = 0;
  WinGetLongRange(&low, &high);
  return WinGetLong(win, value, low, high);
}

int WinGetIntPreset(WINFO* win, int* value) {
  int low = 0, high = 0;
  WinGetIntRange(&low, &high);
  return WinGetInt(win, value, low, high);
}

PromptBox PromptStringBox(int prompt_len, int text_len, int max_len, int screen_cols) {
  int longer = std::max(prompt_len, text_len);
  // With a prompt of 10, a text of 4 and max_len 20, the box is 36 wide and input starts at column
  // 13. On 80 columns a max_len of 70 would need 86, so the field goes on its own row below the
  // prompt and the box is 16 wide.
  PromptBox box{5, longer + 6 + max_len, 2, 2 + prompt_len + 1};
  if (box.cols >= screen_cols - 2) box = PromptBox{6, longer + 6, 3, 2};
  box.cols = std::min(box.cols, screen_cols);
  return box;
}

char* PromptString(char* buf, int max_len, const char* prompt) {
  if (prompt == nullptr) prompt = "";
  CursorAs shown(1);
  // The scan stops at max_len, so a buffer without a terminator is not read beyond it.
  int text_len = static_cast<int>(strnlen(buf, static_cast<size_t>(std::max(max_len, 0))));
  PromptBox box = PromptStringBox(static_cast<int>(strlen(prompt)), text_len, max_len, COLS);
  WINFO* w = DialogWindow(box.lines, box.cols);
  if (w == nullptr) {
    g_win_cancel = 1;
    return buf;
  }
  DialogPut(w, 2, 2, prompt, A_NORMAL);
  if (box.lines == 5)
    CursorRight(w->win, 1);
  else
    wmove(w->win, box.input_row, box.input_col);
  WinEditString(w, buf, max_len);
  CloseDialog(w);
  return buf;
}

int PromptNumberBox(int* value, int low, int high, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = DialogFormat(kFormatMax, format, ap);
  va_end(ap);

  CursorHidden hidden;
  DialogText t = SplitDialogText(text.c_str(), std::max(LINES - 4, 1), std::max(COLS - 4, 1));
  // The last line of the text becomes the prompt beside the field; the lines before it are centred
  // above.
  const std::string prompt = t.lines.empty() ? std::string() : t.lines.back();
  int width = std::max({t.width, 14, static_cast<int>(prompt.size()) + 11}) + 4;
  int height = static_cast<int>(t.lines.size()) + 4;
  WINFO* w = DialogWindow(height, width);
  if (w == nullptr) {
    g_win_cancel = 1;
    return *value;
  }
  int row = 2;
  // Comparing i + 1 avoids size() - 1, which would wrap round for an empty text.
  for (size_t i = 0; i + 1 < t.lines.size(); ++i) CenterString(w->win, row++, t.lines[i].c_str());
  DialogPut(w, row, 2, prompt, A_NORMAL);
  CursorRight(w->win, 1);
  WinGetInt(w, value, low, high);
  CloseDialog(w);
  return *value;
}

int PromptNumber(int* value, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = DialogFormat(kFormatMax, format, ap);
  va_end(ap);
  // The text is already formatted, so it passes through "%s" to keep a percent sign in it from
  // being read as a conversion.
  return PromptNumberBox(value, 0, 0, "%s", text.c_str());
}
