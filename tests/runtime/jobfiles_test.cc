// Job and include-list names, and the getters over the job profile, the job's
// client profile and master.ini, against fixture files.
#include "runtime/jobfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/records.h"
#include "tests/runtime/dirglobals_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

// Checks the functions that build include-list file names and read job settings against small
// files written in a temporary directory tree. These functions take their input from process-wide
// globals (State, Profile, g_listdir, g_master_ini) and answer through return codes, caller
// buffers and log lines, so a test sets a global, calls, then compares the answers. SetUp and
// TearDown reset the job number and profile path so that one test's values don't leak into the
// next. Member order matters: globals_ and lists_ are initialized from zq_, which must be declared
// before them.
class JobFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    State.Job_no = 0;
    Profile.ProfilePath[0] = '\0';
  }
  void TearDown() override {
    State.Job_no = 0;
    Profile.ProfilePath[0] = '\0';
    State.Incl_temp_name[0] = '\0';
  }
  ZqDir zq_{"[Configuration Options]\nIsClient=1\n\n[LStatusDimm]\n  Backup=7\n  Odd=abc\n"};
  InstallGlobals globals_{zq_};
  LogCapture log_{6};
  std::string lists_ = zq_.sub("lists.dir");
};

TEST_F(JobFiles, JobFileNames) {
  EXPECT_EQ(MakeSubmitJobName(42), 0);
  EXPECT_EQ(std::string(State.Incl_temp_name), lists_ + "/sub42.inc");
  EXPECT_TRUE(log_.Has("3|MakeSubmitJobName: " + lists_ + "/sub42.inc"));

  // The number is the 32-bit unsigned one.
  EXPECT_EQ(MakeInclJobName(4294967295u), 0);
  // This is the largest 32-bit value; formatted as signed it would give j-1.inc.
  EXPECT_EQ(std::string(State.Incl_temp_name), lists_ + "/j4294967295.inc");
  EXPECT_TRUE(log_.Has("3|MakeInclJobName: " + lists_ + "/j4294967295.inc"));

  // Temporary names: process id plus a counter that grows with each call.
  EXPECT_EQ(MakeInclTempname(), 0);
  std::string first = State.Incl_temp_name;
  EXPECT_EQ(MakeInclTempname(), 0);
  std::string second = State.Incl_temp_name;
  const std::string prefix = lists_ + "/j";
  // The prefix must match before the code below skips prefix.size() characters to reach the
  // number.
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  ASSERT_EQ(second.rfind(prefix, 0), 0u) << second;
  // strtol stops at the dot of ".inc", so only the number is converted.
  long a = strtol(first.c_str() + prefix.size(), nullptr, 10);
  long b = strtol(second.c_str() + prefix.size(), nullptr, 10);
  // Not an exact match, because earlier calls in the same process may already have advanced the
  // counter.
  EXPECT_GE(a, static_cast<long>(getpid()));
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(second.substr(second.size() - 4), ".inc");
  EXPECT_TRUE(log_.Has("3|MakeInclTempname: " + second));
}

TEST_F(JobFiles, NamesFailWithoutListsDirOrRoom) {
  char* saved = g_listdir;
  g_listdir = nullptr;
  EXPECT_EQ(MakeInclJobName(1), -1);
  EXPECT_STREQ(State.Incl_temp_name, "");
  // The slash and 250 letters make 251 characters; "/sub123456.inc" adds 14, and the resulting 265
  // must be refused with an empty name, not cut short.
  std::string deep(250, 'd');
  deep = "/" + deep;
  g_listdir = deep.data();
  EXPECT_EQ(MakeSubmitJobName(123456), -1);
  EXPECT_STREQ(State.Incl_temp_name, "");
  // Restored before deep is destroyed, or the global would point into freed memory.
  g_listdir = saved;
}

TEST_F(JobFiles, ProfileStringGetters) {
  std::string profile = zq_.sub("profiles.dir/job.spr");
  ASSERT_TRUE(WriteFile(profile,
                        "[Backup]\n"
                        "  Name = \"two words\" ; comment\n"
                        "  Unset=N/A\n"
                        "  Partly=abc N/A def\n"
                        "  Blank=   \n"
                        "  Raw=\"quoted\" ; kept  \n"
                        "  GOSpassword=Xq9Raw\n"));
  char out[64];

  // No current profile: every getter fails.
  strcpy(out, "keep");
  EXPECT_EQ(Get_Profile_String("Backup", "Name", out, sizeof out), -1);
  EXPECT_STREQ(out, "keep");
  char* text = nullptr;
  EXPECT_EQ(Get_Profile_String_Alloc("Backup", "Name", &text), -1);
  EXPECT_EQ(text, nullptr);

  snprintf(Profile.ProfilePath, sizeof Profile.ProfilePath, "%s", profile.c_str());
  struct Case {
    const char* key;
    int result;
    const char* value;
  };
  // Once a profile is set, -1 no longer means an untouched buffer: out receives the text found, or
  // N/A for a missing key. N/A anywhere in the value counts as unset, as Partly shows.
  for (const Case& c : {Case{"Name", 0, "two words"}, Case{"Unset", -1, "N/A"},
                        Case{"Partly", -1, "abc N/A def"}, Case{"Blank", -1, ""},
                        Case{"Missing", -1, "N/A"}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Get_Profile_String("Backup", c.key, out, sizeof out), c.result);
    EXPECT_STREQ(out, c.value);
  }
  // Cut to the caller's buffer.
  char small[5] = {'x', 'x', 'x', 'x', 'Z'};
  EXPECT_EQ(Get_Profile_String("Backup", "Name", small, 4), 0);
  EXPECT_STREQ(small, "two");
  EXPECT_EQ(small[4], 'Z');

  // The raw reader keeps quotes and comments.
  log_.Clear();
  EXPECT_EQ(Get_Profile_String_Raw("Backup", "Raw", out, sizeof out), 0);
  // Blanks at the end of the line are still dropped.
  EXPECT_STREQ(out, "\"quoted\" ; kept");
  EXPECT_TRUE(log_.Has("5|Get_Profile_String_Raw returning \"quoted\" ; kept"));
  // A password's value is read, but not logged.
  EXPECT_EQ(Get_Profile_String_Raw("Backup", "GOSpassword", out, sizeof out), 0);
  EXPECT_STREQ(out, "Xq9Raw");
  EXPECT_TRUE(log_.Has("5|Get_Profile_String_Raw returning ********"));
  EXPECT_EQ(Get_Profile_String_Raw("Backup", "Unset", out, sizeof out), -1);
  EXPECT_STREQ(out, "N/A");

  // The allocating getter replaces the caller's text.
  text = strdup("old");
  EXPECT_EQ(Get_Profile_String_Alloc("Backup", "Name", &text), 0);
  EXPECT_STREQ(text, "two words");
  EXPECT_EQ(Get_Profile_String_Alloc("Backup", "Missing", &text), -1);
  EXPECT_STREQ(text, "two words");
  // Unlike Get_Profile_String, this getter reports success for a value of N/A; only a missing key
  // fails, leaving the old text.
  EXPECT_EQ(Get_Profile_String_Alloc("Backup", "Unset", &text), 0);
  EXPECT_STREQ(text, "N/A");
  free(text);
}

TEST_F(JobFiles, MasterIniGetter) {
  EXPECT_EQ(Get_LStatusDimm("Backup"), 7);
  EXPECT_EQ(Get_LStatusDimm("backup"), 7);
  // Text that is not a number reads as 0, which keeps it distinct from the -1 of a missing key.
  EXPECT_EQ(Get_LStatusDimm("Odd"), 0);
  EXPECT_EQ(Get_LStatusDimm("Missing"), -1);
  char* saved = g_master_ini;
  g_master_ini = nullptr;
  EXPECT_EQ(Get_LStatusDimm("Backup"), -1);
  g_master_ini = saved;
}

TEST_F(JobFiles, ClientProfileOfTheJob) {
  // Above 2147483647, so a signed conversion would put -1294967296 in the file name.
  State.Job_no = 3000000000u;
  std::string spr = lists_ + "/profile_client_j3000000000.spr";
  uint32_t dependant = 5;

  // No file: no dependant job, no verify.
  EXPECT_EQ(Get_DependantJobno(&dependant), -1);
  EXPECT_EQ(dependant, 5u);
  EXPECT_TRUE(log_.Has("3|Invalid backup dependant job number."));
  EXPECT_FALSE(Get_VerifyAfterBackup());
  EXPECT_TRUE(log_.Has("3|Backup is not followed with a verify"));

  ASSERT_TRUE(WriteFile(spr, "[Header]\nDependantJobno=77\n[Backup]\nVerifyLevel=2\n"));
  log_.Clear();
  EXPECT_EQ(Get_DependantJobno(&dependant), 0);
  EXPECT_EQ(dependant, 77u);
  EXPECT_TRUE(log_.Has("3|Dependant backup job number = 77."));

  struct VerifyCase {
    const char* value;
    bool verify;
    const char* logged;  // NULL: nothing logged
  };
  // Levels 1 and 2 ask for a verify; 0 and -1 log that there is none; 3 also returns false, but
  // silently.
  for (const VerifyCase& c :
       {VerifyCase{"1", true, "3|Backup is followed with a verify."},
        VerifyCase{"2", true, "3|Backup is followed with a verify."},
        VerifyCase{"0", false, "3|Backup is not followed with a verify"},
        VerifyCase{"-1", false, "3|Backup is not followed with a verify"},
        VerifyCase{"3", false, nullptr}}) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(WriteFile(spr, std::string("[Header]\nDependantJobno=0\n[Backup]\nVerifyLevel=") +
                                   c.value + "\n"));
    // Without this, a verify message from the previous round would satisfy or spoil the checks
    // below.
    log_.Clear();
    EXPECT_EQ(Get_VerifyAfterBackup(), c.verify);
    if (c.logged != nullptr)
      EXPECT_TRUE(log_.Has(c.logged));
    else
      EXPECT_EQ(log_.Count("verify"), 0);
  }
  // The loop's last file holds DependantJobno=0, which counts as no job: the call fails and the
  // earlier 77 stays.
  EXPECT_EQ(Get_DependantJobno(&dependant), -1);
  EXPECT_EQ(dependant, 77u);
}

}  // namespace
}  // namespace zqtest
