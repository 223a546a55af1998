// Fixtures of the tests of the console's set-up and job launch: the
// installation under a throw-away directory, the machine-wide calls and the
// server operations replaced by recorders, stand-in tools found first in
// PATH, and (inside testing/nsrun) a private /dev that still has ptys.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/console_paths.h"
#include "console/app/sysops.h"
#include "tests/console/app/console_fixture.h"
#include "tests/support/tmpdir.h"
#include "tests/support/zqdir.h"

namespace zqtest {

// The installation of the boot medium in a ZqDir (g_console_zqdir names it
// while the object lives) and /proc fixtures in a directory of their own
// (g_console_proc_dir).
class ConsoleInstall {
 public:
  explicit ConsoleInstall(const std::string& master_ini = "[Configuration Options]\nIsClient=1\n")
      : zq_(master_ini) {
    g_console_zqdir = zq_.path().c_str();
    g_console_proc_dir = proc_.path().c_str();
  }
  ~ConsoleInstall() {
    g_console_zqdir = "/mount/usr/zq";
    g_console_proc_dir = "/proc";
  }
  ConsoleInstall(const ConsoleInstall&) = delete;
  ConsoleInstall& operator=(const ConsoleInstall&) = delete;

  const ZqDir& zq() const { return zq_; }
  std::string MasterIni() const { return ReadFile(zq_.master_ini()); }
  // Writes a file under the /proc fixture directory ("scsi/scsi").
  bool SetProc(const std::string& relative, const std::string& text) const {
    std::string path = proc_.file(relative);
    for (size_t slash = path.find('/', proc_.path().size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0755);
    return WriteFile(path, text);
  }
  void RemoveProc(const std::string& relative) const { unlink(proc_.file(relative).c_str()); }

 private:
  ZqDir zq_;
  TempDir proc_{"proc"};
};

// The machine-wide calls: the names through the real calls (the test's UTS
// namespace is private under nsrun) or recorded, the kernel's console level
// always recorded.
class RecordedSysOps {
 public:
  explicit RecordedSysOps(bool real_names = false) {
    ops_ = kSystemSysOps;
    if (!real_names) {
      ops_.set_host_name = [](const char* n, size_t l) { return Record("host", n, l); };
      ops_.set_domain_name = [](const char* n, size_t l) { return Record("domain", n, l); };
    }
    ops_.set_console_log_level = [](int level) {
      Calls().push_back("console-level " + std::to_string(level));
      return 0;
    };
    Calls().clear();
    g_sysops = &ops_;
  }
  ~RecordedSysOps() { g_sysops = &kSystemSysOps; }
  RecordedSysOps(const RecordedSysOps&) = delete;
  RecordedSysOps& operator=(const RecordedSysOps&) = delete;

  // "host NAME", "domain NAME", "console-level N", in the order called.
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }

 private:
  static int Record(const char* what, const char* name, size_t length) {
    Calls().push_back(std::string(what) + " " + std::string(name, length));
    return 0;
  }
  ConsoleSysOps ops_{};
};

// The server operations replaced: each call takes the next result of its
// script (the last one repeats) and is counted.
class ScriptedServer {
 public:
  ScriptedServer(std::vector<int> connects, std::vector<int> catalogs) {
    State().connects = std::move(connects);
    State().catalogs = std::move(catalogs);
    State().connect_calls = State().close_calls = State().catalog_calls = 0;
    State().hosts.clear();
    g_server_ops = &kOps;
  }
  ~ScriptedServer() { g_server_ops = &kSessionServerOps; }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  struct Record {
    std::vector<int> connects, catalogs;
    int connect_calls = 0, close_calls = 0, catalog_calls = 0;
    std::vector<std::string> hosts;
  };
  static Record& State() {
    static Record r;
    return r;
  }

 private:
  static int Next(const std::vector<int>& script, int* calls) {
    int i = (*calls)++;
    if (script.empty()) return 0;
    return script[static_cast<size_t>(i) < script.size() ? static_cast<size_t>(i) : script.size() - 1];
  }
  static inline const ConsoleServerOps kOps = {
      [](const char* host) {
        State().hosts.push_back(host);
        return Next(State().connects, &State().connect_calls);
      },
      [] {
        ++State().close_calls;
        return 0;
      },
      [](const char*) { return Next(State().catalogs, &State().catalog_calls); },
  };
};

// Stand-in tools in a directory put first in PATH while the object lives.
// Each tool made by Record() appends one line to the log, its name and its
// arguments separated by "|", and then runs its body.
class FakeTools {
 public:
  FakeTools() {
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  ~FakeTools() { setenv("PATH", old_path_.c_str(), 1); }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // A tool that records its call, then runs the shell body ("exit 1",
  // "exec /usr/sbin/ifconfig \"$@\"").
  void Record(const std::string& name, const std::string& body) {
    // The line goes out in one write: the tools of a pipeline run at once.
    std::string script = "#!/bin/sh\nline=" + name + "\nfor a in \"$@\"; do line=\"$line|$a\"; done\n" +
                         "printf '%s\\n' \"$line\" >> " + Log() + "\n" + body + "\n";
    std::string file = dir_.file(name);
    ASSERT_TRUE(WriteFile(file, script));
    ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  }
  // The network tools of the set-up, each recording its call and
  // succeeding without doing anything.
  void RecordQuietNetworkTools() {
    for (const char* tool : {"ifconfig", "route", "ping", "ethtool", "mii-tool"}) Record(tool, "exit 0");
  }
  std::string Log() const { return dir_.file("calls.log"); }
  // The recorded calls, one per line.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::string text = ReadFile(Log()), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  void ClearCalls() const { WriteFile(Log(), ""); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_{"tools"};
  std::string old_path_;
};

// Inside nsrun: PrivateSystemDirs (an /etc overlay, an empty /dev with null
// and zero) plus a devpts instance of the test's own at /dev/pts, so that
// screens on ptys and tmux still work.
inline bool PrivateDevWithPts(std::initializer_list<const char*> etc_files) {
  if (!PrivateSystemDirs(etc_files)) return false;
  if (mkdir("/dev/pts", 0755) != 0 ||
      mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0 ||
      symlink("pts/ptmx", "/dev/ptmx") != 0) {
    ADD_FAILURE() << "devpts: " << strerror(errno);
    return false;
  }
  return true;
}

}  // namespace zqtest
