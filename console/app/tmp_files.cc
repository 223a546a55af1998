// The console's files at fixed names in /tmp.
#include "console/app/tmp_files.h"

#include <unistd.h>

#include "console/app/console_log.h"
#include "console/ui/screen.h"
#include "runtime/childrun.h"

// Creates output files, runs shell commands onto their open descriptors and pages the result; the
// descriptor from creation is also what the name is checked against before display.
UniqueFd MakeTmpFile(const char* path) {
  UniqueFd fd = CreateFresh(path, 0644, true);
  if (!fd) console_log_errno(path);
  return fd;
}

int RunToFile(const std::string& command, int fd) {
  std::string shell = "sh", flag = "-c", line = command;
  char* argv[] = {shell.data(), flag.data(), line.data(), nullptr};
  childrun::Output output;
  output.fd = fd;
  return childrun::Run("/bin/sh", argv, environ, output, -1);
}

int RunIntoFile(const std::string& command, const char* path, UniqueFd* kept) {
  UniqueFd out = MakeTmpFile(path);
  if (!out) return -1;
  int status = RunToFile(command, out.get());
  // Handed over whatever the command's status was, so a caller must judge success by the status;
  // when creation fails, *kept is left untouched.
  if (kept != nullptr) *kept = std::move(out);
  return status;
}

int PageTmpFile(const char* path, int fd) {
  if (!NamesFile(path, fd)) {
    console_log(0, "%s is not the file written here: not shown\n", path);
    return -1;
  }
  return RunShellCommand((std::string("more ") + path).c_str());
}
