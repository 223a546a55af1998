// The administrator checks, RunAsOperator, the user and group lookups and the
// small text helpers of the master configuration, over a master.ini in a
// temporary directory.
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/runtime/master_fixture.h"

namespace zqtest {
namespace {

// Checks who counts as administrator, how commands run under an operator's account, and what the
// id lookups and text helpers return. The MasterAdmin tests put their input in master.ini and
// State, call the function, and compare its result and often the messages in admin.log; the
// MasterText tests need no fixture. State and g_master_ini are globals, so the fixture clears them
// on both sides of a test. HostName gives the real machine name, because root is accepted only
// from this host, and it keeps the last byte of its zeroed buffer free so that a cut name still
// ends.
std::string HostName() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

class MasterAdmin : public LoggerTest {
 protected:
  void SetUp() override {
    LoggerTest::SetUp();
    ResetMasterRecords();
    log_level = 1;
    ASSERT_EQ(open_log("admin.log"), 0);
    ini_path_ = file("master.ini");
    // Borrows the buffer of ini_path_, which must not be reassigned while a test runs.
    g_master_ini = ini_path_.data();
  }
  void TearDown() override {
    // Clears g_master_ini before the fixture and its ini_path_ go away, so the global is not left
    // pointing into a destroyed string.
    ResetMasterRecords();
    LoggerTest::TearDown();
  }
  // State, Profile and master.ini's path; the logs directory stays the
  // fixture's.
  static void ResetMasterRecords() {
    g_master_ini = nullptr;
    memset(&State, 0, sizeof State);
  }
  // The path stays the same from row to row, so the tables work only if the checks read master.ini
  // again on each call.
  void SetIni(const std::string& text) { ASSERT_TRUE(WriteFile(ini_path_, text)); }
  // open_log was given the bare name, so this relies on the logger placing it in the directory
  // that file() uses.
  std::string Log() { return ReadFile(file("admin.log")); }

  std::string ini_path_;
};

// A SysAdm without a host is compared with the whole user part, case included: admin matches
// admin@anyhost but not administrator@anyhost. With a host, as in admin@h1, the host must match
// too.
TEST_F(MasterAdmin, IsValidSysAdmTable) {
  const std::string host = HostName();
  ASSERT_FALSE(host.empty());
  struct Row {
    std::string ini;
    std::string user;
    int want;
  } rows[] = {
      {"[Configuration Options]\nSysAdm=admin\n", "admin@anyhost", 1},
      {"[Configuration Options]\nSysAdm=admin\n", "admin", 1},
      {"[Configuration Options]\nSysAdm=admin\n", "administrator@anyhost", 0},
      {"[Configuration Options]\nSysAdm=admin\n", "Admin@anyhost", 0},
      {"[Configuration Options]\nSysAdm=admin\n", "root@" + host, 1},
      {"[Configuration Options]\nSysAdm=admin\n", "root@" + host + ".example", 0},
      {"[Configuration Options]\nSysAdm=admin\n", "root@other", 0},
      {"[Configuration Options]\nSysAdm=admin\n", "root", 0},
      {"[Configuration Options]\nSysAdm=admin\n", "rooty@" + host, 0},
      {"[Configuration Options]\nSysAdm=admin\n", "", 0},
      {"[Configuration Options]\nSysAdm=admin@h1\n", "admin@h1", 1},
      {"[Configuration Options]\nSysAdm=admin@h1\n", "admin@h2", 0},
      // Without a usable SysAdm nobody is the administrator, root included.
      {"[Configuration Options]\nOther=1\n", "root@" + host, 0},
      {"[Configuration Options]\nSysAdm=\n", "root@" + host, 0},
      {"[Configuration Options]\nSysAdm=N/A\n", "root@" + host, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ini + " / " + row.user);
    SetIni(row.ini);
    EXPECT_EQ(IsValidSysAdm(row.user.c_str()), row.want);
  }
  std::string log = Log();
  EXPECT_NE(log.find("[LOG1] IsValidSysAdm: admin@anyhost\n"), std::string::npos);
  EXPECT_NE(log.find("[LOG1] Found SysAdm on file: \"admin\"\n"), std::string::npos);
  EXPECT_NE(log.find("[LOG1] User is Sysadm\n"), std::string::npos);
  EXPECT_NE(log.find("[LOG1] From: \"" + host + "\" on \"" + host + "\"\n"), std::string::npos);
  EXPECT_NE(log.find("[LOG1] root is on server.\n"), std::string::npos);
}

// The number compares as its 32-bit hexadecimal text; neither text is logged.
TEST_F(MasterAdmin, IsValidSysWord) {
  // Equal values are not enough: 0x1234 prints as "1234", so a SysWord of "01234" fails. An empty
  // SysWord does not match 0 either.
  struct Row {
    const char* word;
    uint32_t number;
    int want;
  } rows[] = {
      {"8000abcd", 0x8000abcdu, 1},  // high bit set: still 8 digits
      {"ffffffff", 0xffffffffu, 1},
      {"1234", 0x1234u, 1},
      {"01234", 0x1234u, 0},
      {"ABCD", 0xabcdu, 0},  // the printed text is lower case
      {"x1234", 0x1234u, 0},
      {"", 0u, 0},
  };
  // An operator who is not the administrator, so that the number alone decides these rows.
  snprintf(State.Operator_name, sizeof State.Operator_name, "%s", "someone@somewhere");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    SetIni(std::string("[Configuration Options]\nSysAdm=admin\nSysWord=") + row.word + "\n");
    EXPECT_EQ(IsValidSysWord(row.number), row.want);
  }
  // The administrator passes whatever the number.
  snprintf(State.Operator_name, sizeof State.Operator_name, "%s", "admin@somewhere");
  SetIni("[Configuration Options]\nSysAdm=admin\nSysWord=8000abcd\n");
  EXPECT_EQ(IsValidSysWord(1), 1);
  // Runs one more match at a more verbose level and with no operator name, so the search below
  // covers those messages too.
  log_level = 6;
  State.Operator_name[0] = '\0';
  EXPECT_EQ(IsValidSysWord(0x8000abcdu), 1);
  std::string log = Log();
  // A substring search, so "1234" also catches "01234" and "x1234".
  for (const char* secret : {"8000abcd", "ffffffff", "1234", "ABCD"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(MasterAdmin, RunAsOperator) {
  // The command's exit status comes back as it is, 255 means the operator could not be used, and
  // -1 that a signal ended the command. The rows need a process running as root, and the id -G
  // check shows that no extra groups are kept.
  struct Row {
    const char* command;
    const char* op;
    int want;
  } rows[] = {
      {"[ \"$(id -u)\" = 0 ]", "root@x", 0},
      {"exit 7", "root@anywhere", 7},
      {"[ \"$(id -u)\" = 65534 ] && [ \"$(id -g)\" = 65534 ] && [ \"$(id -G)\" = 65534 ]",
       "nobody@x", 0},
      {"exit 3", "nobody@x", 3},
      {"true", "nobody", 255},               // no "@"
      {"true", "no-such-user-zq@x", 255},    // not in the password database
      {"kill -9 $$", "root@x", -1},          // ended by a signal
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.op) + ": " + row.command);
    EXPECT_EQ(RunAsOperator(row.command, row.op), row.want);
  }
  std::string log = Log();
  EXPECT_NE(log.find("[LOG1] Operator_name: root@x \n"), std::string::npos);
  EXPECT_NE(log.find("[LOG0] Operator_name not root. Changing uid\n"), std::string::npos);
  EXPECT_NE(log.find("[LOG0] Could not locate @ in Operator_name nobody\n"), std::string::npos);
  EXPECT_NE(log.find("[LOG0] Successful change to operator nobody@x \n"), std::string::npos);
}

TEST_F(MasterAdmin, Lookups) {
  IdNameRecord* rec = nullptr;
  ASSERT_EQ(LookupGroupById(0, &rec), 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->id, 0);
  EXPECT_STREQ(rec->name, "root");
  IdNameRecord* user = nullptr;
  // Expects the machine's password database to name 65534 nobody.
  ASSERT_EQ(LookupUserById(65534, &user), 0);
  EXPECT_EQ(user->id, 65534);
  EXPECT_STREQ(user->name, "nobody");
  EXPECT_NE(user, rec);  // a static record of its own
  EXPECT_STREQ(rec->name, "root");
  // Assumes an unused id. The pointer held a valid record before the call, so null shows that a
  // failure overwrites it.
  EXPECT_EQ(LookupUserById(3999999, &user), -1);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(LookupGroupById(3999999, &rec), -1);
  EXPECT_EQ(rec, nullptr);
}

TEST(MasterText, CountChar) {
  EXPECT_EQ(CountChar("a/b/c/", '/'), 3);
  EXPECT_EQ(CountChar("abc", '/'), 0);
  EXPECT_EQ(CountChar("", 'a'), 0);
  EXPECT_EQ(CountChar(nullptr, 'a'), 0);
}

// The expected values follow two steps: a path as long as size or longer is cut to its last size -
// 1 characters, then what follows the last remaining slash is kept. "/usr/zq/bin/zqclientd" with
// size 6 becomes "ientd", which has no slash left.
TEST(MasterText, PathTail) {
  struct Row {
    const char* path;
    int size;
    const char* want;
  } rows[] = {
      {"/usr/zq/bin/zqclientd", 64, "zqclientd"},
      {"/usr/zq/bin/zqclientd", 10, "zqclientd"},  // the last 9 characters
      {"/usr/zq/bin/zqclientd", 6, "ientd"},
      {"/a/bcdef", 6, "bcdef"},  // 8 characters: the last 5, no slash left
      {"abcdef", 6, "bcdef"},    // as long as the size: cut too
      {"abcde", 6, "abcde"},
      {"name", 64, "name"},
      {"/a/b/", 64, ""},
      {"", 8, ""},
      {"/long/path", 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " / " + std::to_string(row.size));
    // Four extra '#' bytes stand behind the stated size, and the loop below finds any write past
    // it.
    std::vector<char> out(static_cast<size_t>(row.size) + 4, '#');
    EXPECT_EQ(PathTail(out.data(), row.size, row.path), out.data());
    EXPECT_STREQ(out.data(), row.want);
    for (size_t i = static_cast<size_t>(row.size); i < out.size(); ++i) EXPECT_EQ(out[i], '#');
  }
  char buf[8];
  EXPECT_EQ(PathTail(buf, 0, "x"), nullptr);
  EXPECT_EQ(PathTail(nullptr, 8, "x"), nullptr);
  EXPECT_EQ(PathTail(buf, 8, nullptr), nullptr);
}

}  // namespace
}  // namespace zqtest
