// A test's hold on the system calls of a child process of its own:
// - RefuseSystemCalls makes chosen calls fail with an error before they reach
//   the kernel (a seccomp filter), as a file system or a kernel that does not
//   offer them would answer: a rename refused across devices, no files
//   without a name, a failing disk under fsync;
// - TraceSystemCalls stops the child at the entry and the exit of each of its
//   system calls (ptrace), so that a test can look at the child's files
//   between any two of its steps, or change the world at a chosen step.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace zqtest {

// A system call that fails with `error`: every call of that number, or, with
// flags_arg set, only the calls whose argument flags_arg (counted from 0)
// holds every bit of flags, or, with exact set, equals flags (a command
// number, such as fcntl's).
struct RefusedCall {
  long number;
  int error;
  int flags_arg = -1;
  unsigned flags = 0;
  bool exact = false;
};

// From now until the calling process ends (a test's child: the filter cannot
// be taken back), each call in `refused` fails with its error and does
// nothing. true; false when the filter cannot be installed (or on a machine
// this does not know).
inline bool RefuseSystemCalls(const std::vector<RefusedCall>& refused) {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  std::vector<sock_filter> code;
  code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  for (const RefusedCall& call : refused) {
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const auto number = static_cast<uint32_t>(call.number);
    if (call.flags_arg < 0) {
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
    } else {
      // The low half of the argument (both machines are little-endian).
      const auto at = static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * call.flags_arg);
      code.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, static_cast<uint8_t>(call.exact ? 3 : 4)));
      code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at));
      if (!call.exact) code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, call.flags));
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.flags, 0, 1));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K,
                            SECCOMP_RET_ERRNO | (static_cast<uint32_t>(call.error) & SECCOMP_RET_DATA)));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  (void)refused;
  return false;
#endif
}

using SyscallInfo = __ptrace_syscall_info;

// Runs fn in a child process (its result the exit status) that stops at the
// entry and at the exit of each of its system calls: at_stop(pid, info) is
// called at every stop, while the child waits (info.op tells the entry from
// the exit; info.entry.nr and info.entry.args at the entry). Signals reach
// the child as they would untraced. The child's status as waitpid gives it,
// or -1 when it could not be run; the child is killed when the caller goes.
inline int TraceSystemCalls(const std::function<int()>& fn,
                            const std::function<void(pid_t, const SyscallInfo&)>& at_stop) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  intptr_t signal_on = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(signal_on)) != 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    signal_on = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) return status;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal_on = WSTOPSIG(status);
      continue;
    }
    SyscallInfo info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0)
      at_stop(pid, info);
  }
}

// The text at address `at` of a stopped child's memory, up to its NUL (at
// most 4096 bytes); empty when it cannot be read.
inline std::string ChildText(pid_t pid, uint64_t at) {
  std::string text(4096, '\0');
  iovec local{text.data(), text.size()};
  iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(at)), text.size()};
  // A read across the end of the child's mapping fails: fall back to one page.
  ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (n < 0) {
    const size_t to_page_end = 4096 - static_cast<size_t>(at % 4096);
    local.iov_len = remote.iov_len = to_page_end;
    n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  }
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

}  // namespace zqtest
