// In-process screen tests: the toolkit's screen on a pseudo-terminal.
//
//   PtyScreen pty;                       // 80 x 24 pty, curses started on it
//   ScriptKeys({'\r'}, [&](int i) {      // keys for the toolkit's key reads;
//     EXPECT_EQ(pty.Row(10), ...);       // the callback sees the screen as
//   });                                  // it is when each key is read
//   ConfirmBox(&answer, "...");
//
// A helper thread drains the terminal side, so curses never blocks on a full
// pty; it never calls curses. Screen contents are read back from curses'
// own image of the terminal (curscr), attributes included. Key reads that
// need a real terminal (time-outs) skip the script: write bytes with Type().
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"

namespace uitest {

class PtyScreen {
 public:
  explicit PtyScreen(const char* term = "screen", int lines = 24, int columns = 80) {
    unsetenv("LINES");
    unsetenv("COLUMNS");
    log_level = 200;  // no log file from the toolkit's traces
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(lines);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty";
      return;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave_, &before_);
    in_ = fdopen(dup(slave_), "r");
    out_ = fdopen(dup(slave_), "w");
    drain_ = std::thread([this] { Drain(); });
    if (ScreenInitOn(in_, out_, term) != 0) ADD_FAILURE() << "ScreenInitOn";
  }

  ~PtyScreen() {
    ScreenSetKeySource(nullptr);
    ScreenRestore();
    // The streams stay open: the ended curses screen still refers to them
    // until the next screen starts (and deletes it), so they live until exit.
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  // The terminal settings before the screen started.
  const termios& before() const { return before_; }
  int slave() const { return slave_; }

  // Bytes typed at the terminal.
  void Type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE() << "Type";
  }

  // The terminal goes away: its other side is closed, so that every read
  // of the program's side fails from now on.
  void Hangup() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // Everything the program wrote to the terminal so far.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
  }

  // A row of the terminal as curses last drew it (full width).
  static std::string Row(int row) {
    WINDOW* copy = dupwin(curscr);
    std::string text(static_cast<size_t>(getmaxx(copy)) + 1, '\0');
    int n = mvwinnstr(copy, row, 0, text.data(), getmaxx(copy));
    delwin(copy);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }
  // A row with trailing blanks removed.
  static std::string Trimmed(int row) {
    std::string text = Row(row);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
  }
  // One cell of the terminal, attributes included.
  static chtype Cell(int row, int col) {
    WINDOW* copy = dupwin(curscr);
    chtype ch = mvwinch(copy, row, col);
    delwin(copy);
    return ch;
  }
  // The column where text starts on the row, or -1.
  static int ColumnOf(int row, const std::string& text) {
    size_t at = Row(row).find(text);
    return at == std::string::npos ? -1 : static_cast<int>(at);
  }
  // The text lines inside the message box on the screen (blank lines and
  // the blanks around each line left out); empty when there is no box.
  static std::vector<std::string> BoxText() {
    std::vector<std::string> lines;
    int top = RowOf("Message Box");
    for (int r = top + 1; top >= 0 && r < getmaxy(curscr); ++r) {
      std::string row = Row(r);
      size_t left = row.find_first_of("x|"), right = row.find_last_of("x|");
      if (left == std::string::npos || right <= left + 1) break;
      std::string text = row.substr(left + 1, right - left - 1);
      size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
      if (a != std::string::npos) lines.push_back(text.substr(a, b - a + 1));
    }
    return lines;
  }
  // The first row that holds the text, or -1.
  static int RowOf(const std::string& text) {
    for (int r = 0; r < getmaxy(curscr); ++r)
      if (Row(r).find(text) != std::string::npos) return r;
    return -1;
  }

 private:
  void Drain() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      output_.append(buf, static_cast<size_t>(n));
    }
  }

  int master_ = -1, slave_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  termios before_{};
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string output_;
};

// Keys for the toolkit's key reads, in order. Before each read the callback
// (when given) runs with the read's index, while the screen shows what the
// reading dialog drew. A read beyond the script fails the test and gets
// KEY_CANCEL, so that no dialog waits for ever.
struct KeyScriptState {
  std::vector<int> keys;
  std::function<void(int)> on_read;
  size_t next = 0;
};
inline KeyScriptState& Script() {
  static KeyScriptState s;
  return s;
}

inline int ScriptedKey(WINDOW*) {
  KeyScriptState& s = Script();
  int index = static_cast<int>(s.next);
  if (s.on_read) s.on_read(index);
  if (s.next >= s.keys.size()) {
    ADD_FAILURE() << "key read " << index << " beyond the script";
    ++s.next;
    return KEY_CANCEL;
  }
  return s.keys[s.next++];
}

inline void ScriptKeys(std::vector<int> keys, std::function<void(int)> on_read = {}) {
  Script().keys = std::move(keys);
  Script().on_read = std::move(on_read);
  Script().next = 0;
  ScreenSetKeySource(ScriptedKey);
}

// The number of keys the script handed out.
inline int ScriptReads() { return static_cast<int>(Script().next); }

}  // namespace uitest
