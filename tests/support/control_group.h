// A control group of one controller (cpu, pids, ...), made for a test and
// removed with it: the limits a machine's administrator (or a container's)
// sets on a process, as the kernel enforces them.
//
// The group is made in the hierarchy that has the controller: cgroup v2
// where the root's children may have it (the controller in the root's
// cgroup.subtree_control; the test does not change that), else the cgroup v1
// hierarchy of that controller. Inside a private mount namespace
// (testing/nsrun) the hierarchy is mounted afresh at a private directory for
// the test's life, so that the machine's mounts are only read; the group
// itself, like every control group, is the machine's: a name of its own
// beside the others, removed at the end. Needs root; where the group cannot
// be made, ok() is false and why() says why (for GTEST_SKIP).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace zqtest {

class ControlGroup {
 public:
  // A group of the controller ("cpu", "pids", ...), without limits yet.
  explicit ControlGroup(const std::string& controller) {
    if (geteuid() != 0) {
      why_ = "making a control group needs root";
      return;
    }
    Hierarchy h;
    if (!FindHierarchy(controller, &h)) {
      why_ = "no cgroup v2 hierarchy with the " + controller +
             " controller for the root's groups, nor a cgroup v1 hierarchy of it: such a limit cannot be "
             "set here";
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
        why_ = "the " + controller + " hierarchy cannot be mounted here: " + strerror(errno);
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
    v2_ = h.v2;
    ok_ = true;
  }
  // Kills what is left in the group (SIGKILL), removes it once it is empty,
  // and the private mount.
  ~ControlGroup() {
    if (!path_.empty()) {
      WaitUntil([&] {
        for (pid_t p : Members()) kill(p, SIGKILL);
        return rmdir(path_.c_str()) == 0 || errno == ENOENT;
      });
    }
    if (mounted_) umount2(mount_dir_.c_str(), MNT_DETACH);
    if (!mount_dir_.empty()) rmdir(mount_dir_.c_str());
  }
  ControlGroup(const ControlGroup&) = delete;
  ControlGroup& operator=(const ControlGroup&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // A reason of the caller's why the group is of no use (a limit that could
  // not be set): ok() turns false.
  void Fail(const std::string& why) {
    ok_ = false;
    why_ = why;
  }
  // Whether the group is of cgroup v2.
  bool v2() const { return v2_; }
  // A file of the group ("pids.max", "cpu.stat", ...).
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes the text and a newline into a file of the group; false when that
  // failed.
  bool Set(const std::string& name, const std::string& value) const {
    return WriteFile(file(name), value + "\n");
  }
  // What a file of the group holds ("" when it cannot be read).
  std::string Get(const std::string& name) const { return ReadFile(file(name)); }
  // The file a process id is written to, to move that process into the group.
  std::string procs() const { return file("cgroup.procs"); }
  // Moves the process into the group; false when that failed.
  bool Add(pid_t pid) const { return WriteFile(procs(), std::to_string(pid) + "\n"); }
  // The processes in the group now.
  std::vector<pid_t> Members() const {
    std::vector<pid_t> pids;
    std::istringstream in(ReadFile(procs()));
    for (long p; in >> p;) pids.push_back(static_cast<pid_t>(p));
    return pids;
  }

 private:
  struct Hierarchy {
    bool v2 = false;
    std::string mount_point;
    std::string controllers;  // v1: the mount's controllers ("cpu" or "cpu,cpuacct", say)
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

  // The hierarchy with the controller, from /proc/self/mountinfo ("id
  // parent dev root mount-point options [tags] - type source
  // super-options"; a mount of the whole hierarchy has the root "/").
  static bool FindHierarchy(const std::string& controller, Hierarchy* found) {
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
          if (c == controller) {
            found->v2 = true;
            found->mount_point = point;
            return true;
          }
        }
      } else if (type == "cgroup" && v1.mount_point.empty()) {
        const std::set<std::string> options = Words(super);
        if (options.count(controller) == 0) continue;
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
