// A control group whose CPU quota holds its processes back, made for a test
// and removed with it: what a machine's administrator (or a container's
// limits) does to a process, as the kernel's bandwidth control does it.
//
// The group is made in the hierarchy that has the cpu controller: cgroup v2
// where the root's children may have it (cpu in the root's
// cgroup.subtree_control; the test does not change that), else the cgroup v1
// hierarchy of cpu. Inside a private mount namespace (testing/nsrun) the
// hierarchy is mounted afresh at a private directory for the test's life, so
// that the machine's mounts are only read; the group itself, like every
// control group, is the machine's: a name of its own beside the others,
// removed at the end. Needs root; where the group cannot be made, ok() is
// false and why() says why (for GTEST_SKIP).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace zqtest {

class CpuQuotaGroup {
 public:
  // A group that lets its processes run quota_us microseconds in every
  // period_us (together, on all processors).
  CpuQuotaGroup(int64_t quota_us, int64_t period_us) {
    if (geteuid() != 0) {
      why_ = "making a control group needs root";
      return;
    }
    Hierarchy h;
    if (!FindHierarchy(&h)) {
      why_ =
          "no cgroup v2 hierarchy with the cpu controller for the root's groups, nor a cgroup v1 cpu "
          "hierarchy: a CPU quota cannot be made here";
      return;
    }
    std::string base = h.mount_point;
    if (PrivateMountNamespace()) {
      char dir[] = "/tmp/zq-cgroup.XXXXXX";
      if (mkdtemp(dir) == nullptr) {
        why_ = std::string("mkdtemp: ") + strerror(errno);
        return;
      }
      mount_dir_ = dir;
      if (mount("cgroup", dir, h.v2 ? "cgroup2" : "cgroup", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                h.v2 ? nullptr : h.controllers.c_str()) != 0) {
        why_ = std::string("the cpu hierarchy cannot be mounted here: ") + strerror(errno);
        rmdir(dir);
        mount_dir_.clear();
        return;
      }
      mounted_ = true;
      base = mount_dir_;
    }
    path_ = base + "/zq-test-" + std::to_string(getpid()) + "-" + std::to_string(Serial());
    if (mkdir(path_.c_str(), 0755) != 0) {
      why_ = "cannot make the group " + path_ + ": " + strerror(errno);
      path_.clear();
      return;
    }
    const bool set = h.v2 ? WriteFile(path_ + "/cpu.max",
                                      std::to_string(quota_us) + " " + std::to_string(period_us) + "\n")
                          : WriteFile(path_ + "/cpu.cfs_period_us", std::to_string(period_us) + "\n") &&
                                WriteFile(path_ + "/cpu.cfs_quota_us", std::to_string(quota_us) + "\n");
    v2_ = h.v2;
    if (!set) {
      why_ = "the group's quota cannot be set";
      return;
    }
    ok_ = true;
  }
  // Kills what is left in the group (SIGKILL), removes it once it is empty,
  // and the private mount.
  ~CpuQuotaGroup() {
    if (!path_.empty()) {
      WaitUntil([&] {
        for (pid_t p : Members()) kill(p, SIGKILL);
        return rmdir(path_.c_str()) == 0 || errno == ENOENT;
      });
    }
    if (mounted_) umount2(mount_dir_.c_str(), MNT_DETACH);
    if (!mount_dir_.empty()) rmdir(mount_dir_.c_str());
  }
  CpuQuotaGroup(const CpuQuotaGroup&) = delete;
  CpuQuotaGroup& operator=(const CpuQuotaGroup&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // Whether the group is of cgroup v2.
  bool v2() const { return v2_; }
  // The file a process id is written to, to move that process into the group.
  std::string procs() const { return path_ + "/cgroup.procs"; }
  // Moves the process into the group; false when that failed.
  bool Add(pid_t pid) const { return WriteFile(procs(), std::to_string(pid) + "\n"); }
  // The processes in the group now.
  std::vector<pid_t> Members() const {
    std::vector<pid_t> pids;
    std::istringstream in(ReadFile(procs()));
    for (long p; in >> p;) pids.push_back(static_cast<pid_t>(p));
    return pids;
  }
  // How long the quota has held the group back so far (its cpu.stat, summed
  // over the processors), in microseconds; 0 where it cannot be read.
  int64_t ThrottledUs() const {
    std::istringstream in(ReadFile(path_ + "/cpu.stat"));
    std::string key;
    for (int64_t value; in >> key >> value;) {
      if (v2_ && key == "throttled_usec") return value;
      if (!v2_ && key == "throttled_time") return value / 1000;
    }
    return 0;
  }

 private:
  struct Hierarchy {
    bool v2 = false;
    std::string mount_point;
    std::string controllers;  // v1: the mount's controllers ("cpu" or "cpu,cpuacct")
  };

  static int Serial() {
    static int serial = 0;
    return ++serial;
  }

  // Whether this process has a mount namespace of its own (not init's).
  static bool PrivateMountNamespace() {
    struct stat own {};
    struct stat init {};
    return stat("/proc/self/ns/mnt", &own) == 0 && stat("/proc/1/ns/mnt", &init) == 0 &&
           own.st_ino != init.st_ino;
  }

  // The words of a comma-separated list.
  static std::set<std::string> Words(const std::string& list) {
    std::set<std::string> words;
    std::istringstream in(list);
    for (std::string w; std::getline(in, w, ',');) words.insert(w);
    return words;
  }

  // The hierarchy with the cpu controller, from /proc/self/mountinfo ("id
  // parent dev root mount-point options [tags] - type source super-options";
  // a mount of the whole hierarchy has the root "/").
  static bool FindHierarchy(Hierarchy* found) {
    std::set<std::string> known;  // the controllers the kernel has
    {
      std::istringstream in(ReadFile("/proc/cgroups"));
      for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') known.insert(line.substr(0, line.find_first_of(" \t")));
    }
    Hierarchy v1;
    std::istringstream in(ReadFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string id, parent, dev, root, point, word;
      words >> id >> parent >> dev >> root >> point;
      while (words >> word && word != "-") {
      }
      std::string type, source, super;
      words >> type >> source >> super;
      if (root != "/" || point.find('\\') != std::string::npos) continue;
      if (type == "cgroup2") {
        std::istringstream control(ReadFile(point + "/cgroup.subtree_control"));
        for (std::string c; control >> c;) {
          if (c == "cpu") {
            found->v2 = true;
            found->mount_point = point;
            return true;
          }
        }
      } else if (type == "cgroup" && v1.mount_point.empty()) {
        const std::set<std::string> options = Words(super);
        if (options.count("cpu") == 0) continue;
        v1.mount_point = point;
        for (const std::string& o : options) {
          if (known.count(o) == 0 && o.compare(0, 5, "name=") != 0) continue;
          v1.controllers += (v1.controllers.empty() ? "" : ",") + o;
        }
      }
    }
    if (v1.mount_point.empty()) return false;
    *found = v1;
    return true;
  }

  bool ok_ = false;
  bool v2_ = false;
  bool mounted_ = false;
  std::string why_;
  std::string mount_dir_;
  std::string path_;
};

}  // namespace zqtest
