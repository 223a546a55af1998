// Finding and running the tool's outside programs.
#include "mdconfig/programs.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mdconfig/oslayer.h"

#include "runtime/childrun.h"
#include "runtime/process.h"

// Finds outside programs and runs them from a word list, without a shell. RunProgram is the base:
// it resolves the first word through FindProgram and turns the child's wait status into an exit
// code or -1. RunToStderr, RunApplyCommand and RunCheckedApplyCommand are layers above it that add
// the flushing, the echo and log with dry run, and the failure report. FdiskShowsGpt calls
// RunProgram directly and searches the captured listing. Children get this process's environment.
extern char** environ;

namespace mdmodel {

namespace {

// True when the line ends in " GPT" in any case.
bool EndsInGpt(const std::string& line) {
  // The size test comes first: for a line shorter than four characters the pointer would lie
  // before its text. The blank is part of the match, so "type: gpt" matches and "xgpt" does not.
  return line.size() >= 4 && strncasecmp(line.c_str() + line.size() - 4, " gpt", 4) == 0;
}

}  // namespace

std::string FindProgram(const char* name) {
  if (strchr(name, '/') != nullptr) return access(name, X_OK) == 0 ? std::string(name) : std::string();
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  size_t pos = 0;
  // The bound is <= so that an empty last entry still counts. For "/bin:" pos becomes 5, equal to
  // the size, and the empty entry is searched as ".".
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(pos, colon - pos);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return file;
    pos = colon + 1;
  }
  return std::string();
}

int RunProgram(const std::vector<std::string>& words, int in_fd, int out_fd, int err_fd, std::string* text) {
  if (words.empty()) return -1;
  std::string program = FindProgram(words[0].c_str());
  if (program.empty()) return -1;
  // argv takes writable pointers, so the words are copied. The pointers lead into copies, which
  // must stay unchanged until Run returns.
  std::vector<std::string> copies(words);
  std::vector<char*> argv;
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  childrun::Output out;
  out.fd = out_fd;
  out.text = text;
  out.max_text = 1024 * 1024;
  int status = childrun::Run(program.c_str(), argv.data(), environ, out, err_fd, in_fd);
  // -1 means that there is no wait status to decode, so it is passed on as it is.
  return status == -1 ? -1 : WaitStatusCode(status);
}

int RunToStderr(const std::vector<std::string>& words, int in_fd) {
  fflush(stdout);
  fflush(stderr);
  return RunProgram(words, in_fd, STDERR_FILENO, -1);
}

int RunApplyCommand(bool dry_run, const std::vector<std::string>& words, const std::string& shown,
                    const std::string& logged) {
  if (!shown.empty()) fprintf(stderr, "%s\n", shown.c_str());
  // A dry run ends before the log and the command; its 0 also keeps ReportFailedCommand silent.
  if (dry_run) return 0;
  // The text is an argument and not the format, since a percent sign in it would be read as a
  // conversion.
  if (!logged.empty()) OSLogMessage("%s", logged.c_str());
  return RunToStderr(words, -1);
}

int ReportFailedCommand(int status, const std::vector<std::string>& words, const char* module, int line) {
  if (status == 0) return 0;
  std::string text = JoinWords(words);
  text += status == -1 ? " could not be run" : " failed with status " + std::to_string(status);
  fprintf(stderr, "%s\n", text.c_str());
  OSLogMessage("%s %d: %s", module, line, text.c_str());
  return status;
}

int RunCheckedApplyCommand(bool dry_run, const std::vector<std::string>& words, const std::string& shown,
                           const std::string& logged, const char* module, int line) {
  return ReportFailedCommand(RunApplyCommand(dry_run, words, shown, logged), words, module, line);
}

bool RefuseOptionWord(const char* op, const char* what, const char* value) {
  if (value == nullptr || value[0] != '-') return false;
  fprintf(stderr, "%s: %s %s begins with '-' and would be read as an option; nothing is run for it\n", op,
          what, value);
  OSLogMessage("%s: %s %s begins with '-' and would be read as an option; nothing is run for it", op, what,
               value);
  return true;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

int FdiskShowsGpt(const char* path) {
  if (path == nullptr) return -1;
  std::string listing;
  // Only -1 gives up here: when fdisk ends with another nonzero status, what it printed is still
  // searched.
  if (RunProgram({"fdisk", "-l", "--", path}, -1, -1, -2, &listing) == -1) return -1;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t nl = listing.find('\n', pos);
    if (nl == std::string::npos) nl = listing.size();
    if (EndsInGpt(listing.substr(pos, nl - pos))) return 1;
    pos = nl + 1;
  }
  return 0;
}

}  // namespace mdmodel
