// Running the console's command lines.
#include "console/app/console_shell.h"

#include "runtime/process.h"

int ConsoleRun(const std::string& command) {
  int status = SystemWait(command.c_str());
  return status == -1 ? -1 : WaitStatusCode(status);
}
