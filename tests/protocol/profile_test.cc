// The job profile file: save and load round trips for every kind of action
// section, golden files (section and key order, encodings) that stay byte for
// byte the same over repeated loads and saves (checked with cmp), a fixture
// that uses every value encoding, Python's configparser as an independent
// reader, the file mode, the record operations and the credentials rule.
#include "protocol/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/backtype.h"
#include "runtime/records.h"
#include "tests/support/log_capture.h"
#include "tests/protocol/profile_fixture.h"

namespace {

using zqtest::ConfigParserRead;
using zqtest::Differences;
using zqtest::Items;
using zqtest::Members;
using zqtest::ReadFile;
using zqtest::RunShell;
using zqtest::SetHeap;
using zqtest::SetList;
using zqtest::SetText;
using zqtest::WriteFile;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Replaces every "@DIR@" of a golden text by the directory.
std::string Expand(std::string text, const std::string& dir) {
  // The search resumes behind the inserted directory, at + dir.size(), so inserted text is not
  // scanned again. Resuming at the same position would loop forever for a directory that itself
  // contains the mark.
  for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at + dir.size()))
    text.replace(at, 5, dir);
  return text;
}

// Adds to the fixture the steps for filling a record and for checking that it survives a save and
// a load. FillHeader comes first in a test, after ClearProfile has set the paths, because it
// already writes drive sections into the temporary profile; a Fill method for the action section
// follows. The Fill methods are public because the lambdas in the case tables call them through a
// ProfileFile pointer, and a class derived from this one cannot reach protected members that way.
class ProfileFile : public zqtest::ProfileTest {
 public:
  // Fills the header members and two volumes with their drive sections in
  // the temporary profile (C: with exclusions, D: with inclusions); the
  // record's drive members end as those of the current volume C:.
  void FillHeader(int32_t action) {
    // Runs before the SetList calls below. Lists that this method does not fill itself, such as
    // RawList and EnvList, stay as this call leaves them.
    Reset_Profile_Lists();
    Profile.Action = action;
    // The cast keeps the low 16 bits: 70000 - 65536 = 4464, the number that
    // ConfigParserReadsWhatWeWrite expects in the file.
    uint32_t lcs = 70000;
    Profile.Lcs = static_cast<uint16_t>(lcs);
    SetText(Profile.Device1, sizeof Profile.Device1, "/dev/nst0" + Repeat('x', 54));  // 63: the width limit
    SetText(Profile.Device2, sizeof Profile.Device2, "N/A");
    SetText(Profile.DataFormat, sizeof Profile.DataFormat, "KRIX");
    SetText(Profile.HostId, sizeof Profile.HostId, "192.168.100.200.1");  // 17
    // 14 + 17 = 31 characters; the client name below also has 31 (7 + 24), the length to which
    // LoadWithoutPathFillsOnlyTheClient expects a host name to be cut. StartDir has 6 + 121 = 127.
    SetText(Profile.ServerName, sizeof Profile.ServerName, "backup-server-" + Repeat('s', 17));
    SetText(Profile.ClientName, sizeof Profile.ClientName, "client-" + Repeat('c', 24));
    SetText(Profile.CurDrive, sizeof Profile.CurDrive, "C:");
    SetText(Profile.StartDir, sizeof Profile.StartDir, "/home/" + Repeat('d', 121));
    // Holds characters that ini readers may take for comments, quotes or escapes; the text has to
    // come back unchanged.
    SetHeap(&Profile.Message, "Full backup; keep \"forever\" # no comment \\ here");
    Profile.InstanceID = 41;
    Profile.ScheduleID = 7;
    Profile.ProfileStyle = 1;
    Profile.UserSpecifiedIncl = 1;
    // Besides the two real drives the list holds "@@@", which is also the excluded volume. No
    // drive parameters are stored for it below, yet the saved file is expected to have a Drive-@@@
    // section with ExclItems=NO.
    SetList(&Profile.Volumes, {"C:", "D:", "@@@"});
    SetList(&Profile.ExclVolumes, {"@@@"});

    // Put_TempDriveParams_Plain stores the drive members the record holds at that moment, so they
    // are set anew before each call. D: goes first and C: last because CurDrive is C:, and a load
    // fills these members from the current volume; ending with D: would make the round trip
    // comparison fail.
    Profile.ExclusionList = 0;
    Profile.InclusionList = 1;
    SetList(&Profile.ExclNames, {});
    SetList(&Profile.InclNames, {"/data/a", "/data/b c"});
    Put_TempDriveParams_Plain("D:");
    Profile.ExclusionList = 1;
    Profile.InclusionList = 0;
    SetList(&Profile.ExclNames, {"/tmp", "/var/cache"});
    SetList(&Profile.InclNames, {});
    Put_TempDriveParams_Plain("C:");
  }

  // Sets the members that the Verify, Backup and Restore cases have in common; FillBackup and
  // FillRestore start with it. Blocking is 128 and not 60, the value a load uses for a missing
  // key, so a lost key shows up as a difference. AfterCmd is set while ExecAfter is 0: the command
  // text has to survive with its flag off.
  void FillCommands() {
    SetText(Profile.BeforeCmd, sizeof Profile.BeforeCmd, "/bin/prep " + Repeat('b', 69));  // 79
    SetText(Profile.AfterCmd, sizeof Profile.AfterCmd, "/bin/done");
    Profile.Blocking = 128;
    Profile.ExecBefore = 1;
    Profile.ExecAfter = 0;
    Profile.MakeCatalog = 1;
    SetText(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, "-zFOO=\"a;b\" " + Repeat('e', 50));  // 62
  }

  // Mixes zeros and ones among the flags, so that a flag stored under a neighbour's key can show
  // up as a difference after the load.
  void FillBackup() {
    FillCommands();
    Profile.Depth = 3;
    Profile.VerifyLevel = 2;
    Profile.Datebefore = 0;
    Profile.Dateafter = 1;
    Profile.BackupFrom = 1262304000;
    Profile.LockLevel = 1;
    Profile.Speed = 1;
    Profile.Binaries = 0;
    Profile.Dirperms = 1;
    Profile.FollowSyms = 1;
    Profile.DoRest = 1;
    SetText(Profile.RestName, sizeof Profile.RestName, "/restart/" + Repeat('r', 118));  // 127
    Profile.RawDevices = 1;
    // The two items are written as one quoted value, "sda1|sda2", and the load leaves the quotes
    // in the items; the round trip cases therefore list RawList as changed.
    SetList(&Profile.RawList, {"sda1", "sda2"});
    Profile.SameTime = 1;
    Profile.UseCompression = 1;
    Profile.ZoraDevavCD = 0;
    Profile.ExclTempFiles = 1;
    Profile.ExclRegistry = 0;
  }

  // Gives the Restore cases their common members; the cases for actions 28 and 36 add their own on
  // top. NetAddress is a heap text, so SetHeap frees the old value and stores a copy.
  void FillRestore() {
    FillCommands();
    Profile.Strip = 1;
    Profile.DifferentLoc = 1;
    Profile.ToDaysDate = 1;
    Profile.NoTxtConv = 0;
    Profile.Swap = 1;
    Profile.Destructive = 1;
    Profile.NewerFiles = 0;
    Profile.Flat = 1;
    Profile.SameTime = 1;
    Profile.Trim = 1;
    Profile.AllTape = 0;
    Profile.ResumeRestore = 1;
    SetText(Profile.RestoreType, sizeof Profile.RestoreType, "FILES");
    SetHeap(&Profile.NetAddress, "10.0.0.9");
  }

 protected:
  // Saves the record, clears it and loads the file back; returns the members
  // as they were when saved.
  std::map<std::string, std::string> SaveAndLoad() {
    // The members are taken before the save, so a change that the save makes to the record would
    // show up as well. ClearProfile then zeroes the record and, through Free_Profile, removes the
    // temporary profile, which leaves the saved file as the only source for the load. The checks
    // are EXPECT because a fatal ASSERT needs a function returning void.
    std::map<std::string, std::string> saved = Members();
    EXPECT_EQ(Save_Profile(), 0);
    ClearProfile();
    EXPECT_EQ(Load_Profile(profile().c_str()), 0);
    return saved;
  }

  // Loads and saves the profile `times` times; each time the file must stay
  // byte for byte the same (cmp).
  void ExpectStable(int times) {
    // All rounds are compared with this one copy from before the first load, so small changes
    // cannot add up unseen from round to round. A failing ASSERT here leaves only this helper, not
    // the test that called it.
    std::string copy = file("stable.copy");
    ASSERT_EQ(RunShell("cp '" + profile() + "' '" + copy + "'"), 0);
    for (int i = 0; i < times; ++i) {
      // Without the clearing, a value that the load misses would still be in the record from the
      // round before and be saved again, hiding the loss.
      ClearProfile();
      ASSERT_EQ(Load_Profile(profile().c_str()), 0);
      ASSERT_EQ(Save_Profile(), 0);
      ASSERT_EQ(RunShell("cmp '" + copy + "' '" + profile() + "'"), 0)
          << "round " << i + 1 << ":\n" << ReadFile(profile());
    }
  }
};

// ---- Round trips ----------------------------------------------------------------

struct RoundTrip {
  const char* name;
  // Goes into the header as the kind of job and decides which action section the file gets, if
  // any.
  int32_t action;
  // Runs after FillHeader and sets what belongs to the action section; it is empty for kinds that
  // have none.
  std::function<void(ProfileFile*)> fill;
  // Members that the load gives differently from the record saved.
  std::map<std::string, std::string> changed;
};

// Each case fills a record, saves it, loads it into a cleared record and compares all members
// listed by Members(). Members that a case does not fill take part too, so the test also notices a
// load that sets something it should leave alone.
TEST_F(ProfileFile, SaveLoadRoundTripForEveryActionSection) {
  // The saved value "sda1|sda2" is split at the bar without removing the quotes, so the first item
  // becomes "sda1 with a leading quote and the second sda2" with a trailing one. ListText then
  // puts each item in angle brackets.
  const std::string raw_quoted = "[<\"sda1><sda2\">]";
  const std::vector<RoundTrip> cases = {
      {"master backup", 0, [](ProfileFile* t) { t->FillBackup(); }, {{"RawList", raw_quoted}}},
      {"image backup", 11, [](ProfileFile* t) { t->FillBackup(); },
       {{"RawList", raw_quoted}, {"ImageFlag", "1"}}},
      {"incremental forever", 24, [](ProfileFile* t) { t->FillBackup(); }, {{"RawList", raw_quoted}}},
      {"verify", 5, [](ProfileFile* t) { t->FillCommands(); }, {}},
      {"table of contents", 6, [](ProfileFile* t) { t->FillCommands(); }, {}},
      {"restore", 4, [](ProfileFile* t) { t->FillRestore(); }, {}},
      {"restore of listed files", 8, [](ProfileFile* t) { t->FillRestore(); }, {}},
      {"virtual client restore", 28,
       [](ProfileFile* t) {
         t->FillRestore();
         SetHeap(&Profile.RestoreTarget, "vm-07");
         SetHeap(&Profile.HypervisorType, "VMware");
         Profile.BackupMethodVSS = 1;
       },
       {}},
      {"integrated bare-metal restore", 36,
       [](ProfileFile* t) {
         t->FillRestore();
         SetHeap(&Profile.BMRestoreConfig, "disk0=sda;net=dhcp");
       },
       {}},
      {"archive: no action section", 20, [](ProfileFile*) {}, {}},
      {"QEV: no action section", 33, [](ProfileFile*) {}, {}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing comes first: it removes the temporary profile of the previous case and sets the
    // paths that FillHeader needs. Unlinking the profile keeps sections of the previous action
    // from being read back in this case.
    ClearProfile();
    unlink(profile().c_str());
    FillHeader(c.action);
    c.fill(this);
    std::map<std::string, std::string> want = SaveAndLoad();
    // Replaces the expected value for members that the load is known to change. Action 11, for
    // example, is saved with ImageFlag 0 and comes back with 1, because the load sets the flag for
    // that action.
    for (const auto& [member, value] : c.changed) want[member] = value;
    std::string diff = Differences(want, Members());
    EXPECT_EQ(diff, "") << ReadFile(profile());
  }
}

// ---- Golden files -----------------------------------------------------------------

struct Golden {
  // File name below kProfileData; the file holds the expected text with @DIR@ in place of the test
  // directory.
  const char* file;
  int32_t action;
  std::function<void(ProfileFile*)> fill;
};

// Compares the saved file with a stored text byte for byte, which fixes the order of sections and
// keys as well as the values. A wanted change of the layout needs new golden files, made by
// running with ZQ_UPDATE_GOLDEN set.
TEST_F(ProfileFile, SaveWritesTheGoldenLayoutAndStaysByteStable) {
  const std::vector<Golden> cases = {
      {"backup.spr", 0, [](ProfileFile* t) { t->FillBackup(); }},
      {"image.spr", 11, [](ProfileFile* t) { t->FillBackup(); }},
      {"verify.spr", 5, [](ProfileFile* t) { t->FillCommands(); }},
      {"restore.spr", 28,
       [](ProfileFile* t) {
         t->FillRestore();
         SetHeap(&Profile.RestoreTarget, "vm-07");
         SetHeap(&Profile.HypervisorType, "VMware");
         Profile.BackupMethodVSS = 1;
       }},
      {"none.spr", 9, [](ProfileFile*) {}},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.file);
    ClearProfile();
    unlink(profile().c_str());
    FillHeader(c.action);
    c.fill(this);
    ASSERT_EQ(Save_Profile(), 0);
    // In this mode the comparison further down reads back the file just written here, so a pass
    // says nothing about the layout; only the stability rounds still test something.
    if (getenv("ZQ_UPDATE_GOLDEN") != nullptr) {
      // Regenerates the golden file from this run (review before committing).
      std::string text = ReadFile(profile());
      // The reverse of Expand: the directory is new in each run, so its name must not get into the
      // golden file.
      for (size_t at = text.find(dir()); at != std::string::npos; at = text.find(dir(), at))
        text.replace(at, dir().size(), "@DIR@");
      WriteFile(zqtest::kProfileData + c.file, text);
    }
    std::string want = Expand(ReadFile(zqtest::kProfileData + c.file), dir());
    EXPECT_EQ(ReadFile(profile()), want);
    // The loaded record differs from the one first saved, for instance by the quotes in RawList,
    // but has to give the same bytes. Quotes added once more on each save would fail in the first
    // round.
    ExpectStable(3);
  }
}

// Unlike the test above, the record is never filled by the test: whatever is saved comes from the
// file, so a key that the load ignores would be lost or replaced by a default here.
TEST_F(ProfileFile, GoldenFixtureKeepsItsLayoutThroughLoadAndSave) {
  // A profile as the server sends it: read, saved over itself, compared.
  WriteFile(profile(), Expand(ReadFile(zqtest::kProfileData + "backup.spr"), dir()));
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  ASSERT_EQ(Save_Profile(), 0);
  EXPECT_EQ(ReadFile(profile()), Expand(ReadFile(zqtest::kProfileData + "backup.spr"), dir()));
}

TEST_F(ProfileFile, ConfigParserReadsWhatWeWrite) {
  FillHeader(0);
  FillBackup();
  ASSERT_EQ(Save_Profile(), 0);
  // The parser gives keys in lower case, hence the spelling below. Indexing the map adds an empty
  // entry for a missing key, so a missing key fails as a comparison with "" instead of ending the
  // test.
  auto ini = ConfigParserRead(profile());
  // A drive section is named after its volume without the colon: C: gives Drive-C. The action
  // section comes last.
  EXPECT_EQ(ini["#order"][""], "Header|Drive-C|Drive-D|Drive-@@@|Backup");
  EXPECT_EQ(ini["Header"]["profile-name"], profile());
  // The master.ini of the fixture says "9.1.0-2 build 77"; only the part before the first blank is
  // written.
  EXPECT_EQ(ini["Header"]["serverversion"], "9.1.0-2");
  EXPECT_EQ(ini["Header"]["lcs"], "4464");
  EXPECT_EQ(ini["Header"]["drives"], "C:|D:|@@@");
  EXPECT_EQ(ini["Header"]["message"], "Full backup; keep \"forever\" # no comment \\ here");
  EXPECT_EQ(ini["Header"]["profilestyle"], "English");
  EXPECT_EQ(ini["Header"]["instanceid"], "41");
  EXPECT_EQ(ini["Drive-C"]["exclitems"], "YES");
  EXPECT_EQ(ini["Drive-C"]["exclname"], "/tmp|/var/cache");
  EXPECT_EQ(ini["Drive-D"]["inclname"], "/data/a|/data/b c");
  // The temporary profile has no section for this volume, so the save writes one that excludes
  // nothing.
  EXPECT_EQ(ini["Drive-@@@"]["exclitems"], "NO");
  EXPECT_EQ(ini["Backup"]["rawlist"], "\"sda1|sda2\"");
  EXPECT_EQ(ini["Backup"]["backupfrom"], "1262304000");
  EXPECT_EQ(ini["Backup"]["blocking"], "128");
  // count() tells a missing key from an empty value and does not add the key as indexing would.
  EXPECT_EQ(ini["Backup"].count("hotzoradevav"), 0u);
}

// ---- Reading every encoding ----------------------------------------------------------

TEST_F(ProfileFile, LoadsEveryEncodingOfTheFixture) {
  WriteFile(profile(), Expand(ReadFile(zqtest::kProfileData + "encodings.spr"), dir()));
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  // Differences walks through this map only, so members not listed here are not checked. A value
  // is the text that Members() builds: texts and list items in angle brackets, numbers bare.
  const std::map<std::string, std::string> want = {
      {"Lcs", "4464"},                                 // 70000 modulo 65536
      {"Device1", "<" + Repeat('d', 63) + ">"},        // cut to the width
      {"Device2", "<N/A>"},                            // missing
      {"DataFormat", "<KRIX>"},                        // missing
      {"CurDrive", "<>"},                              // "N/A"
      {"StartDir", "<>"},                              // empty
      {"HostId", "<10.1.2.3>"},                        // read although Message is there
      {"ServerName", "<N/A>"},                         // value "N/A"
      {"ClientName", "<station7>"},
      {"Message", "<a; b # c \"d\">"},                 // raw: comment characters kept
      {"Action", "2"},                                 // -1 stands for missing
      {"ImageFlag", "0"},
      {"ShowProfile", "1"},                            // "yes"
      {"ProfileStyle", "1"},                           // "english"
      {"UserSpecifiedIncl", "0"},                      // "no"
      {"DependantJobno", "77"},
      {"InstanceID", "0"},                             // missing
      {"ScheduleID", "12"},
      {"Volumes", "[<C:><D:><E:>]"},                   // '|', tab and trailing blanks
      {"ExclVolumes", "[<E:>]"},
      {"BeforeCmd", "<N/A>"},                          // missing
      {"AfterCmd", "<" + Repeat('a', 79) + ">"},       // 2047 characters, cut to the width
      {"Blocking", "60"},                              // -1 stands for missing
      {"Depth", "0"},                                  // missing
      {"ExecBefore", "1"},                             // "Y"
      {"ExecAfter", "1"},                              // "yes"
      {"MakeCatalog", "0"},                            // "no"
      {"VerifyLevel", "12"},                           // decimal text "12abc"
      {"LockLevel", "0"},                              // missing
      {"Datebefore", "1"},                             // boolean "on"
      {"Dateafter", "0"},                              // boolean "0"
      {"UseCompression", "0"},                         // "maybe" leaves the default
      {"ZoraDevavCD", "1"},                            // "TRUE"
      {"ExclTempFiles", "0"},                          // missing
      {"BackupFrom", "0"},                             // "N/A"
      {"Speed", "0"},                                  // "NO"
      {"RestName", "<N/A>"},                           // 2048 characters: too long
      {"RawDevices", "1"},
      {"RawList", "[<\"hda1><hda2\">]"},               // the quotes stay in the items
      {"ExtraCmdStr", "<-x \"y\" ; z>"},
      // No current volume: the drive members describe no section.
      {"ExclusionList", "0"},
      {"ExclNames", "[]"},
      {"InclusionList", "0"},
      {"InclNames", "[]"},
  };
  std::string diff = Differences(want, Members());
  EXPECT_EQ(diff, "");
  // The load also copies the device and the client name into State; the device arrives already cut
  // to 63 characters.
  EXPECT_EQ(State.Device, std::string(Repeat('d', 63)));
  EXPECT_STREQ(State.Remote_name, "station7");
  // The load found volumes and leaves the session running. LoadOfAMissingFileCreatesItPrivate
  // shows the opposite case, where the state becomes CS_SHUTTING_DOWN.
  EXPECT_EQ(State.Session_state, 0);
  // Drive-D went into the temporary profile, Drive-E (excluded) did not.
  auto temp_ini = ConfigParserRead(temp());
  EXPECT_EQ(temp_ini["#order"][""], "Drive-C|Drive-D");
  EXPECT_EQ(temp_ini["Drive-D"]["inclname"], "/srv");
  EXPECT_EQ(temp_ini["Drive-C"]["exclitems"], "YES");  // "yes"
  // A lone percent sign is an ordinary item; the configparser reader accepts it because
  // interpolation is off.
  EXPECT_EQ(temp_ini["Drive-C"]["exclname"], "/tmp|%");
  // Only a whole word counts as yes: "YESS" is stored as NO, and the list that goes with it is
  // left out.
  EXPECT_EQ(temp_ini["Drive-C"]["inclitems"], "NO");  // "YESS"
  EXPECT_EQ(temp_ini["Drive-C"].count("inclname"), 0u);
}

// ---- Load_Profile's paths -----------------------------------------------------------

TEST_F(ProfileFile, LoadWithoutPathFillsOnlyTheClient) {
  // The buffer starts zeroed and its last byte is not offered to gethostname, so the name is
  // terminated even if it had to be cut.
  char host[256] = "";
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // A marker: a load without a path must not put the table defaults, "N/A" for this member, over
  // what the record holds.
  SetText(Profile.Device1, sizeof Profile.Device1, "keep");
  EXPECT_EQ(Load_Profile(nullptr), 0);
  EXPECT_EQ(std::string(Profile.ClientName), std::string(host).substr(0, 31));
  EXPECT_STREQ(State.Remote_name, Profile.ClientName);
  EXPECT_STREQ(State.Remote_ip, Profile.ClientAddress);
  EXPECT_STREQ(Profile.Device1, "keep");
  EXPECT_FALSE(zqtest::PathExists(profile()));
  EXPECT_EQ(Profile.Volumes, nullptr);

  // A set client name is kept.
  SetText(Profile.ClientName, sizeof Profile.ClientName, "station9");
  SetText(Profile.ClientAddress, sizeof Profile.ClientAddress, "10.9.9.9");
  EXPECT_EQ(Load_Profile(nullptr), 0);
  EXPECT_STREQ(Profile.ClientName, "station9");
  EXPECT_STREQ(State.Remote_ip, "10.9.9.9");
}

TEST_F(ProfileFile, LoadWithEmptyPathEmptiesProfilePath) {
  // SetUp has set a profile path; the failing load clears it, so later calls cannot write to the
  // earlier profile by mistake.
  EXPECT_EQ(Load_Profile(""), -1);
  EXPECT_STREQ(Profile.ProfilePath, "");
  // Nothing can be written now.
  EXPECT_EQ(Add_to_Profile(HEAD_SECTION, "Lcs", "1"), -1);
  EXPECT_EQ(Get_Profile_Int(HEAD_SECTION, "Lcs"), -1);
  // With no path the save reports success, although the single write above returns -1.
  EXPECT_EQ(Save_Profile(), 0);
}

TEST_F(ProfileFile, LoadRefusesAPathThatDoesNotFit) {
  // The length is 145 whatever the directory is called: the directory, a slash, 140 minus the
  // directory's length in 'p' characters, and 4 for the extension. The directory must not be
  // longer than 140, since the unsigned subtraction would wrap around.
  std::string path = dir() + "/" + std::string(140 - dir().size(), 'p') + ".spr";
  // What a copy cut to 127 characters would leave. Checking that neither name exists shows that
  // the load did not quietly create a file under the shortened path.
  std::string cut = path.substr(0, 127);
  SetText(Profile.ClientName, sizeof Profile.ClientName, "station7");
  EXPECT_EQ(Load_Profile(path.c_str()), -1);
  EXPECT_STREQ(Profile.ProfilePath, "");
  EXPECT_FALSE(zqtest::PathExists(cut));
  EXPECT_FALSE(zqtest::PathExists(path));
  // The client name reaches State even though the path was refused.
  EXPECT_STREQ(State.Remote_name, "station7");
}

TEST_F(ProfileFile, LoadOfAMissingFileCreatesItPrivate) {
  // With a umask of 0 the system removes no permission bits, so the mode seen below is the one the
  // code itself asked for. The old value is put back right after the load, before the first ASSERT
  // that could leave the test.
  mode_t old = umask(0);
  std::string path = file("new.spr");
  SetText(Profile.ClientName, sizeof Profile.ClientName, "station7");
  EXPECT_EQ(Load_Profile(path.c_str()), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Creating the file writes just the profile name; the defaults checked below are set in the
  // record and not in the file.
  EXPECT_EQ(ReadFile(path), "\n[Header]\n  Profile-Name=" + path + "\n");
  // Defaults of the tables; no volumes ends the session.
  EXPECT_EQ(Profile.Action, 2);
  EXPECT_EQ(Profile.Blocking, 60);
  EXPECT_STREQ(Profile.DataFormat, "KRIX");
  EXPECT_STREQ(Profile.Device1, "N/A");
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
}

TEST_F(ProfileFile, SavedFilesAreMode0600WhateverTheUmask) {
  mode_t old = umask(0);
  // Action 21 stores the password in the profile, so this is a file whose mode matters.
  FillHeader(21);
  SetHeap(&Profile.Password, "pw");
  EXPECT_EQ(Save_Profile(), 0);
  struct stat st;
  ASSERT_EQ(stat(profile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // An existing profile that others can read is made private on the next save.
  ASSERT_EQ(chmod(profile().c_str(), 0666), 0);
  EXPECT_EQ(Save_Profile(), 0);
  ASSERT_EQ(stat(profile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  umask(old);
}

// ---- Record operations --------------------------------------------------------------

TEST_F(ProfileFile, FreeRemovesTheTemporaryProfileAndReinitKeepsItsName) {
  FillHeader(0);
  SetHeap(&Profile.Password, "pw");
  SetText(Profile.RestoreType, sizeof Profile.RestoreType, "FILES");
  // Makes sure the file was there, as otherwise its absence after Free_Profile would prove
  // nothing.
  ASSERT_TRUE(zqtest::PathExists(temp()));
  // Lists and heap texts are released and set to null, and the drive flags and RestoreType are
  // emptied, while both paths and fixed texts such as Device1 stay.
  EXPECT_EQ(Free_Profile(), 0);
  EXPECT_FALSE(zqtest::PathExists(temp()));
  EXPECT_EQ(Profile.Volumes, nullptr);
  EXPECT_EQ(Profile.RawList, nullptr);
  EXPECT_EQ(Profile.Message, nullptr);
  EXPECT_EQ(Profile.Password, nullptr);
  EXPECT_EQ(Profile.ExclusionList, 0);
  EXPECT_EQ(Profile.RestoreType[0], '\0');
  EXPECT_EQ(std::string(Profile.TempProfilePath), temp());
  EXPECT_EQ(std::string(Profile.ProfilePath), profile());
  EXPECT_EQ(std::string(Profile.Device1).substr(0, 9), "/dev/nst0");  // fixed texts stay

  // Creates the temporary profile again, which works because Free_Profile kept its path;
  // Reinit_Profile then has a file to remove.
  Put_TempDriveParams_Plain("C:");
  EXPECT_EQ(Reinit_Profile(), 0);
  EXPECT_FALSE(zqtest::PathExists(temp()));
  EXPECT_EQ(std::string(Profile.TempProfilePath), temp());
  // In contrast to Free_Profile, which leaves null pointers, Reinit_Profile leaves valid empty
  // lists. CheckAP returns 0 for a valid list and is asserted before the count is read.
  for (APLIST list : {Profile.Volumes, Profile.ExclNames, Profile.ExclVolumes, Profile.InclNames, Profile.RawList,
                      Profile.EnvList, Profile.BackupTargets}) {
    ASSERT_EQ(CheckAP(list), 0);
    EXPECT_EQ(CountAP(list), 0);
  }
  EXPECT_EQ(GetAPHeader(Profile.Volumes)->capacity, 20);
  EXPECT_EQ(GetAPHeader(Profile.RawList)->capacity, 2);
  EXPECT_EQ(GetAPHeader(Profile.EnvList)->capacity, 2);
}

TEST_F(ProfileFile, KindsAndTheirActionSections) {
  struct Case {
    int32_t action;
    const char* last_section;  // "" when the file has no action section
  };
  const Case cases[] = {
      {0, "Backup"},  {1, "Backup"},  {2, "Backup"},   {3, "Backup"},  {4, "Restore"}, {5, "Verify"},
      {6, "Verify"},  {7, "Restore"}, {8, "Restore"},  {9, ""},        {10, "Backup"}, {11, "Backup"},
      {15, "Backup"}, {16, "Backup"}, {20, ""},        {24, "Backup"}, {28, "Restore"}, {29, ""},
      {30, ""},       {31, ""},       {32, ""},        {33, ""},       {34, ""},       {35, ""},
      {36, "Restore"}, {41, ""},      {-1, ""},
  };
  // Each case writes to the same path, so its file is copied before the next one replaces it, and
  // Python starts only once for all copies. Take runs once per case and in order, so copy i
  // belongs to cases[i].
  zqtest::Snapshots snaps(dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ClearProfile();
    unlink(profile().c_str());
    FillHeader(c.action);
    ASSERT_EQ(Save_Profile(), 0);
    snaps.Take(profile());
    // Loaded back, the kind is kept (-1 reads as missing: 2).
    ClearProfile();
    ASSERT_EQ(Load_Profile(profile().c_str()), 0);
    EXPECT_EQ(Profile.Action, c.action == -1 ? 2 : c.action);
    EXPECT_EQ(Profile.ImageFlag, c.action == 11 ? 1 : 0);
  }
  auto ini = snaps.Read();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.action);
    std::string order = ini[i]["#order"][""];
    // Takes the part behind the last bar: "Header|Drive-C|Drive-D|Drive-@@@|Backup" gives
    // "Backup". Without a bar, npos + 1 is 0 and the whole text is kept.
    std::string last = order.substr(order.rfind('|') + 1);
    // A kind without an action section ends with the section of the last volume, Drive-@@@.
    EXPECT_EQ(last, *c.last_section ? c.last_section : "Drive-@@@") << order;
    EXPECT_EQ(ini[i]["Backup"].count("hotzoradevav"), c.action == 11 ? 1u : 0u);
  }
}

TEST_F(ProfileFile, HeaderEncodingsOnSave) {
  FillHeader(0);
  // A null message is written as four blanks and an InstanceID of 0 is left out altogether,
  // whereas a ScheduleID of -1 is written, as 2^32 - 1 = 4294967295.
  SetHeap(&Profile.Message, nullptr);
  Profile.InstanceID = 0;
  Profile.ScheduleID = -1;  // written as its unsigned 32-bit value
  Profile.ProfileStyle = 0;
  // For this data format the save ignores the three volumes in the record and writes the fixed
  // list "@@@:"; the XEN save below does the same with a single volume.
  SetText(Profile.DataFormat, sizeof Profile.DataFormat, "NDMPX");
  ASSERT_EQ(Save_Profile(), 0);
  std::string text = ReadFile(profile());
  EXPECT_NE(text.find("\n  Message=    \n"), std::string::npos);
  EXPECT_EQ(text.find("InstanceID"), std::string::npos);
  EXPECT_NE(text.find("\n  ScheduleID=4294967295\n"), std::string::npos);
  EXPECT_NE(text.find("\n  ProfileStyle=List\n"), std::string::npos);
  EXPECT_NE(text.find("\n  Drives=@@@:\n"), std::string::npos);
  SetText(Profile.DataFormat, sizeof Profile.DataFormat, "XEN");
  SetList(&Profile.Volumes, {"C:"});
  ASSERT_EQ(Save_Profile(), 0);
  EXPECT_NE(ReadFile(profile()).find("\n  Drives=@@@:\n"), std::string::npos);

  // A NULL message reads back as an empty text, not NULL.
  ClearProfile();
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  ASSERT_NE(Profile.Message, nullptr);
  EXPECT_STREQ(Profile.Message, "");
  // Saved again, it is four blanks again.
  ASSERT_EQ(Save_Profile(), 0);
  EXPECT_NE(ReadFile(profile()).find("\n  Message=    \n"), std::string::npos);
}

TEST_F(ProfileFile, RestoreReadsExtraCmdStrFromBackupWhenItsOwnIsMissing) {
  WriteFile(profile(),
            "[Header]\n  Action=4\n  Drives=C:\n  Client-Name=s\n"
            "[Backup]\n  ExtraCmdStr=-zOLD\n"
            "[Restore]\n  Blocking=20\n");
  // The [Restore] section has no ExtraCmdStr, so the one from [Backup] is taken. Blocking 20 shows
  // that [Restore] itself was read.
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  EXPECT_STREQ(Profile.ExtraCmdStr, "-zOLD");
  EXPECT_EQ(Profile.Blocking, 20);
  WriteFile(profile(),
            "[Header]\n  Action=4\n  Drives=C:\n  Client-Name=s\n"
            "[Backup]\n  ExtraCmdStr=-zOLD\n"
            "[Restore]\n  ExtraCmdStr=-zNEW\n");
  // Without the clearing, the "-zOLD" of the first load would still be in the record when the
  // second one starts.
  ClearProfile();
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  EXPECT_STREQ(Profile.ExtraCmdStr, "-zNEW");
}

TEST_F(ProfileFile, RestoreBlockingComesFromMasterIni) {
  // Replaces the fixture's master.ini, whose [Restore] section is empty and so leaves the record's
  // Blocking of 128 in force.
  WriteFile(master(), "[Restore]\nClientBlocking=256\n");
  FillHeader(4);
  FillRestore();
  zqtest::LogCapture log(0);
  ASSERT_EQ(Save_Profile(), 0);
  EXPECT_NE(ReadFile(profile()).find("\n  Blocking=256\n"), std::string::npos);
  // Only the file gets 256; the record keeps the value that FillCommands set.
  EXPECT_EQ(Profile.Blocking, 128);
  EXPECT_NE(log.Text().find("override Profile.Blocking (128) with master.ini setting, ClientBlocking=256"),
            std::string::npos);
}

// ---- Credentials ----------------------------------------------------------------

TEST_F(ProfileFile, PasswordsNeverReachTheLog) {
  // Captures at level 6 from before the first credential is set, so the saves and the loads are
  // both covered.
  zqtest::LogCapture log(6);
  const char* password = "S3cr3t-Pw-1";
  const char* guest_password = "G0s-Pw-2";
  FillHeader(21);  // VMware full
  SetHeap(&Profile.Password, password);
  SetHeap(&Profile.GOSpassword, guest_password);
  // The user name is a value that does get logged. Finding it later proves that the capture works
  // and that the missing passwords are not just the result of an empty log.
  SetHeap(&Profile.Username, "admin");
  ASSERT_EQ(Save_Profile(), 0);
  ClearProfile();
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  EXPECT_STREQ(Profile.Password, password);
  EXPECT_STREQ(Profile.GOSpassword, guest_password);
  // A restore of the same data format writes and reads them too.
  SetText(Profile.DataFormat, sizeof Profile.DataFormat, "VMWR");
  // The data format now selects the credentials, since action 4 is an ordinary restore; Password
  // is still in the record from the load above.
  Profile.Action = 4;
  ASSERT_EQ(Save_Profile(), 0);
  ClearProfile();
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  EXPECT_STREQ(Profile.Password, password);
  // A failed write of a credential does not log it either.
  Add_to_Profile("VMware", "Password", "bad\nS3cr3t-Pw-1");
  std::string text = log.Text();
  // The write is logged with its section and field name but without the value.
  EXPECT_NE(text.find("Add_to_Profile: Section: VMware, Field: Password"), std::string::npos);
  EXPECT_NE(text.find("admin"), std::string::npos);  // the log is at level 6 indeed
  // The value of the failed write ends with this same password, so one search covers both the
  // successful and the failed writes.
  EXPECT_EQ(text.find(password), std::string::npos);
  EXPECT_EQ(text.find(guest_password), std::string::npos);
  // The file keeps them as the server reads them.
  EXPECT_NE(ReadFile(profile()).find(std::string("\n  Password=") + password + "\n"), std::string::npos);
}

}  // namespace
