// Application parameters: the application section of each backup family and
// the data-format part of each kind of restore, written in the order of
// their tables and read back; the edge cases of the encodings; credentials
// kept out of the log.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/profile.h"
#include "runtime/ini.h"
#include "runtime/records.h"
#include "tests/support/log_capture.h"
#include "tests/protocol/profile_fixture.h"

namespace {

using zqtest::Differences;
using zqtest::Members;
using zqtest::ReadFile;
using zqtest::SetHeap;
using zqtest::SetList;
using zqtest::SetText;
using zqtest::WriteFile;

// The key names of a section of an ini text, in file order.
std::vector<std::string> SectionKeys(const std::string& text, const std::string& section) {
  // Scans the raw text line by line, because the order in which the keys were written would be
  // lost in a parsed map. A section that is absent gives an empty vector, and a key written twice
  // is returned twice.
  std::vector<std::string> keys;
  bool inside = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == '[') {
      // The header has to match the whole line. Any other header switches collecting off again, so
      // keys of the following section are not mixed in.
      inside = line == "[" + section + "]";
      continue;
    }
    size_t eq = line.find('=');
    // Key lines are expected with the two-space indent of a saved profile: in "  Port=10000" the
    // '=' is at index 6, and substr(2, 4) gives "Port".
    if (inside && eq != std::string::npos) keys.push_back(line.substr(2, eq - 2));
  }
  return keys;
}

// Sets every application member to a distinct value.
void FillApplication() {
  // Two targets are set although the tables expect one back, so a writer that stored more than the
  // first would be noticed.
  SetList(&Profile.BackupTargets, {"target-1", "target-2"});
  SetHeap(&Profile.RestoreTarget, "restore-target");
  // Five characters, the length to which RestoreType is cut on reading, so this value comes back
  // whole.
  SetText(Profile.RestoreType, sizeof Profile.RestoreType, "FULLR");
  Profile.FirstRestore = 1;
  Profile.FinalRestore = 1;
  Profile.RestoreGroup = 4;
  Profile.PointInTime = 1300000000;
  SetHeap(&Profile.Directory, "/restore/dir");
  SetHeap(&Profile.VMServer, "esx.example");
  SetHeap(&Profile.VMDatastore, "datastore1");
  SetHeap(&Profile.ResourcePoolKey, "pool-9");
  SetHeap(&Profile.NetAddress, "10.0.0.5");
  SetHeap(&Profile.Username, "admin");
  // Semicolon, hash and quote are characters that ini readers may take for comments or quoting;
  // the tables expect them back unchanged.
  SetHeap(&Profile.Password, "Pw;#\"1");
  SetHeap(&Profile.ChangeID, "52 aa/17");
  SetHeap(&Profile.HardwareHash, "hh-1");
  // A value above 1 shows that AppAware travels as a number; a plain yes/no flag would come back
  // as 1.
  Profile.AppAware = 3;
  SetHeap(&Profile.GOSusername, "guest");
  SetHeap(&Profile.GOSpassword, "GPw-2");
  Profile.IsClustered = 1;
  Profile.AlternateServer = 1;
  Profile.RestoreExcludedDisks = 1;
  Profile.RestoreAsTemplate = 1;
  SetHeap(&Profile.HypervisorType, "HyperV");
  Profile.BackupMethodVSS = 1;
  Profile.Port = 10000;
  // Below 2^31, so it passes the 32-bit write and the saturating read unchanged. The limits have a
  // test of their own.
  Profile.BaseDate = 1400000000;
  SetHeap(&Profile.Vendor, "vendor-x");
  Profile.DependantJobno = 321;
  // Of the SQL Server backups, action 18 is the one that stores this id; actions 17 and 19 are
  // filled with it too but write N/A.
  Profile.PreviousFullId = 88;
}

// One row of the two table tests. The action and data_format go into Fill, section and keys
// describe the saved file, and loaded describes the record after reading it back. An empty section
// means that the kind writes no application section, and keys is then not compared.
struct Case {
  const char* name;
  int32_t action;
  const char* data_format;
  const char* section;
  std::vector<std::string> keys;  // written, in order
  // Members after the load that differ from a cleared record.
  std::map<std::string, std::string> loaded;
};

// Both helpers work on the global Profile. Save_Profile therefore has to run between them: Fill
// prepares what is saved, and ExpectLoaded clears the record before it loads the file again.
class AppParams : public zqtest::ProfileTest {
 protected:
  // A record with the header a load needs and every application member set.
  void Fill(int32_t action, const char* data_format) {
    // Fill sets chosen members and does not clear the rest, so a test that reuses the record calls
    // ClearProfile first; otherwise members left from the previous row would be saved as well.
    Reset_Profile_Lists();
    Profile.Action = action;
    SetText(Profile.DataFormat, sizeof Profile.DataFormat, data_format);
    SetText(Profile.ClientName, sizeof Profile.ClientName, "station7");
    // One volume that is also the current drive gives the single Drive-C section which the section
    // order checks expect.
    SetList(&Profile.Volumes, {"C:"});
    SetText(Profile.CurDrive, sizeof Profile.CurDrive, "C:");
    FillApplication();
  }

  // The members of a record loaded from `profile()` that differ from the
  // cleared record, limited to the application members.
  void ExpectLoaded(const std::map<std::string, std::string>& loaded) {
    ClearProfile();
    Reset_Profile_Lists();
    // The snapshot has to be taken after clearing and before loading, as it is the base of the
    // expectation. The values in loaded are laid over it, so a member not named there must still
    // have its cleared value. A full SQL Server backup, for example, is filled with PreviousFullId
    // 88, but its row does not name the member, so a load that returned 88 would fail.
    std::map<std::string, std::string> want = Members();
    // A fatal assertion in a helper leaves the helper and not the test, so the caller's loop goes
    // on with its next row.
    ASSERT_EQ(Load_Profile(profile().c_str()), 0);
    std::map<std::string, std::string> got = Members();
    for (const auto& [member, value] : loaded) want[member] = value;
    // Only the application members are compared here.
    const char* others[] = {"ProfilePath", "TempProfilePath", "Action", "DataFormat", "ClientName", "Volumes",
                            "CurDrive", "Blocking", "Device1", "Device2", "HostId", "ServerName", "BeforeCmd",
                            "AfterCmd", "RestName", "Message", "ExecBefore", "ExecAfter", "Strip",
                            "DifferentLoc", "ToDaysDate", "NoTxtConv", "Swap", "MakeCatalog", "Destructive",
                            "NewerFiles", "Flat", "SameTime", "Trim", "AllTape", "ResumeRestore", "StartDir",
                            "RawList", "Dirperms", "Speed", "Binaries", "FollowSyms", "DoRest", "RawDevices",
                            "ProfileStyle"};
    // The names are erased from both maps, so their values cannot matter. A new member that is not
    // application data belongs in this list if a load changes it, or these comparisons will report
    // it.
    for (const char* name : others) {
      want.erase(name);
      got.erase(name);
    }
    // An empty text means that the maps agree. On a failure the saved file is printed next to the
    // differences.
    EXPECT_EQ(Differences(want, got), "") << ReadFile(profile());
  }
};

// Members() shows a list in square brackets and each text in angle brackets; a NULL text appears
// as <null> and an empty one as <>.
const char* const kT1 = "[<target-1>]";

TEST_F(AppParams, BackupSectionsOfEveryFamily) {
  // The action picks the section here. Keys are compared as a sequence because families share
  // members but not their order: VMware writes VMDatastore right after VMServer, while Xen writes
  // it after Password.
  const std::vector<Case> cases = {
      {"Exchange full", 12, "KRIX", "Exchange", {"BackupTarget"}, {{"BackupTargets", kT1}}},
      {"Exchange incremental", 14, "KRIX", "Exchange", {"BackupTarget"}, {{"BackupTargets", kT1}}},
      {"SQL Server full", 17, "KRIX", "SQL Server", {"BackupTarget", "BackupMethod", "PreviousFullId"},
       {{"BackupTargets", kT1}}},
      {"SQL Server differential", 18, "KRIX", "SQL Server", {"BackupTarget", "BackupMethod", "PreviousFullId"},
       {{"BackupTargets", kT1}, {"PreviousFullId", "88"}}},
      {"SQL Server logs", 19, "KRIX", "SQL Server", {"BackupTarget", "PreviousFullId"}, {{"BackupTargets", kT1}}},
      {"Hyper-V differential", 26, "KRIX", "Hyper-V", {"BackupTarget"}, {{"BackupTargets", kT1}}},
      {"VMware full", 21, "KRIX", "VMware",
       {"BackupTarget", "VMServer", "VMDatastore", "ResourcePoolKey", "NetAddress", "Username", "Password",
        "AppAware", "RestoreExcludedDisks", "RestoreAsTemplate", "GOSusername", "GOSpassword", "ChangeID",
        "HardwareHash"},
       {{"BackupTargets", kT1}, {"VMServer", "<esx.example>"}, {"VMDatastore", "<datastore1>"},
        {"ResourcePoolKey", "<pool-9>"}, {"NetAddress", "<10.0.0.5>"}, {"Username", "<admin>"},
        {"Password", "<Pw;#\"1>"}, {"AppAware", "3"}, {"RestoreExcludedDisks", "1"}, {"RestoreAsTemplate", "1"},
        {"GOSusername", "<guest>"}, {"GOSpassword", "<GPw-2>"}, {"ChangeID", "<52 aa/17>"},
        {"HardwareHash", "<hh-1>"}}},
      {"NDMP incremental", 39, "NDMP", "NDMP",
       {"BackupTarget", "NetAddress", "Username", "Password", "Port", "BaseDate", "Vendor"},
       {{"BackupTargets", kT1}, {"NetAddress", "<10.0.0.5>"}, {"Username", "<admin>"}, {"Password", "<Pw;#\"1>"},
        {"Port", "10000"}, {"BaseDate", "1400000000"}, {"Vendor", "<vendor-x>"}}},
      {"Xen full", 40, "XEN", "Xen",
       {"BackupTarget", "VMServer", "NetAddress", "Username", "Password", "VMDatastore", "AppAware",
        "RestoreExcludedDisks"},
       {{"BackupTargets", kT1}, {"VMServer", "<esx.example>"}, {"NetAddress", "<10.0.0.5>"},
        {"Username", "<admin>"}, {"Password", "<Pw;#\"1>"}, {"VMDatastore", "<datastore1>"}, {"AppAware", "3"},
        {"RestoreExcludedDisks", "1"}}},
      // Application kinds without a section of their own.
      {"Oracle full", 29, "KRIX", "", {}, {}},
      {"SharePoint differential", 32, "KRIX", "", {}, {}},
      {"QEV incremental", 35, "KRIX", "", {}, {}},
      {"archive", 20, "KRIX", "", {}, {}},
  };
  // Files are copied while the loop runs and parsed together afterwards. There must be exactly one
  // Take per row, or ini[i] would no longer belong to cases[i]; a failed save ends the whole test,
  // so it cannot shift the numbering.
  zqtest::Snapshots snaps(dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearProfile();
    // Deleting the file makes sure that what is checked was written by this row, not left by the
    // one before.
    unlink(profile().c_str());
    Fill(c.action, c.data_format);
    ASSERT_EQ(Save_Profile(), 0);
    snaps.Take(profile());
    std::string text = ReadFile(profile());
    if (*c.section) {
      EXPECT_EQ(SectionKeys(text, c.section), c.keys) << text;
    }
    ExpectLoaded(c.loaded);
  }
  auto ini = snaps.Read();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // "#order" is an entry added by the snapshot reader: the section names of the file in order,
    // joined with '|'.
    std::string order = ini[i]["#order"][""];
    if (*c.section) {
      EXPECT_EQ(order, std::string("Header|Drive-C|") + c.section + "|Backup");
      // In the parsed form key names are looked up in lower case, section names as they are
      // written.
      EXPECT_EQ(ini[i][c.section]["backuptarget"], "target-1");  // only the first target
    } else {
      EXPECT_EQ(order, "Header|Drive-C");  // these kinds have no action section either
    }
  }
}

TEST_F(AppParams, RestorePartOfEveryDataFormat) {
  zqtest::Snapshots snaps(dir());
  // Here the data format decides where the parameters go: action 4 appears with KRIX, VSQL, VMWR,
  // HPRV and NDMP and leads to a different section for each. DependantJobno in loaded has a second
  // use, as it also tells the check at the end whether the header must hold that key.
  const std::vector<Case> cases = {
      {"KRIX", 4, "KRIX", "Restore", {},  // checked below: the generic keys come first
       {{"RestoreType", "<FULLR>"}, {"NetAddress", "<10.0.0.5>"}}},
      {"KRIX virtual client", 28, "KRIX", "Restore", {},
       {{"RestoreType", "<FULLR>"}, {"NetAddress", "<10.0.0.5>"}, {"RestoreTarget", "<restore-target>"},
        {"BackupMethodVSS", "1"}, {"HypervisorType", "<HyperV>"}}},
      {"EXCH", 7, "EXCH", "Exchange", {"BackupTarget", "RestoreTarget", "RestoreType", "FinalRestore"},
       {{"BackupTargets", kT1}, {"RestoreTarget", "<restore-target>"}, {"RestoreType", "<FULLR>"},
        {"FinalRestore", "1"}, {"DependantJobno", "321"}}},
      {"VSQL", 4, "VSQL", "SQL Server",
       {"BackupTarget", "RestoreTarget", "RestoreType", "BackupMethod", "FinalRestore", "PointInTime", "Directory"},
       {{"BackupTargets", kT1}, {"RestoreTarget", "<restore-target>"}, {"RestoreType", "<FULLR>"},
        {"BackupMethodVSS", "1"}, {"PointInTime", "1300000000"}, {"Directory", "</restore/dir>"},
        {"FinalRestore", "1"}, {"DependantJobno", "321"}}},
      {"VMWR", 4, "VMWR", "VMware",
       {"BackupTarget", "RestoreTarget", "VMServer", "ResourcePoolKey", "VMDatastore", "NetAddress", "Username",
        "Password", "Directory", "RestoreType", "FirstRestore", "FinalRestore", "RestoreGroup",
        "RestoreExcludedDisks", "RestoreAsTemplate"},
       {{"BackupTargets", kT1}, {"RestoreTarget", "<restore-target>"}, {"VMServer", "<esx.example>"},
        {"ResourcePoolKey", "<pool-9>"}, {"VMDatastore", "<datastore1>"}, {"NetAddress", "<10.0.0.5>"},
        {"Username", "<admin>"}, {"Password", "<Pw;#\"1>"}, {"Directory", "</restore/dir>"},
        {"RestoreType", "<FULLR>"}, {"FirstRestore", "1"}, {"FinalRestore", "1"}, {"RestoreGroup", "4"},
        {"RestoreExcludedDisks", "1"}, {"RestoreAsTemplate", "1"}, {"DependantJobno", "321"}}},
      {"HPRV", 4, "HPRV", "Hyper-V", {"IsClustered", "AlternateServer", "RestoreTarget", "RestoreType", "Directory"},
       {{"IsClustered", "1"}, {"AlternateServer", "1"}, {"RestoreTarget", "<restore-target>"},
        {"RestoreType", "<FULLR>"}, {"Directory", "</restore/dir>"}}},
      // NDMP writes RestoreTarget and Directory but reads neither; it reads
      // BackupTarget, which it does not write.
      {"NDMP", 4, "NDMP", "NDMP",
       {"RestoreType", "RestoreTarget", "NetAddress", "Port", "Username", "Vendor", "Password", "Directory"},
       {{"RestoreType", "<FULLR>"}, {"NetAddress", "<10.0.0.5>"}, {"Port", "10000"}, {"Username", "<admin>"},
        {"Password", "<Pw;#\"1>"}, {"Vendor", "<vendor-x>"}, {"DependantJobno", "321"}}},
      {"XEN", 36, "XEN", "Xen",
       {"BackupTarget", "RestoreTarget", "VMServer", "VMDatastore", "NetAddress", "Username", "Password",
        "Directory", "RestoreType", "FirstRestore", "FinalRestore", "RestoreGroup", "RestoreExcludedDisks"},
       {{"BackupTargets", kT1}, {"VMServer", "<esx.example>"}, {"VMDatastore", "<datastore1>"},
        {"RestoreTarget", "<restore-target>"}, {"NetAddress", "<10.0.0.5>"}, {"Username", "<admin>"},
        {"Password", "<Pw;#\"1>"}, {"Directory", "</restore/dir>"}, {"RestoreType", "<FULLR>"},
        {"FirstRestore", "1"}, {"FinalRestore", "1"}, {"RestoreGroup", "4"}, {"RestoreExcludedDisks", "1"},
        {"DependantJobno", "321"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearProfile();
    unlink(profile().c_str());
    Fill(c.action, c.data_format);
    ASSERT_EQ(Save_Profile(), 0);
    std::string text = ReadFile(profile());
    std::vector<std::string> restore = SectionKeys(text, "Restore");
    // KRIX has no section of its own, so its keys are compared at the end of the Restore section:
    // the last two keys, or the last five for action 28, which adds three.
    if (std::string(c.section) == "Restore") {
      // After the generic keys of the restore section.
      std::vector<std::string> tail(restore.end() - (c.action == 28 ? 5 : 2), restore.end());
      std::vector<std::string> want = {"RestoreType", "NetAddress"};
      if (c.action == 28) want.insert(want.end(), {"RestoreTarget", "BackupMethod", "HypervisorType"});
      EXPECT_EQ(tail, want) << text;
    } else {
      EXPECT_EQ(SectionKeys(text, c.section), c.keys) << text;
      // ResumeRestore as the last key shows that nothing specific to the format was appended to
      // the Restore section.
      EXPECT_EQ(restore.back(), "ResumeRestore") << text;
    }
    snaps.Take(profile());
    ExpectLoaded(c.loaded);
  }
  auto ini = snaps.Read();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    bool dependant = c.loaded.count("DependantJobno") != 0;
    // The lookup uses count because operator[] would create a missing key. The KRIX rows and HPRV
    // expect 0, the other formats 1.
    EXPECT_EQ(ini[i]["Header"].count("dependantjobno"), dependant ? 1u : 0u);
    std::string order = ini[i]["#order"][""];
    if (std::string(c.section) == "Restore")
      EXPECT_EQ(order, "Header|Drive-C|Restore");
    else
      EXPECT_EQ(order, std::string("Header|Drive-C|Restore|") + c.section);
  }
}

// The id is stored for a differential backup with a positive id; the remaining combinations write
// N/A, which reads back as 0. The key itself is present in each row, whereas BackupMethod is left
// out for action 19.
TEST_F(AppParams, SqlServerPreviousFullIdAndBackupMethod) {
  struct Row {
    int32_t action;
    int32_t previous;
    const char* written;
    bool method;
    int32_t loaded;
  };
  const Row rows[] = {
      {18, 0, "N/A", true, 0}, {18, 55, "55", true, 55}, {18, -3, "N/A", true, 0},
      {17, 55, "N/A", true, 0}, {19, 55, "N/A", false, 0},
  };
  zqtest::Snapshots snaps(dir());
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.action) + "/" + std::to_string(r.previous));
    ClearProfile();
    unlink(profile().c_str());
    Fill(r.action, "KRIX");
    // Must follow Fill, which sets the id to 88.
    Profile.PreviousFullId = r.previous;
    ASSERT_EQ(Save_Profile(), 0);
    snaps.Take(profile());
    // Without clearing, the id still in memory could pass for a loaded one, above all in the row
    // that expects 55.
    ClearProfile();
    ASSERT_EQ(Load_Profile(profile().c_str()), 0);
    EXPECT_EQ(Profile.PreviousFullId, r.loaded);
  }
  auto ini = snaps.Read();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(std::to_string(r.action) + "/" + std::to_string(r.previous));
    EXPECT_EQ(ini[i]["SQL Server"]["previousfullid"], r.written);
    EXPECT_EQ(ini[i]["SQL Server"].count("backupmethod"), r.method ? 1u : 0u);
    // The method is VSS because Fill sets BackupMethodVSS to 1. The guard keeps operator[] from
    // being used on a key that should be absent.
    if (r.method) {
      EXPECT_EQ(ini[i]["SQL Server"]["backupmethod"], "VSS");
    }
  }
}

// A round trip returns the same number from 0 to 2147483647. Outside that range writing and
// reading change the value in different ways, so each row gives the text in the file and the
// loaded value separately.
TEST_F(AppParams, NdmpBaseDateKeepsTheLow32BitsAndSaturatesOnRead) {
  struct Row {
    int64_t base;
    const char* written;
    int64_t loaded;
  };
  // The fourth value is 4294967303, or 2^32 + 7, which leaves 7 in the low 32 bits. The last, -1,
  // has all 32 low bits set and is written unsigned as 4294967295; that is above 2147483647, so
  // reading stops there and -1 does not come back.
  const Row rows[] = {
      {0, "0", 0},
      {2147483647, "2147483647", 2147483647},
      {2147483648LL, "2147483648", 2147483647},       // 2^31: saturates
      {4294967295LL + 8, "7", 7},                     // only the low 32 bits are written
      {-1, "4294967295", 2147483647},
  };
  zqtest::Snapshots snaps(dir());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.written);
    ClearProfile();
    unlink(profile().c_str());
    Fill(37, "NDMP");
    Profile.BaseDate = r.base;
    ASSERT_EQ(Save_Profile(), 0);
    snaps.Take(profile());
    ClearProfile();
    ASSERT_EQ(Load_Profile(profile().c_str()), 0);
    EXPECT_EQ(Profile.BaseDate, r.loaded);
  }
  auto ini = snaps.Read();
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(ini[i]["NDMP"]["basedate"], rows[i].written);
  // A negative value in the file is sign-extended.
  WriteFile(profile(), "[Header]\n  Action=37\n  Drives=C:\n  Client-Name=s\n[NDMP]\n  BaseDate=-5\n");
  // The file above has no DataFormat, and the record is cleared here, so action 37 alone is enough
  // to have the NDMP section read.
  ClearProfile();
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  EXPECT_EQ(Profile.BaseDate, -5);
}

TEST_F(AppParams, ReadingEdgeCases) {
  struct Row {
    const char* name;
    const char* section_text;  // appended to a header of the action
    int32_t action;
    const char* data_format;
    std::map<std::string, std::string> want;
  };
  // AppAware is read differently by the two families: both keep a number, but "yes" gives 1 for
  // VMware and 0 for Xen. BackupMethod is matched with case, so "vss" does not set the flag. The
  // format EXCHX does not count as EXCH, which leaves RestoreType empty although the Exchange
  // section has a value.
  const Row rows[] = {
      {"VMware AppAware 2", "[VMware]\n  AppAware=2\n", 21, "KRIX", {{"AppAware", "2"}}},
      {"VMware AppAware yes", "[VMware]\n  AppAware=yes\n", 21, "KRIX", {{"AppAware", "1"}}},
      {"VMware AppAware no", "[VMware]\n  AppAware=no\n", 21, "KRIX", {{"AppAware", "0"}}},
      {"Xen AppAware yes", "[Xen]\n  AppAware=yes\n", 40, "KRIX", {{"AppAware", "0"}}},
      {"Xen AppAware 5", "[Xen]\n  AppAware=5\n", 40, "KRIX", {{"AppAware", "5"}}},
      {"RestoreType cut to 5", "[Restore]\n  RestoreType=ABCDEFG\n", 4, "KRIX", {{"RestoreType", "<ABCDE>"}}},
      {"RestoreType N/A", "[Restore]\n  RestoreType=N/A\n", 4, "KRIX", {{"RestoreType", "<>"}}},
      {"BackupMethod vss", "[SQL Server]\n  BackupMethod=vss\n", 4, "VSQL", {{"BackupMethodVSS", "0"}}},
      {"BackupMethod VSS", "[SQL Server]\n  BackupMethod=VSS\n", 4, "VSQL", {{"BackupMethodVSS", "1"}}},
      {"BackupTarget appended", "[Exchange]\n  BackupTarget=db1\n", 12, "KRIX", {{"BackupTargets", "[<db1>]"}}},
      {"unset texts stay NULL", "[VMware]\n  VMServer=N/A\n  Username=\n", 21, "KRIX",
       {{"VMServer", "<null>"}, {"Username", "<null>"}}},
      {"RestoreGroup missing", "[VMware]\n  FirstRestore=y\n", 4, "VMWR",
       {{"RestoreGroup", "0"}, {"FirstRestore", "1"}}},
      {"format compared whole", "[Exchange]\n  RestoreType=EX\n", 4, "EXCHX", {{"RestoreType", "<>"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The file is written by hand because Save_Profile would not produce several of these values,
    // such as a lower-case method or an overlong RestoreType.
    WriteFile(profile(), "[Header]\n  Action=" + std::to_string(r.action) + "\n  DataFormat=" + r.data_format +
                             "\n  Drives=C:\n  Client-Name=s\n" + r.section_text);
    ClearProfile();
    ASSERT_EQ(Load_Profile(profile().c_str()), 0);
    std::map<std::string, std::string> got = Members();
    // Just the members named in the row are compared. A misspelt member name gives an empty text
    // from operator[], which matches none of the wanted values, so it fails too.
    for (const auto& [member, value] : r.want) EXPECT_EQ(got[member], value) << member;
  }
}

TEST_F(AppParams, WritingEdgeCases) {
  zqtest::Snapshots snaps(dir());
  // VSQL with a directory: DifferentLoc of Restore becomes YES even when the
  // member is clear; without one, NO even when it is set.
  Fill(4, "VSQL");
  Profile.DifferentLoc = 0;
  ASSERT_EQ(Save_Profile(), 0);
  // Each save goes to the same path, so the copy has to be taken before the next save. The
  // returned index finds it again after Read.
  size_t with_dir = snaps.Take(profile());
  Profile.DifferentLoc = 1;
  // Removing the directory while DifferentLoc is 1 shows that the directory decides and the member
  // does not.
  SetHeap(&Profile.Directory, nullptr);
  ASSERT_EQ(Save_Profile(), 0);
  size_t without_dir = snaps.Take(profile());

  // Flags of the backup-time VMware section are YES when not 0; those of a
  // restore only when 1.
  ClearProfile();
  unlink(profile().c_str());
  Fill(21, "KRIX");
  // The value 2 separates the two rules: it is not 0, so the backup section says YES, and it is
  // not 1, so the restore section says NO.
  Profile.RestoreExcludedDisks = 2;
  Profile.RestoreAsTemplate = 0;
  ASSERT_EQ(Save_Profile(), 0);
  size_t vmware_backup = snaps.Take(profile());
  ClearProfile();
  unlink(profile().c_str());
  Fill(4, "VMWR");
  Profile.RestoreExcludedDisks = 2;
  ASSERT_EQ(Save_Profile(), 0);
  size_t vmware_restore = snaps.Take(profile());

  // KRIX writes RestoreType even when empty; unset texts are not written.
  ClearProfile();
  unlink(profile().c_str());
  // Fill is left out on purpose, so the application members keep their cleared state and the file
  // shows what is written for unset values.
  Reset_Profile_Lists();
  Profile.Action = 4;
  SetText(Profile.DataFormat, sizeof Profile.DataFormat, "KRIX");
  SetText(Profile.ClientName, sizeof Profile.ClientName, "s");
  ASSERT_EQ(Save_Profile(), 0);
  size_t krix = snaps.Take(profile());

  auto ini = snaps.Read();
  EXPECT_EQ(ini[with_dir]["Restore"]["differentloc"], "YES");
  EXPECT_EQ(ini[without_dir]["Restore"]["differentloc"], "NO");
  EXPECT_EQ(ini[vmware_backup]["VMware"]["restoreexcludeddisks"], "YES");
  EXPECT_EQ(ini[vmware_backup]["VMware"]["restoreastemplate"], "NO");
  EXPECT_EQ(ini[vmware_restore]["VMware"]["restoreexcludeddisks"], "NO");
  // Presence is checked before the value, because operator[] returns an empty text for a missing
  // key as well and would hide the difference between absent and empty.
  EXPECT_EQ(ini[krix]["Restore"].count("restoretype"), 1u);
  EXPECT_EQ(ini[krix]["Restore"]["restoretype"], "");
  EXPECT_EQ(ini[krix]["Restore"].count("netaddress"), 0u);
  EXPECT_EQ(ini[krix]["Restore"].count("bmrestoreconfig"), 0u);
}

TEST_F(AppParams, CredentialsOfEveryFamilyStayOutOfTheLog) {
  // The capture starts before the loop, so it covers the saving and the loading of all six kinds.
  zqtest::LogCapture log(6);
  struct Kind {
    int32_t action;
    const char* format;
  };
  const Kind kinds[] = {{21, "KRIX"}, {37, "NDMP"}, {40, "XEN"}, {4, "VMWR"}, {4, "NDMP"}, {4, "XEN"}};
  for (const Kind& k : kinds) {
    ClearProfile();
    unlink(profile().c_str());
    Fill(k.action, k.format);
    // These replace the passwords set by Fill with long texts that are unlikely to turn up in the
    // log by chance.
    SetHeap(&Profile.Password, "Top-Secret-9");
    SetHeap(&Profile.GOSpassword, "Guest-Secret-8");
    ASSERT_EQ(Save_Profile(), 0);
    ClearProfile();
    ASSERT_EQ(Load_Profile(profile().c_str()), 0);
    // Shows that the password really went through the file and back; otherwise its absence from
    // the log would prove nothing.
    EXPECT_STREQ(Profile.Password, "Top-Secret-9");
  }
  std::string text = log.Text();
  // These three lines come from a read, a write and the end of a section, and show that the
  // parameter code did log. With an empty log the two searches for the secrets would pass without
  // testing anything.
  EXPECT_NE(text.find("Read VMware server: esx.example"), std::string::npos);
  EXPECT_NE(text.find("Added NDMP NDMP_PORT: 10000"), std::string::npos);
  EXPECT_NE(text.find("Exiting Put_ApplicationParams from Xen"), std::string::npos);
  EXPECT_EQ(text.find("Top-Secret-9"), std::string::npos);
  EXPECT_EQ(text.find("Guest-Secret-8"), std::string::npos);
}

}  // namespace
