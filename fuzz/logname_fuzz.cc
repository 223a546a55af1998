// zq-fuzz-libs: zqruntime
// The purge's reading of log file names (ScanFilter) over arbitrary names of
// up to 255 bytes. The logs directory does not exist, so no name ever finds
// an instance file and nothing is deleted; the purge after each name clears
// the retention list again.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/logger.h"
#include "runtime/loginstance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char logdir[] = "/nonexistent/zq-fuzz-logs";
  log_level = 200;  // discard: nothing reaches a log file
  g_logdir = logdir;
  struct dirent entry;
  memset(&entry, 0, sizeof entry);
  size_t n = size < sizeof entry.d_name - 1 ? size : sizeof entry.d_name - 1;
  memcpy(entry.d_name, data, n);
  if (ScanFilter(&entry) != 1) __builtin_trap();  // nothing can be purged here
  PurgeOldLogs();
  return 0;
}
