// Rewriting the whole text of a locked file: a new file renamed over it, or
// the file itself with its old bytes put back on failure.
#include "runtime/locked_rewrite.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/logger.h"
#include "runtime/tempfile.h"

namespace {

// Logs why the text of path cannot be put; -1 with errno as it was.
int Fail(const char* fn, const char* what, const char* path, int err) {
  log_printf(1, "%s:%d: %s: %s %s: %s\n", "locked_rewrite", __LINE__, fn, what, path, strerror(err));
  errno = err;
  return -1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path of the file that path leads to, every symbolic link resolved, when
// that path names the very file `st` describes (a regular file): the name a
// new file is put at. false with errno set otherwise.
bool ResolvedName(const char* path, const struct stat& st, std::string* target) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path, nullptr), free);
  if (real == nullptr) return false;
  struct stat named {};
  if (lstat(real.get(), &named) != 0) return false;
  if (!S_ISREG(named.st_mode) || !SameFile(named, st)) {
    errno = ESTALE;  // the name leads to another file since it was locked
    return false;
  }
  target->assign(real.get());
  return true;
}

// Waits for an exclusive flock on fd (a new file nobody else reaches yet);
// false with errno set.
bool LockExclusive(int fd) {
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

// The text written into the file on fd itself, from the first byte that
// changes. A write that fails puts the old bytes back and the old length.
int WriteInPlace(const char* fn, const char* path, int fd, std::string_view old_text, std::string_view text) {
  const size_t at = static_cast<size_t>(
      std::mismatch(old_text.begin(), old_text.begin() + std::min(old_text.size(), text.size()), text.begin())
          .first -
      old_text.begin());
  const off_t offset = static_cast<off_t>(at);
  if (WriteAt(fd, text.substr(at), offset) &&
      (text.size() >= old_text.size() || ftruncate(fd, static_cast<off_t>(text.size())) == 0))
    return 0;
  const int err = errno;
  // Bytes the file held before need no new room, so they go back even on a
  // full file system or under a file size limit.
  if (!WriteAt(fd, old_text.substr(at), offset) || ftruncate(fd, static_cast<off_t>(old_text.size())) != 0)
    Fail(fn, "cannot put the old text back into", path, errno);
  return Fail(fn, "cannot write", path, err);
}

}  // namespace

bool LeadsToFile(const char* path, int fd) {
  struct stat named {};
  struct stat open_file {};
  return path != nullptr && stat(path, &named) == 0 && fstat(fd, &open_file) == 0 &&
         SameFile(named, open_file);
}

UniqueFd OpenLocked(const char* path, int lock, const std::function<UniqueFd()>& open_name) {
  struct stat before {};
  for (bool again = false;; again = true) {
    UniqueFd fd = open_name();
    if (!fd) return fd;
    while (flock(fd.get(), lock) != 0)
      if (errno != EINTR) return UniqueFd();
    if (LeadsToFile(path, fd.get())) return fd;
    struct stat now {};
    if (fstat(fd.get(), &now) != 0) return UniqueFd();
    if (again && SameFile(now, before)) return fd;
    before = now;
  }
}

int ReplaceLockedText(const char* fn, const char* path, int fd, bool by_name, std::string_view old_text,
                      std::string_view text, UniqueFd* keep) {
  if (keep != nullptr) keep->reset();
  if (text == old_text) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail(fn, "cannot measure", path, errno);
  if (!by_name || !S_ISREG(st.st_mode) || st.st_nlink > 1) return WriteInPlace(fn, path, fd, old_text, text);
  std::string target;
  if (!ResolvedName(path, st, &target)) return Fail(fn, "cannot find the file beside", path, errno);
  ReplacementFile file;
  if (!file.Open(target.c_str(), st.st_mode & 07777)) {
    if (errno != EACCES && errno != EPERM) return Fail(fn, "cannot make a new file beside", path, errno);
    log_printf(2, "%s:%d: %s: writing %s in place: its directory is not writable: %s\n", "locked_rewrite",
               __LINE__, fn, path, strerror(errno));
    return WriteInPlace(fn, path, fd, old_text, text);
  }
  struct stat made {};
  if (fstat(file.fd(), &made) != 0) return Fail(fn, "cannot measure the new file for", path, errno);
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && !file.SetOwner(st.st_uid, st.st_gid)) {
    if (errno != EPERM) return Fail(fn, "cannot give the owner of", path, errno);
    log_printf(2, "%s:%d: %s: writing %s in place: its owner cannot be given to a new file\n",
               "locked_rewrite", __LINE__, fn, path);
    return WriteInPlace(fn, path, fd, old_text, text);
  }
  if (!WriteAll(file.fd(), text)) return Fail(fn, "cannot write", path, errno);
  if (keep != nullptr && !LockExclusive(file.fd()))
    return Fail(fn, "cannot lock the new file for", path, errno);
  UniqueFd placed;
  if (!file.PutInPlace(keep != nullptr ? &placed : nullptr)) return Fail(fn, "cannot replace", path, errno);
  if (keep != nullptr) *keep = std::move(placed);
  return 0;
}
