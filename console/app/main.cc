// zqvelmormenu: the menu console of the recovery boot environment.
#include <sys/stat.h>

#include "console/app/console.h"
#include "console/app/console_options.h"
#include "runtime/logger.h"

// Reads the options and, by their mode, prints the usage and returns 1, starts the interactive
// console, or runs a single job whose result becomes the exit status.
int main(int argc, char** argv) {
  umask(0);
  ConsoleOptions options = ParseConsoleOptions(argc, argv);
  switch (options.mode) {
    case ConsoleOptions::kUsage:
      if (options.unknown_letter != '\0') log_printf(3, "Unkown option letter %c\n", options.unknown_letter);
      PrintConsoleUsage();
      return 1;
    case ConsoleOptions::kInteractive:
      RunConsole(options.style);
    default:
      return RunOneJob(options);
  }
}
