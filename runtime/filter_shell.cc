// The "shell" and "shellinput" stages: a command run through /bin/sh whose
// first output replaces the text.
//
// The text never becomes part of a command line. "shell" hands it to the
// command as the positional parameter $1 (sh -c 'ARG "$1"' sh TEXT);
// "shellinput" writes it, followed by a newline, into the command's standard
// input through a pipe.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/fd.h"
#include "runtime/filter_internal.h"
#include "runtime/logger.h"
#include "runtime/memory.h"

extern char** environ;

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr size_t kCommandMax = 511;  // the longest command line of these stages
constexpr size_t kReadSize = 512;    // one read of the command's output

// A pipe whose two ends are closed on exec and when it goes out of scope.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  bool Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      log_printf(1, "RunShellStage: pipe failed: %s\n", strerror(errno));
      return false;
    }
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

// In the child: closes every descriptor above 2.
void CloseInheritedDescriptors() {
  if (close_range(3, ~0U, 0) == 0) return;
  struct rlimit limit {};
  rlim_t top = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
    top = limit.rlim_cur;
  for (rlim_t fd = 3; fd < top; ++fd) close(static_cast<int>(fd));
}

}  // namespace

namespace filter_detail {

char* RunShellStage(const FilterStage* stage, const char* text) {
  const bool input = stage->code == FILTER_SHELLINPUT;
  const std::string arg(stage->arg);
  // The text is cut where the classic command line ("%s %s\n", or
  // "echo \"%s\" | %s\n") would have reached its 511 characters.
  const size_t fixed = arg.size() + (input ? 13 : 2);
  const size_t room = fixed < kCommandMax ? kCommandMax - fixed : 0;
  const std::string value(text, strnlen(text, room));
  const std::string script = input ? arg : arg + " \"$1\"";

  // Standard input: the text on a pipe, or /dev/null.
  Pipe in;
  UniqueFd null_in;
  if (input) {
    // The text (at most 511 bytes) fits in the pipe before the child starts,
    // so the write neither blocks nor meets a closed reader.
    if (!in.Open()) return nullptr;
    if (!WriteAll(in.write.get(), value + "\n")) {
      log_printf(1, "RunShellStage: write to the command's input failed: %s\n", strerror(errno));
      return nullptr;
    }
    in.write.reset();
  } else {
    null_in.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_in.get() < 0) {
      log_printf(1, "RunShellStage: cannot open /dev/null: %s\n", strerror(errno));
      return nullptr;
    }
  }
  Pipe out;
  if (!out.Open()) return nullptr;

  const char* argv_in[] = {"sh", "-c", script.c_str(), nullptr};
  const char* argv_shell[] = {"sh", "-c", script.c_str(), "sh", value.c_str(), nullptr};
  char* const* argv = const_cast<char* const*>(input ? argv_in : argv_shell);
  const int stdin_fd = input ? in.read.get() : null_in.get();

  pid_t pid = fork();
  if (pid < 0) {
    log_printf(1, "RunShellStage: fork for %s failed: %s\n", kShell, strerror(errno));
    return nullptr;
  }
  if (pid == 0) {
    if (dup2(stdin_fd, 0) < 0 || dup2(out.write.get(), 1) < 0) _exit(127);
    CloseInheritedDescriptors();
    execve(kShell, argv, environ);
    _exit(127);
  }
  in.read.reset();
  null_in.reset();
  out.write.reset();

  char buf[kReadSize];
  ssize_t n;
  do {
    n = read(out.read.get(), buf, sizeof(buf));
  } while (n < 0 && errno == EINTR);
  out.read.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (n <= 0) return nullptr;

  // The last byte read (normally the newline) is dropped.
  const size_t len = static_cast<size_t>(n) - 1;
  char* result = static_cast<char*>(fmalloc(len + 1));
  memcpy(result, buf, len);
  result[len] = '\0';
  return result;
}

}  // namespace filter_detail
