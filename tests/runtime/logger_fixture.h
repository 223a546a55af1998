// Shared pieces of the logger tests: a fixture that gives each test a fresh
// logger and logs directory, a capture of standard error, file helpers.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/errmsg.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "tests/support/tmpdir.h"

namespace zqtest {

// The time stamp of every log line: "YYYY-MM-DD HH:MM:SS.mmm +hhmm".
inline constexpr const char* kStampRe =
    "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} [+-][0-9]{4}";

// Puts the logger back into its start state (no log, levels 0 and -1, full
// mode, no rotation, no rename flag, empty trace, no error procedure).
inline void ResetLogger() {
  log_level = 0;
  log_screen_level = -1;
  log_simple = 0;
  close_log();
  unsetenv("LOG_LEVEL");
  SetLogRotation(nullptr, 0, 0, 1);
  FreeLogRotation();
  SetLogRenameFlag(0);
  while (pop_name() == 0) {
  }
  g_errmsg_proc = nullptr;
  g_shell_mode = 0;
  g_logdir = nullptr;
}

// A POSIX extended regular expression, matched against whole texts.
class Regex {
 public:
  explicit Regex(const std::string& pattern) {
    ok_ = regcomp(&re_, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) == 0;
  }
  ~Regex() {
    if (ok_) regfree(&re_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  bool Matches(const std::string& text) const {
    return ok_ && regexec(&re_, text.c_str(), 0, nullptr, 0) == 0;
  }

 private:
  regex_t re_;
  bool ok_ = false;
};

// Sends file descriptor 2 into a temporary file for the life of the object.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = dup(2);
    if (file_ != nullptr) dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
    if (file_ != nullptr) fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written to standard error so far.
  std::string Text() const {
    fflush(stderr);
    std::string text;
    if (file_ == nullptr) return text;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fileno(file_), buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
};

// The lines of a text (the newline after the last line makes no empty line).
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::vector<std::string> FileLines(const std::string& path) {
  return SplitLines(ReadFile(path));
}

// The text after "[LOGn] " of a full or simple line, or "" when the line is
// not one.
inline std::string MessageOf(const std::string& line) {
  size_t at = line.find("] ");
  return at == std::string::npos ? std::string() : line.substr(at + 2);
}

// The names in a directory, without "." and "..".
inline std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  DirPtr d(opendir(dir.c_str()));
  if (!d) return names;
  while (struct dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  return names;
}

// True when both signal masks hold the same signals.
inline bool SameMask(const sigset_t& a, const sigset_t& b) {
  for (int sig = 1; sig < SIGRTMAX; ++sig) {
    if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
  }
  return true;
}

inline sigset_t CurrentMask() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

// Each test starts with a fresh logger whose g_logdir is a new temporary
// directory.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogger();
    dir_ = std::make_unique<TempDir>("zqlog");
    SetLogDir(dir_->path());
  }
  void TearDown() override {
    ResetLogger();
    g_errlog = "/var/log/vantrel-logger";
  }
  void SetLogDir(const std::string& dir) {
    logdir_.assign(dir.begin(), dir.end());
    logdir_.push_back('\0');
    g_logdir = logdir_.data();
  }
  const std::string& dir() const { return dir_->path(); }
  std::string file(const std::string& name) const { return dir_->file(name); }

 private:
  std::unique_ptr<TempDir> dir_;
  std::vector<char> logdir_;
};

}  // namespace zqtest
