// The disk and md-array side of the operating-system layer, with the tool's
// log file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "mdconfig/oslayer.h"
#include "runtime/fd.h"

int OSLogMessage(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text;
  if (n >= 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    text.back() = '\n';
  }
  va_end(again);
  if (n < 0) return 0;
  // A fixed name in /tmp: never follow a link planted there.
  UniqueFd fd(open(kBmLogPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return 0;
  WriteAll(fd.get(), text);
  return 1;
}

int OSDeviceGetMajMinByName(const char* path, int32_t* major, int32_t* minor) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) {
    fprintf(stderr, "OSDeviceGetMajMinByName: Can't stat() %s\n", path != nullptr ? path : "(null)");
    return -1;
  }
  *major = static_cast<int32_t>(major(st.st_rdev));
  *minor = static_cast<int32_t>(minor(st.st_rdev));
  return 0;
}

// Not read from the machine yet: the by-id names, the block devices and
// their details, and the apply side of disks and md arrays.

Text OSIdToDevName(bmconfig*, const char*) { return Text(); }

void OSSetDevEnt() {}
int OSGetDevEnt(device*) { return 0; }
void OSEndDevEnt() {}
void GetDeviceMajorMinor(bmconfig*, device*) {}

int OSApplyDeviceConfig(device*) { return 0; }
