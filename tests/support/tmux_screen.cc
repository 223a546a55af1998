// Full-screen programs under a private tmux server.
#include "tests/support/tmux_screen.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace zqtest {

namespace {

// Quotes a word for sh.
std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it: a'b becomes 'a'\''b'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::chrono::steady_clock::time_point Deadline(double seconds) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(seconds));
}

void Poll() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

TmuxScreen::TmuxScreen(int columns, int lines) : dir_("tmux"), columns_(columns), lines_(lines) {
  socket_ = dir_.file("socket");
  // remain-on-exit keeps the pane after the command ends, so WaitForExit can still capture the
  // final screen.
  WriteFile(dir_.file("tmux.conf"),
            "set -g remain-on-exit on\n"
            "set -g status off\n"
            "set -g default-terminal screen\n"
            "set -g history-limit 0\n");
}

TmuxScreen::~TmuxScreen() {
  // This runs before dir_ is destroyed, while the socket needed to reach the server still exists.
  if (started_) Tmux("kill-server");
}

std::string TmuxScreen::Tmux(const std::string& args, int* status) const {
  std::string out;
  // args goes to the shell as it stands, so callers quote their own words; 2>&1 puts tmux's error
  // messages into the returned text.
  int rc = RunShell("tmux -S " + Quote(socket_) + " -f " + Quote(dir_.file("tmux.conf")) + " " + args + " 2>&1",
                    &out);
  if (status != nullptr) *status = rc;
  return out;
}

bool TmuxScreen::Start(const std::string& command) {
  // The pane runs a small script that records the command's exit status
  // (128 + the signal when one ended it), so the status does not depend on
  // when tmux reaps the pane. Signals from the keyboard reach the command;
  // the script only notes them and goes on waiting.
  std::string status = dir_.file("status");
  // A status left by an earlier Start would make WaitForExit return at once with the old result.
  unlink(status.c_str());
  // The trap runs ":" rather than being empty because a child inherits ignored signals, whereas
  // caught ones return to their default in the command.
  WriteFile(dir_.file("run.sh"), "trap : INT QUIT\n" + command + "\necho $? > " + Quote(status) + "\n");
  int rc = 0;
  std::ostringstream args;
  // Quoted twice: the inner quotes are for the shell tmux starts, the outer ones for the shell of
  // RunShell.
  args << "new-session -d -s t -x " << columns_ << " -y " << lines_ << " " << Quote("sh " + Quote(dir_.file("run.sh")));
  Tmux(args.str(), &rc);
  // Set even when new-session fails, so the destructor still tries to stop a server that may have
  // come up.
  started_ = true;
  return rc == 0;
}

void TmuxScreen::SendKey(const std::string& key) {
  int status = 0;
  std::string out = Tmux("send-keys -t t " + Quote(key), &status);
  if (status != 0) fprintf(stderr, "send-keys %s: %d %s\n", key.c_str(), status, out.c_str());
}

std::vector<std::string> TmuxScreen::Capture(bool escapes) const {
  std::string text = Tmux(std::string("capture-pane -p -t t") + (escapes ? " -e" : ""));
  // Kept untrimmed for Row, which reads this snapshot and does not ask tmux again.
  last_ = text;
  std::vector<std::string> rows;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    size_t end = row.find_last_not_of(' ');
    rows.push_back(end == std::string::npos ? "" : row.substr(0, end + 1));
  }
  return rows;
}

std::string TmuxScreen::Text(bool escapes) const {
  std::string text;
  for (const std::string& row : Capture(escapes)) text += row + "\n";
  return text;
}

std::string TmuxScreen::Row(int row) const {
  std::istringstream in(last_);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i)
    if (i == row) return line;
  return "";
}

bool TmuxScreen::WaitFor(const std::string& text, double seconds, bool escapes) {
  auto until = Deadline(seconds);
  for (;;) {
    // The screen is checked before the deadline, so even a timeout of 0 gets one look.
    if (Text(escapes).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    Poll();
  }
}

bool TmuxScreen::WaitForGone(const std::string& text, double seconds) {
  auto until = Deadline(seconds);
  for (;;) {
    if (Text().find(text) == std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    Poll();
  }
}

bool TmuxScreen::WaitForExit(int* status, int* signal, double seconds) {
  auto until = Deadline(seconds);
  std::string path = dir_.file("status");
  for (;;) {
    std::string text = ReadFile(path);
    // The redirection creates the file empty before echo writes to it; the final newline shows
    // that the number is complete.
    if (!text.empty() && text.back() == '\n') {
      int st = atoi(text.c_str());
      // For example, 3 gives status 3 and signal 0, while 130 gives status -1 and signal 2.
      if (status != nullptr) *status = st > 128 ? -1 : st;
      if (signal != nullptr) *signal = st > 128 ? st - 128 : 0;
      // Refreshes last_, so that Row shows the screen as the command left it; the timeout path
      // does the same.
      Capture();
      return true;
    }
    if (std::chrono::steady_clock::now() > until) {
      Capture();
      return false;
    }
    Poll();
  }
}

}  // namespace zqtest
