// A driver of the console's screens (tests/console/app/forms_driver.cc, or
// another one named) in a tmux pane: started with its options, keys sent
// only while it waits for one, its results and exit status read back.
//
//   zqtest::DriverPane pane;
//   ASSERT_TRUE(pane.Start("ZQDIR=/x", "-c ccb.ini ... restoreall"));
//   ASSERT_TRUE(pane.KeyAt("Restore All Partitions", {"F6"}));
//   EXPECT_EQ(pane.End(), 0);
//   EXPECT_EQ(pane.Results()["restoreall"], "739");
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/console/ui/demo_scenario.h"
#include "tests/support/tmpdir.h"
#include "tests/support/tmux_screen.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace zqtest {

// Bytes typed on the terminal of the process's standard input that it has
// not read yet (-1 when unknown).
inline int PendingInputOf(pid_t pid) {
  int fd = open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  int n = -1;
  if (ioctl(fd, FIONREAD, &n) != 0) n = -1;
  close(fd);
  return n;
}

// True while the process waits in read() on its standard input (not on a
// file it reads on the way).
inline bool ReadsStandardInput(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  return static_cast<bool>(in >> number >> fd) && number == std::to_string(SYS_read) && fd == "0x0";
}

// True once the process has read every key sent and waits for the next.
inline bool WaitsForAKey(pid_t pid) { return PendingInputOf(pid) == 0 && ReadsStandardInput(pid); }

class DriverPane {
 public:
  explicit DriverPane(std::string driver = "forms_driver") : driver_(std::move(driver)) {}

  // Runs "env TERM=screen ESCDELAY=25 LC_ALL=C <env> <driver> -o RESULTS
  // <args>" and waits until the driver has written its pid.
  bool Start(const std::string& env, const std::string& args) {
    std::string command = "env TERM=screen ESCDELAY=25 LC_ALL=C " + env + " " + std::string(ZQ_BINARY_DIR) +
                          "/tests/" + driver_ + " -o " + results_ + " " + args;
    if (!tm_.Start(command)) return false;
    if (!WaitUntil([this] { return Results().count("pid") > 0; })) return false;
    pid_ = std::stoi(Results()["pid"]);
    return true;
  }
  std::map<std::string, std::string> Results() const { return uitest::Results(results_); }
  std::string ResultsText() const { return ReadFile(results_); }
  // Waits for the text, then sends the keys one by one, each once the
  // driver has read everything sent before and waits for a key again (its
  // event loops drop keys typed ahead).
  bool KeyAt(const std::string& text, const std::vector<std::string>& keys) {
    bool seen = tm_.WaitFor(text);
    EXPECT_TRUE(seen) << "waiting for \"" << text << "\"; the screen:\n" << tm_.last_screen();
    if (!seen) return false;
    for (const std::string& key : keys) {
      EXPECT_TRUE(WaitUntil([this] { return WaitsForAKey(pid_); })) << text;
      tm_.SendKey(key);
    }
    return true;
  }
  // The driver's exit status (128 + signal when killed).
  int End() {
    int status = -1, signal = 0;
    EXPECT_TRUE(tm_.WaitForExit(&status, &signal, zqtest::kChildSeconds)) << tm_.last_screen();
    return signal != 0 ? 128 + signal : status;
  }
  TmuxScreen& tm() { return tm_; }

  // Bytes typed that the driver has not read yet (-1 when unknown).
  int PendingInput() const { return PendingInputOf(pid_); }

 private:
  std::string driver_;
  TempDir dir_{"pane"};
  std::string results_ = dir_.file("results");
  TmuxScreen tm_;
  int pid_ = -1;
};

}  // namespace zqtest
