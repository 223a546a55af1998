// Job profiles carried in packets: stored-file names, a profile sent inside a
// request (built with Form_request_type, decoded with LOAD_PKT/EX_PKT) stored
// private and loading back equal, the loads for sending and the Header edits.
// GCC 12 at -O3 reports a false -Wrestrict inside std::string's operator+
// as inlined into the fixture's member view (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "protocol/profile_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/builders.h"
#include "protocol/decoder.h"
#include "protocol/profile.h"
#include "runtime/ini.h"
#include "runtime/jobfiles.h"
#include "runtime/records.h"
#include "tests/protocol/profile_fixture.h"
#include "tests/runtime/dirglobals_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/planted.h"
#include "tests/support/tmpdir.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

std::vector<std::string> DirEntries(const std::string& dir) {
  std::string out;
  RunShell("ls -A '" + dir + "'", &out);
  std::vector<std::string> names;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    names.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A text with every LF turned into CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class ProfileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = umask(0);  // the stored profile must be 0600 whatever the mask
    memset(&State, 0, sizeof State);
    snprintf(State.Master_ini_path, sizeof State.Master_ini_path, "%s", zq_.master_ini().c_str());
    iFlds = Flds{};
    oFlds = Flds{};
    SetDefaultFields();
    ClearProfile();
  }
  void TearDown() override {
    ProfileMemoryRelease(&oFlds);
    oFlds = Flds{};
    FreeFields();
    Free_Profile();
    memset(&Profile, 0, sizeof Profile);
    memset(&State, 0, sizeof State);
    umask(old_umask_);
  }

  void ClearProfile() {
    Free_Profile();
    memset(&Profile, 0, sizeof Profile);
    snprintf(Profile.TempProfilePath, sizeof Profile.TempProfilePath, "%s", zq_.sub("profiles.dir/.temp").c_str());
  }

  // A profile file written by Save_Profile: a VMware backup (kind 21) with an
  // application password, two volumes and their drive sections.
  std::string MakeProfileFile() {
    std::string path = zq_.sub("profiles.dir/job.spr");
    ClearProfile();
    snprintf(Profile.ProfilePath, sizeof Profile.ProfilePath, "%s", path.c_str());
    Reset_Profile_Lists();
    Profile.Action = 21;
    Profile.Lcs = 4464;
    snprintf(Profile.Device1, sizeof Profile.Device1, "/dev/nst0");
    snprintf(Profile.DataFormat, sizeof Profile.DataFormat, "KRIX");
    snprintf(Profile.ServerName, sizeof Profile.ServerName, "vault");
    snprintf(Profile.ClientName, sizeof Profile.ClientName, "esx-07");
    snprintf(Profile.Title, sizeof Profile.Title, "Nightly VMs");
    snprintf(Profile.CurDrive, sizeof Profile.CurDrive, "C:");
    snprintf(Profile.StartDir, sizeof Profile.StartDir, "/vmfs");
    SetList(&Profile.Volumes, {"C:", "@@@"});
    SetHeap(&Profile.Username, "root");
    SetHeap(&Profile.Password, "pw-s3cret");
    SetHeap(&Profile.VMServer, "vc.example");
    Profile.Blocking = 64;
    Profile.VerifyLevel = 1;
    AddTo_TempDriveParams_Incl("C:", "vm-a");
    AddTo_TempDriveParams_Incl("C:", "vm b");
    AddTo_TempDriveParams("@@@", "/tmp");
    EXPECT_EQ(Save_Profile(), 0);
    return path;
  }

  // The members of the profile at path after Load_Profile.
  std::map<std::string, std::string> LoadedMembers(const std::string& path) {
    ClearProfile();
    EXPECT_EQ(Load_Profile(path.c_str()), 0);
    std::map<std::string, std::string> m = Members();
    m.erase("ProfilePath");
    return m;
  }

  // Builds a request of `type` carrying the profile bytes from oFlds and
  // decodes it; returns LOAD_PKT's result.
  int SendAndReceive(int16_t type, uint32_t job_no, const char* stem, const std::string& bytes) {
    oFlds.Type = type;
    oFlds.F95_Job_no = job_no;
    oFlds.F150_Profile = const_cast<char*>(bytes.data());
    oFlds.F151_Profile_length = static_cast<int32_t>(bytes.size());
    ProfileMemorySetStem(&oFlds, stem);
    return BuildAndDecode();
  }
  int BuildAndDecode() {
    std::vector<uint8_t> packet(70000);
    if (Form_request_type(packet.data(), packet.size()) != 0) return -2;
    uint32_t length = (uint32_t{packet[4]} << 24) | (uint32_t{packet[5]} << 16) | (uint32_t{packet[6]} << 8) | packet[7];
    packet.resize(length);
    packet.shrink_to_fit();
    received_ = packet;
    int rc = LOAD_PKT(received_.data(), static_cast<int64_t>(received_.size()));
    if (rc == 0) EX_PKT();
    return rc;
  }

  std::string Stored(const char* stem, uint32_t job) const {
    return zq_.sub("lists.dir/profile_" + std::string(stem) + "_j" + std::to_string(job) + ".spr");
  }

  ZqDir zq_;
  InstallGlobals globals_{zq_};
  std::string lists_ = zq_.sub("lists.dir");
  std::vector<uint8_t> received_;
  mode_t old_umask_ = 022;
};

TEST_F(ProfileTransfer, StoredFileNames) {
  char path[256];
  const struct {
    uint32_t job;
    const char* stem;
    const char* name;  // NULL: refused
  } kCases[] = {
      {42, "submit", "profile_submit_j42.spr"}, {42, "client", "profile_client_j42.spr"},
      {7, "media", "profile_media_j7.spr"},     {4294967295u, "client", "profile_client_j4294967295.spr"},
      {42, "Submit", nullptr},                  {42, "mediaX", nullptr},
      {42, "media ", nullptr},                  {42, "", nullptr},
      {42, "../x", nullptr},                    {0, "client", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.stem) + " " + std::to_string(c.job));
    memset(path, 'Q', sizeof path);
    int rc = ProfileFileName(c.job, c.stem, path, sizeof path);
    if (c.name == nullptr) {
      EXPECT_EQ(rc, -1);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(std::string(path), lists_ + "/" + c.name);
    }
  }
  EXPECT_EQ(ProfileFileName(42, nullptr, path, sizeof path), -1);
  // Exactly one '/' between the directory and the name.
  std::string slashed = lists_ + "//";
  g_listdir = slashed.data();
  ASSERT_EQ(ProfileFileName(1, "media", path, sizeof path), 0);
  EXPECT_EQ(std::string(path), lists_ + "/profile_media_j1.spr");
  // A buffer too small for the path, and no lists directory.
  const size_t need = lists_.size() + strlen("/profile_media_j1.spr") + 1;
  EXPECT_EQ(ProfileFileName(1, "media", path, need - 1), -1);
  EXPECT_EQ(ProfileFileName(1, "media", path, need), 0);
  g_listdir = nullptr;
  EXPECT_EQ(ProfileFileName(1, "media", path, sizeof path), -1);
}

TEST_F(ProfileTransfer, TheDecoderStoresReceivedProfilesByDefault) {
  EXPECT_EQ(g_profile_received_hook, &ProfileReceived);
}

TEST_F(ProfileTransfer, ReceivedProfileIsStoredPrivateAndLoadsBackEqual) {
  const std::string original = MakeProfileFile();
  const std::map<std::string, std::string> want = LoadedMembers(original);
  const std::string text = ReadFile(original);
  ASSERT_NE(text.find("Password=pw-s3cret"), std::string::npos);

  LogCapture log(6);
  ClearProfile();
  // Get Live Files: the server starts the job with the "client" profile,
  // sent with CR LF line ends.
  ASSERT_EQ(SendAndReceive(RQ_GET_LIVE_FILES, 42, "client", WithCrLf(text)), 0);
  const std::string stored = Stored("client", 42);
  ASSERT_TRUE(PathExists(stored));
  EXPECT_EQ(ModeOf(stored), 0600u);
  EXPECT_STREQ(Profile.ProfilePath, stored.c_str());

  // The bytes: no CR, the padding of the area (at most three NULs) at the
  // end, and Profile-Name naming the stored file itself.
  std::string bytes = ReadFile(stored);
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  size_t nuls = 0;
  while (nuls < bytes.size() && bytes[bytes.size() - 1 - nuls] == '\0') ++nuls;
  EXPECT_LE(nuls, 3u);
  EXPECT_EQ((WithCrLf(text).size() + 3) / 4 * 4 - WithCrLf(text).size(), nuls);
  EXPECT_NE(bytes.find("  Profile-Name=" + stored + "\n"), std::string::npos);
  std::string body = bytes.substr(0, bytes.size() - nuls);
  std::string expect = text;
  size_t at = expect.find("Profile-Name=");
  expect.replace(at, expect.find('\n', at) - at, "Profile-Name=" + stored);
  EXPECT_EQ(body, expect);

  std::string messages = log.Messages();
  EXPECT_NE(messages.find("ProfileMemorySaveFile: Profile successfully saved as \"" + stored + "\".\n"),
            std::string::npos);
  EXPECT_NE(messages.find("ProfileMemorySetName: Profile name has now been set to " + stored + ".\n"),
            std::string::npos);
  EXPECT_EQ(messages.find("pw-s3cret"), std::string::npos) << "a credential reached the log";

  EXPECT_EQ(Differences(want, LoadedMembers(stored)), "");
}

TEST_F(ProfileTransfer, SecondReceiptOverwritesWithAWarning) {
  const std::string stored = Stored("client", 42);
  ASSERT_EQ(SendAndReceive(RQ_PUT_LIVE_FILES, 42, "client", "[Header]\r\n  Action=2\r\n"), 0);
  ASSERT_EQ(chmod(stored.c_str(), 0664), 0);
  LogCapture log(1);
  ASSERT_EQ(SendAndReceive(RQ_PUT_LIVE_FILES, 42, "client", "[Header]\r\n  Action=4\r\n"), 0);
  EXPECT_NE(log.Messages().find("ProfileMemorySaveFile: WARNING: Profile \"" + stored + "\" already present on system.\n"),
            std::string::npos);
  // The text, the two NULs that padded the 22 bytes sent, and the name the
  // ini writer added after them; the ini reader reads past the NULs.
  EXPECT_EQ(ReadFile(stored), "[Header]\n  Action=4\n" + std::string(2, '\0') + "\n  Profile-Name=" + stored + "\n");
  char name[256] = "";
  EXPECT_EQ(ini_get_string(HEAD_SECTION, PROFILE_NAME, "", name, sizeof name, stored.c_str()), 0);
  EXPECT_EQ(std::string(name), stored);
  EXPECT_EQ(ini_get_int(HEAD_SECTION, "Action", -1, stored.c_str()), 4);
  EXPECT_EQ(ModeOf(stored), 0600u);
}

// The stored file's name is predictable: what was planted there (a link to
// a victim, a FIFO, a hard link) is replaced by the received profile, never
// written through, and the daemon never waits on it.
TEST_F(ProfileTransfer, ReceivedProfileIsNeverWrittenThroughWhatWasPlanted) {
  const std::string stored = Stored("client", 42);
  for (Planted kind : kThroughPlants) {
    SCOPED_TRACE(PlantedName(kind));
    Trap trap(kind, stored, zq_.sub("victim"));
    ASSERT_EQ(SendAndReceive(RQ_PUT_LIVE_FILES, 42, "client", "[Header]\n  Action=2\n"), 0);
    EXPECT_EQ(trap.WrittenThrough(), "");
    EXPECT_EQ(CheckMadeAnew(stored, 0600), "");
    EXPECT_EQ(ini_get_int(HEAD_SECTION, "Action", -1, stored.c_str()), 2);
    char name[256] = "";
    EXPECT_EQ(ini_get_string(HEAD_SECTION, PROFILE_NAME, "", name, sizeof name, stored.c_str()), 0);
    EXPECT_EQ(std::string(name), stored);
  }
}

TEST_F(ProfileTransfer, WhatIsNotStored) {
  LogCapture log(4);
  // A "submit" profile is never stored by the receiver.
  ASSERT_EQ(SendAndReceive(RQ_PROCESS_TASK, 42, "submit", "[Header]\n"), 0);
  // Job 0, an unknown stem, no bytes.
  ASSERT_EQ(SendAndReceive(RQ_GET_LIVE_FILES, 0, "client", "[Header]\n"), 0);
  ASSERT_EQ(SendAndReceive(RQ_GET_LIVE_FILES, 43, "Client", "[Header]\n"), 0);
  ASSERT_EQ(SendAndReceive(RQ_GET_LIVE_FILES, 44, "client", ""), 0);
  EXPECT_EQ(DirEntries(lists_), std::vector<std::string>{});
  std::string m = log.Messages();
  EXPECT_NE(m.find("ProfileMemorySaveFile: WARNING: Attempt to create profile name with job #0\n"), std::string::npos);
  EXPECT_NE(m.find("ProfileMemorySaveFile: Failed to create profile name for job #43, stem \"Client\"\n"),
            std::string::npos);
  EXPECT_NE(m.find("ProfileMemorySaveFile: Profile found with zero byte length.\n"), std::string::npos);
  // Called directly with a length of 0 or less.
  Flds fields{};
  fields.F151_Profile_length = -5;
  EXPECT_EQ(ProfileMemorySaveFile(&fields, 1), -1);
}

TEST_F(ProfileTransfer, SavingWithoutStripKeepsCarriageReturns) {
  Flds fields{};
  std::string text = "[Header]\r\n  Action=2\r\n";
  fields.F150_Profile = text.data();
  fields.F151_Profile_length = static_cast<int32_t>(text.size());
  fields.F95_Job_no = 9;
  ProfileMemorySetStem(&fields, "media");
  ASSERT_EQ(ProfileMemorySaveFile(&fields, 0), 0);
  std::string bytes = ReadFile(Stored("media", 9));
  EXPECT_EQ(bytes.substr(0, 22), text);
}

TEST_F(ProfileTransfer, StoredProfileLoadsForTheDataPhase) {
  const std::string original = MakeProfileFile();
  const std::string text = ReadFile(original);
  ASSERT_EQ(SendAndReceive(RQ_GET_LIVE_FILES, 42, "client", text), 0);
  const std::string stored = Stored("client", 42);

  LogCapture log(4);
  oFlds = Flds{};
  ASSERT_EQ(ProfileMemoryLoadFile(&oFlds, "client", 42), 0);
  ProfileMemorySetStem(&oFlds, "media");
  // The stored file now says "In Transit", and so do the loaded bytes.
  std::string bytes = ReadFile(stored);
  EXPECT_NE(bytes.find("  Profile-Name=In Transit\n"), std::string::npos);
  ASSERT_NE(oFlds.F150_Profile, nullptr);
  EXPECT_EQ(std::string(oFlds.F150_Profile, static_cast<size_t>(oFlds.F151_Profile_length)), bytes);
  EXPECT_EQ(std::string(oFlds.F152_Profile_stem, sizeof oFlds.F152_Profile_stem),
            std::string("media") + std::string(27, '\0'));
  EXPECT_NE(log.Messages().find("ProfileMemoryLoadFile: Profile \"" + stored + "\" successfully loaded in memory.\n"),
            std::string::npos);

  // Sent on with the data phase (Put Data on Archive Device), the "media"
  // profile is stored under its own name and loads back as the original did.
  const std::map<std::string, std::string> want = LoadedMembers(original);
  oFlds.Type = RQ_PUT_DATA_ON_ARCHIVE_DEVICE;
  oFlds.F95_Job_no = 42;
  ASSERT_EQ(BuildAndDecode(), 0);
  EXPECT_EQ(Differences(want, LoadedMembers(Stored("media", 42))), "");
}

TEST_F(ProfileTransfer, LoadOfAMissingStoredFile) {
  LogCapture log(4);
  oFlds = Flds{};
  EXPECT_EQ(ProfileMemoryLoadFile(&oFlds, "client", 77), -1);
  EXPECT_EQ(oFlds.F150_Profile, nullptr);
  const std::string path = Stored("client", 77);
  std::string m = log.Messages();
  EXPECT_NE(m.find("ProfileMemorySetName: Profile \"" + path + "\" not present on system.\n"), std::string::npos);
  EXPECT_NE(m.find("profileLoad: Cannot stat profile \"" + path + "\" because No such file or directory \n"),
            std::string::npos);
  EXPECT_NE(m.find("ProfileMemoryLoadFile: Failed to load profile \"" + path + "\" in memory.\n"), std::string::npos);
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(ProfileMemoryLoadFile(&oFlds, "client", 0), -1);
  EXPECT_NE(log.Messages().find("ProfileMemoryLoadFile: WARNING: Attempt to create profile name with job #0\n"),
            std::string::npos);
}

TEST_F(ProfileTransfer, CurrentProfileIsSentWithTheSettingsInMemory) {
  const std::string original = MakeProfileFile();
  ClearProfile();
  ASSERT_EQ(Load_Profile(original.c_str()), 0);
  const std::string before = ReadFile(original);
  // A setting changed in memory only.
  snprintf(Profile.Device1, sizeof Profile.Device1, "/dev/nst9");
  Profile.VerifyLevel = 2;

  LogCapture log(4);
  oFlds = Flds{};
  ASSERT_EQ(ProfileMemoryLoadCurrent(&oFlds, "submit", &Profile), 0);
  EXPECT_STREQ(Profile.ProfilePath, original.c_str());
  EXPECT_EQ(ReadFile(original), before);  // the profile file itself is untouched
  std::string sent(oFlds.F150_Profile, static_cast<size_t>(oFlds.F151_Profile_length));
  EXPECT_NE(sent.find("  Device1=/dev/nst9\n"), std::string::npos);
  EXPECT_NE(sent.find("  VerifyLevel=2\n"), std::string::npos);
  EXPECT_NE(sent.find("  Profile-Name=In Transit\n"), std::string::npos);
  EXPECT_STREQ(oFlds.F152_Profile_stem, "submit");
  // The temporary copy is gone.
  EXPECT_EQ(DirEntries(lists_), std::vector<std::string>{});
  std::string m = log.Messages();
  EXPECT_NE(m.find("ProfileMemoryLoadCurrent: Copying profile to temp file now.\n"), std::string::npos);
  EXPECT_NE(m.find("ProfileMemoryLoadCurrent: Profile \"submit\" successfully loaded in memory.\n"), std::string::npos);
  EXPECT_EQ(m.find("pw-s3cret"), std::string::npos);

  // Sent with a job submission (Process Task) it reaches the server as the
  // same profile; the receiver here stores no "submit" profile.
  TempDir keep("zqsent");
  WriteFile(keep.file("sent.spr"), sent);
  const std::map<std::string, std::string> want = LoadedMembers(keep.file("sent.spr"));
  oFlds.Type = RQ_PROCESS_TASK;
  ASSERT_EQ(BuildAndDecode(), 0);
  EXPECT_EQ(std::string(iFlds.F150_Profile, sent.size()), sent);
  EXPECT_EQ(DirEntries(lists_), std::vector<std::string>{});
  EXPECT_EQ(want.at("Device1"), "</dev/nst9>");
}

TEST_F(ProfileTransfer, CurrentProfileFailures) {
  LogCapture log(0);
  oFlds = Flds{};
  snprintf(Profile.ProfilePath, sizeof Profile.ProfilePath, "%s", zq_.sub("profiles.dir/none.spr").c_str());
  EXPECT_EQ(ProfileMemoryLoadCurrent(&oFlds, "submit", &Profile), -1);
  EXPECT_NE(log.Messages().find("ProfileMemoryLoadCurrent: Failed to access profile \"" +
                                zq_.sub("profiles.dir/none.spr") + "\" because No such file or directory.\n"),
            std::string::npos);
  EXPECT_EQ(DirEntries(lists_), std::vector<std::string>{});
  EXPECT_EQ(oFlds.F150_Profile, nullptr);
  g_listdir = nullptr;
  EXPECT_EQ(ProfileMemoryLoadCurrent(&oFlds, "submit", &Profile), -1);
}

TEST_F(ProfileTransfer, ProfileLoadReadsExactlyTheFile) {
  TempDir dir("zqload");
  std::string path = dir.file("p.spr");
  std::string text = "[Header]\n" + std::string(5000, 'x') + "\n";
  WriteFile(path, text);
  oFlds = Flds{};
  ASSERT_EQ(profileLoad(&oFlds, path.c_str()), 0);
  EXPECT_EQ(oFlds.F151_Profile_length, static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(oFlds.F150_Profile, text.size()), text);
  // A second load replaces the buffer; a failed one leaves the fields alone.
  WriteFile(path, "[Header]\n");
  ASSERT_EQ(profileLoad(&oFlds, path.c_str()), 0);
  EXPECT_EQ(std::string(oFlds.F150_Profile, 9), "[Header]\n");
  char* kept = oFlds.F150_Profile;
  EXPECT_EQ(profileLoad(&oFlds, dir.file("missing").c_str()), -1);
  EXPECT_EQ(oFlds.F150_Profile, kept);
  EXPECT_EQ(oFlds.F151_Profile_length, 9);
  LogCapture log(0);
  EXPECT_EQ(profileLoad(&oFlds, dir.path().c_str()), -1);  // a directory cannot be read
  EXPECT_NE(log.Messages().find("profileLoad: Failed to read profile \"" + dir.path() + "\" because "),
            std::string::npos);
  ProfileMemoryRelease(&oFlds);
  EXPECT_EQ(oFlds.F150_Profile, nullptr);
  EXPECT_EQ(oFlds.F151_Profile_length, 0);
}

TEST_F(ProfileTransfer, StemIsCutAndZeroFilled) {
  Flds fields{};
  memset(fields.F152_Profile_stem, 'Q', sizeof fields.F152_Profile_stem);
  ProfileMemorySetStem(&fields, std::string(40, 's').c_str());
  EXPECT_EQ(std::string(fields.F152_Profile_stem, 32), std::string(31, 's') + '\0');
  ProfileMemorySetStem(&fields, "media");
  EXPECT_EQ(std::string(fields.F152_Profile_stem, 32), "media" + std::string(27, '\0'));
}

TEST_F(ProfileTransfer, DependantJobNumber) {
  ASSERT_EQ(SendAndReceive(RQ_GET_LIVE_FILES, 42, "client", "[Header]\n  Action=2\n"), 0);
  LogCapture log(4);
  EXPECT_EQ(ProfileSetDependantJobno("client", 42, 4000000000u), 0);
  EXPECT_NE(log.Messages().find("ProfileSetDependantJobno: DependantJobno set as #4000000000 in profile " +
                                Stored("client", 42) + ".\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(Stored("client", 42)).find("  DependantJobno=4000000000\n"), std::string::npos);
  // The job runtime reads it back from the job's client profile.
  EXPECT_EQ(ProfileSetDependantJobno("client", 42, 4000000u), 0);
  State.Job_no = 42;
  uint32_t dependant = 0;
  ASSERT_EQ(Get_DependantJobno(&dependant), 0);
  EXPECT_EQ(dependant, 4000000u);

  EXPECT_EQ(ProfileSetDependantJobno("client", 43, 5), -1);
  EXPECT_NE(log.Messages().find("ProfileSetDependantJobno: Profile \"" + Stored("client", 43) +
                                "\" not present on system.\n"),
            std::string::npos);
  EXPECT_FALSE(PathExists(Stored("client", 43)));
  EXPECT_EQ(ProfileSetDependantJobno("client", 0, 5), -1);
  EXPECT_NE(log.Messages().find("ProfileSetDependantJobno: WARNING: Attempt to create profile name with job #0\n"),
            std::string::npos);
  EXPECT_EQ(ProfileSetDependantJobno("bogus", 42, 5), -1);
  EXPECT_NE(log.Messages().find("ProfileSetDependantJobno: Failed to create profile name for job #42, stem \"bogus\"\n"),
            std::string::npos);
}

}  // namespace
}  // namespace zqtest
