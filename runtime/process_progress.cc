// Signs that another process moves on, and the wait it is blocked in, as
// /proc shows them.
#include "runtime/process_progress.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/fd.h"
#include "runtime/processor_time.h"

namespace {

// The most descriptors of a poll, select or epoll wait that are looked at;
// a wait on more is taken as no wait for connections.
constexpr uint64_t kWaitDescriptorsMost = 65536;

// The path of /proc/<pid>/<name>.
std::string ProcPath(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// The text of /proc/<pid>/<name>, at most size - 1 bytes of it, terminated;
// false when it cannot be read or is empty.
bool ReadProcText(pid_t pid, const char* name, char* text, size_t size) {
  UniqueFd fd(open(ProcPath(pid, name).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  const ssize_t n = ReadFull(fd.get(), text, size - 1);
  if (n <= 0) return false;
  text[n] = '\0';
  return true;
}

// The system call a process is blocked in: its number and arguments.
struct BlockedCall {
  long number = -1;
  uint64_t args[6] = {};
  bool operator==(const BlockedCall& other) const {
    return number == other.number && std::equal(args, args + 6, other.args);
  }
};

// The call the process is blocked in, from /proc/<pid>/syscall ("running";
// "-1 sp pc" outside a call; else the number in decimal, then the six
// arguments, the stack and the instruction pointer in hexadecimal). False
// when it runs, is in no call, or /proc cannot tell.
bool ReadBlockedCall(pid_t pid, BlockedCall* call) {
  char text[256];
  if (!ReadProcText(pid, "syscall", text, sizeof text)) return false;
  char* end = nullptr;
  errno = 0;
  const long number = strtol(text, &end, 10);
  if (end == text || errno != 0 || number < 0) return false;
  for (uint64_t& arg : call->args) {
    const char* at = end;
    arg = strtoull(at, &end, 16);
    if (end == at || errno != 0) return false;
  }
  call->number = number;
  return true;
}

// Whether the descriptor fd of process pid is open on the file `ours`
// describes (the same device and inode).
bool SameFile(pid_t pid, uint64_t fd, const struct stat& ours) {
  if (fd > INT_MAX) return false;
  struct stat theirs {};
  return stat(ProcPath(pid, ("fd/" + std::to_string(fd)).c_str()).c_str(), &theirs) == 0 &&
         theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

// Reads n bytes at address of the memory of a process (its /proc/<pid>/mem,
// open on memory); false when they cannot all be read.
bool ReadMemory(const UniqueFd& memory, uint64_t address, void* out, size_t n) {
  if (!memory || address > static_cast<uint64_t>(INT64_MAX) - n) return false;
  return pread(memory.get(), out, n, static_cast<off_t>(address)) == static_cast<ssize_t>(n);
}

UniqueFd OpenMemory(pid_t pid) { return UniqueFd(open(ProcPath(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC)); }

// The kernel's record of a polled descriptor, as the other process holds it.
static_assert(sizeof(pollfd) == 8, "a pollfd is a 32-bit descriptor and two 16-bit event sets");

// poll and ppoll: whether the array of count pollfd at address names the
// file for reading.
bool PollNames(pid_t pid, uint64_t address, uint64_t count, const struct stat& ours) {
  if (count == 0 || count > kWaitDescriptorsMost) return false;
  const UniqueFd memory = OpenMemory(pid);
  std::vector<pollfd> fds(64);
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(fds.size(), count - done));
    if (!ReadMemory(memory, address + done * sizeof(pollfd), fds.data(), n * sizeof(pollfd))) return false;
    for (size_t i = 0; i < n; ++i)
      if (fds[i].fd >= 0 && (fds[i].events & (POLLIN | POLLRDNORM)) != 0 &&
          SameFile(pid, static_cast<uint64_t>(fds[i].fd), ours))
        return true;
    done += n;
  }
  return false;
}

// select and pselect6: whether the set of readable descriptors below count
// at address names the file.
bool SelectNames(pid_t pid, uint64_t count, uint64_t address, const struct stat& ours) {
  if (count == 0 || count > kWaitDescriptorsMost || address == 0) return false;
  constexpr uint64_t kBits = 8 * sizeof(unsigned long);
  std::vector<unsigned long> set((count + kBits - 1) / kBits);
  if (!ReadMemory(OpenMemory(pid), address, set.data(), set.size() * sizeof(unsigned long))) return false;
  for (uint64_t fd = 0; fd < count; ++fd)
    if (((set[fd / kBits] >> (fd % kBits)) & 1UL) != 0 && SameFile(pid, fd, ours)) return true;
  return false;
}

// An epoll wait: whether the epoll instance on descriptor epfd watches the
// file for reading, as its /proc/<pid>/fdinfo/<epfd> lists it ("tfd: N
// events: X ...", one line per watched descriptor; only whole lines of the
// first 64 KiB are read).
bool EpollNames(pid_t pid, uint64_t epfd, const struct stat& ours) {
  if (epfd > INT_MAX) return false;
  std::vector<char> text(64 * 1024);
  if (!ReadProcText(pid, ("fdinfo/" + std::to_string(epfd)).c_str(), text.data(), text.size())) return false;
  for (const char* line = text.data(); const char* end = strchr(line, '\n'); line = end + 1) {
    unsigned long long fd = 0;
    unsigned events = 0;
    if (strncmp(line, "tfd:", 4) == 0 && sscanf(line, "tfd: %llu events: %x", &fd, &events) == 2 &&
        (events & EPOLLIN) != 0 && SameFile(pid, fd, ours))
      return true;
  }
  return false;
}

// Whether the call names the file among the descriptors it waits on for
// reading (or accepts on).
bool WaitsOn(pid_t pid, const BlockedCall& call, const struct stat& ours) {
  const uint64_t* a = call.args;
  switch (call.number) {
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_ppoll_time64
    case SYS_ppoll_time64:
#endif
    case SYS_ppoll:
      return PollNames(pid, a[0], a[1], ours);
#if defined(SYS_select) && !defined(SYS__newselect)  // else the old select of one argument
    case SYS_select:
#endif
#ifdef SYS__newselect
    case SYS__newselect:
#endif
#ifdef SYS_pselect6_time64
    case SYS_pselect6_time64:
#endif
    case SYS_pselect6:
      return SelectNames(pid, a[0], a[1], ours);
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
#endif
    case SYS_epoll_pwait:
      return EpollNames(pid, a[0], ours);
#ifdef SYS_accept
    case SYS_accept:
#endif
    case SYS_accept4:
      return SameFile(pid, a[0], ours);
    default:
      return false;
  }
}

}  // namespace

ProcessActivity ReadProcessActivity(pid_t pid) {
  ProcessActivity a;
  if (pid <= 0) return a;
  char text[1024];
  if (!ReadProcText(pid, "stat", text, sizeof text)) return a;
  // "pid (comm) state ppid ...": the name may hold anything, parentheses
  // and spaces included, so the fields are counted after its last ')'.
  const char* rest = strrchr(text, ')');
  if (rest == nullptr || rest[1] != ' ' || rest[2] == '\0') return a;
  a.state = rest[2];
  // Fields 3 (the state) to 15 (stime), each followed by one space.
  const char* p = rest + 2;
  uint64_t field[16] = {};
  for (int k = 3; k <= 15; ++k) {
    if (k > 3) {
      char* end = nullptr;
      field[k] = strtoull(p, &end, 10);
      if (end == p) return ProcessActivity{};
      p = end;
    } else {
      ++p;
    }
    if (*p != ' ') return ProcessActivity{};
    ++p;
  }
  a.cpu_ticks = field[14] + field[15];
  const ProcessorTime t = ReadProcessorTime(pid);
  if (t.known) a.processor_wait_ns = t.waited_ns;
  a.known = true;
  return a;
}

ProgressWatch::ProgressWatch(pid_t pid) : pid_(pid), last_(ReadProcessActivity(pid)) {
  if (last_.known) {
    stay_quota_ = ReadQuotaThrottle(pid_);
    stay_wait_ns_ = last_.processor_wait_ns;
  }
}

bool ProgressWatch::Moved() {
  const ProcessActivity now = ReadProcessActivity(pid_);
  if (!now.known) {
    // Gone, or /proc cannot tell: a process that is gone does not move; one
    // that /proc does not show is taken to.
    return !(pid_ > 0 && kill(pid_, 0) != 0 && errno == ESRCH);
  }
  if (last_.processor_wait_ns >= 0 && now.processor_wait_ns > last_.processor_wait_ns) {
    // It waited for a processor since the last look: the wait since the
    // stay in its group began, less what the quotas held it back meanwhile
    // (at most that wait), is the busy machine's.
    const QuotaThrottle quota = ReadQuotaThrottle(pid_);
    if (quota.known && stay_quota_.known && quota.group == stay_quota_.group && stay_wait_ns_ >= 0 &&
        now.processor_wait_ns >= stay_wait_ns_) {
      const int64_t waited = now.processor_wait_ns - stay_wait_ns_;
      const int64_t throttled = std::clamp<int64_t>(quota.throttled_ns - stay_quota_.throttled_ns, 0, waited);
      load_wait_ns_ = std::max(load_wait_ns_, counted_before_stay_ns_ + (waited - throttled));
    } else {
      // A stay begins (or the quotas cannot be read): the wait since the
      // last look counts whole.
      load_wait_ns_ += now.processor_wait_ns - last_.processor_wait_ns;
      counted_before_stay_ns_ = load_wait_ns_;
      stay_quota_ = quota;
      stay_wait_ns_ = now.processor_wait_ns;
    }
  }
  const bool moved =
      now.state == 'R' || now.state == 'D' || (last_.known && now.cpu_ticks != last_.cpu_ticks);
  last_ = now;
  return moved && now.state != 'Z' && now.state != 'X';
}

int64_t ProgressWatch::ProcessorWaitMs() const { return load_wait_ns_ / 1000000; }

Patience::Patience(pid_t other, int64_t idle_ms, int64_t most_ms, int64_t real_most_ms, int64_t now)
    : progress_(other),
      idle_ms_(idle_ms),
      most_ms_(most_ms),
      real_most_ms_(real_most_ms),
      since_(now),
      last_sign_(now) {}

int64_t Patience::Left(int64_t now) {
  if (progress_.Moved()) last_sign_ = now;
  const int64_t own_most = since_ + most_ms_ + (progress_.ProcessorWaitMs() - held_back_since_);
  return std::min({last_sign_ + idle_ms_, own_most, since_ + real_most_ms_}) - now;
}

void Patience::Renew(int64_t now) {
  since_ = last_sign_ = now;
  held_back_since_ = progress_.ProcessorWaitMs();
}

bool WaitsForConnectionsOn(pid_t pid, int listener) {
  struct stat ours {};
  BlockedCall call;
  if (pid <= 0 || fstat(listener, &ours) != 0 || !S_ISSOCK(ours.st_mode) || !ReadBlockedCall(pid, &call) ||
      !WaitsOn(pid, call, ours))
    return false;
  // Still in that call once its descriptors were read: what they were read
  // from was the wait's, not what the process put there after it.
  BlockedCall again;
  return ReadBlockedCall(pid, &again) && again == call;
}
