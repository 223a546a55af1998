// Launching bare-metal backups and restores through zqr, and the daemon.
#include "console/app/job_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/app/boot_nodes.h"
#include "console/app/boot_report.h"
#include "console/app/boot_save_file.h"
#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/console_shell.h"
#include "console/app/disk_helpers.h"
#include "console/app/grub2_area.h"
#include "console/app/root_drive.h"
#include "console/ui/winlib3.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/process.h"

// Turns a restore or backup request into one zqr command line, runs it through the shell and then
// makes sure the daemon is up. do_restore and do_backup build the line from quoted words and leave
// it in g_cmd_buffer, which do_zqr reads, so the buffer has to be filled before do_zqr is called.
// Only after zqr succeeds does do_zqr look for the daemon with RunningDaemonPid and, if need be,
// call StartDaemonDetached. The job summary functions at the end use none of this and work from a
// status and a report file.
pid_t g_daemon_pid = -1;

namespace {

// The command line built last, run by do_zqr; at most kCommandMax
// characters are run.
std::string g_cmd_buffer;
constexpr size_t kCommandMax = 2047;

// The comment option and the comment together keep at most this many
// characters, counting the double quote that once opened the comment.
constexpr size_t kCommentOptionMax = 254;

// The order counts: standard output is redirected first, so that 2>&1 then sends the error output
// to /dev/null too.
constexpr char kQuiet[] = " 1>/dev/null 2>&1";
constexpr char kRestoreWarning[] =
    "This restore will overwrite all data on the selected partitions.\n\n"
    "Please make sure the correct disk and partitions have been\n\nselected before you continue.";
constexpr char kQueueing[] = "Queueing the job to the server now ...";
constexpr char kDevice[] = "backup device";

// The shell's exit codes for a program it found but could not execute, and
// for one it did not find.
constexpr int kShellNotExecutable = 126;
constexpr int kShellNotFound = 127;

std::string Q(const std::string& text) { return ShellQuote(text.c_str()); }

std::string ZqrPath() { return ConsoleZqPath("bin/zqr"); }

// The words of a text of node paths, each preceded by a blank. A path may
// hold blanks itself ("/dev/Partition-2-Linux swap"): a new path begins at
// a blank followed by "/".
std::vector<std::string> NodePaths(const char* text) {
  std::vector<std::string> paths;
  std::string current;
  for (const char* p = text; *p != '\0'; ++p) {
    // In "/dev/Partition-1-Linux /dev/Partition-2-Linux swap" the first blank is followed by "/"
    // and ends a path, while the one before "swap" is kept as part of the second.
    if (*p == ' ' && (p[1] == '/' || p[1] == '\0')) {
      // The text starts with a blank, when nothing has been gathered yet; the test keeps an empty
      // path out of the result.
      if (!current.empty()) paths.push_back(current);
      current.clear();
      continue;
    }
    current += *p;
  }
  // Nothing is left here when the text was empty or ended in a blank; npos then means that no path
  // is added.
  size_t end = current.find_last_not_of(' ');
  if (end != std::string::npos) paths.push_back(current.substr(0, end + 1));
  return paths;
}

// The boot nodes that are not excluded (an entry of g_excluded_nodes
// contained in the node's text), removed from both lists at the same index.
void DropExcludedNodes() {
  // The index moves on only when a node is kept. After a removal the next node has moved to the
  // same index and must be looked at there.
  for (int i = 0; g_boot_nodes != nullptr && g_boot_nodes[i] != nullptr;) {
    const char* node = static_cast<const char*>(g_boot_nodes[i]);
    bool excluded = false;
    // An entry matches anywhere in the node's text, so "Partition-1-" excludes
    // "/dev/Partition-1-Linux".
    for (int x = 0; g_excluded_nodes != nullptr && g_excluded_nodes[x] != nullptr; ++x)
      if (strstr(node, static_cast<const char*>(g_excluded_nodes[x])) != nullptr) excluded = true;
    if (!excluded) {
      ++i;
      continue;
    }
    DeleteAPRange(g_boot_nodes, 1, i);
    // The size list may be shorter than the node list, so the index is checked before the matching
    // size is removed.
    if (i < CountAP(g_boot_node_sizes)) DeleteAPRange(g_boot_node_sizes, 1, i);
  }
}

// "/dev/MasterBoot#8,/dev/Partition-1-Linux,...": the first node with "#8".
std::string ImageList() {
  // The "#8" goes by position, not by name: whichever node stands at index 0 when this runs gets
  // it. Without nodes the list is empty.
  std::string list;
  for (int i = 0; g_boot_nodes != nullptr && g_boot_nodes[i] != nullptr; ++i) {
    if (i > 0) list += ",";
    list += static_cast<const char*>(g_boot_nodes[i]);
    if (i == 0) list += "#8";
  }
  return list;
}

// The technical report of the disk layout for the backup.
void WriteDiskReport() {
  int fd = open(kRptPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    // errno is saved first because close and the logging may change it before perror reads it.
    int err = errno;
    if (fd >= 0) close(fd);
    console_log(0, "Could not open %s : Errno(%d)\n", kRptPath, err);
    errno = err;
    perror(kRptPath);
    return;
  }
  // write_boot_report takes no stream argument; the file is handed over through g_rpt_file and let
  // go again before zqr is started with this path on its command line.
  g_rpt_file.reset(file);
  write_boot_report();
  g_rpt_file.reset();
}

// Every signal back at its default and none blocked, for a program the
// console starts.
void ResetSignals() {
  // Ignored signals and the blocked mask survive execv, so without this the daemon would inherit
  // the console's settings. The calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes every descriptor of the process.
void CloseAllDescriptors() {
  // One call does the work where the kernel supports it; otherwise the loop below closes the
  // descriptors one at a time.
  if (close_range(0, ~0U, 0) == 0) return;
  rlimit limit{};
  // The loop's bound lies between 200 and 65536: a limit of 1024 closes 0 to 1023, an unknown or
  // unlimited one closes 0 to 199, and a limit of 1048576 is cut to 65536.
  rlim_t top = 200;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > top)
    top = limit.rlim_cur;
  if (top > 65536) top = 65536;
  for (rlim_t fd = 0; fd < top; ++fd) close(static_cast<int>(fd));
}

}  // namespace

// The line is built in a local string and reaches g_cmd_buffer only after the question was
// answered with yes, so every earlier return leaves the buffer as it was.
int do_restore(int type, RecoveryRequest request) {
  g_log_tag = "do_restore";
  // The request is this function's own copy. Its fixed-size fields are read as C strings below, so
  // each gets a NUL in its last byte first.
  request.station[sizeof request.station - 1] = request.server[sizeof request.server - 1] = '\0';
  request.device[sizeof request.device - 1] = request.partitions[sizeof request.partitions - 1] = '\0';
  // Quoting keeps a word whole but does not stop a leading "-" from being read as an option, hence
  // the separate check.
  if (!PositionalWordOk(kDevice, request.device)) return -1;
  std::string root = root_drive_path();
  bool has_nodes = CountAP(g_boot_nodes) > 0;
  int block_size = ccb_int("Blocksize");

  // Option name and value are quoted together as one word: a server named "my host" reaches zqr as
  // the single argument "-zSERVER=my host".
  std::string command = Q(ZqrPath()) + " bfxV " + std::to_string(block_size) + " " + Q(request.device) + " " +
                        Q(std::string("-zSERVER=") + request.server) + " " +
                        Q(std::string("-zSTATION=") + request.station);
  // Backup number 0 asks for the last backup by a fixed word; any other number is passed as it is,
  // 17 as "-zBACKUPNO=17".
  command += request.backup_number == 0 ? " -zBACKUPNO=Last_Glidepath"
                                        : " -zBACKUPNO=" + std::to_string(request.backup_number);
  const std::string boot_files =
      std::string(" ") + kBootInfoPath + " " + kGrub2AreaPath + " " + kMasterBootNode;
  switch (type) {
    case 0:
      RemovePartitionNodes(root.c_str());
      WarningBox("%s", kRestoreWarning);
      break;
    case 1:
    case 2:
      SetEnvPrintf("MBR_ONLY=%s", type == 1 ? "False" : "True");
      command += boot_files;
      RemovePartitionNodes(root.c_str());
      break;
    case 3: {
      if (!has_nodes) {
        console_log(0, "This is a new disk!\n");
        MessageBox(
            "\nYou must do one of the following:\n  1) Restore all\n"
            "  2) Restore the MBR then restore selective partitions\n\n");
        return -1;
      }
      // The first entry of the list is the master boot node, so fewer than two entries means there
      // is no partition to select.
      if (CountAP(g_boot_nodes) < 2) {
        MessageBox("No partitions found on disk !");
        console_log(0, "No partitions found on disk!\n");
        return -1;
      }
      const std::vector<std::string> paths = NodePaths(request.partitions);
      for (const std::string& path : paths)
        if (!PositionalWordOk("partition", path.c_str())) return -1;
      for (const std::string& path : paths) command.append(" ").append(Q(path));
      WarningBox("%s", kRestoreWarning);
      break;
    }
    default:
      console_log(0, "Unknown restore type %d\n", type);
      return -1;
  }
  // Like every destructive question of the console, it starts on NO.
  int answer = 0;
  QuestionBox(&answer, "Do you wish to continue with the restore?");
  // Anything but 1 counts as a refusal, and so does a cancelled dialog, whatever the answer holds.
  if (answer != 1 || g_win_cancel) return -1;

  // The redirection is added outside the quoted words, so the shell acts on it instead of passing
  // it to zqr.
  g_cmd_buffer = command + kQuiet;
  WorkingBox(kQueueing);
  if (do_zqr() != 0) {
    WorkingDone(-1);
    return -1;
  }
  WorkingDone(0);
  MessageBox("Job is queued. Go to Real Time Task monitor to see the progress");
  return 0;
}

// The two branches differ in what they save: the whole root disk as one image, or the boot nodes
// listed one by one along with the boot information files. Both end in the same call of do_zqr.
int do_backup(int mode, RecoveryRequest request, int entire_disk) {
  g_log_tag = "do_backup";
  request.station[sizeof request.station - 1] = request.server[sizeof request.server - 1] = '\0';
  request.device[sizeof request.device - 1] = request.comment[sizeof request.comment - 1] = '\0';
  if (!PositionalWordOk(kDevice, request.device)) {
    // The partition backup uses up the node lists, and a refused device gives them up as well.
    FreeBootNodeLists();
    return -1;
  }
  std::string command;
  if (entire_disk == 1) {
    int block_size = ccb_int("Blocksize");
    std::string root = root_drive_path();
    command = Q(ZqrPath()) + " cVbf " + std::to_string(block_size) + " " + Q(request.device) + " " +
              Q(std::string("-zSTATION=") + request.station) + " " +
              Q(std::string("-zSERVER=") + request.server) + " " + Q("-zIMAGE=" + root) +
              " -zVERIFY=2 /dev/null";
  } else {
    WriteDiskReport();
    int block_size = ccb_int("Blocksize");
    command = Q(ZqrPath()) + " cVbf " + std::to_string(block_size) + " " + Q(request.device) + " " +
              Q(std::string("-zSTATION=") + request.station) + " " +
              Q(std::string("-zSERVER=") + request.server);
    // The automated backup takes its options from the CCB, where 0 or less leaves an option out; a
    // form takes them from the request.
    if (mode == 1) {
      int lcs = ccb_int("LcsNo");
      int verify = ccb_int("VerifyLevel");
      if (lcs > 0) command += " -zLCS=" + std::to_string(lcs);
      if (verify > 0) command += " -zVERIFY=" + std::to_string(verify);
    } else {
      if (request.verify == 1) command += " -zVERIFY=2";
      if (request.comment[0] != '\0') {
        // The comment as it once went out between double quotes: option,
        // opening quote and comment cut to 254 characters.
        std::string option = std::string("-zCOMMENT=") + request.comment;
        // "-zCOMMENT=" is 10 characters long, so at most 243 characters of comment remain: one of
        // 300 gives an option of 310, which is cut to 253. The cut comes before the quoting, or it
        // could take off the closing quote.
        if (option.size() + 1 > kCommentOptionMax) option.resize(kCommentOptionMax - 1);
        command.append(" ").append(Q(option));
      }
    }
    // This has to come before ImageList, which lists whatever nodes are left and marks the first
    // of them.
    DropExcludedNodes();
    command.append(" ").append(Q("-zIMAGE=" + ImageList()));
    for (const char* file : {kBootInfoPath, kGrub2AreaPath, kTsrPath, kRptPath})
      command += std::string(" ") + file;
    // The command holds its own copy of the node names by now, so the lists can go.
    FreeBootNodeLists();
  }
  console_log(0, "zqr = %s \n", command.c_str());
  g_cmd_buffer = command + kQuiet;

  // The working box belongs to the form only; once shown, it is ended by WorkingDone on success
  // and on failure alike.
  if (mode == 0) WorkingBox(kQueueing);
  if (do_zqr() != 0) {
    console_log(0, "do_zqr failed.!! \n");
    if (mode == 0) WorkingDone(-1);
    return -1;
  }
  if (mode == 0) WorkingDone(0);
  MessageBox("Backup is queued. Go to Real Time Task monitor to see the progress");
  return 0;
}

// code stays -1 unless the shell was really run, so a line that is too long and a failed
// SystemWait both end in the general connection error below.
int do_zqr(void) {
  g_log_tag = "do_zqr";
  console_log(0, "%s", g_cmd_buffer.c_str());
  console_log(0, "\n\n");
  // O_NOCTTY keeps this terminal from becoming the controlling one. If it cannot be opened, the
  // step is left out.
  UniqueFd tty(open(kChildConsole, O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (tty.valid()) WriteAll(tty.get(), "^[[H^[[J");

  console_log(3, "starting zqr, zqclientd session %ld\n", static_cast<long>(g_daemon_pid));
  const std::string program = ZqrPath();
  int code = -1;
  bool started = false;
  // The buffer already includes the 17 characters of kQuiet, which leaves 2030 for the zqr command
  // itself. The "exec " added below is not counted.
  if (g_cmd_buffer.size() > kCommandMax) {
    console_log(0, "ERROR: the command line of %zu characters is longer than %zu\n", g_cmd_buffer.size(),
                kCommandMax);
  } else {
    // The shell gives way to zqr, so that a signal that ends zqr shows in
    // the wait status.
    int status = SystemWait(("exec " + g_cmd_buffer).c_str());
    if (status == -1) {
      console_log_errno("/bin/sh");
    } else {
      started = true;
      code = WaitStatusCode(status);
      if (WIFSIGNALED(status))
        console_log(0, "zqr ended by signal %d\n", WTERMSIG(status));
      else
        console_log(0, "zqr exit status %d\n", code);
    }
  }
  console_log(3, "done with zqr, rtn = %d\n", code);
  // The shell reports these two codes when its exec fails. They are tested before the general case
  // so that the message can name the program.
  if (started && (code == kShellNotFound || code == kShellNotExecutable)) {
    const char* why = code == kShellNotFound ? "it was not found" : "it is not executable";
    console_log(0, "ERROR: could not run %s: %s\n", program.c_str(), why);
    ErrorBox("The program %s\ncould not be run: %s.", program.c_str(), why);
    return -1;
  }
  if (code != 0) {
    console_log(0, "ERROR: unable to initiate a connection for this machine.\n");
    console_log(0, "See Bare Metal log on utilites menu.\n");
    ErrorBox("Could not initiate a connection to the server");
    return -1;
  }

  console_log(0, "Checking zqclientd...\n");
  pid_t running = RunningDaemonPid();
  if (running > 0) {
    g_daemon_pid = running;
    console_log(0, "zqclientd is running\n");
    return 0;
  }
  // The result is not checked, because zqr has already succeeded and that alone decides the return
  // value. It is not stored in g_daemon_pid either, since it is the first child's id and not the
  // daemon's.
  StartDaemonDetached();
  return 0;
}

pid_t RunningDaemonPid(void) {
  unsigned long pid = 0;
  FilePtr in(fopen(kDaemonPidFile, "re"));
  // The range is checked before the cast to pid_t. A "-5" in the file wraps to a huge unsigned
  // number and is refused by the same test.
  if (!in || fscanf(in.get(), "%lu", &pid) != 1 || pid == 0 || pid > INT32_MAX) {
    console_log(0, "no\n");
    return 0;
  }
  console_log(0, "pid...\n");
  return PidExists(static_cast<pid_t>(pid)) == 1 ? static_cast<pid_t>(pid) : 0;
}

// Forks twice: the first child only sets up a clean environment and waits, while the second
// becomes the daemon. The console itself never waits here.
pid_t StartDaemonDetached(void) {
  console_log(0, "starting zqclientd\n");
  // Text still buffered at the fork would exist in both processes and could be written twice.
  FlushLog();
  // Everything the children need is made before the fork.
  const std::string daemon = ConsoleZqPath("bin/zqclientd");
  // execv wants pointers to non-const characters, so the arguments are local writable arrays
  // instead of literals.
  char arg0[] = "zqclientd", lock_opt[] = "-l", pid_opt[] = "-p";
  char lock[sizeof kDaemonLockFile], pid_file[sizeof kDaemonPidFile];
  memcpy(lock, kDaemonLockFile, sizeof lock);
  memcpy(pid_file, kDaemonPidFile, sizeof pid_file);
  char* const argv[] = {arg0, lock_opt, lock, pid_opt, pid_file, nullptr};

  pid_t child = fork();
  if (child < 0) {
    console_log_errno("fork");
    return -1;
  }
  if (child > 0) return child;

  // The first child: a session of its own, nothing of the console's open.
  setsid();
  CloseAllDescriptors();
  // An open takes the lowest free descriptor. With all of them closed these three become 0, 1 and
  // 2, so their order decides which is which.
  open("/dev/null", O_RDONLY);
  open("/dev/null", O_WRONLY);
  open("/dev/null", O_RDWR);
  ResetSignals();
  pid_t daemon_pid = fork();
  if (daemon_pid < 0) {
    console_log_errno("zqclientd1");
    // _exit skips the exit handlers and the stdio buffers copied from the console, which exit
    // would run and flush a second time.
    _exit(0);
  }
  if (daemon_pid == 0) {
    execv(daemon.c_str(), argv);
    // Reached only when execv failed, as it does not return on success.
    console_log_errno("zqclientd2");
    _exit(1);
  }
  int status = 0;
  // A wait interrupted by a signal is repeated; any other error ends it.
  while (waitpid(daemon_pid, &status, 0) < 0 && errno == EINTR) {
  }
  _exit(0);
}

// The result is either a fixed text or the caller's buffer, so the buffer must live as long as the
// result is used.
const char* JobStatusText(int status, char* buffer, int size) {
  // The position in the table is the status code. The nullptr holds place 9, so 9 comes out as
  // "Error #9", just as 20 beyond the end gives "Error #20".
  static const char* const kTexts[] = {
      "Successful",
      "Invalid Command line usage",
      "Misc error",
      "Device read error",
      "Device write error",
      "File open error",
      "Disk read error",
      "Disk write error",
      "Out of Memory",
      nullptr,
      "Directory format error",
      "Process Interrupted",
      "Disk seek error",
      "Verify was bad",
      "Bit Level verify failed",
      "Incomplete Backup",
  };
  if (status == -1) return "Unable to run bkup";
  if (status >= 0 && status < static_cast<int>(sizeof kTexts / sizeof kTexts[0]) && kTexts[status] != nullptr)
    return kTexts[status];
  snprintf(buffer, static_cast<size_t>(size), "Error #%d", status);
  return buffer;
}

void JobSummaryLines(FILE* report, FILE* out) {
  struct Prefix {
    const char* text;
    const char* label;  // NULL: the whole line
  };
  static const Prefix kPrefixes[] = {
      {"FILES successfully restored: ", "Filecount"},
      {"FILES: ", "Filecount"},
      {"Total DATA: ", "Totaldata"},
      {"Elapsed Time:", nullptr},
      {"Data Transfer Speed:", nullptr},
      {"NOT backed", "Notbacked"},
      {"INCOMPLETELY backed", "Incomplete"},
  };
  // Lines of at most 1022 characters; the rest of a longer line is read as
  // a line of its own.
  char line[1023];
  while (fgets(line, sizeof line, report) != nullptr) {
    const char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    // The first prefix that matches decides and the loop stops, so a report line gives at most one
    // summary line.
    for (const Prefix& prefix : kPrefixes) {
      size_t n = strlen(prefix.text);
      if (strncmp(p, prefix.text, n) != 0) continue;
      if (prefix.label == nullptr) {
        fputs(p, out);
        // The line matched a prefix, so it is not empty and its last character exists. The newline
        // is missing on a split line or on a last line without one.
        if (p[strlen(p) - 1] != '\n') fputc('\n', out);
      } else {
        // Reading stops at the first character that is not a digit, and no number gives 0. "Total
        // DATA: 5000000000" is above the 32-bit range and comes out as 4294967295.
        unsigned long long value = strtoull(p + n, nullptr, 10);
        if (value > UINT32_MAX) value = UINT32_MAX;
        fprintf(out, "%s=%" PRIu32 "\n", prefix.label, static_cast<uint32_t>(value));
      }
      break;
    }
  }
}

void do_makejobsummary(const char* text, const char* file, int status) {
  console_log(4, "do_makejobsummary(%s, %s, %d) called\n", text != nullptr ? text : "(null)",
              file != nullptr ? file : "(null)", status);
  // A status file that cannot be opened is passed over; the summary and the exit status still go
  // to standard output.
  UniqueFd out(open(kJobStatusFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.valid()) {
    char line[32];
    snprintf(line, sizeof line, "%d\n", status);
    WriteAll(out.get(), line);
    char buffer[45];
    console_log(1, "    status=%s\n", JobStatusText(status, buffer, sizeof buffer));
  }
  if (file != nullptr) {
    FilePtr in(fopen(file, "re"));
    if (in) JobSummaryLines(in.get(), stdout);
  }
  printf("ExitStatus=%d\n", status);
  fflush(stdout);
}
