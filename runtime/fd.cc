// Owners of open descriptors and whole reads and writes.
#include "runtime/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "runtime/tempfile.h"

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  int rc = close(fd_);
  fd_ = -1;
  return rc;
}

FilePtr OpenFileStream(const char* path, const char* mode, mode_t perms) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int flags = 0;
  switch (mode[0]) {
    case 'r':
      flags = 0;
      break;
    case 'w':
      flags = O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  bool update = false;
  for (const char* m = mode + 1; *m != '\0'; ++m) {
    if (*m == '+')
      update = true;
    else if (*m == 'x')
      flags |= O_EXCL;
  }
  flags |= update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  UniqueFd fd(open(path, flags | O_CLOEXEC | O_NOCTTY, perms));
  if (!fd) return nullptr;
  const char* stream_mode = mode[0] == 'r'   ? (update ? "r+" : "r")
                            : mode[0] == 'w' ? (update ? "w+" : "w")
                                             : (update ? "a+" : "a");
  return StreamOf(std::move(fd), stream_mode);
}

FilePtr StreamOf(UniqueFd fd, const char* mode) {
  if (!fd) return nullptr;
  FILE* f = fdopen(fd.get(), mode);
  if (f == nullptr) {
    const int err = errno;
    fd.reset();
    errno = err;
    return nullptr;
  }
  fd.release();
  return FilePtr(f);
}

namespace {

// Sets SIGXFSZ's action to ignore, which drops it where it is pending
// (before, when not NULL, receives the action it had). Whether it was set.
bool IgnoreFileSizeSignal(struct sigaction* before) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGXFSZ, &ignore, before) == 0;
}

// Whether SIGXFSZ is pending for this process (false when that cannot be
// told).
bool FileSizeSignalPending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

}  // namespace

FileSizeSignalIgnored::FileSizeSignalIgnored() {
  const int saved = errno;
  // Only a blocked signal stays pending: one let through is taken as the
  // system call that raised it returns.
  sigset_t mask;
  blocked_ = sigprocmask(SIG_BLOCK, nullptr, &mask) != 0 || sigismember(&mask, SIGXFSZ) == 1;
  if (!blocked_ || !FileSizeSignalPending()) ignored_ = IgnoreFileSizeSignal(&before_);
  errno = saved;
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
  const int saved = errno;
  if (ignored_) {
    // A SIGXFSZ raised meanwhile while the caller blocks it is pending.
    if (blocked_ && FileSizeSignalPending()) IgnoreFileSizeSignal(nullptr);
    sigaction(SIGXFSZ, &before_, nullptr);
  }
  errno = saved;
}

UniqueFd CreateFresh(const char* path, mode_t mode, bool read_too) {
  // Whatever cannot be removed makes the exclusive open below fail.
  unlink(path);
  const int access = read_too ? O_RDWR : O_WRONLY;
  return UniqueFd(open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool ReplaceFileWhole(const char* path, std::string_view text, mode_t mode) {
  ReplacementFile file;
  if (!file.Open(path, mode)) return false;
  return WriteAll(file.fd(), text) && file.PutInPlace();
}

bool NamesFile(const char* path, int fd) {
  struct stat named {};
  struct stat open_file {};
  if (fd < 0 || lstat(path, &named) != 0 || fstat(fd, &open_file) != 0) return false;
  return S_ISREG(named.st_mode) && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

namespace {

// How many times OpenOwnFile looks at a name whose file comes or goes while
// it opens it before it gives up.
constexpr int kOwnFileRounds = 8;

}  // namespace

UniqueFd OpenOwnFile(const char* path, int flags, mode_t mode) {
  const int access = flags & O_ACCMODE;
  const int base = access | (flags & O_APPEND) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  // A file that appears between the two opens, or that another process
  // replaces or removes between the open and the look at it (it has no name
  // then: st_nlink 0), is looked for at the name again, a few times at most.
  int err = EEXIST;
  for (int attempt = 0; attempt < kOwnFileRounds; ++attempt) {
    // O_NONBLOCK: the open of a FIFO without a reader fails at once instead
    // of waiting; one with a reader is refused below.
    UniqueFd fd(open(path, base | O_NONBLOCK));
    if (fd.valid()) {
      struct stat st;
      if (fstat(fd.get(), &st) != 0) return UniqueFd();
      if (S_ISREG(st.st_mode) && st.st_nlink == 0) {
        err = ESTALE;
        continue;
      }
      if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        errno = EPERM;
        return UniqueFd();
      }
      const int status = fcntl(fd.get(), F_GETFL);
      if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return UniqueFd();
      return fd;
    }
    if (errno != ENOENT || (flags & O_CREAT) == 0) return UniqueFd();
    fd.reset(open(path, base | O_CREAT | O_EXCL, mode));
    if (fd.valid() || errno != EEXIST) return fd;
    err = EEXIST;
  }
  errno = err;
  return UniqueFd();
}

ssize_t WriteFull(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : static_cast<ssize_t>(done);
    }
    if (w == 0) {
      errno = EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const void* data, size_t n) {
  return WriteFull(fd, data, n) == static_cast<ssize_t>(n);
}

bool WriteAt(int fd, const void* data, size_t n, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return true;
}

ssize_t ReadFull(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : static_cast<ssize_t>(done);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

int ReadSystemNumber(const char* path, int fallback) {
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  char text[24] = "";
  const ssize_t n = fd ? ReadFull(fd.get(), text, sizeof text - 1) : -1;
  if (n <= 0) return fallback;
  text[n] = '\0';
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  if (errno != 0 || end == text || (*end != '\n' && *end != '\0') || value <= 0 || value > INT_MAX)
    return fallback;
  return static_cast<int>(value);
}

bool ReadRest(int fd, off_t offset, std::string* rest) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  rest->clear();
  if (st.st_size <= offset) return true;
  rest->resize(static_cast<size_t>(st.st_size - offset));
  size_t got = 0;
  while (got < rest->size()) {
    ssize_t r = pread(fd, rest->data() + got, rest->size() - got, offset + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;  // the file shrank meanwhile: what is there
    got += static_cast<size_t>(r);
  }
  rest->resize(got);
  return true;
}
