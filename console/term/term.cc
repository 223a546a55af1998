// Line-mode terminal helpers.
#include "console/term/term.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/term/term_modes.h"

// Drives a line-mode terminal with escape sequences on stdout and reads answers from stdin. Line
// prompts and the pager go through ReadLine, which flushes stdout and fills g_term_input, so each
// new answer replaces the last one. Single keys take another path: RawKeyRead changes the terminal
// modes, reads fd 0 directly through ReadOneByte and restores the modes. That path and
// TermFlushInput bypass stdio, so they don't see input that stdin has already buffered.
char g_term_input[512];
int g_term_last_key = 0;
struct termios g_term_saved;

namespace {

// PC line-drawing characters, shown after "\33[11m"; 0x0F returns to the
// normal character set.
constexpr char kBoxTopLeft = '\xDA';
constexpr char kBoxHorizontal = '\xC4';
constexpr char kBoxTopRight = '\xBF';
constexpr char kBoxVertical = '\xB3';
constexpr char kBoxBottomLeft = '\xC0';
constexpr char kBoxBottomRight = '\xD9';
constexpr char kNormalCharset = '\x0F';
constexpr const char* kLineDrawing = "\33[11m";

// Rows counted per page of TermPageFile before it asks.
constexpr int kPageRows = 22;

void PutRun(char c, int n) {
  for (int i = 0; i < n; ++i) putchar(static_cast<unsigned char>(c));
}

// One box row at `row`: left, `inner` times the run character, right.
void BoxLine(int row, int column, char left, char run, char right, int inner) {
  TermMoveTo(row, column);
  putchar(static_cast<unsigned char>(left));
  PutRun(run, inner);
  putchar(static_cast<unsigned char>(right));
}

// Reads one line of at most size-1 characters from stdin into g_term_input.
// False (buffer empty) at end of input or on error.
bool ReadLine(int size) {
  // Prompts usually end without a newline and could otherwise sit in the stdout buffer while the
  // program waits. A line longer than size-1 leaves its rest in stdin for the next ReadLine.
  fflush(stdout);
  if (fgets(g_term_input, size, stdin) == nullptr) {
    g_term_input[0] = '\0';
    // Clears the end-of-file mark so that a later prompt can try to read again.
    clearerr(stdin);
    return false;
  }
  return true;
}

// Reads one byte from fd 0, retrying on EINTR; -1 at end of input or error.
int ReadOneByte() {
  // Unsigned, so that byte 0xFF returns 255 and can't be mistaken for -1.
  unsigned char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The "Default: [" heading of the prompts with `shown` in bold.
void DefaultHeading(const char* shown) {
  TermForeground(6);
  fputs("\nDefault: [", stdout);
  TermForeground(9);
  TermAttrText(0, 1, shown);
  // The attribute reset after the bold text also drops the colour, so it is set again for the
  // closing bracket.
  TermForeground(6);
  fputs("]\n", stdout);
}

}  // namespace

void TermForeground(int colour) { printf("\33[3%dm", colour); }

void TermBackground(int colour) { printf("\33[4%dm", colour); }

void TermAttribute(int code) {
  switch (code) {
    case 0: fputs("\33[1m", stdout); break;
    case 1: fputs("\33[m", stdout); break;
    case 2: fputs("\33[H\33[J", stdout); break;
    case 3: fputs("\33[7m", stdout); break;
    case 4: fputs("\33[5m", stdout); break;
    case 5: putchar('\b'); break;
    case 6: fputs("\33[2m", stdout); break;
    case 7: fputs("\33[K", stdout); break;
    default: break;
  }
}

void TermMoveTo(int row, int column) {
  if (row < 0) {
    TermClearBottomLine();
    return;
  }
  printf("\33[%d;%dH", row, column);
}

void TermClearBottomLine(void) {
  printf("\33[%d;%dH", TermRows, 1);
  fputs("\33[K", stdout);
}

void TermAttrText(int before, int after, const char* text) {
  TermAttribute(before);
  if (text) fputs(text, stdout);
  TermAttribute(after);
}

void TermFlushInput(int fd) {
  int flags = fcntl(fd, F_GETFL);
  // Without non-blocking mode the loop below would wait for a key once the input ran dry, so a
  // failure here skips it.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return;
  char c;
  while (read(fd, &c, 1) == 1) {
  }
  // The flag belongs to the open file description, which other descriptors or processes may share.
  // Left set, it would also make later prompt reads fail instead of wait.
  fcntl(fd, F_SETFL, flags);
}

void TermPressReturn(void) {
  if (!isatty(STDOUT_FILENO)) return;
  TermFlushInput(STDIN_FILENO);
  TermClearBottomLine();
  TermAttrText(3, 1, "Press return to continue...");
  ReadLine(5);
}

int TermPageFile(const char* path) {
  FILE* fp = fopen(path, "re");
  if (fp == nullptr) {
    perror(path);
    return -1;
  }
  int fd = fileno(fp);
  int flags = fcntl(fd, F_GETFL);
  // This makes no difference for a regular file. On a pipe with no data ready, the reads below
  // fail at once, and getc's EOF is then taken as the end of the file.
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char line[512];
  bool at_end = false;
  // A 'q' left over from an earlier prompt would end the loop before the first page.
  g_term_input[0] = '\0';  // no answer yet
  for (;;) {
    TermAttribute(2);
    // Tested after the clear, so quitting and reaching the end both leave an empty screen.
    if (g_term_input[0] == 'q' || at_end) break;
    int rows = 1;
    while (rows <= kPageRows) {
      if (fgets(line, sizeof line, fp) == nullptr) break;
      fputs(line, stdout);
      // Estimates the screen rows of a wrapped line: 100 characters with the newline give 100 / 80
      // + 1 = 2. The count is checked only before the next line, so a long last line can go past
      // kPageRows.
      rows += static_cast<int>(strlen(line)) / TermColumns + 1;
    }
    // Peek so that a page ending exactly at the end of the file says so.
    int c = getc(fp);
    if (c == EOF) {
      at_end = true;
    } else {
      ungetc(c, fp);
    }
    TermClearBottomLine();
    if (at_end) {
      putchar('\n');
      TermAttrText(3, 1, "End of file.");
    } else {
      TermAttrText(3, 1, "More in file. Press return...");
    }
    // At end of input the buffer is empty, which isn't 'q', so paging runs on to the end of the
    // file.
    ReadLine(4);
    TermMoveTo(TermRows - 1, 1);
  }
  fflush(stdout);
  fclose(fp);
  return 0;
}

void TermSplashBox(const char* text) {
  std::string shown = text ? text : "";
  if (shown.size() > static_cast<size_t>(TermColumns - 7)) shown.resize(TermColumns - 7);
  int len = static_cast<int>(shown.size());
  // The box is len + 6 columns wide: two edges and two blanks on each side of the text. The
  // longest text, 73 characters, gives c = 40 - 39 = 1 and a right edge at column 79; one more
  // would put c at 0.
  int c = 40 - (len + 6) / 2;
  TermAttribute(2);
  TermBackground(7);
  TermForeground(4);
  TermMoveTo(9, 25);
  printf(" %s ", "Kaldero Network Edition(TM)");
  fputs(kLineDrawing, stdout);
  BoxLine(10, c, kBoxTopLeft, kBoxHorizontal, kBoxTopRight, len + 4);
  for (int row = 11; row <= 13; ++row) {
    TermMoveTo(row, c);
    putchar(static_cast<unsigned char>(kBoxVertical));
    TermMoveTo(row, c + len + 5);
    putchar(static_cast<unsigned char>(kBoxVertical));
  }
  BoxLine(14, c, kBoxBottomLeft, kBoxHorizontal, kBoxBottomRight, len + 4);
  TermMoveTo(12, c + 3);
  putchar(kNormalCharset);
  fputs(shown.c_str(), stdout);
  TermMoveTo(16, 1);
  TermBackground(0);
  TermForeground(9);
  fflush(stdout);
}

void TermTitleBox(const char* title) {
  std::string shown = title ? title : "";
  if (shown.size() > static_cast<size_t>(TermColumns - 3)) shown.resize(TermColumns - 3);
  int len = static_cast<int>(shown.size());
  // The edges stand right beside the title, at c - 1 and c + len. With 77 characters c is 2 and
  // the edges are at columns 1 and 79.
  int c = TermColumns / 2 - len / 2;
  TermAttribute(2);
  fputs(kLineDrawing, stdout);
  BoxLine(1, c - 1, kBoxTopLeft, kBoxHorizontal, kBoxTopRight, len);
  TermMoveTo(2, c - 1);
  putchar(static_cast<unsigned char>(kBoxVertical));
  TermMoveTo(2, c + len);
  putchar(static_cast<unsigned char>(kBoxVertical));
  BoxLine(3, c - 1, kBoxBottomLeft, kBoxHorizontal, kBoxBottomRight, len);
  putchar(kNormalCharset);
  TermMoveTo(2, c);
  TermForeground(6);
  TermAttrText(3, 1, shown.c_str());
  TermForeground(9);
  putchar('\n');
  fflush(stdout);
}

int TermNumberedMenu(const TermMenuItem* items, int count) {
  // A NULL items prints no lines, but the selection prompt still follows.
  for (int i = 0; items != nullptr && i < count; ++i) {
    const char* text = items[i].text;
    if (text == nullptr || text[0] == '\0') {
      putchar('\n');
      continue;
    }
    fputs("        ", stdout);
    TermForeground(6);
    TermAttribute(0);
    printf("%2d", items[i].number);
    TermAttribute(1);
    TermForeground(9);
    printf(") %s\n", text);
  }
  TermForeground(6);
  if (count >= 10) {
    fputs("\n        Enter Selection or 'q' to quit : ", stdout);
  } else {
    fputs("\n         Enter Selection or 'q' to quit : ", stdout);
  }
  TermForeground(9);
  if (!ReadLine(9)) return 0;
  // Quitting returns 50 and an unreadable answer 0, so an item numbered 50 or 0 can't be told
  // apart from these.
  if (g_term_input[0] == 'q' || g_term_input[0] == 'Q') return 50;
  long value = strtol(g_term_input, nullptr, 10);
  if (value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<int>(value);
}

int TermYesNo(int def, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The arguments must not point into g_term_input, since vsnprintf would then read what it is
  // overwriting. TermPromptDefault formats into its own array and has no such limit.
  vsnprintf(g_term_input, sizeof g_term_input, format, ap);
  va_end(ap);
  DefaultHeading(def == 1 ? "Yes" : "No");
  fputs(g_term_input, stdout);
  TermForeground(9);
  int result = def == 1 ? 1 : 0;
  if (!ReadLine(511)) return result;
  if (g_term_input[0] == '\n' || g_term_input[0] == '\0') return result;
  // Only the first character counts, so " yes" with a leading blank gives 0 even when the default
  // is 1.
  return g_term_input[0] == 'y' || g_term_input[0] == 'Y' ? 1 : 0;
}

char* TermPromptDefault(const char* def, const char* format, ...) {
  // The default may point into the shared buffer: keep a copy.
  std::string shown = def ? def : "";
  char prompt[sizeof g_term_input];
  va_list ap;
  va_start(ap, format);
  vsnprintf(prompt, sizeof prompt, format, ap);
  va_end(ap);
  // Input typed before the prompt is shown is dropped.
  TermFlushInput(STDIN_FILENO);
  DefaultHeading(shown.c_str());
  fputs(prompt, stdout);
  TermForeground(9);
  ReadLine(sizeof g_term_input);
  // Without a newline strcspn returns the string length, and the store just rewrites the
  // terminator.
  g_term_input[strcspn(g_term_input, "\n")] = '\0';
  // A failed ReadLine also leaves the buffer empty, so end of input yields the default too.
  if (g_term_input[0] == '\0') snprintf(g_term_input, sizeof g_term_input, "%s", shown.c_str());
  return g_term_input;
}

int RawKeyRead(const char* prompt) {
  if (prompt) fputs(prompt, stdout);
  fflush(stdout);
  struct termios raw;
  bool is_terminal = tcgetattr(STDIN_FILENO, &g_term_saved) == 0 && tcgetattr(STDIN_FILENO, &raw) == 0;
  // A signal that ends the program during the read puts the saved modes
  // back (registered before they change).
  bool registered = false;
  if (is_terminal) {
    // Gives false when other modes are already registered; those must then stay in place, which is
    // why registered is kept for the release below.
    registered = TermModesRegister(STDIN_FILENO, &g_term_saved);
    // With ISIG off, Ctrl-C arrives as an ordinary byte instead of raising a signal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL);
    // VMIN 1 with VTIME 0 makes read wait without a time limit for one byte.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  }
  int c = ReadOneByte();
  // The modes go back before the release, so a signal arriving between the two steps still finds
  // them registered.
  if (is_terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_term_saved);
  if (registered) TermModesRelease();
  PutRun('\b', 9);
  putchar('\r');
  // Blanks out 72 columns of the current row, so a longer prompt keeps its tail on the screen.
  PutRun(' ', 72);
  putchar('\r');
  fflush(stdout);
  if (c == 'q' || c == 'Q' || c == 'x') {
    g_term_last_key = 'q';
    return 'q';
  }
  // A failed read is stored as 0, the same as a NUL byte.
  g_term_last_key = c < 0 ? 0 : c;
  return 0;
}

int KeyPrompt(const char* prompt) { return RawKeyRead(prompt); }

int KeyPromptGetKey(const char* prompt, int* key) {
  int result = RawKeyRead(prompt);
  if (key) *key = g_term_last_key;
  return result;
}

int GetTermVminVtime(int fd, int* vmin, int* vtime) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return -1;
  if (vmin) *vmin = t.c_cc[VMIN];
  if (vtime) *vtime = t.c_cc[VTIME];
  return 0;
}

int SetTermVminVtime(int fd, int vmin, int vtime) {
  // The current settings are read first so that only VMIN and VTIME change. The two values matter
  // only while ICANON is off.
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return -1;
  t.c_cc[VMIN] = static_cast<cc_t>(vmin & 0xFF);
  t.c_cc[VTIME] = static_cast<cc_t>(vtime & 0xFF);
  // TCSANOW keeps input that is already waiting, unlike the TCSAFLUSH in RawKeyRead.
  return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : -1;
}
