// A temporary stream as the process log for the life of the object, so that
// tests can read back what the code under test logged.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/logger.h"

namespace zqtest {

class LogCapture {
 public:
  explicit LogCapture(int level = 6) : saved_level_(log_level) {
    log_level = level;
    file_ = tmpfile();
    if (file_ != nullptr) SetLogStream(file_);
  }
  ~LogCapture() {
    if (file_ != nullptr) close_log();  // closes file_
    log_level = saved_level_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string Text() const {
    std::string text;
    if (file_ == nullptr) return text;
    fflush(file_);
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fileno(file_), buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  FILE* file_ = nullptr;
  int saved_level_;
};

}  // namespace zqtest
