// The console's command line.
#include "console/app/console_options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A display style: the number, or 9 outside 0 to 9.
int StyleOf(const char* text) {
  // atoi gives 0 for text that is no number, so "-g abc" selects style 0, while "-g 12" ends up as
  // 9.
  int style = atoi(text);
  return style >= 0 && style <= 9 ? style : 9;
}

}  // namespace

ConsoleOptions ParseConsoleOptions(int argc, char** argv) {
  ConsoleOptions o;
  // Keeps getopt from printing its own messages; resetting optind lets the parser run again from
  // the first argument.
  opterr = 0;
  optind = 1;
  for (;;) {
    // Cleared each round so that the default branch sees only a letter set by this getopt call.
    optopt = 0;
    int c = getopt(argc, argv, "nbg:?l:m:ps");
    if (c == -1) break;
    switch (c) {
      case 'n':
        o.style = 0;
        break;
      case 'g':
        o.style = StyleOf(optarg);
        break;
      case 'b':
      case 'l':  // its number is dropped
        break;
      case 'm':
        o.summary_text = optarg;
        // getopt supplies only the text; file and status are taken straight from argv. For "-m
        // text file 0" argc is 5 and optind 3, so argv[4] exists; without the status argc is 4 and
        // usage results.
        if (optind + 1 >= argc) {
          o.mode = ConsoleOptions::kUsage;
          return o;
        }
        o.summary_file = argv[optind];
        o.summary_status = atoi(argv[optind + 1]);
        o.mode = ConsoleOptions::kJobSummary;
        return o;
      case 'p':
        o.mode = ConsoleOptions::kRestoreBoot;
        return o;
      case 's':
        o.mode = ConsoleOptions::kReplaceMbr;
        return o;
      default:  // '?': -? itself, a letter outside the list or a missing argument
        if (optopt != 0 && optopt != '?') o.unknown_letter = static_cast<char>(optopt);
        o.mode = ConsoleOptions::kUsage;
        return o;
    }
  }
  return o;
}

void PrintConsoleUsage(void) {
  fputs("Usage: dorvix -[nb] -[g graphics_mode] \n", stderr);
  fputs("   -n: No color and no checkboard background \n", stderr);
  fputs("   -b: Blue background instead of Magenta\n", stderr);
  fputs("   -g: graphics_mode - where graphics_mode is a number 0-9\n", stderr);
  fputs("       try each one until you get a pleasing effect\n", stderr);
}
