// A file system that stalls when the test says so: what a program's path on
// a network file system whose server does not answer does to an exec. It
// holds one name in its root, a symbolic link to a target path, and is
// served through /dev/fuse by a thread of the test. Each look-up of the name
// is answered at once (entries and attributes are not cached, so every path
// walk asks again), except the one held (HoldNext): that stays unanswered,
// its process waiting in the kernel, until the test releases it (Release) or
// the object goes (the connection is then aborted, and the look-up fails).
// A process killed while it waits for a look-up the file system has taken
// ends only when that look-up ends: with the kill pending, it never runs
// again.
//
// Mounted at a private directory inside a private mount namespace
// (testing/nsrun); needs root and /dev/fuse. Where it cannot be made, ok()
// is false and why() says why (for GTEST_SKIP).
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fd.h"

namespace zqtest {

class StallingFs {
 public:
  // Mounts the file system with `name` in its root, a symbolic link to
  // `target`.
  StallingFs(const std::string& name, const std::string& target) : name_(name), target_(target) {
    if (geteuid() != 0) {
      why_ = "mounting a FUSE file system needs root";
      return;
    }
    device_.reset(open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!device_) {
      why_ = std::string("/dev/fuse: ") + strerror(errno);
      return;
    }
    stop_.reset(eventfd(0, EFD_CLOEXEC));
    char dir[] = "/tmp/zq-stallfs.XXXXXX";
    if (!stop_ || mkdtemp(dir) == nullptr) {
      why_ = std::string("eventfd or mkdtemp: ") + strerror(errno);
      return;
    }
    dir_ = dir;
    const std::string options =
        "fd=" + std::to_string(device_.get()) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("zqstall", dir, "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("a FUSE file system cannot be mounted here: ") + strerror(errno);
      return;
    }
    mounted_ = true;
    thread_ = std::thread([this] { Serve(); });
    ok_ = true;
  }
  // Aborts the connection (a look-up still held fails), unmounts.
  ~StallingFs() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (write(stop_.get(), &one, sizeof one) < 0) {
      }
      thread_.join();
    }
    device_.reset();
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  StallingFs(const StallingFs&) = delete;
  StallingFs& operator=(const StallingFs&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // The symbolic link's path.
  std::string path() const { return dir_ + "/" + name_; }

  // The next look-up of the name is held; the ones after it are answered.
  void HoldNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_next_ = true;
  }
  // The process whose look-up is held now (0: none is).
  pid_t HeldBy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_ != 0 ? held_pid_ : 0;
  }
  // Answers the look-up held, as every other one is answered.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ == 0) return;
    ReplyEntry(held_);
    held_ = 0;
  }
  // The look-ups of the name answered so far.
  int Answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

 private:
  static constexpr uint64_t kLinkNode = 2;

  void Reply(uint64_t unique, int error, const void* data, size_t size) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(out.size());
    header.error = -error;
    header.unique = unique;
    memcpy(out.data(), &header, sizeof header);
    if (size > 0) memcpy(out.data() + sizeof header, data, size);
    if (write(device_.get(), out.data(), out.size()) < 0) {
    }
  }

  fuse_attr Attributes(uint64_t node) const {
    fuse_attr a{};
    a.ino = node;
    if (node == FUSE_ROOT_ID) {
      a.mode = S_IFDIR | 0755;
      a.nlink = 2;
    } else {
      a.mode = S_IFLNK | 0777;
      a.nlink = 1;
      a.size = target_.size();
    }
    return a;
  }

  void ReplyEntry(uint64_t unique) {
    fuse_entry_out entry{};
    entry.nodeid = kLinkNode;
    entry.attr = Attributes(kLinkNode);
    ++answered_;
    Reply(unique, 0, &entry, sizeof entry);
  }

  // Answers the requests of the kernel until the object goes.
  void Serve() {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      pollfd p[2] = {{device_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents != 0) return;
      if (p[0].revents == 0) continue;
      const ssize_t n = read(device_.get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
      fuse_in_header in{};
      memcpy(&in, buffer.data(), sizeof in);
      const char* body = buffer.data() + sizeof in;
      const size_t body_size = static_cast<size_t>(n) - sizeof in;
      std::lock_guard<std::mutex> lock(mutex_);
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_in init{};
          memcpy(&init, body, std::min(body_size, sizeof init));
          fuse_init_out out{};
          out.major = FUSE_KERNEL_VERSION;
          out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
          out.max_readahead = init.max_readahead;
          out.max_background = 16;
          out.congestion_threshold = 12;
          out.max_write = 65536;
          out.time_gran = 1;
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP:
          if (in.nodeid != FUSE_ROOT_ID || std::string(body, strnlen(body, body_size)) != name_) {
            Reply(in.unique, ENOENT, nullptr, 0);
          } else if (hold_next_) {
            hold_next_ = false;
            held_ = in.unique;
            held_pid_ = static_cast<pid_t>(in.pid);
          } else {
            ReplyEntry(in.unique);
          }
          break;
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          out.attr = Attributes(in.nodeid);
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_READLINK:
          Reply(in.unique, 0, target_.data(), target_.size());
          break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // no answer
        default:
          Reply(in.unique, ENOSYS, nullptr, 0);
          break;
      }
    }
  }

  const std::string name_;
  const std::string target_;
  bool ok_ = false;
  bool mounted_ = false;
  std::string why_;
  std::string dir_;
  UniqueFd device_;
  UniqueFd stop_;
  std::thread thread_;
  mutable std::mutex mutex_;
  bool hold_next_ = false;
  uint64_t held_ = 0;  // the request held (0: none)
  pid_t held_pid_ = 0;
  int answered_ = 0;
};

}  // namespace zqtest
