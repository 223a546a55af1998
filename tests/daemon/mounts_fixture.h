// Small tmpfs file systems for the shredder and space tests. Mounting is
// only done inside the private mount namespace of testing/nsrun, so the
// machine's own file systems are never filled.
#pragma once

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <string>

#include "tests/support/tmpdir.h"

namespace zqtest {

// True when /tmp is a tmpfs, as testing/nsrun mounts it in its namespace.
inline bool InsideNsrun() {
  struct statfs fs;
  return statfs("/tmp", &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// A tmpfs of size_kb kilobytes mounted on dir (created) with the given source
// name; unmounted on destruction.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, const std::string& source, int size_kb) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    std::string options = "size=" + std::to_string(size_kb) + "k,mode=0755";
    ok_ = mount(source.c_str(), dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!ok_) ADD_FAILURE() << "cannot mount a tmpfs on " << dir;
  }
  ~TmpfsMount() {
    if (ok_) umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// Used and available bytes of the file system that holds dir, as df(1)
// reports them; -1 each when df fails.
struct DfFigures {
  long long used = -1;
  long long avail = -1;
};

inline DfFigures Df(const std::string& dir) {
  std::string out;
  DfFigures f;
  if (RunShell("df -B1 --output=used,avail '" + dir + "' | tail -n 1", &out) != 0) return f;
  char* end = nullptr;
  f.used = strtoll(out.c_str(), &end, 10);
  f.avail = strtoll(end, nullptr, 10);
  return f;
}

// The names ending in ".shr" in dir, one per line.
inline std::string ShredFiles(const std::string& dir) {
  std::string out;
  RunShell("find '" + dir + "' -name '*.shr'", &out);
  return out;
}

}  // namespace zqtest
