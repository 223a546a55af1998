// The shared argument vector: Load_program_argv and Load_bkup_argv.
#include "runtime/progargv.h"

#include <cstring>

#include "runtime/logger.h"
#include "runtime/paths.h"
#include "runtime/records.h"

// Cuts a command line in place into one process-wide vector. Load_program_argv puts the program
// path, if any, in element 0, trims the line, then repeatedly takes a word's end from ArgumentEnd,
// writes a terminator there and goes on behind it. The closing NULL and the count are set only
// after the last word; Fail resets both results otherwise.
char* argv_t[ARGV_SLOTS];
int argc_t;

namespace {

char g_program_path[128];

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Clears element 0 and the count only; later elements keep their old pointers.
int Fail() {
  argv_t[0] = nullptr;
  argc_t = 0;
  return -1;
}

// The end of the argument that begins at cp: the character that ends it (a
// blank, a tab or the terminator).
char* ArgumentEnd(char* cp) {
  if (*cp == '"') {
    char* close = strchr(cp + 1, '"');
    // An unbalanced quote is logged but does not fail the load: the rest of the line becomes one
    // argument.
    if (close == nullptr) {
      log_printf(0, "Load_program_argv: Unbalanced double quote in command-line\n");
      return cp + strlen(cp);
    }
    // The character after the closing quote ends the argument, whatever it is.
    return close + 1;
  }
  char* p = cp;
  while (*p != '\0' && !IsBlank(*p)) {
    if (*p == '"') {
      char* close = strchr(p + 1, '"');
      if (close == nullptr) {
        log_printf(0, "Load_program_argv: Unbalanced double quote in command-line\n");
        return p + strlen(p);
      }
      // Scanning goes on behind the closing quote, so a"b c"d stays one word.
      p = close;
    }
    ++p;
  }
  return p;
}

}  // namespace

int Load_program_argv(char* line, const char* program) {
  int index = 0;
  if (program != nullptr) {
    int n;
    if (program[0] == '/' || program[0] == '\\')
      n = snprintf(g_program_path, sizeof g_program_path, "%s", program);
    else
      n = snprintf(g_program_path, sizeof g_program_path, "%s/bin/%s", State.Install_dir, program);
    // snprintf returns the full length without the terminator, so 128 already means a cut path.
    if (n < 0 || static_cast<size_t>(n) >= sizeof g_program_path) {
      log_printf(0, "Load_program_argv: program path too long for %s\n", program);
      g_program_path[0] = '\0';
      return Fail();
    }
    argv_t[index++] = g_program_path;
  }

  char* cp = line != nullptr ? line : const_cast<char*>("");
  while (*cp == ' ') ++cp;
  // Trailing blanks and the line end belong to no argument.
  size_t raw_length = strlen(cp);
  size_t len = raw_length;
  while (len > 0 && (IsBlank(cp[len - 1]) || cp[len - 1] == '\n' || cp[len - 1] == '\r'))
    cp[--len] = '\0';
  if (*cp == '\0') {
    log_printf(4, "First is null\n");
    // Called for its reset, which also drops a program path stored above; its -1 is ignored.
    Fail();
    return 0;
  }
  log_printf(4, "Argv Line length: %lu\n", static_cast<unsigned long>(raw_length - 1));
  log_printf(4, "Tokens\n");
  while (IsBlank(*cp)) ++cp;

  char* start = cp;
  for (;;) {
    if (index >= ARGV_SLOTS - 1) {
      log_printf(0, "Load_program_argv: more than %d arguments in command-line\n", ARGV_SLOTS - 1);
      return Fail();
    }
    char* end = ArgumentEnd(cp);
    // Must be read before the terminator overwrites *end, or every word would look like the last.
    bool last = *end == '\0';
    *end = '\0';
    argv_t[index] = cp;
    log_printf(5, "Argv[%ld]: %s\n", static_cast<long>(index), cp);
    ++index;
    if (last) break;
    cp = end + 1;
    if (*cp == '\0') break;
    log_printf(4, "*cp=%c Len: %lu\n", *cp, static_cast<unsigned long>(cp - start));
  }
  argv_t[index] = nullptr;
  argc_t = index;
  log_printf(4, "Token=%d\n", index);
  return 0;
}

int Load_bkup_argv(char* line) { return Load_program_argv(line, "bkup"); }
