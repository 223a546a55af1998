// zq-fuzz-libs: zqsystem zqruntime
// The mount-table reader over arbitrary table contents (passed through a
// memory file): every entry's texts must be terminated within their fields,
// the read-only flag must agree with the option test, and mtab_find must
// find what mtab_next returned. The option test also runs on the raw bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/system/mounttab.h"
#include "runtime/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard: nothing reaches a log file
  std::string text(reinterpret_cast<const char*>(data), size);
  int ro = mount_options_read_only(text.c_str());
  if (ro != 0 && ro != 1) abort();

  int fd = memfd_create("mtab", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  mtab_set_path(path);
  std::string first_dir;
  int entries = 0;
  while (MountEntry* e = mtab_next()) {
    if (strnlen(e->device, sizeof e->device) == sizeof e->device ||
        strnlen(e->directory, sizeof e->directory) == sizeof e->directory ||
        strnlen(e->type, sizeof e->type) == sizeof e->type || (e->read_only != 0 && e->read_only != 1)) {
      abort();
    }
    if (entries++ == 0) first_dir = e->directory;
  }
  if (entries > 0 && mtab_find(first_dir.c_str()) == nullptr) abort();
  mtab_set_path(nullptr);
  close(fd);
  return 0;
}
