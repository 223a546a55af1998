// Running the console's command lines.
#include "console/app/console_shell.h"

#include "console/app/console_log.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/process.h"

// Runs command lines through the shell and checks values meant as bare words on them; callers
// check first, then run.
int ConsoleRun(const std::string& command) {
  int status = SystemWait(command.c_str());
  return status == -1 ? -1 : WaitStatusCode(status);
}

bool PositionalWordOk(const char* what, const char* value) {
  // NULL passes as well, so callers must handle a missing value themselves.
  if (value == nullptr || value[0] != '-') return true;
  console_log(0, "%s \"%s\" begins with \"-\": refused, nothing run\n", what, value);
  if (ScreenStarted())
    ErrorBox("The %s \"%s\" begins with \"-\":\na command would take it as an option.\n\nNothing was run.",
             what, value);
  return false;
}
