// The console's lines of /etc/hosts.
#include "console/app/hosts_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <vector>

#include "console/app/console_log.h"
#include "runtime/fd.h"

namespace {

// The name fields of a hosts line (comment cut off, address skipped).
std::vector<std::string> NameFields(const std::string& line) {
  // Without a '#', find returns npos and substr keeps the whole line. A line that is blank or only
  // a comment yields no words, so the result is empty.
  std::istringstream words(line.substr(0, line.find('#')));
  std::vector<std::string> names;
  std::string word;
  bool address = true;
  while (words >> word) {
    if (!address) names.push_back(word);
    address = false;
  }
  return names;
}

}  // namespace

bool IsHostsAddress(const char* text) {
  // Sized for an IPv6 address, which also leaves room for the four bytes of an IPv4 one; the
  // converted bytes are thrown away.
  unsigned char binary[sizeof(in6_addr)];
  return text != nullptr && (inet_pton(AF_INET, text, binary) == 1 || inet_pton(AF_INET6, text, binary) == 1);
}

bool IsHostsName(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    // The cast matters because isspace and iscntrl are undefined for negative values, which a
    // plain char above 127 can have.
    unsigned char c = static_cast<unsigned char>(*p);
    if (isspace(c) || iscntrl(c) || c == '#') return false;
  }
  return true;
}

std::string HostsLine(const std::string& address, const std::string& name) {
  std::string line = address + "\t" + name;
  size_t dot = name.find('.');
  if (dot != std::string::npos) line.append(" ").append(name, 0, dot);
  return line + "\n";
}

int RemoveHostsLines(const char* path, std::initializer_list<std::string> names) {
  UniqueFd in(open(path, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    if (errno == ENOENT) return 0;
    console_log_errno(path);
    return -1;
  }
  std::string text;
  if (!ReadRest(in.get(), 0, &text)) {
    console_log_errno(path);
    return -1;
  }
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The end lies just past the newline, so kept lines retain it; a last line without one runs to
    // the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    start = end;
    bool ours = false;
    // Whole fields are compared, case included: "db" does not match "db.example.com", but does
    // match a short name "db" after it. One match drops the line with its other names.
    for (const std::string& field : NameFields(line))
      for (const std::string& name : names)
        if (!name.empty() && field == name) ours = true;
    if (!ours) kept += line;
  }
  std::string fresh = std::string(path) + ".new";
  UniqueFd out(open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // The order counts: the new file is complete and synced before rename puts it in place, so a
  // failure before that leaves the old file as it was.
  if (!out.valid() || !WriteAll(out.get(), kept) || fsync(out.get()) != 0 ||
      rename(fresh.c_str(), path) != 0) {
    console_log_errno(path);
    // Runs after the logging, since unlink may change errno.
    unlink(fresh.c_str());
    return -1;
  }
  return 0;
}
