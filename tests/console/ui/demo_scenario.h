// One scenario of the toolkit's demo driver (uitk_demo) in a tmux pane of
// its own, for screen tests in a real terminal emulator:
//
//   uitest::Scenario s("objects");         // uitk_demo -o results -l log objects
//   ASSERT_TRUE(s.See("outer screen"));    // waits for the text, else fails
//   s.Key("F3");                           // one key by tmux name
//   EXPECT_EQ(s.End(), 0);                 // exit status (128 + signal)
//   EXPECT_EQ(s.results()["outer_result"], "739");
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/tmpdir.h"
#include "tests/support/tmux_screen.h"

namespace uitest {

inline const std::string kDemo = std::string(ZQ_BINARY_DIR) + "/tests/uitk_demo";

// The driver's results ("name=value" lines).
inline std::map<std::string, std::string> Results(const std::string& path) {
  std::map<std::string, std::string> r;
  std::istringstream in(zqtest::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

class Scenario {
 public:
  explicit Scenario(const std::string& args) {
    out_ = tm_.File("results");
    log_ = tm_.File("log");
    started_ = tm_.Start("env TERM=screen ESCDELAY=25 LC_ALL=C " + kDemo + " -o " + out_ + " -l " + log_ + " " + args);
  }
  zqtest::TmuxScreen& tm() { return tm_; }
  bool started() const { return started_; }
  // Waits for the text, failing the test with the screen when it does not come.
  bool See(const std::string& text) {
    bool seen = tm_.WaitFor(text);
    EXPECT_TRUE(seen) << "waiting for \"" << text << "\"; the screen:\n" << tm_.last_screen();
    return seen;
  }
  // Waits until the text has gone, failing the test when it stays.
  bool Gone(const std::string& text) {
    bool gone = tm_.WaitForGone(text);
    EXPECT_TRUE(gone) << "waiting for \"" << text << "\" to go; the screen:\n" << tm_.last_screen();
    return gone;
  }
  void Key(const std::string& key) { tm_.SendKey(key); }
  // Waits for the end of the program; its exit status (or 128 + signal).
  int End() {
    int status = -1, signal = 0;
    EXPECT_TRUE(tm_.WaitForExit(&status, &signal)) << tm_.last_screen();
    return signal != 0 ? 128 + signal : status;
  }
  std::map<std::string, std::string> results() const { return Results(out_); }
  std::string log() const { return zqtest::ReadFile(log_); }

 private:
  zqtest::TmuxScreen tm_;
  std::string out_, log_;
  bool started_ = false;
};

}  // namespace uitest
