// Commands and processes of the tool: the shell command runner, the tape
// inquiry, the process lookup by name and the removal of trees under /tmp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mdconfig/programs.h"
#include "mdconfig/tool_util.h"
#include "runtime/childrun.h"
#include "runtime/fd.h"
#include "runtime/memory.h"
#include "runtime/process.h"

// Runs shell commands through the shared work buffer, looks up processes and removes trees under
// /tmp. RunCommand either leaves the command to system() or captures its output through childrun;
// GetTapeInquiry uses the capturing form and passes the output to TapeInquiryText. GetPidByName
// takes its listing from RunProgram, without a shell, and PidInPsListing parses it. RemoveTmpTree
// checks the path, has EmptyDirectory clear the contents and then removes the directory itself.
extern char** environ;

namespace {

// Removes every entry of the open directory, depth first, without following
// a symbolic link: each subdirectory is opened relative to its parent with
// O_NOFOLLOW. False when something could not be removed.
bool EmptyDirectory(int dirfd) {
  // On success the stream owns dirfd, which stays usable for the calls below while the stream is
  // open. Only on failure does dirfd have to be closed by hand.
  DirPtr dir(fdopendir(dirfd));
  if (!dir) {
    close(dirfd);
    return false;
  }
  bool ok = true;
  while (struct dirent* e = readdir(dir.get())) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // This removes files and also symbolic links, without touching their targets. It fails for a
    // directory, which then goes through the steps below.
    if (unlinkat(dirfd, e->d_name, 0) == 0) continue;
    int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The order matters: a directory can be removed only once it is empty. A failure is noted in
    // ok and the loop goes on, so as much as possible is removed.
    if (sub < 0 || !EmptyDirectory(sub) || unlinkat(dirfd, e->d_name, AT_REMOVEDIR) != 0) ok = false;
  }
  return ok;
}

}  // namespace

char* RunCommand(int capture, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(g_work_buffer, kWorkBufferSize, format, ap);
  va_end(ap);
  // The command needs its own copy because g_work_buffer is reused for the result.
  std::string command = g_work_buffer;
  if (capture != 1) {
    fflush(stdout);
    int status = system(command.c_str());
    g_last_command_status = status == -1 ? -1 : WaitStatusCode(status);
    snprintf(g_work_buffer, kWorkBufferSize, "%d", g_last_command_status);
    return g_work_buffer;
  }
  if (g_quiet == 1) command += " 2>/dev/null";
  std::string output;
  char arg0[] = "sh";
  char arg1[] = "-c";
  char* argv[] = {arg0, arg1, command.data(), nullptr};
  childrun::Output out;
  out.text = &output;
  // One byte less than the buffer, which leaves room for the terminating NUL after the memcpy
  // below.
  out.max_text = kWorkBufferSize - 1;
  fflush(stdout);
  int status = childrun::Run("/bin/sh", argv, environ, out, -1);
  // Cleared before the status test, so that a command that could not be started returns "" and not
  // its own text.
  g_work_buffer[0] = '\0';
  if (status == -1) {
    perror("command");
    return g_work_buffer;
  }
  g_last_command_status = WaitStatusCode(status);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  memcpy(g_work_buffer, output.data(), output.size());
  g_work_buffer[output.size()] = '\0';
  return g_work_buffer;
}

std::string TapeInquiryText(const std::string& output) {
  size_t at = output.find("SCSI Tape drive");
  if (at == std::string::npos) return std::string();
  size_t colon = output.find(':', at);
  if (colon == std::string::npos) return std::string();
  size_t start = output.find_first_not_of(" \t", colon + 1);
  if (start == std::string::npos) return std::string();
  // When nothing follows the colon, start is at the newline itself, the line is empty and the
  // result is "". For "SCSI Tape drive 0: ABC \n" the line is "ABC " and the trimming leaves
  // "ABC".
  size_t end = output.find('\n', start);
  std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t last = line.find_last_not_of(" \t\r");
  line.resize(last == std::string::npos ? 0 : last + 1);
  return line;
}

const char* GetTapeInquiry(const char* device, const char* directory) {
  static char result[8192];
  // With the flag at 1 RunCommand would append " 2>/dev/null" after the "2>&1" and the error text
  // would be lost. The caller's value is put back after the call.
  unsigned char quiet = g_quiet;
  g_quiet = 0;
  std::string program = std::string(directory != nullptr ? directory : "") + "/sctape";
  std::string output =
      RunCommand(1, "%s inquiry %s 2>&1", ShellQuote(program.c_str()).c_str(), ShellQuote(device).c_str());
  g_quiet = quiet;
  snprintf(result, sizeof result, "%s", TapeInquiryText(output).c_str());
  return result;
}

pid_t PidInPsListing(const std::string& listing, const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t nl = listing.find('\n', pos);
    if (nl == std::string::npos) nl = listing.size();
    std::string line = listing.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.find(name) == std::string::npos) continue;
    char* end = nullptr;
    errno = 0;
    long pid = strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || errno != 0 || pid <= 0 || pid > INT32_MAX) continue;  // the heading
    // The command column of "ps ax" is the fifth: ps itself is left out.
    std::string rest = end;
    // rest begins after the process id, so three rounds skip the terminal, state and time columns.
    // In "42 pts/0 R+ 0:00 ps ax" cmd then stands at "ps ax" and the line is passed over. The
    // comparison runs to the end of the line, so "ps axu" is not left out.
    size_t cmd = 0;
    for (int col = 0; col < 3 && cmd != std::string::npos; col++) {
      cmd = rest.find_first_not_of(" \t", cmd);
      if (cmd != std::string::npos) cmd = rest.find_first_of(" \t", cmd);
    }
    if (cmd != std::string::npos) cmd = rest.find_first_not_of(" \t", cmd);
    if (cmd != std::string::npos && rest.compare(cmd, std::string::npos, "ps ax") == 0) continue;
    return static_cast<pid_t>(pid);
  }
  return 0;
}

pid_t GetPidByName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  std::string listing;
  if (mdmodel::RunProgram({"ps", "ax"}, -1, -1, -2, &listing) != 0) return 0;
  return PidInPsListing(listing, name);
}

int RemoveTmpTree(const char* path) {
  if (path == nullptr || strncmp(path, "/tmp", 4) != 0) return -1;
  FreePtr<char> real(realpath(path, nullptr));
  // The first test looks only at the prefix, so "/tmpx" passes it. The resolved path must begin
  // with "/tmp/" and go on after it, which rules out "/tmpx", /tmp itself and a link that leads
  // elsewhere. A path that does not exist fails in realpath.
  if (!real || strncmp(real.get(), "/tmp/", 5) != 0 || real.get()[5] == '\0') return -1;
  int fd = open(real.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = EmptyDirectory(fd);
  if (rmdir(real.get()) != 0) ok = false;
  return ok ? 0 : -1;
}
