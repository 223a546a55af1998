// The utilities menus' procedures: viewers, disk actions, the quick tests,
// the hardware confirmation with the catalog and the log viewers (see
// utilities.h). The network form is in network_settings.cc.
#include "console/app/utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/console_commands.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/disk_helpers.h"
#include "console/app/hw_confirm.h"
#include "console/app/mbr_reader.h"
#include "console/app/root_drive.h"
#include "console/app/tmp_files.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_records.h"
#include "protocol/catalog_tables.h"
#include "runtime/aplist.h"
#include "runtime/fd.h"
#include "runtime/filter.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/memory.h"
#include "runtime/paths.h"
#include "runtime/process.h"
#include "runtime/temp_names.h"

namespace {

// Carries out the console's menu actions, many by building a shell command line for
// RunShellCommand, others through the disk helpers or by paging a collected report. The hardware
// confirmation chains several of them: drive and card checks, the choice of a disk, the quick test
// with a temporary ini file, then the test date written to the client's node record. The catalog
// steps work in the global record buffer nodes, and picking a log uses the process-wide filter
// stages, so both are cleared before use.
constexpr char kSystemLog[] = "/tmp/syslog";
constexpr char kTempDir[] = "/tmp";
constexpr char kNotUpdated[] =
    "Client information regarding the Bare Metal media\nis not updated in the server's database.";

// "more " and the path as one quoted word.
std::string MoreOf(const std::string& path) { return "more " + ShellQuote(path.c_str()); }

// Runs the test with the client's CCB section in "ccb-tmp.ini" beside the
// CCB, removed afterwards. The test's result, or -1 when the file cannot
// be made.
int WithTestCcb(int (*test)(void)) {
  const std::string path = ConsoleZqPath("zqinit/ccb-tmp.ini");
  // A file left by an earlier run must go first, since O_EXCL makes open fail on a name that
  // exists.
  unlink(path.c_str());
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  FilePtr out(fd ? fdopen(fd.get(), "w") : nullptr);
  if (out == nullptr) {
    console_log_errno(path.c_str());
    MessageBox("Failed to create file for testing!");
    return -1;
  }
  // From here the FILE owns the descriptor and closes it; without the release it would be closed
  // twice. When fdopen fails, this line is not reached and fd still closes it.
  fd.release();
  WriteIniSection(client_section, g_ccb_path, out.get());
  // Closing writes out the buffered text, so it has to happen before the test opens the file by
  // name.
  out.reset();
  int result = test();
  unlink(path.c_str());
  return result;
}

}  // namespace

void RecordMediaTestDate(const char* host) {
  if (strlen(host) > sizeof nodes.NODE_NAME - 1) return;  // names no node
  iclear_rec(TBL_NODES);
  memcpy(nodes.NODE_NAME, host, strlen(host));
  // Receives the mode the table had before, which Restore_db puts back at the end whether or not
  // the read and rewrite worked. Only a failed reopen returns without restoring.
  uint16_t old_mode = 0;
  if (Reopen_db(TBL_NODES, IC_MODE_IO, &old_mode) != 0) {
    console_log(0, "Cannot open the nodes database to update the record.\n");
    MessageBox("Could not update the client information in the server's database.");
    return;
  }
  if (iread_rec(TBL_NODES, 1, IC_REPORT) != 0) {
    console_log(0,
                "Cannot read the client record in the nodes database to update the baremetal test flag.\n");
    MessageBox("Could not read the client record from the server's database.");
  } else {
    // The date is set after the read, because the read fills the same buffer and would overwrite a
    // value stored earlier.
    nodes.BM_MEDIA_TEST_DATE = static_cast<uint32_t>(time(nullptr));
    if (irewrite_rec(TBL_NODES, IC_REPORT) != 0) {
      console_log(
          0, "Cannot update the client record in the nodes database to update the baremetal test flag.\n");
      MessageBox("Could not update the client record in the server's database.");
    }
  }
  Restore_db(TBL_NODES, old_mode);
}

int ChangeRootDrive(void) {
  int result = choose_root_drive(0);
  if (result == 0) MessageBox("Root disk changed successfully to %s!", root_drive_path());
  return result;
}

int ZapMbr(void) {
  int answer = 0;
  QuestionBox(&answer, "Are you sure you wish to erase the Master Boot Record?");
  // The answer starts at 0, so a box that sets nothing counts as no; a cancelled box also stops
  // here, whatever the answer holds.
  if (answer != 1 || g_win_cancel) return 0;
  // One copy of the path serves both steps, so the nodes removed and the sector zeroed belong to
  // the same disk.
  std::string disk = root_drive_path();
  RemovePartitionNodes(disk.c_str());
  ZeroFirstSector(disk.c_str());
  return 0;
}

int ViewNetworkSettings(void) {
  UniqueFd netset;
  CollectNetworkInfo(&netset);
  if (netset) PageTmpFile("/tmp/netset", netset.get());
  return 0;
}

int ViewPciBus(void) {
  RunShellCommand("lspci -v | more");
  return 0;
}

int ViewScsiDevices(void) {
  RunShellCommand(MoreOf(ConsoleProcPath("scsi/scsi")).c_str());
  return 0;
}

int ViewLoadedModules(void) {
  RunShellCommand(MoreOf(ConsoleProcPath("modules")).c_str());
  return 0;
}

int DeleteLogs(void) {
  WorkingBox("Deleting log files now ...");
  int status = RunShellCommand(("rm -f " + ShellQuote(ConsoleZqPath("logs.dir").c_str()) + "/*").c_str());
  WorkingDone(status != 0 ? -1 : 0);
  return 0;
}

int ViewHardDrive(void) {
  UniqueFd report;
  drive_info_report(&report);
  if (report) PageTmpFile(kDriveInfoPath, report.get());
  return 0;
}

int FdiskRootDisk(void) {
  FdiskRoot();
  return 0;
}

int DiskTest(void) { return WithTestCcb(RunDiskTest); }

int QuickTest(void) { return WithTestCcb(RunQuickTest); }

int ConfirmHardware(void) {
  int root = confirm_root_drive();
  // Runs even when the root drive was not confirmed, so the user goes through both checks before
  // the results are judged together.
  int cards = confirm_network_cards();
  if (root != 0 || cards != 0) {
    MessageBox("%s", kNotUpdated);
    return 0;
  }
  MessageBox(
      "Test the settings now. You must select the appropriate\nroot disk to continue. If the test succeeds "
      "the\ndatabase on the server will be updated with the information.");
  ChangeRootDrive();
  // Any nonzero result ends the confirmation, both a failing script and the -1 for a file that
  // could not be made, so the catalog is touched only after a passed test.
  if (QuickTest() != 0) {
    MessageBox("%s", kNotUpdated);
    return 0;
  }
  if (g_connected == 0) {
    if (g_server_ops->open_catalog(ConsoleMasterIni().c_str()) != 0) {
      MessageBox("Cannot connect to the server's database.");
      return 0;
    }
    // Set only after the open succeeded; while it is nonzero, later calls skip the connection
    // step.
    g_connected = 1;
  }
  char host[256] = "";
  ini_get_string(client_section, "Hostname", "", host, sizeof host, g_ccb_path);
  if (host[0] != '\0') RecordMediaTestDate(host);
  return 0;
}

int ViewLogFile(MENU* menu) {
  ITEM* item = menu != nullptr ? current_item(menu) : nullptr;
  const char* label = item != nullptr ? item_name(item) : nullptr;
  if (label == nullptr) return 0;
  // Labels are compared by their beginning only, so the text after it may change freely. A label
  // that matches none of the three shows nothing and still returns 0.
  if (strncmp(label, "Startup", 6) == 0)
    ViewLogScript(LOG_SYSTEM);
  else if (strncmp(label, "ZoraDevav", 9) == 0)
    ViewLogScript(LOG_CONSOLE);
  else if (strncmp(label, "Select", 6) == 0)
    ViewLogScript(LOG_PICKED);
  return 0;
}

int WriteIniSection(const char* section, const char* path, FILE* out) {
  APLIST items = ini_section_to_ap(section, path);
  if (items == nullptr) {
    fprintf(out, "%s: section not found in %s\n", section, path);
    return -1;
  }
  fprintf(out, "[%s]\n", section);
  // The list ends with a null pointer, so a section without keys writes just its heading.
  for (int i = 0; items[i] != nullptr; ++i) {
    const auto* item = static_cast<const IniItem*>(items[i]);
    fprintf(out, " %s=%s\n", item->name, item->value);
  }
  DestroyAP(items);
  return 0;
}

std::string LogScriptText(const char* script_path, const char* log_path) {
  // Both ways out go through bye, which deletes the script: signals 1, 2 and 15 leave with status
  // 1, the normal end with status 0. The log path is quoted once in the assignment, and later
  // lines use "$LOG" in double quotes, so blanks in it do no harm.
  std::string text = "#!/bin/sh\ntrap 'bye 1' 1 2 15\nbye() {\nrm -f " + ShellQuote(script_path) +
                     "\nexit $1\n}\n\nLOG=" + ShellQuote(log_path) + "\n";
  // The -s test holds only for an existing file larger than 0 bytes, which is why a missing log
  // gets the same message as an empty one.
  text += "if [ -s \"$LOG\" ]; then\nmore \"$LOG\"\nelse\necho \"LOGFILE IS EMPTY!\"\nfi\n";
  text += "\nbye 0\n";
  return text;
}

int ViewLogScript(int kind) {
  std::string log;
  switch (kind) {
    case LOG_SYSTEM:
      log = kSystemLog;
      break;
    case LOG_CONSOLE:
      log = g_console_log_path;
      break;
    case LOG_PICKED: {
      const std::string dir = ConsoleZqPath("logs.dir");
      // Files of 0 or 1 byte are not offered (the size stage's ">N" means
      // "at least N bytes").
      filter_clear();
      FilterStage* size = filter_new(FILTER_SIZE);
      filter_set_arg(size, ">2");
      filter_add(size);
      std::string name = PickOneFile(dir.c_str(), nullptr, "f");
      // Cleared before the name is looked at, so the size stage does not affect later filter users
      // even when nothing was picked.
      filter_clear();
      if (name.empty()) return -1;
      log = dir + "/" + name;
      break;
    }
    default:
      return -1;
  }

  // The shell runs the script by name (so no descriptor of it stays open
  // for writing); the name goes on every end of the console but SIGKILL
  // (runtime/temp_names.h).
  UniqueFd fd;
  FreePtr<char> script(MakeTempName(kTempDir, "logview", &fd));
  if (!script) {
    // Saved at once, since drawing the box can change errno.
    int error = errno;
    ErrorBox("Cannot open %s [error: %d]", "/tmp/logviewXXXXXX", error);
    return -1;
  }
  const std::string text = LogScriptText(script.get(), log.c_str());
  bool written = WriteAll(fd.get(), text) && fchmod(fd.get(), 0700) == 0;
  // A failed close counts as a failed write, because some write errors are reported only then.
  if (fd.Close() != 0) written = false;
  if (!written) {
    // Taken before the temporary name is removed, as that call may overwrite errno.
    int error = errno;
    RemoveTempName(script.get());
    ErrorBox("Cannot open %s [error: %d]", script.get(), error);
    return -1;
  }
  RunShellCommand(ShellQuote(script.get()).c_str());
  RemoveTempName(script.get());  // the script removes itself; this covers a shell that never ran it
  return 0;
}
