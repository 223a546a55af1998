// Captures what the logger writes during a test: the log goes to a temporary
// stream in full mode at the given level (and the packet dump level), and the
// previous log stream comes back afterwards. Raw()/Text() give the file as it
// is, Messages() the text without each line's time stamp and level prefix,
// Lines()/Has()/Count() the lines as "level|message".
#pragma once

#include <gtest/gtest.h>
#include <regex.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

  // The message part (after "[LOGn] ") of every line logged so far, with the
  // level in front as "n|message".
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = Raw();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      size_t at = line.find("[LOG");
      size_t close = line.find("] ", at == std::string::npos ? 0 : at);
      if (at == std::string::npos || close == std::string::npos) continue;
      lines.push_back(line.substr(at + 4, close - at - 4) + "|" + line.substr(close + 2));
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
    if (stream_ == nullptr) return;
    fflush(stream_);
    if (ftruncate(fileno(stream_), 0) == 0) rewind(stream_);
  }

 private:
  int saved_level_;
  int saved_screen_;
  int saved_debug_;
  FILE* stream_ = nullptr;
  FILE* previous_ = nullptr;
};

}  // namespace zqtest
