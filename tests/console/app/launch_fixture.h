// Fixtures of the tests that run the console's dialogs on a screen on a pty
// (tests/console/ui/pty_screen.h): scripted keys with the screen kept at
// every key read, and stand-ins for zqr and zqclientd in the installation's
// bin directory that record how they were run.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/console/ui/pty_screen.h"
#include "tests/support/tmpdir.h"
#include "tests/support/zqdir.h"

namespace zqtest {

// Words separated by NUL bytes.
inline std::vector<std::string> NulWords(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
    words.push_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  return words;
}

// The keys for the toolkit's key reads; the screen (24 rows, trailing
// blanks removed) is kept at every read.
class KeyedScreens {
 public:
  void Keys(std::vector<int> keys) {
    screens_.clear();
    uitest::ScriptKeys(std::move(keys), [this](int) {
      std::string screen;
      for (int row = 0; row < 24; ++row) screen += uitest::PtyScreen::Trimmed(row) + "\n";
      screens_.push_back(screen);
    });
  }
  // Whether a screen at a key read showed the text on one row.
  bool Seen(const std::string& text) const {
    for (const std::string& screen : screens_)
      if (screen.find(text) != std::string::npos) return true;
    return false;
  }
  // Every screen kept, for failure messages.
  std::string Screens() const {
    std::string all;
    for (const std::string& screen : screens_) all += screen + "----\n";
    return all;
  }

 private:
  std::vector<std::string> screens_;
};

// zqr and zqclientd standing in, in the installation's bin directory.
// zqr records its words (NUL-separated, its path first) and MBR_ONLY, and
// exits with the status in records/zqr.exit (default 0) or is killed by a
// signal when that says "signal". zqclientd records its words, its session
// and the targets of descriptors 0 to 2, writes its pid to
// /var/zqclientd.pid and waits until records/release exists (or the
// records go). The pid file first names the test process, so that the
// daemon counts as running.
class LaunchStandIns {
 public:
  explicit LaunchStandIns(const ZqDir& zq) : zqr_(zq.sub("bin/zqr")) {
    setenv("ZQ_TEST_RECORDS", records_.path().c_str(), 1);
    zq.AddBinScript(
        "zqr",
        "for a in \"$0\" \"$@\"; do printf '%s\\000' \"$a\"; done > \"$ZQ_TEST_RECORDS/zqr.args\"\n"
        "echo \"${MBR_ONLY-unset}\" > \"$ZQ_TEST_RECORDS/zqr.env\"\n"
        "status=$(cat \"$ZQ_TEST_RECORDS/zqr.exit\" 2>/dev/null || echo 0)\n"
        "[ \"$status\" = signal ] && kill -TERM $$\n"
        "exit $status\n");
    zq.AddBinScript("zqclientd",
                    "r=$ZQ_TEST_RECORDS\n"
                    "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$r/daemon.args\"\n"
                    "echo $$ > /var/zqclientd.pid\n"
                    "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                    "{ cut -d' ' -f6 /proc/$$/stat; echo \"$fds\"; } > \"$r/daemon.tmp\"\n"
                    "mv \"$r/daemon.tmp\" \"$r/daemon.info\"\n"
                    "while [ -d \"$r\" ] && [ ! -e \"$r/release\" ]; do sleep 0.05; done\n"
                    "rm -f /var/zqclientd.pid\n");
    WriteFile("/var/zqclientd.pid", std::to_string(getpid()) + "\n");
  }
  ~LaunchStandIns() { WriteFile(records_.file("release"), ""); }
  LaunchStandIns(const LaunchStandIns&) = delete;
  LaunchStandIns& operator=(const LaunchStandIns&) = delete;

  // The stand-in zqr's path and the words of its last run.
  const std::string& zqr() const { return zqr_; }
  std::vector<std::string> ZqrWords() const { return NulWords(ReadFile(records_.file("zqr.args"))); }
  std::string file(const std::string& name) const { return records_.file(name); }

 private:
  TempDir records_{"records"};
  std::string zqr_;
};

}  // namespace zqtest
