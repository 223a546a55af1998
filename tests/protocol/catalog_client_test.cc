// The catalog client against the test peer's in-memory catalog
// (testing/peer/zqcatalog): opens, record operations, the lock retry, status
// texts, and bounded copies of what the server sends.
#include "protocol/catalog_client.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/catalog_convert.h"
#include "protocol/catalog_records.h"
#include "protocol/catalog_remote.h"
#include "protocol/catalog_tables.h"
#include "runtime/gerror.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::Child;

constexpr int kNotFound = 111;   // the peer's codes
constexpr int kEndOfFile = 110;
constexpr int kDuplicate = 100;

class CatalogClientTest : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    if (IsSkipped()) return;
    ic_lock_wait_ms = 5;
  }
  void TearDown() override {
    if (peer_) {
      iclose_database();
      peer_->Wait();
    }
    ChannelTest::TearDown();
  }

  // Starts the catalog peer with the options and opens the catalog on it.
  int Open(std::vector<std::string> options = {}, const std::string& remote = "y") {
    StartPeer(options, remote);
    return iopen_database(ini_.c_str());
  }
  // options: the peer's; config: the lines of master.ini's [Configuration Options].
  void StartPeer(std::vector<std::string> options, const std::string& remote = "y",
                 const std::string& config = "") {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(ZQ_SOURCE_DIR) + "/testing/peer/zqcatalog",
                                     "--port-file", dir_.file("port"), "--log", dir_.file("log"),
                                     "--time-divisor", std::to_string(zqtest::kTimeDivisor)};
    argv.insert(argv.end(), options.begin(), options.end());
    peer_ = std::make_unique<Child>(argv, dir_.file("peer.out"));
    int port = zqtest::WaitPortFile(dir_.file("port"));
    EXPECT_GT(port, 0);
    State.Control_port = port;
    WriteIni(config, "[Database_section]\nremote=" + remote + "\nlocation=127.0.0.1\n");
  }
  // Closes the catalog and gives the peer's request log, one line per request.
  std::vector<std::string> Finish() {
    iclose_database();
    EXPECT_EQ(peer_->Wait(), 0) << peer_->Err();
    peer_.reset();
    std::vector<std::string> lines;
    std::istringstream in(zqtest::ReadFile(dir_.file("log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::vector<std::string> Codes(const std::vector<std::string>& lines) {
    std::vector<std::string> codes;
    for (const std::string& l : lines) codes.push_back(l.substr(0, 3));
    return codes;
  }
  void OpenAndUse(int use_ssl, uint32_t no, const char* name);

  std::unique_ptr<Child> peer_;
};

void SetFile(uint32_t no, uint8_t part, uint32_t crc, const char* name) {
  memset(&f_master, 0x5A, sizeof f_master);  // garbage that must not travel
  f_master.FILE_NO = no;
  f_master.PART = part;
  f_master.MORE = 0;
  memset(f_master.FILLER2, 0, sizeof f_master.FILLER2);
  f_master.CRC_32 = crc;
  snprintf(f_master.FNAME, sizeof f_master.FNAME, "%s", name);
}

TEST_F(CatalogClientTest, RecordOperationsAgainstTheServer) {
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(ic_remote, 1);
  // Writes open the table input-output on first use.
  SetFile(0x01020304, 1, 7, "alpha");
  EXPECT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  EXPECT_EQ(fo_status[TBL_F_MASTER], IC_MODE_IO);
  SetFile(2, 0, 7, "beta");
  EXPECT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  SetFile(3, 0, 5, "gamma");
  EXPECT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  SetFile(2, 0, 1, "again");
  EXPECT_EQ(iwrite_rec(TBL_F_MASTER, 0), kDuplicate);

  // Read by key 0.
  iclear_rec(TBL_F_MASTER);
  f_master.FILE_NO = 0x01020304;
  f_master.PART = 1;
  ASSERT_EQ(iread_rec(TBL_F_MASTER, 0, 0), 0);
  EXPECT_EQ(f_master.CRC_32, 7u);
  EXPECT_STREQ(f_master.FNAME, "alpha");

  // Start at the beginning of key 1 (CRC, duplicates) and read to the end.
  EXPECT_EQ(istart_file(TBL_F_MASTER, 1, 6), 0);
  std::vector<uint32_t> order;
  while (iread_next(TBL_F_MASTER, 0) == 0) order.push_back(f_master.FILE_NO);
  EXPECT_EQ(ic_errno, kEndOfFile);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 0x01020304}));
  EXPECT_EQ(iread_prev(TBL_F_MASTER, 0), 0);
  EXPECT_EQ(f_master.FILE_NO, 0x01020304u);
  EXPECT_EQ(iread_prev(TBL_F_MASTER, 0), 0);
  EXPECT_EQ(f_master.FILE_NO, 2u);

  // Rewrite the current record, delete another; a start on a missing key.
  f_master.CRC_32 = 99;
  EXPECT_EQ(irewrite_rec(TBL_F_MASTER, 0), 0);
  f_master.FILE_NO = 3;
  f_master.PART = 0;
  EXPECT_EQ(idelete_rec(TBL_F_MASTER, 0), 0);
  EXPECT_EQ(iread_rec(TBL_F_MASTER, 0, 0), kNotFound);
  f_master.FILE_NO = 2;
  EXPECT_EQ(iread_rec(TBL_F_MASTER, 0, 0), 0);
  EXPECT_EQ(f_master.CRC_32, 99u);
  f_master.FILE_NO = 9;
  EXPECT_EQ(istart_file(TBL_F_MASTER, 0, 1), kNotFound);

  // A second table beside the first.
  iclear_rec(TBL_TAPES);
  tapes.TAPE_NO = 40;
  tapes.BACKUP_NO = 4;
  snprintf(tapes.LABEL, sizeof tapes.LABEL, "T40");
  EXPECT_EQ(iwrite_rec(TBL_TAPES, 0), 0);
  iclear_rec(TBL_TAPES);
  tapes.TAPE_NO = 40;
  EXPECT_EQ(iread_rec(TBL_TAPES, 0, 0), 0);
  EXPECT_STREQ(tapes.LABEL, "T40");
  EXPECT_EQ(tapes.BACKUP_NO, 4u);

  auto lines = Finish();
  auto codes = Codes(lines);
  // Closing an input-output table flushes (215) before the close (202);
  // shutdown sends term index and term.
  std::vector<std::string> tail(codes.end() - 6, codes.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"215", "202", "215", "202", "217", "201"}));
  EXPECT_EQ(codes[0], "200");
  EXPECT_EQ(codes[1], "216");
  // The first open: table name bare, descriptor text; fields in the
  // builder's order. The first write: big-endian record, text zero-padded,
  // FILLER as sent.
  EXPECT_EQ(lines[2].substr(0, 4), "203 ");
  ASSERT_EQ(codes[3], "211");
  std::string hex = lines[3].substr(lines[3].rfind(' ') + 1);
  std::string want = "01020304" "01" "00" "0000" "00000007" "616c706861";
  want += std::string(2 * (48 - 5), '0');
  EXPECT_EQ(hex, want);
  EXPECT_EQ(lines[3].substr(4, 15), "100,103,108,107");
}

TEST_F(CatalogClientTest, OpenModesAndReadableChecks) {
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Open_db(TBL_F_MASTER, IC_MODE_OUTPUT), 0);
  EXPECT_EQ(Open_db(TBL_F_MASTER, IC_MODE_OUTPUT), 0);  // no second open
  EXPECT_EQ(iread_next(TBL_F_MASTER, 0), 5);              // nothing sent
  {
    zqtest::LogCapture log(6);
    EXPECT_EQ(Open_db(TBL_F_MASTER, IC_MODE_INPUT), 0);  // close, then open
  }
  EXPECT_EQ(fo_status[TBL_F_MASTER], IC_MODE_INPUT);
  SetFile(1, 0, 1, "x");
  EXPECT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);  // reopened input-output
  EXPECT_EQ(fo_status[TBL_F_MASTER], IC_MODE_IO);
  auto codes = Codes(Finish());
  std::vector<std::string> want = {"200", "216", "203", "215", "202", "203", "202", "203",
                                   "211", "215", "202", "217", "201"};
  EXPECT_EQ(codes, want);
}

TEST_F(CatalogClientTest, LockedRecordRetriedThenGivenUp) {
  ASSERT_EQ(Open({"--locked", "9"}), 0);
  SetFile(1, 0, 1, "x");
  ASSERT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  {
    zqtest::LogCapture log(6);
    EXPECT_EQ(iread_rec(TBL_F_MASTER, 0, 0), IC_LOCKED);
    EXPECT_EQ(ic_errno, IC_LOCKED);
    EXPECT_NE(log.Text().find("Record was locked"), std::string::npos);
  }
  // Two more locked answers, then the record.
  f_master.CRC_32 = 0;
  EXPECT_EQ(iread_rec(TBL_F_MASTER, 0, 0), 0);
  EXPECT_EQ(f_master.CRC_32, 1u);
  auto codes = Codes(Finish());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "205"), IC_LOCK_TRIES + 3);
}

TEST_F(CatalogClientTest, StatusTexts) {
  ASSERT_EQ(Open(), 0);
  EXPECT_STREQ(ic_errmsg(62), "Record locked by another user");
  ic_errno = 62;
  EXPECT_STREQ(ic_errno_text(), "(62) Record locked by another user");
  ic_errno = 512;
  EXPECT_STREQ(ic_errno_text(), "");
  ic_errno = -1;  // negative: above 511 as an unsigned number
  EXPECT_STREQ(ic_errno_text(), "");
  ic_errno = 62;
  {
    zqtest::LogCapture log(6);
    ic_perror(0, "%s: failed\n", "proc");
    EXPECT_NE(log.Text().find("proc: failed because (62) Record locked by another user \n"),
              std::string::npos)
        << log.Text();
  }
  EXPECT_EQ(rem_endian(), 0);
  // Open void hands back the server's descriptor of an existing table.
  EXPECT_EQ(Open_db(TBL_F_MASTER, IC_MODE_IO), 0);
  EXPECT_EQ(iunlock_rec(TBL_F_MASTER), 0);
  EXPECT_EQ(iunlock_rec(TBL_TAPES), 5);  // not open
  keydesc desc{};
  int handle = 0;
  EXPECT_EQ(rem_open_void("f_master", IC_MODE_INPUT, &desc, &handle), 0);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(desc.Value2, 60);
  ASSERT_EQ(desc.Part_count, 2);
  EXPECT_EQ(desc.Parts[1].First, 128);
  EXPECT_EQ(desc.Parts[1].Second, 4);
  EXPECT_EQ(desc.Parts[1].Value, 8);
  EXPECT_EQ(rem_close(handle), 0);
  Finish();
}

TEST_F(CatalogClientTest, CopiesBoundedByWhatArrived) {
  ASSERT_EQ(Open({"--oversize", "4000"}), 0);
  SetFile(1, 0, 1, "x");
  ASSERT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  // The peer claims 4000 bytes more than the 60 it sends.
  std::vector<char> record(200, 'Q');
  int length = 200;
  int handle = ic_table_handle(TBL_F_MASTER);
  EXPECT_EQ(rem_start(handle, 6, 0, "\0\0\0\0\0", 5), 0);
  EXPECT_EQ(rem_read_next(handle, record.data(), &length, 0), 0);
  EXPECT_EQ(length, 60);
  EXPECT_EQ(record[60], 'Q');
  // Offered less than arrived: only the offered bytes.
  length = 8;
  record.assign(200, 'Q');
  EXPECT_EQ(rem_start(handle, 6, 0, "\0\0\0\0\0", 5), 0);
  EXPECT_EQ(rem_read_next(handle, record.data(), &length, 0), 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(record[8], 'Q');
  Finish();
}

TEST_F(CatalogClientTest, MissingRecordAreaCopiesNothing) {
  ASSERT_EQ(Open({"--drop-108", "--oversize", "100"}), 0);
  SetFile(1, 0, 1, "x");
  ASSERT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  SetFile(1, 0, 0, "untouched");
  EXPECT_EQ(iread_rec(TBL_F_MASTER, 0, 0), 0);
  EXPECT_STREQ(f_master.FNAME, "untouched");
  EXPECT_EQ(ic_init[TBL_F_MASTER].Value2, 60);  // the table's length is kept
  Finish();
}

TEST_F(CatalogClientTest, OpenFailures) {
  // Local catalog: every operation reaches an empty slot.
  {
    zqtest::LogCapture log(6);
    EXPECT_EQ(Open({}, "no"), -1);
    EXPECT_NE(log.Text().find("ERROR: _noop() called. Check database functions"),
              std::string::npos);
    EXPECT_EQ(ic_remote, 0);
  }
  peer_.reset();
  // Nobody listening.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  State.Control_port = zqtest::BoundPort(fd);
  close(fd);
  WriteIni("", "[Database_section]\nremote=Yes\nlocation=127.0.0.1\n");
  clear_all_gerror();
  EXPECT_EQ(iopen_database(ini_.c_str()), -1);
  char* text = cat_gerror(G_TEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("Cannot connect to database server on 127.0.0.1"),
            std::string::npos);
  free(text);
}

}  // namespace

namespace {

// A program whose client conversation ended (Close_client leaves the session
// shutting down) opens the catalog on a session of its own.
TEST_F(CatalogClientTest, OpensAfterAnEndedClientSession) {
  StartPeer({});
  State.Session_state = CS_SHUTTING_DOWN;
  ASSERT_EQ(iopen_database(ini_.c_str()), 0);
  EXPECT_EQ(ic_remote, 1);
  EXPECT_FALSE(Finish().empty());
}

// A program that never made a client connection of its own (nothing chose
// the channels to open yet) opens the catalog with both channels and uses it.
TEST_F(CatalogClientTest, OpensInAProgramWithoutAnEarlierConnection) {
  StartPeer({});
  State.Channels_to_open = 0;  // as at the start of a program
  State.Direction = 0;
  ASSERT_EQ(iopen_database(ini_.c_str()), 0);
  EXPECT_EQ(ic_remote, 1);
  EXPECT_EQ(channel.Data_state, CS_CHANNEL_OPEN);
  SetFile(9, 0, 3, "fresh");
  EXPECT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  iclear_rec(TBL_F_MASTER);
  f_master.FILE_NO = 9;
  ASSERT_EQ(iread_rec(TBL_F_MASTER, 0, 0), 0);
  EXPECT_STREQ(f_master.FNAME, "fresh");
  EXPECT_FALSE(Finish().empty());
}

// Opens the catalog on the running peer, checks that both channels run under
// SSL (use_ssl 1) or neither does (0), writes a record and reads it back.
void CatalogClientTest::OpenAndUse(int use_ssl, uint32_t no, const char* name) {
  ASSERT_EQ(iopen_database(ini_.c_str()), 0) << peer_->Err();
  EXPECT_EQ(channel.Use_ssl, use_ssl);
  EXPECT_EQ(channel.Control_ssl != nullptr, use_ssl == 1);
  EXPECT_EQ(channel.Data_ssl != nullptr, use_ssl == 1);
  SetFile(no, 0, 5, name);
  EXPECT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  iclear_rec(TBL_F_MASTER);
  f_master.FILE_NO = no;
  ASSERT_EQ(iread_rec(TBL_F_MASTER, 0, 0), 0);
  EXPECT_STREQ(f_master.FNAME, name);
  EXPECT_EQ(f_master.CRC_32, 5u);
  EXPECT_FALSE(Finish().empty());
}

// A catalog server set up for SSL: a program that made no connection before
// opens the catalog under TLS on both channels (the peer accepts nothing
// else) and uses it.
TEST_F(CatalogClientTest, OpensUnderTlsWhenTheSwitchIsOn) {
  ASSERT_TRUE(zqtest::MakeCertificate(dir_, "server"));
  StartPeer({"--tls", "--cert", dir_.file("server.crt"), "--key", dir_.file("server.key")}, "y",
            "UseSSL=yes");
  State.Channels_to_open = 0;  // as at the start of a program
  State.Direction = 0;
  ASSERT_EQ(channel.Use_ssl, 0);
  OpenAndUse(1, 11, "sealed");
}

// With the switch off the catalog is spoken to in the clear, even when an
// earlier conversation of the program ran under SSL.
TEST_F(CatalogClientTest, StaysPlainWhenTheSwitchIsOff) {
  StartPeer({}, "y", "UseSSL=no");
  channel.Use_ssl = 1;  // left by an earlier conversation
  OpenAndUse(0, 12, "clear");
}

TEST_F(CatalogClientTest, DeniedAcknowledgements) {
  ASSERT_EQ(Open({"--deny", "211", "--deny", "205", "--deny", "214", "--deny", "203"}), 0);
  int handle = 77;
  EXPECT_EQ(rem_open_indexed("jobs", IC_MODE_IO, &ic_init[TBL_JOBS], &handle), 30);
  EXPECT_EQ(handle, 77);  // left as it was
  EXPECT_EQ(rem_write(1, "x", 1, 0), 29);
  EXPECT_EQ(rem_unlock(1), 29);
  char record[8];
  int length = 8;
  EXPECT_EQ(rem_read_key(1, 0, "k", 1, record, &length, 0), 30);
  EXPECT_EQ(ic_last_ioctl_result(), -1);
  // A close asks for 128 bytes only.
  EXPECT_EQ(rem_close(9), 5);
  Finish();
}

TEST_F(CatalogClientTest, BulkLoad) {
  ASSERT_EQ(Open(), 0);
  std::string records;
  for (uint32_t no : {5u, 6u, 5u}) {
    f_master_rec r{};
    r.FILE_NO = no;
    snprintf(r.FNAME, sizeof r.FNAME, "n%u", no);
    records.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  zqtest::WriteFile(dir_.file("load"), records);
  int count = -1;
  EXPECT_EQ(ibuild_rec(TBL_F_MASTER, dir_.file("load").c_str(), 0, 1, &count), kDuplicate);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(record_ptr[TBL_F_MASTER], reinterpret_cast<char*>(&f_master));
  EXPECT_EQ(fo_status[TBL_F_MASTER], IC_MODE_EXCLUSIVE);
  EXPECT_EQ(ibuild_rec(TBL_F_MASTER, dir_.file("missing").c_str(), 0, 1, &count), 18);
  iclear_rec(TBL_F_MASTER);
  f_master.FILE_NO = 6;
  EXPECT_EQ(iread_rec(TBL_F_MASTER, 0, 0), 0);
  EXPECT_STREQ(f_master.FNAME, "n6");
  // Maintenance of a local catalog refuses a remote one.
  EXPECT_EQ(ic_check(TBL_F_MASTER), -1);
  EXPECT_EQ(ic_pack_all(), -1);
  EXPECT_EQ(ic_fixup("/x"), -1);
  Finish();
}

// The runners execute the utility by path with an argument vector: shell
// characters in the database directory stay plain text.
TEST(CatalogRunners, ArgumentVectorAndExitCode) {
  zqtest::TempDir dir("zqicrun");
  std::string bin = dir.file("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  std::string seen = dir.file("seen");
  zqtest::WriteFile(bin + "/iccheck",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen + "'\necho checked\nexit 3\n");
  zqtest::WriteFile(bin + "/icpack", "#!/bin/sh\nexit 0\n");
  chmod((bin + "/iccheck").c_str(), 0700);
  chmod((bin + "/icpack").c_str(), 0700);
  setenv("ZQ_DBBIN", bin.c_str(), 1);
  ic_remote = 0;
  snprintf(dir_prefix, sizeof dir_prefix, "%s", "/tmp/db;touch x/");
  ic_init_tables();
  snprintf(dir_prefix, sizeof dir_prefix, "%s", "/tmp/db;touch x/");
  {
    zqtest::LogCapture log(6);
    EXPECT_EQ(ic_check(TBL_JOBS), -1);
    EXPECT_NE(log.Text().find("checked"), std::string::npos);
  }
  EXPECT_EQ(zqtest::ReadFile(seen), "/tmp/db;touch x/jobs\n");
  EXPECT_EQ(ic_pack(TBL_JOBS), 0);
  unsetenv("ZQ_DBBIN");
  dir_prefix[0] = '\0';
}

}  // namespace

namespace {

TEST_F(CatalogClientTest, DroppedConnection) {
  ASSERT_EQ(Open({"--drop", "211"}), 0);
  SetFile(1, 0, 1, "x");
  EXPECT_EQ(iwrite_rec(TBL_F_MASTER, 0), 29);
  // Later requests fail at once.
  EXPECT_EQ(iread_next(TBL_F_MASTER, 0), 30);
  EXPECT_LT(ic_last_ioctl_result(), 0);
  EXPECT_EQ(iclose_database(), 0);
  EXPECT_EQ(ic_remote, 0);
  EXPECT_EQ(peer_->Wait(), 0);
  peer_.reset();
}

TEST_F(CatalogClientTest, TermSignalEndsTheProgram) {
  StartPeer({});
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (iopen_database(ini_.c_str()) != 0) _exit(1);
    kill(getpid(), SIGTERM);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  // The exit handlers closed the catalog: the peer saw term and the disconnect.
  EXPECT_EQ(peer_->Wait(), 0) << peer_->Err();
  peer_.reset();
  std::string log = zqtest::ReadFile(dir_.file("log"));
  EXPECT_NE(log.find("217 "), std::string::npos) << log;
  EXPECT_NE(log.find("201 "), std::string::npos) << log;
}

}  // namespace

namespace {

TEST_F(CatalogClientTest, KeepAliveBeforeTheAcknowledgement) {
  ASSERT_EQ(Open({"--keepalive", "205"}), 0);
  SetFile(4, 0, 44, "kept");
  ASSERT_EQ(iwrite_rec(TBL_F_MASTER, 0), 0);
  iclear_rec(TBL_F_MASTER);
  f_master.FILE_NO = 4;
  EXPECT_EQ(iread_rec(TBL_F_MASTER, 0, 0), 0);
  EXPECT_EQ(f_master.CRC_32, 44u);
  Finish();
}

}  // namespace
