// Message boxes: the plain, error, warning and fatal-error boxes, the
// collected messages, and the pieces every dialog shares.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/ui/dialog_internal.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/errmsg.h"
#include "runtime/logger.h"

// Shows text in boxes that wait for a key, and ends the program on fatal errors. The printf-style
// functions format their text with DialogFormat and end in MessageBoxText, which splits it into
// lines, sizes and centres a box, waits and takes it down. Titles travel through one-shot globals
// that the next box uses up. Without a base window the text goes to stderr. MsgAppend collects
// text until MsgShow puts it in one box.
int g_win_cancel = 0;
UiExitProc g_ui_exit_proc = exit;
int g_in_fatal_error = 0;

namespace {

constexpr int kMaxDialogLines = 24;
constexpr int kBoxText = 2048;

// The title the next message box takes (one-shot).
std::string g_preset_title;
chtype g_preset_attr = 0;
// Kept apart from the title so that an empty title can be preset too.
bool g_title_preset = false;

std::string g_messages;  // collected by MsgAppend, 2047 characters at most
constexpr size_t kMaxMessages = 2047;

int g_int_low = 0, g_int_high = 0, g_long_low = 0, g_long_high = 0;

int LineWidth(const std::string& line) {
  int width = 0;
  // A tab counts as 5 columns, so "a\tb" measures 7.
  for (char c : line) width += c == '\t' ? 5 : 1;
  return width;
}

}  // namespace

DialogText SplitDialogText(const char* text, int max_lines, int max_width) {
  DialogText t;
  if (max_lines > kMaxDialogLines) max_lines = kMaxDialogLines;
  if (max_lines < 1) max_lines = 1;
  std::string s = text != nullptr ? text : "";
  // One closing line end is dropped, so "Done\n" gives one line and not a second, empty one.
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
  else if (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  std::string line;
  // Running i up to the size itself lets the end of the text close the last line; an empty text
  // thus gives one empty line. Lines past max_lines are dropped.
  for (size_t i = 0; i <= s.size() && static_cast<int>(t.lines.size()) < max_lines; ++i) {
    if (i == s.size() || s[i] == '\n' || s[i] == '\r') {
      t.lines.push_back(line);
      line.clear();
      if (i < s.size() && s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      continue;
    }
    line += s[i];
  }
  for (const std::string& l : t.lines) {
    int w = LineWidth(l);
    if (w > t.width) t.width = w;
  }
  // Only the reported width is capped. The lines keep their full length, and DialogPut cuts what
  // it writes.
  if (t.width > max_width) t.width = max_width > 0 ? max_width : 0;
  return t;
}

std::string DialogFormat(size_t size, const char* format, va_list ap) {
  std::string text(size, '\0');
  if (format == nullptr || size == 0) return "";
  int n = vsnprintf(text.data(), size, format, ap);
  // vsnprintf returns the length the whole text would have had: 3000 characters in a size of 2048
  // are cut to 2047, and an error gives an empty text.
  text.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1));
  return text;
}

// The caller owns the box and has to free it with WinFree; null means no window could be made.
WINFO* DialogBox(int lines, int cols) {
  int row = 0, col = 0;
  CenterBox(lines, cols, &row, &col);
  WINFO* box = WinNew(row, col, lines, cols);
  if (box == nullptr) {
    log_printf(1, "DialogBox: no box of %d x %d\n", lines, cols);
    return nullptr;
  }
  box->border = WB_BOX;
  return box;
}

void DialogPut(WINFO* box, int row, int col, const std::string& text, chtype attr) {
  // Leaves the last column to the border: in a box 40 wide, text from column 2 has room for 37
  // characters.
  int room = getmaxx(box->win) - 1 - col;
  if (room <= 0) return;
  wattrset(box->win, static_cast<int>(attr));
  mvwaddnstr(box->win, row, col, text.c_str(), static_cast<int>(text.size()) < room ? -1 : room);
  wattrset(box->win, A_NORMAL);
}

const std::string& DialogMessages() { return g_messages; }

void DialogMessagesClear() { g_messages.clear(); }

void WinPresetTitle(const char* title, chtype attr) {
  g_preset_title = title != nullptr ? title : "";
  g_preset_attr = attr;
  g_title_preset = true;
}

int MessageBoxText(const char* text) {
  CursorHidden cursor;
  bool preset = g_title_preset;
  std::string title = preset ? g_preset_title : "Message Box";
  chtype title_attr = preset && g_preset_attr != 0 ? g_preset_attr : ScreenAttr(ROLE_MESG);
  // Cleared before the first return, so a title preset for this text cannot turn up on a later
  // box.
  g_title_preset = false;

  if (WinBase() == nullptr) {
    fprintf(stderr, "%s\n", text != nullptr ? text : "");
    return 0;
  }
  DialogText t = SplitDialogText(text, LINES - 4, COLS - 4);
  int width = t.width;
  int least = preset ? static_cast<int>(title.size()) : 12;
  if (width < least) width = least;
  // Applied after the title's minimum, so a long title cannot make the box wider than the screen.
  if (width > COLS - 4) width = COLS - 4;
  int lines = static_cast<int>(t.lines.size());
  WINFO* box = DialogBox(lines + 4, width + 4);
  if (box == nullptr) return 0;
  WinSetTitle(box, title.c_str(), title_attr);
  WinSetFooter(box, "Any Key", A_BLINK);
  for (int i = 0; i < lines; ++i) {
    const std::string& line = t.lines[static_cast<size_t>(i)];
    // A leading '@' puts the line at the left edge and a leading tab indents it to column 6; the
    // marker itself is not shown. Other lines are centred.
    if (!line.empty() && line[0] == '@') DialogPut(box, 2 + i, 2, line.substr(1), A_NORMAL);
    else if (!line.empty() && line[0] == '\t') DialogPut(box, 2 + i, 6, line.substr(1), A_NORMAL);
    else CenterString(box->win, 2 + i, line.c_str());
  }
  // Keys typed before the box appeared would otherwise dismiss it unread.
  flushinp();
  WinDisplay(box);
  int key = WinGetch(box);
  // The return value is 0 either way, so a caller learns of a cancel key only from g_win_cancel.
  g_win_cancel = IsCancelKey(key) ? 1 : 0;
  flushinp();
  WinHide(box);
  WinFree(box);
  WinRefreshAll();
  return 0;
}

namespace {

// A message box with a title of its own.
int TitledBox(const char* title, chtype attr, const std::string& text) {
  WinPresetTitle(title, attr);
  return MessageBoxText(text.c_str());
}

}  // namespace

int MessageBox(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = DialogFormat(kBoxText, format, ap);
  va_end(ap);
  return MessageBoxText(text.c_str());
}

int ErrorBox(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = DialogFormat(kBoxText, format, ap);
  va_end(ap);
  return TitledBox(" ** ERROR MESSAGE ** ", ScreenAttr(ROLE_ERR), text);
}

int WarningBox(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = DialogFormat(kBoxText, format, ap);
  va_end(ap);
  return TitledBox(" <WARNING Message> ", ScreenAttr(ROLE_WARN), text);
}

void FatalError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = DialogFormat(1024, format, ap);
  va_end(ap);
  // Logged first, so the text is recorded even if showing the box fails.
  log_printf(0, "\nFatal Error: %s\n", text.c_str());
  // A failure inside the box itself must not show the box again.
  if (!g_in_fatal_error) {
    g_in_fatal_error = 1;
    if (ScreenStarted() && !g_shell_mode) {
      TitledBox("  Fatal Error Encountered ", ScreenAttr(ROLE_ERR), text);
    } else {
      fprintf(stderr, "\nFatal Error: %s\n", text.c_str());
    }
  }
  UiExitProc leave = g_ui_exit_proc != nullptr ? g_ui_exit_proc : exit;
  leave(-1);
  // Reached when the exit procedure returns. Callers such as MenuCheck count on FatalError not
  // coming back.
  exit(-1);
}

void UiInvalidRecord(const char* type, const char* file, int line) {
  FatalError("Fatal: %s * structure passed was invalid\nFile: %s\tLine: %d", type, file, line);
}

void MsgAppend(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = DialogFormat(1024, format, ap);
  va_end(ap);
  // Text past the limit is cut: with 2000 characters held, only 47 more are taken.
  if (g_messages.size() < kMaxMessages) g_messages.append(text, 0, kMaxMessages - g_messages.size());
}

void MsgShow(void) {
  // Copied and cleared before the box opens, so messages appended while it is up are kept for the
  // next call.
  std::string text = g_messages;
  g_messages.clear();
  MessageBoxText(text.c_str());
}

void WinSetIntRange(int low, int high) {
  g_int_low = low;
  g_int_high = high;
}

void WinSetLongRange(int low, int high) {
  g_long_low = low;
  g_long_high = high;
}

void WinGetIntRange(int* low, int* high) {
  // Either pointer may be null when the caller wants only one end of the range.
  if (low != nullptr) *low = g_int_low;
  if (high != nullptr) *high = g_int_high;
}

void WinGetLongRange(int* low, int* high) {
  if (low != nullptr) *low = g_long_low;
  if (high != nullptr) *high = g_long_high;
}
