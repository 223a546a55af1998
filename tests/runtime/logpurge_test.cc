// PurgeOldLogs over a fixture logs directory whose file times are set with
// touch -d: which names are instance logs, how an instance is judged, and
// the retention settings per program.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/fd.h"
#include "tests/runtime/master_fixture.h"

namespace zqtest {
namespace {

struct FileSpec {
  std::string name;
  std::string age;  // for touch -d
  bool kept;
};

class LogPurge : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMaster();
    top_ = std::make_unique<TempDir>("purge");
    logs_ = top_->file("logs");
    ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
    g_logdir = strdup(logs_.c_str());
    ini_ = top_->file("master.ini");
    g_master_ini = ini_.data();
    log_level = 5;
    own_log_ = top_->file("purge.log");
    ASSERT_EQ(open_log(own_log_.c_str()), 0);
  }
  void TearDown() override { ResetMaster(); }

  void MakeFiles(const std::vector<FileSpec>& files) {
    for (const FileSpec& f : files) {
      std::string path = logs_ + "/" + f.name;
      ASSERT_TRUE(WriteFile(path, f.name + "\n"));
      ASSERT_EQ(RunShell("touch -d '" + f.age + "' '" + path + "'"), 0) << f.age;
    }
  }
  std::string Log() { return ReadFile(own_log_); }

  std::unique_ptr<TempDir> top_;
  std::string logs_;
  std::string ini_;
  std::string own_log_;
};

// Without retention settings: one day and instances 0 to 20.
TEST_F(LogPurge, NamesAndDefaults) {
  const std::vector<FileSpec> files = {
      // An instance is judged by its base file, rotated files included.
      {"zqclient-3.log", "1 hour ago", true},
      {"zqclient-3_2.log", "10 days ago", true},
      {"zqclient-5.log", "3 days ago", false},
      {"zqclient-5_1.log", "1 hour ago", false},
      {"zqclient-5_2.log.gz", "1 hour ago", false},
      {"zqclient-9.log.gz", "2 days ago", false},
      // Not instance logs.
      {"zqclient.log", "30 days ago", true},
      {"zqclient-x.log", "30 days ago", true},
      {"-3.log", "30 days ago", true},
      {"zqclient_2.log", "30 days ago", true},
      {"zqclient-3.txt", "30 days ago", true},
      {".log", "30 days ago", true},
      {"zqclient-123456789012345.log", "30 days ago", true},  // 15 digits
      // No digits: instance 0.
      {"zqclient-.log", "30 days ago", false},
      // Above 20 instances: purged even when recent.
      {"zqclient-20.log", "1 hour ago", true},
      {"zqclient-21.log", "1 hour ago", false},
      // The base file is gone: kept.
      {"zqclient-7_1.log", "30 days ago", true},
      // The program name may hold "-".
      {"a-b-4.log", "3 days ago", false},
      {"a-b-6.log", "1 hour ago", true},
  };
  MakeFiles(files);
  int result = PurgeOldLogs();
  std::set<std::string> want;
  for (const FileSpec& f : files)
    if (f.kept) want.insert(f.name);
  EXPECT_EQ(Listing(logs_), want);
  // Every entry left in place counts, "." and ".." too; siblings deleted with
  // their instance may or may not still be read.
  EXPECT_GE(result, static_cast<int>(want.size()) + 2);
  EXPECT_LE(result, static_cast<int>(files.size()) + 2);
  std::string log = Log();
  EXPECT_NE(log.find("[LOG5] Purged log " + logs_ + "/zqclient-5.log \n"), std::string::npos);
  EXPECT_NE(log.find("[LOG5] Purged log " + logs_ + "/zqclient-9.log.gz \n"), std::string::npos);
  EXPECT_NE(log.find("[LOG5] Retaining log " + logs_ + "/zqclient-3.log\n"), std::string::npos);
  EXPECT_NE(log.find("[LOG3] Suceesfully clean-up old logs. " + std::to_string(result) +
                     " log files retained \n"),
            std::string::npos);
}

// The "default" keys and each program's own keys; a program met again uses
// the record made for it the first time.
TEST_F(LogPurge, RetentionPerProgram) {
  ASSERT_TRUE(WriteFile(ini_,
                        "[LogRetentionDays]\ndefault=2\nzqr=5\n"
                        "[LogRetentionInstances]\ndefault=3\na-b=1\nzqr=0\n"));
  const std::vector<FileSpec> files = {
      {"zqclient-0.log", "36 hours ago", true},  // 2 days by default
      {"zqclient-1.log", "3 days ago", false},
      {"zqclient-3.log", "1 hour ago", true},
      {"zqclient-4.log", "1 hour ago", false},  // above 3
      {"zqr-0.log", "4 days ago", true},        // 5 days for zqr
      {"zqr-1.log", "1 hour ago", false},       // instances 0 for zqr: only 0
      {"zqr-0_1.log", "9 days ago", true},
      {"a-b-1.log", "1 hour ago", true},
      {"a-b-2.log", "1 hour ago", false},  // a-b keeps instances 0 and 1
      {"a-2.log", "1 hour ago", true},     // the program a is not a-b
  };
  MakeFiles(files);
  EXPECT_GE(PurgeOldLogs(), 0);
  std::set<std::string> want;
  for (const FileSpec& f : files)
    if (f.kept) want.insert(f.name);
  EXPECT_EQ(Listing(logs_), want);
}

// Each purge starts again from master.ini.
TEST_F(LogPurge, EachPurgeReadsTheSettingsAgain) {
  ASSERT_TRUE(WriteFile(ini_, "[LogRetentionInstances]\nzqclient=5\n"));
  MakeFiles({{"zqclient-4.log", "1 hour ago", true}});
  EXPECT_GE(PurgeOldLogs(), 0);
  EXPECT_TRUE(PathExists(logs_ + "/zqclient-4.log"));
  ASSERT_TRUE(WriteFile(ini_, "[LogRetentionInstances]\nzqclient=2\n"));
  EXPECT_GE(PurgeOldLogs(), 0);
  EXPECT_FALSE(PathExists(logs_ + "/zqclient-4.log"));
}

TEST_F(LogPurge, Failures) {
  EXPECT_EQ(ScanLogsDir(nullptr), -1);
  free(g_logdir);
  g_logdir = strdup((logs_ + "/missing").c_str());
  EXPECT_EQ(PurgeOldLogs(), -1);
  std::string log = Log();
  EXPECT_NE(log.find("[LOG0] ScanLogsDir: Could not perform opendir on logs directory\n"),
            std::string::npos);
  EXPECT_NE(log.find("[LOG0] Error purging old logs because "), std::string::npos);
}

// ScanFilter alone, outside a purge, judges with the built-in defaults.
TEST_F(LogPurge, ScanFilterAlone) {
  MakeFiles({{"zqclient-2.log", "3 days ago", false}, {"zqclient-1.log", "1 hour ago", true}});
  DirPtr d(opendir(logs_.c_str()));
  ASSERT_TRUE(d);
  int purged = 0, kept = 0;
  while (struct dirent* e = readdir(d.get())) (ScanFilter(e) == 0 ? purged : kept)++;
  EXPECT_EQ(purged, 1);
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(Listing(logs_), std::set<std::string>{"zqclient-1.log"});
}

}  // namespace
}  // namespace zqtest
