// Root-disk commands, the network information file and the pager setting.
#include "console/app/console_commands.h"

#include <unistd.h>

#include <cstdio>

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/console_shell.h"
#include "console/app/root_drive.h"
#include "console/app/tmp_files.h"
#include "console/term/term.h"
#include "console/ui/screen.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/master.h"
#include "runtime/process.h"

namespace {

constexpr char kNetset[] = "/tmp/netset";
constexpr char kNetset1[] = "/tmp/netset1";
constexpr char kFdisk[] = "/sbin/fdisk";
constexpr char kRootDisk[] = "root disk";

// "<program> <root disk>", or "" when the root disk would be read as an
// option (refused: logged and shown).
std::string RootCommand(const char* program) {
  const char* disk = root_drive_path();
  if (!PositionalWordOk(kRootDisk, disk)) return {};
  return RootDiskCommand(program, disk);
}

}  // namespace

std::string RootDiskCommand(const char* program, const char* disk) {
  return std::string(program) + " " + ShellQuote(disk);
}

int CollectNetworkInfo(UniqueFd* kept) {
  char adapter[64];
  ini_get_string(client_section, "NetAdapter", "eth0", adapter, sizeof adapter, g_ccb_path);
  if (!PositionalWordOk("network interface", adapter)) return -1;
  UniqueFd details;
  int status = RunIntoFile("ethtool " + ShellQuote(adapter), kNetset1, &details);
  if (status != 0) status = RunIntoFile("mii-tool -v", kNetset1, &details);
  UniqueFd netset = MakeTmpFile(kNetset);
  if (!netset) return -1;
  if (status == 0) {
    // What the tool wrote, read back from the file made for it, never from
    // whatever the name may lead to now.
    std::string text;
    if (!ReadRest(details.get(), 0, &text) || !WriteAll(netset.get(), text)) {
      console_log_errno(kNetset);
      return -1;
    }
    status = RunToFile("echo ---------------------------------; ifconfig -a", netset.get());
  } else {
    status = RunToFile("ifconfig -a", netset.get());
  }
  if (kept != nullptr) *kept = std::move(netset);
  return status == -1 ? -1 : WaitStatusCode(status);
}

int RunDiskTest(void) {
  const std::string command = RootCommand(ConsoleZqPath("bin/test_hd.sh").c_str());
  if (command.empty()) return -1;
  return SystemWait(command.c_str());
}

int RunQuickTest(void) {
  const std::string test = RootCommand(ConsoleZqPath("bin/test.sh").c_str());
  if (test.empty()) return -1;
  // The screen is cleared as the command starts: the line is part of it.
  return RunShellCommand(("printf 'Starting test ...\\n\\n'; " + test).c_str());
}

int FdiskRoot(void) {
  const std::string command = RootCommand(kFdisk);
  if (command.empty()) return -1;
  return RunShellCommand(command.c_str());
}

char* GetPager(char* buffer, int size) {
  ini_get_string(ENV_SECTION, "Pager", "pg -e", buffer, size, g_master_ini != nullptr ? g_master_ini : "");
  return buffer;
}
