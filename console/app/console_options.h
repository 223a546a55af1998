// The console's command line: "nbg:?l:m:ps". -n display style 0; -g N style N
// (0 to 9, other values 9); -b and -l N accepted without effect; the last
// style option wins. -m text file status, -p and -s are one-job modes that
// act when their letter is met (later options are not read). -? and any other
// letter (also a missing argument) ask for the usage text.
#pragma once

#include <string>

struct ConsoleOptions {
  enum Mode {
    kInteractive,  // the menu console
    kUsage,        // the usage text, exit status 1
    kJobSummary,   // -m
    kRestoreBoot,  // -p
    kReplaceMbr,   // -s
  };
  Mode mode = kInteractive;
  int style = 9;               // display style 0 to 9
  char unknown_letter = '\0';  // an option letter outside the list
  std::string summary_text;    // -m: its text, file and status
  std::string summary_file;
  int summary_status = 0;
};

// Parses argv (getopt; argv may be permuted). A -m without both the file and
// the status gives kUsage.
ConsoleOptions ParseConsoleOptions(int argc, char** argv);

// Writes the five-line usage text to standard error.
void PrintConsoleUsage(void);
