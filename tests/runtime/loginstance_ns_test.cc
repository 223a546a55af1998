// zq-test-nsrun
// Log instances over fixture logs directories whose file times are set with
// touch -d: the choice of the instance, simple and full mode, the location
// entries in /etc/default/zq.ini, ZQLOGNAME, moving a running log, and the
// retention settings. Runs in private namespaces (tmpfs over /etc/default).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/ini.h"
#include "tests/runtime/master_fixture.h"

namespace zqtest {
namespace {

// Checks how a program's log file is chosen, opened, recorded and moved, by running the logger
// over a small throwaway directory and comparing the resulting files, globals and location
// entries. A test starts from Fresh, adds aged files with MakeFiles where the choice depends on
// them, loads the retention settings, and then opens the log. GetLogRetention has to run before
// OpenInstanceLog, because the settings travel between them in globals; StartProgramLog does both
// steps itself. The logger's state is shared by the whole process, so it is reset before and after
// each test.
constexpr const char* kZqIni = "/etc/default/zq.ini";

// One log file to create. Both strings go between single quotes in a shell command in MakeFiles,
// so neither may hold a single quote.
struct FileSpec {
  std::string name;
  std::string age;  // for touch -d, such as "2 hours ago"
};

class LogInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no location entry is written to an
    // /etc/default outside the private namespace.
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    ResetMaster();
    unlink(kZqIni);
    Fresh("");
  }
  void TearDown() override {
    ResetMaster();
    unlink(kZqIni);
  }

  // A new logs directory and master.ini (with the given text); no log open,
  // full mode, level 3, no location entries.
  void Fresh(const std::string& master_ini) {
    ResetMaster();
    // Fresh also runs between table rows. A location entry left by the row before would come back
    // as prev_zqclient and fail the check for an empty one.
    unlink(kZqIni);
    top_ = std::make_unique<TempDir>("inst");
    logs_ = top_->file("logs");
    ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
    // g_logdir gets a heap copy of its own, unlike g_master_ini below.
    g_logdir = strdup(logs_.c_str());
    ini_ = top_->file("master.ini");
    ASSERT_TRUE(WriteFile(ini_, master_ini));
    // This borrows the buffer of ini_, so the pointer is taken once ini_ has its final value, and
    // ini_ must not change while the logger may read the path.
    g_master_ini = ini_.data();
    log_level = 3;
  }
  // Files holding "old <name>", their modification times set by touch -d.
  void MakeFiles(const std::vector<FileSpec>& files) {
    for (const FileSpec& f : files) {
      std::string path = logs_ + "/" + f.name;
      // The write comes before touch, since writing sets the modification time to now. The "old "
      // text later shows whether a reused file was emptied or appended to.
      ASSERT_TRUE(WriteFile(path, "old " + f.name + "\n"));
      ASSERT_EQ(RunShell("touch -d '" + f.age + "' '" + path + "'"), 0) << f.age;
    }
  }
  std::string Path(const std::string& name) const { return logs_ + "/" + name; }
  // A nonzero return from ini_get_string gives def, which keeps a failed read apart from an entry
  // that reads as empty.
  std::string Location(const std::string& key, const std::string& def = "(missing)") {
    char value[256];
    if (ini_get_string("Location Information", key.c_str(), "", value, sizeof value, kZqIni) != 0)
      return def;
    return value;
  }

  // Each Fresh replaces this and destroys the earlier TempDir, so paths built before that call
  // must not be used after it.
  std::unique_ptr<TempDir> top_;
  std::string logs_;
  std::string ini_;
};

// The choice of the instance in full mode, one row per case.
TEST_F(LogInstances, InstanceChoiceTable) {
  // An absolute "@seconds" time worked out once gives the four files exactly the same time. With
  // "1 hour ago" each touch would count from its own start, and the tie could break by a fraction
  // of a second.
  std::string hour_ago = "@";
  hour_ago += std::to_string(time(nullptr) - 3600);
  struct Row {
    const char* what;
    // The instances setting is the highest number allowed, not a count of files: with default=3,
    // instances 0 to 3 may exist, so it takes four recent files before one is reused.
    std::string master_ini;
    std::vector<FileSpec> files;
    // In the row with zqclient=1 and 3 days, files of 48 and 50 hours are both unexpired and
    // numbers 0 and 1 are both taken, so the older one gives 1. Using the default of 9 instances
    // would give 2 instead.
    int instance;
    std::set<std::string> after;  // the directory afterwards
  } rows[] = {
      {"all recent: the oldest is reused",
       "[LogRetentionInstances]\ndefault=3\n",
       {{"zqclient-0.log", "1 hour ago"},
        {"zqclient-1.log", "3 hours ago"},
        {"zqclient-2.log", "2 hours ago"},
        {"zqclient-3.log", "30 minutes ago"}},
       1,
       {"zqclient-0.log", "zqclient-1.log", "zqclient-2.log", "zqclient-3.log"}},
      {"equal times: the lowest number",
       "[LogRetentionInstances]\ndefault=3\n",
       {{"zqclient-0.log", hour_ago},
        {"zqclient-1.log", hour_ago},
        {"zqclient-2.log", hour_ago},
        {"zqclient-3.log", hour_ago}},
       0,
       {"zqclient-0.log", "zqclient-1.log", "zqclient-2.log", "zqclient-3.log"}},
      {"the first gap is taken",
       "",
       {{"zqclient-0.log", "1 hour ago"}, {"zqclient-2.log", "1 hour ago"}},
       1,
       {"zqclient-0.log", "zqclient-1.log", "zqclient-2.log"}},
      {"an expired instance is reused and its numbered files deleted",
       "",
       {{"zqclient-0.log", "3 days ago"},
        {"zqclient-0_1.log", "4 days ago"},
        {"zqclient-0_2.log.gz", "5 days ago"}},
       0,
       {"zqclient-0.log"}},
      {"the first expired one, not the oldest",
       "",
       {{"zqclient-0.log", "1 hour ago"},
        {"zqclient-1.log", "2 days ago"},
        {"zqclient-2.log", "9 days ago"}},
       1,
       {"zqclient-0.log", "zqclient-1.log", "zqclient-2.log"}},
      {"an instance present only compressed counts",
       "[LogRetentionInstances]\ndefault=5\n",
       {{"zqclient-0.log", "1 hour ago"}, {"zqclient-1.log.gz", "1 hour ago"}},
       2,
       {"zqclient-0.log", "zqclient-1.log.gz", "zqclient-2.log"}},
      {"a reused compressed instance becomes .log",
       "[LogRetentionInstances]\ndefault=2\n",
       {{"zqclient-0.log", "1 hour ago"},
        {"zqclient-1.log", "2 hours ago"},
        {"zqclient-2.log.gz", "3 hours ago"}},
       2,
       {"zqclient-0.log", "zqclient-1.log", "zqclient-2.log"}},
      {"retention days 0 act as one day (recent kept)",
       "[LogRetentionDays]\ndefault=0\n",
       {{"zqclient-0.log", "20 hours ago"}},
       1,
       {"zqclient-0.log", "zqclient-1.log"}},
      {"negative retention days act as one day",
       "[LogRetentionDays]\ndefault=-4\n",
       {{"zqclient-0.log", "2 hours ago"}},
       1,
       {"zqclient-0.log", "zqclient-1.log"}},
      {"retention instances 0 act as 1: instances 0 and 1 only",
       "[LogRetentionInstances]\ndefault=0\n",
       {{"zqclient-0.log", "1 hour ago"}, {"zqclient-1.log", "2 hours ago"}},
       1,
       {"zqclient-0.log", "zqclient-1.log"}},
      {"the program's key overrides default",
       "[LogRetentionInstances]\ndefault=9\nzqclient=1\n[LogRetentionDays]\nzqclient=3\n",
       {{"zqclient-0.log", "2 days ago"}, {"zqclient-1.log", "50 hours ago"}},
       1,
       {"zqclient-0.log", "zqclient-1.log"}},
      {"other programs' files do not count",
       "",
       {{"zqclientx-0.log", "1 hour ago"}, {"zqr-0.log", "1 hour ago"}},
       0,
       {"zqclient-0.log", "zqclientx-0.log", "zqr-0.log"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fresh(row.master_ini);
    MakeFiles(row.files);
    // The 32 applies where master.ini sets no instance limit. With an empty master.ini the
    // retention is one day, so a log of 2 days is expired and one of 1 hour is not.
    GetLogRetention("zqclient", 32);
    // Starting at -1 keeps an instance that was never set from passing as instance 0.
    int instance = -1;
    EXPECT_EQ(OpenInstanceLog("zqclient", &instance), 0);
    EXPECT_EQ(instance, row.instance);
    const std::string chosen = Path("zqclient-" + std::to_string(row.instance) + ".log");
    EXPECT_EQ(std::string(State.Log_path), chosen);
    EXPECT_STREQ(log_fname, chosen.c_str());
    log_printf(0, "new line");
    close_log();
    std::string text = ReadFile(chosen);
    EXPECT_EQ(text.find("old "), std::string::npos) << text;  // a new, empty start
    EXPECT_NE(text.find("new line"), std::string::npos);
    // The whole listing is compared, so a rotated file that survives its expired instance fails
    // the row, as does a stray new file.
    EXPECT_EQ(Listing(logs_), row.after);
    EXPECT_EQ(Location("zqclient"), chosen);
    // Fresh removed the location file, so there was no earlier entry to carry over, and the
    // previous one reads as empty.
    EXPECT_EQ(Location("prev_zqclient"), "");
  }
}

// The program's own key wins over default before the limits apply: default=7 with zqclient=-2
// gives 1 day, not 7. Days and instances are raised to at least 1, a negative size becomes 0, and
// 0 files per instance stays 0.
TEST_F(LogInstances, RetentionSettings) {
  struct Row {
    std::string master_ini;
    // Used where master.ini has neither a default nor a key for the program: the last row passes 3
    // but gets 6 from default=6, and zqr=2 has no effect on zqclient.
    int default_instances;
    int days, instances, files, kb;
  } rows[] = {
      {"", 32, 1, 32, 4, 3072},
      {"", 0, 1, 1, 4, 3072},
      {"[LogRetentionDays]\ndefault=7\n[LogsPerInstance]\ndefault=2\n[MaxLogKB]\ndefault=-5\n", 3,
       7, 3, 2, 0},
      {"[LogRetentionDays]\ndefault=7\nzqclient=-2\n[LogRetentionInstances]\nzqclient=-1\n"
       "[LogsPerInstance]\nzqclient=0\n[MaxLogKB]\ndefault=5\nzqclient=64\n",
       3, 1, 1, 0, 64},
      {"[LogRetentionInstances]\ndefault=6\nzqr=2\n", 3, 1, 6, 4, 3072},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.master_ini);
    Fresh(row.master_ini);
    GetLogRetention("zqclient", row.default_instances);
    EXPECT_EQ(g_log_retention_days, row.days);
    EXPECT_EQ(g_log_retention_instances, row.instances);
    EXPECT_EQ(g_log_files_per_instance, row.files);
    EXPECT_EQ(g_max_log_kb, row.kb);
  }
}

// Level 103: level 3 in simple mode, the log <name>.log, instance 0; the
// previous entry is written, the current one is not.
TEST_F(LogInstances, SimpleMode) {
  // Both entries hold this path at the end: opening copies it to prev_zqclient and leaves zqclient
  // as it was.
  ASSERT_TRUE(WriteFile(kZqIni, "[Location Information]\nzqclient=/var/log/earlier.log\n"));
  // In full mode this recent file would push the log to instance 1. Instance 0 and the unchanged
  // old text show that simple mode passes the numbered files by.
  MakeFiles({{"zqclient-0.log", "1 hour ago"}});
  GetLogRetention("zqclient", 32);
  // The open splits 103 into level 3 and log_simple = 1, so log_level no longer holds 103
  // afterwards.
  log_level = 103;
  int instance = -1;
  EXPECT_EQ(OpenInstanceLog("zqclient", &instance), 0);
  EXPECT_EQ(instance, 0);
  EXPECT_EQ(log_level, 3);
  EXPECT_EQ(log_simple, 1);
  EXPECT_EQ(std::string(State.Log_path), Path("zqclient.log"));
  log_printf(3, "simple line");
  close_log();
  EXPECT_NE(ReadFile(Path("zqclient.log")).find("simple line"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("zqclient-0.log")), "old zqclient-0.log\n");
  EXPECT_EQ(Location("prev_zqclient"), "/var/log/earlier.log");
  EXPECT_EQ(Location("zqclient"), "/var/log/earlier.log");
}

// A name holding "zqserver" keeps full mode at a simple-mode level.
TEST_F(LogInstances, ZqserverNameForcesFullMode) {
  GetLogRetention("zqserver-backup", 32);
  log_level = 103;
  int instance = -1;
  EXPECT_EQ(OpenInstanceLog("zqserver-backup", &instance), 0);
  EXPECT_EQ(log_level, 3);
  EXPECT_EQ(log_simple, 0);
  EXPECT_EQ(instance, 0);
  EXPECT_EQ(std::string(State.Log_path), Path("zqserver-backup-0.log"));
  EXPECT_EQ(Location("zqserver-backup"), Path("zqserver-backup-0.log"));
  // Already in simple mode below 100, the name does not change it.
  Fresh("");
  // Fresh set the level to 3, so there is no 100 to take off, and the name is not weighed against
  // the mode.
  log_simple = 1;
  EXPECT_EQ(OpenInstanceLog("zqserver-backup", &instance), 0);
  EXPECT_EQ(std::string(State.Log_path), Path("zqserver-backup.log"));
}

// Two opens: the previous entry follows the current one.
TEST_F(LogInstances, LocationEntriesAfterTwoOpens) {
  char name[256];
  // With no entry the call still returns 0 and gives the bare file name, without the logs
  // directory.
  EXPECT_EQ(GetCurrentLogName("zqclient", name, sizeof name), 0);
  EXPECT_STREQ(name, "zqclient.log");  // no entry yet
  EXPECT_EQ(GetPrevLogName("zqclient", name, sizeof name), 0);
  EXPECT_STREQ(name, "zqclient.log");

  MakeFiles({{"zqclient-0.log", "1 hour ago"}});
  GetLogRetention("zqclient", 32);
  int instance = -1;
  // Instance 0 is recent, so the first open takes 1. That new file is recent as well, so the
  // second open takes 2.
  ASSERT_EQ(OpenInstanceLog("zqclient", &instance), 0);
  EXPECT_EQ(instance, 1);
  ASSERT_EQ(OpenInstanceLog("zqclient", &instance), 0);
  EXPECT_EQ(instance, 2);
  EXPECT_EQ(GetPrevLogName("zqclient", name, sizeof name), 0);
  EXPECT_EQ(std::string(name), Path("zqclient-1.log"));
  EXPECT_EQ(GetCurrentLogName("zqclient", name, sizeof name), 0);
  EXPECT_EQ(std::string(name), Path("zqclient-2.log"));
  // Eight bytes hold 7 characters and the terminator: a longer path is cut and the call still
  // returns 0.
  char small[8];
  EXPECT_EQ(GetCurrentLogName("zqclient", small, sizeof small), 0);
  EXPECT_EQ(std::string(small), Path("zqclient-2.log").substr(0, 7));
}

// At a level above 5 the choice is described in the log still open.
TEST_F(LogInstances, ChoiceIsLoggedAtLevelSix) {
  const std::string before = top_->file("before.log");
  ASSERT_EQ(open_log(before.c_str()), 0);
  log_level = 6;
  GetLogRetention("zqclient", 32);
  // The instance pointer may be null when the caller does not need the number.
  ASSERT_EQ(OpenInstanceLog("zqclient", nullptr), 0);
  std::string text = ReadFile(before);
  // The std::string wrappers give the braced list a single element type, which the range-for needs
  // to deduce it.
  for (std::string line : {"The first log name is " + Path("zqclient-0.log"),
                           "New Log Name: " + Path("zqclient-0.log"),
                           std::string("Location....: Location Information"),
                           std::string("AppName.....: zqclient"),
                           std::string("IniName.....: /etc/default/zq.ini")})
    EXPECT_NE(text.find("[LOG6] " + line + "\n"), std::string::npos) << line << "\n" << text;
}

TEST_F(LogInstances, StartProgramLogBanner) {
  Fresh("[LogsPerInstance]\ndefault=3\n");
  log_level = 3;
  // No GetLogRetention call comes first, so the 32 checked next shows that StartProgramLog loaded
  // the settings.
  EXPECT_EQ(StartProgramLog("zqclient", 32), 0);
  EXPECT_EQ(g_log_retention_instances, 32);
  EXPECT_EQ(g_logs_per_instance, 3);  // handed to the logger's rotation
  close_log();
  std::vector<std::string> lines = FileLines(Path("zqclient-0.log"));
  ASSERT_GE(lines.size(), 1u);
  // The process id is filled in at run time and the date is matched by its shape, but the version
  // is spelled out, so a new version string means changing this pattern.
  Regex banner(std::string(kStampRe) +
               " : \\[LOG0\\] zqclient\\[9\\.1\\.0-2\\.20161130_2144, pid = " +
               std::to_string(getpid()) +
               "\\]: started on [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4} .+ \\(Log level=3\\)");
  EXPECT_TRUE(banner.Matches(lines[0])) << lines[0];
  EXPECT_EQ(Location("zqclient"), Path("zqclient-0.log"));
}

// ZQLOGNAME names the log: instance 0 and the location entries untouched.
TEST_F(LogInstances, ZqlognameOverride) {
  // The file lies beside the logs directory, not in it, so an empty listing proves that no
  // instance file was made.
  const std::string forced = top_->file("forced.log");
  setenv("ZQLOGNAME", forced.c_str(), 1);
  // EXPECT rather than ASSERT: a failure must still reach unsetenv, or the variable would redirect
  // the logs of later tests in this process.
  EXPECT_EQ(StartProgramLog("zqclient", 32), 0);
  unsetenv("ZQLOGNAME");
  close_log();
  EXPECT_NE(ReadFile(forced).find("]: started on "), std::string::npos);
  EXPECT_TRUE(Listing(logs_).empty());
  EXPECT_FALSE(PathExists(kZqIni));
}

// A running log moves, with what it holds, to an instance of another name;
// the new name's retention and rotation settings apply.
TEST_F(LogInstances, ReloadCarriesTheLogOver) {
  // The keys name only the new program, so zqclient starts with the defaults and the 3 checked
  // below can come only from the reload.
  Fresh("[LogsPerInstance]\nzqserver-backup=3\n[MaxLogKB]\nzqserver-backup=1\n");
  ASSERT_EQ(StartProgramLog("zqclient", 32), 0);
  log_printf(0, "written before the move");
  ASSERT_EQ(ReloadInstanceLog("zqserver-backup"), 0);
  EXPECT_EQ(std::string(State.Log_path), Path("zqserver-backup-0.log"));
  log_printf(0, "written after the move");
  EXPECT_FALSE(PathExists(Path("zqclient-0.log")));
  std::string text = ReadFile(Path("zqserver-backup-0.log"));
  EXPECT_NE(text.find("written before the move"), std::string::npos) << text;
  EXPECT_NE(text.find("written after the move"), std::string::npos);
  EXPECT_EQ(Location("zqserver-backup"), Path("zqserver-backup-0.log"));
  // The old name's entry stays, although the file it names has moved away.
  EXPECT_EQ(Location("zqclient"), Path("zqclient-0.log"));
  // 1 KB per file: the rotation settings reached the logger.
  EXPECT_EQ(g_logs_per_instance, 3);
  // Forty lines of 60 characters make 2400 bytes even without their stamps, well over the 1 KB
  // limit, so at least one rotation must happen.
  for (int i = 0; i < 40; ++i) log_printf(0, "%s", std::string(60, 'x').c_str());
  close_log();
  EXPECT_TRUE(PathExists(Path("zqserver-backup-0_1.log")));
}

}  // namespace
}  // namespace zqtest
