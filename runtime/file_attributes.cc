// What a file holds besides its bytes, owner and mode.
#include "runtime/file_attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// Whether an error says that the file system keeps no such thing at all.
bool NotKept(int err) { return err == ENOTSUP || err == ENOTTY || err == ENOSYS || err == EINVAL; }

// Rounds of a size asked and then read, where the thing read may grow
// between the two.
constexpr int kSizeRounds = 8;

// The names of the extended attributes of the file on fd that this process
// may see: empty where its file system keeps none. false with errno set.
bool AttributeNames(int fd, std::vector<std::string>* names) {
  names->clear();
  std::string list;
  for (int round = 0; round < kSizeRounds; ++round) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return NotKept(errno);
    if (size == 0) return true;
    list.resize(static_cast<size_t>(size));
    const ssize_t got = flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find('\0', at), list.size());
        if (end > at) names->push_back(list.substr(at, end - at));
        at = end + 1;
      }
      return true;
    }
    if (errno != ERANGE) return false;
  }
  errno = ERANGE;
  return false;
}

// The value of the extended attribute `name` of the file on fd: 1 with
// *value; 0 when the file has none of that name; -1 with errno set.
int AttributeValue(int fd, const std::string& name, std::string* value) {
  for (int round = 0; round < kSizeRounds; ++round) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return errno == ENODATA ? 0 : -1;
    value->resize(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return 1;
    }
    if (errno == ENODATA) return 0;
    if (errno != ERANGE) return -1;
  }
  errno = ERANGE;
  return -1;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Makes the extended attributes of the file on `to` those of the file on
// `from`: each that `to` lacks or holds with another value is given, each
// that `from` lacks is removed. A value that is the same already is not
// written (a label this process could not give, but need not).
bool CopyExtendedAttributes(int from, int to) {
  std::vector<std::string> wanted;
  std::vector<std::string> held;
  if (!AttributeNames(from, &wanted) || !AttributeNames(to, &held)) return false;
  for (const std::string& name : held)
    if (!Has(wanted, name) && fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
  std::string value;
  std::string now;
  for (const std::string& name : wanted) {
    const int got = AttributeValue(from, name, &value);
    if (got < 0) return false;
    if (got == 0) continue;  // removed since it was listed
    const int has = AttributeValue(to, name, &now);
    if (has < 0) return false;
    if (has > 0 && now == value) continue;
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

// The inode flags a new file is given to match the file it takes the place
// of: those of a regular file that change how it is stored, backed up or
// timed. The append-only and immutable flags are never given: a file that
// has them is not replaced at all.
constexpr int kCarriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                              FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                              FS_DAX_FL;

// The inode flags of the file on fd: 1 with *flags; 0 where its file system
// keeps none; -1 with errno set.
int InodeFlags(int fd, int* flags) {
  *flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, flags) == 0) return 1;
  return NotKept(errno) ? 0 : -1;
}

bool CopyInodeFlags(int from, int to) {
  int wanted = 0;
  const int got = InodeFlags(from, &wanted);
  if (got < 0) return false;
  if ((wanted & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
    errno = EPERM;
    return false;
  }
  int held = 0;
  if (InodeFlags(to, &held) < 0) return false;
  if (((wanted ^ held) & kCarriedFlags) == 0) return true;
  int flags = (held & ~kCarriedFlags) | (wanted & kCarriedFlags);
  if (ioctl(to, FS_IOC_SETFLAGS, &flags) != 0 || InodeFlags(to, &held) < 0) return false;
  // A flag the file system takes without keeping it.
  if (((wanted ^ held) & kCarriedFlags) != 0) {
    errno = EOPNOTSUPP;
    return false;
  }
  return true;
}

// Gives the file on `to` the project of the file on `from`.
bool CopyProject(int from, int to) {
  struct fsxattr wanted {};
  struct fsxattr held {};
  if (ioctl(from, FS_IOC_FSGETXATTR, &wanted) != 0) return NotKept(errno);
  if (ioctl(to, FS_IOC_FSGETXATTR, &held) != 0) return wanted.fsx_projid == 0 && NotKept(errno);
  if (held.fsx_projid == wanted.fsx_projid) return true;
  held.fsx_projid = wanted.fsx_projid;
  return ioctl(to, FS_IOC_FSSETXATTR, &held) == 0;
}

}  // namespace

bool CopyFileAttributes(int from, int to) {
  return CopyInodeFlags(from, to) && CopyProject(from, to) && CopyExtendedAttributes(from, to);
}

bool FolderKeepsNames(const char* path) {
  struct statx st {};
  if (path == nullptr || statx(AT_FDCWD, path, AT_STATX_DONT_SYNC, 0, &st) != 0) return false;
  return (st.stx_attributes & st.stx_attributes_mask & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}
