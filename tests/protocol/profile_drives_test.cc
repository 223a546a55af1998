// Drive sections of the temporary profile and of the profile file, their
// length limits, the item lists of master.ini and the list helpers.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/profile.h"
#include "runtime/aplist.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/records.h"
#include "tests/support/log_capture.h"
#include "tests/protocol/profile_fixture.h"

namespace {

using zqtest::ConfigParserRead;
using zqtest::Items;
using zqtest::ReadFile;
using zqtest::SetList;
using zqtest::SetText;
using zqtest::WriteFile;

class DriveParams : public zqtest::ProfileTest {
 protected:
  std::string TempValue(const std::string& section, const std::string& key) {
    // The buffer is larger than the 8191 characters a value may have, so the limits measured by
    // the tests are those of the code under test and not of this helper.
    char value[16384] = "";
    // An absent key and a failed read give the same "<missing>", so tests can tell a key that was
    // not written from one that is empty.
    if (ini_get_data(section.c_str(), key.c_str(), "<missing>", value, sizeof value, temp().c_str()) != 0)
      return "<missing>";
    return value;
  }
};

TEST_F(DriveParams, AddingNamesToTheTemporaryProfile) {
  // A section written by hand with the single name a.
  WriteFile(temp(), "[Drive-D]\n  ExclName=a\n");
  // New names are joined to the stored value with '|', so names already in the file are kept.
  EXPECT_EQ(AddTo_TempDriveParams("D:", "b"), 0);
  EXPECT_EQ(TempValue("Drive-D", "ExclName"), "a|b");

  EXPECT_EQ(AddTo_TempDriveParams("C:", "a"), 0);
  // Drive_Section is shared state that the call leaves set to the section it used, here the volume
  // name without its colon.
  EXPECT_STREQ(Drive_Section, "Drive-C");
  EXPECT_EQ(AddTo_TempDriveParams("C:", "b \t\r\n"), 0);  // trailing white space goes
  EXPECT_EQ(Profile.ExclusionList, 1);
  EXPECT_EQ(TempValue("Drive-C", "ExclItems"), "YES");
  EXPECT_EQ(TempValue("Drive-C", "ExclName"), "a|b");
  EXPECT_EQ(CountAP(Profile.ExclNames), 0);  // the record's list is not changed

  EXPECT_EQ(AddTo_TempDriveParams_Incl("host:E:", "/in"), 0);
  EXPECT_STREQ(Drive_Section, "Drive-hostE:");  // only the first ':' goes
  EXPECT_EQ(Profile.InclusionList, 1);
  EXPECT_EQ(TempValue("Drive-hostE:", "InclItems"), "YES");
  EXPECT_EQ(TempValue("Drive-hostE:", "InclName"), "/in");
  EXPECT_EQ(TempValue("Drive-hostE:", "ExclItems"), "<missing>");

  // Resetting sets both flags to NO but leaves the names in place; they are ignored on reading
  // while the flag is off.
  EXPECT_EQ(Reset_TempDriveParams("C:"), 0);
  EXPECT_EQ(TempValue("Drive-C", "ExclItems"), "NO");
  EXPECT_EQ(TempValue("Drive-C", "InclItems"), "NO");
  EXPECT_EQ(TempValue("Drive-C", "ExclName"), "a|b");
  EXPECT_EQ(ConfigParserRead(temp())["#order"][""], "Drive-D|Drive-C|Drive-hostE:");
}

TEST_F(DriveParams, FlagValuesAndMissingSections) {
  struct Case {
    const char* value;
    int set;
  };
  // The flag is on for the whole word yes in any case, with trailing blanks ignored. A shorter or
  // longer word, such as Y or YESS, counts as off.
  const Case cases[] = {{"yes", 1}, {"YES", 1}, {"YES   ", 1}, {"Yes", 1}, {"Y", 0}, {"YESS", 0},
                        {"yes-please", 0}, {"NO", 0}, {"", 0}, {"N/A", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFile(temp(), std::string("[Drive-C]\n  ExclItems=") + c.value + "\n  ExclName=/a|/b \t/c\n" +
                          "  InclItems=" + c.value + "\n  InclName=/i\n");
    // The old entry shows that reading replaces the list, even when the flag is off and the result
    // is empty.
    SetList(&Profile.ExclNames, {"old"});
    EXPECT_EQ(Get_TempDriveParams("C:"), 0);
    EXPECT_EQ(Profile.ExclusionList, c.set);
    EXPECT_EQ(Profile.InclusionList, c.set);
    // Names are split at white space as well as at '|', so "/a|/b \t/c" gives three. With the flag
    // off they are dropped, though the file still holds them.
    EXPECT_EQ(Items(Profile.ExclNames), c.set ? std::vector<std::string>({"/a", "/b", "/c"})
                                             : std::vector<std::string>());
    EXPECT_EQ(Items(Profile.InclNames), c.set ? std::vector<std::string>({"/i"}) : std::vector<std::string>());
  }
  // A missing section: both flags clear, both lists empty (and created).
  Profile.ExclusionList = 1;
  Profile.InclusionList = 1;
  Free_Profile();
  // The path is set again after Free_Profile because the read below needs it to reach the
  // temporary profile.
  SetText(Profile.TempProfilePath, sizeof Profile.TempProfilePath, temp());
  EXPECT_EQ(Get_TempDriveParams("Z:"), 0);
  EXPECT_EQ(Profile.ExclusionList, 0);
  EXPECT_EQ(Profile.InclusionList, 0);
  EXPECT_EQ(CheckAP(Profile.ExclNames), 0);
  EXPECT_EQ(CountAP(Profile.InclNames), 0);
}

TEST_F(DriveParams, PutAndGetThroughTheTemporaryProfile) {
  Profile.ExclusionList = 1;
  Profile.InclusionList = 0;
  SetList(&Profile.ExclNames, {"/tmp", "/var/tmp"});
  // The list has a name but its flag is 0, so InclName must not appear in the file.
  SetList(&Profile.InclNames, {"/not-written"});
  EXPECT_EQ(Put_TempDriveParams_Plain("C:"), 0);
  EXPECT_EQ(TempValue("Drive-C", "ExclName"), "/tmp|/var/tmp");
  EXPECT_EQ(TempValue("Drive-C", "InclName"), "<missing>");
  EXPECT_EQ(Put_TempDriveParams("Q:", 1), 0);
  EXPECT_EQ(TempValue("Drive-Q", "ExclName"), "\"/tmp|/var/tmp\"");
  // The readers keep such quotes.
  EXPECT_EQ(Get_TempDriveParams("Q:"), 0);
  // The value is split at '|' with its quotes still on, so one stays on the first name and the
  // other on the last. The plain writer avoids this, as the next read shows.
  EXPECT_EQ(Items(Profile.ExclNames), std::vector<std::string>({"\"/tmp", "/var/tmp\""}));
  EXPECT_EQ(Get_TempDriveParams("C:"), 0);
  EXPECT_EQ(Items(Profile.ExclNames), std::vector<std::string>({"/tmp", "/var/tmp"}));
  EXPECT_EQ(Profile.InclusionList, 0);

  // From the profile file.
  WriteFile(profile(), "[Drive-@@@]\n  ExclItems=NO\n  InclItems=YES\n  InclName=/home|/srv\n");
  zqtest::LogCapture log(5);
  EXPECT_EQ(Get_DriveParams("@@@"), 0);
  EXPECT_EQ(Profile.ExclusionList, 0);
  EXPECT_EQ(Items(Profile.InclNames), std::vector<std::string>({"/home", "/srv"}));
  EXPECT_NE(log.Text().find("Get_DriveParams Drive_Section: >Drive-@@@<"), std::string::npos);
  EXPECT_NE(log.Text().find("Get_DriveParams IN_ITEM: YES"), std::string::npos);
}

TEST_F(DriveParams, NoTemporaryProfileWritesNothing) {
  Profile.TempProfilePath[0] = '\0';
  EXPECT_EQ(Add_to_TempProfile("Drive-C", "ExclItems", "YES"), -1);
  // Unlike Add_to_TempProfile, this returns 0 without a path, so its result does not tell whether
  // anything was stored.
  EXPECT_EQ(AddTo_TempDriveParams("C:", "a"), 0);
  EXPECT_EQ(Get_TempDriveParams("C:"), 0);
  EXPECT_EQ(Profile.ExclusionList, 0);
  EXPECT_FALSE(zqtest::PathExists(temp()));
}

TEST_F(DriveParams, LongVolumeNamesAndValueLimits) {
  // A volume of 130 characters: the section name is cut to 127.
  std::string volume = std::string(130, 'v') + ":";
  EXPECT_EQ(Reset_TempDriveParams(volume.c_str()), 0);
  // "Drive-" takes 6 of the 127 characters, which leaves room for 121 of the volume name.
  EXPECT_EQ(std::string(Drive_Section), "Drive-" + std::string(121, 'v'));

  // Names of 100 characters added one by one: the name that would take the
  // value past 8191 characters is left out; later short ones still fit.
  std::vector<std::string> names;
  // Each name has 4 digits and 96 letters. With separators n names take 101 * n - 1 characters: 81
  // names give 8180, and an 82nd would give 8281, so the last four of the 85 are refused.
  for (int i = 0; i < 85; ++i) {
    std::string name = std::to_string(1000 + i) + std::string(96, 'n');
    names.push_back(name);
    AddTo_TempDriveParams("C:", name.c_str());
  }
  std::string value = TempValue("Drive-C", "ExclName");
  EXPECT_LE(value.size(), 8191u);
  EXPECT_EQ(value.size(), 81u * 101 - 1);  // 81 names fit
  EXPECT_EQ(value.find(names[81]), std::string::npos);
  // Five more characters with the separator bring the value to 8185, still within the limit.
  AddTo_TempDriveParams("C:", "tail");
  value = TempValue("Drive-C", "ExclName");
  EXPECT_EQ(value.substr(value.size() - 5), "|tail");
  zqtest::Snapshots snaps(dir());
  // Taken now, since the writes to D: and E: below change the temporary profile.
  size_t temp_snap = snaps.Take(temp());

  // Written from the record: 8189 characters into the temporary profile
  // (8191 with the quotes), 8191 into the profile file.
  Get_TempDriveParams("C:");
  // The 81 long names and "tail".
  ASSERT_EQ(CountAP(Profile.ExclNames), 82);
  Put_TempDriveParams("D:", 1);
  std::string quoted = TempValue("Drive-D", "ExclName");
  EXPECT_LE(quoted.size(), 8191u);
  EXPECT_EQ(quoted.front(), '"');
  EXPECT_EQ(quoted.back(), '"');
  Put_TempDriveParams_Plain("E:");
  EXPECT_LE(TempValue("Drive-E", "ExclName").size(), 8189u);
  EXPECT_GT(TempValue("Drive-E", "ExclName").size(), 8000u);

  SetList(&Profile.Volumes, {"D:", "E:"});
  SetText(Profile.CurDrive, sizeof Profile.CurDrive, "E:");
  Profile.Action = 0;
  SetText(Profile.ClientName, sizeof Profile.ClientName, "s");
  ASSERT_EQ(Save_Profile(), 0);
  size_t profile_snap = snaps.Take(profile());
  // A full list loads back whole.
  ClearProfile();
  ASSERT_EQ(Load_Profile(profile().c_str()), 0);
  EXPECT_GT(CountAP(Profile.ExclNames), 75);
  EXPECT_EQ(Items(Profile.Volumes), std::vector<std::string>({"D:", "E:"}));

  auto ini = snaps.Read();
  EXPECT_EQ(ini[temp_snap]["Drive-C"]["exclitems"], "YES");
  EXPECT_EQ(ini[temp_snap]["Drive-C"]["exclname"], value);
  EXPECT_LE(ini[profile_snap]["Drive-E"]["exclname"].size(), 8191u);
  EXPECT_EQ(ini[profile_snap]["Drive-D"]["exclname"].front(), '"');  // quotes of the temporary profile stay
}

TEST_F(DriveParams, DriveItemsAndPrefixes) {
  SetList(&Profile.EnvList, {"C:/tmp", "D:/x", "c:/y"});
  struct Case {
    const char* drive;
    int case_flag;
    std::vector<std::string> want;  // empty: NULL
  };
  // Without the case flag "C" does not match c:/y. The drive may be given with or without its
  // colon, and no match gives NULL, not an empty list.
  const Case cases[] = {
      {"C", 1, {"/tmp", "/y"}}, {"C", 0, {"/tmp"}}, {"E", 1, {}}, {"C:", 0, {"/tmp"}}, {"D", 0, {"/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + (c.case_flag ? " any case" : ""));
    APLIST found = Get_DriveItems(Profile.EnvList, c.drive, c.case_flag);
    if (c.want.empty()) {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(Items(found), c.want);
    }
    // The caller owns the returned list. The E row passes NULL here.
    DestroyAP(found);
  }
  EXPECT_EQ(Get_DriveItems(Profile.EnvList, nullptr, 0), nullptr);
  char item[] = "C:/a";
  void* plain[] = {item, nullptr};  // a plain array is no list
  EXPECT_EQ(Get_DriveItems(plain, "C", 0), nullptr);

  SetList(&Profile.EnvList, {"C:/a", "C:/b", "/usr", "D:x", "very-long-host-name:/x", "h:\\p"});
  APLIST prefixes = Get_DrivePrefixes(Profile.EnvList);
  // Each prefix is listed once, in order of first appearance and with its own case. A path without
  // a colon and the long host name give none.
  EXPECT_EQ(Items(prefixes), std::vector<std::string>({"C:", "D:", "h:"}));
  DestroyAP(prefixes);
  EXPECT_EQ(Get_DrivePrefixes(nullptr), nullptr);
}

TEST_F(DriveParams, ItemListsOfMasterIni) {
  zqtest::Snapshots snaps(dir());
  WriteFile(master(), "[SkipOnError]\n  Item0=/proc\n  Item1=/sys\n[Other]\n  x=1\n");
  EXPECT_EQ(Add_ItemToList(SKIPONERROR, "/dev"), 0);
  // A value already in the list is refused with -1 and not stored twice.
  EXPECT_EQ(Add_ItemToList(SKIPONERROR, "/sys"), -1);
  EXPECT_EQ(Add_ItemToList("NewSection", "/a"), 0);
  size_t added = snaps.Take(master());

  zqtest::LogCapture log(1);
  APLIST skip = Get_SkipOnError();
  EXPECT_EQ(Items(skip), std::vector<std::string>({"/proc", "/sys", "/dev"}));
  EXPECT_EQ(GetAPHeader(skip)->capacity, 4);
  DestroyAP(skip);
  EXPECT_NE(log.Text().find("Skip feature as 3 items"), std::string::npos);
  EXPECT_NE(log.Text().find("Skip match of /dev"), std::string::npos);
  // A section that does not exist gives an empty list here, while Get_MasterSection returns NULL
  // for one.
  APLIST last = Get_LastSkipOnError();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(CountAP(last), 0);
  DestroyAP(last);

  APLIST items = nullptr;
  SetList(&items, {"/m1", "/m2"});
  EXPECT_EQ(Put_LastSkipOnError(items), 0);
  last = Get_LastSkipOnError();
  EXPECT_EQ(Items(last), Items(items));
  DestroyAP(last);
  EXPECT_NE(log.Text().find("Last skip match of /m2"), std::string::npos);

  SetList(&items, {});
  EXPECT_EQ(Put_SkipOnError(items), 0);
  EXPECT_EQ(Put_ItemList(nullptr, "Other"), -1);
  DestroyAP(items);
  size_t put = snaps.Take(master());

  APLIST section = Get_MasterSection("Other");
  ASSERT_EQ(CountAP(section), 1);
  // Entries of a section are IniItem records, not plain texts as in the skip lists, hence the
  // cast.
  EXPECT_STREQ(static_cast<IniItem*>(section[0])->value, "1");
  DestroyAP(section);
  EXPECT_EQ(Get_MasterSection(""), nullptr);
  EXPECT_EQ(Get_MasterSection(nullptr), nullptr);
  EXPECT_EQ(Get_MasterSection("Missing"), nullptr);

  auto ini = snaps.Read();
  EXPECT_EQ(ini[added]["SkipOnError"]["item3"], "/dev");
  // The number of a new key is the count of existing items plus one: two items lead to Item3, with
  // Item2 left unused, and an empty section starts at Item1. Put_LastSkipOnError numbers from
  // Item0 instead.
  EXPECT_EQ(ini[added]["SkipOnError"].count("item2"), 0u);
  EXPECT_EQ(ini[added]["NewSection"]["item1"], "/a");
  EXPECT_EQ(ini[put]["LastSkipOnError"]["item0"], "/m1");
  EXPECT_EQ(ini[put]["LastSkipOnError"]["item1"], "/m2");
  EXPECT_EQ(ini[put].count("SkipOnError"), 0u);  // an empty list removes the section
  EXPECT_EQ(ini[put]["Other"]["x"], "1");
}

// The skip lists log their values, but none taken from secret text: a
// password key's, and a line a password value goes on into (here through
// the next section's header).
TEST_F(DriveParams, SkipListsLogNoSecretText) {
  WriteFile(master(),
            "[Environment]\n  SysWord=Xs1\\\n[SkipOnError]\\\n  Item0=Xs2\n  Item1=/proc\n  Password=Xs3\n");
  zqtest::LogCapture log(1);
  APLIST skip = Get_SkipOnError();
  // The list returned to the caller holds the real values; masking concerns the log alone.
  EXPECT_EQ(Items(skip), std::vector<std::string>({"Xs2", "/proc", "Xs3"}));
  DestroyAP(skip);
  const std::string text = log.Text();
  EXPECT_EQ(text.find("Xs"), std::string::npos) << text;
  EXPECT_NE(text.find("Skip match of /proc"), std::string::npos) << text;
  // Two entries are masked: Xs2, which the continued SysWord value runs into, and Xs3, which
  // belongs to a password key. /proc is logged as it is.
  EXPECT_EQ(log.Count("Skip match of ********"), 2) << text;
}

TEST_F(DriveParams, OperatorNameAndDump) {
  EXPECT_EQ(Set_OperatorName(), 0);
  const struct passwd* pw = getpwuid(getuid());
  // The buffer starts zeroed and its last byte is kept out of the call, so the name is terminated
  // even if gethostname cuts it.
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  // A user id without a passwd entry gives NULL, and the number then stands in for the name.
  std::string want = std::string(pw != nullptr ? pw->pw_name : std::to_string(getuid())) + "@" + host;
  EXPECT_EQ(std::string(State.Operator_name), want.substr(0, 127));
  EXPECT_EQ(NoOpStub(), 0);

  SetText(Profile.CurDrive, sizeof Profile.CurDrive, "C:");
  SetList(&Profile.Volumes, {"C:", "D:"});
  SetList(&Profile.ExclNames, {"/tmp"});
  Profile.ExclusionList = 1;
  zqtest::LogCapture log(0);
  EXPECT_EQ(DUMP_DRIVE_PARAMS(), 0);
  std::string text = log.Text();
  // The lines are searched one by one, so their order in the dump is not checked.
  for (const char* line : {"DUMP_DRIVE_PARAMS", "****************************", "Current Volume: C:",
                           "Starting Directory: ><", "Volume Names: C:|D:", "One_volume_only: NO",
                           "Exclusion_list: YES", "Exclusion Names: /tmp", "Inclusion_list: NO"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
