// Screen layer: running a shell command with the screen suspended.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "console/term/term.h"
#include "console/ui/screen.h"
#include "console/ui/screen_internal.h"
#include "runtime/fd.h"
#include "runtime/errmsg.h"
#include "runtime/logger.h"

// tputs; its capability macros are not used here.
#include <term.h>

namespace {

FILE* g_out = nullptr;  // where TermCap writes, for the tputs callback

int PutOut(int c) { return putc(c, g_out); }

// A terminfo string capability, or NULL when the terminal lacks it.
const char* Cap(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return nullptr;
  return value;
}

// Writes a capability string (already parameterised) to the terminal.
void TermCap(FILE* out, const char* text) {
  if (text == nullptr || out == nullptr) return;
  g_out = out;
  tputs(text, 1, PutOut);
}

void TermColours(FILE* out, int foreground, int background) {
  const char* setaf = Cap("setaf");
  const char* setab = Cap("setab");
  if (setaf != nullptr) TermCap(out, tiparm(setaf, foreground));
  if (setab != nullptr) TermCap(out, tiparm(setab, background));
}

// Rows of the terminal itself (the screen's lines plus rows taken by soft
// labels).
int TerminalRows(FILE* out) {
  struct winsize ws {};
  if (out != nullptr && ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return getmaxy(curscr) > 0 ? getmaxy(curscr) : LINES;
}

}  // namespace

int RunShellCommand(const char* command) {
  if (command == nullptr) return -1;
  bool screen = ScreenStarted() != 0 && !g_shell_mode;
  FILE* out = ScreenOutputStream();
  bool colours = ScreenHasColors() != 0;
  if (screen) {
    ClearStatusLine();
    flushinp();
    mvwaddstr(stdscr, LINES - 1, 0, "** ");
    wrefresh(stdscr);
    // Shell mode first: leaving curses may switch the terminal back from an
    // alternate screen, which would hide what is drawn before it.
    ScreenShellMode();
    if (colours) TermColours(out, COLOR_WHITE, COLOR_BLUE);
    TermCap(out, Cap("clear"));
    fflush(out);
  }

  fflush(stdout);
  fflush(stderr);
  UniqueFd saved_stderr(dup(STDERR_FILENO));
  dup2(STDOUT_FILENO, STDERR_FILENO);
  int status = system(command);
  fflush(stdout);
  if (saved_stderr) dup2(saved_stderr.get(), STDERR_FILENO);

  if (screen) {
    const char* cup = Cap("cup");
    if (cup != nullptr) TermCap(out, tiparm(cup, TerminalRows(out) - 1, 0));
    TermCap(out, Cap("rev"));
    fputs("Press Return to continue ", out);
    TermCap(out, Cap("rmso"));
    fflush(out);
    KeyPrompt(" ");
    if (colours) TermColours(out, COLOR_WHITE, COLOR_BLACK);
    fflush(out);
    ScreenProgMode();
  }

  if (status == -1) {
    log_printf(1, "RunShellCommand: cannot run \"%s\"\n", command);
    return -1;
  }
  if (WIFSIGNALED(status)) return -1;
  return WEXITSTATUS(status);
}
