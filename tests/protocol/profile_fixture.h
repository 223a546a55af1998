// Shared pieces of the profile tests: a fixture that gives each test an empty
// Profile record, a profile path, a temporary-profile path and a master.ini
// in a fresh directory; a printable view of every member of the record; and
// a reader of profile files through Python's configparser.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/profile.h"
#include "runtime/aplist.h"
#include "runtime/records.h"
#include "tests/support/tmpdir.h"

namespace zqtest {

inline const std::string kProfileData = std::string(ZQ_SOURCE_DIR) + "/tests/protocol/data/profile/";

inline void SetText(char* member, size_t width, const std::string& value) {
  snprintf(member, width, "%s", value.c_str());
}

inline void SetHeap(char** member, const char* value) {
  free(*member);
  *member = value == nullptr ? nullptr : strdup(value);
}

// Replaces *list by a new list (capacity 20, owning copies) of the items.
inline void SetList(APLIST* list, const std::vector<std::string>& items) {
  if (CheckAP(*list) == 0) DestroyAP(*list);
  *list = CreateAP(20, free);
  for (const std::string& item : items) AppendAP(list, strdup(item.c_str()));
}

inline std::vector<std::string> Items(APLIST list) {
  std::vector<std::string> items;
  for (int i = 0; i < CountAP(list); ++i) items.emplace_back(static_cast<const char*>(list[i]));
  return items;
}

inline std::string ListText(APLIST list) {
  if (list == nullptr) return "<null>";
  std::string text = "[";
  for (const std::string& item : Items(list)) text += "<" + item + ">";
  return text + "]";
}

inline std::string HeapText(const char* text) {
  if (text == nullptr) return "<null>";
  std::string out = "<";
  out += text;
  out += ">";
  return out;
}

// Every member of Profile as text, by name.
inline std::map<std::string, std::string> Members() {
  const ProfileRecord& p = Profile;
  std::map<std::string, std::string> m;
#define ZQ_T(name) m[#name] = "<" + std::string(p.name) + ">"
#define ZQ_N(name) m[#name] = std::to_string(p.name)
#define ZQ_H(name) m[#name] = HeapText(p.name)
#define ZQ_L(name) m[#name] = ListText(p.name)
  ZQ_T(ProfilePath); ZQ_T(TempProfilePath); ZQ_T(Device1); ZQ_T(Device2); ZQ_N(VolumeSizeMB);
  ZQ_N(Blocking); ZQ_T(HostId); ZQ_T(ServerName); ZQ_T(ClientAddress); ZQ_T(ClientName); ZQ_T(Title);
  ZQ_N(Action); ZQ_N(ShowProfile); ZQ_N(ProfileStyle); ZQ_T(DataFormat); ZQ_L(Volumes); ZQ_T(CurDrive);
  ZQ_N(ExclusionList); ZQ_L(ExclNames); ZQ_L(ExclVolumes); ZQ_N(ExclRegistry); ZQ_N(ExclTempFiles);
  ZQ_N(InclusionList); ZQ_N(UserSpecifiedIncl); ZQ_L(InclNames); ZQ_T(StartDir); ZQ_N(ExecBefore);
  ZQ_T(BeforeCmd); ZQ_N(ExecAfter); ZQ_T(AfterCmd); ZQ_N(MakeCatalog); ZQ_T(CatalogFile); ZQ_N(Depth);
  ZQ_N(VerifyLevel); ZQ_N(LockLevel); ZQ_N(Buffers); ZQ_N(UseCompression); ZQ_N(OptionE); ZQ_N(Speed);
  ZQ_N(Binaries); ZQ_N(Dirperms); ZQ_N(FollowSyms); ZQ_N(OptionR); ZQ_N(OptionL); ZQ_N(BackupFrom);
  ZQ_N(Dateafter); ZQ_N(Datebefore); ZQ_N(RawDevices); ZQ_L(RawList); ZQ_N(DoRest); ZQ_T(RestName);
  ZQ_N(ZoraDevavCD); ZQ_N(Destructive); ZQ_N(NewerFiles); ZQ_N(Strip); ZQ_N(ToDaysDate); ZQ_N(NoTxtConv);
  ZQ_N(Flat); ZQ_N(AllTape); ZQ_N(OptionH); ZQ_N(Trim); ZQ_N(DifferentLoc); ZQ_N(TrimLength);
  ZQ_N(ResumeRestore); ZQ_N(AlternateServer); ZQ_H(HypervisorType); ZQ_H(BMRestoreConfig); ZQ_N(BackupNo);
  ZQ_N(TapeNo); ZQ_N(DependantJobno); ZQ_N(JobCredential); ZQ_N(GroupFlag); ZQ_N(Group); ZQ_N(OptionC);
  ZQ_N(EnvFlag); ZQ_N(SameTime); ZQ_N(Swap); ZQ_L(EnvList); ZQ_T(ExtraCmdStr); ZQ_N(Lcs); ZQ_H(Message);
  ZQ_N(ImageFlag); ZQ_N(InstanceID); ZQ_N(ScheduleID); ZQ_T(RestoreType); ZQ_H(RestoreTarget);
  ZQ_N(FirstRestore); ZQ_N(FinalRestore); ZQ_N(RestoreGroup); ZQ_L(BackupTargets); ZQ_N(PointInTime);
  ZQ_H(Directory); ZQ_H(VMServer); ZQ_H(VMDatastore); ZQ_H(NetAddress); ZQ_H(Username); ZQ_H(Password);
  ZQ_H(ChangeID); ZQ_H(HardwareHash); ZQ_N(AppAware); ZQ_H(GOSusername); ZQ_H(GOSpassword);
  ZQ_N(IsClustered); ZQ_N(RestoreExcludedDisks); ZQ_H(ResourcePoolKey); ZQ_N(RestoreAsTemplate);
  ZQ_N(PreviousFullId); ZQ_N(BackupMethodVSS); ZQ_N(Port); ZQ_N(BaseDate); ZQ_H(Vendor);
#undef ZQ_T
#undef ZQ_N
#undef ZQ_H
#undef ZQ_L
  return m;
}

// The differences between two member maps, one line per member.
inline std::string Differences(const std::map<std::string, std::string>& want,
                               const std::map<std::string, std::string>& got) {
  std::string out;
  for (const auto& [name, value] : want) {
    auto it = got.find(name);
    std::string other = it == got.end() ? "<missing>" : it->second;
    if (other != value) out += name + ": want " + value + ", got " + other + "\n";
  }
  return out;
}

using IniMap = std::map<std::string, std::map<std::string, std::string>>;

// configparser views of ini files (Python starts once for all of them):
// section -> key (lower case) -> value, read with interpolation off and
// strict checking (a duplicate section or key fails the test). The sections
// in file order, joined by '|', are the value of the key "" of the entry
// "#order".
inline std::vector<IniMap> ConfigParserReadAll(const std::vector<std::string>& paths) {
  TempDir dir("zqpy");
  std::string script =
      "import configparser,sys\n"
      "for i,p in enumerate(sys.argv[1:]):\n"
      "  c=configparser.ConfigParser(interpolation=None,strict=True)\n"
      "  with open(p,encoding='latin-1') as f: c.read_file(f)\n"
      "  print(str(i)+'\\t#order\\t\\t'+'|'.join(c.sections()))\n"
      "  for s in c.sections():\n"
      "    for k,v in c.items(s):\n"
      "      print(str(i)+'\\t'+s+'\\t'+k+'\\t'+v.replace('\\n','\\\\n'))\n";
  WriteFile(dir.file("read.py"), script);
  std::string command = "/usr/bin/python3 " + dir.file("read.py");
  for (const std::string& path : paths) command += " '" + path + "'";
  std::string out;
  int rc = RunShell(command, &out);
  EXPECT_EQ(rc, 0) << "configparser failed on one of the files";
  std::vector<IniMap> result(paths.size());
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    size_t t0 = line.find('\t');
    size_t t1 = t0 == std::string::npos ? std::string::npos : line.find('\t', t0 + 1);
    size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    size_t index = std::stoul(line.substr(0, t0));
    if (index >= result.size()) continue;
    result[index][line.substr(t0 + 1, t1 - t0 - 1)][line.substr(t1 + 1, t2 - t1 - 1)] = line.substr(t2 + 1);
  }
  return result;
}

inline IniMap ConfigParserRead(const std::string& path) { return ConfigParserReadAll({path})[0]; }

// Copies of a file taken along a test, read by configparser at the end.
class Snapshots {
 public:
  explicit Snapshots(const std::string& dir) : dir_(dir) {}
  // Copies the file now; returns the copy's index.
  size_t Take(const std::string& path) {
    std::string copy = dir_ + "/snapshot-" + std::to_string(paths_.size());
    WriteFile(copy, ReadFile(path));
    paths_.push_back(copy);
    return paths_.size() - 1;
  }
  std::vector<IniMap> Read() const { return ConfigParserReadAll(paths_); }

 private:
  std::string dir_;
  std::vector<std::string> paths_;
};

// Each test starts with an empty Profile whose profile, temporary profile and
// master.ini live in a fresh directory.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("zqprof");
    WriteFile(master(), kMasterIni);
    SetText(State.Master_ini_path, sizeof State.Master_ini_path, master());
    ClearProfile();
  }
  void TearDown() override {
    Free_Profile();
    memset(&Profile, 0, sizeof Profile);
    memset(&State, 0, sizeof State);
  }

  // Frees the record and zeroes it, then sets what the start-up code sets:
  // the paths (into the directory) and the title.
  void ClearProfile() {
    Free_Profile();
    memset(&Profile, 0, sizeof Profile);
    SetText(Profile.ProfilePath, sizeof Profile.ProfilePath, profile());
    SetText(Profile.TempProfilePath, sizeof Profile.TempProfilePath, temp());
    SetText(Profile.Title, sizeof Profile.Title, "Weekly job");
  }

  std::string file(const std::string& name) const { return dir_->file(name); }
  std::string profile() const { return dir_->file("job.spr"); }
  std::string temp() const { return dir_->file(".AAAtemp"); }
  std::string master() const { return dir_->file("master.ini"); }
  const std::string& dir() const { return dir_->path(); }

  static constexpr const char* kMasterIni =
      "[Server Information]\n"
      "Version=9.1.0-2 build 77\n"
      "[Restore]\n";

 private:
  std::unique_ptr<TempDir> dir_;
};

}  // namespace zqtest
