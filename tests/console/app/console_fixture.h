// Fixtures of the console tests: the console log in a temporary file, the
// CCB in a temporary file, and (inside testing/nsrun) private copies of the
// system directories that the boot-layout code writes.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/root_drive.h"
#include "runtime/logger.h"
#include "tests/support/planted.h"
#include "tests/support/tmpdir.h"

namespace zqtest {

// Points the console log and the CCB at files of a temporary directory and
// sets the log level; puts them back when it goes.
class ConsoleFiles {
 public:
  explicit ConsoleFiles(int level = 4) : saved_level_(log_level) {
    log_path_ = dir_.file("ivelmor.log");
    ccb_path_ = dir_.file("ccb.ini");
    g_console_log_path = log_path_.c_str();
    g_ccb_path = ccb_path_.c_str();
    log_level = level;
    snprintf(client_section, sizeof client_section, "%s", "iVelmor");
    g_root_override_set = 0;
  }
  ~ConsoleFiles() {
    log_level = saved_level_;
    g_console_log_path = "/mount/usr/zq/logs.dir/ivelmor.log";
    g_ccb_path = "/mount/usr/zq/zqinit/ccb.ini";
    client_section[0] = '\0';
    g_root_override_set = 0;
  }
  ConsoleFiles(const ConsoleFiles&) = delete;
  ConsoleFiles& operator=(const ConsoleFiles&) = delete;

  // The console log so far.
  std::string Log() const { return ReadFile(log_path_); }
  // Empties the console log.
  void ClearLog() const { WriteFile(log_path_, ""); }
  // Writes the CCB file.
  void SetCcb(const std::string& text) const { WriteFile(ccb_path_, text); }
  // Makes `path` the root disk chosen in this run.
  static void SetRootDisk(const std::string& path) {
    snprintf(g_root_override, sizeof g_root_override, "%s", path.c_str());
    g_root_override_set = 1;
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_{"console"};
  std::string log_path_;
  std::string ccb_path_;
  int saved_level_;
};

// Whether path is a regular file of this process's user (not a link, not
// another user's file).
inline bool OwnRegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Inside testing/nsrun's private mount namespace: /etc becomes a writable
// overlay of itself (once per process; the files named in `etc_files` are
// removed for each further test), /dev a new empty tmpfs with null and zero,
// and /sys/class/block and /sys/dev/block new empty tmpfs directories for
// fixture device entries. The mounts end with the test process. Returns
// false (with a test failure) when a mount fails.
inline bool PrivateSystemDirs(std::initializer_list<const char*> etc_files) {
  static bool etc_private = false;
  if (!etc_private) {
    char scratch[] = "/tmp/etc-overlay.XXXXXX";
    if (mkdtemp(scratch) == nullptr) return false;
    std::string upper = std::string(scratch) + "/upper";
    std::string work = std::string(scratch) + "/work";
    if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0) return false;
    std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
      ADD_FAILURE() << "overlay on /etc: " << strerror(errno);
      return false;
    }
    etc_private = true;
  }
  for (const char* file : etc_files) unlink(file);
  for (const char* dir : {"/dev", "/sys/class/block", "/sys/dev/block"}) {
    if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
      ADD_FAILURE() << "tmpfs on " << dir << ": " << strerror(errno);
      return false;
    }
  }
  return mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) == 0 &&
         mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5)) == 0;
}

// A fixture sysfs entry: /sys/class/block/<name>/dev holding "major:minor".
inline bool SysfsBlockDevice(const std::string& name, unsigned major_no, unsigned minor_no) {
  std::string dir = "/sys/class/block/" + name;
  if (mkdir(dir.c_str(), 0755) != 0) return false;
  return WriteFile(dir + "/dev", std::to_string(major_no) + ":" + std::to_string(minor_no) + "\n");
}

// A fixture entry /sys/dev/block/<major>:<minor> (a device the kernel knows).
inline bool SysfsDeviceNumbers(unsigned major_no, unsigned minor_no) {
  std::string path = "/sys/dev/block/" + std::to_string(major_no) + ":" + std::to_string(minor_no);
  return mkdir(path.c_str(), 0755) == 0;
}

}  // namespace zqtest
