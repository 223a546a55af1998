// Rewriting the whole text of a locked file: a new file renamed over it, or
// the file itself with its old bytes put back on failure.
#include "runtime/locked_rewrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/file_attributes.h"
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

// Where the name of a locked file leads (ResolveName).
enum class Name {
  kFound,      // to the file itself
  kElsewhere,  // to another file, or nowhere
  kUnknown,    // cannot be told (errno)
};

// The name the kernel keeps for the file open on fd (the path it was opened
// by, every link resolved, followed through renames): true with *name set;
// false where that cannot be had (no /proc, a name too long).
bool KernelNameOf(int fd, std::string* name) {
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link, buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer || buffer[0] != '/') return false;
  name->assign(buffer, static_cast<size_t>(n));
  return true;
}

// Where path leads, every symbolic link resolved, measured against the file
// st describes (a regular file with one name, open on fd): kFound, with
// *target set to the resolved path, when it names that very file (the name
// a new file is put at); kElsewhere when it names another file or none (a
// program that takes no lock has put a file at the name, or removed it,
// since the caller locked it); kUnknown with errno set when that cannot be
// told (a resolved path too long, no memory).
Name ResolveName(const char* path, int fd, const struct stat& st, std::string* target) {
  // The quick way: the file's one name, as the kernel keeps it, where path
  // leads too.
  std::string name;
  struct stat at_name {};
  struct stat by_path {};
  if (KernelNameOf(fd, &name) && lstat(name.c_str(), &at_name) == 0 && S_ISREG(at_name.st_mode) &&
      SameFile(at_name, st) && stat(path, &by_path) == 0 && SameFile(by_path, st)) {
    *target = std::move(name);
    return Name::kFound;
  }
  auto gone = [] { return errno == ENOENT || errno == ENOTDIR ? Name::kElsewhere : Name::kUnknown; };
  std::unique_ptr<char, decltype(&free)> real(realpath(path, nullptr), free);
  if (real == nullptr) return gone();
  struct stat named {};
  if (lstat(real.get(), &named) != 0) return gone();
  if (!S_ISREG(named.st_mode)) return Name::kElsewhere;
  if (!SameFile(named, st)) {
    // On a file system whose stat and fstat disagree (see OpenLocked) the
    // file opened at the name is the file held all the same.
    UniqueFd again(open(real.get(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!again || fstat(again.get(), &opened) != 0 || !SameFile(opened, st)) return Name::kElsewhere;
  }
  target->assign(real.get());
  return Name::kFound;
}

// The folder of a resolved path ("/" kept).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Whether an error writing or syncing the new file says that the new text
// cannot be put on disk (no room, the size limit, a failing disk), which
// fails the write; any other (fsync refused with EINVAL by a file system
// that does not sync, a write refused) leaves the text to the file itself.
bool TextCannotBePut(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO; }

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

// Logs why the text goes into the file on fd itself (why, and the error
// err, when it is not 0), then writes it there (WriteInPlace).
int InPlace(const char* fn, const char* path, int fd, std::string_view old_text, std::string_view text,
            const char* why, int err) {
  if (err != 0)
    log_printf(2, "%s:%d: %s: writing %s in place: %s: %s\n", "locked_rewrite", __LINE__, fn, path, why,
               strerror(err));
  else
    log_printf(2, "%s:%d: %s: writing %s in place: %s\n", "locked_rewrite", __LINE__, fn, path, why);
  return WriteInPlace(fn, path, fd, old_text, text);
}

}  // namespace

bool LeadsToFile(const char* path, int fd) {
  struct stat named {};
  struct stat open_file {};
  return path != nullptr && stat(path, &named) == 0 && fstat(fd, &open_file) == 0 &&
         SameFile(named, open_file);
}

UniqueFd OpenLocked(const char* path, int lock, const std::function<UniqueFd()>& open_name) {
  // The file of the round before, its lock let go, held open until the next
  // file is compared with it: the number of a file that is closed, and
  // removed, may go to a newer file at once (ext4 gives it to the next file
  // made), which would then be taken for it.
  UniqueFd before;
  for (;;) {
    UniqueFd fd = open_name();
    if (!fd) return fd;
    while (flock(fd.get(), lock) != 0)
      if (errno != EINTR) return UniqueFd();
    if (LeadsToFile(path, fd.get())) return fd;
    struct stat now {};
    struct stat then {};
    if (fstat(fd.get(), &now) != 0) return UniqueFd();
    if (before && fstat(before.get(), &then) == 0 && SameFile(now, then)) return fd;
    flock(fd.get(), LOCK_UN);
    before = std::move(fd);
  }
}

int ReplaceLockedText(const char* fn, const char* path, int fd, bool by_name, std::string_view old_text,
                      std::string_view text, UniqueFd* keep, bool again) {
  if (keep != nullptr) keep->reset();
  if (text == old_text) return 0;
  // Past a file size limit every write below fails with EFBIG, and what
  // was written into the file itself is undone.
  FileSizeSignalIgnored size_limit;
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail(fn, "cannot measure", path, errno);
  if (!by_name || !S_ISREG(st.st_mode) || st.st_nlink > 1) return WriteInPlace(fn, path, fd, old_text, text);
  std::string target;
  switch (ResolveName(path, fd, st, &target)) {
    case Name::kFound:
      break;
    case Name::kElsewhere:
      if (!again) {
        log_printf(
            1, "%s:%d: %s: %s led to another file than the one locked, or to none, each time it was opened\n",
            "locked_rewrite", __LINE__, fn, path);
        return Fail(fn, "cannot write", path, ESTALE);
      }
      log_printf(2, "%s:%d: %s: %s was replaced or removed while it was locked: opening it again\n",
                 "locked_rewrite", __LINE__, fn, path);
      return 1;
    case Name::kUnknown:
      return InPlace(fn, path, fd, old_text, text, "its name cannot be resolved", errno);
  }
  // Whatever keeps a new file from being made or put at the name leaves the
  // text to be written into the file itself. A folder that keeps every name
  // made in it would keep the new file's hidden name beside the file when
  // the rename is refused.
  if (FolderKeepsNames(FolderOf(target).c_str()))
    return InPlace(fn, path, fd, old_text, text, "its folder is append-only or immutable", 0);
  ReplacementFile file;
  if (!file.Open(target.c_str(), st.st_mode & 07777)) {
    if (errno == EACCES || errno == EPERM)
      return InPlace(fn, path, fd, old_text, text, "its directory is not writable", errno);
    return InPlace(fn, path, fd, old_text, text, "no new file can be made beside it", errno);
  }
  // The new file grants no one more than the old one at any moment, also
  // where it has a hidden name beside it that others can open: it is made
  // with mode 0600 (an access control list it gets from its folder's
  // default list has no group bits, so no right, as its mask), then given
  // the old file's owner and group, then its access control list (which
  // takes away the one from the folder: until then the mode grants its
  // group nothing, and the entries of that list nothing), and only then,
  // with the text written, its mode.
  struct stat made {};
  if (fstat(file.fd(), &made) != 0)
    return InPlace(fn, path, fd, old_text, text, "no new file can be made beside it", errno);
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && !file.SetOwner(st.st_uid, st.st_gid)) {
    // EPERM is the usual answer to a user's program: not worth its text.
    return InPlace(fn, path, fd, old_text, text, "its owner or mode cannot be given to a new file",
                   errno == EPERM ? 0 : errno);
  }
  // The file's access control list, labels, flags and project, and no
  // others: a new file without them, or with its folder's default list,
  // would change who may do what with the file. Given once the owner and
  // group are the old file's: the list's entries for the owner and the
  // group grant whoever they are.
  if (!CopyFileAttributes(fd, file.fd()))
    return InPlace(fn, path, fd, old_text, text, "its attributes cannot be given to a new file", errno);
  // The new text itself that cannot be put on disk (no room, the size
  // limit, an I/O error) fails the write: the file is left as it was.
  if (!WriteAll(file.fd(), text)) {
    if (TextCannotBePut(errno)) return Fail(fn, "cannot write", path, errno);
    return InPlace(fn, path, fd, old_text, text, "the new file cannot be written", errno);
  }
  if (!file.GiveMode())
    return InPlace(fn, path, fd, old_text, text, "its mode cannot be given to a new file", errno);
  if (!file.Sync()) {
    if (TextCannotBePut(errno)) return Fail(fn, "cannot write", path, errno);
    return InPlace(fn, path, fd, old_text, text, "the new file cannot be put on disk", errno);
  }
  if (keep != nullptr && !LockExclusive(file.fd()))
    return InPlace(fn, path, fd, old_text, text, "the new file cannot be locked", errno);
  UniqueFd placed;
  if (!file.PutInPlace(keep != nullptr ? &placed : nullptr))
    return InPlace(fn, path, fd, old_text, text, "no new file can be put at its name", errno);
  if (keep != nullptr) *keep = std::move(placed);
  return 0;
}
