// Stand-ins for the outside programs of the disk configuration tool
// (testing/mdconfig/bin/zq-standin): a directory of links named after the
// programs, put first on PATH for the life of the object. Each call of a
// stand-in is recorded; its output and exit code can be set per program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/tmpdir.h"

namespace mdtest {

class StandIns {
 public:
  StandIns() : old_path_(getenv("PATH") != nullptr ? getenv("PATH") : "") {
    bin_ = dir_.file("bin");
    EXPECT_EQ(mkdir(bin_.c_str(), 0755), 0);
    setenv("ZQ_STANDIN_DIR", dir_.path().c_str(), 1);
    setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
  }
  ~StandIns() {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("ZQ_STANDIN_DIR");
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // The program `name` becomes a stand-in.
  void Add(const std::string& name) {
    std::string target = std::string(ZQ_SOURCE_DIR) + "/testing/mdconfig/bin/zq-standin";
    EXPECT_EQ(symlink(target.c_str(), (bin_ + "/" + name).c_str()), 0) << name;
  }
  // What the stand-in of `name` prints, and its exit code.
  void Output(const std::string& name, const std::string& text) {
    EXPECT_TRUE(zqtest::WriteFile(dir_.file(name + ".out"), text));
  }
  void Exit(const std::string& name, int code) {
    EXPECT_TRUE(zqtest::WriteFile(dir_.file(name + ".exit"), std::to_string(code) + "\n"));
  }
  // Every call so far, one line each: "name|arg|arg".
  std::string Calls() const { return zqtest::ReadFile(dir_.file("calls")); }
  void ClearCalls() { unlink(dir_.file("calls").c_str()); }
  // What the calls of `name` read on their standard input.
  std::string Stdin(const std::string& name) const { return zqtest::ReadFile(dir_.file(name + ".stdin")); }
  const std::string& bin() const { return bin_; }

 private:
  zqtest::TempDir dir_;
  std::string bin_;
  std::string old_path_;
};

}  // namespace mdtest
