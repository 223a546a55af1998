// Full-screen programs under a private tmux server: start a command in a
// detached pane of a fixed size, send keys one at a time, and read back what
// the pane shows (tmux's own terminal emulator is the judge of what the
// program's output draws).
//
//   zqtest::TmuxScreen tm;                 // 80 x 24, private socket
//   ASSERT_TRUE(tm.Start(command));
//   ASSERT_TRUE(tm.WaitFor("Any Key"));    // polls capture-pane, 20 s deadline
//   tm.SendKey("Escape");
//   int status = 0, signal = 0;
//   ASSERT_TRUE(tm.WaitForExit(&status, &signal));
//
// Full-screen programs drop keys typed ahead, so send one key, then wait for
// its effect before the next. The pane runs with remain-on-exit, so the exit
// screen can be read after the program ends. Needs tmux (scripts/install-deps).
#pragma once

#include <string>
#include <vector>

#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace zqtest {

class TmuxScreen {
 public:
  // A private server (socket and configuration in a temporary directory)
  // with the status bar off, so the pane is columns x lines.
  explicit TmuxScreen(int columns = 80, int lines = 24);
  // Kills the server and everything that still runs in it.
  ~TmuxScreen();
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  // Runs the shell command line in the pane (through sh, which records its
  // exit status). False when tmux failed.
  bool Start(const std::string& command);
  // Sends one key by tmux name ("Escape", "Enter", "Tab", "Space", "C-c", "y").
  void SendKey(const std::string& key);
  // The pane's rows as text (trailing blanks removed); with escapes, the
  // attributes as SGR sequences too.
  std::vector<std::string> Capture(bool escapes = false) const;
  // Capture() joined by newlines.
  std::string Text(bool escapes = false) const;
  // One row of the last Capture (empty past the end).
  std::string Row(int row) const;
  // Polls the pane every 50 ms until it shows the text (with escapes: in
  // the capture with attributes); false after the deadline (the last screen
  // is then in last_screen()).
  bool WaitFor(const std::string& text, double seconds = kGenerousSeconds, bool escapes = false);
  // Polls until the pane no longer shows the text.
  bool WaitForGone(const std::string& text, double seconds = kGenerousSeconds);
  // Waits until the command has ended; its exit status (-1 when a signal
  // ended it), and the signal that ended it (0 when it exited).
  bool WaitForExit(int* status, int* signal, double seconds = kGenerousSeconds);
  // What the last capture showed, for failure messages.
  const std::string& last_screen() const { return last_; }
  // A path inside the server's temporary directory.
  std::string File(const std::string& name) const { return dir_.file(name); }

 private:
  std::string Tmux(const std::string& args, int* status = nullptr) const;

  TempDir dir_;
  std::string socket_;
  int columns_, lines_;
  bool started_ = false;
  mutable std::string last_;
};

}  // namespace zqtest
