// The shell escape and the key procedure that ignores a key.
#include <cstdlib>
#include <string>

#include "console/app/console.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/master.h"
#include "runtime/process.h"

// Runs a shell from the menu, with the cursor shown while it lasts, and supplies a key procedure
// that swallows its key.
int EscapeToShell(void) {
  const char* from_env = getenv("SHELL");
  // An unset and an empty SHELL both fall back to "sh".
  const std::string shell = from_env != nullptr && from_env[0] != '\0' ? from_env : "sh";
  setenv("PS1", "ZoraDevav>", 1);
  const std::string banner = "You are entering the system shell '" + shell +
                             "'.\nType 'exit' to return to the " + g_appname + " menu.";
  // Banner and shell name are quoted because the banner holds quotes and a line break and SHELL
  // comes from the environment.
  const std::string command =
      "echo " + ShellQuote(banner.c_str()) + "; echo; " + ShellQuote(shell.c_str()) + ";alias dir=\"ls -lt\"";
  WinCursorOn();
  RunShellCommand(command.c_str());
  WinCursorOff();
  return 0;
}

int IgnoreKey(OBION* /*ob*/, void* /*data*/, int /*key*/) { return EVENT_HANDLED; }
