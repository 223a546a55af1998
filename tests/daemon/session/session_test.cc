// The session functions: the queued request's action and its re-reading,
// volume titles, the purge of old profile files, the job kind and data
// format of profiles, the root file-system entry, the program log copied
// into a job's message file, and, against the test peer, Quick_connect,
// include lines as infos, the end of the client side and the Disconnect
// handler.
#include "daemon/session/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "protocol/acks.h"
#include "protocol/builders.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "runtime/dirglobals.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"

namespace zqtest {
namespace {

TEST(QueuedProfileAction, Table) {
  struct Case {
    int type;
    const char* options;
    int action;
  } const cases[] = {
      {2, "-xvf /a", 4},  {2, "-tvf /a", 6},   {2, "-TTv /a", 5},  {2, "-Tv /a", 9}, {2, "xvf", -1},
      {1, "-xvf /a", 0},  {1, "xvf", 0},       {2, "-xt /a", 4},   {2, "-cvf /a", -1},
      {2, "-v /x -t", -1},  // only the first word counts
      {2, "-TvT /a", 5},  {2, "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(QueuedProfileAction(c.type, c.options, -1), c.action) << c.options;
  EXPECT_EQ(QueuedProfileAction(2, nullptr, 7), 7);
}

// A stored request is decoded again from its host-order copy.
TEST(GetQueuedRequest, ReadsTheStoredCopy) {
  State = StateRecord{};
  Profile = ProfileRecord{};
  FreeFields();
  oFlds = Flds{};
  char options[] = "-xvf /restore";
  char destination[] = "10.1.2.3";
  oFlds.Type = RQ_PUT_LIVE_FILES;
  oFlds.F73_Options = options;
  oFlds.F78_Inet = destination;
  oFlds.F121_Password = 4242;
  std::vector<uint8_t> packet(kPacketBufferSize);
  ASSERT_EQ(Form_request_type(packet.data(), packet.size()), 0);
  uint32_t length = 0;
  memcpy(&length, packet.data() + 4, 4);
  length = ntohl(length);
  // As the request arrived: indexed (header now in host order) and decoded.
  ASSERT_EQ(LOAD_PKT(packet.data(), length), 0);
  EX_PKT();
  Req_size = static_cast<int>(length);
  Req_buffer = static_cast<uint8_t*>(malloc(length));
  memcpy(Req_buffer, packet.data(), length);
  FreeFields();
  std::vector<uint8_t> work(kPacketBufferSize);
  State.Direction = DIR_SERVER;
  Profile.Action = -1;
  EXPECT_EQ(GetQueuedRequest(work.data()), 0);
  EXPECT_EQ(iFlds.Type, RQ_PUT_LIVE_FILES);
  EXPECT_STREQ(Profile.HostId, "10.1.2.3");
  EXPECT_STREQ(Profile.ServerName, "10.1.2.3");
  EXPECT_EQ(Profile.JobCredential, 4242u);
  EXPECT_EQ(Profile.Action, 4);
  EXPECT_EQ(State.Queue_state, CS_QUEUED_REQUEST_READY);
  EXPECT_EQ(State.Reparse_queued, 0);
  // Twice gives the same (the copy is not converted again).
  Profile.Action = -1;
  State.Direction = DIR_CLIENT;
  GetQueuedRequest(work.data());
  EXPECT_STREQ(Profile.ServerName, "10.1.2.3");
  EXPECT_EQ(Profile.Action, 4);
  EXPECT_STREQ(State.Message, "Restore/Verify to this client");
  Free_Req_buffer();
  EXPECT_EQ(Req_buffer, nullptr);
  FreeFields();
  oFlds = Flds{};
}

TEST(GetVolumeTitle, Table) {
  struct Case {
    const char* name;
    const char* title;
    int result;
  } const cases[] = {
      {"/dev/sda1 [Root disk]", "Root disk", 1}, {"[x]", "x", 1}, {"plain", "plain", 0},
      {"open [only", "open [only", 0},           {"a ] b [", "a ] b [", 0}, {"[]", "", 1},
  };
  for (const Case& c : cases) {
    char title[64] = "junk";
    EXPECT_EQ(GetVolumeTitle(c.name, title, sizeof title), c.result) << c.name;
    EXPECT_STREQ(title, c.title) << c.name;
  }
  char small[4];
  EXPECT_EQ(GetVolumeTitle("[longer title]", small, sizeof small), 1);
  EXPECT_STREQ(small, "lon");
}

// Exactly seven days old stays; one second more goes; other names stay.
TEST(PurgeProf, SevenDaysExactlyStays) {
  TempDir dir("purgeprof");
  for (int attempt = 0; attempt < 5; ++attempt) {
    const time_t now = time(nullptr);
    struct File {
      const char* name;
      time_t age;
      bool kept;
    } const files[] = {{"profile_exact.spr", 604800, true},
                       {"profile_older.spr", 604801, false},
                       {"other_old.spr", 999999, true},
                       {"profile_new.spr", 0, true}};
    for (const File& f : files) {
      std::string path = dir.file(f.name);
      WriteFile(path, "x");
      timespec times[2] = {{now - f.age, 0}, {now - f.age, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    PurgeProf(dir.path().c_str());
    if (time(nullptr) != now) continue;  // a second passed meanwhile: the exact case is not exact
    for (const File& f : files) EXPECT_EQ(PathExists(dir.file(f.name)), f.kept) << f.name;
    return;
  }
  FAIL() << "no attempt ran within one second";
}

// Only old files go: a "profile_" directory and what an old "profile_"
// symbolic link points to stay (the link itself, by its own age, goes); a
// missing directory is passed over without a word.
TEST(PurgeProf, OnlyOldFilesGoAndAMissingDirectoryIsPassedOver) {
  TempDir dir("purgeprof");
  const time_t old = time(nullptr) - 30 * 86400;
  const timespec times[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(mkdir(dir.file("profile_dir").c_str(), 0700), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("profile_dir").c_str(), times, 0), 0);
  ASSERT_TRUE(WriteFile(dir.file("target.spr"), "x"));
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("target.spr").c_str(), times, 0), 0);
  ASSERT_EQ(symlink(dir.file("target.spr").c_str(), dir.file("profile_link.spr").c_str()), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("profile_link.spr").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  LogCapture log(6);
  PurgeProf(dir.path().c_str());
  EXPECT_TRUE(PathExists(dir.file("profile_dir")));
  EXPECT_TRUE(PathExists(dir.file("target.spr")));
  EXPECT_FALSE(PathExists(dir.file("profile_link.spr")));
  EXPECT_EQ(log.Count("PurgeProf: Removing profile_link.spr"), 1) << log.Text();

  log.Clear();
  const std::string missing = dir.file("missing");
  PurgeProf(missing.c_str());
  EXPECT_FALSE(PathExists(missing));
  EXPECT_EQ(log.Text(), "");
}

TEST(ProfileKinds, RestoreTypeAndDataFormat) {
  TempDir dir("sprkinds");
  struct Case {
    const char* text;
    int restore_type;
    int data_format;
  } const cases[] = {
      {"[VMware]\nRestoreType=Full\n[Header]\nDataFormat=VMWR\n", 2, 1},
      {"[VMware]\nRestoreType=Diff\n", 3, 0},
      {"[VMware]\nRestoreType=Incr\n", 4, 0},
      {"[VMware]\nRestoreType=Conf\n", 5, 0},
      {"[VMware]\nRestoreType=Other\n", -1, 0},
      {"[VMware]\nBackupTarget=vm1\n", 1, 0},
      {"[NDMP]\nRestoreType=Full\n[Header]\nDataFormat=NDMP\n", 7, 3},
      {"[NDMP]\nRestoreType=Diff\n", 8, 0},
      {"[NDMP]\nRestoreType=Incr\n", 9, 0},
      {"[NDMP]\nRestoreType=Conf\n", -1, 0},
      {"[NDMP]\nBackupTarget=vol\n", 6, 0},
      {"[Xen]\nRestoreType=Full\n[Header]\nDataFormat=XEN\n", 11, 4},
      {"[Xen]\nRestoreType=Conf\n", 12, 0},
      {"[Xen]\nRestoreType=Diff\n", -1, 0},
      {"[Xen]\nBackupTarget=x\n", 10, 0},
      {"[Header]\nDataFormat=BKUP\n", -1, 0},
      {"", -1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = std::to_string(++n);
    name += ".spr";
    const std::string path = dir.file(name);
    WriteFile(path, c.text);
    EXPECT_EQ(GetProfileRestoreType(path.c_str()), c.restore_type) << c.text;
    EXPECT_EQ(GetProfileDataFormat(path.c_str()), c.data_format) << c.text;
  }
  EXPECT_EQ(GetProfileRestoreType(dir.file("missing.spr").c_str()), -1);
}

TEST(AddRootFilesystemEntry, CreatesTheListAndAppends) {
  APLIST list = nullptr;
  AddRootFilesystemEntry(&list);
  AddRootFilesystemEntry(&list);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(CountAP(list), 2);
  auto* entry = static_cast<VolumeRecord*>(list[0]);
  EXPECT_STREQ(entry->Name, "@@@");
  EXPECT_STREQ(entry->Description, "Unix root filesystem");
  EXPECT_EQ(entry->Size, 0);
  DestroyAP(list);
}

TEST(AddLogToUlf, CopiesTheLogAtLevelZeroOnly) {
  TempDir dir("ulf");
  const int saved_level = log_level;
  log_level = 0;
  ASSERT_EQ(open_log(dir.file("prog.log").c_str()), 0);
  log_printf(0, "first line of the log\n");
  log_printf(0, "second line of the log\n");
  FILE* ulf = fopen(dir.file("job.ulf").c_str(), "w+e");
  ASSERT_NE(ulf, nullptr);
  State.Ulf = ulf;
  EXPECT_EQ(AddLogToUlf(), 0);
  log_level = 3;
  snprintf(State.Log_path, sizeof State.Log_path, "%s", "/opt/zq/logs/zq.log");
  EXPECT_EQ(AddLogToUlf(), 0);
  State.Ulf = nullptr;
  fclose(ulf);
  close_log();
  log_level = saved_level;
  const std::string text = ReadFile(dir.file("job.ulf"));
  const size_t begin = text.find("\n----- Client Messages -----\n");
  const size_t first = text.find("first line of the log");
  const size_t second = text.find("second line of the log");
  const size_t end = text.find("----- End Client Messages -----\n");
  ASSERT_NE(begin, std::string::npos) << text;
  EXPECT_LT(begin, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, end);
  EXPECT_EQ(text.find("AddLogToUlf :"), std::string::npos) << "messages written meanwhile stay out of the copy";
  EXPECT_NE(text.find("No client messages due to log level 3\nSee client log in /opt/zq/logs/zq.log\n", end),
            std::string::npos)
      << text;
}

// ---------------------------------------------------------------------------
// Against the test peer: this process connects to it as a client.

class SessionPeerTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    InstallInfoLayer();
    InstallSessionHooks();
    g_master_ini = State.Master_ini_path;
  }
  void TearDown() override {
    ChannelTest::TearDown();
    g_master_ini = nullptr;
  }
  // Starts the listening peer with the steps and connects to it.
  void Connect(const std::vector<std::string>& steps) {
    std::vector<std::string> words = {"listen", "--port-file", dir_.file("port")};
    for (const std::string& s : steps) {
      words.push_back("-e");
      words.push_back(s);
    }
    peer_ = std::make_unique<Child>(PeerArgs(words), dir_.file("peer.out"));
    State.Control_port = WaitPortFile(dir_.file("port"));
    ASSERT_GT(State.Control_port, 0) << peer_->Err();
    ASSERT_EQ(Quick_connect("127.0.0.1"), 0) << State.Message;
    EXPECT_EQ(State.Direction, DIR_CLIENT);
    EXPECT_EQ(State.Session_state, CS_CHANNEL_OPEN);
  }
  std::unique_ptr<Child> peer_;
};

// Blank lines and CR LF ends: only the text of each non-empty line is sent.
TEST_F(SessionPeerTest, InfoFromFPAndCloseClient) {
  Connect({"infos-until 8", "answer-disconnect"});
  const std::string list = dir_.file("list");
  WriteFile(list, "\n\r\n/etc/hosts\r\n\n/home/a b\n\r\n");
  FILE* f = fopen(list.c_str(), "re");
  std::vector<uint8_t> packet(kPacketBufferSize);
  EXPECT_EQ(InfoFromFP(f, packet.data()), 0);
  fclose(f);
  WriteFile(list, "\n\n\r\n");
  f = fopen(list.c_str(), "re");
  EXPECT_EQ(InfoFromFP(f, packet.data()), 0);
  fclose(f);
  SendInfoServiceComplete("done");
  EXPECT_EQ(Close_client(), 0);
  EXPECT_EQ(State.Direction, DIR_SERVER);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
  ASSERT_EQ(peer_->Wait(), 0) << peer_->Out() << peer_->Err();
  const std::string out = peer_->Out();
  EXPECT_NE(out.find("< I 2 String Record 76='/etc/hosts'\n< I 2 String Record 76='/home/a b'\n< I 8"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("76='Functions Complete'"), std::string::npos) << out;
}

// After a network error the client side ends without a Disconnect request.
TEST_F(SessionPeerTest, CloseClientAfterNetworkErrorSendsNothing) {
  Connect({"sleep 1"});
  net_errno = NET_ERR_TIMEOUT;
  State.Queue_state = CS_QUEUED_REQUEST;
  EXPECT_EQ(Close_client(), 0);
  // A queued request keeps the session.
  EXPECT_NE(State.Session_state, CS_SHUTTING_DOWN);
  peer_->Wait();
  EXPECT_EQ(peer_->Out().find("R 11"), std::string::npos) << peer_->Out();
  State.Queue_state = 0;
  net_errno = 0;
}

// The Disconnect handler acknowledges, and ends the session unless a request
// is queued.
TEST_F(SessionPeerTest, DisconnectFunctionKeepsAQueuedSession) {
  Connect({"expect A 1 76=Dis_f:ok", "info 8 76=bye", "expect A 1 76=Dis_f:ok", "info 8 76=bye", "sleep 1"});
  std::vector<uint8_t> packet(kPacketBufferSize);
  State.Queue_state = CS_QUEUED_REQUEST;
  EXPECT_EQ(DISCONNECT_function(packet.data()), 0);
  EXPECT_EQ(State.Service_state, CS_SERVICE_COMPLETE);
  EXPECT_NE(State.Session_state, CS_SHUTTING_DOWN);
  State.Queue_state = 0;
  EXPECT_EQ(DISCONNECT_function(packet.data()), 0);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
  EXPECT_EQ(peer_->Wait(), 0) << peer_->Out() << peer_->Err();
}

// A name that does not resolve fails with the reason in Message.
TEST_F(SessionPeerTest, QuickConnectUnknownHost) {
  EXPECT_EQ(Quick_connect("no-such-host.invalid"), -1);
  EXPECT_STREQ(State.Message, "Quick_connect: Unable to find client name");
  EXPECT_EQ(iFlds.F76_Message, State.Message);
}

}  // namespace
}  // namespace zqtest
