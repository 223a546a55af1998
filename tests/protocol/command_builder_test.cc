// The archiver command builder: golden command lines and include lists over a
// table of profiles, the line read back through an independent reader of the
// vocabulary, the include-list helpers, exclusion words and canonical paths,
// and one backup line run through the stand-in agent (testing/bkup).
#include "protocol/command_builder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "protocol/normalize.h"
#include "protocol/profile.h"
#include "protocol/program_hooks.h"
#include "runtime/aplist.h"
#include "runtime/jobfiles.h"
#include "runtime/records.h"
#include "tests/protocol/command_line_parser.h"
#include "tests/runtime/dirglobals_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/planted.h"
#include "tests/support/tmpdir.h"
#include "tests/support/zqdir.h"

// The test's own program hooks (replacing the shared defaults): the restore
// target may be refused, and the start-directory word may be rewritten.
namespace {
// Both hooks are free functions the builder calls without a pointer to the test, so their settings
// and findings live here in globals. SetUp puts them back, because a value left by one test would
// otherwise change the lines of the next.
int g_allow_target = 1;
std::string g_map_seen;
std::string g_map_to;  // when set, MapClientStartDir writes it into the word
}  // namespace

// Records the word before any rewriting, so a test sees what the builder itself made, leading
// blank included: "alpha| -zWHERE=/home". The -1 is returned whether or not the word was
// rewritten; the builder picks up the new text from the buffer.
int MapClientStartDir(const char* client_name, char* where, size_t size) {
  g_map_seen = std::string(client_name) + "|" + where;
  if (!g_map_to.empty()) snprintf(where, size, "%s", g_map_to.c_str());
  return -1;
}

int AllowRestoreTargetDir(const char* /*client_name*/) { return g_allow_target; }

namespace zqtest {
namespace {

// Cuts the value at size - 1 characters and terminates it. The value goes through "%s", so a
// percent sign in it, as in the "bob%s3cret" case, is copied as it stands.
void Text(char* member, size_t size, const std::string& value) { snprintf(member, size, "%s", value.c_str()); }

// Replaces what the member held: a list that CheckAP accepts is destroyed before the new one is
// made, so a case can set Volumes again after ResetProfile already did. The items are strdup
// copies because the list is created with free as its release function.
void List(APLIST* list, const std::vector<std::string>& items) {
  if (CheckAP(*list) == 0) DestroyAP(*list);
  *list = CreateAP(20, free);
  for (const std::string& item : items) AppendAP(list, strdup(item.c_str()));
}

// Drive sections of the temporary profile.
void Excludes(const char* volume, const std::vector<std::string>& names) {
  // The order of the names matters: the golden lines expect the exclusion words, and the include
  // lines, in the order they were added here.
  for (const std::string& n : names) AddTo_TempDriveParams(volume, n.c_str());
}
void Includes(const char* volume, const std::vector<std::string>& names) {
  for (const std::string& n : names) AddTo_TempDriveParams_Incl(volume, n.c_str());
}

// Splits at newlines and marks a last line that lacks one, so "a\nb" gives "a" and "b<no
// newline>". A list whose final newline went missing therefore fails the comparison instead of
// looking equal. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start) + "<no newline>");
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Searches from the beginning again after each replacement, so the new text must not contain the
// old one or the loop would not end. An include path in place of "{INC}" meets that.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at;
  while ((at = text.find(from)) != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Gives each test a temporary directory tree, a zeroed State, a fresh Profile and a fixed time
// zone. The builder reads its input from the globals Profile and State rather than from arguments,
// so tests that loop over a table must call ResetProfile for each row, or one row's settings leak
// into the next.
class CommandBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. The
    // separate flag tells an unset TZ from an empty one, so TearDown can restore either.
    if (had_tz_) old_tz_ = tz;
    // Date words are written in local time, so the expected texts hold only with a fixed zone;
    // tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    g_allow_target = 1;
    g_map_seen.clear();
    g_map_to.clear();
    memset(&State, 0, sizeof State);
    ResetProfile();
  }
  void TearDown() override {
    // Freeing comes before the memset, which would wipe the list pointers and leave their memory
    // unreachable. ResetProfile keeps the same order.
    Free_Profile();
    memset(&Profile, 0, sizeof Profile);
    memset(&State, 0, sizeof State);
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // The profile every case starts from: device, names, the root volume, the
  // root as start directory, lock level 1 (no R letters for kinds 0, 1, 24).
  void ResetProfile() {
    Free_Profile();
    memset(&Profile, 0, sizeof Profile);
    // The memset above cleared this path too, so it is set again on every reset, ahead of the
    // lists. The file lies in the test's own list directory.
    Text(Profile.TempProfilePath, sizeof Profile.TempProfilePath, lists_ + "/.temp.spr");
    Reset_Profile_Lists();
    Text(Profile.Device1, sizeof Profile.Device1, "/dev/st0");
    Text(Profile.ClientName, sizeof Profile.ClientName, "alpha");
    Text(Profile.ServerName, sizeof Profile.ServerName, "vault");
    Text(Profile.CurDrive, sizeof Profile.CurDrive, "@@@");
    Text(Profile.StartDir, sizeof Profile.StartDir, "/");
    List(&Profile.Volumes, {"@@@"});
    Profile.LockLevel = 1;
    State.Incoming_command = 0;
    State.IsClient = 0;
    State.Incl_temp_name[0] = '\0';
    // A length no call can produce, so a test that expects 0 or 3 afterwards proves that
    // MakeCommand stored the value itself.
    State.Command_prefix_len = -99;
  }

  // Runs MakeCommand into a buffer of `size` bytes.
  int Run(std::string* line, size_t size = 8192) {
    // The buffer is filled with a letter, not zeros, so a missing terminator shows up: strnlen
    // then returns the full size and the line ends in Z characters. With size 0 the caller's
    // string is left as it was.
    std::vector<char> buffer(size, 'Z');
    int rc = MakeCommand(buffer.data(), size);
    if (size > 0) line->assign(buffer.data(), strnlen(buffer.data(), size));
    return rc;
  }
  std::string Include() const { return ReadFile(State.Incl_temp_name); }

  // The declaration order counts: members are constructed from top to bottom, and both globals_
  // and lists_ are built from zq_. Destruction runs the other way, so the directory object goes
  // last.
  ZqDir zq_;
  InstallGlobals globals_{zq_};
  std::string lists_ = zq_.sub("lists.dir");
  bool had_tz_ = false;
  std::string old_tz_;
};

// ---- The table -------------------------------------------------------------------

struct Case {
  // One row of the table. The setup runs after ResetProfile and states only what differs from the
  // base profile; line and include are then compared in full, so a change in word order or in a
  // single blank fails the row.
  const char* name;
  std::function<void()> setup;
  const char* line;  // "{INC}" stands for the include-list path
  std::vector<std::string> include;
  bool reads_back;   // false: kinds whose F letter has no include-list word
};

// Two tests walk this table: one compares the literal text, the other parses the line and compares
// its meaning. A new kind needs its exact spacing here: the lines end in a blank, except those of
// kind 10, which end right after their last word.
const Case kCases[] = {
    {"kind 0, lock level 0, catalog, blocking 0, the root volume",
     [] {
       // Lock level 0 writes RRR and level 2 writes RR, as the third row shows, while level 1
       // writes none for this kind. The V after F comes from MakeCatalog, and a Blocking of 0
       // becomes the word 60.
       Profile.Action = 0;
       Profile.LockLevel = 0;
       Profile.MakeCatalog = 1;
     },
     "-fMbFVRRR /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ ", {"/"}, true},
    {"kind 0, lock level 1 writes no R", [] { Profile.Action = 0; },
     "-fMbF /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ ", {"/"}, true},
    {"kind 0, lock level 2, option C",
     [] {
       Profile.Action = 0;
       Profile.LockLevel = 2;
       Profile.OptionC = 1;
     },
     "-fMCbFRR /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ ", {"/"}, true},
    {"kind 2, lock level 0, named items joined to the start directory",
     [] {
       // A relative item is joined to the start directory and an absolute one is not: with "/srv",
       // "home/u" becomes "/srv/home/u" while "/etc" stays.
       Profile.Action = 2;
       Profile.LockLevel = 0;
       Text(Profile.StartDir, sizeof Profile.StartDir, "/srv");
       Includes("@@@", {"/etc", "home/u"});
     },
     "-fcbF /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/srv ", {"/etc", "/srv/home/u"}, true},
    {"kind 2, lock level 1 writes R",
     [] {
       Profile.Action = 2;
       Includes("@@@", {"/etc"});
     },
     "-fcbFR /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ ", {"/etc"}, true},
    {"kind 3, lock level 2, option C",
     [] {
       Profile.Action = 3;
       Profile.LockLevel = 2;
       Profile.OptionC = 1;
       // The slash at the end is dropped on the way into the list: "/var/log/" is written as
       // "/var/log".
       Includes("@@@", {"/var/log/"});
     },
     "-fCbFRR /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ ", {"/var/log"}, true},
    {"kind 1 with every backup letter, word and option",
     [] {
       // Turns on nearly everything at once to pin the order of letters and words. The values
       // follow the include path in the order of their letters, so depth 3 (d) comes before group
       // 7 (g). As IsClient is 1, the line carries -zSERVER=vault in place of the station word.
       Profile.Action = 1;
       State.IsClient = 1;
       Profile.Lcs = 513;
       Profile.Depth = 3;
       Profile.Speed = 1;
       Profile.LockLevel = 2;
       Profile.Binaries = 1;
       Profile.OptionE = 1;
       Profile.OptionR = 1;
       Profile.SameTime = 1;
       Profile.OptionL = 1;
       Profile.GroupFlag = 1;
       Profile.Group = 7;
       Profile.FollowSyms = 1;
       Profile.OptionH = 1;
       Profile.UseCompression = 1;
       Profile.Blocking = 126;
       Profile.EnvFlag = 1;
       List(&Profile.EnvList, {"A=1", "B=2"});
       Profile.VerifyLevel = 2;
       Profile.Dateafter = 1;
       Profile.Datebefore = 1;
       Profile.BackupFrom = 1700000000;
       Profile.RawDevices = 1;
       List(&Profile.RawList, {"/dev/sdb#1"});
       Profile.DoRest = 1;
       Text(Profile.RestName, sizeof Profile.RestName, "r1");
       Profile.Buffers = 4;
       Text(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, "-zCOMMENT=x");
       Profile.ExclRegistry = 1;
       Profile.ExclTempFiles = 1;
       List(&Profile.Volumes, {"@@@", "D:", "C:"});
       // Excluding volume D: removes it altogether: it gets no include line, and its section's
       // "/never" gives no -E word either.
       List(&Profile.ExclVolumes, {"D:"});
       Excludes("@@@", {"/tmp/x", "Program Files/tmp"});
       // The same relative name stands under two volumes. On the root volume it is written bare,
       // under C: it gets the prefix "C:Program Files/tmp", and "C:/pagefile.sys", which already
       // has its drive, gets no second one.
       Excludes("C:", {"Program Files/tmp", "C:/pagefile.sys"});
       Excludes("D:", {"/never"});
     },
     "-fIbFdSRRZeralghh /dev/st0 126 \"{INC}\" 3 7 -Pk 0 -E /tmp/x -E \"Program Files/tmp\" "
     "-E \"C:Program Files/tmp\" -E C:/pagefile.sys -E C:/.Registry -E <TEMPFILES> -zSERVER=vault -zLCS=513 "
     "-zWHERE=/ -zENV=A=1|B=2 -zVERIFY=2 -zDATE=11/14/2023-22:13 -zDATEBEFORE=11/14/2023-22:13 "
     "-zDEV=/dev/sdb#1 -zRESTART=r1 -zBUFFERS=4 -zCOMMENT=x ",
     {"/", "C:/."}, true},
    {"kind 24, lock level 0",
     [] {
       Profile.Action = 24;
       Profile.LockLevel = 0;
       Profile.VerifyLevel = 1;
     },
     "-fcbFRRR /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ -zINC4EVER -zVERIFY=1 ", {"/"}, true},
    {"kind 4 without another location: no start directory",
     [] {
       // A restore of this kind has no F letter and no include path, and the "/etc" item leaves
       // the list file empty. DifferentLoc is unset, so no -zWHERE= is written. Trim without a
       // TrimLength gives -zTRIM14, while the next row's length of 9 gives -zTRIM9.
       Profile.Action = 4;
       Profile.Blocking = 20;
       Profile.Destructive = 1;
       Profile.NewerFiles = 1;
       Profile.Strip = 1;
       Profile.ToDaysDate = 1;
       Profile.SameTime = 1;
       Profile.Flat = 1;
       Profile.NoTxtConv = 1;
       Profile.Swap = 1;
       Profile.BackupNo = -3;
       Profile.TapeNo = 5;
       Profile.Trim = 1;
       Profile.AllTape = 1;
       Profile.VerifyLevel = 2;
       Text(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, "N/A");
       Includes("@@@", {"/etc"});
     },
     "-fxbVNUAma /dev/st0 20 -zSTATION=alpha -zFLAT -zNOCNVT -zSWAB -zBACKUPNO=Last_Zoradevav -zTAPENO=5 "
     "-zTRIM14 -zALL_TAPE ",
     {}, true},
    {"kind 4 to another location",
     [] {
       // Asking for another location is what brings the start directory onto a restore line; the
       // rest of the row differs from the one above only in the options set.
       Profile.Action = 4;
       Profile.DifferentLoc = 1;
       Profile.BackupNo = -1;
       Profile.Trim = 1;
       Profile.TrimLength = 9;
       Text(Profile.StartDir, sizeof Profile.StartDir, "/restore/here");
     },
     "-fxbV /dev/st0 60 -zSTATION=alpha -zWHERE=/restore/here -zBACKUPNO=Last_Master -zTRIM9 ", {}, true},
    {"kind 5: TT, bV, a start directory, never the extra text",
     [] {
       Profile.Action = 5;
       Profile.BackupNo = -2;
       Text(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, "-zCOMMENT=x");
     },
     "-fTTbV /dev/st0 60 -zSTATION=alpha -zWHERE=/ -zBACKUPNO=Last_Incremental ", {}, true},
    {"kind 6",
     [] {
       Profile.Action = 6;
       Text(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, "-zCOMMENT=x");
     },
     "-ftbV /dev/st0 60 -zSTATION=alpha -zWHERE=/ ", {}, true},
    {"kind 9 with a catalog",
     [] {
       // The second V comes from the catalog setting: without it this kind starts with -fTbV, as
       // the backup number test shows.
       Profile.Action = 9;
       Profile.MakeCatalog = 1;
       Profile.BackupNo = 7;
     },
     "-fTbVV /dev/st0 60 -zSTATION=alpha -zWHERE=/ -zBACKUPNO=7 ", {}, true},
    {"kind 7 writes no include lines",
     [] {
       // Kinds 7 and 8 share the letters and the include path on the line but differ in the file
       // behind it: here it stays empty although an item is named, in the next row the item is
       // written.
       Profile.Action = 7;
       Includes("@@@", {"/etc"});
     },
     "-fxbFV /dev/st0 60 \"{INC}\" -zSTATION=alpha ", {}, true},
    {"kind 8 writes named items",
     [] {
       Profile.Action = 8;
       Profile.TapeNo = 3;
       Includes("@@@", {"/etc"});
     },
     "-fxbFV /dev/st0 60 \"{INC}\" -zSTATION=alpha -zTAPENO=3 ", {"/etc"}, true},
    {"kind 10: the bare-metal form",
     [] {
       // This kind skips most of the usual parts: there is no blocking word, no include path, and
       // neither the exclusions nor the extra text set here reach the line. Client name, LCS and
       // verify words still do.
       Profile.Action = 10;
       Profile.Lcs = 9;
       Profile.VerifyLevel = 1;
       Profile.ExclRegistry = 1;
       Text(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, "-zCOMMENT=x");
       Excludes("@@@", {"/tmp"});
     },
     "-f /dev/st0 -zSTATION=alpha -zLCS=9 -zVERIFY=1 -zIVELMOR", {}, true},
    {"kind 10 on a client installation",
     [] {
       Profile.Action = 10;
       State.IsClient = 1;
     },
     "-f /dev/st0 -zSERVER=vault -zIVELMOR", {}, true},
    {"kind 11: depth word without its letter",
     [] {
       // The 2 after the blocking word is the depth, but no d is among the letters. That is why
       // reads_back is false for this row: a reader would take the 2 for the word that belongs to
       // F.
       Profile.Action = 11;
       Profile.Depth = 2;
       Includes("@@@", {"/etc"});
     },
     "-fcbFV /dev/st0 60 2 -zSTATION=alpha -zWHERE=/ -zIMAGE=AllPartitions ", {}, false},
    {"kind 12 on a drive letter",
     [] {
       // With an empty start directory the drive alone gives the root, "C:/", and a relative item
       // is joined to that: "mail" becomes "C:/mail". The item that already names its drive is
       // kept.
       Profile.Action = 12;
       List(&Profile.Volumes, {"C:"});
       Text(Profile.CurDrive, sizeof Profile.CurDrive, "C:");
       Profile.StartDir[0] = '\0';
       Includes("C:", {"C:/Exchange/db1", "mail"});
     },
     "-fcbFV /dev/st0 60 -zSTATION=alpha -zWHERE=C:/ -zEXCHANGEFULL ", {"C:/Exchange/db1", "C:/mail"}, false},
    {"kind 17: no backup options, extra text that only begins with N/A",
     [] {
       Profile.Action = 17;
       Profile.VerifyLevel = 2;
       // Exactly "N/A" means no extra text; a longer text that merely starts that way is written,
       // so the line ends in "N/Ax ".
       Text(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, "N/Ax");
       Includes("@@@", {"/db/master.mdf"});
     },
     "-fcbFV /dev/st0 60 -zSTATION=alpha -zWHERE=/ -zMSSQLFULL N/Ax ", {"/db/master.mdf"}, false},
    {"kind 28",
     [] {
       Profile.Action = 28;
       Includes("@@@", {"/vm/disk1"});
     },
     "-fbFV /dev/st0 60 \"{INC}\" -zSTATION=alpha -zRVIRT ", {"/vm/disk1"}, true},
    {"kind 36 to another location",
     [] {
       Profile.Action = 36;
       Profile.DifferentLoc = 1;
       Text(Profile.StartDir, sizeof Profile.StartDir, "/mnt/target");
       Includes("@@@", {"/"});
     },
     "-fbFV /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/mnt/target -zINTEGRATED_BMR ", {"/"}, true},
    {"kind 2 with raw devices: each raw entry once, cut at its last #",
     [] {
       // The -zDEV= word keeps each entry whole, joined by commas, while the include line loses
       // the part from the last # on: "/dev/sdc#5#x" becomes "/dev/sdc#5". "/etc" is both a raw
       // entry and a named item and is written once.
       Profile.Action = 2;
       Profile.RawDevices = 1;
       List(&Profile.RawList, {"/dev/sdc#5#x", "/etc"});
       Includes("@@@", {"/etc", "/var"});
     },
     "-fcbFR /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ -zDEV=/dev/sdc#5#x,/etc ",
     {"/dev/sdc#5", "/etc", "/var"}, true},
    {"kind 0 with an image of raw devices: no raw include lines",
     [] {
       // The image flag moves the device from -zDEV= to -zIMAGE= and keeps it out of the include
       // list, which holds just the root.
       Profile.Action = 0;
       Profile.RawDevices = 1;
       Profile.ImageFlag = 1;
       List(&Profile.RawList, {"/dev/sdc"});
     },
     "-fMbF /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ -zIMAGE=/dev/sdc ", {"/"}, true},
    {"kind 1 of a NAS client: named items",
     [] {
       // For an ordinary client this kind lists volume roots, as in the long row above; with this
       // client name the named items of each volume are written instead, "users" under C: as
       // "C:/users".
       Profile.Action = 1;
       Text(Profile.ClientName, sizeof Profile.ClientName, "filer-NAS-JOX");
       List(&Profile.Volumes, {"@@@", "C:"});
       Includes("@@@", {"/data"});
       Includes("C:", {"users"});
     },
     "-fIbF /dev/st0 60 \"{INC}\" -zSTATION=filer-NAS-JOX -zWHERE=/ ", {"/data", "C:/users"}, true},
    {"kind 0 with a user's include list: named items",
     [] {
       Profile.Action = 0;
       // This flag switches a kind 0 job from the volume roots to the named items, so "/home" is
       // listed and "/" is not.
       Profile.UserSpecifiedIncl = 1;
       Includes("@@@", {"/home"});
     },
     "-fMbF /dev/st0 60 \"{INC}\" -zSTATION=alpha -zWHERE=/ ", {"/home"}, true},
};

TEST_F(CommandBuilder, GoldenLinesAndIncludeLists) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetProfile();
    c.setup();
    std::string line;
    ASSERT_EQ(Run(&line), 0);
    // Read after the call, because MakeCommand picks a new list name each time. The expected line
    // can be completed only now, by putting that name in for "{INC}".
    const std::string incl = State.Incl_temp_name;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix:
    // the list lies in the lists directory and its name begins with j.
    ASSERT_EQ(incl.rfind(lists_ + "/j", 0), 0u) << incl;
    EXPECT_EQ(line, Replace(c.line, "{INC}", incl));
    EXPECT_EQ(Lines(Include()), c.include);
    EXPECT_TRUE(PathExists(incl));
    // The list stays on disk for whoever runs the line, but the stream must be closed by now;
    // otherwise the last lines could still sit in its buffer.
    EXPECT_EQ(State.Incl_fp, nullptr);
    // The key-letter part and its blank.
    EXPECT_EQ(State.Command_prefix_len, static_cast<int32_t>(line.find(' ') + 1));
  }
}

TEST_F(CommandBuilder, LinesReadBackIntoTheProfile) {
  for (const Case& c : kCases) {
    // Where F has no word of its own the reader takes the next word as the include list, so such a
    // line cannot be turned back into the same profile.
    if (!c.reads_back) continue;
    SCOPED_TRACE(c.name);
    ResetProfile();
    c.setup();
    std::string line;
    ASSERT_EQ(Run(&line), 0);
    ParsedLine parsed = ParseLine(line);
    ASSERT_EQ(parsed.error, "") << line;
    // The start directory the profile asks for: the start directory itself on
    // the root volume; restores carry it only for another location.
    const int32_t kind = Profile.Action;
    const bool restore = kind == 4 || kind == 7 || kind == 8 || kind == 28 || kind == 36;
    std::string where = "<none>";
    if (!restore || Profile.DifferentLoc == 1) where = Profile.StartDir;
    if (strcmp(Profile.CurDrive, "@@@") != 0) where = ReadBack(parsed)["WHERE"];  // checked by the golden line
    // The expected view comes straight from the profile and the actual one from the parsed line.
    // ViewDifferences answers with text, so a mismatch is described in the failure message and an
    // empty string means equal.
    LineView want = ProfileView(Profile, State, where, State.Incl_temp_name);
    EXPECT_EQ(ViewDifferences(want, ReadBack(parsed)), "") << line;
  }
}

// Application kinds get "c", the mode "bFV" and their word, but no include
// path after F: an agent reading the letters takes the next word as the
// include list (the depth word here, else an option word).
TEST_F(CommandBuilder, ApplicationKindsHaveAnFLetterWithoutItsWord) {
  const struct {
    int32_t kind;
    const char* word;
  } kApps[] = {{11, "-zIMAGE=AllPartitions"}, {12, "-zEXCHANGEFULL"}, {13, "-zEXCHANGEDIFF"},
               {14, "-zEXCHANGEINCR"}, {15, "-zEDIRECTORYMASTER"}, {16, "-zEDIRECTORYDIFF"},
               {17, "-zMSSQLFULL"}, {18, "-zMSSQLDIFF"}, {19, "-zMSSQLTRANS"}, {21, "-zVMESXFULL"},
               {22, "-zVMESXDIFF"}, {23, "-zVMESXINCR"}, {25, "-zHYPERVFULL"}, {26, "-zHYPERVDIFF"},
               {27, "-zHYPERVINCR"}, {37, "-zNDMPFULL"}, {38, "-zNDMPDIFF"}, {39, "-zNDMPINCR"},
               {40, "-zXENFULL"}};
  for (const auto& app : kApps) {
    SCOPED_TRACE(app.kind);
    ResetProfile();
    Profile.Action = app.kind;
    Profile.Depth = 4;
    // Set to show that these kinds ignore it: the expected line below has no verify word, although
    // backups of kinds 1 and 24 write one.
    Profile.VerifyLevel = 1;
    Includes("@@@", {"/app/data"});
    std::string line;
    ASSERT_EQ(Run(&line), 0);
    EXPECT_EQ(line, std::string("-fcbFV /dev/st0 60 4 -zSTATION=alpha -zWHERE=/ ") + app.word + " ");
    // Kind 11 writes no include lines; the others write the named items.
    EXPECT_EQ(Lines(Include()), app.kind == 11 ? std::vector<std::string>{} : std::vector<std::string>{"/app/data"});
    ParsedLine parsed = ParseLine(line);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.words['F'], "4");
  }
}

// A kind the builder does not accept is noticed after the list file has been made and "-f" has
// been written. The caller therefore gets -1 together with a partial line and an empty file on
// disk, and must go by the return value, not by the buffer. The stream is closed and the prefix
// length is 0, not the -99 put there beforehand.
TEST_F(CommandBuilder, RefusedKindsLeaveTheIncludeListOnDisk) {
  LogCapture log(1);
  for (int32_t kind : {20, 29, 31, 35, 41, -1}) {
    SCOPED_TRACE(kind);
    ResetProfile();
    Profile.Action = kind;
    std::string line;
    EXPECT_EQ(Run(&line), -1);
    EXPECT_EQ(line, "-f");
    EXPECT_TRUE(PathExists(State.Incl_temp_name));
    EXPECT_EQ(Include(), "");
    EXPECT_EQ(State.Incl_fp, nullptr);
    EXPECT_EQ(State.Command_prefix_len, 0);
  }
  EXPECT_NE(log.Messages().find("MakeCommand Starting...\n"), std::string::npos);
}

// The prefix length lives in the global State and outlasts a call. Kind 10 takes its own path
// through the builder, so it must store 3, the length of "-f ", over the 8 left by the call
// before.
TEST_F(CommandBuilder, KindTenSetsItsPrefixLengthAfterAnEarlierCall) {
  Profile.Action = 2;
  Profile.LockLevel = 2;
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(State.Command_prefix_len, 8);  // "-fcbFRR "
  Profile.Action = 10;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(State.Command_prefix_len, 3);
  EXPECT_EQ(line.substr(0, 3), "-f ");
}

TEST_F(CommandBuilder, BufferBoundCutsAndTerminates) {
  Profile.Action = 0;
  Profile.LockLevel = 0;
  std::string full;
  ASSERT_EQ(Run(&full), 0);
  // A line that does not fit is cut and the call still returns 0, so truncation is not reported to
  // the caller. The largest size keeps 15 characters, "-fMbFRRR /dev/s", which ends before the
  // include path; that path changes from call to call and would spoil the comparison with the full
  // line.
  for (size_t size : {1u, 2u, 9u, 16u}) {
    SCOPED_TRACE(size);
    std::string cut;
    ASSERT_EQ(Run(&cut, size), 0);
    EXPECT_EQ(cut.size(), size - 1);  // terminated inside the buffer
    EXPECT_EQ(cut, full.substr(0, size - 1));
    EXPECT_EQ(Lines(Include()), std::vector<std::string>{"/"});
  }
  std::string none;
  // A null buffer and a size of 0 leave no room even for the terminator, so both are refused with
  // -1.
  EXPECT_EQ(MakeCommand(nullptr, 100), -1);
  EXPECT_EQ(Run(&none, 0), -1);
}

// Shows how the current drive and the start directory combine. An empty drive or one beginning
// with "N/A" is replaced in the profile by "@@@", the root volume. A drive named in the start
// directory wins, so "C:" with "D:data" gives "D:/data". A lone letter gets its colon in the word,
// but CurDrive itself stays "C". The drive "1x" yields an empty value.
TEST_F(CommandBuilder, StartDirectoryWord) {
  const struct {
    const char* cur_drive;
    const char* start_dir;
    const char* word;      // the value after -zWHERE=
    const char* cur_after; // CurDrive afterwards
  } kCases[] = {
      {"", "/home", "/home", "@@@"},
      {"N/A", "/home", "/home", "@@@"},
      {"N/A:x", "/home", "/home", "@@@"},
      {"@@@", "//srv//data//", "/srv/data/", "@@@"},
      {"C:", "data", "C:/data", "C:"},
      {"C", "/data", "C:/data", "C"},
      {"C:", "", "C:/", "C:"},
      {"C:", "D:data", "D:/data", "C:"},
      {"C:", "D:\\data", "D:\\data", "C:"},
      {"C:", "D:", "D:/", "C:"},
      {"1x", "/data", "", "1x"},
      {"@@@", "C:x\\\\y", "C:/x\\y", "@@@"},
  };
  LogCapture log(5);
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.cur_drive) + " " + c.start_dir);
    ResetProfile();
    Profile.Action = 6;
    Text(Profile.CurDrive, sizeof Profile.CurDrive, c.cur_drive);
    Text(Profile.StartDir, sizeof Profile.StartDir, c.start_dir);
    std::string line;
    ASSERT_EQ(Run(&line), 0);
    EXPECT_EQ(line, std::string("-ftbV /dev/st0 60 -zSTATION=alpha -zWHERE=") + c.word + " ");
    EXPECT_STREQ(Profile.CurDrive, c.cur_after);
    // The hook is given the finished word, after any correction, so "D:data" reaches it as
    // "D:/data".
    EXPECT_EQ(g_map_seen, std::string("alpha| -zWHERE=") + c.word);
  }
  std::string messages = log.Messages();
  EXPECT_NE(messages.find("Where Starting Dir needs correction:  -zWHERE=D:data\n"), std::string::npos);
  EXPECT_NE(messages.find("Corrected Starting Dir:  -zWHERE=D:/data\n"), std::string::npos);
}

// The word's value is 63 + 1 + 127 = 191 characters here: the drive, a colon the builder adds, and
// the directory. A work buffer sized for the directory alone would cut it.
TEST_F(CommandBuilder, LongestStartDirectoryIsNotCut) {
  Profile.Action = 6;
  Text(Profile.CurDrive, sizeof Profile.CurDrive, std::string(63, 'V'));
  std::string start = "/" + std::string(126, 's');
  Text(Profile.StartDir, sizeof Profile.StartDir, start);
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(line, "-ftbV /dev/st0 60 -zSTATION=alpha -zWHERE=" + std::string(63, 'V') + ":" + start + " ");
}

TEST_F(CommandBuilder, StartDirectoryHookMayRewriteTheWord) {
  Profile.Action = 2;
  // The replacement must carry its own leading blank and -zWHERE= key, because the hook overwrites
  // the whole word and not just the directory.
  g_map_to = " -zWHERE=/mapped";
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(line, "-fcbFR /dev/st0 60 \"" + std::string(State.Incl_temp_name) + "\" -zSTATION=alpha -zWHERE=/mapped ");
}

// A refusal by the hook is not an error: the call returns 0, the word is left out and a log
// message names the client. Only a restore to another location leads to that message, which the
// second half checks with DifferentLoc at 0.
TEST_F(CommandBuilder, RestoreTargetRefusedByTheHook) {
  LogCapture log(0);
  g_allow_target = 0;
  Profile.Action = 4;
  Profile.DifferentLoc = 1;
  Text(Profile.StartDir, sizeof Profile.StartDir, "/restore/here");
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(line, "-fxbV /dev/st0 60 -zSTATION=alpha ");
  EXPECT_NE(log.Messages().find("MakeCommand: not putting target directory for restore to alternate location on the "
                                "command line for client alpha\n"),
            std::string::npos);
  // Without another location nothing is asked and nothing logged.
  LogCapture quiet(0);
  Profile.DifferentLoc = 0;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(quiet.Messages().find("not putting"), std::string::npos);
}

TEST_F(CommandBuilder, BackupNumbersAndExtraText) {
  // Three negative numbers have names. Others are printed as unsigned 32-bit values, so -4 becomes
  // 4294967296 - 4 = 4294967292, and 0 writes no word.
  const struct {
    int32_t backup_no;
    const char* word;
  } kNumbers[] = {{-1, " -zBACKUPNO=Last_Master"}, {-2, " -zBACKUPNO=Last_Incremental"},
                  {-3, " -zBACKUPNO=Last_Zoradevav"}, {-4, " -zBACKUPNO=4294967292"},
                  {12345, " -zBACKUPNO=12345"}, {0, ""}};
  for (const auto& n : kNumbers) {
    SCOPED_TRACE(n.backup_no);
    ResetProfile();
    Profile.Action = 9;
    Profile.BackupNo = n.backup_no;
    std::string line;
    ASSERT_EQ(Run(&line), 0);
    EXPECT_EQ(line, std::string("-fTbV /dev/st0 60 -zSTATION=alpha -zWHERE=/") + n.word + " ");
  }
  // The comparison with "N/A" is exact: with a blank after it the text counts as real and appears
  // on the line, followed by the builder's own blank.
  const struct {
    const char* extra;
    const char* tail;
  } kExtra[] = {{"N/A", ""}, {"", ""}, {"N/A ", " N/A "}, {"-zNODIR -zAFTER=1", " -zNODIR -zAFTER=1"}};
  for (const auto& e : kExtra) {
    SCOPED_TRACE(e.extra);
    ResetProfile();
    Profile.Action = 4;
    Text(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, e.extra);
    std::string line;
    ASSERT_EQ(Run(&line), 0);
    EXPECT_EQ(line, std::string("-fxbV /dev/st0 60 -zSTATION=alpha") + e.tail + " ");
  }
}

TEST_F(CommandBuilder, DateWordsNeedADate) {
  LogCapture log(1);
  Profile.Action = 2;
  Profile.Dateafter = 1;
  // With no date to write, the date word is dropped and the log says so, but the job's line is
  // still built and the call returns 0.
  Profile.BackupFrom = 0;
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(line.find("-zDATE"), std::string::npos);
  EXPECT_NE(log.Messages().find("no date for -zDATE= (BackupFrom 0)"), std::string::npos);
  // A date is local time (TZ is UTC here, then two hours east).
  Profile.Datebefore = 1;
  Profile.Dateafter = 0;
  // 366 days after 1970-01-01 is 1971-01-02, since 1970 had 365 days. The 59 seconds do not reach
  // the word, which stops at the minute: 00:00.
  Profile.BackupFrom = 86400 * 366 + 59;  // 1971-01-02 00:00:59 UTC
  ASSERT_EQ(Run(&line), 0);
  EXPECT_NE(line.find(" -zDATEBEFORE=01/02/1971-00:00 "), std::string::npos) << line;
  // In a POSIX zone string the sign is reversed, so XST-2 lies two hours east of UTC and the same
  // moment reads 02:00. TearDown puts the old zone back.
  setenv("TZ", "XST-2", 1);
  tzset();
  ASSERT_EQ(Run(&line), 0);
  EXPECT_NE(line.find(" -zDATEBEFORE=01/02/1971-02:00 "), std::string::npos) << line;
}

// For a command that came in from outside, the caller supplies the include list. The builder puts
// the given path on the line but neither renames, opens nor creates the file. Exclusions come from
// ExclNames instead of the drive sections, so "/never" must not appear.
TEST_F(CommandBuilder, IncomingCommandUsesTheProfileExclusionsAndWritesNoList) {
  Text(State.Incl_temp_name, sizeof State.Incl_temp_name, "/from/the/request.inc");
  State.Incoming_command = 1;
  Profile.Action = 2;
  Profile.ExclusionList = 1;
  List(&Profile.ExclNames, {"C:/tmp", "Program Files"});
  Excludes("@@@", {"/never"});  // drive sections are not read
  Includes("@@@", {"/etc"});
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(line,
            "-fcbFR /dev/st0 60 \"/from/the/request.inc\" -E C:/tmp -E \"Program Files\" -zSTATION=alpha -zWHERE=/ ");
  EXPECT_STREQ(State.Incl_temp_name, "/from/the/request.inc");
  EXPECT_EQ(State.Incl_fp, nullptr);
  EXPECT_FALSE(PathExists("/from/the/request.inc"));
}

// With an exclusion under C:/.Registry already on the line, the fixed registry word is not added,
// even though the entry is longer than that word. The same holds for <TEMPFILES>, which appears
// once although both the flag and the drive section ask for it.
TEST_F(CommandBuilder, FixedExclusionsAreNotRepeated) {
  Profile.Action = 2;
  Profile.ExclRegistry = 1;
  Profile.ExclTempFiles = 1;
  Excludes("@@@", {"C:/.Registry/x", "<TEMPFILES>"});
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_EQ(line, "-fcbFR /dev/st0 60 \"" + std::string(State.Incl_temp_name) +
                      "\" -E C:/.Registry/x -E <TEMPFILES> -zSTATION=alpha -zWHERE=/ ");
}

// The command line itself must keep the credentials, since the agent needs them; just the logged
// copy is masked, up to the next blank, so -zNODIR stays readable. The "%s" in the value also
// shows that the line is not used as a format string.
TEST_F(CommandBuilder, CredentialsOnTheLineAreMaskedInTheLog) {
  LogCapture log(3);
  Profile.Action = 2;
  Text(Profile.ExtraCmdStr, sizeof Profile.ExtraCmdStr, "--runas bob%s3cret -zNODIR");
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  EXPECT_NE(line.find("--runas bob%s3cret -zNODIR "), std::string::npos);
  std::string messages = log.Messages();
  EXPECT_EQ(messages.find("s3cret"), std::string::npos);
  EXPECT_NE(messages.find("MakeCommand : Command line = -fcbFR "), std::string::npos);
  EXPECT_NE(messages.find("--runas ******** -zNODIR "), std::string::npos);
}

TEST_F(CommandBuilder, IncludeListFailure) {
  LogCapture log(0);
  g_listdir = nullptr;
  // The buffer starts as an empty string followed by filler, so the check after the first call
  // shows that a missing list directory leaves nothing on the line.
  std::vector<char> buffer(64, 'Q');
  buffer[0] = '\0';
  EXPECT_EQ(MakeCommand(buffer.data(), buffer.size()), -1);
  EXPECT_STREQ(buffer.data(), "");
  g_listdir = const_cast<char*>("/nonexistent/lists");
  EXPECT_EQ(MakeCommand(buffer.data(), buffer.size()), -1);
  EXPECT_NE(log.Messages().find("MakeCommand: cannot create the include list /nonexistent/lists/j"), std::string::npos);
}

// The include list's name is predictable (process id and counter): what was
// planted there is replaced, never written through, and the list is never
// writable by others whatever the umask.
TEST_F(CommandBuilder, IncludeListIsMadeAnewAtItsPredictableName) {
  for (Planted kind : kThroughPlants) {
    SCOPED_TRACE(PlantedName(kind));
    // The name the next call takes: one past the one taken now.
    ASSERT_EQ(MakeInclTempname(), 0);
    const std::string taken = State.Incl_temp_name;
    // Skips the two characters "/j" to reach the digits; strtol then stops by itself at the dot of
    // ".inc".
    const size_t digits = taken.rfind("/j") + 2;
    const long number = strtol(taken.c_str() + digits, nullptr, 10);
    const std::string next = lists_ + "/j" + std::to_string(number + 1) + ".inc";
    Trap trap(kind, next, zq_.sub("victim"));
    Profile.Action = 0;
    std::string line;
    // With an empty umask the file gets just the mode the builder asks for, so 0600 below cannot
    // be owed to the environment. The old mask is restored before the assertion, which may leave
    // the test early.
    const mode_t mask = umask(0);
    const int rc = Run(&line);
    umask(mask);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(State.Incl_temp_name, next);
    EXPECT_EQ(trap.WrittenThrough(), "");
    EXPECT_EQ(CheckMadeAnew(next, 0600), "");
    EXPECT_EQ(Include(), "/\n");
  }
}

TEST_F(CommandBuilder, IncludeListWriteFailureIsReported) {
  // A file-size limit of one byte: the two bytes of "/\n" cannot be written,
  // and the job must not start with a shortened list.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {};
  struct sigaction old = {};
  // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, the
  // signal leaves write failing with an error, and that is the path under test.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit one = saved;
  // Only the soft limit is lowered, so it can be raised again afterwards. The limit holds for the
  // whole process, and it is lifted straight after the call, before checks that may write output
  // of their own.
  one.rlim_cur = 1;
  Profile.Action = 0;
  std::string line;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &one), 0);
  int rc = Run(&line);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(State.Incl_fp, nullptr);
  EXPECT_EQ(State.Command_prefix_len, 0);
  // The one byte that fitted is still in the file. A partial list can therefore remain on disk,
  // and the -1 is what keeps it from being used.
  EXPECT_EQ(Include(), "/");
}

// ---- Include-list helpers ---------------------------------------------------------------

class InclHelpers : public CommandBuilder {
 protected:
  void SetUp() override {
    // The base SetUp zeroes State, so it has to run before the stream is opened; the other way
    // round it would wipe Incl_fp. TearDown closes the stream before calling the base for the same
    // reason.
    CommandBuilder::SetUp();
    file_ = dir_.file("incl.txt");
    State.Incl_fp = fopen(file_.c_str(), "we");
    ASSERT_NE(State.Incl_fp, nullptr);
  }
  void TearDown() override {
    if (State.Incl_fp != nullptr) fclose(State.Incl_fp);
    State.Incl_fp = nullptr;
    CommandBuilder::TearDown();
  }
  std::vector<std::string> Written() {
    // The stream remains open and buffered while the test reads the file by name, so without the
    // flush the last lines would be missing.
    fflush(State.Incl_fp);
    return Lines(ReadFile(file_));
  }
  TempDir dir_{"zqincl"};
  std::string file_;
};

// Each row gives one written line, and the whole file is compared at the end, so a skipped or
// doubled line shows as well. The path "/." stands for the volume itself: "/" on the root volume,
// "C:/." on a drive letter, "/mnt/vol" on a mounted one. Trailing blanks and tabs are trimmed.
// With an empty volume the path is written unchanged, double slash included.
TEST_F(InclHelpers, AddInclPathTable) {
  const struct {
    const char* volume;
    const char* start_dir;
    const char* path;
    const char* line;
  } kCases[] = {
      {"@@@", "/", "/.", "/"},
      {"@@@", "/srv", "data/x", "/srv/data/x"},
      {"@@@", "/srv", "/abs", "/abs"},
      {"@@@", "", "rel", "/rel"},
      {"@@@", "/", "/a/b/../c/d", "/a/c/d"},
      {"@@@", "/", "/a/./b//c/", "/a/b/c"},
      {"@@@", "/", "/home/.", "/home"},
      {"@@@", "/", "C:[x]/y", "C:/x/y"},
      {"@@@", "/", "/data[1]", "/data[1]"},
      {"@@@", "/srv  ", "x  \t", "/srv/x"},
      {"C:", "", "/.", "C:/."},
      {"C:", "/users", "bob", "C:/users/bob"},
      {"C:", "/users", "/bob", "C:/bob"},
      {"C:", "/", "D:/other", "D:/other"},
      {"/mnt/vol", "", "/.", "/mnt/vol"},
      {"", "/srv", "as is//x", "as is//x"},
  };
  for (const auto& c : kCases) {
    Text(Profile.StartDir, sizeof Profile.StartDir, c.start_dir);
    AddInclPath(c.volume, c.path);
  }
  std::vector<std::string> want;
  for (const auto& c : kCases) want.push_back(c.line);
  EXPECT_EQ(Written(), want);
}

// A path this long skips the canonical form, so "/../z" stays in the line, where a short path such
// as "/a/b/../c/d" would become "/a/c/d". Cutting it would name a different file.
TEST_F(InclHelpers, LongPathIsWrittenWhole) {
  std::string longpath;
  while (longpath.size() < 3000) longpath += "/segment" + std::to_string(longpath.size());
  AddInclPath("@@@", longpath.c_str());
  AddInclPath("@@@", (longpath + "/../z").c_str());  // not shortened either
  EXPECT_EQ(Written(), (std::vector<std::string>{longpath, longpath + "/../z"}));
}

TEST_F(InclHelpers, WriteInclTempVolumesAndListFiles) {
  std::string longpath = "/" + std::string(300, 'p') + "/file";
  std::string list = dir_.file("names.lst");
  // The list mixes what such a file may hold: both kinds of line ends, an empty line, a line of
  // blanks, a path longer than 300 characters and a last line without a newline. Blank lines give
  // nothing, and "C:x" is still read and written as "C:/x".
  WriteFile(list, "rel/a\n/abs/b\r\n\n   \n" + longpath + "\r\nC:x");
  Text(Profile.StartDir, sizeof Profile.StartDir, "/base");
  Write_incl_temp(nullptr, "/n1");
  Write_incl_temp("", "/n2");
  Write_incl_temp("N/A", "/n3");
  Write_incl_temp(("@" + list).c_str(), "/.");  // a volume that begins with '@' is an ordinary one
  // In the path an '@' means a file of names, each handled like an item of its own, so "rel/a" is
  // joined to "/base". The list file named in the next call does not exist and adds no line.
  Write_incl_temp("@@@", ("@" + list).c_str());
  Write_incl_temp("@@@", ("@" + dir_.file("missing.lst")).c_str());
  // A volume name is cut at 63 characters, which the last expected line shows.
  Write_incl_temp(std::string(80, 'v').c_str(), "/x");
  std::vector<std::string> want = {"/n1", "/n2", "/n3", "@" + list};
  want.insert(want.end(), {"/base/rel/a", "/abs/b", longpath, "C:/x", std::string(63, 'v') + "/x"});
  EXPECT_EQ(Written(), want);
}

TEST_F(InclHelpers, WriteInclTempTracesItsName) {
  LogCapture log(5);
  Write_incl_temp("@@@", "/etc");
  EXPECT_NE(log.Messages().find("Write_incl_temp: Drive: @@@ Path: /etc\n"), std::string::npos);
  EXPECT_NE(log.Messages().find("Write_incl_temp: fullpath: /etc\n"), std::string::npos);
  EXPECT_NE(log.Messages().find("Adding: /etc\n"), std::string::npos);
}

TEST_F(InclHelpers, AddIncludeWithoutAStream) {
  // Incl_fp must be set to null after the close; TearDown would otherwise close the stream a
  // second time.
  fclose(State.Incl_fp);
  State.Incl_fp = nullptr;
  AddInclude("/nowhere");  // nothing to write to, no crash
  EXPECT_EQ(ReadFile(file_), "");
}

// ---- Exclusion words -----------------------------------------------------------------

TEST_F(CommandBuilder, AppendExcludeTable) {
  const struct {
    bool strip;
    const char* volume;
    const char* item;
    const char* word;
  } kCases[] = {
      {false, "C:", "Program Files/tmp", " -E \"C:Program Files/tmp\""},
      {true, "C:", "Program Files/tmp", " -E tmp"},
      {true, "C:", "C:/data/x", " -E data/x"},
      {true, nullptr, "noslash", " -E noslash"},
      {false, "C:", "[C:]/data", " -E C:/data"},
      {false, "c:", "C:/x", " -E C:/x"},
      {false, "@@@", "/var/tmp", " -E /var/tmp"},
      {false, nullptr, "@@@/var/tmp", " -E /var/tmp"},
      {false, "D", "D/x", " -E DD/x"},
      {false, "C:", "a\tb", " -E \"C:a\tb\""},
      {false, nullptr, "[a]]", " -E a]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.item);
    Profile.Strip = c.strip ? 1 : 0;
    // The X stands for a line already begun: the word must be added behind it, not written over
    // it.
    char line[512] = "X";
    AppendExclude(line, sizeof line, " -E ", c.volume, c.item);
    EXPECT_EQ(std::string(line), std::string("X") + c.word);
  }
  // The work copy holds 337 characters; the line's bound holds too.
  Profile.Strip = 0;
  char line[1024] = "";
  AppendExclude(line, sizeof line, " -E ", "VOL:", std::string(400, 'e').c_str());
  EXPECT_EQ(std::string(line), " -E VOL:" + std::string(333, 'e'));
  // Five characters plus the four of " -E " fill the nine places before the terminator, so the key
  // is written and the item is lost.
  char small[10] = "12345";
  AppendExclude(small, sizeof small, " -E ", nullptr, "abcdef");
  EXPECT_STREQ(small, "12345 -E ");
}

// ---- Canonical paths ------------------------------------------------------------------

TEST(Normalize, Table) {
  const struct {
    const char* path;
    int32_t type;
    const char* volume;
    const char* dir_path;
    const char* fullname;
    const char* filename;
  } kCases[] = {
      {"/a/b/../c/d", FT_FILE, "", "/a/c/", "/a/c/d", "d"},
      {"/a/b/../d", FT_FILE, "", "/a/b/../", "/a/b/../d", "d"},
      {"C:data", FT_FILE, "C", "C:/", "C:/data", "data"},
      {"C:/a/b", FT_FILE, "C", "C:/a/", "C:/a/b", "b"},
      {"/", FT_FILE, "", "", "/", ""},
      {"/b", FT_FILE, "", "/", "/b", "b"},
      {"/a/b/", FT_FILE, "", "/a/", "/a/b", "b"},
      {"/a//b///c", FT_FILE, "", "/a/b/", "/a/b/c", "c"},
      {"/a/./b/./c", FT_FILE, "", "/a/b/./", "/a/b/./c", "c"},  // a last "." stays, as a last ".." does
      {"/../x/f", FT_FILE, "", "/x/", "/x/f", "f"},
      {"/a/../../x/f", FT_FILE, "", "/x/", "/x/f", "f"},
      {"rel/x", FT_FILE, "", "rel/", "rel/x", "x"},
      {"a/b", FT_FILE, "", "a/", "a/b", "b"},
      {"a/../b/c", FT_FILE, "", "b/", "b/c", "c"},
      {"a/..//f", FT_FILE, "", "", "f", "f"},  // the directory part resolves to nothing
      {"./f", FT_FILE, "", "./", "./f", "f"},
      {"name", FT_FILE, "", "", "name", "name"},
      {"/a/b", FT_DIR, "", "/a/b/", "/a/b", ""},
      {"/a/b/", FT_DIR, "", "/a/b/", "/a/b", ""},
      {"rel/d", FT_DIR, "", "/rel/d/", "/rel/d", ""},
      {"C:/x/../y", FT_DIR, "C", "C:/y/", "C:/y", ""},
      {"/", FT_DIR, "", "/", "/", ""},
      {"ABCDEFGHIJKLMNO:/x", FT_FILE, "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO:/", "ABCDEFGHIJKLMNO:/x", "x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " type " + std::to_string(c.type));
    normalize_struct* ns = Normalize(c.path, c.type);
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(ns->server, "");
    EXPECT_STREQ(ns->volume, c.volume);
    EXPECT_STREQ(ns->dir_path, c.dir_path);
    EXPECT_STREQ(ns->fullname, c.fullname);
    EXPECT_STREQ(ns->filename, c.filename);
    EXPECT_STREQ(ns->origpath, c.path);
    // These bounds tie filename to the storage of fullname: it lies inside that buffer, so
    // changing fullname changes it too.
    EXPECT_GE(ns->filename, ns->fullname);
    EXPECT_LE(ns->filename, ns->fullname + sizeof ns->fullname);
  }
  EXPECT_EQ(Normalize("", FT_FILE), nullptr);
  EXPECT_EQ(Normalize(nullptr, FT_FILE), nullptr);
}

TEST(Normalize, OverlongPathsAreCutAndTerminated) {
  std::string path = "/" + std::string(2000, 'd') + "/f";
  normalize_struct* ns = Normalize(path.c_str(), FT_FILE);
  ASSERT_NE(ns, nullptr);
  // The members hold 1023 characters and a terminator. Longer input still yields a result and not
  // null, so a caller cannot tell from the return value that the path was cut.
  EXPECT_EQ(strlen(ns->origpath), 1023u);
  EXPECT_EQ(strlen(ns->fullname), 1023u);
  EXPECT_EQ(strlen(ns->dir_path), 1023u);
}

TEST(Normalize, LogsItsSteps) {
  LogCapture log(5);
  Normalize("/a/b/../c/d", FT_FILE);
  std::string m = log.Messages();
  EXPECT_NE(m.find("Normalize: /a/b/../c/d type: 0\n"), std::string::npos);
  EXPECT_NE(m.find("type = FILE. ns.dir_path = /a/b/../c \n"), std::string::npos);
  EXPECT_NE(m.find("ns.dir_path = /a/c\n"), std::string::npos);
  EXPECT_NE(m.find("normalize_struct::\nns.server = \nns.fullname = /a/c/d\nns.volume = \n ns.dir_path = /a/c/\n"
                   "ns.origpath = /a/b/../c/d\nns.filename = d\n"),
            std::string::npos);
}

// ---- The stand-in agent runs a built line ------------------------------------------------

// Runs argv with the environment, standard output into out_path; the exit
// status, or -1.
int RunArgv(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out_path) {
  // The pointers refer to the caller's strings, which must outlive the call. Both arrays are built
  // before the fork, so the child has little left to do but redirect its output and call execve.
  // Each array ends in the null pointer execve requires.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // dup2 leaves descriptor 1 without the close-on-exec flag, so standard output survives execve
    // while the original descriptor closes. The child leaves through _exit, which keeps it from
    // running the test program's exit handlers; 126 means the redirection failed and 127 that the
    // program could not be started.
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // Waits again when a signal interrupts the call, so the child's status is not lost.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks the line by its effect: the agent gets the split words, and the names in the resulting
// archive must match the include list less the exclusion. The test is skipped where python3 or tar
// is missing.
TEST_F(CommandBuilder, StandInAgentArchivesWhatTheLineAndIncludeListName) {
  const std::string bkup = std::string(ZQ_SOURCE_DIR) + "/testing/bkup/bkup";
  if (access("/usr/bin/python3", X_OK) != 0 || (access("/bin/tar", X_OK) != 0 && access("/usr/bin/tar", X_OK) != 0))
    GTEST_SKIP() << "python3 or tar missing";
  TempDir tree("zqtree");
  ASSERT_EQ(mkdir(tree.file("data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(tree.file("data/sub").c_str(), 0700), 0);
  WriteFile(tree.file("data/a.txt"), "a");
  WriteFile(tree.file("data/sub/b.txt"), "b");
  WriteFile(tree.file("data/sub/skip.log"), "s");
  // Named nowhere in the include list, so it must be absent from the archive; it would show an
  // agent that took the whole start directory.
  WriteFile(tree.file("other.txt"), "o");
  WriteFile(tree.file("list.lst"), "data/sub\n");

  Profile.Action = 2;
  Text(Profile.Device1, sizeof Profile.Device1, "-");
  Profile.Blocking = 20;
  Text(Profile.StartDir, sizeof Profile.StartDir, tree.path());
  // Uses both ways to name items: one directly, one through a list file that holds "data/sub".
  // Both are relative and so are joined to the start directory.
  Includes("@@@", {"data/a.txt", "@" + tree.file("list.lst")});
  Excludes("@@@", {"skip.log"});
  std::string line;
  ASSERT_EQ(Run(&line), 0);
  ASSERT_EQ(line, "-fcbFR - 20 \"" + std::string(State.Incl_temp_name) + "\" -E skip.log -zSTATION=alpha -zWHERE=" +
                      tree.path() + " ");

  // Split as the job runner does: at every blank, quotes kept.
  std::vector<std::string> args = {bkup};
  std::string word;
  for (char c : line) {
    // The line ends in a blank, so the last word is pushed inside the loop; without that blank it
    // would be lost. The include path reaches the agent with its quotes still on, and a blank
    // inside a quoted item would split it, which is why this test uses names without blanks.
    if (c == ' ') {
      args.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  std::string trace = tree.file("trace");
  std::string archive = tree.file("out.tar");
  int rc = RunArgv(args, {"PATH=/usr/bin:/bin", "BKUP_TRACE=" + trace}, archive);
  ASSERT_EQ(rc, 0) << ReadFile(trace);
  EXPECT_NE(ReadFile(trace).find("argv.1\t-fcbFR\n"), std::string::npos);
  std::string listing;
  ASSERT_EQ(RunShell("tar -tf '" + archive + "' | sort", &listing), 0);
  // The archive holds the names without their leading slash, so the expected root drops it as
  // well.
  std::string root = tree.path().substr(1);
  // The directory entry comes from the list file's "data/sub"; its skip.log is gone through the -E
  // word.
  EXPECT_EQ(listing, root + "/data/a.txt\n" + root + "/data/sub/\n" + root + "/data/sub/b.txt\n");
}

}  // namespace
}  // namespace zqtest
