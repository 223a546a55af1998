// zq-test-nsrun
// Master_ini against fixture installations: directories, settings, ports,
// priority, the exported environment, the log, and the installation lookup
// through ZQDIR and /etc/default/zq.ini. Runs in private namespaces (tmpfs
// over /tmp, /var, /etc/default and /usr/zq; /etc/services is covered by a
// private mount where a test needs it).
#include <fcntl.h>
#include <netdb.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ini.h"
#include "runtime/process.h"
#include "runtime/tempfile.h"
#include "tests/runtime/master_fixture.h"
#include "tests/support/tmpdir.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

constexpr const char* kZqIni = "/etc/default/zq.ini";

std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasLine(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// Runs PrintVtable(flag) with standard output sent into a file; its text.
std::string PrintedVtable(int flag, const std::string& file) {
  fflush(stdout);
  int saved = dup(1);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || fd < 0) return "";
  dup2(fd, 1);
  close(fd);
  PrintVtable(flag);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return ReadFile(file);
}

// The Vtable variables as a sh in an empty environment sees them after
// evaluating the file, NUL-separated, in Vtable order.
std::vector<std::string> EvaluatedInSh(const std::string& file) {
  std::string script = "eval \"$(cat \"$1\")\"\nprintf '%s\\0'";
  for (const VtableRow* row = Vtable; row->name != nullptr; ++row)
    script += std::string(" \"$") + row->name + "\"";
  std::string script_file = file + ".sh";
  EXPECT_TRUE(WriteFile(script_file, script + "\n"));
  std::string out;
  EXPECT_EQ(RunShell("env -i /bin/sh " + script_file + " " + file, &out), 0);
  std::vector<std::string> values;
  size_t start = 0;
  for (size_t at; (at = out.find('\0', start)) != std::string::npos; start = at + 1)
    values.push_back(out.substr(start, at - start));
  return values;
}

class MasterIni : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    ResetMaster();
    unlink(kZqIni);
    unsetenv("ZQDIR");
    ASSERT_EQ(chdir("/tmp"), 0);
    umask(022);
  }
  void TearDown() override {
    ResetMaster();
    unlink(kZqIni);
    if (chdir("/") != 0) ADD_FAILURE() << "chdir /";
  }
};

TEST_F(MasterIni, FixtureInstallation) {
  ZqDir zq;
  const std::string d = zq.path();
  ASSERT_TRUE(zq.SetMasterIni(
      "[Configuration Options]\n"
      "IsClient=1\nTestTries=3\nCatalogLines=40\nRewindDelay=12\n"
      "data=2744\nQueue=9\nNetpacket=1024\n"
      "OemName=Acme Backup\n"
      "Title=\"Nightly; full\"\n"
      "DefProfile=mine.spr\n"
      "[Location Information]\n"
      "CatalogDir=" + d + "/cat\n"
      "[Debugging]\nzqclient=3\n"));
  ASSERT_EQ(getservbyname("zqd", "tcp"), nullptr) << "this machine has a zqd service";

  ASSERT_EQ(Master_ini(), 0);

  // Directories.
  EXPECT_EQ(g_appdir, State.Install_dir);
  EXPECT_EQ(std::string(g_appdir), d);
  EXPECT_EQ(g_master_ini, State.Master_ini_path);
  EXPECT_EQ(std::string(g_master_ini), d + "/zqinit/master.ini");
  const std::pair<char*, std::string> dirs[] = {
      {g_utildir, d + "/util"},           {g_libdir, d + "/lib"},
      {g_bindir, d + "/bin"},             {g_initdir, d + "/zqinit"},
      {g_xrdir, d + "/zqinit/xresources"}, {g_listdir, d + "/lists.dir"},
      {g_profiledir, d + "/profiles.dir"}, {g_infodir, d + "/info.dir"},
      {g_reportdir, d + "/reports.dir"},   {g_logdir, d + "/logs.dir"},
  };
  for (const auto& [global, want] : dirs) {
    ASSERT_NE(global, nullptr) << want;
    EXPECT_EQ(std::string(global), want);
  }
  EXPECT_STREQ(State.Catalog_dir, (d + "/cat").c_str());
  EXPECT_TRUE(IsDir(d + "/cat"));
  EXPECT_EQ(Cwd(), d);

  // Settings.
  EXPECT_EQ(State.IsClient, 1);
  EXPECT_EQ(State.Test_count, 3);
  EXPECT_EQ(State.Catalog_lines, 40);
  EXPECT_EQ(State.Rewind_delay, 12);
  EXPECT_EQ(State.Control_port, 1743);
  EXPECT_EQ(State.Data_port, 2744);
  EXPECT_EQ(State.Listen_queue, 9);
  EXPECT_EQ(State.Netpacket, 1024);
  EXPECT_EQ(State.Info_watch, 1);
  EXPECT_EQ(State.Incoming_command, 0);
  EXPECT_EQ(State.Session_state, 0);
  EXPECT_STREQ(g_appname, "Acme Backup");
  EXPECT_STREQ(Profile.Title, "Nightly");
  EXPECT_STREQ(Profile.ProfilePath, (d + "/profiles.dir/mine.spr").c_str());
  EXPECT_EQ(Profile.Message, nullptr);
  std::string temp = Profile.TempProfilePath;
  EXPECT_EQ(temp.rfind(d + "/logs.dir/.AAA", 0), 0u) << temp;

  // The log: opened on Log_path at the configured level.
  EXPECT_STREQ(State.Log_path, (d + "/logs.dir/zq.log").c_str());
  EXPECT_EQ(log_level, 3);
  EXPECT_EQ(Trov_debug, 3);
  EXPECT_EQ(log_simple, 0);
  log_printf(3, "level three");
  log_printf(4, "level four");
  std::string log = ReadFile(State.Log_path);
  EXPECT_TRUE(HasLine(log, "[LOG3] level three"));
  EXPECT_FALSE(HasLine(log, "level four"));
  EXPECT_TRUE(HasLine(log, "[LOG2] Profile: " + d + "/profiles.dir/mine.spr\n"));
  EXPECT_TRUE(HasLine(log, "[LOG2] Zqdir: " + d + "\n"));
  EXPECT_TRUE(HasLine(log, "[LOG0] Can't get Varnholt service [service=zqd protocol=tcp]\n"));
  EXPECT_TRUE(HasLine(log, "[LOG0] Using 1743\n"));
  EXPECT_FALSE(HasLine(log, "Looking for item"));  // level 5

  // The environment of child programs.
  int rows = 0;
  for (const VtableRow* row = Vtable; row->name != nullptr; ++row, ++rows) {
    const char* value = getenv(row->name);
    ASSERT_NE(value, nullptr) << row->name;
    EXPECT_STREQ(value, *row->value) << row->name;
  }
  EXPECT_EQ(rows, 14);
  EXPECT_EQ(std::string(getenv("ZQDIR")), d);
  EXPECT_EQ(std::string(getenv("BKUPBIN")), d + "/bin");

  // The idle hook of commands with a time limit turns a lost connection into
  // RESET CONNECTION.
  SystemIdleProc hook = SetSystemIdleHook(nullptr);
  ASSERT_NE(hook, nullptr);
  net_errno = NET_ERR_DISCONNECT;
  hook();
  net_errno = 0;
  EXPECT_EQ(State.Session_state, CS_RESET_CONNECTION);
}

// With no master.ini every configuration member takes the table's default.
TEST_F(MasterIni, StateDefaultsWithoutMasterIni) {
  ZqDir zq;
  const std::string d = zq.path();
  ASSERT_EQ(unlink(zq.master_ini().c_str()), 0);
  ASSERT_EQ(Master_ini(), 0);
  EXPECT_STREQ(State.Install_dir, d.c_str());
  EXPECT_STREQ(State.Master_ini_path, (d + "/zqinit/master.ini").c_str());
  EXPECT_STREQ(State.Catalog_dir, (d + "/catalog.dir").c_str());
  EXPECT_TRUE(IsDir(d + "/catalog.dir"));
  EXPECT_EQ(State.Control_port, 1743);
  EXPECT_EQ(State.Data_port, 1744);
  EXPECT_EQ(State.Listen_queue, 4);
  EXPECT_EQ(State.Test_count, -1);
  EXPECT_EQ(State.Catalog_lines, 66);
  EXPECT_EQ(State.Netpacket, 768);
  EXPECT_EQ(State.Rewind_delay, 30);
  EXPECT_EQ(State.Info_watch, 1);
  EXPECT_EQ(State.IsClient, 0);
  EXPECT_EQ(State.Incoming_command, 0);
  EXPECT_STREQ(State.Log_path, (d + "/logs.dir/zq.log").c_str());
  EXPECT_STREQ(g_reportdir, (d + "/reports.dir").c_str());
  EXPECT_STREQ(g_logdir, (d + "/logs.dir").c_str());
  EXPECT_STREQ(g_appname, "Varnholt");
  EXPECT_EQ(g_nice, 0);
  EXPECT_EQ(log_level, 0);
  EXPECT_EQ(Trov_debug, 0);
  EXPECT_STREQ(Profile.Title, "N/A");
  EXPECT_STREQ(Profile.ProfilePath, (d + "/profiles.dir/Default.spr").c_str());
  EXPECT_TRUE(PathExists(State.Log_path));
}

// The configured "Logname" and "Logs-Dir"/"Reports-Dir", and text values that
// count as not set.
TEST_F(MasterIni, LocationSettingsAndUnsetTexts) {
  ZqDir zq;
  const std::string d = zq.path();
  ASSERT_TRUE(zq.SetMasterIni("[Configuration Options]\n"
                              "Title=\n"
                              "DefProfile=/srv/profiles/abs.spr\n"
                              "OemName=N/A\n"
                              "[Location Information]\n"
                              "Logs-Dir=" + d + "/mylogs\n"
                              "Reports-Dir=" + d + "/myreports\n"
                              "Logname=" + d + "/mylogs/custom.log\n"
                              "CatalogDir=N/A\n"));
  ASSERT_EQ(Master_ini(), 0);
  EXPECT_STREQ(g_logdir, (d + "/mylogs").c_str());
  EXPECT_STREQ(g_reportdir, (d + "/myreports").c_str());
  EXPECT_TRUE(IsDir(d + "/mylogs"));
  EXPECT_TRUE(IsDir(d + "/myreports"));
  EXPECT_STREQ(State.Log_path, (d + "/mylogs/custom.log").c_str());
  EXPECT_TRUE(PathExists(d + "/mylogs/custom.log"));
  EXPECT_STREQ(State.Catalog_dir, (d + "/catalog.dir").c_str());
  EXPECT_STREQ(Profile.ProfilePath, "/srv/profiles/abs.spr");
  EXPECT_STREQ(Profile.Title, "");  // an empty value is copied as it stands
  EXPECT_STREQ(g_appname, "Varnholt");
  EXPECT_EQ(std::string(Profile.TempProfilePath).rfind(d + "/mylogs/.AAA", 0), 0u);
}

// The temporary profile is made empty and private in the logs directory's
// file system without a name there, so that no end of the program leaves it
// behind, and is held as the ini access reaches it for as long as the
// process may use it; the next start-up lets it go for a new one.
TEST_F(MasterIni, TemporaryProfileIsKeptUntilTheNextStartUp) {
  ZqDir zq;
  ASSERT_EQ(Master_ini(), 0);
  const std::string logs = zq.path() + "/logs.dir";
  const std::string first = Profile.TempProfilePath;
  EXPECT_EQ(first.rfind(logs + "/.AAA", 0), 0u) << first;
  EXPECT_FALSE(PathExists(first));
  UniqueFd held;
  ASSERT_TRUE(OpenHeldTempFile(first.c_str(), &held));
  struct stat made {};
  ASSERT_EQ(fstat(held.get(), &made), 0);
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  EXPECT_EQ(made.st_size, 0);
  EXPECT_EQ(made.st_nlink, 0u);
  struct stat folder {};
  ASSERT_EQ(stat(logs.c_str(), &folder), 0);
  EXPECT_EQ(made.st_dev, folder.st_dev);
  // Nothing but the log is in the folder.
  EXPECT_EQ(DirectoryNames(logs), std::vector<std::string>{"zq.log"});

  ASSERT_EQ(Master_ini(), 0);
  const std::string second = Profile.TempProfilePath;
  EXPECT_NE(second, first);
  EXPECT_FALSE(OpenHeldTempFile(first.c_str(), &held));
  EXPECT_TRUE(OpenHeldTempFile(second.c_str(), &held));
}

TEST_F(MasterIni, DefProfileNotSetGivesDefault) {
  ZqDir zq("[Configuration Options]\nDefProfile=\"N/A\"\n");
  ASSERT_EQ(Master_ini(), 0);
  EXPECT_STREQ(Profile.ProfilePath, (zq.path() + "/profiles.dir/Default.spr").c_str());
}

// A fresh installation has no directories yet: they are made, never
// writable by others even under the umask 0 that the console runs with, and
// the temporary profile name is still found. A folder that exists already is
// left as it is.
TEST_F(MasterIni, FreshInstallation) {
  TempDir top("fresh");
  const std::string d = top.path() + "/zq";
  setenv("ZQDIR", d.c_str(), 1);
  umask(0);
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/reports.dir").c_str(), 0777), 0);
  ASSERT_EQ(Master_ini(), 0);
  for (const char* sub : {"/profiles.dir", "/lists.dir", "/info.dir", "/catalog.dir", "/logs.dir"}) {
    struct stat st;
    ASSERT_EQ(stat((d + sub).c_str(), &st), 0) << sub;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << sub;
  }
  struct stat st;
  ASSERT_EQ(stat((d + "/reports.dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  ASSERT_EQ(stat((d + "/logs.dir/zq.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0002, 0u);
  // The installation directory itself, when it is missing too.
  ResetMaster();
  const std::string other = top.path() + "/other";
  setenv("ZQDIR", other.c_str(), 1);
  ASSERT_EQ(Master_ini(), 0);
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  umask(022);

  EXPECT_EQ(std::string(Profile.TempProfilePath).rfind(other + "/logs.dir/.AAA", 0), 0u)
      << Profile.TempProfilePath;
  EXPECT_EQ(Cwd(), other);
  EXPECT_TRUE(PathExists(other + "/logs.dir/zq.log"));
  EXPECT_STREQ(log_fname, (other + "/logs.dir/zq.log").c_str());
  unsetenv("ZQDIR");
}

TEST_F(MasterIni, DebuggingLevelAboveNinetyNineSelectsSimpleMode) {
  ZqDir zq("[Debugging]\nzqclient=104\n");
  ASSERT_EQ(Master_ini(), 0);
  EXPECT_EQ(log_level, 4);
  EXPECT_EQ(log_simple, 1);
  EXPECT_EQ(Trov_debug, 104);
}

// The program's own key selects the level; another program's is ignored.
TEST_F(MasterIni, DebuggingKeyIsTheProgramName) {
  ZqDir zq("[Debugging]\nzqclient=2\nzqr=6\n");
  snprintf(ghAppName, sizeof ghAppName, "%s", "zqr");
  ASSERT_EQ(Master_ini(), 0);
  EXPECT_EQ(log_level, 6);
}

// The services entry "zqd"/"tcp" gives the control port when there is one.
TEST_F(MasterIni, ControlPortFromServices) {
  TempDir dir("services");
  std::string services = dir.file("services");
  ASSERT_TRUE(WriteFile(services, "# private\nzqd\t\t1800/tcp\t\t# control\n"));
  ASSERT_EQ(mount(services.c_str(), "/etc/services", nullptr, MS_BIND, nullptr), 0)
      << strerror(errno);
  ZqDir zq("[Debugging]\nzqclient=2\n");
  int result = Master_ini();
  std::string log = ReadFile(State.Log_path);
  umount("/etc/services");
  ASSERT_EQ(result, 0);
  EXPECT_EQ(State.Control_port, 1800);
  EXPECT_TRUE(HasLine(log, "[LOG2] Service \"zqd\" is on port 1800\n")) << log;
  EXPECT_FALSE(HasLine(log, "Can't get"));
}

// nice(value - 20) for the value of the program's class; each row measured
// against the priority before it.
TEST_F(MasterIni, NiceClasses) {
  struct Row {
    const char* ini;
    int increase;
    const char* line;  // expected log line, or nullptr
  } rows[] = {
      {"[Nice]\nzqclient=2\n[Configuration Options]\nNiceNormal=25\n", 5,
       "Nice is set to level 2, resulting priority "},
      {"[Nice]\nzqclient=2\n[Configuration Options]\nNiceHigh=22\nNiceLow=30\n", 0, nullptr},
      {"[Nice]\nzqclient=4\n[Configuration Options]\nNiceNormal=25\nNiceHigh=25\nNiceLow=25\n", 0,
       nullptr},
      {"[Nice]\nzqclient=1\n[Configuration Options]\nNiceHigh=22\n", 2,
       "Nice is set to level 1, resulting priority "},
      {"[Nice]\nzqclient=3\n[Configuration Options]\nNiceLow=30\n", 10,
       "Nice is set to level 3, resulting priority "},
      {"[Nice]\nother=3\n[Configuration Options]\nNiceLow=30\n", 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ini);
    ResetMaster();
    ZqDir zq(row.ini);
    errno = 0;
    int before = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(Master_ini(), 0);
    int after = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(after - before, row.increase);
    // The line is logged before the configured log is open: the default log.
    std::string log = ReadFile("/tmp/program.log");
    if (row.line != nullptr) {
      EXPECT_TRUE(HasLine(log, std::string(row.line) + std::to_string(after) + "\n")) << log;
    }
    unlink("/tmp/program.log");
  }
}

// The installation directory: ZQDIR, else the entry of /etc/default/zq.ini,
// else /usr/zq; values that are empty or hold "N/A" give /usr/zq (nsrun's
// private, empty tmpfs, whatever the machine holds there).
TEST_F(MasterIni, InstallationLookup) {
  ZqDir zq;  // sets ZQDIR
  const std::string d = zq.path();
  struct Row {
    const char* zqdir;  // nullptr: unset
    const char* zq_ini;  // nullptr: no /etc/default/zq.ini
    std::string want;
  } rows[] = {
      {"N/A", nullptr, "/usr/zq"},
      {"", nullptr, "/usr/zq"},
      {"/opt/N/A/zq", nullptr, "/usr/zq"},
      {nullptr, nullptr, "/usr/zq"},
      {nullptr, "[Location Information]\nZQDIR=@\n", d},
      {nullptr, "[Location Information]\nZQDIR=N/A\n", "/usr/zq"},
      {nullptr, "[Location Information]\nOther=1\n", "/usr/zq"},
      {d.c_str(), "[Location Information]\nZQDIR=/elsewhere\n", d},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.zqdir != nullptr ? row.zqdir : "(unset)") + " / " +
                 (row.zq_ini != nullptr ? row.zq_ini : "(no zq.ini)"));
    ResetMaster();
    unlink(kZqIni);
    if (row.zqdir != nullptr)
      setenv("ZQDIR", row.zqdir, 1);
    else
      unsetenv("ZQDIR");
    if (row.zq_ini != nullptr) {
      std::string text = row.zq_ini;
      size_t at = text.find('@');
      if (at != std::string::npos) text.replace(at, 1, d);
      ASSERT_TRUE(WriteFile(kZqIni, text));
    }
    ASSERT_EQ(Master_ini(), 0);
    EXPECT_EQ(std::string(State.Install_dir), row.want);
    EXPECT_EQ(Cwd(), row.want);
    EXPECT_EQ(std::string(getenv("ZQDIR")), row.want);
  }
  EXPECT_TRUE(IsDir("/usr/zq/logs.dir"));
}

// The installation path and master.ini's path must each fit in 255
// characters; nothing is done when they do not.
TEST_F(MasterIni, InstallationPathLength) {
  std::string base = "/tmp/len";
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  auto path_of = [&](size_t length) { return base + "/" + std::string(length - base.size() - 1, 'p'); };
  std::string fits = path_of(237);  // + "/zqinit/master.ini" = 255
  std::string too_long = path_of(240);
  ASSERT_EQ(fits.size(), 237u);

  setenv("ZQDIR", too_long.c_str(), 1);
  EXPECT_EQ(Master_ini(), -1);
  EXPECT_EQ(g_master_ini, nullptr);
  EXPECT_EQ(g_bindir, nullptr);
  EXPECT_FALSE(PathExists(too_long));
  EXPECT_TRUE(HasLine(ReadFile("/tmp/program.log"), "[LOG0] Installed directory path is too long\n"));

  ResetMaster();
  setenv("ZQDIR", fits.c_str(), 1);
  EXPECT_EQ(Master_ini(), 0);
  EXPECT_EQ(std::string(g_master_ini), fits + "/zqinit/master.ini");
  EXPECT_TRUE(IsDir(fits + "/logs.dir"));
  unsetenv("ZQDIR");
}

// A relative installation path is reported and shuts the session down, but
// start-up completes (relative to the working directory).
TEST_F(MasterIni, RelativeInstallationPath) {
  TempDir top("rel");
  ASSERT_EQ(chdir(top.path().c_str()), 0);
  setenv("ZQDIR", "relzq", 1);
  EXPECT_EQ(Master_ini(), 0);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
  EXPECT_EQ(Cwd(), top.path() + "/relzq");
  EXPECT_STREQ(g_bindir, "relzq/bin");
  EXPECT_TRUE(HasLine(ReadFile("/tmp/program.log"),
                      "[LOG0] ZQ path: relzq must start with / - re-install\n"));
  unsetenv("ZQDIR");
}

// PrintVtable's output evaluated by sh gives every variable its exact value,
// whatever the paths hold.
TEST_F(MasterIni, PrintVtableIsSafeToEvaluate) {
  const std::string odd = "/tmp/in st'all $HOME `id` \"q\" }$(date)";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  setenv("TMPDIR", odd.c_str(), 1);
  ZqDir zq;
  unsetenv("TMPDIR");
  const std::string reports = "/tmp/rep 'q' `id` }${PATH} $(date) ''";
  ASSERT_TRUE(zq.SetMasterIni("[Location Information]\nReports-Dir=\"" + reports + "\"\n"));
  ASSERT_EQ(Master_ini(), 0);
  ASSERT_STREQ(g_reportdir, reports.c_str());
  EXPECT_EQ(std::string(g_appdir).rfind(odd, 0), 0u);

  TempDir out("vt");
  for (int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    std::string file = out.file("vtable" + std::to_string(flag));
    std::vector<std::string> lines = SplitLines(PrintedVtable(flag, file));
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[2].rfind(flag ? ": ${ZQ_BINDIR:='" : "ZQ_BINDIR='", 0), 0u) << lines[2];
    std::vector<std::string> values = EvaluatedInSh(file);
    ASSERT_EQ(values.size(), 14u);
    size_t i = 0;
    for (const VtableRow* row = Vtable; row->name != nullptr; ++row, ++i)
      EXPECT_EQ(values[i], *row->value) << row->name;
  }
}

// Before Master_ini every global prints as an empty value.
TEST_F(MasterIni, PrintVtableBeforeStartUp) {
  TempDir out("vt");
  std::string text = PrintedVtable(0, out.file("v"));
  std::vector<std::string> lines = SplitLines(text);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "ZQ_MASTER_INI=''");
  EXPECT_EQ(lines[13], "BKUPBIN=''");
}

// SaveMasterSettings writes the general settings back; CatalogDir goes to the
// section it is read from, so a second start-up finds it.
TEST_F(MasterIni, SaveMasterSettingsRoundTrip) {
  ZqDir zq;
  const std::string d = zq.path();
  ASSERT_EQ(Master_ini(), 0);
  snprintf(State.Catalog_dir, sizeof State.Catalog_dir, "%s/saved.cat", d.c_str());
  snprintf(Profile.Title, sizeof Profile.Title, "%s", "Weekly");
  snprintf(Profile.ProfilePath, sizeof Profile.ProfilePath, "%s/profiles.dir/w.spr", d.c_str());
  State.Test_count = 5;
  State.Catalog_lines = 70;
  State.Rewind_delay = -3;
  EXPECT_EQ(SaveMasterSettings(), 0);

  char value[256];
  const std::string ini = zq.master_ini();
  EXPECT_EQ(ini_get_string("Configuration Options", "CatalogDir", "", value, sizeof value, ini.c_str()),
            -1);
  EXPECT_EQ(ini_get_int("Configuration Options", "TestTries", 0, ini.c_str()), 5);
  EXPECT_EQ(ini_get_int("Configuration Options", "RewindDelay", 0, ini.c_str()), -3);

  ResetMaster();
  ASSERT_EQ(Master_ini(), 0);
  EXPECT_STREQ(State.Catalog_dir, (d + "/saved.cat").c_str());
  EXPECT_STREQ(Profile.Title, "Weekly");
  EXPECT_STREQ(Profile.ProfilePath, (d + "/profiles.dir/w.spr").c_str());
  EXPECT_EQ(State.Test_count, 5);
  EXPECT_EQ(State.Catalog_lines, 70);
  EXPECT_EQ(State.Rewind_delay, -3);
}

TEST_F(MasterIni, MasterStringRules) {
  char out[8] = "keep";
  EXPECT_EQ(GetMasterString("Configuration Options", "OemName", out, sizeof out), -1);
  EXPECT_STREQ(out, "keep");  // no master.ini path yet
  EXPECT_EQ(PutMasterString("Configuration Options", "OemName", "x"), -1);

  ZqDir zq("[S]\nlong=abcdefghijkl\nna=xxN/Axx\nempty=\n");
  ASSERT_EQ(Master_ini(), 0);
  EXPECT_EQ(GetMasterString("S", "long", out, sizeof out), 0);
  EXPECT_STREQ(out, "abcdefg");  // cut to the buffer
  EXPECT_EQ(GetMasterString("S", "na", out, sizeof out), -1);
  EXPECT_STREQ(out, "xxN/Axx");
  EXPECT_EQ(GetMasterString("S", "empty", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetMasterString("S", "missing", out, sizeof out), -1);
  EXPECT_STREQ(out, "N/A");
  EXPECT_EQ(PutMasterString("S", "new", "value"), 0);
  EXPECT_EQ(GetMasterString("S", "new", out, sizeof out), 0);
  EXPECT_STREQ(out, "value");
}

// After start-up the program's instance log records its path in
// /etc/default/zq.ini for other tools.
TEST_F(MasterIni, StartUpRecordsTheLogLocation) {
  ZqDir zq("[Debugging]\nzqclient=3\n");
  ASSERT_EQ(Master_ini(), 0);
  ASSERT_EQ(StartProgramLog(ghAppName, 32), 0);
  const std::string log = zq.path() + "/logs.dir/zqclient-0.log";
  char value[256];
  ASSERT_EQ(ini_get_string("Location Information", "zqclient", "", value, sizeof value, kZqIni), 0);
  EXPECT_EQ(std::string(value), log);
  ASSERT_EQ(ini_get_string("Location Information", "prev_zqclient", "x", value, sizeof value, kZqIni),
            0);
  EXPECT_STREQ(value, "");
  EXPECT_TRUE(HasLine(ReadFile(log), "zqclient[9.1.0-2.20161130_2144, pid = "));
}

}  // namespace
}  // namespace zqtest
