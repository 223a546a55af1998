// A control group whose CPU quota holds its processes back, made for a test
// and removed with it: what a machine's administrator (or a container's
// limits) does to a process, as the kernel's bandwidth control does it. The
// group is made as every test's control group is (tests/support/
// control_group.h): in the hierarchy that has the cpu controller, mounted
// privately inside testing/nsrun; where it cannot be made, ok() is false
// and why() says why (for GTEST_SKIP).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/control_group.h"

namespace zqtest {

class CpuQuotaGroup {
 public:
  // A group that lets its processes run quota_us microseconds in every
  // period_us (together, on all processors).
  CpuQuotaGroup(int64_t quota_us, int64_t period_us) : group_("cpu") {
    if (!group_.ok()) return;
    const bool set = group_.v2()
                         ? group_.Set("cpu.max", std::to_string(quota_us) + " " + std::to_string(period_us))
                         : group_.Set("cpu.cfs_period_us", std::to_string(period_us)) &&
                               group_.Set("cpu.cfs_quota_us", std::to_string(quota_us));
    if (!set) group_.Fail("the group's quota cannot be set");
  }

  bool ok() const { return group_.ok(); }
  const std::string& why() const { return group_.why(); }
  // Whether the group is of cgroup v2.
  bool v2() const { return group_.v2(); }
  // The file a process id is written to, to move that process into the group.
  std::string procs() const { return group_.procs(); }
  // Moves the process into the group; false when that failed.
  bool Add(pid_t pid) const { return group_.Add(pid); }
  // The processes in the group now.
  std::vector<pid_t> Members() const { return group_.Members(); }
  // How long the quota has held the group back so far (its cpu.stat, summed
  // over the processors), in microseconds; 0 where it cannot be read.
  int64_t ThrottledUs() const {
    std::istringstream in(group_.Get("cpu.stat"));
    std::string key;
    for (int64_t value; in >> key >> value;) {
      if (group_.v2() && key == "throttled_usec") return value;
      if (!group_.v2() && key == "throttled_time") return value / 1000;
    }
    return 0;
  }

 private:
  ControlGroup group_;
};

}  // namespace zqtest
