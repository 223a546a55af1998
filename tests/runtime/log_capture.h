// Captures the log of the process under test in a temporary file, so tests
// can check the exact messages and nothing reaches the default log path.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/logger.h"

namespace zqtest {

class LogCapture {
 public:
  // Makes a temporary file the log stream and sets the file level.
  explicit LogCapture(int level = 6) {
    saved_level_ = log_level;
    log_level = level;
    file_ = tmpfile();
    if (file_ != nullptr) SetLogStream(file_);
  }
  ~LogCapture() {
    if (file_ != nullptr) close_log();  // closes file_, which is the log
    log_level = saved_level_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The message part (after "[LOGn] ") of every line logged so far, with the
  // level in front as "n|message".
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : RawLines()) {
      size_t at = line.find("[LOG");
      size_t end = line.find("] ", at == std::string::npos ? 0 : at);
      if (at == std::string::npos || end == std::string::npos) continue;
      lines.push_back(line.substr(at + 4, end - at - 4) + "|" + line.substr(end + 2));
    }
    return lines;
  }
  // True when a line "level|message" equals the text.
  bool Has(const std::string& text) const {
    for (const std::string& line : Lines())
      if (line == text) return true;
    return false;
  }
  // Number of lines whose "level|message" contains the text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  // Forgets everything logged so far.
  void Clear() {
    if (file_ == nullptr) return;
    fflush(file_);
    if (ftruncate(fileno(file_), 0) == 0) rewind(file_);
  }

 private:
  std::vector<std::string> RawLines() const {
    std::vector<std::string> lines;
    if (file_ == nullptr) return lines;
    fflush(file_);
    std::string text;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fileno(file_), buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  FILE* file_ = nullptr;
  int saved_level_ = 0;
};

}  // namespace zqtest
