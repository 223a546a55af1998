// GetUsedSpace and the disk-size stubs.
#include "runtime/diskspace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/childrun.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/smartbuffer.h"

namespace {

// Measures the space a directory takes, by one of two routes that GetUsedSpace picks from use_du.
// One runs du as a child process and reads the total from its last output line; the other lists
// the directory, calls stat on the entries and adds up allocated blocks. The du route covers the
// whole tree and keeps fractions of a megabyte, while the stat route goes no deeper than a SIS
// subdirectory and drops fractions. Either route stores its figure only after it has succeeded, so
// the zero stored at the start stands after a failure. The last two functions measure nothing and
// hand back zeros.
constexpr const char* kSrc = "diskspace.cc";
constexpr const char* kDu = "/usr/bin/du";

// du's total for the directory, in kilobytes: 0, or -1.
int DuTotal(const char* directory, double* kilobytes) {
  log_printf(3, "%s:%d: Command used : du -s -c -- %s\n", kSrc, __LINE__, directory);
  char du[] = "du";
  char s[] = "-s";
  char c[] = "-c";
  // Ends du's options, so a directory whose name starts with '-' is still taken as a path.
  char dashes[] = "--";
  std::string dir = directory;
  char* argv[] = {du, s, c, dashes, dir.data(), nullptr};
  // A clean environment: no block-size settings change du's units.
  char lang[] = "LC_ALL=C";
  char path[] = "PATH=/usr/bin:/bin";
  char* envp[] = {lang, path, nullptr};
  std::string output;
  childrun::Output out;
  out.text = &output;
  int status = childrun::Run(kDu, argv, envp, out, -2);
  if (status == -1) {
    // errno is copied before the logger runs, since calls made while logging may change it.
    int err = errno;
    log_printf(0, "%s:%d: Failed to run %s: %s\n", kSrc, __LINE__, kDu, strerror(err));
    return -1;
  }
  // The total is du's last line: "<kilobytes>\ttotal".
  while (!output.empty() && output.back() == '\n') output.pop_back();
  // With the trailing newlines gone, the last newline left separates the total from the line
  // before: "2048\t/data\n2048\ttotal" leaves "2048\ttotal". Output of a single line has no
  // newline, and the search result npos then means start at 0.
  size_t start = output.rfind('\n');
  std::string last = output.substr(start == std::string::npos ? 0 : start + 1);
  double value = 0;
  char word[8] = "";
  // The total line decides, not the exit status: a du that ends with an error but still prints a
  // total counts as a success, and the status is only logged on failure. The limit of 7 characters
  // keeps the word and its ending NUL within word[8].
  if (sscanf(last.c_str(), "%lf %7s", &value, word) != 2 || strcmp(word, "total") != 0) {
    log_printf(0, "%s:%d: Command failed: du -s -c -- %s (status %d)\n", kSrc, __LINE__, directory,
               status);
    return -1;
  }
  log_printf(4, "%s:%d: Command succeeded.\n", kSrc, __LINE__);
  *kilobytes = value;
  return 0;
}

// Adds the allocated sizes of the regular files directly in the open
// directory to *total; notes whether it holds a "SIS" subdirectory. 0, or -1
// (logged) when a path cannot be built.
int SumFiles(DIR* d, const char* directory, unsigned long long* total, bool* has_sis) {
  QueryBuffer path;
  if (QueryBufferCreate(&path) != 0) {
    log_printf(0, "%s:%d: Failed to allocate memory to complete the request.\n", kSrc, __LINE__);
    return -1;
  }
  while (struct dirent* entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    QueryBufferClear(&path);
    QueryBufferPrintf(&path, "%s/%s", directory, entry->d_name);
    if (QueryBufferError(&path) || QueryBufferData(&path) == nullptr) {
      log_printf(0, "%s:%d: Error retrieving file path for %s\n", kSrc, __LINE__, entry->d_name);
      return -1;
    }
    struct stat st;
    // stat follows symbolic links, so a link to a regular file adds its target's size. An entry
    // that cannot be examined, such as a dangling link, is logged and left out of the sum without
    // failing the whole count.
    if (stat(QueryBufferData(&path), &st) != 0) {
      int err = errno;
      log_printf(0, "%s:%d: Failed to retrieve information about %s:%s\n", kSrc, __LINE__,
                 QueryBufferData(&path), strerror(err));
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      // st_blocks counts 512-byte units whatever the file system's own block size: 8 blocks add
      // 4096 bytes. A sparse file therefore adds less than its length.
      unsigned long long bytes = static_cast<unsigned long long>(st.st_blocks) * 512ULL;
      *total += bytes;
      log_printf(6, "%s:%d: File %s is %llu bytes, running total is %llu\n", kSrc, __LINE__,
                 QueryBufferData(&path), bytes, *total);
    } else if (S_ISDIR(st.st_mode) && has_sis != nullptr && strcmp(entry->d_name, "SIS") == 0) {
      *has_sis = true;
    }
  }
  return 0;
}

// Makes one pass over the directory and, if that pass saw a SIS subdirectory, a second one over
// it. A store that was seen but cannot be opened fails the whole call, so a partial sum is never
// reported.
int StatSpace(const char* directory, double* used) {
  DirPtr d(opendir(directory));
  if (!d) {
    int err = errno;
    log_printf(0, "%s:%d: Failed to open directory %s:%s\n", kSrc, __LINE__, directory, strerror(err));
    return -1;
  }
  unsigned long long total = 0;
  bool has_sis = false;
  if (SumFiles(d.get(), directory, &total, &has_sis) != 0) return -1;
  d.reset();

  if (has_sis) {
    QueryBuffer sis;
    if (QueryBufferCreate(&sis) != 0) {
      log_printf(0, "%s:%d: Failed to allocate memory to complete the request.\n", kSrc, __LINE__);
      return -1;
    }
    QueryBufferPrintf(&sis, "%s/SIS", directory);
    if (QueryBufferError(&sis) || QueryBufferData(&sis) == nullptr) {
      log_printf(0, "%s:%d: Error retrieving path for single instance store\n", kSrc, __LINE__);
      return -1;
    }
    DirPtr store(opendir(QueryBufferData(&sis)));
    if (!store) {
      int err = errno;
      log_printf(0, "%s:%d: Failed to open directory %s. Error = %s\n", kSrc, __LINE__,
                 QueryBufferData(&sis), strerror(err));
      return -1;
    }
    unsigned long long store_total = 0;
    // The null flag pointer turns off the search for SIS, so a SIS directory inside the store is
    // not entered.
    if (SumFiles(store.get(), QueryBufferData(&sis), &store_total, nullptr) != 0) return -1;
    log_printf(3, "%s:%d: The %s single instance store has %llu bytes of data.\n", kSrc, __LINE__,
               QueryBufferData(&sis), store_total);
    total += store_total;
  }
  *used = static_cast<double>(total >> 20);
  // The shift by 20 has already dropped the fraction: 1572864 bytes (1.5 MB) is logged and
  // returned as 1.00, and anything under 1048576 bytes as 0.
  log_printf(3, "%s:%d: Total amount of data in %s is %llu bytes (%.2lf MB)\n", kSrc, __LINE__,
             directory, total, *used);
  return 0;
}

}  // namespace

int GetUsedSpace(const char* directory, double* used, int use_du) {
  double dummy = 0;
  // A caller that passes NULL still gets the status; the figure goes to the local instead, so the
  // code below can write through used without checking.
  if (used == nullptr) used = &dummy;
  *used = 0;
  if (directory == nullptr || directory[0] == '\0') {
    log_printf(0, "%s:%d: GetUsedSpace: no directory given\n", kSrc, __LINE__);
    return -1;
  }
  if (!use_du) return StatSpace(directory, used);

  log_printf(3, "%s:%d: Checking for used space in ...%s...\n", kSrc, __LINE__, directory);
  struct stat st;
  // Refuses a path to a plain file too, which du itself would measure without complaint.
  if (stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
    log_printf(0, "%s:%d: Directory %s does not exist\n", kSrc, __LINE__, directory);
    return -1;
  }
  // Kept apart from *used because the units differ: du's 1536 kilobytes become 1.5.
  double kilobytes = 0;
  if (DuTotal(directory, &kilobytes) != 0) return -1;
  *used = kilobytes / 1024;
  return 0;
}

// The return value of 0 reads as success, so a caller cannot tell this zero from a measured one.
int GetDiskFreeSize(const char* path, uint64_t* size) {
  (void)path;
  log_printf(5, "disk free = %lf\ndisk total = %lf\n", 0.0, 0.0);
  log_printf(5, "*size = %lf\n", 0.0);
  if (size != nullptr) *size = 0;
  return 0;
}

// Either pointer may be NULL, and the other count is still cleared.
int ClearTwoCounts(const void* anything, uint64_t* a, uint64_t* b) {
  (void)anything;
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
  return 0;
}
