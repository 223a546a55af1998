// The console log.
#include "console/app/console_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/fd.h"

// Appends timed, tagged messages to the console's log, opening the file anew for each message that
// passes the level check. console_log_errno formats through console_log, which gets its descriptor
// from OpenConsoleLog. Both loggers put errno back before returning, so a caller can log in the
// middle of its own error handling.
const char* g_console_log_path = "/mount/usr/zq/logs.dir/ivelmor.log";
const char* g_log_tag = "none";

namespace {

// The console runs with a file-creation mask of 0: the log is made with the
// mode it keeps.
constexpr mode_t kConsoleLogMode = 0644;

}  // namespace

UniqueFd OpenConsoleLog(void) {
  return OpenOwnFile(g_console_log_path, O_WRONLY | O_APPEND | O_CREAT, kConsoleLogMode);
}

void console_log(int level, const char* format, ...) {
  int saved = errno;
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Higher levels are less important: with log_level 1, a level 2 message is dropped and level 0
  // is written.
  if (log_level < level) {
    errno = saved;
    return;
  }
  char stamp[16];
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr || strftime(stamp, sizeof stamp, "%H:%M:%S", &local) == 0)
    stamp[0] = '\0';
  FilePtr log = StreamOf(OpenConsoleLog(), "a");
  if (log) fprintf(log.get(), "%s %s: %s", stamp, g_log_tag, message);
  errno = saved;
}

void console_log_errno(const char* what) {
  int saved = errno;
  console_log(0, "%s: %s\n", what != nullptr ? what : "ERROR", strerror(saved));
  errno = saved;
}
