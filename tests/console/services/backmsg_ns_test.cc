// zq-test-nsrun
// zq-test-libs: zqbackmsg zqpghelper
// The web console's message files at their fixed place (a private /var) and
// their push into the PostgreSQL table backup_msg of a real server: the row
// takes the text and the file goes; a missing row, or a file that cannot be
// read, keeps the file and reports the failure.
#include <sys/stat.h>

#include "console/services/backmsg.h"
#include "tests/console/services/pghelper_fixture.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::g_pg;

constexpr const char* kDir = "/var/www/html/quillmarsh/reports.dir";

class BackMsgPgTest : public zqtest::PgHelperTest {
 protected:
  void SetUp() override {
    PgHelperTest::SetUp();
    ASSERT_EQ(zqtest::RunShell(std::string("mkdir -p ") + kDir), 0);
    ASSERT_TRUE(g_pg.Exec("DROP TABLE IF EXISTS zq.backup_msg;"
                          "CREATE TABLE zq.backup_msg (backup_no bigint PRIMARY KEY, messages text);"
                          "INSERT INTO zq.backup_msg VALUES (21, 'old '), (22, NULL), (4000000000, '')"));
  }
  static std::string FileOf(unsigned no) { return std::string(kDir) + "/backup_msg." + std::to_string(no); }
  static std::string Messages(unsigned long no) {
    return g_pg.Value("SELECT messages FROM zq.backup_msg WHERE backup_no = " + std::to_string(no));
  }
};

TEST_F(BackMsgPgTest, TheRowTakesTheFileAndTheFileGoes) {
  EXPECT_EQ(AppendBackupMessageToFile(21, "new text\n", nullptr), 0);
  EXPECT_EQ(AppendBackupMessageToFile(21, "more 'quoted' \\ text\n", nullptr), 0);
  ASSERT_TRUE(zqtest::PathExists(FileOf(21)));
  EXPECT_EQ(UpdateBackupMessageFromFile(21, nullptr), 0);
  EXPECT_EQ(Messages(21), "old new text\nmore 'quoted' \\ text\n");
  EXPECT_FALSE(zqtest::PathExists(FileOf(21)));
  EXPECT_EQ(log_.Count("UpdateBackupMessageFromFile: SUCCESS"), 1);
  // The statement carries the text and the number as parameters.
  int pid = BackendPid();
  std::vector<std::string> logged = g_pg.Logged(pid);
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(logged.end()[-3],
            "execute 0: UPDATE backup_msg SET messages = COALESCE(messages, '') || $1 WHERE backup_no = $2");
  EXPECT_EQ(logged.end()[-2], "parameters: $1 = 'new text\nmore ''quoted'' \\ text\n', $2 = '21'");

  // A NULL column takes the text too; numbers above 2^31 are kept.
  ASSERT_EQ(AppendBackupMessageToFile(22, "first", nullptr), 0);
  EXPECT_EQ(UpdateBackupMessageFromFile(22, nullptr), 0);
  EXPECT_EQ(Messages(22), "first");
  ASSERT_EQ(AppendBackupMessageToFile(4000000000u, "big", nullptr), 0);
  EXPECT_EQ(UpdateBackupMessageFromFile(4000000000u, nullptr), 0);
  EXPECT_EQ(Messages(4000000000ul), "big");

  // A file of another name, with bytes that are not UTF-8.
  zqtest::TempDir dir("zqbackmsg");
  std::string path = dir.file("messages");
  ASSERT_TRUE(zqtest::WriteFile(path, std::string("caf\xe9\0end", 8)));
  EXPECT_EQ(UpdateBackupMessageFromFile(22, path.c_str()), 0);
  EXPECT_EQ(Messages(22), "firstcaf\xEF\xBF\xBD\xEF\xBF\xBD" "end");
  EXPECT_FALSE(zqtest::PathExists(path));
}

TEST_F(BackMsgPgTest, AFailedUpdateKeepsTheFile) {
  // No row for the backup: nothing took the text.
  ASSERT_EQ(AppendBackupMessageToFile(23, "orphan", nullptr), 0);
  EXPECT_EQ(UpdateBackupMessageFromFile(23, nullptr), -1);
  EXPECT_EQ(zqtest::ReadFile(FileOf(23)), "orphan");
  EXPECT_EQ(log_.Count("UpdateBackupMessageFromFile: FAILED"), 1);
  EXPECT_EQ(log_.Count("the messages of backup 23 were not stored; " + FileOf(23) + " is kept"), 1);
  // The table is missing: the statement fails.
  ASSERT_TRUE(g_pg.Exec("DROP TABLE zq.backup_msg"));
  ASSERT_EQ(AppendBackupMessageToFile(21, "later", nullptr), 0);
  EXPECT_EQ(UpdateBackupMessageFromFile(21, nullptr), -1);
  EXPECT_EQ(zqtest::ReadFile(FileOf(21)), "later");
  // No server behind the service: the file stays.
  pgCloseAll();
  lastHost = "nowhere";
  EXPECT_EQ(UpdateBackupMessageFromFile(21, nullptr), -1);
  EXPECT_EQ(zqtest::ReadFile(FileOf(21)), "later");
  // No file.
  EXPECT_EQ(UpdateBackupMessageFromFile(24, nullptr), -1);
  EXPECT_EQ(log_.Count("UpdateBackupMessageFromFile: Could not open file for appending."), 1);
}

}  // namespace
