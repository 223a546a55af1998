// Root-disk commands, the network information file and the pager setting.
#include "console/app/console_commands.h"

#include <unistd.h>

#include <cstdio>

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/root_drive.h"
#include "console/term/term.h"
#include "console/ui/screen.h"
#include "runtime/childrun.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/master.h"
#include "runtime/process.h"

namespace {

constexpr char kNetset[] = "/tmp/netset";
constexpr char kNetset1[] = "/tmp/netset1";
constexpr char kFdisk[] = "/sbin/fdisk";

// Runs the command through /bin/sh with its standard output in a new file at
// path (whatever was there removed first; created exclusively, so never
// through a link). The raw wait status, or -1 when the file cannot be made
// or the command cannot be run.
int RunIntoFile(const std::string& command, const char* path) {
  UniqueFd out = CreateFresh(path, 0644);
  if (!out) {
    console_log_errno(path);
    return -1;
  }
  std::string shell = "sh", flag = "-c", line = command;
  char* argv[] = {shell.data(), flag.data(), line.data(), nullptr};
  childrun::Output output;
  output.fd = out.get();
  return childrun::Run("/bin/sh", argv, environ, output, -1);
}

}  // namespace

std::string RootDiskCommand(const char* program, const char* disk) {
  return std::string(program) + " " + ShellQuote(disk);
}

int CollectNetworkInfo(void) {
  char adapter[64];
  ini_get_string(client_section, "NetAdapter", "eth0", adapter, sizeof adapter, g_ccb_path);
  int status = RunIntoFile("ethtool " + ShellQuote(adapter), kNetset1);
  if (status != 0) status = RunIntoFile("mii-tool -v", kNetset1);
  if (status != 0) return WaitStatusCode(RunIntoFile("ifconfig -a", kNetset));
  return WaitStatusCode(RunIntoFile(
      std::string("cat ") + kNetset1 + "; echo ---------------------------------; ifconfig -a", kNetset));
}

int RunDiskTest(void) {
  return SystemWait(RootDiskCommand(ConsoleZqPath("bin/test_hd.sh").c_str(), root_drive_path()).c_str());
}

int RunQuickTest(void) {
  // The screen is cleared as the command starts: the line is part of it.
  const std::string test = RootDiskCommand(ConsoleZqPath("bin/test.sh").c_str(), root_drive_path());
  return RunShellCommand(("printf 'Starting test ...\\n\\n'; " + test).c_str());
}

int FdiskRoot(void) { return RunShellCommand(RootDiskCommand(kFdisk, root_drive_path()).c_str()); }

char* GetPager(char* buffer, int size) {
  ini_get_string(ENV_SECTION, "Pager", "pg -e", buffer, size, g_master_ini != nullptr ? g_master_ini : "");
  return buffer;
}
