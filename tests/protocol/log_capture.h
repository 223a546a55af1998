// Captures what the logger writes during a test: the log goes to a temporary
// stream in full mode at the given level; Messages() gives the text with each
// line's time stamp and level prefix removed.
#pragma once

#include <gtest/gtest.h>
#include <regex.h>

#include <cstdio>
#include <string>

#include "runtime/logger.h"
#include "runtime/records.h"

namespace zqtest {

class LogCapture {
 public:
  explicit LogCapture(int level = 6, int dump_level = 0)
      : saved_level_(log_level), saved_screen_(log_screen_level), saved_debug_(Trov_debug) {
    log_level = level;
    log_screen_level = -1;
    log_simple = 0;
    Trov_debug = dump_level;
    stream_ = tmpfile();
    if (stream_ == nullptr) {
      ADD_FAILURE() << "tmpfile failed";
      return;
    }
    previous_ = SetLogStream(stream_);
  }
  ~LogCapture() {
    if (stream_ != nullptr) {
      if (previous_ != nullptr) {
        SetLogStream(previous_);
        fclose(stream_);
      } else {
        log_level = 200;  // close without the closing line
        close_log();
      }
    }
    log_level = saved_level_;
    log_screen_level = saved_screen_;
    Trov_debug = saved_debug_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far, as it is in the file.
  std::string Text() const { return Raw(); }
  std::string Raw() const {
    std::string text;
    if (stream_ == nullptr) return text;
    fflush(stream_);
    long end = ftell(stream_);
    rewind(stream_);
    text.resize(static_cast<size_t>(end));
    size_t got = fread(text.data(), 1, text.size(), stream_);
    text.resize(got);
    fseek(stream_, 0, SEEK_END);
    return text;
  }

  // The text with the "<time stamp> : [LOG<n>] " prefix of each line removed.
  std::string Messages() const {
    std::string raw = Raw();
    regex_t re;
    std::string out;
    if (regcomp(&re, "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+ [+-][0-9]{4} : \\[LOG[0-9]\\] ",
                REG_EXTENDED) != 0) {
      return raw;
    }
    size_t start = 0;
    while (start < raw.size()) {
      size_t nl = raw.find('\n', start);
      size_t stop = nl == std::string::npos ? raw.size() : nl + 1;
      std::string line = raw.substr(start, stop - start);
      regmatch_t m;
      if (regexec(&re, line.c_str(), 1, &m, 0) == 0) line.erase(0, static_cast<size_t>(m.rm_eo));
      out += line;
      start = stop;
    }
    regfree(&re);
    return out;
  }

 private:
  int saved_level_;
  int saved_screen_;
  int saved_debug_;
  FILE* stream_ = nullptr;
  FILE* previous_ = nullptr;
};

}  // namespace zqtest
