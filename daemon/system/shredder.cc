// The free-space shredder.
#include "daemon/system/shredder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/system/fsspace.h"
#include "daemon/system/mounttab.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/paths.h"

namespace {

// Overwrites free space by filling file systems with files whose names are removed right after
// creation; the space returns when the descriptors close. shredder takes directories from the
// mount table and forks a worker, which forks one process per directory to run shred_filesystem.
// Success or failure travels back up as exit statuses. During a fill, the SIGXFSZ handler just
// sets flags, which the write loop logs and evaluates.
constexpr int kDeviceCompare = 8;             // characters of the device that name the disk
constexpr double kKeepFactor = 0.9963;        // leaves about 0.37 % of the free space
constexpr uint64_t kTwoGigabytes = 65536;     // clusters
constexpr uint64_t kProgressClusters = 3200;  // 100 MB
// Follows kShredCluster, whereas the two counts above are fixed and match their sizes at 32768
// bytes a cluster: 65536 of them are 2 GB and 3200 are 100 MB.
constexpr uint64_t kClustersPerMb = 1048576 / kShredCluster;
constexpr int kFailureStatus = 255;           // exit(-1)

// Counts every file and every process made, for distinct file names.
int g_shred_counter = 0;
// Set by on_sigxfsz: the current file reached the file-size limit.
volatile sig_atomic_t g_large_file = 0;
// Set by on_sigxfsz; the fill logs the trap outside the handler and clears it.
volatile sig_atomic_t g_xfsz_trap = 0;

// fsync, then close; the descriptor is gone afterwards either way.
void SyncAndClose(UniqueFd& fd, const char* directory) {
  if (!fd.valid()) return;
  // The file has no name any more, so the kernel may drop cached data at the last close without
  // writing it. The pattern reaches the disk because of this call.
  if (fsync(fd.get()) != 0) {
    int err = errno;
    log_printf(3, "shredder: fsync in %s failed: %s\n", directory, strerror(err));
  }
  fd.reset();
}

// Installs on_sigxfsz for SIGXFSZ; the destructor puts the previous action back.
class XfszHandler {
 public:
  // By default SIGXFSZ ends the process. With a handler in place, write fails with EFBIG instead
  // and the fill can go on in another file.
  XfszHandler() {
    struct sigaction sa {};
    sa.sa_handler = on_sigxfsz;
    sigemptyset(&sa.sa_mask);
    installed_ = sigaction(SIGXFSZ, &sa, &old_) == 0;
    g_xfsz_trap = 0;
  }
  ~XfszHandler() {
    if (installed_) sigaction(SIGXFSZ, &old_, nullptr);
  }
  XfszHandler(const XfszHandler&) = delete;
  XfszHandler& operator=(const XfszHandler&) = delete;

 private:
  struct sigaction old_ {};
  bool installed_ = false;
};

// The lines on_sigxfsz stands for, written from normal context.
void LogXfszTrap() {
  int signo = g_xfsz_trap;
  if (signo == 0) return;
  // Cleared before logging, so that each trap is reported once.
  g_xfsz_trap = 0;
  log_printf(1, "\nExpected trap of signal %d (SIGXFSZ)\n", signo);
  log_printf(1, "This filesystem probably does not have large file suport.\n");
}

unsigned long Megabytes(uint64_t clusters) {
  return static_cast<unsigned long>(static_cast<uint32_t>(clusters / kClustersPerMb));
}

// Creates the next shredder file in the directory and removes its name; its
// path goes into path. -1 (logged) when it cannot be created.
int OpenShredFile(const char* directory, int number, std::string* path_out) {
  ++g_shred_counter;
  char digits[64];
  snprintf(digits, sizeof digits, "%d%lu", g_shred_counter,
           static_cast<unsigned long>(static_cast<uint32_t>(time(nullptr))));
  char path[4096];
  // The counter stands in front so that it survives the cut to 8 characters: counter 3 at time
  // 1700000000 gives "31700000.shr".
  if (PathPrintf(path, sizeof path, "%s/%.8s.shr", directory, digits) != 0) {
    log_printf(1, "shredder: file name in %s too long\n", directory);
    return -1;
  }
  *path_out = path;
  log_printf(3, "File #%d - %s\n", number, path);
  // O_EXCL below would refuse a leftover file of the same name.
  if (unlink(path) != 0 && errno != ENOENT) {
    int err = errno;
    log_printf(1, "shredder: cannot remove old %s: %s\n", path, strerror(err));
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_LARGEFILE | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    log_printf(1, "shredder: cannot create %s: %s\n", path, strerror(err));
    return -1;
  }
  // From here on the descriptor alone keeps the data alive, so the space comes back even if the
  // process is killed. If the removal fails, the file is used all the same.
  if (unlink(path) != 0) {
    int err = errno;
    log_printf(1, "shredder: cannot remove %s: %s\n", path, strerror(err));
  }
  return fd;
}

// Waits for the process; its wait status, or -1 when the wait fails.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      int err = errno;
      log_printf(1, "shredder: waitpid(%d) failed: %s\n", static_cast<int>(pid), strerror(err));
      return -1;
    }
  }
  return status;
}

// The worker: one process per file system, then the wait for all of them.
// Never returns.
[[noreturn]] void RunWorker(APLIST dirs, int pattern) {
  int failed = 0;
  int running = 0;
  for (int i = 0; dirs[i] != nullptr; ++i) {
    const char* dir = static_cast<const char*>(dirs[i]);
    // Raised before the fork, so that each child inherits a different counter value.
    ++g_shred_counter;
    pid_t pid = fork();
    if (pid < 0) {
      int err = errno;
      log_printf(1, "shredder: fork for %s failed: %s\n", dir, strerror(err));
      failed = 1;
      // The other directories are still filled; the run as a whole counts as failed.
      continue;
    }
    if (pid == 0) {
      int rc = shred_filesystem(dir, pattern, fs_free_bytes(dir, kShredCluster), nullptr);
      // _exit skips exit handlers and does not flush stdio buffers inherited from the parent,
      // which could otherwise be written twice.
      _exit(rc == 0 ? 0 : kFailureStatus);
    }
    ++running;
  }
  while (running > 0) {
    int status = 0;
    pid_t pid = wait(&status);
    if (pid < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      log_printf(1, "shredder: wait failed: %s\n", strerror(err));
      failed = 1;
      break;
    }
    --running;
    // A child ended by a signal counts as failed, just like one with a nonzero status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
  }
  _exit(failed ? 1 : 0);
}

}  // namespace

// Logging is not allowed in a signal handler, so it stores two flags. g_xfsz_trap lasts until
// LogXfszTrap reports it, g_large_file until the next file is opened.
void on_sigxfsz(int signo) {
  g_large_file = 1;
  g_xfsz_trap = signo;
}

int shredder_select(int same_disk, APLIST* dirs) {
  *dirs = nullptr;
  std::string root_device;
  if (same_disk) {
    MountEntry* root = mtab_find("/");
    if (root == nullptr) {
      log_printf(1, "shredder: \"/\" is not in %s\n", mtab_path());
      return -1;
    }
    // Copied because the walk below overwrites the shared mount record.
    root_device = root->device;
  }
  APLIST list = CreateAP(8, free);
  if (list == nullptr) return -1;
  while (MountEntry* e = mtab_next()) {
    // Leaves out read-only mounts, network sources such as "host:/path", and /proc.
    if (e->read_only || strchr(e->device, ':') != nullptr || strcmp(e->directory, "/proc") == 0) continue;
    // "/dev/sda1" and "/dev/sda2" agree in their first 8 characters, "/dev/sda", and so count as
    // the same disk.
    if (same_disk && strncmp(e->device, root_device.c_str(), kDeviceCompare) != 0) continue;
    char* copy = strdup(e->directory);
    // After a successful append the list owns the copy and frees it in DestroyAP. On failure it is
    // freed here, where a null from strdup does no harm.
    if (copy == nullptr || AppendAP(&list, copy) != 0) {
      free(copy);
      // The walk stops early here; without the close, the next mtab_next would continue in the
      // middle of the table.
      mtab_close();
      DestroyAP(list);
      return -1;
    }
  }
  int n = CountAP(list);
  if (n == 0) {
    DestroyAP(list);
    return 0;
  }
  *dirs = list;
  return n;
}

int shredder(int pattern, int same_disk) {
  push_name("shredder");
  APLIST dirs = nullptr;
  int selected = shredder_select(same_disk, &dirs);
  if (selected <= 0) {
    if (selected == 0) log_printf(1, "shredder: no file system selected\n");
    pop_name();
    return -1;
  }
  ++g_shred_counter;
  // Log text still buffered at the fork would exist in both processes and could come out twice.
  FlushLog();
  pid_t pid = fork();
  // RunWorker does not return, so the lines below run in the parent alone.
  if (pid == 0) RunWorker(dirs, pattern);
  int result = -1;
  if (pid < 0) {
    int err = errno;
    log_printf(1, "shredder: fork failed: %s\n", strerror(err));
  } else {
    int status = WaitFor(pid);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) result = 0;
  }
  DestroyAP(dirs);
  pop_name();
  return result;
}

int shred_filesystem(const char* directory, int pattern, double target, ShredCount* count) {
  ShredCount done;
  XfszHandler xfsz;
  std::vector<char> buffer(kShredCluster, static_cast<char>(pattern));
  log_printf(1, "shredder(dir=%s,ptn=%d,size=%.0f,cluster=%d)\n", directory, pattern, target,
             kShredCluster);
  // Without a positive target nothing is counted, and the fill goes on until writing stops or the
  // file limit is reached.
  const bool endless = target <= 0;
  if (!endless) {
    // 100001 clusters become 100000 x 0.9963 = 99630. A target of 1 becomes 0, so a file is made
    // but nothing is written.
    target = (target - 1) * kKeepFactor;
    log_printf(1, "Using effective size of %.1f\n", target);
  }

  // The files stay open until the fill ends, since closing one would give its blocks back while
  // others are still being written.
  std::vector<UniqueFd> files;
  files.reserve(kShredMaxFiles);
  int result = 0;
  for (;;) {
    if (static_cast<int>(files.size()) == kShredMaxFiles) {
      log_printf(1, "shredder: %d files open in %s, filling ends here\n", kShredMaxFiles, directory);
      break;
    }
    std::string path;
    int fd = OpenShredFile(directory, static_cast<int>(files.size()) + 1, &path);
    if (fd < 0) {
      result = -1;
      break;
    }
    files.emplace_back(fd);
    ++done.files;
    g_large_file = 0;

    uint64_t in_file = 0;
    bool next_file = false;
    while (endless || target > 0) {
      // Counted before the write, so the target tested after a failure no longer includes the
      // failed cluster.
      if (!endless) target -= 1;
      ssize_t cc;
      do {
        cc = write(fd, buffer.data(), buffer.size());
      } while (cc < 0 && errno == EINTR);
      // Saved at once, because the logging in LogXfszTrap may change errno.
      int err = errno;
      LogXfszTrap();
      if (cc < 0) {
        log_printf(3, "zero_write_data failed (cc=%d, errno=%d,size=%.0f)\nData optimized: %lu Mb\n",
                   -1, err, target, Megabytes(in_file));
        // Another file is tried when this one hit a size limit or a counted fill has clusters
        // left. A full disk in an uncounted fill ends the work with result 0.
        next_file = err == EFBIG || g_large_file || (!endless && target > 0);
        break;
      }
      if (cc == 0) break;
      ++in_file;
      ++done.clusters;
      if (in_file == kTwoGigabytes) {
        log_printf(1, "Two gigabyte barrier broken for file #%d - %s\n", static_cast<int>(files.size()),
                   path.c_str());
      }
      if (log_level > 2 && in_file % kProgressClusters == 0) {
        log_printf(3, "Data optimized so far: %lu Mb\n", Megabytes(in_file));
      }
    }
    if (!next_file) break;
  }
  // Reached from every exit of the loop, also after a file could not be created, so what was
  // written is still synced.
  for (UniqueFd& f : files) SyncAndClose(f, directory);
  if (count != nullptr) *count = done;
  return result;
}
