// The command-line reader of the job request tool: key letters, their
// argument words, "-z" options and file names into the job profile; the
// drive sections it leaves in the temporary profile; the date parser; name
// lists; the usage text; and the way back through MakeCommand.
#include "jobtool/xcommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "protocol/command_builder.h"
#include "protocol/profile.h"
#include "runtime/ini.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "tests/protocol/command_line_parser.h"
#include "tests/protocol/profile_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/tmpdir.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

class XCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Master_ini(), 0);
    XSetWorkingDir(work_.path().c_str());
  }
  void TearDown() override {
    XSetWorkingDir(nullptr);
    Free_Profile();
    Profile = ProfileRecord{};
  }

  // Parses the words into a fresh profile record (one parse per process is
  // the program's rule); the parser's result.
  // Words at blanks; a part in double quotes keeps its blanks (the quotes
  // go).
  int Parse(const std::string& line) { return ParseWords(LineWords(line)); }
  int ParseWords(const std::vector<std::string>& words) {
    ProfileRecord fresh{};
    memcpy(fresh.ProfilePath, Profile.ProfilePath, sizeof fresh.ProfilePath);
    memcpy(fresh.TempProfilePath, Profile.TempProfilePath, sizeof fresh.TempProfilePath);
    Free_Profile();
    Profile = fresh;
    words_ = words;
    argv_.clear();
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    return XBreakDownProfile(static_cast<int>(words_.size()), argv_.data());
  }

  // A key of a drive section of the temporary profile ("" when missing).
  std::string TempDrive(const std::string& volume, const char* key) {
    std::string section = "Drive-" + volume;
    section.erase(section.find(':') == std::string::npos ? section.size() : section.find(':'), 1);
    char value[2048] = "";
    ini_get_string(section.c_str(), key, "", value, sizeof value, Profile.TempProfilePath);
    return value;
  }

  ZqDir dir_{"[Debugging]\nzqr=3\n"};
  TempDir work_{"xcommand"};
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

struct LineCase {
  const char* line;
  int result;
  std::map<std::string, std::string> members;  // as Members() shows them
};

TEST_F(XCommand, LinesIntoTheProfile) {
  const LineCase cases[] = {
      {"cVbf 64 /dev/st0 -zSTATION=a -zSERVER=b /etc", 0,
       {{"Action", "2"}, {"MakeCatalog", "1"}, {"Blocking", "64"}, {"Device1", "</dev/st0>"},
        {"ClientName", "<a>"}, {"ServerName", "<b>"}, {"InclNames", "[</etc>]"}, {"Volumes", "[<@@@>]"},
        {"InclusionList", "1"}, {"Dirperms", "1"}, {"LockLevel", "0"}}},
      {"bfxV 64 /dev/st0 -zBACKUPNO=Last_Glidepath", 0,
       {{"Action", "4"}, {"BackupNo", "-3"}, {"MakeCatalog", "1"}, {"Volumes", "[]"}}},
      {"bfxV 64 /dev/st0 -zBACKUPNO=Last_Glidepath /etc/passwd", 0, {{"Action", "8"}, {"BackupNo", "-3"}}},
      {"xf /dev/st0 -zBACKUPNO=last_master", 0, {{"BackupNo", "-1"}}},
      {"xf /dev/st0 -zBACKUP=Last_Incremental", 0, {{"BackupNo", "-2"}}},
      {"xf /dev/st0 -zBACKUPNO=12 -zTAPENO=7 -zBUFFERS=3", 0,
       {{"BackupNo", "12"}, {"TapeNo", "7"}, {"Buffers", "3"}}},
      {"M", 0, {{"Action", "0"}, {"InclNames", "[<.>]"}, {"InclusionList", "1"}, {"Volumes", "[<@@@>]"}}},
      {"I", 0, {{"Action", "1"}, {"InclNames", "[<.>]"}}},
      // Even, within 16 bits, 0 taken as 2.
      {"cbf 65537 /dev/st0 /etc", 0, {{"Blocking", "2"}}},
      {"cbf 131136 /dev/st0 /etc", 0, {{"Blocking", "64"}}},
      {"cbf 21 /dev/st0 /etc", 0, {{"Blocking", "20"}}},
      // A -z word after the first file name is a file name.
      {"cf /dev/st0 /etc -zVERIFY=1", 0, {{"InclNames", "[</etc><-zVERIFY=1>]"}, {"VerifyLevel", "0"}}},
      // Letter words and option words in any order before the names.
      {"cf /dev/st0 -RR -zVERIFY=2 -zLCS=70000 -Pe /etc", 0,
       {{"LockLevel", "2"}, {"VerifyLevel", "2"}, {"Lcs", "4464"}, {"UseCompression", "1"}, {"OptionE", "1"}}},
      {"cRRRf /dev/st0 /etc", 0, {{"LockLevel", "0"}}},
      {"Cf /dev/st0 /etc", 0, {{"Action", "2"}, {"OptionC", "1"}, {"UseCompression", "0"}}},
      {"cPCf /dev/st0 /etc", 0, {{"UseCompression", "0"}}},
      {"Tf /dev/st0", 0, {{"Action", "9"}}},
      {"TTf /dev/st0", 0, {{"Action", "5"}}},
      {"tf /dev/st0", 0, {{"Action", "6"}}},
      {"qf /dev/st0", 0, {{"Action", "6"}}},
      {"Dcf /dev/st0 /etc", 0, {{"Dirperms", "0"}}},
      {"cf /dev/st0 -zNODIR /etc", 0, {{"Dirperms", "0"}}},
      {"cf /dev/st0 -zNODIRS /etc", 0, {{"Dirperms", "1"}}},
      {"c0 /etc", 0, {{"Device1", "<0>"}}},
      {"c12v3 /etc", 0, {{"Device1", "<3>"}}},
      {"cSZalhrf /dev/st0 /etc", 0,
       {{"Speed", "1"}, {"Binaries", "1"}, {"SameTime", "1"}, {"OptionL", "1"}, {"FollowSyms", "1"},
        {"OptionH", "1"}, {"OptionR", "1"}}},
      {"xNUAmf /dev/st0 -zFLAT -zNOCNVT -zTRIM20", 0,
       {{"Destructive", "1"}, {"NewerFiles", "1"}, {"Strip", "1"}, {"ToDaysDate", "1"}, {"Flat", "1"},
        {"NoTxtConv", "1"}, {"Trim", "1"}, {"TrimLength", "20"}}},
      {"xf /dev/st0 -zWHERE=/restored /etc/hosts", 0,
       {{"Action", "8"}, {"StartDir", "</restored>"}, {"DifferentLoc", "1"}}},
      {"cf /dev/st0 -zWHERE=/data /etc", 0, {{"StartDir", "</data>"}, {"DifferentLoc", "0"}}},
      {"cdgGkf 3 7 9 2049 /dev/st0 /etc", 0,
       {{"Depth", "3"}, {"Group", "9"}, {"GroupFlag", "1"}, {"VolumeSizeMB", "3"}}},
      {"cgf 0 /dev/st0 /etc", 0, {{"GroupFlag", "0"}, {"Group", "0"}}},
      {"cf /dev/st0 -zIVELMOR", 0, {{"Action", "10"}}},
      {"cf /dev/st0 \"-zDEV=/dev/sda, /dev/sdb|/dev/sdc\" /etc", 0,
       {{"RawDevices", "1"}, {"RawList", "[</dev/sda></dev/sdb></dev/sdc>]"}, {"ImageFlag", "0"}}},
      {"cf /dev/st0 -zIMAGE=/dev/sda#8,/dev/sdb /dev/null", 0,
       {{"RawDevices", "1"}, {"ImageFlag", "1"}, {"RawList", "[</dev/sda#8></dev/sdb>]"}}},
      {"cf /dev/st0 -zENV=A=1,B=2 -zRESTART=/tmp/restart /etc", 0,
       {{"EnvFlag", "1"}, {"EnvList", "[<A=1><B=2>]"}, {"DoRest", "1"}, {"RestName", "</tmp/restart>"}}},
      // Values longer than their members are cut.
      {"cf /dev/st0 -zSTATION=abcdefghijklmnopqrstuvwxyz0123456789 /etc", 0,
       {{"ClientName", "<abcdefghijklmnopqrstuvwxyz01234>"}}},
      {"cf /dev/st0 -zUNKNOWN -zFILE=/tmp/x /etc", 0, {{"Action", "2"}}},
      // u and w are not supported and only logged.
      {"cuwf /dev/st0 /etc", 0, {{"Action", "2"}}},
      {"cf /dev/st0 -zDATE=1/2/2020 -zVERIFY=2 /etc", 0,
       {{"Action", "3"}, {"Dateafter", "1"}, {"Datebefore", "0"}, {"BackupFrom", "1577923200"},
        {"VerifyLevel", "2"}}},
      {"cf /dev/st0 -zDATEBEFORE=0102103020 /etc", 0,
       {{"Action", "3"}, {"Datebefore", "1"}, {"BackupFrom", "1577961000"}}},
      // Refused lines.
      {"cyf /dev/st0 /etc", -1, {}},
      {"c?f /dev/st0 /etc", -1, {}},
      {"cf", -1, {}},
      {"cbf", -1, {}},
      {"cdf -3 /dev/st0 /etc", -1, {{"Depth", "-3"}}},
      {"cf /dev/st0", -1, {}},
      {"cFf missing.lst /dev/st0", -1, {}},
      {"cf /dev/st0 -zDATE=13/1/2020 /etc", -1, {{"Dateafter", "1"}}},
      // A date past 2038 does not fit the profile's 32 bits.
      {"cf /dev/st0 -zDATE=1/1/2040 /etc", -1, {}},
      {"cf /dev/st0 -zPROFILE=/no/such.spr /etc", -1, {}},
  };
  ScopedTz utc("UTC");
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log(6);
    EXPECT_EQ(Parse(c.line), c.result) << log.Text();
    EXPECT_EQ(Differences(c.members, Members()), "");
  }
}

TEST_F(XCommand, CommandsLoseTheirQuotes) {
  ASSERT_EQ(ParseWords({"cf", "/dev/st0", "-zAFTER=\"echo after\"", "-zBEFORE='ls'", "-zCOMMENT=a \"b\" $c",
                        "/etc"}),
            0);
  EXPECT_EQ(Differences({{"ExecAfter", "1"}, {"AfterCmd", "<echo after>"}, {"ExecBefore", "1"},
                         {"BeforeCmd", "<ls>"}, {"Message", "<a \"b\" $c>"}},
                        Members()),
            "");
  // A command longer than the member is cut after its quotes are gone.
  ASSERT_EQ(ParseWords({"cf", "/dev/st0", "-zAFTER='" + std::string(100, 'x') + "'", "/etc"}), 0);
  EXPECT_EQ(std::string(Profile.AfterCmd), std::string(79, 'x'));
}

TEST_F(XCommand, RefusalsAreExplainedInTheLog) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"cf", "Archive device has not been specified\n"},
      {"cdf -3 /dev/st0 /etc", "Invalid 'd' Directory depth limit==> -3\n"},
      {"cf /dev/st0", "No files specified\n"},
      {"cf /dev/st0 -zDATE=2/30/2020 /etc", "\nYou have specified the date incorectly (2/30/2020)\n"},
      {"cf /dev/st0 -zPROFILE=/no/such.spr /etc", "Profile /no/such.spr does not exist or is not readable!!\n"},
      {"cgf -1 /dev/st0 /etc", "Invalid 'g' group number==> -1\n"},
      {"cjf /dev/st0 /etc", "j: unknown option\n"},
      {"cwf /dev/st0 /etc", "Option w is not supported in this version\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log(6);
    Parse(c.line);
    EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
  }
  // Unknown options are logged at level 3 and the parse goes on.
  LogCapture log(3);
  EXPECT_EQ(Parse("cf /dev/st0 -zWHATEVER /etc"), 0);
  EXPECT_NE(log.Text().find("Special '-z' option: \"WHATEVER\""), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find(" - Not recognized or implemented!"), std::string::npos) << log.Text();
}

TEST_F(XCommand, DriveSectionsOfTheTemporaryProfile) {
  // No name with a drive part: all volumes hold every name, and the
  // exclusions.
  ASSERT_EQ(Parse("cEf /tmp /dev/st0 /etc /home"), 0);
  EXPECT_EQ(Items(Profile.Volumes), std::vector<std::string>({"@@@"}));
  EXPECT_EQ(TempDrive("@@@", "InclItems"), "YES");
  EXPECT_EQ(TempDrive("@@@", "InclName"), "/etc|/home");
  EXPECT_EQ(TempDrive("@@@", "ExclItems"), "YES");
  EXPECT_EQ(TempDrive("@@@", "ExclName"), "/tmp");

  // Names of one drive all go into its section, without the drive part.
  ASSERT_EQ(Parse("cf /dev/st0 C:/data C:/logs"), 0);
  EXPECT_EQ(Items(Profile.Volumes), std::vector<std::string>({"C:"}));
  EXPECT_EQ(TempDrive("C:", "InclName"), "/data|/logs");
  EXPECT_EQ(Items(Profile.InclNames), std::vector<std::string>({"/data", "/logs"}));

  // Two drives and a plain name; the exclusions go to the last drive.
  ASSERT_EQ(Parse("cEf /data/tmp /dev/st0 C:/data /etc D:/more"), 0);
  EXPECT_EQ(Items(Profile.Volumes), std::vector<std::string>({"C:", "D:", "@@@"}));
  EXPECT_EQ(TempDrive("C:", "InclName"), "/data");
  EXPECT_EQ(TempDrive("D:", "InclName"), "/more");
  EXPECT_EQ(TempDrive("@@@", "InclName"), "/etc");
  EXPECT_EQ(TempDrive("D:", "ExclName"), "/data/tmp");
  EXPECT_EQ(TempDrive("C:", "ExclName"), "");
}

TEST_F(XCommand, FilesAndListsOfNames) {
  // Relative files are taken from the working directory given.
  ASSERT_TRUE(WriteFile(work_.file("names.lst"), "/etc\n\n@nested.lst\n\"/with blank\" trailing\n"));
  ASSERT_TRUE(WriteFile(work_.file("nested.lst"), "/home\n@nested.lst\n@missing.lst\n"));
  ASSERT_TRUE(WriteFile(work_.file("excl.lst"), "/proc\n/sys\n"));
  LogCapture log(6);
  ASSERT_EQ(Parse("cFXf names.lst excl.lst /dev/st0 /var @nested.lst"), 0) << log.Text();
  // Lines keep their line ends in the list; self-naming lists stop.
  EXPECT_EQ(Items(Profile.InclNames), std::vector<std::string>({"/etc", "/home", "/with blank", "/var", "/home"}));
  EXPECT_EQ(Items(Profile.ExclNames), std::vector<std::string>({"/proc", "/sys"}));
  EXPECT_EQ(TempDrive("@@@", "InclName"), "/etc|/home|/with blank|/var|/home");
  EXPECT_NE(log.Text().find("names itself; skipped"), std::string::npos) << log.Text();

  // Lists naming each other stop where a list would be read again.
  ASSERT_TRUE(WriteFile(work_.file("a.lst"), "/a\n@b.lst\n"));
  ASSERT_TRUE(WriteFile(work_.file("b.lst"), "/b\n@a.lst\n"));
  APLIST names = nullptr;
  XReadNames(&names, "@a.lst");
  EXPECT_EQ(Items(names), std::vector<std::string>({"/a\n", "/b\n"}));
  DestroyAP(names);

  // 'x' after F becomes 8; an X file that does not open is skipped.
  ASSERT_EQ(Parse("Fxf names.lst /dev/st0"), 0);
  EXPECT_EQ(Profile.Action, 8);
  ASSERT_EQ(Parse("xFf names.lst /dev/st0"), 0);
  EXPECT_EQ(Profile.Action, 8);
  ASSERT_EQ(Parse("cXf missing.lst /dev/st0 /etc"), 0);
  EXPECT_EQ(CountAP(Profile.ExclNames), 0);
}

TEST_F(XCommand, ProfileOptionLoadsAndLaterWordsOverride) {
  ASSERT_TRUE(WriteFile(work_.file("job.spr"),
                        "[Header]\nAction=0\nDevice1=/dev/nst0\nServer-Name=saved\nDrives=@@@\nCur-Drive=@@@\n"
                        "[Drive-@@@]\nInclItems=YES\nInclName=/srv\n[Backup]\nBlocking=40\n"));
  ASSERT_EQ(Parse("cbf 20 /dev/st0 -zPROFILE=job.spr -zSERVER=given"), 0);
  EXPECT_STREQ(Profile.ProfilePath, work_.file("job.spr").c_str());
  EXPECT_EQ(Profile.Action, 0);
  EXPECT_STREQ(Profile.Device1, "/dev/nst0");
  EXPECT_STREQ(Profile.ServerName, "given");
  EXPECT_EQ(Items(Profile.InclNames), std::vector<std::string>({"/srv"}));
}

TEST(XParseDate, FormsRangesAndYears) {
  struct Case {
    const char* text;
    time_t want;
  };
  const Case utc[] = {
      {"1/2/2020-10:30", 1577961000}, {"1/2/2020", 1577923200}, {"0102103020", 1577961000},
      {"01021030202", -1},  // year 202: neither two digits nor full
      {"2/29/2023", 1677628800},    // February 29 is taken in every year
      {"3/0/2024", 1709164800},     // day 0: the last day of the month before
      {"1/1/69", 3124224000},       {"1/1/70", 0}, {"1/1/99", 915148800}, {"1/1/2024", 1704067200},
      {"12/31/1999-23:59", 946684740},
      {"13/1/2020", -1}, {"0/1/2020", -1}, {"1/32/2020", -1}, {"2/30/2020", -1}, {"4/31/2020", -1},
      {"1/1/2020-24:00", -1}, {"1/1/2020-10:60", -1}, {"1/1/1900", -1}, {"1/1/150", -1},
      {"1/1/-5", -1}, {"1/1", -1}, {"1/1/2020-10", -1}, {"123", -1}, {"123456789", -1}, {"", -1},
      {"abcdefgh", -1},
  };
  {
    ScopedTz zone("UTC");
    for (const Case& c : utc) EXPECT_EQ(XParseDate(c.text), c.want) << c.text;
    // The short form is this year.
    time_t now = time(nullptr);
    struct tm today {};
    gmtime_r(&now, &today);
    struct tm when {};
    when.tm_year = today.tm_year;
    when.tm_mon = 0;
    when.tm_mday = 2;
    when.tm_hour = 10;
    when.tm_min = 30;
    EXPECT_EQ(XParseDate("01021030"), timegm(&when));
  }
  // Daylight saving decided for the date itself.
  ScopedTz zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(XParseDate("7/1/2020-12:00"), 1593597600);  // 10:00 UTC
  EXPECT_EQ(XParseDate("1/1/2020-12:00"), 1577876400);  // 11:00 UTC
}

TEST_F(XCommand, UsageTextIsTheGoldenOne) {
  LogCapture log(0);
  XUsage();
  std::string golden = ReadFile(std::string(ZQ_SOURCE_DIR) + "/tests/jobtool/data/usage.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(log.Raw(), golden);
}

// The console's two bare-metal lines, read here and written back by
// MakeCommand, give the same words.
TEST_F(XCommand, ConsoleLinesSurviveTheWayBack) {
  struct Case {
    const char* line;
    const char* golden;  // MakeCommand's line with the include list named LIST
  };
  const Case cases[] = {
      {"cVbf 64 /dev/st0 -zSTATION=client1 -zSERVER=server1 -zIMAGE=/dev/sda#8,/dev/sdb -zVERIFY=2 "
       "/etc/ExtendedBootInfo /etc/GRUB2Bootloader /etc/ExtendedBoot.tsr /etc/ExtendedBoot.rpt",
       "-fcbFV /dev/st0 64 \"LIST\" -zSTATION=client1 -zWHERE=/ -zVERIFY=2 -zIMAGE=/dev/sda#8,/dev/sdb "},
      {"cVbf 64 /dev/st0 -zSTATION=client1 -zSERVER=server1 -zIMAGE=/dev/sda#8 -zVERIFY=2 /dev/null",
       "-fcbFV /dev/st0 64 \"LIST\" -zSTATION=client1 -zWHERE=/ -zVERIFY=2 -zIMAGE=/dev/sda#8 "},
      {"bfxV 64 /dev/st0 -zSERVER=server1 -zSTATION=client1 -zBACKUPNO=Last_Glidepath",
       "-fxbVV /dev/st0 64 -zSTATION=client1 -zBACKUPNO=Last_Zoradevav "},
      {"bfxV 64 /dev/st0 -zSERVER=server1 -zSTATION=client1 -zBACKUPNO=7",
       "-fxbVV /dev/st0 64 -zSTATION=client1 -zBACKUPNO=7 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(Parse(c.line), 0);
    StrNCopy(Profile.StartDir, "/", sizeof Profile.StartDir - 1);
    std::vector<char> line(8192);
    ASSERT_EQ(MakeCommand(line.data(), line.size()), 0);
    std::string built = line.data();
    const size_t at = built.find(State.Incl_temp_name);
    if (at != std::string::npos) built.replace(at, strlen(State.Incl_temp_name), "LIST");
    EXPECT_EQ(built, c.golden);
    // The independent reader of archiver lines finds the job's members.
    ParsedLine read = ParseLine(line.data());
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.words['f'], "/dev/st0");
    EXPECT_EQ(read.words['b'], "64");
    EXPECT_EQ(read.z["STATION"], "client1");
    unlink(State.Incl_temp_name);
  }
}

}  // namespace
}  // namespace zqtest
