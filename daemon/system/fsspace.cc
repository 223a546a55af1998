// File-system space and writability.
#include "daemon/system/fsspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "runtime/logger.h"
#include "runtime/paths.h"

namespace {

// Answers space questions from statvfs and finds out by a probe file whether a directory's file
// system takes writes. Examine fetches the figures and logs a failure, and BlockSize supplies the
// unit that turns block counts into bytes. fs_free_bytes and fs_used_bytes work in double and give
// 0 on failure, while fs_space_ok works in 128-bit integers and gives -1.
constexpr uint64_t kMinBlock = 512;
constexpr unsigned __int128 kMegabyte = 1048576;

bool Examine(const char* caller, const char* path, struct statvfs* st) {
  if (path == nullptr) return false;
  if (statvfs(path, st) != 0) {
    int err = errno;
    log_printf(4, "%s: statvfs(%s) failed: %s\n", caller, path, strerror(err));
    return false;
  }
  return true;
}

uint64_t BlockSize(const struct statvfs& st) {
  // The statvfs block counts are in units of f_frsize; f_bsize stands in when that is 0. If both
  // are 0, the minimum of 512 applies.
  uint64_t size = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  return size < kMinBlock ? kMinBlock : size;
}

}  // namespace

double fs_free_bytes(const char* path, long divisor) {
  struct statvfs st;
  if (divisor <= 0 || !Examine("fs_free_bytes", path, &st)) return 0;
  // Converting before the multiplication avoids integer overflow. For example, 1000000 free blocks
  // of 4096 bytes with divisor 32768 give 125000.
  return static_cast<double>(st.f_bfree) * static_cast<double>(BlockSize(st)) /
         static_cast<double>(divisor);
}

double fs_used_bytes(const char* path, long divisor) {
  struct statvfs st;
  if (divisor <= 0 || !Examine("fs_used_bytes", path, &st)) return 0;
  // The counts are unsigned, so a free count above the total would wrap to a huge number without
  // this test.
  uint64_t used = st.f_blocks > st.f_bfree ? st.f_blocks - st.f_bfree : 0;
  return static_cast<double>(used) * static_cast<double>(BlockSize(st)) /
         static_cast<double>(divisor);
}

// 2048 units of 512 bytes make 1048576 bytes, so 2097152 used units are 1024 megabytes.
double fs_used_mb(const char* path) { return fs_used_bytes(path, 512) / 2048; }

int same_filesystem(const char* path1, const char* path2) {
  struct statvfs a;
  struct statvfs b;
  if (!Examine("same_filesystem", path1, &a) || !Examine("same_filesystem", path2, &b)) return -1;
  return a.f_fsid == b.f_fsid ? 1 : 0;
}

int fs_space_ok(int kind, const char* path, long limit, int* same_as_root, long* free_mb) {
  struct statvfs st;
  if ((kind != kFsSpacePercent && kind != kFsSpaceMegabytes) || !Examine("fs_space_ok", path, &st)) {
    return -1;
  }
  struct statvfs root;
  // If "/" cannot be examined, it counts as a different file system rather than as a failure.
  int same = Examine("fs_space_ok", "/", &root) && root.f_fsid == st.f_fsid ? 1 : 0;
  // Exact for any block size: available bytes / 1 MiB, truncated.
  unsigned __int128 mb = static_cast<unsigned __int128>(st.f_bavail) * BlockSize(st) / kMegabyte;
  // 262144 available blocks of 4096 bytes give 1024; a result too large for long is capped instead
  // of wrapping.
  long megabytes = mb > static_cast<unsigned __int128>(LONG_MAX) ? LONG_MAX : static_cast<long>(mb);
  if (same_as_root != nullptr) *same_as_root = same;
  if (free_mb != nullptr) *free_mb = megabytes;
  if (kind == kFsSpaceMegabytes) return megabytes >= limit ? 1 : 0;
  // Decided here because the percentage below divides by f_blocks.
  if (st.f_blocks == 0) return limit <= 0 ? 1 : 0;
  // 199 available blocks of 1000 give 19, which fails a limit of 20.
  unsigned __int128 percent = static_cast<unsigned __int128>(st.f_bavail) * 100 / st.f_blocks;
  return static_cast<long long>(percent) >= limit ? 1 : 0;
}

int fs_free_percent_ok(const char* path, long limit, int* same_as_root, long* free_mb) {
  return fs_space_ok(kFsSpacePercent, path, limit, same_as_root, free_mb);
}

int fs_free_mb_ok(const char* path, long limit, int* same_as_root, long* free_mb) {
  return fs_space_ok(kFsSpaceMegabytes, path, limit, same_as_root, free_mb);
}

int dir_on_writable_fs(const char* directory) {
  struct stat st;
  if (directory == nullptr || stat(directory, &st) != 0) return 0;
  // Looks at the mode bits alone, not at who is asking: a directory of mode 0555 gives 0 even for
  // the superuser.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return 0;
  char probe[4096];
  if (PathPrintf(probe, sizeof probe, "%s/%ld._fst.", directory, static_cast<long>(time(nullptr))) != 0) {
    log_printf(3, "dir_on_writable_fs: probe name in %s too long\n", directory);
    return 1;
  }
  int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    if (unlink(probe) != 0) {
      int err = errno;
      log_printf(1, "dir_on_writable_fs: cannot remove %s: %s\n", probe, strerror(err));
    }
    return 1;
  }
  int err = errno;
  // The question is about the file system, not about permission, so failures such as EACCES or
  // ENOSPC still end in 1.
  if (err == EROFS) return 0;
  if (err == EEXIST) {
    // Someone else's file: leave it alone and ask the file system instead.
    struct statvfs fs;
    if (statvfs(directory, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return 0;
  }
  return 1;
}
