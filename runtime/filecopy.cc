// File copies, appends and moves.
#include "runtime/filecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/process.h"
#include "runtime/tempfile.h"

namespace {

constexpr size_t kBlock = 2048;
// A new target: never writable by others, whatever the umask.
constexpr mode_t kTargetMode = 0664;

void LogFailure(const char* what, const char* name, int err) {
  log_printf(1, "CopyAppendFile: cannot %s %s: %s\n", what, name, strerror(err));
}

// The shell does the work for names the original interface handed to the
// shell; each name is one literal word, so nothing in it is expanded.
int ShellCopy(const char* source, const char* target, int append) {
  std::string command = append ? "/bin/cat -- " + ShellQuote(source) + " >> " + ShellQuote(target)
                               : "/bin/cp -- " + ShellQuote(source) + " " + ShellQuote(target);
  int status = SystemWait(command.c_str());
  if (WaitStatusCode(status) != 0) {
    log_printf(1, "CopyAppendFile: \"%s\" failed (exit code %d)\n", command.c_str(),
               WaitStatusCode(status));
    return -1;
  }
  return 0;
}

}  // namespace

int CopyAppendFile(const char* source, const char* target, int append) {
  if (source == nullptr || target == nullptr) return -1;
  // A temporary file of this process is read or written through the file
  // made, never opened again by its name (runtime/tempfile.h).
  UniqueFd in;
  UniqueFd out;
  const bool held_in = OpenHeldTempFile(source, &in);
  const bool held_out = OpenHeldTempFile(target, &out);
  if (!held_in && !held_out && strpbrk(source, "$`~") != nullptr) return ShellCopy(source, target, append);

  if (!held_in) in.reset(open(source, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    LogFailure("open", source, errno);
    return -1;
  }
  struct stat src_st;
  if (fstat(in.get(), &src_st) != 0) {
    LogFailure("examine", source, errno);
    return -1;
  }
  // Refuse a target that is the source itself before it is truncated.
  struct stat dst_st;
  const bool have_target =
      held_out ? out.valid() && fstat(out.get(), &dst_st) == 0 : stat(target, &dst_st) == 0;
  if (have_target && dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) {
    log_printf(1, "CopyAppendFile: %s and %s are the same file\n", source, target);
    return -1;
  }
  if (!held_out) {
    int flags = append ? O_WRONLY | O_APPEND | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    out.reset(open(target, flags, kTargetMode));
  } else if (out.valid() && (append ? lseek(out.get(), 0, SEEK_END) < 0 : ftruncate(out.get(), 0) != 0)) {
    out.reset();
  }
  if (out.get() < 0) {
    LogFailure("open", target, errno);
    return -1;
  }
  char* buf = static_cast<char*>(zalloc(kBlock));
  int result = 0;
  for (;;) {
    ssize_t n = read(in.get(), buf, kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogFailure("read", source, errno);
      result = -1;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out.get(), buf, static_cast<size_t>(n))) {
      if (result == 0) LogFailure("write", target, errno);
      result = -1;  // the copy goes on
    }
  }
  free(buf);
  if (out.Close() != 0 && result == 0) {
    LogFailure("close", target, errno);
    result = -1;
  }
  return result;
}

int CopyFile(const char* source, const char* target) { return CopyAppendFile(source, target, 0); }

int AppendFile(const char* source, const char* target) { return CopyAppendFile(source, target, 1); }

int MoveFile(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return -1;
  struct stat st;
  if (stat(source, &st) != 0) {
    log_printf(1, "MoveFile: cannot examine %s: %s\n", source, strerror(errno));
    return -1;
  }
  if (rename(source, target) == 0) return 0;
  int err = errno;
  log_printf(3, "MoveFile: rename %s to %s: %s; copying\n", source, target, strerror(err));
  int result = CopyFile(source, target);
  if (result == 0) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(AT_FDCWD, target, times, 0) != 0)
      log_printf(1, "MoveFile: cannot set the times of %s: %s\n", target, strerror(errno));
  }
  return result;
}
