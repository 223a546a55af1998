// Screen layer: simple line input and checked file opens.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "console/ui/screen.h"

namespace {

// Turns keys from ScreenGetKey into yes/no answers, strings and numbers, opens files with a
// message on failure, and appends a window's text to a file. The two number readers share
// ReadDigits, which builds the value through AddDigit and reports -1 when no digit came. Those
// readers and ReadYesNo first drop typed-ahead keys with flushinp, while ReadString keeps them.
constexpr int kMaxString = 80;

bool IsDigit(int key) { return key >= '0' && key <= '9'; }
bool EndsLine(int key) { return key == '\r' || key == '\n' || key == KEY_ENTER; }

// Adds a digit to a number, staying at INT_MAX instead of overflowing.
int AddDigit(int number, int key) {
  int digit = key - '0';
  if (number < 0) number = 0;
  // The test runs before the multiplication, so nothing overflows: 214748364 followed by 7 gives
  // 2147483647 exactly, while 214748364 followed by 8 stays at INT_MAX.
  if (number > (INT_MAX - digit) / 10) return INT_MAX;
  return number * 10 + digit;
}

// Reads digits after `first` up to the end of the line, an error or a
// non-digit; -1 when there were none.
int ReadDigits(WINDOW* win, int first) {
  int number = -1;
  for (int key = first; key != ERR && IsDigit(key); key = ScreenGetKey(win)) number = AddDigit(number, key);
  return number;
}

}  // namespace

int ReadYesNo(int def) {
  flushinp();
  int key = ScreenGetKey(stdscr);
  flushinp();
  if (key == 'Y' || key == 'y') return 1;
  if (key == 'N' || key == 'n') return 0;
  return def;
}

int ReadString(WINDOW* win, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  int limit = size - 1 < kMaxString ? size - 1 : kMaxString;
  std::string text;
  bool got_key = false;
  // Reaching the limit ends the input without waiting for a line end. Codes above 255, such as
  // curses function keys, are skipped.
  while (static_cast<int>(text.size()) < limit) {
    int key = ScreenGetKey(win);
    if (key == ERR) break;
    got_key = true;
    if (EndsLine(key)) break;
    if (key >= 0 && key <= 255) text += static_cast<char>(key);
  }
  // With no key read the buffer stays untouched; a bare line end stores an empty string, though
  // both return 0.
  if (!got_key) return 0;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int ReadNumber(WINDOW* win, int* value) {
  flushinp();
  int number = ReadDigits(win, ScreenGetKey(win));
  if (value == nullptr) return number;
  if (number >= 0) *value = number;
  return *value;
}

int ReadNumberOrChar(WINDOW* win, int* value) {
  flushinp();
  int first = ScreenGetKey(win);
  if (first != ERR && !IsDigit(first) && !EndsLine(first)) return first;
  int number = ReadDigits(win, first);
  if (value == nullptr) return number;
  if (number >= 0) *value = number;
  return *value;
}

FilePtr FileOpenChecked(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  FilePtr file = OpenFileStream(path, mode);
  if (file != nullptr) return file;
  if (errno == ENOENT) StatusMsgWait("The file \"%s\" does not exist", path);
  else StatusMsgWait("No permission to %s file \"%s\" ", mode[0] == 'w' ? "write to" : "read from", path);
  return nullptr;
}

int WinDumpText(WINDOW* win, const char* path) {
  if (win == nullptr || path == nullptr) return -1;
  FilePtr file = OpenFileStream(path, "a");
  if (file == nullptr) return -1;
  // mvwinnstr moves the window's cursor, so its place is kept here and restored after the loop.
  int y = getcury(win), x = getcurx(win);
  int lines = getmaxy(win), cols = getmaxx(win);
  std::string row(static_cast<size_t>(cols) + 1, '\0');
  bool ok = true;
  for (int r = 0; r < lines && ok; ++r) {
    int n = mvwinnstr(win, r, 0, row.data(), cols);
    if (n < 0) n = 0;
    ok = fwrite(row.data(), 1, static_cast<size_t>(n), file.get()) == static_cast<size_t>(n) &&
         fputc('\n', file.get()) != EOF;
  }
  wmove(win, y, x);
  if (fflush(file.get()) != 0) ok = false;
  // Releasing the pointer first leaves this the one close, and its result counts because buffered
  // data can still fail to be written.
  if (fclose(file.release()) != 0) ok = false;
  return ok ? 0 : -1;
}
