// The files named by "-zFILE=": the last one receives the number of the job
// this run submits. Every named file is removed as soon as the command line
// is read, so that whatever ends the run (a usage error, a failed
// submission, running out of memory, a signal) none of them is left holding
// an earlier run's number; the number is written once the server gave it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jobtool/xcommand.h"
#include "jobtool/zqr.h"
#include "runtime/errmsg.h"
#include "runtime/fd.h"
#include "runtime/logger.h"

namespace {

constexpr char kJobFileOption[] = "-zFILE=";

struct NamedFile {
  std::string path;
  int unremoved = 0;       // errno of the last removal that failed; 0: nothing left there
  bool directory = false;  // what could not be removed is a directory (it holds no number)
};

// The files in command-line order, each path once (at its last place).
std::vector<NamedFile> g_files;
// The file that receives the number: the last "-zFILE=" when it names one.
NamedFile* g_target = nullptr;
bool g_settled = false;

// Whether an error of unlink or lstat means that nothing stands at the path:
// it is missing, or the path goes through something that is no directory.
bool NothingThere(int err) { return err == ENOENT || err == ENOTDIR; }

// Removes the file; true when nothing is left at its path (also when nothing
// was there).
bool Remove(NamedFile* file) {
  const char* path = file->path.c_str();
  if (unlink(path) != 0 && !NothingThere(errno)) {
    // A read-only file system refuses the removal even of what is not there.
    const int err = errno;
    struct stat st;
    const bool found = lstat(path, &st) == 0;
    if (found || !NothingThere(errno)) {
      file->unremoved = err;
      file->directory = found && S_ISDIR(st.st_mode);
      return false;
    }
  }
  file->unremoved = 0;
  file->directory = false;
  return true;
}

// Says that the file could not be removed, and, unless it is a directory,
// that it may hold an earlier job's number.
void ReportUnremoved(const NamedFile& file, bool log) {
  if (log)
    log_printf(0, "SettleJobNumberFiles: cannot remove %s: %s\n", file.path.c_str(),
               strerror(file.unremoved));
  StdErrPrintf("Could not remove %s (%s)%s\n", file.path.c_str(), strerror(file.unremoved),
               file.directory ? "" : ": it may hold an earlier job's number");
}

// Settles every file: the target gets job_no when it is not 0, every other
// file (and the target without a number) is removed where its first removal
// failed; what cannot be removed is said. log: the program's log is still
// open. false only when job_no is not 0 and the target did not get it.
bool Settle(uint32_t job_no, bool log) {
  if (g_settled) return true;
  g_settled = true;
  for (NamedFile& file : g_files) {
    if (&file == g_target && job_no != 0) continue;
    if (file.unremoved == 0 || Remove(&file)) {
      if (log) log_printf(1, "SettleJobNumberFiles: removed %s\n", file.path.c_str());
      continue;
    }
    ReportUnremoved(file, log);
  }
  if (g_target == nullptr || job_no == 0) return true;
  if (WriteJobNumberFile(g_target->path, job_no)) {
    g_target->unremoved = 0;
    return true;
  }
  StdErrPrintf("Job %u was accepted, but its number could not be written to %s: %s\n",
               static_cast<unsigned>(job_no), g_target->path.c_str(), strerror(errno));
  if (g_target->unremoved != 0 && !Remove(g_target)) ReportUnremoved(*g_target, log);
  return false;
}

// An end that does not pass through the program's Finish (exit from the
// runtime when memory runs out): the log may be gone, standard error is not.
void SettleAtExit() { Settle(0, false); }

}  // namespace

void TakeJobNumberFiles(int argc, char** argv) {
  const size_t prefix = strlen(kJobFileOption);
  std::vector<std::string> named;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], kJobFileOption, prefix) == 0) named.push_back(XResolvePath(argv[i] + prefix));
  if (named.empty()) return;
  for (size_t i = 0; i < named.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < named.size() && !later; ++j) later = named[j] == named[i];
    if (!later && !named[i].empty()) g_files.push_back(NamedFile{named[i]});
  }
  // An empty value names no file: the number then goes nowhere.
  if (!named.back().empty()) g_target = &g_files.back();
  for (NamedFile& file : g_files) Remove(&file);
  atexit(SettleAtExit);
}

bool SettleJobNumberFiles(uint32_t job_no) {
  // Before the program's log is opened (the working directory unreadable)
  // there is nowhere to log to.
  return Settle(job_no, log_fname[0] != '\0');
}

bool WriteJobNumberFile(const std::string& path, uint32_t job_no) {
  const mode_t mask = umask(0);
  umask(mask);
  if (ReplaceFileWhole(path.c_str(), std::to_string(job_no) + "\n", 0644 & ~mask)) return true;
  const int err = errno;
  log_printf(0, "WriteJobNumberFile: cannot write %s: %s\n", path.c_str(), strerror(err));
  errno = err;
  return false;
}
