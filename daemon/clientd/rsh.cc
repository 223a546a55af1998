// Request 26 "Perform": runs a program of the installation's bin directory,
// its standard output and error captured in temporary files, and answers with
// the output (status 0) or the error text (any other status). The program is
// started directly with the words of the request as its arguments; no shell
// sees the text.
#include "daemon/clientd/rsh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "runtime/childrun.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/nameguard.h"
#include "runtime/paths.h"
#include "runtime/records.h"
#include "runtime/tempfile.h"

extern char** environ;

namespace {

// The most of the program's output read back.
constexpr size_t kReadBack = 2047;

std::string InstallDirForPerform() {
  char dir[1024] = "";
  ini_get_string(Location_section, START_DIR, TrovDirectory, dir, sizeof dir, Start_location);
  if (dir[0] == '\0') return TrovDirectory;
  return dir;
}

std::string ReadBack(int fd) {
  char buf[kReadBack + 1];
  ssize_t n = pread(fd, buf, kReadBack, 0);
  if (n < 0) return {};
  buf[n] = '\0';
  return std::string(buf, strnlen(buf, static_cast<size_t>(n)));
}

}  // namespace

std::string CheckPerformText(const char* text) {
  std::vector<std::string> words = PerformWords(text);
  if (words.empty()) return "Perform refused: no program named";
  if (strpbrk(text, ";&|`$<>\n\r") != nullptr) return "Perform refused: the text holds a character that is not allowed";
  const std::string& program = words[0];
  if (program.find('/') != std::string::npos || program == "." || program == "..")
    return "Perform refused: the program must be a file of the bin directory";
  return {};
}

std::vector<std::string> PerformWords(const char* text) {
  std::vector<std::string> words;
  const char* p = text != nullptr ? text : "";
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    words.emplace_back(start, static_cast<size_t>(p - start));
  }
  return words;
}

int RSH_function(uint8_t*) {
  NameGuard guard("RSH_function");
  State.Idle_timeouts = 0;
  State.Info_watch = 0;
  const char* text = iFlds.F76_Message != nullptr ? iFlds.F76_Message : "";
  log_printf(2, "%s:%d: RSH_function\n", HERE);
  log_printf(3, "%s:%d: iFlds.F76_Message=%s\niFlds.F75_Style=%s\n", HERE, text,
             iFlds.F75_Style != nullptr ? iFlds.F75_Style : "");

  std::string refused = CheckPerformText(text);
  if (!refused.empty()) {
    log_printf(0, "%s:%d: %s: %s\n", HERE, refused.c_str(), text);
    SendNak(refused.c_str());
    return 0;
  }
  // Files of this process alone: without a name in /tmp.
  TempFile out(nullptr, "RSH_", TempFile::Reach::kDescriptor);
  TempFile err(nullptr, "RSH_", TempFile::Reach::kDescriptor);
  if (!out || !err) {
    log_printf(0, "%s:%d: cannot make the output files: %s\n", HERE, strerror(errno));
    SendNak("Perform failed: no temporary files");
    return 0;
  }
  std::vector<std::string> words = PerformWords(text);
  const std::string dir = InstallDirForPerform();
  const std::string program = dir + "/bin/" + words[0];
  log_printf(3, "%s:%d: Real command to exec: %s/bin/%s >%s 2>%s\n", HERE, dir.c_str(),
             text + strspn(text, " "), out.name(), err.name());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  SendKeepAlive(120);
  childrun::Output output;
  output.fd = out.fd();
  int status = childrun::Run(program.c_str(), argv.data(), environ, output, err.fd());
  if (status == -1) {
    int e = errno;
    log_printf(0, "%s:%d: cannot run %s: %s\n", HERE, program.c_str(), strerror(e));
    std::string message = "Unable to run " + words[0] + ": " + strerror(e);
    SendNak(message.c_str());
    return 0;
  }
  log_printf(3, "%s:%d: status %d\n", HERE, status);
  if (status == 0)
    SendAck(ReadBack(out.fd()).c_str());
  else
    SendNak(ReadBack(err.fd()).c_str());
  return 0;
}
