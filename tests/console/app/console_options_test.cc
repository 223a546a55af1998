// The console's command line as a table of option sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/app/console_options.h"

namespace {

// Runs the option parser on lists of words and compares the mode, style, refused letter and job
// summary fields it returns. Parse puts a program name in front and a null pointer at the end, so
// the tests give just the options. The rows are parsed one after another in one process, so a
// result must not depend on the calls before it.
ConsoleOptions Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "zqvelmormenu");
  std::vector<char*> argv;
  // The loop takes references because the pointers must lead into the strings of words, which stay
  // put until the parser returns.
  for (std::string& w : words) argv.push_back(w.data());
  // The null is not counted: {"-n"} gives a count of 2 and three pointers.
  argv.push_back(nullptr);
  return ParseConsoleOptions(static_cast<int>(words.size()), argv.data());
}

struct Case {
  std::vector<std::string> words;
  ConsoleOptions::Mode mode;
  int style;
  // 0 when no letter is reported, even if the mode is kUsage.
  char unknown;
};

TEST(ConsoleOptions, Table) {
  using O = ConsoleOptions;
  const Case cases[] = {
      {{}, O::kInteractive, 9, 0},
      {{"-n"}, O::kInteractive, 0, 0},
      {{"-g", "4", "-n"}, O::kInteractive, 0, 0},  // the last option wins
      {{"-n", "-g", "4"}, O::kInteractive, 4, 0},
      {{"-g4"}, O::kInteractive, 4, 0},
      {{"-g", "12"}, O::kInteractive, 9, 0},  // outside 0 to 9: 9
      {{"-g", "-1"}, O::kInteractive, 9, 0},
      {{"-b", "-l", "3"}, O::kInteractive, 9, 0},  // no effect
      {{"-?"}, O::kUsage, 9, 0},
      {{"-x"}, O::kUsage, 9, 'x'},
      {{"-n", "-z", "-p"}, O::kUsage, 0, 'z'},  // the usage comes first
      {{"-g"}, O::kUsage, 9, 'g'},              // missing argument
      {{"-p"}, O::kRestoreBoot, 9, 0},
      {{"-s"}, O::kReplaceMbr, 9, 0},
      {{"-p", "-x"}, O::kRestoreBoot, 9, 0},  // acts when met: later options are not read
      {{"-s", "-p"}, O::kReplaceMbr, 9, 0},
      {{"-m", "text"}, O::kUsage, 9, 0},  // no file and status
      {{"-m", "text", "file"}, O::kUsage, 9, 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    ConsoleOptions o = Parse(c.words);
    EXPECT_EQ(o.mode, c.mode) << shown;
    EXPECT_EQ(o.style, c.style) << shown;
    EXPECT_EQ(o.unknown_letter, c.unknown) << shown;
  }
}

TEST(ConsoleOptions, JobSummaryTakesTheTwoWordsAfterItsText) {
  // The fifth word, "extra", must not disturb the fields.
  ConsoleOptions o = Parse({"-n", "-m", "Backup done", "/tmp/report.txt", "17", "extra"});
  EXPECT_EQ(o.mode, ConsoleOptions::kJobSummary);
  EXPECT_EQ(o.summary_text, "Backup done");
  EXPECT_EQ(o.summary_file, "/tmp/report.txt");
  EXPECT_EQ(o.summary_status, 17);
}

}  // namespace
