// Screen layer: starting and restoring the terminal, colours, role
// attributes, line drawing and the fatal-signal handler.
#include "console/ui/screen.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/term/term_modes.h"
#include "console/ui/screen_internal.h"
#include "runtime/errmsg.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/signal_text.h"
#include "runtime/temp_names.h"

// setupterm and cur_term; the capability macros are not used here.
#include <term.h>

namespace {

// The signals whose handlers the screen replaces while it runs: the fatal
// ones, and the stop signals TERM and HUP, which would otherwise end the
// program with the terminal in program modes (HUP) or through the curses
// library's own handler, which leaves no exit handler a chance (TERM).
constexpr int kFatalSignals[] = {SIGQUIT, SIGINT, SIGBUS, SIGSEGV, SIGTERM, SIGHUP};
constexpr size_t kFatalCount = std::size(kFatalSignals);

// How long the clean-up after a fatal signal may draw and print before the
// signal ends the program without it: a terminal whose output is stopped
// (^S) would keep it waiting for ever.
constexpr unsigned kCleanupSeconds = 3;

struct ScreenState {
  bool started = false;
  bool xterm = false;
  bool dtterm = false;
  bool at386 = false;
  int line_mode = 0;
  bool colour = false;     // the terminal has colours and they are started
  bool no_colour = false;  // line mode 1 turned colours off
  bool pc_graphics = false;
  chtype stipple = 0;
  int generation = 0;
  int input_fd = -1;
  FILE* output = nullptr;
  SCREEN* screen = nullptr;  // the curses screen, kept after a restore
  struct sigaction saved[kFatalCount] = {};
  bool handled[kFatalCount] = {};  // ScreenSignal replaced the action saved
  bool restore_registered = false;
  // The terminal's modes when the screen started (curses' shell modes), read
  // from the output's descriptor (-1: not a terminal), and whether they are
  // registered as the modes a fatal signal puts back (in program modes).
  struct termios shell_modes {};
  int modes_fd = -1;
  bool modes_registered = false;
};
ScreenState s;

// Plain, colour and colour-with-DISPLAY values of each role, in ScreenRole order.
struct RoleValues {
  chtype plain;
  chtype attrs;  // attributes of the colour values, besides the pair
  int pair;
  int display_pair;  // the pair with DISPLAY set on a terminal that is not a dtterm
};
constexpr RoleValues kRoles[8] = {
    {A_STANDOUT, A_BOLD, 11, 23},               // Field
    {A_STANDOUT, A_NORMAL, 12, 12},             // Mesg
    {A_STANDOUT, A_NORMAL, 12, 12},             // Choices
    {A_STANDOUT | A_UNDERLINE, A_NORMAL, 13, 13},  // Warn
    {A_BOLD | A_STANDOUT, A_BOLD, 14, 24},      // Err
    {A_REVERSE, A_NORMAL, 17, 17},              // Highlight
    {A_BOLD, A_BOLD, 4, 7},                     // Mark
    {A_BOLD, A_NORMAL, 15, 15},                 // Status
};
chtype g_roles[8];

// The 24 colour pairs: {foreground, background}, pair n at index n - 1.
constexpr short kPairs[24][2] = {
    {COLOR_BLACK, COLOR_WHITE},   {COLOR_RED, COLOR_BLACK},      {COLOR_GREEN, COLOR_BLACK},
    {COLOR_YELLOW, COLOR_BLACK},  {COLOR_BLUE, COLOR_BLACK},     {COLOR_MAGENTA, COLOR_BLACK},
    {COLOR_CYAN, COLOR_BLACK},    {COLOR_WHITE, COLOR_BLACK},    {COLOR_CYAN, COLOR_BLACK},
    {COLOR_WHITE, COLOR_RED},     {COLOR_YELLOW, COLOR_BLUE},    {COLOR_BLACK, COLOR_CYAN},
    {COLOR_BLACK, COLOR_RED},     {COLOR_YELLOW, COLOR_RED},     {COLOR_BLUE, COLOR_WHITE},
    {COLOR_RED, COLOR_BLUE},      {COLOR_WHITE, COLOR_BLUE},     {COLOR_RED, COLOR_YELLOW},
    {COLOR_BLACK, COLOR_BLUE},    {COLOR_YELLOW, COLOR_MAGENTA}, {COLOR_BLACK, COLOR_YELLOW},
    {COLOR_BLACK, COLOR_MAGENTA}, {COLOR_CYAN, COLOR_BLUE},      {COLOR_CYAN, COLOR_RED},
};

void PlainRoles() {
  for (int i = 0; i < 8; ++i) g_roles[i] = kRoles[i].plain;
}

// A signal that is ignored when the screen starts stays ignored: a console
// started under nohup, or by a script that keeps it through a SIGTERM sent
// to every process, goes on.
void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = ScreenSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kFatalCount; ++i) {
    s.handled[i] = false;
    struct sigaction now {};
    if (sigaction(kFatalSignals[i], nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
    s.handled[i] = sigaction(kFatalSignals[i], &sa, &s.saved[i]) == 0;
  }
}

// Puts back the actions that InstallSignals replaced. Async-signal-safe.
void RestoreSignals() {
  for (size_t i = 0; i < kFatalCount; ++i) {
    if (!s.handled[i]) continue;
    s.handled[i] = false;
    sigaction(kFatalSignals[i], &s.saved[i], nullptr);
  }
}

// In program modes the terminal's modes from the start are the ones a fatal
// signal puts back; in shell modes (and once curses has ended) the terminal
// has them already, or a command that runs on it has its own.
void RegisterShellModes() {
  if (s.modes_fd >= 0 && !s.modes_registered)
    s.modes_registered = TermModesRegister(s.modes_fd, &s.shell_modes);
}

void ReleaseShellModes() {
  if (!s.modes_registered) return;
  s.modes_registered = false;
  TermModesRelease();
}

// The fatal signal whose clean-up runs, for OnCleanupTimeout.
volatile sig_atomic_t g_ending_signal = 0;

// The clean-up after a fatal signal took too long: the signal ends the
// program by its default action.
void OnCleanupTimeout(int) { EndBySignal(g_ending_signal); }

// "\nCleaning up from interrupt (Signal N )...\n" on standard output,
// written with write(2) (WriteAll). Async-signal-safe.
void SayCleaningUp(int sig) {
  SignalText text;
  text.Add("\nCleaning up from interrupt (Signal ").Num(sig).Add(" )...\n");
  WriteAll(STDOUT_FILENO, text.str(), text.size());
}

// Colours and the role attributes, once per screen unless line mode 1 turned
// them off. 0, or -1 for a terminal without colours.
int ScreenColors() {
  if (s.no_colour) return 0;
  if (!has_colors() || start_color() == ERR) {
    StatusPrintf("This terminal does not support color");
    return -1;
  }
  const char* map = getenv("COLOR_MAP");
  if (map != nullptr && strcmp(map, "IBM") == 0) log_printf(3, "Using IBM color mapping\n");
  else if (map != nullptr && strcmp(map, "ISO") == 0) log_printf(3, "Using ISO color mapping\n");
  for (short n = 1; n <= 24; ++n) init_pair(n, kPairs[n - 1][0], kPairs[n - 1][1]);
  bool display = getenv("DISPLAY") != nullptr && !s.dtterm;
  for (int i = 0; i < 8; ++i)
    g_roles[i] = kRoles[i].attrs | static_cast<chtype>(COLOR_PAIR(display ? kRoles[i].display_pair : kRoles[i].pair));
  s.colour = true;
  return 0;
}

// True when the terminal's alternate character set maps the VT100 code c.
bool HasAcs(char c) {
  const char* acsc = tigetstr("acsc");
  if (acsc == nullptr || acsc == reinterpret_cast<const char*>(-1)) return false;
  for (size_t i = 0; acsc[i] != '\0' && acsc[i + 1] != '\0'; i += 2)
    if (acsc[i] == c) return true;
  return false;
}

// Redefines what the ACS_ character of a VT100 code draws (all toolkit
// drawing goes through the ACS_ names, so borders follow the line mode).
void SetAcs(char code, chtype ch) { acs_map[static_cast<unsigned char>(code)] = ch; }

// Line-drawing characters and the stipple for the line mode and terminal.
void LineDrawing() {
  s.stipple = 0;
  s.pc_graphics = s.line_mode == 2 || s.line_mode == 3 || (s.at386 && s.line_mode == 0);
  if (s.pc_graphics) {
    // Code-page 437 box characters, passed to the terminal as they are.
    use_legacy_coding(2);
    s.stipple = 177;
    SetAcs('x', 179);
    SetAcs('q', 196);
    log_printf(3, "Using PCgraphics Modes\n");
  } else {
    if (HasAcs('h')) {
      s.stipple = ACS_BOARD;
      log_printf(3, "ACS_BOARD is available as stipple\n");
    }
    if (HasAcs('a')) {
      s.stipple = ACS_CKBOARD;
      log_printf(3, "ACS_CKBOARD is available as stipple\n");
    }
    if (s.xterm) s.stipple = ACS_CKBOARD;
  }
  if (!HasAcs('0')) {
    log_printf(3, "ACS_BLOCK was natively set to %c (redefined to #)\n", static_cast<int>(ACS_BLOCK & A_CHARTEXT));
    SetAcs('0', '#');
  }
  if (s.line_mode == 1) {
    SetAcs('x', '|');
    SetAcs('q', '-');
    for (char corner : {'l', 'k', 'm', 'j'}) SetAcs(corner, '+');
    log_printf(3, "Using very basic line drawing mode\n");
  }
}

void RestoreAtExit() { ScreenRestore(); }

}  // namespace

int ScreenInit(void) { return ScreenInitOn(stdin, stdout, nullptr); }

int ScreenInitOn(FILE* in, FILE* out, const char* term) {
  if (s.started) return -1;
  s.started = true;
  InstallSignals();

  if (term == nullptr) term = getenv("TERM");
  const char* t = term != nullptr ? term : "";
  s.xterm = strstr(t, "xterm") != nullptr;
  s.dtterm = strstr(t, "dtterm") != nullptr;
  s.at386 = strcmp(t, "AT386") == 0;

  // A screen ended by ScreenRestore is deleted (with its windows) before
  // the next one starts.
  if (s.screen != nullptr) {
    delscreen(s.screen);
    s.screen = nullptr;
  }
  // The terminal description is looked up first: curses keeps memory of a
  // failed start that it never gives back.
  int lookup = 0;
  TERMINAL* probe = nullptr;
  if (setupterm(term, fileno(out), &lookup) == OK) probe = cur_term;
  if (probe != nullptr) del_curterm(probe);
  // Curses keeps the modes it finds as its shell modes and sets its program
  // modes on the output's terminal.
  s.modes_fd = tcgetattr(fileno(out), &s.shell_modes) == 0 ? fileno(out) : -1;
  SCREEN* screen = nullptr;
  if (probe != nullptr) {
    slk_init(1);  // eight soft labels, 4-4
    RegisterShellModes();
    screen = newterm(term, out, in);
  }
  if (screen == nullptr) {
    fprintf(stderr, "ScreenInit: cannot start the screen on terminal type \"%s\"\n", t);
    ReleaseShellModes();
    RestoreSignals();
    s.started = false;
    return -1;
  }
  s.screen = screen;
  set_term(screen);
  s.input_fd = fileno(in);
  s.output = out;
  ++s.generation;

  PlainRoles();
  s.colour = false;
  s.no_colour = s.line_mode == 1;
  ScreenColors();
  slk_attrset(g_roles[ROLE_CHOICES]);

  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);

  log_printf(3, "Sco_on_console is %d\n", 0);
  log_printf(3, "Using line_mode of %d\n", s.line_mode);
  LineDrawing();

  const char* f1 = tigetstr("kf1");
  if (f1 == nullptr || f1 == reinterpret_cast<const char*>(-1)) StatusMsgWait("WARNING - function keys are not set!");

  g_errmsg_proc = StatusMsgWaitText;
  if (!s.restore_registered) {
    atexit(RestoreAtExit);
    s.restore_registered = true;
  }
  return 0;
}

int ScreenRestore(void) {
  if (!s.started) return -1;
  // In shell mode the terminal has its shell modes already and belongs to
  // the command that runs (a pager, say): drawing would take it back into
  // program modes under the command, and its type-ahead is the command's.
  const bool shell = g_shell_mode != 0;
  if (!shell) {
    wclear(stdscr);
    slk_clear();
    wrefresh(stdscr);
  }
  RestoreSignals();
  if (!shell) flushinp();
  fflush(stdout);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!shell) endwin();
  ReleaseShellModes();
  s.started = false;
  g_errmsg_proc = nullptr;
  return 0;
}

int ScreenStarted(void) { return s.started ? 1 : 0; }

int ScreenGeneration(void) { return s.generation; }

void ScreenShellMode(void) {
  if (!s.started) return;
  def_prog_mode();
  endwin();
  ReleaseShellModes();
  fflush(stdout);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  g_shell_mode = 1;
}

void ScreenProgMode(void) {
  if (!s.started) return;
  RegisterShellModes();
  reset_prog_mode();
  g_shell_mode = 0;
  // Takes the terminal back into program mode (keypad, cursor addressing)
  // and repaints it from scratch.
  wrefresh(curscr);
}

void ScreenSignal(int sig) {
  // The least first, with calls that neither block nor take a lock: the
  // files other programs reach by name go, the terminal gets back the modes
  // that whoever set it raw saved (a command that runs on it keeps its own),
  // and the actions from before start-up return, so that another stop
  // signal from now on ends the program at once.
  UnlinkTempNames();
  TermModesPutBack();
  RestoreSignals();
  // Then the screen is cleared and the message printed, which a terminal
  // whose output is stopped would keep waiting: past kCleanupSeconds the
  // signal ends the program without them.
  g_ending_signal = sig;
  struct sigaction timeout {};
  timeout.sa_handler = OnCleanupTimeout;
  sigemptyset(&timeout.sa_mask);
  sigaction(SIGALRM, &timeout, nullptr);
  sigset_t alarm_set;
  sigemptyset(&alarm_set);
  sigaddset(&alarm_set, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_set, nullptr);
  alarm(kCleanupSeconds);
  ScreenRestore();
  SayCleaningUp(sig);
  // The action from before start-up acts (the default ends the program by
  // the signal).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  exit(1);
}

int ScreenSetLineMode(int mode) {
  int old = s.line_mode;
  s.line_mode = mode;
  return old;
}

int ScreenLineMode(void) { return s.line_mode; }

int ScreenHasColors(void) { return s.colour && !s.no_colour ? 1 : 0; }

int ScreenIsXterm(void) { return s.xterm ? 1 : 0; }

chtype ScreenStipple(void) { return s.stipple; }

int ScreenPairColors(int pair, short* foreground, short* background) {
  if (pair < 1 || pair > 24) return -1;
  *foreground = kPairs[pair - 1][0];
  *background = kPairs[pair - 1][1];
  return 0;
}

chtype ScreenAttr(ScreenRole role) {
  int i = static_cast<int>(role);
  if (i < 0 || i > 7) return A_NORMAL;
  if (!s.started && s.generation == 0) return kRoles[i].plain;
  return g_roles[i];
}

int ScreenInputFd(void) { return s.started ? s.input_fd : -1; }

FILE* ScreenOutputStream(void) { return s.output; }

namespace {
ScreenKeySource g_key_source = nullptr;
}

void ScreenSetKeySource(ScreenKeySource source) { g_key_source = source; }

int ScreenGetKey(WINDOW* win) {
  if (g_key_source != nullptr) {
    int key = g_key_source(win);
    if (key != ERR) return key;
  }
  if (!s.started || win == nullptr) return ERR;
  return wgetch(win);
}
