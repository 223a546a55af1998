// zq-fuzz-libs: zqruntime
// The CDB map reader over arbitrary file contents (passed through a memory
// file), followed by a write and a second read of what it found.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/aplist.h"
#include "runtime/cdbmap.h"
#include "runtime/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard: nothing reaches a log file
  int fd = memfd_create("cdbmap", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  APLIST list = ReadCDBMap(path);
  if (list != nullptr) {
    int out = memfd_create("cdbmap-out", MFD_CLOEXEC);
    if (out >= 0) {
      char out_path[64];
      snprintf(out_path, sizeof out_path, "/proc/self/fd/%d", out);
      if (WriteCDBMap(list, out_path) == 0) {
        APLIST again = ReadCDBMap(out_path);
        if (CountAP(again) != CountAP(list)) abort();
        DestroyAP(again);
      }
      close(out);
    }
    DestroyAP(list);
  }
  close(fd);
  return 0;
}
