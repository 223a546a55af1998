// The console's start-up: the one-job modes and the interactive start-up up
// to the main menu.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "console/app/boot_record.h"
#include "console/app/ccb.h"
#include "console/app/child_env.h"
#include "console/app/console.h"
#include "console/app/job_launch.h"
#include "console/app/recovery_request.h"
#include "console/app/screens.h"
#include "console/ui/fshow.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/catalog_client.h"
#include "runtime/dates.h"
#include "runtime/dirglobals.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/process.h"
#include "runtime/strings.h"

namespace {

// The help file of the menus' help topics, kept for the whole run.
char g_console_help_file[256];

// The screen layer's line mode of a display style (-1: unchanged).
int StyleLineMode(int style) {
  // Styles 0, 4 and 5 choose a mode. For the others, 1 for example, RunConsole skips
  // ScreenSetLineMode.
  switch (style) {
    case 0:
      return 1;
    case 4:
      return 2;
    case 5:
      return 3;
    default:
      return -1;
  }
}

// The background cell of the standard screen for a display style; needs the
// started screen (the line-drawing characters and the stipple).
chtype StyleBackground(int style) {
  // Used by every style but 0, which gives a plain uncoloured blank.
  const chtype pair = COLOR_PAIR(5);
  switch (style) {
    case 0:
      return ' ';
    case 1:
      return ' ' | pair;
    case 2:
      return ACS_BOARD | pair;
    case 3:
      return ACS_CKBOARD | pair;
    case 6:
      return 0xB0 | pair;
    case 7:
      return ':' | pair;
    default: {
      // Reached by styles 4 and 5 and by unknown ones. The stipple's own colour bits are masked
      // off so that they cannot mix with those of pair 5; without a stipple the cell is a blank.
      chtype stipple = ScreenStipple();
      return (stipple != 0 ? stipple & ~A_COLOR : ' ') | pair;
    }
  }
}

// The banner "Kaldero v<version>" in a bordered 3 x 50 box at row 0, column 5.
void DrawBanner(void) {
  // A subwindow shares its cells with stdscr, so later refreshes of the standard screen keep the
  // banner. On a terminal too small for the box subwin fails and the banner is left out.
  CursesWin banner(subwin(stdscr, 3, 50, 0, 5));
  if (!banner) return;
  DrawBorder(banner.get(), ACS_VLINE, ACS_HLINE);
  char text[64];
  snprintf(text, sizeof text, "Kaldero v%s", ZQ_VERSION);
  CenterString(banner.get(), 1, text);
  wrefresh(banner.get());
  refresh();
}

// Points the catalog at the server named in the CCB (remote access).
void PointCatalogAtServer(void) {
  // The server's name goes from the CCB file to the master ini, and ic_remote is set as well, so
  // that the file and the running process agree. RunConsole does this before ClientConfigure.
  char server[256];
  ini_get_string("iVelmor", "ZqServer", "", server, sizeof server, g_ccb_path);
  ini_put_string("Database_section", "location", server, g_master_ini);
  ini_put_string("Database_section", "remote", "y", g_master_ini);
  ic_remote = 1;
}

}  // namespace

// Runs a single job without starting the screen: it first settles client_section, then branches on
// the mode. The result is 0 on success and 1 for a failed job or a mode that is not a one-job
// mode.
int RunOneJob(const ConsoleOptions& options) {
  // One client uses the section "iVelmor", several use the section named after this host, and
  // none, also the default for a missing key, empties the name. With 3 clients on the host "alpha"
  // the section is "alpha".
  int clients = ini_get_int("iVelmor", "NumberOfClients", 0, g_ccb_path);
  if (clients == 1) {
    StrNCopy(client_section, "iVelmor", sizeof client_section - 1);
  } else if (clients > 1) {
    char host[256] = {};
    // One byte of the zeroed buffer is held back because gethostname need not terminate a name it
    // cuts.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    StrNCopy(client_section, host, sizeof client_section - 1);
  } else {
    client_section[0] = '\0';
  }
  switch (options.mode) {
    case ConsoleOptions::kJobSummary:
      do_makejobsummary(options.summary_text.c_str(), options.summary_file.c_str(), options.summary_status);
      return 0;
    case ConsoleOptions::kRestoreBoot:
      // Only -1 counts as failure; other results become 0.
      return restore_boot_info(1) == -1 ? 1 : 0;
    case ConsoleOptions::kReplaceMbr:
      return replace_mbr() == -1 ? 1 : 0;
    default:
      return 1;
  }
}

// Brings the layers up in order: environment and master ini, log, screen, object manager, CCB,
// then the client's configuration and the main menu. It ends through ExitConsole, with 1 when the
// screen does not start and 0 after the menu.
void RunConsole(int style) {
  // Set first, because push_name and the log's file name use it.
  StrNCopy(ghAppName, "zqvelmormenu", sizeof ghAppName - 1);
  SetEnvPrintf("ZQDIR=/mount/usr/zq");
  Master_ini();
  InstallInfoLayer();
  InstallSessionHooks();
  push_name(ghAppName);
  atexit(close_log);
  char log_path[256];
  snprintf(log_path, sizeof log_path, "%s%c%s.log", g_logdir != nullptr ? g_logdir : "", '/', ghAppName);
  open_log(log_path);

  int line_mode = StyleLineMode(style);
  if (line_mode >= 0) ScreenSetLineMode(line_mode);
  // Static because stderr goes on using this buffer after setvbuf returns.
  static char stderr_buffer[8192];
  setvbuf(stderr, stderr_buffer, _IOLBF, sizeof stderr_buffer);
  log_printf(0, "zqvelmormenu starting on %s\n", NowText());

  g_ui_exit_proc = ExitConsole;
  if (ScreenInit() != 0) ExitConsole(1);
  ObionManagerInit();
  ob_user_tbl = console_screens;
  RegisterConsoleClasses();
  FshowRegister();
  snprintf(g_console_help_file, sizeof g_console_help_file, "%s%cinfo.dir/dorvix_help.txt",
           g_appdir != nullptr ? g_appdir : "", '/');
  g_help_file = g_console_help_file;
  // A null menu changes the defaults for menus created later: their selection wraps from the last
  // item to the first.
  menu_opts_off(nullptr, O_NONCYCLIC);
  FillWindow(stdscr, StyleBackground(style));

  load_ccb();
  export_child_env();
  g_client_count = 0;
  DrawBanner();
  PointCatalogAtServer();

  // A due backup runs before the menu opens; any other result shows the hint instead.
  if (ClientConfigure() == AUTO_BACKUP_DUE)
    AutomatedBackup();
  else
    MessageBox(
        "Go to Utilities->Advanced->Confirm hardware detection\n\nif you wish to validate the settings.");

  RunObion("main_menu");
  ClearStatusLine();
  ExitConsole(0);
}
