// A test's hold on the starting of processes: while a ForksRefused lives,
// fork fails in the calling thread with EAGAIN, as on a machine that has no
// process to spare, and nothing else changes for the process (files,
// sockets and the test's other threads are as before).
//
// The real user of the process becomes nobody (65534), for whom RLIMIT_NPROC
// is set to 0, and the two capabilities that lift that limit
// (CAP_SYS_RESOURCE, CAP_SYS_ADMIN) leave the calling thread's effective set;
// the effective user stays root. All of it is undone when the object goes.
// For a test that runs as root.
#pragma once

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zqtest {

class ForksRefused {
 public:
  ForksRefused() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (getrlimit(RLIMIT_NPROC, &old_limit_) != 0 || syscall(SYS_capget, &header_, old_caps_) != 0) return;
    __user_cap_data_struct caps[2] = {old_caps_[0], old_caps_[1]};
    for (const int cap : {CAP_SYS_RESOURCE, CAP_SYS_ADMIN}) caps[cap / 32].effective &= ~(1u << (cap % 32));
    const rlimit none{0, old_limit_.rlim_max};
    changed_caps_ = syscall(SYS_capset, &header_, caps) == 0;
    changed_user_ = changed_caps_ && setresuid(65534, -1, -1) == 0;
    ok_ = changed_user_ && setrlimit(RLIMIT_NPROC, &none) == 0;
  }
  ~ForksRefused() {
    setrlimit(RLIMIT_NPROC, &old_limit_);
    if (changed_user_) setresuid(0, -1, -1);
    if (changed_caps_) syscall(SYS_capset, &header_, old_caps_);
  }
  ForksRefused(const ForksRefused&) = delete;
  ForksRefused& operator=(const ForksRefused&) = delete;
  // Whether forks are refused now.
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct old_caps_[2] = {};
  rlimit old_limit_{};
  bool changed_caps_ = false;
  bool changed_user_ = false;
  bool ok_ = false;
};

}  // namespace zqtest
