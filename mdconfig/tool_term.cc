// Line-mode prompts, messages and menus of the tool, and its terminal
// variants that take the screen size from the terminal's description.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/term/term.h"
#include "mdconfig/tool_util.h"
#include "runtime/strings.h"

namespace {

// COLS and LINES of the terminal on stdout, read once.
void ScreenSize(int* width, int* height) {
  static int cols = 0;
  static int rows = 0;
  if (cols == 0) {
    int err = 0;
    // Because err is passed, setupterm returns an error for an unknown terminal; with a null
    // pointer it would print a message and end the program.
    if (setupterm(nullptr, STDOUT_FILENO, &err) == OK && COLS > 0 && LINES > 0) {
      cols = COLS;
      rows = LINES;
    } else {
      cols = 80;
      rows = 24;
    }
  }
  *width = cols;
  *height = rows;
}

// Reads one line of at most size - 1 characters into the work buffer (the
// rest of a longer line is dropped). False at the end of input.
bool ReadAnswer(size_t size) {
  if (size > kWorkBufferSize) size = kWorkBufferSize;
  g_work_buffer[0] = '\0';
  fflush(stdout);
  // fgets counts the terminating NUL in size, so ReadAnswer(5) keeps at most 4 characters. The
  // newline stays in the buffer when it fits, and callers have to expect it.
  if (fgets(g_work_buffer, static_cast<int>(size), stdin) == nullptr) {
    g_work_buffer[0] = '\0';
    return false;
  }
  size_t len = strlen(g_work_buffer);
  // Without a newline the line was longer than the buffer or the input ended. What is left is read
  // away here, or it would answer the next prompt.
  if (len > 0 && g_work_buffer[len - 1] != '\n') {
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
  }
  return true;
}

// "\nDefault: [" + the default in bold + "]\n", then the formatted prompt.
__attribute__((format(printf, 2, 0))) void DefaultHeading(const char* shown, const char* format, va_list ap) {
  printf("\nDefault: [");
  TermAttrText(0, 1, shown);
  printf("]\n");
  vprintf(format, ap);
}

}  // namespace

namespace mdtool {

int TermColumns() {
  int width, height;
  ScreenSize(&width, &height);
  return width;
}

int TermLines() {
  int width, height;
  ScreenSize(&width, &height);
  return height;
}

void TermClearBottomLine() {
  printf("\33[%d;%dH", TermLines(), 1);
  printf("\33[K");
}

int TermPressReturn() {
  if (!isatty(STDOUT_FILENO)) return 0;
  // Without this, a return typed ahead would end the pause at once.
  TermFlushInput(STDIN_FILENO);
  TermClearBottomLine();
  printf("\33[7mPress return to continue...\33[m");
  ReadAnswer(5);
  return 0;
}

}  // namespace mdtool

void ShowMessage(int kind, const char* format, ...) {
  // Saved first, since the formatting and the output below can change errno before strerror needs
  // it.
  int saved = errno;
  va_list ap;
  va_start(ap, format);
  vsnprintf(g_work_buffer, kWorkBufferSize, format, ap);
  va_end(ap);
  TermAttrText(3, 1, kind == 1 ? "WARNING:" : kind == 2 ? "NOTICE:" : "ERROR:");
  printf("%s\n", g_work_buffer);
  if (kind == 3) printf("    %s\n", strerror(saved));
  fflush(stdout);
}

int PromptYesNo(int def, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  DefaultHeading(def ? "Yes" : "No", format, ap);
  va_end(ap);
  // ReadAnswer leaves the newline in place, so a bare return arrives as "\n" and not as "".
  if (!ReadAnswer(kWorkBufferSize - 1) || g_work_buffer[0] == '\0' || g_work_buffer[0] == '\n') return def;
  return g_work_buffer[0] == 'y' || g_work_buffer[0] == 'Y' ? 1 : 0;
}

char* PromptText(const char* def, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  DefaultHeading(def != nullptr ? def : "", format, ap);
  va_end(ap);
  // The result needs no test: at the end of input the buffer is "", which takes the default just
  // as an empty line does.
  ReadAnswer(kWorkBufferSize - 1);
  g_work_buffer[strcspn(g_work_buffer, "\n")] = '\0';
  // def must not point into g_work_buffer, because the answer has overwritten it by now.
  if (g_work_buffer[0] == '\0') StrNCopy(g_work_buffer, def != nullptr ? def : "", kWorkBufferSize - 1);
  return g_work_buffer;
}

int MenuSelect(const MenuItem* items, int count, int letter) {
  for (int i = 0; i < count; i++) {
    if (items[i].text == nullptr || items[i].text[0] == '\0') {
      printf("\n");
      continue;
    }
    printf("        ");
    TermForeground(6);
    TermAttribute(0);
    // The extra blank lines up numbers below 10 with those of two digits.
    printf(items[i].number < 10 ? " %d" : "%d", items[i].number);
    TermAttribute(1);
    printf(") %s\n", items[i].text);
  }
  printf("\n        Enter Selection or '%c' to %s: ", letter, letter == 'x' ? "exit" : "quit");
  ReadAnswer(9);
  char first = g_work_buffer[0];
  // Typing 99 gives the same result as leaving the menu, so 99 cannot serve as the number of an
  // item.
  if ((letter == 'q' && (first == 'q' || first == 'Q')) || (letter == 'x' && (first == 'x' || first == 'X')))
    return 99;
  // At most 8 characters were kept, so the number always fits an int.
  return atoi(g_work_buffer);
}
